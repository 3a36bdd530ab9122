// A plot's ticks and cells, apart from drawing: the steps and labels of
// linear and logarithmic axes, the cells of one width and the cells of whole
// bins, and which cell a value falls in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "grid.hpp"
#include "plot_scales.hpp"
#include "ticks.hpp"

namespace {

using zal_tool::Grid;
using zal_tool::Growth;
using zal_tool::Lattice;
using zal_tool::Span;
using zal_tool::Ticks;

bool always_fits(const Ticks&) { return true; }

TEST(PlotTicks, LinearStepsAndLabels) {
  struct Case {
    Span span;
    double wanted;
    std::vector<double> at;
    std::vector<std::string> labels;
    std::string annotation;
  };
  const Case cases[] = {
      // Round steps of 1, 2 or 5 times a power of ten, plain decimals down to the step.
      {{0, 10}, 6, {0, 2, 4, 6, 8, 10}, {"0", "2", "4", "6", "8", "10"}, ""},
      {{0, 1}, 6, {0, 0.2, 0.4, 0.6, 0.8, 1}, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}, ""},
      {{-3, 3}, 7, {-3, -2, -1, 0, 1, 2, 3}, {"-3", "-2", "-1", "0", "1", "2", "3"}, ""},
      {{0, 100}, 5, {0, 20, 40, 60, 80, 100}, {"0", "20", "40", "60", "80", "100"}, ""},
      // Far from 0 for their spread: an offset beside the axis.
      {{1700000000, 1700000050},
       6,
       {1700000000, 1700000010, 1700000020, 1700000030, 1700000040, 1700000050},
       {"0", "10", "20", "30", "40", "50"},
       "+1.7e+09"},
  };
  for (const Case& c : cases) {
    Span span = c.span;
    Ticks t = zal_tool::linear_ticks(span, {false, false}, c.wanted, always_fits);
    SCOPED_TRACE(std::to_string(c.span.lo) + " to " + std::to_string(c.span.hi));
    ASSERT_EQ(t.at.size(), c.at.size());
    for (std::size_t i = 0; i < c.at.size(); ++i) EXPECT_DOUBLE_EQ(t.at[i], c.at[i]) << i;
    EXPECT_EQ(t.labels, c.labels);
    EXPECT_EQ(t.annotation, c.annotation);
  }
}

TEST(PlotTicks, LinearTicksStayWithinOrGrowTheSpan) {
  // Every tick lies in the span; an end that may grow moves out to a tick
  // when too few ticks fall within.
  for (Span given : {Span{0.13, 0.87}, Span{-1234.5, 9876.5}, Span{1e-7, 3e-7}, Span{41, 42}}) {
    for (Growth growth : {Growth{false, false}, Growth{true, true}}) {
      Span span = given;
      Ticks t = zal_tool::linear_ticks(span, growth, 7, always_fits);
      ASSERT_FALSE(t.at.empty());
      EXPECT_GE(t.at.size(), 2u);
      EXPECT_EQ(t.at.size(), t.labels.size());
      for (std::size_t i = 0; i < t.at.size(); ++i) {
        EXPECT_GE(t.at[i], span.lo - 1e-12 * std::fabs(span.lo)) << given.lo;
        EXPECT_LE(t.at[i], span.hi + 1e-12 * std::fabs(span.hi)) << given.lo;
        if (i > 0) {
          EXPECT_GT(t.at[i], t.at[i - 1]);
          EXPECT_NE(t.labels[i], t.labels[i - 1]);
        }
      }
      if (!growth.lo && !growth.hi) {
        EXPECT_EQ(span.lo, given.lo);
        EXPECT_EQ(span.hi, given.hi);
      } else {
        EXPECT_LE(span.lo, given.lo);
        EXPECT_GE(span.hi, given.hi);
      }
    }
  }
}

TEST(PlotTicks, CountsTakeNoFractions) {
  Span span{0, 3};
  Ticks t = zal_tool::linear_ticks(span, {false, true}, 8, always_fits, true);
  for (double v : t.at) EXPECT_EQ(v, std::round(v));
}

TEST(PlotTicks, LabelsThatDoNotFitTakeAWiderStep) {
  Span span{0, 90};
  Ticks many = zal_tool::linear_ticks(span, {false, false}, 10, always_fits);
  span = {0, 90};
  Ticks few = zal_tool::linear_ticks(span, {false, false}, 10, [](const Ticks& t) { return t.at.size() <= 5; });
  EXPECT_EQ(many.at.size(), 10u);  // every 10
  EXPECT_EQ(few.at.size(), 5u);    // every 20
}

TEST(PlotTicks, LogarithmicAxes) {
  struct Case {
    Span span;
    std::vector<double> includes;  // ticks there must be
  };
  const Case cases[] = {
      {{1, 1e6}, {1, 100, 10000, 1e6}},  // many decades: powers of ten
      {{1, 100}, {1, 10, 100}},          // a few: powers of ten and between
      {{0.001, 1}, {0.001, 0.01, 0.1, 1}},
  };
  for (const Case& c : cases) {
    Ticks t = zal_tool::log_ticks(c.span, 6, always_fits);
    for (double v : c.includes) {
      bool found = false;
      for (double at : t.at) found = found || std::fabs(at - v) <= 1e-12 * v;
      EXPECT_TRUE(found) << v << " in " << c.span.lo << " to " << c.span.hi;
    }
    for (std::size_t i = 0; i < t.at.size(); ++i) {
      EXPECT_GT(t.at[i], 0);
      EXPECT_GE(t.at[i], c.span.lo * (1 - 1e-12));
      EXPECT_LE(t.at[i], c.span.hi * (1 + 1e-12));
      if (i > 0) {
        EXPECT_GT(t.at[i], t.at[i - 1]);
      }
    }
  }
}

TEST(PlotTicks, ShortestTextReadsBack) {
  const std::pair<double, const char*> cases[] = {{0.1, "0.1"}, {1.7e9, "1.7e+09"}, {5, "5"}, {-2.5, "-2.5"}};
  for (auto [value, text] : cases) {
    EXPECT_EQ(zal_tool::shortest(value), text);
    EXPECT_EQ(std::stod(zal_tool::shortest(value)), value);
  }
}

TEST(PlotGrid, LatticeBinsAndEdges) {
  Lattice integers{true, 0, 1};
  Lattice bins{true, 5, 10};  // centres 5, 15, 25, ...: bin b owns [10 b, 10 b + 10)
  struct Case {
    const Lattice* lattice;
    double value;
    long long bin;
  };
  const Case cases[] = {{&integers, 3, 3}, {&integers, -2, -2}, {&bins, 5, 0},
                        {&bins, 25, 2},    {&bins, -5, -1},     {&bins, 145, 14}};
  for (const Case& c : cases) EXPECT_EQ(c.lattice->bin(c.value), c.bin) << c.value;
  EXPECT_DOUBLE_EQ(bins.lower_edge(0), 0);
  EXPECT_DOUBLE_EQ(bins.lower_edge(3), 30);
  EXPECT_DOUBLE_EQ(integers.lower_edge(0), -0.5);
  // The bins with a centre in [lo, hi].
  EXPECT_EQ(bins.first_in(5), 0);
  EXPECT_EQ(bins.first_in(5.1), 1);
  EXPECT_EQ(bins.last_in(24.9), 1);
  EXPECT_EQ(bins.last_in(25), 2);
  EXPECT_GT(bins.first_in(6), bins.last_in(14));  // no centre in [6, 14]
}

TEST(PlotGrid, EvenCells) {
  Grid g = Grid::even({0, 10}, 5, false);
  ASSERT_EQ(g.cells(), 5u);
  struct Case {
    double value;
    long long cell;
  };
  // [lower, upper), the last cell closed; outside -1.
  const Case cases[] = {{0, 0}, {1.999, 0}, {2, 1}, {9.999, 4}, {10, 4}, {-0.001, -1}, {10.001, -1}, {NAN, -1}};
  for (const Case& c : cases) EXPECT_EQ(g.cell(c.value), c.cell) << c.value;
  for (std::size_t i = 0; i < g.cells(); ++i) {
    EXPECT_DOUBLE_EQ(g.lower(i), 2.0 * static_cast<double>(i));
    EXPECT_DOUBLE_EQ(g.upper(i), 2.0 * static_cast<double>(i + 1));
  }
  // On a log axis the cells are even in the logarithm.
  Grid log = Grid::even({1, 1000}, 3, true);
  ASSERT_EQ(log.cells(), 3u);
  EXPECT_DOUBLE_EQ(log.upper(0), 10);
  EXPECT_DOUBLE_EQ(log.upper(1), 100);
  EXPECT_EQ(log.cell(9.99), 0);
  EXPECT_EQ(log.cell(10), 1);
  EXPECT_EQ(log.cell(999), 2);
  EXPECT_EQ(log.cell(1000), 2);
  // Every value of a fine grid lands in the cell whose edges hold it.
  Grid fine = Grid::even({-3.7, 12.9}, 97, false);
  for (double v = -3.7; v <= 12.9; v += 0.0137) {
    long long c = fine.cell(v);
    ASSERT_GE(c, 0) << v;
    EXPECT_LE(fine.lower(static_cast<std::size_t>(c)), v);
    if (static_cast<std::size_t>(c) + 1 < fine.cells()) {
      EXPECT_LT(v, fine.upper(static_cast<std::size_t>(c)));
    }
  }
}

TEST(PlotGrid, WholeBinsAlike) {
  Lattice integers{true, 0, 1};
  struct Case {
    long long anchor, first, last, per_cell;
    std::vector<double> edges;
  };
  const Case cases[] = {
      // One value a cell: each cell from half below a value to half above.
      {0, 0, 3, 1, {-0.5, 0.5, 1.5, 2.5, 3.5}},
      // Two a cell from 0: the last cell reaches past 5, into values that hold nothing.
      {0, 0, 4, 2, {-0.5, 1.5, 3.5, 5.5}},
      // Anchored at 1: cells start at odd values, so that 0 takes a cell of its own side.
      {1, 0, 4, 2, {-1.5, 0.5, 2.5, 4.5}},
  };
  for (const Case& c : cases) {
    Grid g = Grid::whole_bins(integers, c.anchor, c.first, c.last, c.per_cell, {}, false);
    ASSERT_EQ(g.cells() + 1, c.edges.size()) << c.anchor << " " << c.per_cell;
    for (std::size_t i = 0; i < g.cells(); ++i) {
      EXPECT_DOUBLE_EQ(g.lower(i), c.edges[i]);
      EXPECT_DOUBLE_EQ(g.upper(i), c.edges[i + 1]);
    }
    // Each value in the cell that covers it.
    for (long long v = c.first; v <= c.last; ++v) {
      long long cell = g.cell(static_cast<double>(v));
      ASSERT_GE(cell, 0);
      EXPECT_LT(g.lower(static_cast<std::size_t>(cell)), static_cast<double>(v));
      EXPECT_GT(g.upper(static_cast<std::size_t>(cell)), static_cast<double>(v));
    }
  }
  // On a log axis the edges are kept to the span above 0.
  Grid log = Grid::whole_bins(integers, 1, 1, 4, 1, {0.5, 4.5}, true);
  ASSERT_EQ(log.cells(), 4u);
  EXPECT_DOUBLE_EQ(log.lower(0), 0.5);
  EXPECT_DOUBLE_EQ(log.upper(3), 4.5);
  EXPECT_EQ(log.cell(1), 0);
  EXPECT_EQ(log.cell(4), 3);
}

TEST(PlotGrid, LogBinsFollowBinEdges) {
  Lattice integers{true, 0, 1};
  Grid g = Grid::log_bins(integers, {0.5, 1000.5}, 3);
  ASSERT_GE(g.cells(), 2u);
  EXPECT_DOUBLE_EQ(g.lower(0), 0.5);
  EXPECT_DOUBLE_EQ(g.upper(g.cells() - 1), 1000.5);
  // Inner edges lie between whole values, so that no value is split.
  for (std::size_t i = 1; i < g.cells(); ++i) {
    double edge = g.lower(i);
    EXPECT_DOUBLE_EQ(edge - std::floor(edge), 0.5) << edge;
    EXPECT_GT(edge, g.lower(i - 1));
  }
}

TEST(PlotGrid, BinsPerCell) {
  struct Case {
    long long bins, fewest, per_cell;
  };
  const Case cases[] = {
      {10, 1, 1},   // at least one each
      {3, 5, 3},    // fewer bins than asked for: all in one cell
      {100, 3, 4},  // 3 does not divide 100, 4 does, within half as many again
      {97, 4, 4},   // a prime: the fewest, the last cell short
      {120, 7, 8},  // 8 divides, 7 does not
      {0, 3, 1},    // no bins: one a cell
  };
  for (const Case& c : cases)
    EXPECT_EQ(zal_tool::bins_per_cell(c.bins, c.fewest), c.per_cell) << c.bins << " " << c.fewest;
}

TEST(PlotScales, ScaleMapsLinearlyOrByTheLogarithm) {
  zal_tool::plotting::Scale linear({-10, 30}, false), log({1, 1e4}, true);
  EXPECT_DOUBLE_EQ(linear.unit(-10), 0);
  EXPECT_DOUBLE_EQ(linear.unit(10), 0.5);
  EXPECT_DOUBLE_EQ(linear.value(0.25), 0);
  EXPECT_DOUBLE_EQ(log.unit(100), 0.5);
  EXPECT_DOUBLE_EQ(log.value(0.75), 1000);
  EXPECT_FALSE(log.drawable(0));
  EXPECT_FALSE(linear.drawable(INFINITY));
  EXPECT_TRUE(linear.holds(30));
  EXPECT_FALSE(linear.holds(30.5));
}

TEST(PlotScales, EachPointIsLeftOutForItsWorstReason) {
  using zal_tool::plotting::Axis;
  using zal_tool::plotting::classify;
  Axis x, y;
  x.limits.lo = 0;
  y.log = true;
  struct Case {
    double vx, vy;
    zal_tool::plotting::Status status;
  };
  const Case cases[] = {
      {1, 1, zal_tool::plotting::kDrawn},
      {-1, 1, zal_tool::plotting::kOutside},
      {1, 0, zal_tool::plotting::kNotPositive},
      {-1, -1, zal_tool::plotting::kNotPositive},  // below 0 on the log axis counts before outside the limits
      {NAN, -1, zal_tool::plotting::kNoNumber},    // no number counts before either
      {-1, INFINITY, zal_tool::plotting::kNoNumber},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(x, &y, c.vx, c.vy), c.status) << c.vx << " " << c.vy;
  // A histogram's points are classified by x alone.
  EXPECT_EQ(classify(x, nullptr, 1, NAN), zal_tool::plotting::kDrawn);
}

}  // namespace
