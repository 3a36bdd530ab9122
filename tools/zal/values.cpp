#include "values.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#ifdef ZAL_TOOL_AVX2_VALUES
#include <immintrin.h>
#endif

#include "tool_messages.hpp"

namespace zal_tool {

#ifdef ZAL_TOOL_AVX2_VALUES
// The quotient round(v 10^4) / 10^4 without a division: q = k 10^-4 is
// within an ulp of k / 10^4, the remainder k - q 10^4 is then a double and a
// fused multiply-add gives it exactly, and q + r 10^-4 rounded once is the
// quotient rounded once: the same double as the division, which every float
// was run through to check (and in a fraction of its time).
__attribute__((target("avx2,fma"))) std::size_t quick_reals_avx2(const Coordinate* column, std::size_t n,
                                                                  double* out) {
  const __m256d sign = _mm256_set1_pd(-0.0), two52 = _mm256_set1_pd(0x1p52), ten4 = _mm256_set1_pd(1e4),
                tenth4 = _mm256_set1_pd(1e-4);
  std::size_t slow = 0;
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    __m256d value = _mm256_cvtps_pd(_mm_loadu_ps(&column[i].real));
    __m256d scaled = _mm256_andnot_pd(sign, _mm256_mul_pd(value, ten4));
    __m256d whole = _mm256_sub_pd(_mm256_add_pd(scaled, two52), two52);  // ties to even, as the writer rounds
    __m256d q = _mm256_mul_pd(whole, tenth4);
    __m256d shown = _mm256_fmadd_pd(_mm256_fnmadd_pd(q, ten4, whole), tenth4, q);
    __m256d back = _mm256_cvtps_pd(_mm256_cvtpd_ps(shown));
    __m256d quick = _mm256_and_pd(_mm256_cmp_pd(scaled, two52, _CMP_LT_OQ),
                                  _mm256_cmp_pd(back, _mm256_andnot_pd(sign, value), _CMP_EQ_OQ));
    __m256d signed_shown = _mm256_or_pd(shown, _mm256_and_pd(sign, value));
    _mm256_storeu_pd(out + i, _mm256_or_pd(_mm256_and_pd(quick, signed_shown), _mm256_andnot_pd(quick, two52)));
    slow += _mm256_movemask_pd(quick) != 15;
  }
  return slow;
}

// four_decimal_units four at a time, as quick_reals_avx2 decides.
__attribute__((target("avx2,fma"))) void four_decimal_units_avx2(const Coordinate* column, std::size_t n,
                                                                  double* units) {
  const __m256d sign = _mm256_set1_pd(-0.0), two52 = _mm256_set1_pd(0x1p52), ten4 = _mm256_set1_pd(1e4),
                tenth4 = _mm256_set1_pd(1e-4), none = _mm256_set1_pd(-1.0);
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    __m256d value = _mm256_cvtps_pd(_mm_loadu_ps(&column[i].real));
    __m256d scaled = _mm256_andnot_pd(sign, _mm256_mul_pd(value, ten4));
    __m256d whole = _mm256_sub_pd(_mm256_add_pd(scaled, two52), two52);
    __m256d q = _mm256_mul_pd(whole, tenth4);
    __m256d shown = _mm256_fmadd_pd(_mm256_fnmadd_pd(q, ten4, whole), tenth4, q);
    __m256d back = _mm256_cvtps_pd(_mm256_cvtpd_ps(shown));
    __m256d quick = _mm256_and_pd(_mm256_cmp_pd(scaled, two52, _CMP_LT_OQ),
                                  _mm256_cmp_pd(back, _mm256_andnot_pd(sign, value), _CMP_EQ_OQ));
    _mm256_storeu_pd(units + i, _mm256_blendv_pd(none, whole, quick));
  }
}
#endif

void four_decimal_units(const Coordinate* column, std::size_t n, double* units) {
  std::size_t i = 0;
#ifdef ZAL_TOOL_AVX2_VALUES
  if (avx2_and_fma()) {
    i = n / 4 * 4;
    four_decimal_units_avx2(column, i, units);
  }
#endif
  constexpr double kTwo52 = 0x1p52;
  for (; i < n; ++i) {
    float value = column[i].real;
    double scaled = std::fabs(static_cast<double>(value) * 1e4);
    double whole = (scaled + kTwo52) - kTwo52;  // ties to even, as the writer rounds
    bool quick = scaled < kTwo52 && static_cast<float>(whole / 1e4) == std::fabs(value);
    units[i] = quick ? whole : -1;
  }
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Four digits of v (below 10^4) at out.
void four_digits(unsigned v, char* out) {
  std::memcpy(out, kDigitPairs + v / 100 * 2, 2);
  std::memcpy(out + 2, kDigitPairs + v % 100 * 2, 2);
}

// Four digits of v (below 10^4) as the bytes of a word, the first lowest.
std::uint32_t four_digit_word(unsigned v) {
  std::uint16_t high = 0, low = 0;
  std::memcpy(&high, kDigitPairs + v / 100 * 2, 2);
  std::memcpy(&low, kDigitPairs + v % 100 * 2, 2);
  return static_cast<std::uint32_t>(high) | static_cast<std::uint32_t>(low) << 16;
}

}  // namespace

std::size_t four_decimals_text(float value, double units, char* out) {
  auto whole = static_cast<std::uint64_t>(units);  // below 2^52
  auto ones = whole / 10000;
  auto fraction = static_cast<unsigned>(whole % 10000);
  char* at = out;
  *at = '-';
  at += std::signbit(value) ? 1 : 0;
  if (std::endian::native == std::endian::little && ones < 10000) {
    // Without a branch on the digits, and stored from registers (a copy
    // from bytes just stored apart would wait for them): the four digits
    // moved past their leading zeros, the point, the decimals.
    auto small = static_cast<unsigned>(ones);
    auto digits = static_cast<std::size_t>(1 + (small >= 10) + (small >= 100) + (small >= 1000));
    std::uint32_t ones_word = four_digit_word(small) >> (8 * (4 - digits)), decimals = four_digit_word(fraction);
    std::memcpy(at, &ones_word, 4);
    at[digits] = '.';
    std::memcpy(at + digits + 1, &decimals, 4);
    return static_cast<std::size_t>(at - out) + digits + 5;
  }
  at = std::to_chars(at, out + kFourDecimalsRoom, ones).ptr;
  at[0] = '.';
  four_digits(fraction, at + 1);
  return static_cast<std::size_t>(at + 5 - out);
}

bool is_binned(const AxisSpec& axis) { return axis.axis_type == ZAL_QUANTIZED || axis.axis_type == ZAL_SAMPLED; }

double exact_value(float value) {
  // Below 2^53 / 10^4, where ZALFormatExact's four decimals are the float's
  // exactly when the float of round(v 10^4) / 10^4 is v, that quotient of
  // exact operands, rounded once, is also the double nearest those decimals:
  // what reading the text would give, without the text.
  constexpr double kTwo52 = 0x1p52;
  double scaled = std::fabs(static_cast<double>(value) * 1e4);
  if (scaled < 2 * kTwo52) {
    double rounded = scaled < kTwo52 ? (scaled + kTwo52) - kTwo52 : scaled;  // ties to even, as the writer rounds
    double shown = rounded / 1e4;
    if (static_cast<float>(shown) == std::fabs(value)) return std::copysign(shown, static_cast<double>(value));
  }
  char text[ZAL_NUMBER_SIZE];
  int length = ZALFormatExact(value, text);
  auto out = static_cast<double>(value);
  // from_chars reads "nan", "inf" and "-inf" too, and ignores the locale.
  std::from_chars(text, text + length, out);
  return out;
}

std::string exact_text(float value) {
  char text[ZAL_NUMBER_SIZE];
  return std::string(text, static_cast<std::size_t>(ZALFormatExact(value, text)));
}

double bin_centre(const AxisSpec& axis, std::int32_t bin) { return exact_value(ZALBinCentre(&axis, bin)); }

double shown_value(const AxisSpec& axis, int p) {
  const Coordinate& c = axis.coordinate[p];
  if (axis.axis_type == ZAL_REAL) return exact_value(c.real);
  if (is_binned(axis)) return bin_centre(axis, c.integer);
  return static_cast<double>(c.integer);
}

Interval shown_range(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  if (axis.axis_type == ZAL_REAL) return {exact_value(r._reals.min), exact_value(r._reals.max)};
  if (is_binned(axis)) return {bin_centre(axis, r._bins.min), bin_centre(axis, r._bins.max)};
  return {static_cast<double>(r._ints.min), static_cast<double>(r._ints.max)};
}

Interval shown_box(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  if (axis.axis_type == ZAL_REAL) return {exact_value(r._reals.BBmin), exact_value(r._reals.BBmax)};
  if (is_binned(axis)) return {bin_centre(axis, r._bins.BBmin), bin_centre(axis, r._bins.BBmax)};
  return {static_cast<double>(r._ints.BBmin), static_cast<double>(r._ints.BBmax)};
}

std::string axis_title(const AxisSpec& axis) {
  return std::string(axis.axis_label) + " (" + axis.axis_class_label + ")";
}

std::string axes_hint(const zal::DataSet& set) {
  std::vector<std::string> names;
  for (const AxisSpec& axis : set.axes()) names.emplace_back(axis.axis_label);
  std::string labels = listed(names);
  if (set.dimensions() == 1) return "the axis is " + labels + " (or index 0)";
  return "the axes are " + labels + " (or indices 0 to " + std::to_string(set.dimensions() - 1) + ")";
}

std::optional<int> find_axis(const zal::DataSet& set, const std::string& name, const std::string& file) {
  if (std::optional<int> index = set.axis(name)) return index;
  if (!name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos) {
    int index = std::stoi(name);
    if (index < set.dimensions()) return index;
  }
  report(file + ": no axis '" + name + "'; " + axes_hint(set));
  return std::nullopt;
}

std::optional<std::vector<int>> find_axes(const zal::DataSet& set, const std::string& list, const std::string& file) {
  std::vector<int> chosen;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::optional<int> index = find_axis(set, name, file);
    if (!index) return std::nullopt;
    for (int earlier : chosen) {
      if (earlier == *index) {
        report(file + ": axis '" + set.raw().axis[*index].axis_label + "' is named twice in --axes " + list);
        return std::nullopt;
      }
    }
    chosen.push_back(*index);
    if (comma == std::string::npos) return chosen;
    start = comma + 1;
  }
}

}  // namespace zal_tool
