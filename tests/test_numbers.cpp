// The number conversions must agree with strtod, atoi (saturated) and printf
// on every form, the fast paths' boundaries above all.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/number_scan.hpp"
#include "engine/scan.hpp"
#include "engine/values.hpp"
#include "number_format.hpp"
#include "number_parse.hpp"
#include "posix_locale.hpp"
#include "zal.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double reference_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::int32_t reference_int(const std::string& text) {
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

std::string reference_fixed4(float v) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%6.4f", static_cast<double>(v));
  return buffer;
}

std::string fixed4(float v) {
  char buffer[daveda::kFixed4MaxLength];
  return std::string(buffer, daveda::format_fixed4(v, buffer));
}

TEST(Numbers, RealsReadAsStrtodDoes) {
  const char* cases[] = {
      "0",
      "-0",
      "+0",
      "-0.0",
      "0.5",
      "-0.5000",
      "123.4567",
      "1000.0000",
      "-999.9999",
      ".5",
      "5.",
      "-.25",
      "1e3",
      "1E-3",
      "2.5e+2",
      "1e",
      "1e+",
      "e5",
      ".",
      "-",
      "+",
      "",
      "abc",
      "1.5abc",
      "12,5",
      "0x1A",
      "0X1p3",
      "-0x.8p1",
      "inf",
      "-INF",
      "infinity",
      "Infinit",
      "nan",
      "-nan",
      "NaN(123)",
      "nan(",
      "0.1",
      "0.3",
      "3.4028235e38",
      "3.5e38",
      "1e-50",
      "1e400",
      "-1e400",
      // The fast path's boundaries: 19 digits, 20 digits, 2^53 and beyond, 22 decimals and more.
      "1234567890123456789",
      "12345678901234567890",
      "9007199254740992",
      "9007199254740993",
      "0.0000000000000000000001",
      "0.00000000000000000000001",
      "123456789.0123456789",
      "00000000000000000001.5",
      "0.12345678901234567",
      "4503599627370497.5",
      "1.7976931348623157e308",
  };
  for (const char* text : cases) {
    double expected = reference_double(text);
    double actual = daveda::parse_double(text);
    EXPECT_TRUE(same_bits(actual, expected) || (std::isnan(actual) && std::isnan(expected)))
        << text << ": " << actual << " vs " << expected;
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << text;
  }
}

TEST(Numbers, RandomDecimalsReadExactly) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 200000; ++i) {
    int whole_digits = static_cast<int>(random() % 12);
    int fraction_digits = static_cast<int>(random() % 14);
    std::string text = random() % 2 ? "-" : "";
    for (int d = 0; d < whole_digits; ++d) text += static_cast<char>('0' + random() % 10);
    if (fraction_digits > 0 || random() % 2) text += '.';
    for (int d = 0; d < fraction_digits; ++d) text += static_cast<char>('0' + random() % 10);
    double expected = reference_double(text);
    ASSERT_TRUE(same_bits(daveda::parse_double(text), expected)) << text;
    ASSERT_EQ(daveda::parse_real(text), static_cast<float>(expected)) << text;
  }
}

bool same_float_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reals are rounded to float from their correctly rounded double: decimals on
// points halfway between two floats, next to them and at random must round as
// strtod and a cast to float do.
TEST(Numbers, RealsRoundToFloatAsStrtodDoes) {
  std::mt19937_64 random(2024);
  auto check = [](const std::string& text) {
    float expected = static_cast<float>(reference_double(text));
    daveda::PlainDecimal number;
    const char* end = text.data() + text.size();
    bool whole = daveda::scan_plain_decimal(text.data(), end, number) == end && number.exact();
    ASSERT_TRUE(same_float_bits(daveda::parse_real(text), expected)) << text;
    if (whole) {
      ASSERT_TRUE(same_float_bits(number.real_value(), expected)) << text;
    }
  };
  char buffer[64];
  for (int i = 0; i < 300000; ++i) {
    // n * 2^-j with n odd and of 25 bits is halfway between two floats, and
    // has j decimals; the decimals one unit in the last place to either side
    // of it are not.
    std::uint64_t n = (std::uint64_t{1} << 24) | (random() & 0xFFFFFF) | 1;
    int j = static_cast<int>(random() % 14);
    double halfway = std::ldexp(static_cast<double>(n), -j);
    int decimals = j + static_cast<int>(random() % 3);
    std::snprintf(buffer, sizeof buffer, "%s%.*f", random() % 2 ? "-" : "", decimals, halfway);
    std::string text = buffer;
    check(text);
    std::string up = text, down = text;
    std::size_t last = text.size() - 1;
    if (up[last] < '9') {
      ++up[last];
      check(up);
    }
    if (down[last] > '0') {
      --down[last];
      check(down);
    }
    // Any decimal of up to 19 digits.
    int whole_digits = static_cast<int>(random() % 20);
    int fraction_digits = static_cast<int>(random() % static_cast<std::uint64_t>(20 - whole_digits));
    std::string any = random() % 2 ? "-" : "";
    for (int d = 0; d < whole_digits; ++d) any += static_cast<char>('0' + random() % 10);
    any += '.';
    for (int d = 0; d < fraction_digits; ++d) any += static_cast<char>('0' + random() % 10);
    check(any);
  }
  for (const char* text : {"0", "-0", "-0.0000", "16777217", "16777216.5", "8388608.25", "0.5", "3.4028235e38"}) {
    check(text);
  }
}

// Values scanned where they lie take quick paths for short decimals (a
// product in place of the division below 2^24): every decimal of up to seven
// digits on either side of the point, those next to halfway points above all,
// must give strtod's float, and stop where the number does.
TEST(Numbers, ShortDecimalsScannedInPlaceRoundAsStrtodDoes) {
  std::mt19937_64 random(77);
  auto check = [](const std::string& text) {
    std::string padded = text + " ";
    padded.resize(padded.size() + 32, '\0');
    float value = -1;
    const char* stop = daveda::scan_real_in_place(padded.data(), padded.data() + text.size() + 1, value);
    ASSERT_NE(stop, nullptr) << text;
    ASSERT_EQ(stop, padded.data() + text.size()) << text;
    ASSERT_TRUE(same_float_bits(value, static_cast<float>(reference_double(text)))) << text;
  };
  char buffer[64];
  for (int i = 0; i < 300000; ++i) {
    int whole_digits = static_cast<int>(random() % 8);
    int fraction_digits = static_cast<int>(random() % 8);
    if (whole_digits + fraction_digits == 0) whole_digits = 1;
    std::string text = random() % 2 ? "-" : "";
    for (int d = 0; d < whole_digits; ++d) text += static_cast<char>('0' + random() % 10);
    if (fraction_digits > 0) text += '.';
    for (int d = 0; d < fraction_digits; ++d) text += static_cast<char>('0' + random() % 10);
    check(text);
    // Halfway between two floats with at most seven decimals, and one unit
    // in the last decimal to either side.
    std::uint64_t n = (std::uint64_t{1} << 24) | (random() & 0xFFFFFF) | 1;
    int j = static_cast<int>(random() % 8);
    double halfway = std::ldexp(static_cast<double>(n), -j);
    if (halfway >= 1e7) continue;
    std::snprintf(buffer, sizeof buffer, "%.*f", j, halfway);
    std::string half = buffer;
    check(half);
    std::size_t last = half.size() - 1;
    if (half[last] < '9') {
      std::string up = half;
      ++up[last];
      check(up);
    }
    if (half[last] > '0') {
      std::string down = half;
      --down[last];
      check(down);
    }
  }
  for (const char* text : {"0", "-0", "-0.0000", "9999999.9999999", "0.0000001", "-1677721.5", "1677721.6", "16777.215",
                           "1.6777215", "0.1", "0.3", "123.4567"}) {
    check(text);
  }
}

#if defined(__x86_64__)
// The AVX2 scan of a real (digits gathered by a shuffle) against the word
// scan it stands in for: the same stop, or null, and the same float bits for
// any text, and strtod's float for what they take; its scan of an integer
// against scan_int_in_place, on the same text. text is followed by at least
// 32 bytes; end is where it ends.
void expect_wide_scan_agrees(const std::string& padded, std::size_t end, const std::string& shown) {
  const char* p = padded.data();
  std::int32_t narrow_int = -7, wide_int = -7;
  const char* narrow_int_stop = daveda::scan_int_in_place(p, p + end, narrow_int);
  ASSERT_EQ(daveda::scan_int_avx2(p, p + end, wide_int), narrow_int_stop) << shown;
  if (narrow_int_stop != nullptr) {
    ASSERT_EQ(wide_int, narrow_int) << shown;
  }
  float narrow = -7, wide = -7;
  const char* narrow_stop = daveda::scan_real_in_place(p, p + end, narrow);
  const char* wide_stop = daveda::scan_real_avx2(p, p + end, wide);
  ASSERT_EQ(wide_stop, narrow_stop) << shown;
  if (narrow_stop == nullptr) return;
  ASSERT_TRUE(same_float_bits(wide, narrow)) << shown;
  std::string taken(p, narrow_stop);
  ASSERT_TRUE(same_float_bits(wide, static_cast<float>(reference_double(taken)))) << shown;
}

// Every count of digits on either side of the point, up to past what the
// shuffle takes, with each sign, with and without a point, and each kind of
// byte after the number: whitespace, a word character, a point, the end of
// a run (its NUL terminator).
TEST(Numbers, ShuffledRealsAgreeWithTheWordScan) {
  if (!daveda::avx2_kernels()) GTEST_SKIP() << "no AVX2";
  const std::vector<std::string> after = {" ", "\n", "\t", "x", ".", "e5", "5", std::string(1, '\0')};
  for (const char* sign : {"", "-", "+"}) {
    for (int whole = 0; whole <= 9; ++whole) {
      for (int fraction = -1; fraction <= 9; ++fraction) {  // -1: no point
        std::string number = sign;
        for (int d = 0; d < whole; ++d) number += static_cast<char>('1' + (d * 7 + fraction + 2) % 9);
        if (fraction >= 0) number += '.';
        for (int d = 0; d < fraction; ++d) number += static_cast<char>('0' + (d * 3 + whole) % 10);
        for (const std::string& tail : after) {
          std::string padded = number + tail;
          std::size_t end = padded.size();
          padded.resize(end + 32, '\0');
          expect_wide_scan_agrees(padded, end, number + "|" + tail);
        }
      }
    }
  }
  // Mantissas of eight digits at and past 2^24, which take the division,
  // zeros, and what is not a number at all; integers of seven digits and
  // more, up to and past what an integer holds.
  for (const char* text : {"16777215",  "16777216", "1677721.6", "-16777.217", "99999999", "9999999.9",
                           ".99999999", "0",        "-0",        "-0.",        "+.0",      "0000000.0000000",
                           "00000001",  "-",        "+",         ".",          "-.",       "+-1",
                           "--1",       "x1",       "1e",        " 1",         "-9999999", "+1234567",
                           "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999"}) {
    std::string padded = std::string(text) + " ";
    std::size_t end = padded.size();
    padded.resize(end + 32, '\0');
    expect_wide_scan_agrees(padded, end, text);
  }
}

// Random shapes: signs, digits and points in any order and number, up to and
// past the sixteen bytes that the shuffle loads.
TEST(Numbers, ShuffledRealsAgreeOnRandomShapes) {
  if (!daveda::avx2_kernels()) GTEST_SKIP() << "no AVX2";
  std::mt19937_64 random(2024);
  const char alphabet[] = "0123456789012345678901234567890123456789....--++ \nxe";
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      auto length = static_cast<std::size_t>(random() % 20);
      for (std::size_t k = 0; k < length; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
    } else {
      // A well-formed number as often: sign, digits, point, digits.
      if (random() % 3 == 0) text += '-';
      auto whole = static_cast<std::size_t>(random() % 10);
      auto fraction = static_cast<std::size_t>(random() % 10);
      for (std::size_t k = 0; k < whole; ++k) text += static_cast<char>('0' + random() % 10);
      text += '.';
      for (std::size_t k = 0; k < fraction; ++k) text += static_cast<char>('0' + random() % 10);
    }
    std::string padded = text + (random() % 2 ? " " : "");
    std::size_t end = padded.size();
    padded.resize(end + 32, '\0');
    expect_wide_scan_agrees(padded, end, text);
  }
}
#endif

TEST(Numbers, IntegersReadAsAtoiSaturated) {
  const char* cases[] = {"0",
                         "-0",
                         "+17",
                         "-17",
                         "42abc",
                         "abc",
                         "",
                         "-",
                         "+",
                         " 12",
                         "\t-3",
                         "0x10",
                         "1.9",
                         "2147483647",
                         "2147483648",
                         "-2147483648",
                         "-2147483649",
                         "99999999999",
                         "-99999999999999999999999999",
                         "0000000000000000000000000000012"};
  for (const char* text : cases) EXPECT_EQ(daveda::parse_int(text), reference_int(text)) << text;
}

TEST(Numbers, Fixed4FormatsAsPrintfDoes) {
  const float cases[] = {0.0f,        -0.0f,     0.5f,         -0.5f,         1.0f,     0.00005f,   -0.00005f,
                         0.00004f,    -0.00004f, 1.03125f,     1.00015f,      2.5f,     999.99995f, -1000.0f,
                         123456.789f, 1e10f,     9.0e14f,      9.5e14f,       1e15f,    1e20f,      FLT_MAX,
                         -FLT_MAX,    FLT_MIN,   FLT_TRUE_MIN, -FLT_TRUE_MIN, INFINITY, -INFINITY,  NAN,
                         -NAN,        0.1f,      0.3f,         1.00005f,      0.12345f};
  for (float v : cases) EXPECT_EQ(fixed4(v), reference_fixed4(v)) << v;
  // The floats on either side of each count of digits before the point, up to
  // where the short path ends (10^4) and past it, and those rounding up to
  // the next count ("9.99995" written as "10.0000").
  for (float power : {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f, 100000.0f}) {
    for (float edge : {power, power - 0.00005f, power - 0.00004f, power - 0.00006f}) {
      float v = edge;
      for (int step = 0; step < 3; ++step) v = std::nextafter(v, 0.0f);
      for (int step = 0; step < 6; ++step, v = std::nextafter(v, INFINITY)) {
        EXPECT_EQ(fixed4(v), reference_fixed4(v)) << v;
        EXPECT_EQ(fixed4(-v), reference_fixed4(-v)) << -v;
      }
    }
  }

  std::mt19937 random(99);
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t bits = static_cast<std::uint32_t>(random());
    float v;
    std::memcpy(&v, &bits, sizeof v);
    ASSERT_EQ(fixed4(v), reference_fixed4(v)) << v;
    float w = static_cast<float>(static_cast<int>(random() % 20000001) - 10000000) / 10000.0f;
    ASSERT_EQ(fixed4(w), reference_fixed4(w)) << w;
  }
}

TEST(Numbers, IntFormat) {
  for (std::int32_t v : {0, 1, -1, 10, -10, 123456789, INT32_MAX, INT32_MIN}) {
    char buffer[daveda::kIntMaxLength];
    EXPECT_EQ(std::string(buffer, daveda::format_int(v, buffer)), std::to_string(v));
  }
}

// Every digit count and sign, at the edges of each count and at random;
// nothing is stored past kIntMaxLength bytes.
TEST(Numbers, IntFormatsAsPrintfDoes) {
  std::mt19937_64 random(7);
  auto check = [](std::int32_t v) {
    char buffer[daveda::kIntMaxLength + 1];
    std::memset(buffer, 'x', sizeof buffer);
    std::size_t n = daveda::format_int(v, buffer);
    ASSERT_EQ(std::string(buffer, n), std::to_string(v));
    ASSERT_EQ(buffer[daveda::kIntMaxLength], 'x') << v;
  };
  std::int64_t power = 1;
  for (int digits = 1; digits <= 10; ++digits, power *= 10) {
    for (std::int64_t v : {power - 1, power, power + 1, 2 * power, 10 * power - 1}) {
      if (v > INT32_MAX) continue;
      check(static_cast<std::int32_t>(v));
      check(static_cast<std::int32_t>(-v));
    }
  }
  check(INT32_MIN);
  check(INT32_MAX);
  for (int i = 0; i < 200000; ++i) {
    auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(random()));
    check(v >> (random() % 32));
  }
}

TEST(Numbers, IndependentOfTheApplicationLocale) {
  // Any installed locale with a decimal comma will do; without one there is nothing to show.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"};
  const char* found = nullptr;
  for (const char* name : names) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(daveda::parse_double("0.5"), 0.5);
  EXPECT_EQ(daveda::parse_double("0x1p-1"), 0.5);
  EXPECT_EQ(daveda::parse_double("1.5e300"), 1.5e300);
  EXPECT_EQ(fixed4(1e20f), "100000002004087734272.0000");
  EXPECT_EQ(daveda::fixed4_round_trip(1e20f), 1e20f);
  std::setlocale(LC_ALL, "C");
}

}  // namespace

namespace {

// What holding a value on a Real axis and writing it does to it.
TEST(Numbers, RealFateKeepsFourDecimalsAndFourSignificantDigits) {
  struct Case {
    double value;
    int fate;
  };
  const Case cases[] = {
      {0.12345, ZAL_REAL_KEPT},    // 0.1235: within half a unit of the fourth digit
      {12.345678, ZAL_REAL_KEPT},  // 12.3457
      {-45.0625, ZAL_REAL_KEPT},
      {0.0, ZAL_REAL_KEPT},
      {-0.0, ZAL_REAL_KEPT},
      {100.0, ZAL_REAL_KEPT},
      {0.0012, ZAL_REAL_KEPT},  // few digits, none of them lost
      {1e6 + 0.5, ZAL_REAL_KEPT},
      {1e7 + 0.5, ZAL_REAL_ROUNDED},  // a float there steps by 1
      {NAN, ZAL_REAL_KEPT},
      {0.000149, ZAL_REAL_ROUNDED},     // 0.0001, a third of it gone
      {0.0123456, ZAL_REAL_ROUNDED},    // 0.0123
      {0.00016, ZAL_REAL_ROUNDED},      // 0.0002
      {5400123.891, ZAL_REAL_ROUNDED},  // 5400124.0000: a float's own rounding
      {1234.5678, ZAL_REAL_ROUNDED},    // 1234.5677
      {16777217.0, ZAL_REAL_ROUNDED},   // 16777216
      {3.2e-6, ZAL_REAL_ZEROED},
      {-1e-5, ZAL_REAL_ZEROED},  // -0.0000
      {0.00004999, ZAL_REAL_ZEROED},
      {1e-30, ZAL_REAL_ZEROED},
      {1e-50, ZAL_REAL_ZEROED},  // below a float's range
      {INFINITY, ZAL_REAL_INFINITE},
      {-INFINITY, ZAL_REAL_INFINITE},
      {1e39, ZAL_REAL_TOO_LARGE},
      {-3.4028236e38, ZAL_REAL_TOO_LARGE},
      {static_cast<double>(FLT_MAX), ZAL_REAL_KEPT},
  };
  for (const Case& c : cases) {
    float held = 1;
    double change = -1;
    EXPECT_EQ(ZALRealFate(c.value, &held, &change), c.fate) << c.value;
    if (c.fate == ZAL_REAL_TOO_LARGE || c.fate == ZAL_REAL_INFINITE) {
      EXPECT_TRUE(std::isinf(held)) << c.value;
      EXPECT_EQ(std::signbit(held), std::signbit(c.value)) << c.value;
    } else if (!std::isnan(c.value)) {
      EXPECT_EQ(held, static_cast<float>(c.value)) << c.value;
      EXPECT_GE(change, 0) << c.value;
    }
  }
  double change = 0;
  ZALRealFate(0.000149, nullptr, &change);
  EXPECT_NEAR(change, 0.000049, 1e-12);
  EXPECT_EQ(ZALRealFate(0.5, nullptr, nullptr), ZAL_REAL_KEPT);
}

TEST(Numbers, ExactTextReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.5f, "0.5000"},
      {0.5236f, "0.5236"},
      {-12.25f, "-12.2500"},
      {1.2e-05f, "1.2e-05"},
      {0.00015f, "0.00015"},
      {3.2e-6f, "3.2e-06"},
      {1e20f, "100000002004087734272.0000"},
      {NAN, "nan"},
      {-NAN, "nan"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {0.0f, "0.0000"},
  };
  for (const Case& c : cases) {
    char buffer[ZAL_NUMBER_SIZE];
    int n = ZALFormatExact(c.value, buffer);
    EXPECT_EQ(std::string(buffer), c.text) << c.text;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << c.text;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtof(buffer, nullptr), c.value) << c.text;
    }
  }
}

// What ZALFormatExact gives, the slow way: printf's four decimals where
// strtod reads them back (rounded to float, as the reader stores a Real) as
// the same float, else the shortest text that reads back as it.
std::string exact_the_slow_way(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  daveda::PosixNumbers posix;
  char fixed[128];
  std::snprintf(fixed, sizeof fixed, "%.4f", static_cast<double>(value));
  if (static_cast<float>(std::strtod(fixed, nullptr)) == value) return fixed;
  char shortest[64];
  return std::string(shortest, std::to_chars(shortest, shortest + sizeof shortest, value).ptr);
}

// The four decimals are judged without their text below 2^53 / 10^4, where
// the reader converts them with one division, and read as text above: both
// ways must give the slow way's text, for floats of every exponent, the
// neighbours of four-decimal values (which a float may miss by less than its
// spacing), every float where the spacing is near 10^-4, and the floats
// about the bound.
TEST(Numbers, ExactTextAgreesWithPrintfAndStrtod) {
  std::vector<float> values;
  auto with_neighbours = [&](float v, int n) {
    float below = v, above = v;
    values.push_back(v);
    for (int i = 0; i < n; ++i) {
      below = std::nextafter(below, -INFINITY);
      above = std::nextafter(above, INFINITY);
      values.push_back(below);
      values.push_back(above);
    }
  };
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 4099) {
    auto b = static_cast<std::uint32_t>(bits);
    float v;
    std::memcpy(&v, &b, sizeof v);
    values.push_back(v);
  }
  std::mt19937 random(11);
  for (int i = 0; i < 200000; ++i) {
    // Four decimals of 1 to 13 digits before the point.
    double whole = std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 10)) - 2e9;
    with_neighbours(static_cast<float>(whole / 1e4 * std::pow(10.0, static_cast<double>(random() % 6))), 1);
  }
  for (float start : {1000.0f, 1024.0f, 2047.9f, 4096.0f, -1536.0f, 0.0001f, 0.00005f}) with_neighbours(start, 20000);
  with_neighbours(static_cast<float>(0x1p53 / 1e4), 20000);
  with_neighbours(static_cast<float>(-0x1p53 / 1e4), 20000);
  for (float v : {0.0f, -0.0f, FLT_MIN, FLT_TRUE_MIN, FLT_MAX, -FLT_MAX, 0.00005f, 0.00015f}) with_neighbours(v, 2);
  std::size_t differ = 0;
  for (float v : values) {
    char buffer[ZAL_NUMBER_SIZE];
    int n = ZALFormatExact(v, buffer);
    std::string expected = exact_the_slow_way(v);
    if (std::string(buffer, static_cast<std::size_t>(n)) != expected || buffer[n] != '\0') {
      if (++differ <= 10) ADD_FAILURE() << "ZALFormatExact(" << expected << ") gave " << buffer;
    }
  }
  EXPECT_EQ(differ, 0u) << "of " << values.size();
}

}  // namespace
