// Edits of a data set's context variables, each in one walk of the list.
#pragma once

#include <string>
#include <vector>

#include <daveda/zal.hpp>

namespace zal_tool {

// Adds (or replaces) the context variables given as NAME=VALUE, each as
// DataSet::set_context does (the first of that name in any letter case takes
// the value, or one is added at the end), refusing one whose name or value
// would not read back; throws zal::Error saying why, after the option's name
// and the assignment ("--context a b=1: ..."). The list is walked once, so
// that n assignments to a list of m variables take n + m, not n * m.
void set_context(zal::DataSet& set, const std::vector<std::string>& assignments,
                 const std::string& option = "--context");

// Appends a copy of from's context list to to's, in one walk of each
// (ZALCopyContext); throws zal::Error when memory runs out.
void copy_context(const zal::DataSet& from, zal::DataSet& to);

// Removes every variable of each name, in any letter case, in one walk of
// the list: whether each name removed any (one given again removes none).
std::vector<bool> remove_context(zal::DataSet& set, const std::vector<std::string>& names);

}  // namespace zal_tool
