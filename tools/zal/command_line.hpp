// What the commands' declarations on the command line share: the texts of
// options that several commands take, and the rule for '-'.
#pragma once

#include <string>
#include <vector>

namespace zal_tool {

// The help of an -o option: what it is, then how an existing file is
// replaced, which holds for every command's -o.
std::string output_help(const std::string& what);

inline constexpr const char* kContextHelp =
    "NAME=VALUE: set a context variable (repeatable); one that would not read back is refused";
inline constexpr const char* kJsonHelp = "Print one JSON document (docs/tool.md shows its schema)";

// The standard input can be read once: false, with a message, where '-' is
// given more than once.
bool standard_input_once(const std::vector<std::string>& files);

}  // namespace zal_tool
