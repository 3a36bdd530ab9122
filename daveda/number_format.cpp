/*
 * Covers what the inline formatter leaves over: printf for values too large to scale exactly,
 * infinities and not-a-number, and a search for the fewest decimals that read back as the same
 * float.
 */
#include "number_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "number_parse.hpp"
#include "posix_locale.hpp"

namespace daveda {

std::size_t format_fixed4_slow(float value, char* out) {
  PosixNumbers posix;
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%6.4f", static_cast<double>(value));
  if (length < 0) length = 0;
  std::size_t n =
      static_cast<std::size_t>(length) < kFixed4MaxLength ? static_cast<std::size_t>(length) : kFixed4MaxLength;
  std::memcpy(out, buffer, n);
  return n;
}

std::size_t format_fixed_exact(float value, char* out) {
  // Not-a-number equals nothing, itself included, so without the isfinite test it would go through
  // every precision below in vain.
  if (!std::isfinite(value) || fixed4_round_trip(value) == value) return format_fixed4(value, out);
  PosixNumbers posix;
  char buffer[kExactFixedMaxLength + 1];
  int length = 0;
  // Four decimals have just failed, so the search starts at five: 0.00001 gives "0.0000" there,
  // then "0.00001" here. The smallest float, about 1.4e-45, needs 45.
  for (int decimals = 5; decimals < 60; ++decimals) {
    length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
    if (length > 0 && static_cast<std::size_t>(length) <= kExactFixedMaxLength &&
        static_cast<float>(parse_double_slow(std::string_view(buffer, static_cast<std::size_t>(length)))) == value) {
      break;
    }
  }
  std::size_t n = length > 0 ? std::min(static_cast<std::size_t>(length), kExactFixedMaxLength) : 0;
  std::memcpy(out, buffer, n);
  return n;
}

float fixed4_round_trip(float value) {
  char text[kFixed4MaxLength];
  std::size_t length = format_fixed4(value, text);
  // "   nan" and "  -inf" carry leading blanks, as strtod skips them.
  std::string_view view(text, length);
  while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
  return parse_real(view);
}

}  // namespace daveda
