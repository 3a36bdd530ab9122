// Numbers read as strtod and atoi read them in the POSIX locale, whatever
// locale the application has set: the plain decimals and integers of a file
// converted here, exactly, and every other form by strtod_l. Shared by the
// layout reader, the data section's values (engine/number_scan.hpp scans
// them in place) and fixed4_round_trip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "text.hpp"

namespace daveda {

// An optional sign and decimal digits, as atoi reads them: scan_integer reads
// them from p (up to end) and returns where it stopped. The magnitude stops
// growing once it is past the 32-bit range, so any number of digits is safe.
struct PlainInteger {
  std::int64_t magnitude = 0;
  int digits = 0;
  bool negative = false;

  std::int32_t saturated() const {
    // Without a branch on the sign: signs in data are as good as random.
    std::int64_t value = (magnitude ^ -static_cast<std::int64_t>(negative)) + static_cast<std::int64_t>(negative);
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
  }
};

inline bool is_decimal_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }

inline const char* scan_integer(const char* p, const char* end, PlainInteger& out) {
  constexpr std::int64_t kBeyond = std::int64_t{1} << 32;  // past either end of the range
  out = PlainInteger{};
  if (p < end && (*p == '+' || *p == '-')) out.negative = *p++ == '-';
  for (; p < end && is_decimal_digit(*p); ++p, ++out.digits) {
    if (out.magnitude < kBeyond) out.magnitude = out.magnitude * 10 + (*p - '0');
  }
  return p;
}

// atoi's reading (leading whitespace, an optional sign, decimal digits; the
// rest ignored; 0 without digits), saturated to the 32-bit range.
inline std::int32_t parse_int(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
  PlainInteger number;
  scan_integer(p, end, number);
  return number.saturated();
}

// v, negated when negative, without a branch (signs in data are as good as
// random): a multiplication by -1 is exact, and keeps the sign of a zero.
inline double with_sign(double v, bool negative) {
  static constexpr double kSign[] = {1.0, -1.0};
  return v * kSign[negative ? 1 : 0];
}

// A plain decimal, [sign]digits[.digits]: scan_plain_decimal reads one from p
// (up to end, and at most 20 digits) and returns where it stopped.
struct PlainDecimal {
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  bool negative = false;

  // At most 19 digits and a mantissa exact in a double: then both operands
  // of the division are exact, and one correctly rounded division gives the
  // correctly rounded value of the decimal, as strtod does.
  bool exact() const { return digits > 0 && digits <= 19 && mantissa <= (std::uint64_t{1} << 53); }

  double value() const {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
    // Exact, the mantissa is within 2^53: a signed conversion takes it.
    return with_sign(static_cast<double>(static_cast<std::int64_t>(mantissa)) / kPow10[fraction_digits], negative);
  }

  // The value rounded to the float a real is stored as: the correctly
  // rounded double (as strtod reads it), rounded again.
  float real_value() const { return static_cast<float>(value()); }

  // real_value() of a decimal of at most seven digits on either side of the
  // point whose mantissa is below kShortMantissaLimit, by a product rather
  // than a division. Such a decimal x = m / 10^f (f at most 7, x below 10^7)
  // is never halfway between two floats (that takes 25 significant bits),
  // and lies further than 2^-48 x from every halfway point k 2^-q (k below
  // 2^25): the gap is a nonzero integer over 10^f 2^q. m times the double
  // nearest 10^-f is within 2^-52 x of x, so it rounds to the float nearest
  // x, which the correctly rounded double of x rounds to as well.
  float short_real_value() const {
    static constexpr double kInversePow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
    return static_cast<float>(
        with_sign(static_cast<double>(static_cast<std::int64_t>(mantissa)) * kInversePow10[fraction_digits], negative));
  }
};

// Mantissas below this take short_real_value.
inline constexpr std::uint64_t kShortMantissaLimit = std::uint64_t{1} << 24;

inline const char* scan_plain_decimal(const char* p, const char* end, PlainDecimal& out) {
  out = PlainDecimal{};
  if (p < end && (*p == '-' || *p == '+')) out.negative = *p++ == '-';
  for (; p < end && is_decimal_digit(*p) && out.digits < 20; ++p, ++out.digits) {
    out.mantissa = out.mantissa * 10 + static_cast<unsigned>(*p - '0');
  }
  if (p < end && *p == '.') {
    for (++p; p < end && is_decimal_digit(*p) && out.digits < 20; ++p, ++out.digits, ++out.fraction_digits) {
      out.mantissa = out.mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
  }
  return p;
}

// strtod's reading in the POSIX locale, for any form it takes.
double parse_double_slow(std::string_view s);

// strtod's reading: plain decimals that are exact are converted here; every
// other form goes to strtod.
inline double parse_double(std::string_view s) {
  const char* end = s.data() + s.size();
  PlainDecimal number;
  if (scan_plain_decimal(s.data(), end, number) == end && number.exact()) return number.value();
  return parse_double_slow(s);
}

// The double reading rounded to the nearest float, as a real value is stored.
inline float parse_real(std::string_view s) {
  const char* end = s.data() + s.size();
  PlainDecimal number;
  if (scan_plain_decimal(s.data(), end, number) == end && number.exact()) return number.real_value();
  return static_cast<float>(parse_double_slow(s));
}

}  // namespace daveda
