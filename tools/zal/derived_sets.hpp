// Data sets made from others (select, concat, context): an axis's
// declarations carried over, and the new set written out.
#pragma once

#include <string>

#include <daveda/zal.hpp>

namespace zal_tool {

// The axis's declarations (names, type, range, box) without its values.
void copy_declarations(const AxisSpec& from, AxisSpec& to);

// Writes the set to out (empty or "-": the standard output) as -o does.
bool write_set(const zal::DataSet& set, const std::string& out);

}  // namespace zal_tool
