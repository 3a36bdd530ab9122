/*
 * Converts between text and floating-point numbers through the C library, using the "C" locale
 * when it can be made so that the decimal point stays a period. The exact formatter first tries
 * four decimals, reads that text back, and searches for more decimals only if the value changed.
 * Formatters return a length and promise no terminator.
 */
#include "numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "limits.hpp"

namespace daveda {

locale_t posix_locale() {
  // A null result is kept as well, so a failed creation is not tried again.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

PosixNumbers::PosixNumbers() : previous_(nullptr) {
  // previous_ stays null if there is no locale to switch to, and the destructor then restores
  // nothing.
  if (locale_t posix = posix_locale()) previous_ = uselocale(posix);
}

PosixNumbers::~PosixNumbers() {
  if (previous_ != nullptr) uselocale(previous_);
}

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

std::size_t format_fixed4_slow(float value, char* out) {
  PosixNumbers posix;
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%6.4f", static_cast<double>(value));
  if (length < 0) length = 0;
  // snprintf returns the untruncated length, so the copy is capped to what callers reserve.
  std::size_t n = static_cast<std::size_t>(length) < kFixed4MaxLength ? static_cast<std::size_t>(length)
                                                                       : kFixed4MaxLength;
  std::memcpy(out, buffer, n);
  return n;
}

std::size_t format_fixed_exact(float value, char* out) {
  // NaN never equals itself, so without the finite test it would run through the whole loop.
  if (!std::isfinite(value) || fixed4_round_trip(value) == value) return format_fixed4(value, out);
  PosixNumbers posix;
  char buffer[kExactFixedMaxLength + 1];
  int length = 0;
  // Stops at the fewest decimals that read back equal: 0.00001f gives 0.0000 at four, but 0.00001
  // at five matches.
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
