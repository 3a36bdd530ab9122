// The values of an axis as the tool shows them: Reals as they are stored,
// Integers as they are, Quantized and Sampled bins as their centres; and the
// axes named on a command line.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <daveda/zal.hpp>

namespace zal_tool {

bool is_binned(const AxisSpec& axis);

// A stored float as the tool shows it: the text ZALFormatExact gives (the
// writer's four decimals where they read back as the same float, else the
// shortest text that does: "0.5000", "1.2e-05", "nan"), and as a number the
// double nearest that text (1.2e-05, not 1.2000000424450263e-05), so that
// every output gives the same value for the same float.
std::string exact_text(float value);
double exact_value(float value);

// exact_value, its quick path inline for loops over many values: below
// 2^53 / 10^4, where ZALFormatExact's four decimals are the float's exactly
// when the float of round(v 10^4) / 10^4 is v, that quotient of exact
// operands, rounded once, is also the double nearest those decimals: what
// reading the text would give, without the text.
inline double exact_value_inline(float value) {
  constexpr double kTwo52 = 0x1p52;
  double scaled = std::fabs(static_cast<double>(value) * 1e4);
  if (scaled < kTwo52) {
    double shown = ((scaled + kTwo52) - kTwo52) / 1e4;  // ties to even, as the writer rounds
    if (static_cast<float>(shown) == std::fabs(value)) return std::copysign(shown, static_cast<double>(value));
  }
  return exact_value(value);
}

// The centre of bin b of a binned axis, the float ZALBinCentre gives, as
// exact_value shows it.
double bin_centre(const AxisSpec& axis, std::int32_t bin);

// Point p on the axis as shown.
double shown_value(const AxisSpec& axis, int p);

// A stored value of the axis as shown, for loops over columns read apart
// from their record: shown_value of the point that holds it.
inline double shown_value(const AxisSpec& axis, Coordinate c) {
  if (axis.axis_type == ZAL_REAL) return exact_value_inline(c.real);
  if (is_binned(axis)) return bin_centre(axis, c.integer);
  return static_cast<double>(c.integer);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZAL_TOOL_AVX2_VALUES 1
// exact_value_inline's quick path for n Reals (n a multiple of 4) into out,
// four at a time with AVX2 and fused multiply-adds, 2^52 in place of those
// it does not hold; their count. Only where avx2_and_fma().
std::size_t quick_reals_avx2(const Coordinate* column, std::size_t n, double* out);
inline bool avx2_and_fma() {
  static const bool has = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  return has;
}
#endif

// shown_value of n stored values of the axis into out: for a Real axis
// exact_value_inline's quick path over them all, in a loop the compiler can
// run on several values at once, and exact_value after it for those that
// path does not hold.
inline void shown_values(const AxisSpec& axis, const Coordinate* column, std::size_t n, double* out) {
  if (axis.axis_type != ZAL_REAL) {
    for (std::size_t i = 0; i < n; ++i) out[i] = shown_value(axis, column[i]);
    return;
  }
  constexpr double kTwo52 = 0x1p52;
  std::size_t slow = 0, i = 0;
#ifdef ZAL_TOOL_AVX2_VALUES
  if (avx2_and_fma()) {
    i = n / 4 * 4;
    slow = quick_reals_avx2(column, i, out);
  }
#endif
#ifdef __SSE2__
  const __m128d sign = _mm_set1_pd(-0.0), two52 = _mm_set1_pd(kTwo52), ten4 = _mm_set1_pd(1e4);
  for (; i + 2 <= n; i += 2) {
    __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + i)));
    __m128d value = _mm_cvtps_pd(pair);
    __m128d scaled = _mm_andnot_pd(sign, _mm_mul_pd(value, ten4));
    __m128d shown = _mm_div_pd(_mm_sub_pd(_mm_add_pd(scaled, two52), two52), ten4);
    __m128d back = _mm_cvtps_pd(_mm_cvtpd_ps(shown));
    __m128d quick = _mm_and_pd(_mm_cmplt_pd(scaled, two52), _mm_cmpeq_pd(back, _mm_andnot_pd(sign, value)));
    __m128d signed_shown = _mm_or_pd(shown, _mm_and_pd(sign, value));
    _mm_storeu_pd(out + i, _mm_or_pd(_mm_and_pd(quick, signed_shown), _mm_andnot_pd(quick, two52)));
    slow += _mm_movemask_pd(quick) != 3;
  }
#endif
  for (; i < n; ++i) {
    float value = column[i].real;
    double scaled = std::fabs(static_cast<double>(value) * 1e4);
    double shown = ((scaled + kTwo52) - kTwo52) / 1e4;
    bool quick = scaled < kTwo52 && static_cast<float>(shown) == std::fabs(value);
    out[i] = quick ? std::copysign(shown, static_cast<double>(value)) : kTwo52;  // kTwo52: not yet known
    slow += quick ? 0 : 1;
  }
  if (slow == 0) return;
  for (i = 0; i < n; ++i) {
    if (out[i] == kTwo52) out[i] = exact_value(column[i].real);
  }
}

// The writer's four decimals of n Reals, for their text: units[i] is
// round(|v| 10^4) where those decimals read back as the float (its text is
// then four_decimals_text's), else -1 (ZALFormatExact's text is another).
void four_decimal_units(const Coordinate* column, std::size_t n, double* units);
// The text of a float with four_decimal_units' units: as ZALFormatExact
// writes it ("-0.5000"), without a terminator; its length. It may store
// bytes past those, within kFourDecimalsRoom of out.
inline constexpr std::size_t kFourDecimalsRoom = 24;
std::size_t four_decimals_text(float value, double units, char* out);

// The range and box of an axis as shown: binned axes in bin centres.
struct Interval {
  double lo, hi;
};
Interval shown_range(const AxisSpec& axis);
Interval shown_box(const AxisSpec& axis);

// "label (class)".
std::string axis_title(const AxisSpec& axis);

// The axis named by its label (in any letter case) or by its index, or none
// after a message "FILE: no axis 'NAME'; the axes are ...".
std::optional<int> find_axis(const zal::DataSet& set, const std::string& name, const std::string& file);

// "the axes are a, b, c (or indices 0 to 2)", or "the axis is a (or index 0)".
std::string axes_hint(const zal::DataSet& set);

// The axes named in a comma-separated list, in its order; none after a
// message for an unknown or repeated axis.
std::optional<std::vector<int>> find_axes(const zal::DataSet& set, const std::string& list, const std::string& file);

}  // namespace zal_tool
