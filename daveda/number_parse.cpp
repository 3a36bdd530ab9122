#include "number_parse.hpp"

#include <cstdlib>
#include <cstring>

#include "limits.hpp"
#include "posix_locale.hpp"

namespace daveda {

double parse_double_slow(std::string_view s) {
  // strtod needs a terminated string; tokens are short, other text is cut at
  // the first character that cannot belong to a number anyway.
  char buffer[kMaxTokenLength + 1];
  std::size_t length = s.size() < kMaxTokenLength ? s.size() : kMaxTokenLength;
  std::memcpy(buffer, s.data(), length);
  buffer[length] = '\0';
  if (locale_t posix = posix_locale()) return strtod_l(buffer, nullptr, posix);
  return std::strtod(buffer, nullptr);
}

}  // namespace daveda
