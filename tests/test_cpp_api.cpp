#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daveda/zal.hpp"
#include "support.hpp"

using testing_support::InputFile;
using testing_support::read_file;

namespace {

std::string fixture_path() { return std::string(DAVEDA_TEST_DATA) + "/all_types.zal"; }

TEST(CppApi, ReadsQueriesAndWrites) {
  zal::DataSet set = zal::read(fixture_path());
  EXPECT_TRUE(set.certified());
  EXPECT_EQ(set.dimensions(), 5);
  EXPECT_EQ(set.points(), 3);
  EXPECT_EQ(set.axis("ANGLE"), 1);
  EXPECT_EQ(set.axis(nullptr, "Position"), 2);
  EXPECT_EQ(set.axis("missing"), std::nullopt);
  EXPECT_EQ(set.context("Units"), "mm");
  EXPECT_EQ(set.context("none"), std::nullopt);

  std::span<const float> angle = std::as_const(set).reals(1);
  ASSERT_EQ(angle.size(), 3u);
  EXPECT_EQ(angle[2], 90.5f);
  std::span<std::int32_t> ring = set.integers(2);
  EXPECT_EQ(ring[1], 4);
  EXPECT_THROW(set.reals(0), zal::Error);
  EXPECT_THROW(set.integers(1), zal::Error);
  EXPECT_THROW(set.integers(5), zal::Error);

  float point[5];
  set.flatten(0, point);
  EXPECT_EQ(point[2], 1.0f);
  float small[2];
  EXPECT_THROW(set.flatten(0, small), zal::Error);

  std::string path = testing::TempDir() + "/cpp_api.zal";
  set.write(path, "every type");
  EXPECT_EQ(read_file(path), read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.expected.zal"));
  std::remove(path.c_str());
}

TEST(CppApi, ErrorsCarryTheLibraryMessage) {
  InputFile in("ZAL 1.0 Layout Dimensions=0\n");
  try {
    zal::read(in.get());
    FAIL() << "no exception";
  } catch (const zal::Error& error) {
    EXPECT_STREQ(error.what(), "ZAL error: number in 'Dimensions=0' in line 1 must greater than zero");
  }
  EXPECT_THROW(zal::read(std::string("/no/such/file.zal")), zal::Error);

  zal::DataSet built = zal::DataSet::allocate(1, 1);
  try {
    built.write(stdout, "x");
    FAIL() << "no exception";
  } catch (const zal::Error& error) {
    EXPECT_STREQ(error.what(), "ZAL error: ZAT is not certified");
  }
  EXPECT_THROW(built.add_context(std::string(64, 'n').c_str(), "v"), zal::Error);
}

// Writing to a path replaces the file only once the record was accepted and
// written whole; the new file keeps the old one's permission bits, and no
// temporary file is left beside it.
TEST(CppApi, WriteReplacesAFileOnlyWhenComplete) {
  std::string directory = testing::TempDir() + "/cpp_api_XXXXXX";
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  std::string path = directory + "/kept.zal";
  std::FILE* fp = std::fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  std::fputs("precious\n", fp);
  std::fclose(fp);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);

  zal::DataSet refused = zal::DataSet::allocate(1, 1);  // not certified
  EXPECT_THROW(refused.write(path, "x"), zal::Error);
  EXPECT_EQ(read_file(path), "precious\n");

  zal::read(fixture_path()).write(path, "every type");
  EXPECT_EQ(read_file(path), read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.expected.zal"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  EXPECT_EQ(names, std::vector<std::string>{"kept.zal"});
  std::remove(path.c_str());
  rmdir(directory.c_str());
}

TEST(CppApi, DataSetMovesOwnership) {
  zal::DataSet a = zal::read(fixture_path());
  AxisSpec* axes = a.raw().axis;
  zal::DataSet b = std::move(a);
  EXPECT_EQ(b.raw().axis, axes);
  EXPECT_EQ(a.raw().axis, nullptr);  // NOLINT: moved-from is empty by design
  a = std::move(b);
  EXPECT_EQ(a.raw().axis, axes);
  EXPECT_EQ(a.axes().size(), 5u);
}

// Messages go to the thread's handler, which receives the whole text; a
// null handler restores the standard error stream.
void collect(const char* message, void* user) { *static_cast<std::string*>(user) += message; }

TEST(Messages, HandlerPerThreadAndRestorable) {
  std::string mine, other;
  EXPECT_EQ(ZALSetMessageHandler(collect, &mine), nullptr);
  std::thread thread([&] {
    ZALSetMessageHandler(collect, &other);
    ZAT record;
    ZALInit(&record);
    EXPECT_EQ(ZALAddContext(std::string(70, 'x').c_str(), "v", &record), 0);
    ZALSetMessageHandler(nullptr, nullptr);
  });
  thread.join();
  void* user = nullptr;
  EXPECT_EQ(ZALGetMessageHandler(&user), &collect);
  EXPECT_EQ(user, &mine);
  EXPECT_EQ(mine, "");
  EXPECT_EQ(other, "ZAL error: variable name or its value exceeds 64 chars\n");

  EXPECT_EQ(ZALSetMessageHandler(nullptr, nullptr), &collect);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZALAxisType("x"), 0);
  ZAT zat;
  ZALInit(&zat);
  EXPECT_EQ(ZALWrite(stdout, &zat, ""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZAL error: ZAT is not certified\n");
}

}  // namespace
