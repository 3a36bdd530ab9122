// JSON documents on the standard output (--json), in the order their keys
// were set.
#pragma once

#include <nlohmann/json.hpp>

namespace zal_tool {

using Json = nlohmann::ordered_json;

// Prints the document with two-space indents and a newline. Bytes that are
// not UTF-8 (in labels or file names) become U+FFFD; not-a-number and the
// infinities become null.
void print_json(const Json& document);

}  // namespace zal_tool
