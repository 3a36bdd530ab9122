// The values of an axis as the tool shows them: Reals as they are stored,
// Integers as they are, Quantized and Sampled bins as their centres; and the
// axes named on a command line.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
