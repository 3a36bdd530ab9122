// What holding a value on a Real axis does to it: a float, written with four
// decimals. Programs that import or build data sets judge values by this
// rule, and show stored values by the exact text below.
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "number_format.hpp"
#include "number_parse.hpp"
#include "posix_locale.hpp"
#include "zal.h"

namespace daveda {
namespace {

// Doubles from here on round to a float's infinity: the largest float plus
// half of its last unit.
constexpr double kFloatOverflow = 0x1.ffffffp127;

// Below this, a float times 10^4, rounded to an integer, is at most 2^53: the
// four decimals are a decimal of at most 16 digits whose digits make a
// mantissa exact in a double, which the reader converts with one correctly
// rounded division (PlainDecimal::exact).
constexpr double kExactDivisionBound = 0x1p53;

// Whether the four decimals of value (finite) read back as value, decided
// without the text where the reader divides: they read as the float of
// round(value * 10^4) / 10^4, the product exact in double and rounded as the
// writer rounds it (ties to even). 1 yes, 0 no, -1 not decided here.
int four_decimals_read_back(float value) {
  constexpr double kTwo52 = 0x1p52;
  // On the magnitude: the reader divides the digits and then takes the sign.
  double scaled = std::fabs(static_cast<double>(value) * 1e4);
  if (!(scaled < kExactDivisionBound)) return -1;
  // As format_fixed4 rounds: below 2^52, adding and taking away 2^52 rounds
  // to an integer, ties to even; above it every double is an integer.
  double rounded = scaled < kTwo52 ? (scaled + kTwo52) - kTwo52 : scaled;
  return static_cast<float>(rounded / 1e4) == std::fabs(value) ? 1 : 0;
}

// Half a unit in the fourth significant digit of v (v finite, not zero).
double half_unit_of_fourth_digit(double v) {
  double magnitude = std::fabs(v);
  int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  // log10 may land one off near a power of ten.
  if (std::pow(10.0, exponent) > magnitude) --exponent;
  if (std::pow(10.0, exponent + 1) <= magnitude) ++exponent;
  return 0.5 * std::pow(10.0, exponent - 3);
}

// The fate of a finite value held as the float held.
int finite_fate(double value, float held, double& change) {
  double wide = held;
  double scaled = wide * 1e4;               // exact: 24 bits times 625 * 16
  double written = std::nearbyint(scaled);  // the writer rounds ties to even, as printf does
  // held - value is exact, as held is value rounded to float; the change is
  // kept in units of the fourth decimal until the end.
  double units = std::fabs((written - scaled) + (wide - value) * 1e4);
  change = units / 1e4;
  if (value != 0 && written == 0) return ZAL_REAL_ZEROED;
  if (value == 0) return ZAL_REAL_KEPT;
  // A float that resolves the fourth decimal may lie across a rounding
  // midpoint from the value by up to half its spacing: that is the format's
  // own rounding too.
  double spacing = static_cast<double>(std::nextafter(std::fabs(held), INFINITY) - std::fabs(held));
  double slack = 1e-9 + std::fabs(value) * 1e-11;
  double decimal_limit = 0.5 + slack + (spacing < 1e-4 ? spacing * 1e4 / 2 : 0);
  if (units > decimal_limit) return ZAL_REAL_ROUNDED;
  double digit_limit = half_unit_of_fourth_digit(value) + spacing / 2 + std::fabs(value) * 1e-12;
  return change > digit_limit ? ZAL_REAL_ROUNDED : ZAL_REAL_KEPT;
}

}  // namespace
}  // namespace daveda

extern "C" {

int ZALRealFate(double value, float* held, double* change) {
  float as_float = 0;
  double moved = 0;
  int fate = ZAL_REAL_KEPT;
  if (std::isnan(value)) {
    as_float = static_cast<float>(value);
  } else if (std::isinf(value)) {
    as_float = static_cast<float>(value);
    moved = INFINITY;
    fate = ZAL_REAL_INFINITE;
  } else if (std::fabs(value) >= daveda::kFloatOverflow) {
    as_float = std::signbit(value) ? -INFINITY : INFINITY;
    moved = INFINITY;
    fate = ZAL_REAL_TOO_LARGE;
  } else {
    as_float = static_cast<float>(value);
    fate = daveda::finite_fate(value, as_float, moved);
  }
  if (held != nullptr) *held = as_float;
  if (change != nullptr) *change = moved;
  return fate;
}

int ZALFormatExact(float value, char* buffer) {
  if (buffer == nullptr) return 0;
  const char* special = std::isnan(value) ? "nan" : std::isinf(value) ? (value < 0 ? "-inf" : "inf") : nullptr;
  if (special != nullptr) {
    std::size_t n = std::strlen(special);
    std::memcpy(buffer, special, n + 1);
    return static_cast<int>(n);
  }
  int read_back = daveda::four_decimals_read_back(value);
  if (read_back == 1) {
    // At most "-", 12 digits, the point and 4 decimals: no padding, and room.
    std::size_t n = daveda::format_fixed4(value, buffer);
    buffer[n] = '\0';
    return static_cast<int>(n);
  }
  if (read_back == -1) {
    // Past the reader's division: the text, read as it reads it.
    char fixed[daveda::kFixed4MaxLength];
    std::size_t n = daveda::format_fixed4(value, fixed);
    std::size_t start = 0;
    while (start < n && fixed[start] == ' ') ++start;
    if (daveda::fixed4_round_trip(value) == value && n - start < ZAL_NUMBER_SIZE) {
      std::memcpy(buffer, fixed + start, n - start);
      buffer[n - start] = '\0';
      return static_cast<int>(n - start);
    }
  }
  // The shortest text that reads back as this float; to_chars ignores the locale.
  std::to_chars_result shortest = std::to_chars(buffer, buffer + ZAL_NUMBER_SIZE - 1, value);
  if (shortest.ec != std::errc()) {
    buffer[0] = '\0';
    return 0;
  }
  *shortest.ptr = '\0';
  return static_cast<int>(shortest.ptr - buffer);
}

}  // extern "C"
