// Tick marks of a plot's axes and their labels: round steps, one notation
// for the whole axis, and distinct labels that a reader can take in.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zal_tool {

struct Span {
  double lo, hi;
};

struct Ticks {
  std::vector<double> at;           // the values ticked, increasing
  std::vector<std::string> labels;  // one for each, in one notation
  // What the labels leave out, shown once beside the axis: "" or a scale
  // and an offset, "×1e+07", "+1.7e+09", "×1e-06 +0.5": each tick's value
  // is its label times the scale plus the offset.
  std::string annotation;
};

// Whether labels drawn at their ticks would stay clear of each other.
using LabelsFit = std::function<bool(const Ticks&)>;

// Ticks at 1, 2 or 5 times a power of ten over the span, 5 to 10 of them,
// as near to `wanted` as labels that fit allow. When no step gives five, an
// end that may grow is moved out to the next tick (the span changes).
// `whole`: no step below 1 (counts). `fewest` lowers the floor of 5 where
// nothing may grow and fewer ticks do (a colour bar).
struct Growth {
  bool lo = true, hi = true;
};
Ticks linear_ticks(Span& span, Growth growth, double wanted, const LabelsFit& fits, bool whole = false, int fewest = 5);

// Ticks of a logarithmic axis over a span above 0: powers of ten (every
// second or third one over many decades), with 3 or with 2 and 5 times them
// over a few decades, and round linear steps within a decade or so.
Ticks log_ticks(Span span, double wanted, const LabelsFit& fits);

// The shortest text that reads back as the same double ("0.1", "1.7e+09").
std::string shortest(double value);

}  // namespace zal_tool
