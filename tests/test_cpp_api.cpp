/*
 * Exercises the C++ wrapper around the C library: reading, querying, building and writing data
 * sets, and the exceptions that carry a refusal. Typically a file or a set of columns becomes a
 * zal::DataSet, which is queried or written, and the outcome is compared with a reference file,
 * with a second read, or with the exact text, kind and line of the error. Files made on the way go
 * to the test temporary directory and are removed by the test that made them. The last test turns
 * to the message handler, which belongs to a thread and not to a data set.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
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
  EXPECT_EQ(set.axis_of_class("Position"), 2);
  // The second argument narrows the search by class. The label ring exists with class Position, so
  // asking for it as Scalar finds nothing.
  EXPECT_EQ(set.axis("ring", "position"), 2);
  EXPECT_EQ(set.axis("ring", "Scalar"), std::nullopt);
  EXPECT_EQ(set.axis("missing"), std::nullopt);
  EXPECT_EQ(set.context("Units"), "mm");
  EXPECT_EQ(set.context("none"), std::nullopt);

  // as_const shows that a const set can be read too; on the plain set below, integers() gives a
  // span that can be written through.
  std::span<const float> angle = std::as_const(set).reals(1);
  ASSERT_EQ(angle.size(), 3u);
  EXPECT_EQ(angle[2], 90.5f);
  std::span<std::int32_t> ring = set.integers(2);
  EXPECT_EQ(ring[1], 4);
  // Asking for the wrong kind of value throws instead of reading the numbers as another type.
  // Index 5 is one past the last of the five axes and throws as well.
  EXPECT_THROW(set.reals(0), zal::Error);
  EXPECT_THROW(set.integers(1), zal::Error);
  EXPECT_THROW(set.integers(5), zal::Error);

  // A point needs one float per axis, five here, and integer values are converted: ring's value
  // arrives as 1.0f. The span carries its own length, so the two floats below are refused, not
  // overrun.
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
    // what() is the library's message without its closing newline. No path stands before it,
    // because a stream was read.
    EXPECT_STREQ(error.what(), "ZAL error: number in 'Dimensions=0' in line 1 must greater than zero");
  }
  EXPECT_THROW(zal::read(std::string("/no/such/file.zal")), zal::Error);

  // A freshly allocated set is not certified, and write refuses it until it is.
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
  // mkdtemp fills in the X characters in place, hence the writable data(). A directory of the
  // test's own lets the listing below show each file left over.
  std::string directory = testing::TempDir() + "/cpp_api_XXXXXX";
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  std::string path = directory + "/kept.zal";
  std::FILE* fp = std::fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  std::fputs("precious\n", fp);
  std::fclose(fp);
  // Owner-only access differs from the 0644 a new file gets under a common umask, so a replacement
  // that lost the old bits would show.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);

  zal::DataSet refused = zal::DataSet::allocate(1, 1);  // not certified
  EXPECT_THROW(refused.write(path, "x"), zal::Error);
  EXPECT_EQ(read_file(path), "precious\n");

  zal::read(fixture_path()).write(path, "every type");
  EXPECT_EQ(read_file(path), read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.expected.zal"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds beside the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Lists the directory without its "." and ".." entries. A directory that cannot be opened gives
  // an empty list, which fails the comparisons below.
  auto names = [&] {
    std::vector<std::string> found;
    DIR* dir = opendir(directory.c_str());
    while (const dirent* entry = dir ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    if (dir) closedir(dir);
    return found;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"kept.zal"});
  // While it is written, the new file has no name (where the system allows),
  // so a process killed then leaves nothing.
  {
    zal::detail::ReplacingFile out(directory + "/new.zal");
    std::fputs("half", out.stream());
    // The flush takes the bytes out of the stream's buffer, so the listing below is made while the
    // new file already has content.
    std::fflush(out.stream());
    EXPECT_EQ(names(), std::vector<std::string>{"kept.zal"});
    // commit() gives the file its name. The content must be readable at the path at once, before
    // out goes out of scope.
    out.commit();
    EXPECT_EQ(read_file(directory + "/new.zal"), "half");
  }
  std::remove((directory + "/new.zal").c_str());
  std::remove(path.c_str());
  rmdir(directory.c_str());
}

// A path is read gzip-compressed or not, as its bytes say, and written
// gzip-compressed when its name ends in ".gz"; a refused record leaves a
// compressed file as it was too.
TEST(CppApi, GzipIsReadByItsBytesAndWrittenByItsName) {
  std::string directory = testing::TempDir() + "/cpp_gzip_XXXXXX";
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  const std::string expected = read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.expected.zal");
  zal::DataSet set = zal::read(fixture_path());

  std::string written = directory + "/copy.zal.gz";
  set.write(written, "every type");
  EXPECT_EQ(testing_support::gunzip(read_file(written)), expected);
  // Made by another gzip writer, under a name that does not say so.
  std::string made = directory + "/made.zal";
  std::FILE* fp = std::fopen(made.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  std::string bytes = testing_support::gzip(read_file(fixture_path()));
  std::fwrite(bytes.data(), 1, bytes.size(), fp);
  std::fclose(fp);
  // One file is compressed under a ".gz" name, the other under a plain one. Both must read alike,
  // and writing them to a name without ".gz" must give plain text.
  for (const std::string& path : {written, made}) {
    std::string plain = directory + "/plain.zal";
    zal::read(path).write(plain, "every type");
    EXPECT_EQ(read_file(plain), expected) << path;
  }

  zal::DataSet refused = zal::DataSet::allocate(1, 1);  // not certified
  EXPECT_THROW(refused.write(written, "x"), zal::Error);
  EXPECT_EQ(testing_support::gunzip(read_file(written)), expected);

  // A stream given to zal::read itself is read as ZALRead reads it.
  fp = std::fopen(made.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  try {
    zal::read(fp);
    FAIL() << "no exception";
  } catch (const zal::Error& error) {
    EXPECT_STREQ(error.what(), "ZAL error: the input is gzip-compressed; read it through ZALOpenInput");
  }
  std::fclose(fp);

  // Data cut short: the read error says so, after the path.
  fp = std::fopen(made.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  // Half the bytes still begin with the gzip magic, so the file is taken as compressed and fails
  // only while it is being inflated.
  std::fwrite(bytes.data(), 1, bytes.size() / 2, fp);
  std::fclose(fp);
  try {
    zal::read(made);
    FAIL() << "no exception";
  } catch (const zal::Error& error) {
    EXPECT_EQ(std::string(error.what()),
              made + ": ZAL error: read error on the input stream in line 0: compressed data ends early");
    EXPECT_EQ(error.kind(), ZAL_ERROR_STREAM);
  }
  // rmdir takes only an empty directory, so the three known files go first; anything else left
  // there makes the check below fail.
  for (const char* name : {"/copy.zal.gz", "/made.zal", "/plain.zal"}) std::remove((directory + name).c_str());
  EXPECT_EQ(rmdir(directory.c_str()), 0);  // no temporary file was left
}

// zal::read(path) checks compressed data to their end: damage past the data
// set is refused, also where the reader refused the text it made (it is told
// as the damage it is); trailing bytes pass, told through ReadNotes alone.
TEST(CppApi, CompressedDataAreCheckedToTheirEnd) {
  const std::string text = testing_support::data_then_comments();
  const std::string whole = testing_support::gzip(text, 0);  // stored: a flipped bit changes one character
  const std::string corrupt = "ZAL error: compressed data is corrupt: incorrect data check";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // after the path; none when read
    bool trailing;
  };
  // In the first case the 6 after the point becomes a 7, giving 101.7608, a value the reader
  // accepts; only the check sum tells. In the second the a of Layout (0x61) becomes c (0x63),
  // which the reader itself refuses, yet the error expected is the damage and not the syntax. The
  // case of two members splits the text at byte 1000, so the text must be at least that long.
  const Case cases[] = {
      {"a value's digit", testing_support::flipped(whole, static_cast<long>(whole.find("101.6608") + 4)), corrupt,
       false},
      {"a keyword's letter", testing_support::flipped(whole, static_cast<long>(whole.find("Layout") + 1), 0x02),
       corrupt, false},
      {"the CRC-32", testing_support::flipped(whole, -8), corrupt, false},
      {"the length", testing_support::flipped(whole, -4),
       "ZAL error: compressed data is corrupt: incorrect length check", false},
      {"the trailer cut short", whole.substr(0, whole.size() - 1), "ZAL error: compressed data ends early", false},
      {"intact", whole, "", false},
      {"two members", testing_support::gzip(text.substr(0, 1000)) + testing_support::gzip(text.substr(1000)), "",
       false},
      {"zero padding", whole + std::string(1024, '\0'), "", true},
      {"garbage", whole + "garbage", "", true},
  };
  const std::string path = testing::TempDir() + "/cpp_api_checked.zal.gz";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), fp);
    std::fclose(fp);
    zal::ReadNotes notes;
    // Starts as the opposite of what is expected, so a read that never set the note would fail the
    // check below.
    notes.trailing_bytes = !c.trailing;
    try {
      zal::DataSet set = zal::read(path, notes);
      // Getting here in a case that expects an error fails it. The other way round, an exception
      // in a case without one fails on the message compared in the handler.
      EXPECT_EQ(c.error, "") << "read";
      EXPECT_EQ(notes.trailing_bytes, c.trailing);
      EXPECT_EQ(set.reals(0)[0], 101.6608f);
      EXPECT_EQ(zal::read(path).points(), 3);  // trailing bytes or not
    } catch (const zal::Error& error) {
      EXPECT_EQ(std::string(error.what()), path + ": " + c.error);
      EXPECT_EQ(error.kind(), ZAL_ERROR_STREAM);
      // -1 means that no line is named: the fault lies in the compressed data, even where a spoilt
      // keyword has a line of its own.
      EXPECT_EQ(error.line(), -1);
    }
  }
  std::remove(path.c_str());
}

TEST(CppApi, ErrorsCarryKindLineAndThePathOpened) {
  std::string path = testing::TempDir() + "/cpp_api_bad.zal";
  std::FILE* fp = std::fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  // The axis stands in the third line and its range runs from 5 down to 0, which gives both the
  // kind and the line number expected below.
  std::fputs("ZAL 1.0\nLayout Dimensions=1\nAxis: n Scalar Integer [5 0] [0 5]\n", fp);
  std::fclose(fp);
  try {
    zal::read(path);
    FAIL() << "no exception";
  } catch (const zal::Error& error) {
    EXPECT_EQ(std::string(error.what()), path + ": ZAL error: invalid range data in line 3.");
    EXPECT_EQ(error.kind(), ZAL_ERROR_GEOMETRY);
    EXPECT_EQ(error.line(), 3);
  }
  std::remove(path.c_str());
  try {
    zal::read(std::string("/no/such/file.zal"));
    FAIL() << "no exception";
  } catch (const zal::Error& error) {
    // The file was never opened, so the text after the path is the system's reason and has no "ZAL
    // error:" before it; no line can be named either.
    EXPECT_STREQ(error.what(), "/no/such/file.zal: cannot open: No such file or directory");
    EXPECT_EQ(error.kind(), ZAL_ERROR_STREAM);
    EXPECT_EQ(error.line(), -1);
  }
}

TEST(CppApi, BuildFitsTheBoundsAndWrites) {
  std::vector<float> x = {0.5f, -1.25f, 2.0f, NAN};
  std::vector<std::int32_t> n = {3, 7, 9, 4};
  std::vector<std::int32_t> bins = {0, 2, 2, 1};
  // What an axis leaves out is filled in: x gets the type Real and a range fitted to its values,
  // and q does without a class label.
  zal::DataSet set = zal::DataSet::build({
      {{.label = "x", .class_label = "Position", .periodic = true}, x},
      {{.label = "n", .class_label = "Intensity", .type = ZAL_INTEGER, .range = {{0, 10}}}, n},
      {{.label = "q", .type = ZAL_QUANTIZED, .range = {{0, 3}}, .zero = 1.0f, .step = 0.5f}, bins},
  });
  EXPECT_TRUE(set.certified());
  const ZAT& zat = set.raw();
  EXPECT_EQ(zat.axis[0].axis_type_modifiers, ZAL_PERIODIC);
  EXPECT_EQ(zat.axis[0].range._reals.min, -1.25f);  // fitted, the missing value left out
  EXPECT_EQ(zat.axis[0].range._reals.BBmax, 2.0f);
  EXPECT_EQ(zat.axis[1].range._ints.max, 10);   // as given
  EXPECT_EQ(zat.axis[1].range._ints.BBmin, 3);  // fitted inside it
  // A quantized axis is marked uniform without being asked to. Its range stays 0 to 3 as given,
  // while the box is fitted to the bins in use, whose largest is 2.
  EXPECT_EQ(zat.axis[2].axis_type_modifiers, ZAL_UNIFORM);
  EXPECT_EQ(zat.axis[2].range._bins.BBmax, 2);
  EXPECT_EQ(zat.axis[2].range._bins.step_size, 0.5f);
  EXPECT_EQ(set.integers("N")[2], 9);

  set.set_context("units", "mm");
  set.set_context("operator", "kim");
  set.set_context("UNITS", "cm");  // replaces, in place
  std::vector<std::pair<std::string, std::string>> seen;
  for (auto [name, value] : set.context_variables()) seen.emplace_back(name, value);
  // The first spelling and its place in the list stay, and only the value changes. ZALAddContext
  // differs: it would append UNITS as a second variable.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"units", "cm"}, {"operator", "kim"}}));

  std::string path = testing::TempDir() + "/cpp_api_built.zal";
  set.write(path, "built");
  zal::DataSet back = zal::read(path);
  EXPECT_EQ(back.reals("x")[1], -1.25f);
  // The missing value survives being written as text and read back. isnan is needed because NaN
  // equals nothing, itself included.
  EXPECT_TRUE(std::isnan(back.reals("x")[3]));
  EXPECT_EQ(back.integers("q")[1], 2);
  EXPECT_EQ(back.context("Units"), "cm");
  std::remove(path.c_str());
}

TEST(CppApi, BuildAndContextRefuseWhatCannotBeWritten) {
  std::vector<float> x = {0.5f, 2.0f};
  std::vector<float> short_x = {0.5f};
  std::vector<std::int32_t> n = {3, 7};
  using Columns = std::vector<zal::Column>;
  struct Case {
    const char* what;
    Columns columns;
    std::string message;
  };
  // The refusals are compared word for word. Points count from 0, so the 2 in x is the value of
  // point 1. Where a box is given without a range, the range is fitted first: 3 and 7 give [3, 7],
  // and a box of [0, 5] starts below it.
  const Case cases[] = {
      {"no columns", {}, "zal: a data set needs at least one axis"},
      {"lengths differ",
       {{{.label = "x"}, x}, {{.label = "y"}, short_x}},
       "zal: axis 'y': its column is not as long as the first"},
      {"reals for an integer axis",
       {{{.label = "n", .type = ZAL_INTEGER}, x}},
       "zal: axis 'n': this axis takes integer values"},
      {"integers for a real axis", {{{.label = "x"}, n}}, "zal: axis 'x': a Real axis takes float values"},
      {"label with a space", {{{.label = "my x"}, x}}, "zal: axis label 'my x' cannot be written: it holds whitespace"},
      {"value outside the range given",
       {{{.label = "x", .range = {{0, 1}}}, x}},
       "zal: axis 'x': value 2 of point 1 lies outside the range [0, 1]"},
      {"value outside the box given",
       {{{.label = "n", .type = ZAL_INTEGER, .box = {{0, 5}}}, n}},
       "zal: axis 'n': the bounding box [0, 5] lies outside the range [3, 7]"},
      {"inverted range", {{{.label = "x", .range = {{5, 1}}}, x}}, "zal: axis 'x': the range [5, 1] is inverted"},
      {"range that is no integer",
       {{{.label = "n", .type = ZAL_INTEGER, .range = {{0.5, 9}}}, n}},
       "zal: axis 'n': range end 0.5 is not a 32-bit integer"},
      {"zero step",
       {{{.label = "q", .type = ZAL_SAMPLED, .step = 0}, n}},
       "zal: axis 'q': the step size 0 is not positive"},
      {"enumerated", {{{.label = "e", .type = ZAL_ENUMERATED}, n}}, "zal: axis 'e': type 3 cannot be built"},
  };
  for (const Case& c : cases) {
    try {
      zal::DataSet::build(c.columns);
      // ADD_FAILURE notes the failure and goes on, where FAIL would leave the test and skip the
      // cases that remain.
      ADD_FAILURE() << c.what << ": built";
    } catch (const zal::Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.what;
    }
  }

  zal::DataSet set = zal::DataSet::build({{{.label = "x"}, x}});
  struct ContextCase {
    std::string name, value;
    std::string message;
    int kind;
  };
  // A name that is too long is a matter of limits and has that kind; the others are faults of the
  // record. The name end is refused in any letter case, and the message shows it as End.
  const ContextCase refusals[] = {
      {"", "v", "zal: context name '' cannot be written: it is empty", ZAL_ERROR_RECORD},
      {"a b", "v", "zal: context name 'a b' cannot be written: it holds whitespace", ZAL_ERROR_RECORD},
      {"n", "x#y", "zal: context value 'x#y' cannot be written: it holds '#'", ZAL_ERROR_RECORD},
      {"n", "(a)", "zal: context value '(a)' cannot be written: it holds one of '[],=():' beside other characters",
       ZAL_ERROR_RECORD},
      {"end", "v", "zal: context name 'End' would close the context section", ZAL_ERROR_RECORD},
      {std::string(64, 'n'), "v",
       "zal: context name '" + std::string(64, 'n') + "' cannot be written: it is longer than 63 characters",
       ZAL_ERROR_LIMIT},
  };
  for (const ContextCase& c : refusals) {
    try {
      set.set_context(c.name, c.value);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const zal::Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
      EXPECT_EQ(error.kind(), c.kind) << c.message;
    }
  }
  // No refusal may leave a variable behind, so the list is still null after all of them.
  EXPECT_EQ(set.raw().context_list, nullptr);
  set.set_context("=", ":");  // one single-token character alone reads back
  EXPECT_EQ(set.context("="), ":");
}

// A label's control characters show escaped in every refusal, as in the
// library's own messages, so that each takes one line.
TEST(CppApi, RefusalsShowControlCharactersEscaped) {
  std::vector<float> x = {0.5f, 2.0f};
  std::vector<double> tiny = {3.2e-6}, half = {0.5};
  // Shared by two cases, since a range end and a column value that would turn into zero are
  // refused with the same words.
  const std::string zeroed =
      "3.2e-06 would become 0.0000: a Real keeps four decimals (multiply the column by a "
      "power of ten first)";
  struct Case {
    const char* what;
    // Kept as a function so that filling the table throws nothing; each refusal is raised inside
    // the try below, under its own case.
    std::function<void()> call;
    std::string message;
  };
  // A control character that is not whitespace is allowed in a label, so this set can be built.
  // The last case looks the axis up as X and must show the stored x.
  zal::DataSet set = zal::DataSet::build({{{.label = "x\x01"}, x}});
  // Tab, newline and carriage return show as a backslash and a letter, the other control
  // characters as \x and two hex digits. The vertical tab, 0x0b, counts as whitespace and is
  // refused for that.
  const Case cases[] = {
      {"axis label",
       [&] {
         zal::DataSet::build({{{.label = "a\tb"}, x}});
       },
       "zal: axis label 'a\\tb' cannot be written: it holds whitespace"},
      {"class label",
       [&] {
         zal::DataSet::build({{{.label = "x", .class_label = "C\r\n"}, x}});
       },
       "zal: class label 'C\\r\\n' cannot be written: it holds whitespace"},
      {"value outside the range",
       [&] {
         zal::DataSet::build({{{.label = "x\x1b", .range = {{0, 1}}}, x}});
       },
       "zal: axis 'x\\x1b': value 2 of point 1 lies outside the range [0, 1]"},
      {"range end lost to zero",
       [&] {
         zal::DataSet::build({{{.label = "r\x7f", .range = {{3.2e-6, 1}}}, std::span<const double>(half)}});
       },
       "zal: axis 'r\\x7f': the end " + zeroed},
      {"value lost to zero",
       [&] {
         zal::DataSet::build({{{.label = "r\x02"}, std::span<const double>(tiny)}});
       },
       "zal: column 'r\\x02', row 0: " + zeroed},
      {"context name", [&] { set.set_context("a\nb", "v"); },
       "zal: context name 'a\\nb' cannot be written: it holds whitespace"},
      {"context value", [&] { set.set_context("n", "v\x0b"); },
       "zal: context value 'v\\x0b' cannot be written: it holds whitespace"},
      {"no such axis", [&] { set.reals("no\nsuch"); }, "zal: no axis 'no\\nsuch'"},
      {"axis of the other kind", [&] { set.integers("X\x01"); }, "zal: axis 'x\\x01' does not hold integers"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const zal::Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.what;
    }
  }
}

// Axes and context variables are found by the library's rule for names
// (ZALSameName): ASCII letters in either case, every other byte as it is.
TEST(CppApi, NamesAreFoundAsTheLibraryComparesThem) {
  std::vector<std::int32_t> n = {1};
  // Unicode case folding would take the Kelvin sign U+212A for a k, making the first two names
  // one, and would match the last with STRASSE. The library's rule keeps them all apart.
  const std::string names[] = {"Kelvin", "\u212Aelvin", "\u00C9cole", "stra\u00DFe"};
  std::vector<zal::Column> columns;
  for (const std::string& name : names) columns.emplace_back(zal::Axis{.label = name, .type = ZAL_INTEGER}, n);
  zal::DataSet set = zal::DataSet::build(columns);
  // The value holds the index of the axis with the same name, so one expected number checks both
  // the axis and the context lookup.
  for (const std::string& name : names) set.set_context(name, "v" + std::to_string(*set.axis(name)));
  // The name with seven bytes ends in a zero byte, which a comparison of C strings would not see.
  // The last query is 64 characters long, one more than a name can have.
  const std::string queries[] = {"kELVIN",
                                 "\u212AELVIN",
                                 "\u212A",
                                 "\u00C9COLE",
                                 "\u00E9cole",
                                 "STRASSE",
                                 "STRA\u00DFE",
                                 "KELVIN\u212A",
                                 std::string("Kelvin\0", 7),
                                 std::string(64, 'k')};
  for (const std::string& query : queries) {
    std::optional<int> expected;
    for (int a = 0; a < 4 && !expected; ++a) {
      // The zero byte is looked for first: c_str() would end there, and ZALSameName would then
      // match Kelvin.
      if (query.find('\0') == std::string::npos && ZALSameName(names[a].c_str(), query.c_str())) expected = a;
    }
    EXPECT_EQ(set.axis(query), expected) << query;
    // The axes were built without a class, and they are found under Scalar.
    EXPECT_EQ(set.axis(query, "SCALAR"), expected) << query;
    std::optional<std::string> value;
    if (std::optional<std::string_view> found = set.context(query)) value = std::string(*found);
    EXPECT_EQ(value, expected ? std::optional<std::string>("v" + std::to_string(*expected)) : std::nullopt) << query;
  }
  EXPECT_EQ(set.axis("kelvin"), 0);
  // The accented capital is the same bytes in both spellings and only the ASCII letters after it
  // fold. The small accented letter has other bytes and is not found.
  EXPECT_EQ(set.axis("\u00C9COLE"), 2);
  EXPECT_EQ(set.axis("\u00E9cole"), std::nullopt);
  set.set_context("KELVIN", "again");  // replaces in any letter case
  EXPECT_EQ(set.context("kelvin"), "again");
  // Replacing KELVIN must not touch the variable that begins with the Kelvin sign, which keeps the
  // value from its own axis, number 1.
  EXPECT_EQ(set.context("\u212Aelvin"), "v1");
  EXPECT_THROW(set.set_context("eNd", "v"), zal::Error);
}

// A Real holds a float written with four decimals: what that would destroy
// is refused, what it rounds is refused unless rounding is accepted.
TEST(CppApi, BuildRefusesRealsTheFormatWouldChange) {
  struct Case {
    std::vector<double> values;
    std::string plain;    // the refusal without rounding, "" when built
    std::string rounded;  // with rounding accepted
  };
  const std::string accept = " (BuildOptions::round accepts such changes)";
  const std::string zeroed = ": a Real keeps four decimals (multiply the column by a power of ten first)";
  // Extra decimals alone are no reason to refuse: 0.12345 passes, while 0.0123456, left with three
  // digits as 0.0123, does not. 5400123.891 suffers from the float instead: at that size floats
  // lie 0.5 apart, and the nearest is 5400124. Values that would become zero, are infinite or
  // exceed the largest float are refused with the same words whether rounding is accepted or not.
  const Case cases[] = {
      {{0.12345, 12.345678, -45.0625, NAN}, "", ""},
      {{1.0, 0.000149}, "zal: column 'x', row 1: 0.000149 would become 0.0001" + accept, ""},
      {{0.0123456}, "zal: column 'x', row 0: 0.0123456 would become 0.0123" + accept, ""},
      {{5400123.891}, "zal: column 'x', row 0: 5400123.891 would become 5400124.0000" + accept, ""},
      {{3.2e-6},
       "zal: column 'x', row 0: 3.2e-06 would become 0.0000" + zeroed,
       "zal: column 'x', row 0: 3.2e-06 would become 0.0000" + zeroed},
      {{INFINITY},
       "zal: column 'x', row 0: inf is infinite: a Real column takes finite numbers or not-a-number",
       "zal: column 'x', row 0: inf is infinite: a Real column takes finite numbers or not-a-number"},
      {{-1e39},
       "zal: column 'x', row 0: -1e+39 is beyond the largest Real (about 3.4e38)",
       "zal: column 'x', row 0: -1e+39 is beyond the largest Real (about 3.4e38)"},
  };
  for (const Case& c : cases) {
    for (bool round : {false, true}) {
      const std::string& expected = round ? c.rounded : c.plain;
      std::vector<zal::Rounding> rounded;
      try {
        zal::DataSet set = zal::DataSet::build({{{.label = "x"}, std::span<const double>(c.values)}},
                                               {.round = round, .rounded = &rounded});
        // An empty text stands for a set that is built. If such a case throws, the comparison in
        // the handler fails, as no message is empty.
        EXPECT_EQ(expected, "") << c.values[0] << " built";
      } catch (const zal::Error& error) {
        EXPECT_EQ(std::string(error.what()), expected);
        EXPECT_EQ(error.kind(), ZAL_ERROR_VALUE);
      }
    }
  }
  // Floats are judged too: 3.2e-6f is no more at home in four decimals.
  std::vector<float> small = {3.2e-6f};
  EXPECT_THROW(zal::DataSet::build({{{.label = "x"}, small}}), zal::Error);
  // With rounding, each rounded column is reported once, with its largest change.
  std::vector<double> a = {0.000149, 0.0123456, 1.0}, b = {2.5, 3.0, 4.25};
  std::vector<zal::Rounding> rounded;
  zal::DataSet set =
      zal::DataSet::build({{{.label = "a"}, std::span<const double>(a)}, {{.label = "b"}, std::span<const double>(b)}},
                          {.round = true, .rounded = &rounded});
  // Column b has at most two decimals and gets no entry. In a, two values change: 0.000149 by
  // 0.000049 and 0.0123456 by 0.0000456. The first change is the larger, so point 0 is the one
  // reported.
  ASSERT_EQ(rounded.size(), 1u);
  EXPECT_EQ(rounded[0].label, "a");
  EXPECT_EQ(rounded[0].count, 2u);
  EXPECT_EQ(rounded[0].point, 0u);
  EXPECT_EQ(rounded[0].value, "0.000149");
  EXPECT_EQ(set.reals("a")[1], 0.0123456f);  // held as the float; the file shows 0.0123
}

// A built set carries the extent a read of its file derives.
TEST(CppApi, BuiltExtentIsTheOneReadBack) {
  std::vector<float> x = {0.5f, -1.25f};
  std::vector<std::int32_t> n = {3, 7}, bins = {0, 17};
  zal::DataSet set = zal::DataSet::build({
      {{.label = "x"}, x},
      {{.label = "n", .type = ZAL_INTEGER, .range = {{0, 10}}}, n},
      {{.label = "q", .type = ZAL_QUANTIZED, .zero = 5.0f, .step = 10.0f}, bins},
      {{.label = "fine", .type = ZAL_SAMPLED, .zero = 0.00003f, .step = 0.00001f}, bins},  // written exactly
  });
  // Bin centres run from 5 + 0 * 10 = 5 to 5 + 17 * 10 = 175. Half a step, 5, on either side makes
  // the extent 0 to 180, and that half step is voronoi_r.
  EXPECT_EQ(set.raw().axis[2].range_min, 0.0f);
  EXPECT_EQ(set.raw().axis[2].range_max, 180.0f);
  EXPECT_EQ(set.raw().axis[2].voronoi_r, 5.0f);
  std::string path = testing::TempDir() + "/cpp_api_extent.zal";
  set.write(path);
  zal::DataSet back = zal::read(path);
  // With four decimals this step would have become zero; zero and step are written so that the
  // same float comes back.
  EXPECT_EQ(back.raw().axis[3].range._bins.step_size, 0.00001f);
  for (int a = 0; a < 4; ++a) {
    // Compared for exact equality: both sides must come to the same float, not merely a close one.
    EXPECT_EQ(set.raw().axis[a].range_min, back.raw().axis[a].range_min) << a;
    EXPECT_EQ(set.raw().axis[a].range_max, back.raw().axis[a].range_max) << a;
    EXPECT_EQ(set.raw().axis[a].voronoi_r, back.raw().axis[a].voronoi_r) << a;
  }
  std::remove(path.c_str());
}

// tests/data/small_values.zal against its `zal csv` output, which the Python
// tests and the tool's are held to as well: each Real, and each bin's centre,
// is the float its text reads as.
TEST(CppApi, SmallValuesReadAsTheToolShowsThem) {
  zal::DataSet set = zal::read(std::string(DAVEDA_TEST_DATA) + "/small_values.zal");
  std::istringstream csv(read_file(std::string(DAVEDA_TEST_DATA) + "/small_values.expected.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, std::string(set.raw().axis[0].axis_label) + "," + set.raw().axis[1].axis_label);
  std::vector<float> point(2);
  int p = 0;
  for (; std::getline(csv, line); ++p) {
    // Stops the test at a row too many, before flatten is asked for a point the set does not have.
    ASSERT_LT(p, set.points());
    set.flatten(p, point);
    std::istringstream cells(line);
    std::string cell;
    for (std::size_t a = 0; std::getline(cells, cell, ','); ++a) {
      ASSERT_LT(a, point.size());
      float expected = 0;
      // from_chars turns the text straight into the nearest float, whatever the locale, and also
      // reads nan. Ending at the last character shows that the whole cell was a number.
      std::from_chars_result end = std::from_chars(cell.data(), cell.data() + cell.size(), expected);
      ASSERT_EQ(end.ptr, cell.data() + cell.size()) << cell;
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(point[a])) << "point " << p << ", axis " << a;
      } else {
        EXPECT_EQ(point[a], expected) << "point " << p << ", axis " << a << ": " << cell;
      }
    }
  }
  // The loop alone would not notice a CSV file with fewer rows than the set has points.
  EXPECT_EQ(p, set.points());
}

TEST(CppApi, DataSetMovesOwnership) {
  zal::DataSet a = zal::read(fixture_path());
  // The address of the axis array tells a move from a copy: after each move the new owner must
  // hold this same array.
  AxisSpec* axes = a.raw().axis;
  zal::DataSet b = std::move(a);
  EXPECT_EQ(b.raw().axis, axes);
  EXPECT_EQ(a.raw().axis, nullptr);  // NOLINT: moved-from is empty by design
  // A set that was moved from can be assigned to again and is then fully usable.
  a = std::move(b);
  EXPECT_EQ(a.raw().axis, axes);
  EXPECT_EQ(a.axes().size(), 5u);
}

// Messages go to the thread's handler, which receives the whole text; a
// null handler restores the standard error stream.
void collect(const char* message, void* user) { *static_cast<std::string*>(user) += message; }

TEST(Messages, HandlerPerThreadAndRestorable) {
  std::string mine, other;
  // Setting a handler returns the one it replaces, here null because this thread had none.
  EXPECT_EQ(ZALSetMessageHandler(collect, &mine), nullptr);
  std::thread thread([&] {
    ZALSetMessageHandler(collect, &other);
    ZAT record;
    ZALInit(&record);
    // A name of 70 characters is over the limit and brings about the one message this thread
    // collects.
    EXPECT_EQ(ZALAddContext(std::string(70, 'x').c_str(), "v", &record), 0);
    ZALSetMessageHandler(nullptr, nullptr);
  });
  // Joined before other is read, so the thread has finished writing to it.
  thread.join();
  void* user = nullptr;
  EXPECT_EQ(ZALGetMessageHandler(&user), &collect);
  EXPECT_EQ(user, &mine);
  // The message arose in the other thread and must not reach this one's handler.
  EXPECT_EQ(mine, "");
  EXPECT_EQ(other, "ZAL error: variable name or its value exceeds 64 chars\n");

  EXPECT_EQ(ZALSetMessageHandler(nullptr, nullptr), &collect);
  testing::internal::CaptureStderr();
  // An unknown type name gives 0 without a message, so the captured text below holds only the
  // refusal to write.
  EXPECT_EQ(ZALAxisType("x"), 0);
  ZAT zat;
  ZALInit(&zat);
  EXPECT_EQ(ZALWrite(stdout, &zat, ""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZAL error: ZAT is not certified\n");
}

}  // namespace
