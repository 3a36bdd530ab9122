// What a plot draws and where, free of Cairo: the plotted axes and their
// points, why a point is left out, how an axis maps onto the page (linearly
// or by the logarithm), and the cells of a density image and the bars of a
// histogram.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <daveda/zal.hpp>

#include "grid.hpp"
#include "ticks.hpp"

namespace zal_tool::plotting {

// What the command line asks beyond the axes, checked.
struct Limits {
  std::optional<double> lo, hi;
};
struct Settings {
  Limits xlim, ylim;
  bool log_x = false, log_y = false, log_colour = false;
  std::optional<long long> bins;
  std::optional<double> alpha, size;
};

// One plotted axis: its values as shown, where they can lie, and its scale.
struct Axis {
  const AxisSpec* declared = nullptr;
  std::vector<double> values;
  Lattice lattice;
  bool log = false;
  Limits limits;
  bool periodic() const { return (declared->axis_type_modifiers & ZAL_PERIODIC) != 0; }
};

Lattice lattice_of(const AxisSpec& axis);

// "label (class)", "label (class, periodic)".
std::string title_of(const AxisSpec& axis);

// Why a point is not drawn; kDrawn if it is.
enum Status : unsigned char { kDrawn, kNoNumber, kNotPositive, kOutside };

// Worst first, so that each point is counted for one reason.
void classify(const std::vector<const Axis*>& axes, std::vector<unsigned char>& status);

// The box of an axis on the plot: Integer and binned axes from the outer
// edge of the first value or bin to that of the last, the cells that bars
// and density cells are made of, so that the centres lie inside.
Span plot_box(const AxisSpec& axis);

// How an axis maps onto the plot, linearly or by the logarithm.
class Scale {
 public:
  Scale() = default;
  Scale(Span view, bool log) : view_(view), log_(log) { fix(); }
  const Span& view() const { return view_; }
  bool log() const { return log_; }
  void set(Span view) {
    view_ = view;
    fix();
  }
  // 0 at the low end, 1 at the high end.
  double unit(double v) const { return ((log_ ? std::log10(v) : v) - a_) / (b_ - a_); }
  double value(double unit) const {
    double t = a_ + unit * (b_ - a_);
    return log_ ? std::pow(10.0, t) : t;
  }
  bool holds(double v) const { return v >= view_.lo && v <= view_.hi; }
  bool drawable(double v) const { return std::isfinite(v) && (!log_ || v > 0); }

 private:
  void fix() {
    a_ = log_ ? std::log10(view_.lo) : view_.lo;
    b_ = log_ ? std::log10(view_.hi) : view_.hi;
  }
  Span view_{0, 1};
  bool log_ = false;
  double a_ = 0, b_ = 1;
};

// The shown extent of an axis: its box, one period of a periodic Real axis,
// the drawn values and `extra`, with a little room; then the limits.
Scale scale_of(const Axis& a, const std::vector<unsigned char>& status, const std::vector<double>& extra = {});

// Where things go on the page.
struct Layout {
  double width = 0, height = 0;
  double left = 0, right = 0, top = 0, bottom = 0;  // the plot area
  Scale x, y;
  double sx(double v) const { return left + x.unit(v) * (right - left); }
  double sy(double v) const { return bottom - y.unit(v) * (bottom - top); }
};

// What the plot draws, before it is drawn.
struct Plot {
  std::string title, description;
  Axis x, y, colour;  // y.declared null for a histogram, colour.declared null for one colour
  std::vector<unsigned char> status;
  long long uncoloured = 0;  // drawn grey: no number on the colour axis (or none above 0 on a log scale)
  bool log_colour = false;
  bool density = false;
  Settings settings;
  long long drawn() const { return std::count(status.begin(), status.end(), kDrawn); }
  long long count(Status s) const { return std::count(status.begin(), status.end(), s); }
};

// The bins of a lattice axis that its cells share alike: from the first of
// the box and the drawn values (or the low limit) to the last.
std::pair<long long, long long> covered_bins(const Axis& a, const std::vector<unsigned char>& status);

// "3 values", "1 bin".
std::string lattice_unit(const Axis& a, long long n);

// The cells of a density image along one axis: two pixels or so on a Real
// axis (or --bins of them), whole bins alike on a lattice, never below a
// pixel. per_cell is the bins in each, 0 when they are not whole bins alike.
Grid density_grid(const Axis& a, const Scale& s, double pixels, std::optional<long long> bins,
                  const std::vector<unsigned char>& status, long long& per_cell);

// The bars of a histogram: one for each bin or value of a lattice axis, or
// whole numbers of them alike; --bins or 50 bars of one width on a Real
// axis, over the values or the limits (or one period).
struct Histogram {
  Grid grid;
  std::vector<long long> counts;
  long long per_cell = 0;  // a lattice's bins or values in each bar
};

Histogram histogram_of(const Axis& a, const std::vector<unsigned char>& status, std::optional<long long> bins);

}  // namespace zal_tool::plotting
