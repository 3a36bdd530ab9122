#include "values.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "tool_messages.hpp"

namespace zal_tool {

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
