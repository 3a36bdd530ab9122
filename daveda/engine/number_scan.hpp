// Data values read where they lie in the text, with the results of
// scan_integer and scan_plain_decimal (number_parse.hpp), faster: up to seven
// digits before and after the point are found at once, and converted a word
// at a time. The scans may load up to 32 bytes from p; the text must end, at
// or before end, with a byte that is neither a digit nor a point (the NUL
// after a piece, or a run's terminator, does).
#pragma once

#include <cstdint>
#include <cstring>

#include "number_parse.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace daveda {

// Bit i set when p[i] is a decimal digit, for i below 16.
#if defined(__SSE2__)
inline unsigned digit_mask16(const char* p) {
  __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i offset = _mm_sub_epi8(chunk, _mm_set1_epi8('0'));
  __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
  return static_cast<unsigned>(_mm_movemask_epi8(digit));
}
#else
inline unsigned digit_mask16(const char* p) {
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) mask |= static_cast<unsigned>(is_decimal_digit(p[i])) << i;
  return mask;
}
#endif

// Eight bytes at p, the first in the lowest byte.
inline std::uint64_t load_bytes8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The value of the decimal digits in the n lowest bytes of v, n from 1 to 8.
inline std::uint64_t digits_value_of(std::uint64_t v, unsigned n) {
  // Digits take no borrow, and what the bytes after them take is shifted
  // out: the zeros shifted in are leading zeros.
  v = (v - 0x3030303030303030u) << (8 * (8 - n));
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
      32;
  return v & 0xFFFFFFFFu;
}

// The value of the n decimal digits at p, n at most 8, eight bytes loaded.
inline std::uint64_t digits_value(const char* p, unsigned n) { return n == 0 ? 0 : digits_value_of(load_bytes8(p), n); }

inline constexpr std::uint64_t kPow10Small[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// A plain decimal of at most seven digits on either side of the point, else
// null (the caller then takes a full scan). What it reads is always exact.
__attribute__((always_inline)) inline const char* scan_short_decimal(const char* p, PlainDecimal& out) {
  const char* s = p;
  bool negative = *s == '-';
  s += static_cast<int>(negative || *s == '+');
  unsigned mask = digit_mask16(s);
  auto whole = static_cast<unsigned>(__builtin_ctz(~mask));
  if (whole >= 8) return nullptr;
  unsigned fraction = 0;
  const char* stop = s + whole;
  std::uint64_t mantissa = 0;
  if (*stop != '.') {
    if (whole == 0) return nullptr;
    mantissa = digits_value_of(load_bytes8(s), whole);
  } else {
    fraction = static_cast<unsigned>(__builtin_ctz(~(mask >> (whole + 1))));
    if (fraction >= 8 || whole + fraction == 0) return nullptr;
    if (whole + fraction <= 8 && fraction > 0) {
      // The digits on both sides of the point side by side in one word,
      // converted at once.
      std::uint64_t before = load_bytes8(s) & ((std::uint64_t{1} << (8 * whole)) - 1);
      std::uint64_t after = load_bytes8(stop + 1) << (8 * whole);
      mantissa = digits_value_of(before | after, whole + fraction);
    } else {
      mantissa = digits_value(s, whole) * kPow10Small[fraction] + digits_value(stop + 1, fraction);
    }
    stop += 1 + fraction;
  }
  out.mantissa = mantissa;
  out.digits = static_cast<int>(whole + fraction);
  out.fraction_digits = static_cast<int>(fraction);
  out.negative = negative;
  return stop;
}

// An optional sign and at most seven digits, else null (the caller then
// takes a full scan); what it reads needs no saturation.
__attribute__((always_inline)) inline const char* scan_short_integer(const char* p, std::int32_t& value) {
  const char* s = p;
  bool negative = *s == '-';
  s += static_cast<int>(negative || *s == '+');
  auto count = static_cast<unsigned>(__builtin_ctz(~digit_mask16(s)));
  if (count - 1 >= 7) return nullptr;  // none, or eight and more
  auto magnitude = static_cast<std::int32_t>(digits_value_of(load_bytes8(s), count));
  value = negative ? -magnitude : magnitude;
  return s + count;
}

// Any plain decimal that is exact, or any integer, up to end: where it
// stops, or null when it is neither. Kept apart from the quick path.
__attribute__((noinline)) inline const char* scan_long_decimal(const char* p, const char* end, PlainDecimal& out) {
  const char* stop = scan_plain_decimal(p, end, out);
  return out.exact() ? stop : nullptr;
}

__attribute__((noinline)) inline const char* scan_long_integer(const char* p, const char* end, std::int32_t& value) {
  PlainInteger number;
  const char* stop = scan_integer(p, end, number);
  value = number.saturated();
  return number.digits > 0 ? stop : nullptr;
}

// A data value where it lies: the float of a plain decimal that is exact, or
// the integer (saturated) of a sign and digits, and where it stops; null for
// any other form. Short numbers take the quick scans, the rest the full ones.
__attribute__((always_inline)) inline const char* scan_real_in_place(const char* p, const char* end, float& value) {
  PlainDecimal number;
  const char* stop = scan_short_decimal(p, number);
  if (stop == nullptr) {
    // Apart, so that number need not live in memory on the quick path.
    PlainDecimal longer;
    stop = scan_long_decimal(p, end, longer);
    if (stop != nullptr) value = longer.real_value();
    return stop;
  }
  value = number.mantissa < kShortMantissaLimit ? number.short_real_value() : number.real_value();
  return stop;
}

__attribute__((always_inline)) inline const char* scan_int_in_place(const char* p, const char* end,
                                                                    std::int32_t& value) {
  const char* stop = scan_short_integer(p, value);
  if (stop == nullptr) {
    std::int32_t longer = 0;
    stop = scan_long_integer(p, end, longer);
    value = longer;
  }
  return stop;
}

}  // namespace daveda
