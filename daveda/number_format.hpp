// Numbers written as printf writes them in the POSIX locale, whatever locale
// the application has set: "%6.4f" and "%d" formatted here, exactly, and a
// few rare cases by printf itself. Shared by the writer, the record checks
// (which judge values as they read back), ZALFormatReal and ZALFormatExact.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// printf's "%6.4f" of a float (widened to double), written to out without a
// terminator; returns the length. A float times 10^4 is exact in double, so
// rounding that product to an integer (ties to even, as printf does) gives the
// four decimals exactly; values too large for that take printf itself.
// Scaled values below this round to fewer than 10^8 units: at most four
// digits before the point.
inline constexpr double kFixed4ShortScaled = 99999999.5;

inline std::size_t format_fixed4(float value, char* out) {
  constexpr double kTwo52 = 4503599627370496.0;
  double scaled = std::fabs(static_cast<double>(value) * 1e4);
  // Signs and digit counts in data are as good as random, so the common case
  // is written without branches on them.
  out[0] = '-';
  std::size_t length = std::signbit(value) ? 1 : 0;
  if (scaled < kFixed4ShortScaled) [[likely]] {
    // Below 2^52, adding and taking away 2^52 rounds to an integer, ties to
    // even, in the default rounding mode; this one is below 10^8.
    auto units = static_cast<std::uint32_t>((scaled + kTwo52) - kTwo52);
    std::uint32_t whole = units / 10000;
    std::uint32_t fraction = units - whole * 10000;
    // Four digits in a word, the first in its lowest byte, shifted past the
    // leading zeros (at most three) and stored at once (not copied from
    // memory at an offset, which would wait for the stores of the digits);
    // what lands past them is overwritten below.
    std::uint32_t digits = four_digits(whole);
    unsigned zeros = leading_zero_bits(digits);
    store4(out + length, digits >> zeros);
    length += 4 - zeros / 8;
    out[length] = '.';
    store4(out + length + 1, four_digits(fraction));
    return length + 5;
  }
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

// printf's "%d"; it may store bytes past the ones it writes, within
// kIntMaxLength of out.
inline std::size_t format_int(std::int32_t value, char* out) {
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::size_t length = 0;
  if (value < 0) out[length++] = '-';
  if (magnitude < 10000) {
    std::size_t count = std::size_t{1} + (magnitude >= 10) + (magnitude >= 100) + (magnitude >= 1000);
    store4(out + length, four_digits(magnitude) >> (8 * (4 - count)));
    return length + count;
  }
  if (magnitude < 100000000) {
    // The first digits, less their leading zeros, then four more: the
    // stores may reach four bytes past the digits, within kIntMaxLength.
    std::uint32_t high = magnitude / 10000;
    std::size_t count = std::size_t{1} + (high >= 10) + (high >= 100) + (high >= 1000);
    store4(out + length, four_digits(high) >> (8 * (4 - count)));
    store4(out + length + count, four_digits(magnitude - high * 10000));
    return length + count + 4;
  }
  return length + format_unsigned(magnitude, out + length);
}

// The float that a real written with "%6.4f" reads back as.
float fixed4_round_trip(float value);

}  // namespace daveda
