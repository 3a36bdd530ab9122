// Names as the format compares them, and NAME=VALUE arguments.
#pragma once

#include <string>
#include <string_view>

namespace zal_tool {

// The name as ZALSameName compares names: ASCII letters in lower case, every
// other byte as it is. Names that are the same in any letter case fold to
// the same text, for hash tables of names.
std::string folded(std::string_view name);

// Splits "NAME=VALUE" at its first '='; false when there is none.
bool split_assignment(const std::string& text, std::string& name, std::string& value);

}  // namespace zal_tool
