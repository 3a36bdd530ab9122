/*
 * Folds names over A to Z alone, so that the locale plays no part, and splits assignments so that
 * "a=b=c" gives "a" and "b=c".
 */
#include "names.hpp"

#include <string>
#include <string_view>

namespace zal_tool {

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool split_assignment(const std::string& text, std::string& name, std::string& value) {
  std::size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  name = text.substr(0, equals);
  value = text.substr(equals + 1);
  return true;
}

}  // namespace zal_tool
