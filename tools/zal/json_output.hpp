// JSON documents on the standard output (--json), in the order their keys
// were set.
#pragma once

#include <cmath>

#include <nlohmann/json.hpp>

namespace zal_tool {

using Json = nlohmann::ordered_json;

// A number of a document: not-a-number is null, and the infinities, which
// JSON has no numbers for, are the strings "inf" and "-inf", so that a
// reader tells the three apart.
inline Json number_json(double v) {
  if (std::isnan(v)) return nullptr;
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return v;
}

// Prints the document with two-space indents and a newline. Bytes that are
// not UTF-8 (in labels or file names) become U+FFFD; a number that is not
// finite, put in without number_json, becomes null.
void print_json(const Json& document);

}  // namespace zal_tool
