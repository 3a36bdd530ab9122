// What follows from an axis's declaration: the extent, bin centres, the box
// of the values and whether two axes agree, as the reader and the point
// access have them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support.hpp"

using testing_support::read_text;
using testing_support::Record;

namespace {

// Feeds small one-axis data sets, built as text, through the reader and hands the resulting axes
// to the axis functions. The expected values come either from what the reader itself stored or
// from numbers written out in the tests. Each text comes from one_axis_file and is read by
// read_text into a Record, whose axis the test then copies, alters or queries. The tests share no
// state, so they can run in whatever order.
std::string one_axis_file(const std::string& axis, const std::string& values, int points) {
  return "ZAL 1.0 Layout Dimensions=1 Axis: a Position " + axis + " End Dimensions End Layout Data (" +
         std::to_string(points) + " Records) " + values + " End Data\n";
}

TEST(Axes, ExtentIsTheOneTheReaderDerives) {
  // Between them these cover negative bounds, bins with and without an origin, and steps such as
  // 0.0333 that a float cannot hold exactly. They hold no points, since the extent depends on the
  // declaration alone.
  const char* axes[] = {"Integer [1 5] [1 5]", "Real [-2.5 7.25] [0 1]", "Quantized(Uniform) [0 17 5.0 10.0] [0 17]",
                        "Sampled(Uniform,Periodic) [-3 40 0.1 0.0333] [0 0]", "Quantized(Uniform) [0 9 0.0 0.5] [0 9]"};
  for (const char* axis : axes) {
    Record r;
    ASSERT_EQ(read_text(one_axis_file(axis, "", 0), r.get()), 1) << axis;
    AxisSpec derived = r->axis[0];
    AxisSpec built = derived;
    // -99 is not a derived value of any axis above, so a field that ZALSetExtent leaves unset
    // shows up as a mismatch.
    built.range_min = built.range_max = built.voronoi_r = -99.0f;
    ASSERT_EQ(ZALSetExtent(&built), 1) << axis;
    EXPECT_EQ(built.range_min, derived.range_min) << axis;
    EXPECT_EQ(built.range_max, derived.range_max) << axis;
    EXPECT_EQ(built.voronoi_r, derived.voronoi_r) << axis;
  }
  // A Quantized axis with origin 5 and step 10 over bins 0..17 covers 0 to 180.
  AxisSpec bins{};
  bins.axis_type = ZAL_QUANTIZED;
  // The edges lie half a step outside the outer centres: 5 + 0 * 10 - 5 = 0 and 5 + 17 * 10 + 5 =
  // 180, with voronoi_r as that half step.
  bins.range._bins = {0, 17, 5.0f, 10.0f, 0, 17};
  ASSERT_EQ(ZALSetExtent(&bins), 1);
  EXPECT_EQ(bins.range_min, 0.0f);
  EXPECT_EQ(bins.range_max, 180.0f);
  EXPECT_EQ(bins.voronoi_r, 5.0f);
  AxisSpec enumerated{};
  enumerated.axis_type = ZAL_ENUMERATED;
  EXPECT_EQ(ZALSetExtent(&enumerated), 0);
  EXPECT_EQ(ZALSetExtent(nullptr), 0);
}

TEST(Axes, BinCentreIsWhatFlatteningGives) {
  Record r;
  // Bin 1999999 lands near 66600, where neighbouring floats are 1/128 apart, so rounding twice
  // instead of once can change the result.
  ASSERT_EQ(
      read_text(one_axis_file("Sampled(Uniform) [-5 2000000 0.1 0.0333] [-5 2000000]", "-5 0 3 1999999", 4), r.get()),
      1);
  float* point = nullptr;
  for (int p = 0; p < 4; ++p) {
    ASSERT_EQ(ZALFlattenPoint(p, r.get(), &point), 1);
    EXPECT_EQ(ZALBinCentre(&r->axis[0], r->axis[0].coordinate[p].integer), point[0]) << p;
  }
  std::free(point);
  // Formed in double and rounded once: not the float product plus the origin.
  EXPECT_EQ(ZALBinCentre(&r->axis[0], 1999999),
            static_cast<float>(1999999.0 * r->axis[0].range._bins.step_size +
                               static_cast<double>(r->axis[0].range._bins.zero_val)));
}

TEST(Axes, FitBoxTakesTheValuesAndLeavesOutNotANumber) {
  struct Case {
    const char* axis;
    const char* values;
    int points;
    // What ZALFitBox returns: 1 when the box was set from the values, 0 when there was no number
    // to take and the box stays.
    int fitted;
    double bbmin, bbmax;  // the box afterwards
  };
  const Case cases[] = {
      {"Real [-10 10] [-10 10]", "nan 2.5 -1.25 nan", 4, 1, -1.25, 2.5},
      {"Real [-10 10] [-9 9]", "nan nan", 2, 0, -9, 9},  // no number: the box stays
      {"Integer [-10 10] [-10 10]", "3 -7 4", 3, 1, -7, 4},
      {"Quantized(Uniform) [0 17 5 10] [0 17]", "9 2 11", 3, 1, 2, 11},
      {"Integer [0 10] [1 9]", "", 0, 0, 1, 9},
  };
  for (const Case& c : cases) {
    Record r;
    ASSERT_EQ(read_text(one_axis_file(c.axis, c.values, c.points), r.get()), 1) << c.axis;
    AxisSpec& a = r->axis[0];
    EXPECT_EQ(ZALFitBox(&a, c.points), c.fitted) << c.axis;
    // The box sits in a different member of range for each kind of axis. For binned axes it is in
    // bin numbers, so 9 2 11 gives 2 to 11 and not bin centres.
    double lo = a.range._bins.BBmin, hi = a.range._bins.BBmax;
    if (a.axis_type == ZAL_REAL) lo = a.range._reals.BBmin, hi = a.range._reals.BBmax;
    if (a.axis_type == ZAL_INTEGER) lo = a.range._ints.BBmin, hi = a.range._ints.BBmax;
    EXPECT_EQ(lo, c.bbmin) << c.axis;
    EXPECT_EQ(hi, c.bbmax) << c.axis;
  }
}

TEST(Axes, CompareNamesTheFirstDifference) {
  Record r;
  ASSERT_EQ(read_text(one_axis_file("Quantized(Uniform) [0 17 5 10] [0 17]", "", 0), r.get()), 1);
  const AxisSpec base = r->axis[0];
  struct Case {
    void (*change)(AxisSpec&);
    int difference;
  };
  // Each change touches one thing that is compared, so the code returned can only stem from it.
  // The origin is moved by a single float step, which shows that it is compared exactly.
  const Case cases[] = {
      {[](AxisSpec&) {}, ZAL_AXES_AGREE},
      {[](AxisSpec& a) { a.range._bins.min = -4, a.range._bins.BBmax = 3; }, ZAL_AXES_AGREE},  // ranges may differ
      {[](AxisSpec& a) { a.axis_label[0] = 'A'; }, ZAL_AXES_LABEL},
      {[](AxisSpec& a) { std::strcpy(a.axis_class_label, "Scalar"); }, ZAL_AXES_CLASS},
      {[](AxisSpec& a) { a.axis_type = ZAL_SAMPLED; }, ZAL_AXES_TYPE},
      {[](AxisSpec& a) { a.axis_type_modifiers |= ZAL_PERIODIC; }, ZAL_AXES_MODIFIERS},
      {[](AxisSpec& a) { a.range._bins.zero_val = std::nextafter(5.0f, 6.0f); }, ZAL_AXES_ORIGIN},
      {[](AxisSpec& a) { a.range._bins.step_size = 5; }, ZAL_AXES_STEP},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps earlier changes from adding up.
    AxisSpec other = base;
    c.change(other);
    EXPECT_EQ(ZALCompareAxes(&base, &other), c.difference) << c.difference;
  }
}

}  // namespace
