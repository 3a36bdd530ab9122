// Numbers written as printf writes them in the POSIX locale, whatever locale
// the application has set: "%6.4f" and "%d" formatted here, exactly, and a
// few rare cases by printf itself. Shared by the writer, the record checks
// (which judge values as they read back), ZALFormatReal and ZALFormatExact.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace daveda {

// Longest output of format_fixed4: "-" and 39 digits of FLT_MAX, the point and 4 decimals.
inline constexpr std::size_t kFixed4MaxLength = 48;

std::size_t format_fixed4_slow(float value, char* out);

// Longest output of format_fixed_exact: a sign, "0.", and the decimals the
// smallest floats need to read back.
inline constexpr std::size_t kExactFixedMaxLength = 64;

// "%6.4f" where that reads back as the same float; else as many decimals as
// it takes to (0.00001 is written as "0.00001"). Not-a-number and the
// infinities as "%6.4f" writes them. Returns the length written to out.
std::size_t format_fixed_exact(float value, char* out);

// "00" to "99".
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline std::size_t decimal_length(std::uint64_t v) {
  std::size_t length = 1;
  while (v >= 10000) {
    v /= 10000;
    length += 4;
  }
  return length + (v >= 10) + (v >= 100) + (v >= 1000);
}

// Decimal digits of v, written to out from the back; returns their count.
inline std::size_t format_unsigned(std::uint64_t v, char* out) {
  std::size_t length = decimal_length(v);
  char* end = out + length;
  while (v >= 100) {
    std::size_t pair = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  if (v >= 10) {
    *--end = kDigitPairs[v * 2 + 1];
    *--end = kDigitPairs[v * 2];
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return length;
}

// The four digits of every v below 10000 as bytes of a word, the first in
// its lowest byte.
struct FourDigitTable {
  std::uint32_t words[10000];
  constexpr FourDigitTable() : words() {
    for (std::uint32_t v = 0; v < 10000; ++v) {
      words[v] = (0x30 + v / 1000) | (0x30 + v / 100 % 10) << 8 | (0x30 + v / 10 % 10) << 16 | (0x30 + v % 10) << 24;
    }
  }
};
inline constexpr FourDigitTable kFourDigits{};

inline std::uint32_t four_digits(std::uint32_t v) { return kFourDigits.words[v]; }

// How many bits to shift four_digits(v) right to drop its leading zeros
// (at most three, so that 0 keeps its digit): a multiple of 8.
inline unsigned leading_zero_bits(std::uint32_t digits) {
  return static_cast<unsigned>(__builtin_ctz((digits ^ 0x30303030u) | 0x01000000u)) & ~7u;
}

// The bytes of v at out, its lowest byte first.
inline void store4(char* out, std::uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(out, &v, sizeof v);
}

inline void store8(char* out, std::uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(out, &v, sizeof v);
}

// The eight digits of high * 10^4 + low (each below 10^4) as bytes of a
// word, the first in its lowest byte.
inline std::uint64_t eight_digits(std::uint32_t high, std::uint32_t low) {
  return four_digits(high) | std::uint64_t{four_digits(low)} << 32;
}

// The eight digits of v (below 10^8) as bytes of a word, the first in its
// lowest byte.
inline std::uint64_t eight_digits(std::uint32_t v) {
  std::uint32_t high = v / 10000;
  return eight_digits(high, v - high * 10000);
}

// How many bits to shift eight_digits right to drop its leading zeros (at
// most seven, so that 0 keeps its digit): a multiple of 8.
inline unsigned leading_zero_bits_of_eight(std::uint64_t digits) {
  return static_cast<unsigned>(__builtin_ctzll((digits ^ 0x3030303030303030u) | (std::uint64_t{1} << 56))) & ~7u;
}

// A non-negative double below 2^31 rounded to an integer, ties to even, as
// printf rounds in the default rounding mode.
inline std::uint32_t round_to_even(double v) {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_cvtsd_si32(_mm_set_sd(v)));
#else
  // Below 2^52, adding and taking away 2^52 rounds to an integer.
  constexpr double kTwo52 = 4503599627370496.0;
  return static_cast<std::uint32_t>((v + kTwo52) - kTwo52);
#endif
}

// Scaled values below this round to fewer than 10^8 units: at most four
// digits before the point.
inline constexpr double kFixed4ShortScaled = 99999999.5;

// units (below 10^8) of 10^-4 as "%.4f" writes them: the whole digits
// without leading zeros (at most four), the point and four decimals.
// Returns the length.
inline std::size_t fixed4_units(std::uint32_t units, char* out) {
  // Eight digits in a word, the first in its lowest byte: the whole ones
  // shifted past their leading zeros (at most three) and stored at once
  // (not copied from memory at an offset, which would wait for the stores
  // of the digits); what lands past them is overwritten by the point and
  // the decimals.
  std::uint64_t digits = eight_digits(units);
  auto whole = static_cast<std::uint32_t>(digits);
  unsigned zeros = leading_zero_bits(whole);
  store4(out, whole >> zeros);
  std::size_t length = 4 - zeros / 8;
  out[length] = '.';
  store4(out + length + 1, static_cast<std::uint32_t>(digits >> 32));
  return length + 5;
}

// printf's "%6.4f" of a float (widened to double), written to out without a
// terminator; returns the length. A float times 10^4 is exact in double, so
// rounding that product to an integer (ties to even, as printf does) gives the
// four decimals exactly; values too large for that take printf itself.
inline std::size_t format_fixed4(float value, char* out) {
  constexpr double kTwo52 = 4503599627370496.0;
  double scaled = std::fabs(static_cast<double>(value) * 1e4);
  // Signs and digit counts in data are as good as random, so the common case
  // is written without branches on them.
  out[0] = '-';
  std::size_t length = std::signbit(value) ? 1 : 0;
  if (scaled < kFixed4ShortScaled) [[likely]]
    return length + fixed4_units(round_to_even(scaled), out + length);
  if (!(scaled < 9.0e18)) return format_fixed4_slow(value, out);
  // Above 2^52 every double is an integer.
  double rounded = scaled < kTwo52 ? (scaled + kTwo52) - kTwo52 : scaled;
  auto units = static_cast<std::uint64_t>(rounded);
  auto fraction = static_cast<std::uint32_t>(units % 10000);
  length += format_unsigned(units / 10000, out + length);
  out[length] = '.';
  store4(out + length + 1, four_digits(fraction));
  return length + 5;  // never shorter than "0.0000", so the width of 6 adds nothing
}

inline constexpr std::size_t kIntMaxLength = 11;

// The digits of magnitude (below 10^8) without leading zeros, in one store
// of eight bytes at out; returns their count.
inline std::size_t eight_digit_unsigned(std::uint32_t magnitude, char* out) {
  std::uint64_t digits = eight_digits(magnitude);
  unsigned zeros = leading_zero_bits_of_eight(digits);
  store8(out, digits >> zeros);
  return 8 - zeros / 8;
}

// printf's "%d"; it may store bytes past the ones it writes, within
// kIntMaxLength of out.
inline std::size_t format_int(std::int32_t value, char* out) {
  // The magnitude and the sign without a branch, as for reals.
  auto bits = static_cast<std::uint32_t>(value);
  std::uint32_t negative = bits >> 31;
  std::uint32_t magnitude = (bits ^ (0u - negative)) + negative;
  out[0] = '-';
  std::size_t length = negative;
  if (magnitude < 100000000) [[likely]]
    return length + eight_digit_unsigned(magnitude, out + length);
  return length + format_unsigned(magnitude, out + length);
}

// The float that a real written with "%6.4f" reads back as.
float fixed4_round_trip(float value);

}  // namespace daveda
