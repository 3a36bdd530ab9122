/*
 * Checks the lookups that take one axis or one point out of a record: ZALGetAxis, ZALGetPoint,
 * ZALFlattenPoint and ZALPrintPoint. Most tests fill a fresh Record through three_axes, with three
 * axes and two points, then compare exact results, so a changed value there changes expectations
 * throughout. Values are stored by axis first, then by point, and the calls under test gather one
 * point across the axes. The refusal tests use bad indices, unsupported axis types and records
 * without arrays, and expect a result of 0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.hpp"

using testing_support::Messages;
using testing_support::Record;

namespace {

// The copies check no length, so both labels must fit the axis's fixed arrays with their
// terminator.
void set_axis(AxisSpec& axis, const char* label, const char* class_label, int type, int modifiers = 0) {
  std::strcpy(axis.axis_label, label);
  std::strcpy(axis.axis_class_label, class_label);
  axis.axis_type = type;
  axis.axis_type_modifiers = modifiers;
}

// Integer 4, Real 0.5 and bin 3 of a Quantized axis with origin 1.0 and step 0.25.
void three_axes(Record& r) {
  // ASSERT_EQ leaves by a bare return, so this helper has to return void.
  ASSERT_EQ(ZALAlloc(3, 2, r.get()), 1);
  set_axis(r->axis[0], "n", "Scalar", ZAL_INTEGER);
  set_axis(r->axis[1], "x", "Position", ZAL_REAL);
  set_axis(r->axis[2], "q", "Position", ZAL_QUANTIZED, ZAL_UNIFORM);
  r->axis[2].range._bins.zero_val = 1.0f;
  r->axis[2].range._bins.step_size = 0.25f;
  // Index 1 in each column forms point 1; the negative values below form point 0.
  r->axis[0].coordinate[1].integer = 4;
  r->axis[1].coordinate[1].real = 0.5f;
  r->axis[2].coordinate[1].integer = 3;
  r->axis[0].coordinate[0].integer = -7;
  r->axis[1].coordinate[0].real = -1.25f;
  r->axis[2].coordinate[0].integer = -2;
}

// What ZALPrintPoint writes to the standard output.
std::string printed(int index, const ZAT* zat, int* result) {
  // Flushing first keeps text already buffered out of the capture; flushing again after the call
  // brings the printed point into it.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  *result = ZALPrintPoint(index, zat);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Access, GetAxisByLabelClassOrBoth) {
  Record r;
  three_axes(r);
  EXPECT_EQ(ZALGetAxis(nullptr, nullptr, r.get()), -1);
  // Labels match without regard to case: "X" finds "x".
  EXPECT_EQ(ZALGetAxis("X", nullptr, r.get()), 1);
  // Axes 1 and 2 share this class, and the lowest index is returned.
  EXPECT_EQ(ZALGetAxis(nullptr, "position", r.get()), 1);
  EXPECT_EQ(ZALGetAxis("q", "POSITION", r.get()), 2);
  // Both names must match on the same axis; "q" has class Position, hence -1.
  EXPECT_EQ(ZALGetAxis("q", "Scalar", r.get()), -1);
  EXPECT_EQ(ZALGetAxis("missing", nullptr, r.get()), -1);
}

TEST(Access, GetPointCopiesTheRawValues) {
  Record r;
  three_axes(r);
  Coordinate* point = nullptr;
  ASSERT_EQ(ZALGetPoint(1, r.get(), &point), 1);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point[0].integer, 4);
  EXPECT_EQ(point[1].real, 0.5f);
  EXPECT_EQ(point[2].integer, 3);
  // A non-null pointer is filled again rather than replaced, so both calls need a single free.
  Coordinate* same = point;
  ASSERT_EQ(ZALGetPoint(0, r.get(), &point), 1);
  EXPECT_EQ(point, same);
  EXPECT_EQ(point[2].integer, -2);
  std::free(point);
}

TEST(Access, FlattenConvertsBinsToCentres) {
  Record r;
  three_axes(r);
  float* point = nullptr;
  ASSERT_EQ(ZALFlattenPoint(1, r.get(), &point), 1);
  EXPECT_EQ(point[0], 4.0f);
  EXPECT_EQ(point[1], 0.5f);
  // The centre is id * step + origin: 3 * 0.25 + 1.0 = 1.75, and for point 0, -2 * 0.25 + 1.0 =
  // 0.5.
  EXPECT_EQ(point[2], 1.75f);
  float* reused = point;
  ASSERT_EQ(ZALFlattenPoint(0, r.get(), &point), 1);
  EXPECT_EQ(point, reused);
  EXPECT_EQ(point[0], -7.0f);
  EXPECT_EQ(point[2], 0.5f);
  std::free(point);
}

TEST(Access, FlattenComputesTheCentreInDoublePrecision) {
  Record r;
  ASSERT_EQ(ZALAlloc(1, 1, r.get()), 1);
  set_axis(r->axis[0], "s", "Scalar", ZAL_SAMPLED, ZAL_UNIFORM | ZAL_PERIODIC);
  r->axis[0].range._bins.zero_val = 0.1f;
  r->axis[0].range._bins.step_size = 0.3f;
  r->axis[0].coordinate[0].integer = 123457;
  float* point = nullptr;
  ASSERT_EQ(ZALFlattenPoint(0, r.get(), &point), 1);
  // Both floats are widened before the arithmetic, so the expected value, about 37037.2, is
  // rounded to float once, by the outer cast.
  EXPECT_EQ(point[0], static_cast<float>(123457.0 * static_cast<double>(0.3f) + static_cast<double>(0.1f)));
  std::free(point);
}

TEST(Access, FlattenRefusesTypesItCannotConvert) {
  Record r;
  three_axes(r);
  Messages messages;
  float* point = nullptr;
  // Without ZAL_UNIFORM the quantized axis is refused, but only after axes 0 and 1 have been
  // converted.
  r->axis[2].axis_type_modifiers = 0;
  EXPECT_EQ(ZALFlattenPoint(1, r.get(), &point), 0);
  EXPECT_EQ(messages.text(), "ZAL error: nonuniform quantized/sampled data type on axis 2  not supported yet.\n");
  EXPECT_EQ(ZALLastError()->line, -1);
  ASSERT_NE(point, nullptr);  // stays with the caller, partly filled
  EXPECT_EQ(point[0], 4.0f);
  messages.clear();
  // These types are refused without a message, and each call reuses the array from the first.
  for (int type : {0, static_cast<int>(ZAL_ENUMERATED), 9, -3}) {
    r->axis[2].axis_type = type;
    EXPECT_EQ(ZALFlattenPoint(1, r.get(), &point), 0) << type;
  }
  EXPECT_EQ(messages.text(), "");
  std::free(point);
}

TEST(Access, IndexOutsideThePointsIsRefused) {
  Record r;
  three_axes(r);
  // With two points, 2 is the first index past the end.
  for (int index : {-1, 2, 1000}) {
    Coordinate* raw = nullptr;
    float* flat = nullptr;
    // Starting at -1 shows that the 0 checked below came from the call.
    int printed_result = -1;
    EXPECT_EQ(ZALGetPoint(index, r.get(), &raw), 0);
    EXPECT_EQ(ZALFlattenPoint(index, r.get(), &flat), 0);
    EXPECT_EQ(printed(index, r.get(), &printed_result), "");
    EXPECT_EQ(printed_result, 0);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(flat, nullptr);
  }
  Record empty;
  ASSERT_EQ(ZALAlloc(2, 0, empty.get()), 1);
  Coordinate* raw = nullptr;
  EXPECT_EQ(ZALGetPoint(0, empty.get(), &raw), 0);
}

// Records that hold counts but not the arrays they promise: what a failed read
// leaves, a record whose columns were released, no record at all.
TEST(Access, RecordsWithoutTheirArraysAreRefused) {
  Record failed;
  {
    Messages quiet;
    ASSERT_EQ(testing_support::read_text("ZAL 1.0 Layout Dimensions=1 Axis: n S Integer [0 5] [0 5] End Dimensions "
                                         "End Layout Data (3 Records) 1 2 9 End Data\n",
                                         failed.get()),
              0);
  }
  // The count stays 3 with no axis array, so index 0 passes a check against the count alone.
  ASSERT_EQ(failed->num_of_points, 3);
  ASSERT_EQ(failed->axis, nullptr);
  Record released;
  three_axes(released);
  ZALFreeCoordinates(released.get());
  // The casts give the braced list one element type, which the loop needs to deduce it.
  for (const ZAT* zat : {static_cast<const ZAT*>(failed.get()), static_cast<const ZAT*>(released.get()),
                         static_cast<const ZAT*>(nullptr)}) {
    Coordinate* raw = nullptr;
    float* flat = nullptr;
    int printed_result = -1;
    EXPECT_EQ(ZALGetPoint(0, zat, &raw), 0);
    EXPECT_EQ(ZALFlattenPoint(0, zat, &flat), 0);
    EXPECT_EQ(printed(0, zat, &printed_result), "");
    EXPECT_EQ(printed_result, 0);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(flat, nullptr);
  }
  Record good;
  three_axes(good);
  EXPECT_EQ(ZALGetPoint(0, good.get(), nullptr), 0);
  EXPECT_EQ(ZALFlattenPoint(0, good.get(), nullptr), 0);
}

TEST(Access, PrintPointShowsRealsAndIds) {
  Record r;
  three_axes(r);
  int result = 0;
  // The quantized axis prints its id 3, not the centre 1.75; a positive real has a space where the
  // minus sign would go.
  EXPECT_EQ(printed(1, r.get(), &result), "[ 4  0.50000 3 ]\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(printed(0, r.get(), &result), "[ -7 -1.25000 -2 ]\n");
}

}  // namespace
