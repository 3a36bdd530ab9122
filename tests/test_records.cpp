/*
 * Follows a ZAT record from ZALInit through ZALAlloc to the free calls. Every test initialises its
 * record before allocating. The free calls set the pointers they release to null, which lets the
 * tests repeat them and use one record for several shapes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "support.hpp"

using testing_support::Messages;

namespace {

TEST(Records, InitResetsAllButTheVersion) {
  ZAT zat;
  // Nonzero filler, so a field that ZALInit skipped cannot pass as zero by chance.
  std::memset(&zat, 0x5a, sizeof zat);
  zat.format_version = 3.5f;
  ZALInit(&zat);
  EXPECT_EQ(zat.certified, 0);
  EXPECT_EQ(zat.num_of_dimensions, 0);
  EXPECT_EQ(zat.num_of_points, 0);
  EXPECT_EQ(zat.axis, nullptr);
  EXPECT_EQ(zat.context_list, nullptr);
  EXPECT_EQ(zat.format_version, 3.5f);
}

TEST(Records, AllocGivesEveryAxisItsColumn) {
  ZAT zat;
  ZALInit(&zat);
  zat.certified = 1;
  ASSERT_EQ(ZALAlloc(3, 1000, &zat), 1);
  EXPECT_EQ(zat.certified, 0);
  EXPECT_EQ(zat.format_version, 1.0f);
  EXPECT_EQ(zat.num_of_dimensions, 3);
  EXPECT_EQ(zat.num_of_points, 1000);
  EXPECT_EQ(zat.context_list, nullptr);
  ASSERT_NE(zat.axis, nullptr);
  for (int a = 0; a < 3; ++a) {
    ASSERT_NE(zat.axis[a].coordinate, nullptr);
    zat.axis[a].coordinate[999].integer = a;  // the whole column is there
  }
  ZALFree(&zat);
  EXPECT_EQ(zat.axis, nullptr);
  // The counts outlive the memory: three dimensions with a null axis, so test the pointer before
  // walking the axes.
  EXPECT_EQ(zat.num_of_dimensions, 3);
  ZALFree(&zat);  // a second call does nothing
}

TEST(Records, AllocOfEmptyShapes) {
  ZAT zat;
  ZALInit(&zat);
  ASSERT_EQ(ZALAlloc(0, 10, &zat), 1);
  EXPECT_NE(zat.axis, nullptr);
  ZALFree(&zat);
  ASSERT_EQ(ZALAlloc(2, 0, &zat), 1);
  EXPECT_NE(zat.axis[0].coordinate, nullptr);
  EXPECT_NE(zat.axis[1].coordinate, nullptr);
  ZALFree(&zat);
  // With no axes a negative point count is stored and nothing fails.
  ASSERT_EQ(ZALAlloc(0, -5, &zat), 1);
  EXPECT_EQ(zat.num_of_points, -5);
  ZALFree(&zat);
}

TEST(Records, FailedAllocReleasesEverythingSilently) {
  struct Case {
    int dims, points;
  };
  // {2, -1} fails while the shape 0, -5 above succeeds: a negative point count matters only once
  // an axis needs a column.
  const Case cases[] = {{-1, 10}, {2, -1}, {INT_MAX, 1}, {INT_MIN, 0}};
  for (const Case& c : cases) {
    Messages messages;
    ZAT zat;
    ZALInit(&zat);
    zat.certified = 1;
    zat.format_version = 7.0f;
    EXPECT_EQ(ZALAlloc(c.dims, c.points, &zat), 0) << c.dims << " " << c.points;
    EXPECT_EQ(zat.axis, nullptr);
    EXPECT_EQ(zat.context_list, nullptr);
    EXPECT_EQ(zat.certified, 0);
    EXPECT_EQ(zat.format_version, 1.0f);
    // The requested shape is stored even on failure, so the return value tells success, not the
    // counts.
    EXPECT_EQ(zat.num_of_dimensions, c.dims);
    EXPECT_EQ(zat.num_of_points, c.points);
    EXPECT_EQ(messages.text(), "");
  }
}

TEST(Records, FreeOperationsEachReleaseTheirPart) {
  ZAT zat;
  ZALInit(&zat);
  ZALFree(&zat);  // on an empty record
  EXPECT_EQ(zat.axis, nullptr);
  ASSERT_EQ(ZALAlloc(2, 3, &zat), 1);
  ASSERT_EQ(ZALAddContext("a", "1", &zat), 1);
  ZALFreeContext(&zat);
  EXPECT_EQ(zat.context_list, nullptr);
  EXPECT_NE(zat.axis[0].coordinate, nullptr);
  // Columns go before axes, because the axis array holds the only pointers to them.
  ZALFreeCoordinates(&zat);
  EXPECT_EQ(zat.axis[0].coordinate, nullptr);
  EXPECT_EQ(zat.axis[1].coordinate, nullptr);
  ZALFreeCoordinates(&zat);
  ZALFreeAxes(&zat);
  EXPECT_EQ(zat.axis, nullptr);
  ZALFreeAxes(&zat);
}

}  // namespace
