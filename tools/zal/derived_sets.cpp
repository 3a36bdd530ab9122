/*
 * Carries one axis's declarations over to another, and sends a finished set through the shared
 * output path.
 */
#include "derived_sets.hpp"

#include <cstdio>
#include <string>

#include "output_files.hpp"

namespace zal_tool {

void copy_declarations(const AxisSpec& from, AxisSpec& to) {
  // The assignment below overwrites every member, so to's own column pointer is kept aside.
  Coordinate* column = to.coordinate;
  to = from;
  to.coordinate = column;
}

bool write_set(const zal::DataSet& set, const std::string& out) {
  std::string name = out.empty() || out == "-" ? "-" : out;
  return write_output(out, [&](std::FILE* fp) { return write_data_set(fp, set, "", name); });
}

}  // namespace zal_tool
