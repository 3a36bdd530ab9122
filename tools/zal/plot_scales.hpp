// What a plot draws and where, free of Cairo: the plotted axes and their
// points, why a point is left out, how an axis maps onto the page (linearly
// or by the logarithm), and the cells of a density image and the bars of a
// histogram.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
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

// One plotted axis: where its values can lie, its scale, and what the
// first pass found of the values drawn (those of points drawn).
struct Axis {
  const AxisSpec* declared = nullptr;
  Lattice lattice;
  bool log = false;
  Limits limits;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;  // the drawn values' extremes
  long long first_bin = std::numeric_limits<long long>::max(), last_bin = std::numeric_limits<long long>::min();
  bool periodic() const { return (declared->axis_type_modifiers & ZAL_PERIODIC) != 0; }
  void take(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (lattice.discrete) {
      long long b = lattice.bin(v);
      first_bin = std::min(first_bin, b);
      last_bin = std::max(last_bin, b);
    }
  }
  // What take() found for the values of a part, for the values before it.
  void merge(const Axis& part) {
    lo = std::min(lo, part.lo);
    hi = std::max(hi, part.hi);
    first_bin = std::min(first_bin, part.first_bin);
    last_bin = std::max(last_bin, part.last_bin);
  }
};

Lattice lattice_of(const AxisSpec& axis);

// "label (class)", "label (class, periodic)".
std::string title_of(const AxisSpec& axis);

// Why a point is not drawn; kDrawn if it is.
enum Status : unsigned char { kDrawn, kNoNumber, kNotPositive, kOutside };

// Why a point with these values (x, y: its values on the plotted axes, y
// not looked at for a histogram) is not drawn, worst first, so that each
// point is counted for one reason.
Status classify(const Axis& x, const Axis* y, double vx, double vy);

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
Scale scale_of(const Axis& a, const std::vector<double>& extra = {});

// Where things go on the page.
struct Layout {
  double width = 0, height = 0;
  double left = 0, right = 0, top = 0, bottom = 0;  // the plot area
  Scale x, y;
  double sx(double v) const { return left + x.unit(v) * (right - left); }
  double sy(double v) const { return bottom - y.unit(v) * (bottom - top); }
};

// What the plot draws, before it is drawn.
// A drawn point: its values on the horizontal, vertical and colour axes
// (y and colour 0 where there is none).
struct Point {
  double x, y, colour;
};
// Takes drawn points in runs, in the file's order.
using PointVisitor = std::function<void(const Point* points, std::size_t n)>;
// Takes drawn points in runs on several threads at once, in no order, each
// run with the index of the share it belongs to: for counts that the order
// does not change, kept for each share and added up after.
using SharedVisitor = std::function<void(std::size_t share, const Point* points, std::size_t n)>;

struct Plot {
  std::string title, description;
  Axis x, y, colour;                  // y.declared null for a histogram, colour.declared null for one colour
  std::array<long long, 4> counts{};  // points for each Status
  long long uncoloured = 0;           // drawn grey: no number on the colour axis (or none above 0 on a log scale)
  // The colour axis's drawn values that have a colour: their extremes, and
  // the values of a category axis in order, kMostCategories + 1 at most.
  bool any_coloured = false;
  double colour_lo = 0, colour_hi = 0;
  std::set<double> colour_values;
  bool log_colour = false;
  bool density = false;
  Settings settings;
  // Goes over the drawn points in the file's order, once for each call.
  std::function<void(const PointVisitor&)> each_drawn;
  // Goes over the drawn points once in shares, below `shares`, that run at
  // once. Where it is not set, each_shared gives each_drawn's runs as share 0.
  std::function<void(const SharedVisitor&)> each_drawn_shared;
  std::size_t shares = 1;
  std::size_t share_count() const { return each_drawn_shared ? std::max<std::size_t>(shares, 1) : 1; }
  void each_shared(const SharedVisitor& visit) const {
    if (each_drawn_shared) {
      each_drawn_shared(visit);
    } else {
      each_drawn([&](const Point* points, std::size_t n) { visit(0, points, n); });
    }
  }
  long long drawn() const { return counts[kDrawn]; }
  long long count(Status s) const { return counts[s]; }
  bool coloured(double v) const { return std::isfinite(v) && (!log_colour || v > 0); }
};

constexpr std::size_t kMostCategories = 12;

// The bins of a lattice axis that its cells share alike: from the first of
// the box and the drawn values (or the low limit) to the last.
std::pair<long long, long long> covered_bins(const Axis& a);

// "3 values", "1 bin".
std::string lattice_unit(const Axis& a, long long n);

// The cells of a density image along one axis: two pixels or so on a Real
// axis (or --bins of them), whole bins alike on a lattice, never below a
// pixel. per_cell is the bins in each, 0 when they are not whole bins alike.
Grid density_grid(const Axis& a, const Scale& s, double pixels, std::optional<long long> bins, long long& per_cell);

// The bars of a histogram: one for each bin or value of a lattice axis, or
// whole numbers of them alike; --bins or 50 bars of one width on a Real
// axis, over the values or the limits (or one period).
struct Histogram {
  Grid grid;
  std::vector<long long> counts;
  long long per_cell = 0;  // a lattice's bins or values in each bar
};

// The bars over the drawn values (a first pass found their extremes), filled
// in one pass over the points.
Histogram histogram_of(const Plot& p, std::optional<long long> bins);

}  // namespace zal_tool::plotting
