/*
 * Works out the numbers a plot is drawn by: the span each axis shows, the cells of the density
 * image, the bars of the histogram and the reason a point is left out. A declared axis is first
 * reduced to a lattice, and whether that is discrete decides between even cells and cells made of
 * whole bins. The density grid needs the scale computed beforehand, while the histogram takes its
 * span from the axis itself. Limits that are set override both declared ranges and drawn values,
 * and an axis whose lo exceeds its hi has no drawn values.
 */
#include "plot_scales.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "values.hpp"

namespace zal_tool::plotting {

// Binning is tested first, so a binned integer axis follows its bins and not the whole numbers.
Lattice lattice_of(const AxisSpec& axis) {
  if (is_binned(axis)) return {true, exact_value(axis.range._bins.zero_val), exact_value(axis.range._bins.step_size)};
  if (axis.axis_type == ZAL_INTEGER) return {true, 0, 1};
  return {};
}

std::string title_of(const AxisSpec& axis) {
  std::string title = axis_title(axis);
  // Goes before the last character, so a closing bracket stays last: "phi [deg]" becomes "phi
  // [deg, periodic]". The title must not be empty.
  if ((axis.axis_type_modifiers & ZAL_PERIODIC) != 0) title.insert(title.size() - 1, ", periodic");
  return title;
}

// Each reason is tried on both axes before the next one, so with x outside its limits and y not a
// number the result is kNoNumber. The limits themselves count as inside. A null y leaves only x to
// test.
Status classify(const Axis& x, const Axis* y, double vx, double vy) {
  auto out = [](const Axis& a, double v, Status reason) {
    return reason == kNoNumber      ? !std::isfinite(v)
           : reason == kNotPositive ? a.log && v <= 0
                                    : (a.limits.lo && v < *a.limits.lo) || (a.limits.hi && v > *a.limits.hi);
  };
  for (Status reason : {kNoNumber, kNotPositive, kOutside}) {
    if (out(x, vx, reason) || (y != nullptr && out(*y, vy, reason))) return reason;
  }
  return kDrawn;
}

Span plot_box(const AxisSpec& axis) {
  Interval box = shown_box(axis);
  Lattice lattice = lattice_of(axis);
  if (!lattice.discrete) return {box.lo, box.hi};
  if (box.lo > box.hi) std::swap(box.lo, box.hi);
  // Bins are centred on their lattice values, so half a step is added at each end: 0 to 9 with
  // step 1 becomes -0.5 to 9.5.
  return {box.lo - lattice.step / 2, box.hi + lattice.step / 2};
}

Scale scale_of(const Axis& a, const std::vector<double>& extra) {
  // Starts as an empty span, lo above hi, which take() widens; if nothing usable is taken, the
  // test further down supplies a default.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  auto take = [&](double v) {
    if (std::isfinite(v) && (!a.log || v > 0)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  };
  Span box = plot_box(*a.declared);
  take(box.lo);
  take(box.hi);
  // A periodic real axis shows its whole period, even where the box and the values cover less.
  if (a.periodic() && a.declared->axis_type == ZAL_REAL) {
    Interval range = shown_range(*a.declared);
    take(range.lo);
    take(range.hi);
  }
  // (Drawn values are finite, and above 0 on a log axis.)
  if (a.lo <= a.hi) {
    take(a.lo);
    take(a.hi);
  }
  for (double v : extra) take(v);
  if (!(lo <= hi)) {
    lo = a.log ? 1 : -1;
    hi = a.log ? 10 : 1;
  }
  if (a.log) {
    // The margin is 5% of the span in decades: 1 to 100 becomes about 0.79 to 126. A single value
    // counts as one decade.
    double l0 = std::log10(lo), l1 = std::log10(hi), span = l1 - l0 > 0 ? l1 - l0 : 1;
    lo = std::pow(10.0, l0 - span * 0.05);
    hi = std::pow(10.0, l1 + span * 0.05);
  } else {
    double span = hi - lo > 0 ? hi - lo : std::max(1.0, std::fabs(lo));
    lo -= span * 0.05;
    hi += span * 0.05;
  }
  // Set after the margin, so that a given limit is exactly the edge of the view.
  if (a.limits.lo) lo = *a.limits.lo;
  if (a.limits.hi) hi = *a.limits.hi;
  // A limit can lie beyond all the data: a lower limit of 100 over values up to 10 gives 100 to
  // 200, or 100 to 1000 on a log axis. If both limits are set, the lower one is kept.
  if (!(hi > lo)) {
    if (a.limits.lo) {
      hi = a.log ? lo * 10 : lo + std::max(1.0, std::fabs(lo));
    } else {
      lo = a.log ? hi / 10 : hi - std::max(1.0, std::fabs(hi));
    }
  }
  return Scale({lo, hi}, a.log);
}

std::pair<long long, long long> covered_bins(const Axis& a) {
  const AxisRange& r = a.declared->range;
  long long lo = is_binned(*a.declared) ? r._bins.BBmin : r._ints.BBmin,
            hi = is_binned(*a.declared) ? r._bins.BBmax : r._ints.BBmax;
  if (lo > hi) std::swap(lo, hi);
  lo = std::min(lo, a.first_bin);
  hi = std::max(hi, a.last_bin);
  // A limit replaces the end found so far and can also widen it. The result may have lo above hi,
  // which callers must treat as no bins.
  if (a.limits.lo) lo = a.lattice.first_in(*a.limits.lo);
  if (a.limits.hi) hi = a.lattice.last_in(*a.limits.hi);
  return {lo, hi};
}

std::string lattice_unit(const Axis& a, long long n) {
  bool values = a.declared->axis_type == ZAL_INTEGER;
  return std::to_string(n) + (values ? (n == 1 ? " value" : " values") : (n == 1 ? " bin" : " bins"));
}

// per_cell is the number of bins in a cell, and stays 0 where cells are not made of whole bins.
// Without a requested count, cells aim at two pixels each.
Grid density_grid(const Axis& a, const Scale& s, double pixels, std::optional<long long> bins, long long& per_cell) {
  per_cell = 0;
  auto even_cells = static_cast<std::size_t>(
      std::max(1.0, bins ? std::min(static_cast<double>(*bins), pixels) : std::floor(pixels / 2)));
  if (!a.lattice.discrete) {
    // The cells cover the drawn values, not the margin the view leaves
    // around them: a cell half outside the values would hold half as many
    // points and draw a dark edge around flat data.
    Span view = s.view();
    Span drawn{std::max(view.lo, a.lo), std::min(view.hi, a.hi)};
    // The part of the view that the values fill. For values 0 to 10 in a view of -0.5 to 10.5 it
    // is about 0.91, so 300 cells become 273 and keep their width.
    double share = drawn.lo < drawn.hi ? s.unit(drawn.hi) - s.unit(drawn.lo) : 1;
    if (share >= 1 || !(share > 0)) return Grid::even(view, even_cells, a.log);
    auto cells = bins ? static_cast<std::size_t>(*bins)
                      : static_cast<std::size_t>(std::max(1.0, std::round(static_cast<double>(even_cells) * share)));
    return Grid::even(drawn, cells, a.log);
  }
  if (a.log) return Grid::log_bins(a.lattice, s.view(), even_cells);
  auto [first, last] = covered_bins(a);
  long long n = std::max(0LL, last - first + 1);
  double bin_pixels = pixels * a.lattice.step / (s.view().hi - s.view().lo);
  // At half a pixel per bin, a cell needs 4 bins to reach two pixels. The 1e-9 stops a rounding
  // error from lifting an exact 4 to 5.
  auto fewest = static_cast<long long>(bins ? std::ceil(static_cast<double>(n) / static_cast<double>(*bins))
                                            : std::ceil(2 / bin_pixels - 1e-9));
  // Even a requested count gets no cells narrower than a pixel.
  fewest = std::max(fewest, static_cast<long long>(std::ceil(1 / bin_pixels - 1e-9)));
  per_cell = bins_per_cell(n, fewest);
  return Grid::whole_bins(a.lattice, first, a.lattice.first_in(s.view().lo), a.lattice.last_in(s.view().hi), per_cell,
                          s.view(), false);
}

Histogram histogram_of(const Plot& p, std::optional<long long> bins) {
  Histogram h;
  const Axis& a = p.x;
  double lo = a.lo, hi = a.hi;
  if (a.periodic() && !a.lattice.discrete) {
    Interval range = shown_range(*a.declared);
    if (std::isfinite(range.lo) && std::isfinite(range.hi) && (!a.log || range.lo > 0)) {
      lo = std::min(lo, range.lo);
      hi = std::max(hi, range.hi);
    }
  }
  if (a.limits.lo) lo = *a.limits.lo;
  if (a.limits.hi) hi = *a.limits.hi;
  // No values and no limits to replace them: the histogram stays without bars.
  if (!(lo <= hi)) return h;
  if (!a.lattice.discrete) {
    auto n = static_cast<std::size_t>(bins.value_or(50));
    if (hi > lo) {
      h.grid = Grid::even({lo, hi}, n, a.log);
    } else {
      // A single value gets one bar around it: 4 gives 2 to 8 on a log axis, otherwise 3.5 to 4.5.
      h.grid = a.log ? Grid::even({lo / 2, lo * 2}, 1, true) : Grid::even({lo - 0.5, lo + 0.5}, 1, false);
    }
  } else {
    long long first = a.lattice.first_in(lo), last = a.lattice.last_in(hi);
    long long n = last - first + 1;
    // Limits that fall between two neighbouring lattice values hold no bin.
    if (n <= 0) return h;
    if (a.log) {
      double edge = a.lattice.lower_edge(first), centre = edge + a.lattice.step / 2;
      // A log axis cannot start at or below 0. A first bin centred on 0.4 with step 1 has its edge
      // at -0.1, so the span starts at 0.2.
      Span span = {edge > 0 ? edge : centre / 2, a.lattice.lower_edge(last + 1)};
      if (!bins && n <= 200) {
        h.per_cell = 1;
        h.grid = Grid::whole_bins(a.lattice, first, first, last, 1, span, true);
      } else {
        h.grid = Grid::log_bins(a.lattice, span, static_cast<std::size_t>(bins.value_or(50)));
      }
    } else {
      // Rounds up, so the bars do not exceed the count: 1000 bins in 30 bars need at least 34
      // each. Up to 200 bins keep a bar each by default.
      long long fewest = bins ? (n + *bins - 1) / *bins : n <= 200 ? 1 : (n + 49) / 50;
      h.per_cell = bins_per_cell(n, fewest);
      h.grid = Grid::whole_bins(a.lattice, first, first, last, h.per_cell, {}, false);
    }
  }
  h.counts.assign(h.grid.cells(), 0);
  // Each share counts into its own vector, so the callback needs no lock; the sums are made
  // afterwards.
  std::vector<std::vector<long long>> shares(p.share_count(), h.counts);
  p.each_shared([&](std::size_t share, const Point* points, std::size_t n) {
    std::vector<long long>& counts = shares[share];
    for (std::size_t i = 0; i < n; ++i) {
      long long c = h.grid.cell(points[i].x);
      if (c >= 0) ++counts[static_cast<std::size_t>(c)];
    }
  });
  for (const std::vector<long long>& counts : shares) {
    for (std::size_t c = 0; c < counts.size(); ++c) h.counts[c] += counts[c];
  }
  return h;
}

}  // namespace zal_tool::plotting
