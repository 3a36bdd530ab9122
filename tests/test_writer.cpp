/*
 * Checks the text the writer makes of a ZAT in three ways: against canonical(), which lays out the
 * same record with printf, against a stored file, and by reading the text back and comparing
 * records in expect_same_data(). Records are read from the all_types.zal fixture and then edited,
 * or built with ZALAlloc, in which case certified must be set before the write. canonical() does
 * not split lines, so it is a measure only where a line fits in 255 bytes. Thread count, block
 * sizes and locale are put back by the tests that change them.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include "number_format.hpp"
#include "threads.hpp"

#include "support.hpp"

using testing_support::format;
using testing_support::Messages;
using testing_support::read_file;
using testing_support::read_text;
using testing_support::Record;
using testing_support::write_text;

namespace {

const char* kRule = "#-----------------------------------------------\n";

// The canonical layout, row by row with printf's formats, for records whose
// lines all fit.
std::string canonical(const ZAT& zat, const char* msg) {
  std::string out = "#! /usr/bin/daroruv\n";
  out += format("%s %3.1lf\n", "ZAL", static_cast<double>(zat.format_version));
  out += kRule;
  out += format("# %s \n", msg);
  out += kRule;
  out += format("%s\n", "Layout");
  out += "\n";
  out += format("  %s=%d\n", "Dimensions", zat.num_of_dimensions);
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    const AxisSpec& axis = zat.axis[a];
    char modifiers[256];
    ZALAxisTypeModifierLabel(axis.axis_type_modifiers, modifiers);
    // The axis line is built in pieces: labels, type name, modifiers, then the range. The
    // modifiers are followed by one space and the range begins with another, so a uniform
    // quantized axis reads "Quantized(Uniform)", two spaces and a tab. Searches in the tests below
    // spell out both spaces.
    out += format("    %s:\t%s\t%s", "Axis", axis.axis_label, axis.axis_class_label);
    out += format("\t%s", ZALAxisTypeLabel(axis.axis_type));
    out += format("%s ", modifiers);
    const AxisRange& r = axis.range;
    switch (axis.axis_type) {
      case ZAL_INTEGER:
        out += format(" \t[%d %d] \t[%d %d]\n", r._ints.min, r._ints.max, r._ints.BBmin, r._ints.BBmax);
        break;
      case ZAL_REAL:
        out += format(" \t[%6.4f %6.4f] \t[%6.4f %6.4f]\n", static_cast<double>(r._reals.min),
                      static_cast<double>(r._reals.max), static_cast<double>(r._reals.BBmin),
                      static_cast<double>(r._reals.BBmax));
        break;
      case ZAL_ENUMERATED: out += " \t[Unsupported at this time]\n"; break;
      default:
        // Quantized and sampled axes share this form. Origin and step get four decimals here, so
        // this layout matches the writer only when four decimals give both numbers exactly, as
        // with 0.5; a step of 0.00001 would come out as 0.0000.
        out += format(" \t[%d %d %6.4f %6.4f] \t[%d %d]\n", r._bins.min, r._bins.max,
                      static_cast<double>(r._bins.zero_val), static_cast<double>(r._bins.step_size), r._bins.BBmin,
                      r._bins.BBmax);
    }
  }
  out += format("  %s %s\n", "End", "Dimensions");
  out += "\n";
  out += format("  %s\n", "Context");
  for (const ContextVariable* v = zat.context_list; v != nullptr; v = v->next) {
    out += format("    %s\t= %s\n", v->var, v->val);
  }
  out += format("  %s %s\n", "End", "Context");
  out += "\n";
  out += format("%s %s\n", "End", "Layout");
  out += kRule;
  out += "# Data points \n";
  out += kRule;
  out += format("%s (%d %s)\n", "Data", zat.num_of_points, "Records");
  // Values are stored as one column per axis but written as one row per point, so the loop over
  // points is the outer one.
  for (int p = 0; p < zat.num_of_points; ++p) {
    for (int a = 0; a < zat.num_of_dimensions; ++a) {
      const AxisSpec& axis = zat.axis[a];
      if (axis.axis_type == ZAL_REAL) {
        out += format("\t%6.4f", static_cast<double>(axis.coordinate[p].real));
      } else {
        out += format("\t%d", axis.coordinate[p].integer);
      }
    }
    out += "\n";
  }
  out += format("%s %s\n", "End", "Data");
  out += kRule;
  out += "# End of file\n";
  out += kRule;
  return out;
}

std::string fixture(const char* name) { return read_file(std::string(DAVEDA_TEST_DATA) + "/" + name); }

// ASSERT_EQ needs a function that returns void, so the record is filled through the reference. A
// failed ASSERT leaves this helper but not the test that called it. After a successful read the
// record is already certified and can be written as it stands.
void read_fixture(Record& r) {
  Messages messages;
  ASSERT_EQ(read_text(fixture("all_types.zal"), r.get()), 1) << messages.text();
}

// getline drops the newline, so a check of a line's length in bytes has to add 1. A newline at the
// end of the text gives no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The order of the arguments matters: a is the record that was written and b the one read back.
// Reals of a are first rounded as four decimals would round them, so 90.50004 in a matches 90.5 in
// b, but not the other way round.
void expect_same_data(const ZAT& a, const ZAT& b) {
  ASSERT_EQ(a.num_of_dimensions, b.num_of_dimensions);
  ASSERT_EQ(a.num_of_points, b.num_of_points);
  EXPECT_EQ(a.format_version, b.format_version);
  for (int i = 0; i < a.num_of_dimensions; ++i) {
    const AxisSpec& x = a.axis[i];
    const AxisSpec& y = b.axis[i];
    EXPECT_STREQ(x.axis_label, y.axis_label);
    EXPECT_STREQ(x.axis_class_label, y.axis_class_label);
    EXPECT_EQ(x.axis_type, y.axis_type);
    EXPECT_EQ(x.axis_type_modifiers, y.axis_type_modifiers);
    if (x.axis_type == ZAL_REAL) {
      EXPECT_EQ(daveda::fixed4_round_trip(x.range._reals.min), y.range._reals.min);
      EXPECT_EQ(daveda::fixed4_round_trip(x.range._reals.max), y.range._reals.max);
      EXPECT_EQ(daveda::fixed4_round_trip(x.range._reals.BBmin), y.range._reals.BBmin);
      EXPECT_EQ(daveda::fixed4_round_trip(x.range._reals.BBmax), y.range._reals.BBmax);
      for (int p = 0; p < a.num_of_points; ++p) {
        float expected = daveda::fixed4_round_trip(x.coordinate[p].real);
        float actual = y.coordinate[p].real;
        // Not-a-number is unequal to itself, so a pair of them needs its own test.
        EXPECT_TRUE(expected == actual || (std::isnan(expected) && std::isnan(actual))) << i << " " << p;
      }
    } else {
      EXPECT_EQ(std::memcmp(&x.range._ints, &y.range._ints, sizeof x.range._ints), 0);
      if (x.axis_type != ZAL_INTEGER) {
        EXPECT_EQ(x.range._bins.zero_val, y.range._bins.zero_val);  // written with every digit they need
        EXPECT_EQ(x.range._bins.step_size, y.range._bins.step_size);
        EXPECT_EQ(x.range._bins.BBmin, y.range._bins.BBmin);
        EXPECT_EQ(x.range._bins.BBmax, y.range._bins.BBmax);
      }
      for (int p = 0; p < a.num_of_points; ++p) EXPECT_EQ(x.coordinate[p].integer, y.coordinate[p].integer);
    }
  }
  const ContextVariable* u = a.context_list;
  const ContextVariable* v = b.context_list;
  // The loop stops at the end of the shorter list. Both pointers must then be null, or one list
  // holds more variables than the other.
  for (; u != nullptr && v != nullptr; u = u->next, v = v->next) {
    EXPECT_STREQ(u->var, v->var);
    EXPECT_STREQ(u->val, v->val);
  }
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(v, nullptr);
}

TEST(Writer, WritesTheCanonicalLayoutByteForByte) {
  Record r;
  read_fixture(r);
  int result = 0;
  std::string written = write_text(r.get(), "every type", &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(written, canonical(r.zat, "every type"));
  // The stored file is a second witness: a mistake made alike in canonical() and in the writer
  // would still differ from it.
  EXPECT_EQ(written, fixture("all_types.expected.zal"));
}

TEST(Writer, VersionCertificationAndMessage) {
  Record r;
  read_fixture(r);
  r->format_version = 2.0f;
  // Any of the values tried here other than 0 counts as certified: -1 and 2 are both written,
  // while the table of refusals below has 0 turned away.
  r->certified = -1;
  int result = 0;
  std::vector<std::string> lines = lines_of(write_text(r.get(), nullptr, &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(lines[1], "ZAL 2.0");
  EXPECT_EQ(lines[3], "#  ");  // a null message is written as empty
  r->certified = 2;
  // The first 28 bytes are the first two lines with their newlines, 20 and 8 bytes.
  EXPECT_EQ(write_text(r.get(), "x", &result).substr(0, 28), "#! /usr/bin/daroruv\nZAL 2.0\n");
}

TEST(Writer, EnumeratedAxisGetsItsPlaceholder) {
  Record r;
  read_fixture(r);
  // Only the type changes; the modifiers of the fixture's axis stay, which is why (Uniform) still
  // follows the name. The placeholder replaces both the range and the bounding box, while the
  // points of the axis are still written as integers.
  r->axis[4].axis_type = ZAL_ENUMERATED;
  std::string written = write_text(r.get(), "");
  EXPECT_EQ(written, canonical(r.zat, ""));
  EXPECT_NE(written.find("\tEnumerated(Uniform)  \t[Unsupported at this time]\n"), std::string::npos);
}

// One way to spoil a good record, with the whole message it must cause. spoil is a plain function
// pointer, so the lambdas in the table cannot capture anything and work on the record passed to
// them.
struct Refusal {
  const char* name;
  void (*spoil)(ZAT&);
  std::string message;
};

// A text shorter than the field is followed by zeros. A text that fills the field leaves no
// terminator, which the case of the unterminated label needs; longer text is cut at the field's
// size.
void set_label(char (&field)[ZAL_LABEL_SIZE], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

TEST(Writer, RefusesRecordsThatWouldNotReadBack) {
  // Each entry breaks one rule of a record that is otherwise fit to write. Types 0 and 6 lie just
  // outside the known 1 to 5, and modifiers of 5 are the known bit 1 plus the unknown bit 4. Axes,
  // points and context variables are counted from 0 in the messages. The name eNd shows that the
  // closing word is recognised in any case.
  const std::vector<Refusal> cases = {
      {"not certified", [](ZAT& z) { z.certified = 0; }, "ZAL error: ZAT is not certified\n"},
      {"no axes",
       [](ZAT& z) {
         // The flag is set again after ZALFree, so that a cleared flag cannot be the reason: an
         // emptied record is refused with the same message even when it claims to be certified.
         ZALFree(&z);
         z.certified = 1;
       },
       "ZAL error: ZAT is not certified\n"},
      {"no column",
       [](ZAT& z) {
         std::free(z.axis[2].coordinate);
         // The pointer is cleared after the free so that it does not dangle, and null is what the
         // writer reports as a missing array.
         z.axis[2].coordinate = nullptr;
       },
       "ZAL error: ZAT doesn't have a coordinate array for axis 2\n"},
      {"nonuniform bins", [](ZAT& z) { z.axis[3].axis_type_modifiers = ZAL_PERIODIC; },
       "ZAL error: nonuniform quantized/sampled data type on axis 3  not supported yet.\n"},
      {"type 0", [](ZAT& z) { z.axis[1].axis_type = 0; }, "ZAL error: axis 1 has unknown data type 0\n"},
      {"type 6", [](ZAT& z) { z.axis[1].axis_type = 6; }, "ZAL error: axis 1 has unknown data type 6\n"},
      {"modifier bit 4", [](ZAT& z) { z.axis[1].axis_type_modifiers = 5; },
       "ZAL error: axis 1 has unknown type modifier bits in 5\n"},
      {"no dimensions",
       [](ZAT& z) {
         // The columns are freed while num_of_dimensions still says how many there are; the count
         // goes to 0 afterwards.
         ZALFreeCoordinates(&z);
         z.num_of_dimensions = 0;
       },
       "ZAL error: number of dimensions 0 must be greater than zero\n"},
      {"negative points", [](ZAT& z) { z.num_of_points = -1; },
       "ZAL error: number of data records -1 cannot be less than 0\n"},
      {"zero step", [](ZAT& z) { z.axis[2].range._bins.step_size = 0.0f; },
       "ZAL error: axis 2 has an invalid step size 0.0000\n"},
      {"negative step", [](ZAT& z) { z.axis[2].range._bins.step_size = -0.5f; },
       "ZAL error: axis 2 has an invalid step size -0.5000\n"},
      {"nan origin", [](ZAT& z) { z.axis[2].range._bins.zero_val = NAN; },
       "ZAL error: axis 2 has an invalid bin origin    nan\n"},
      {"empty label", [](ZAT& z) { set_label(z.axis[0].axis_label, ""); },
       "ZAL error: label of axis 0 '' cannot be read back: it is empty\n"},
      {"spaced label", [](ZAT& z) { set_label(z.axis[0].axis_label, "two words"); },
       "ZAL error: label of axis 0 'two words' cannot be read back: it holds whitespace\n"},
      {"hash in class", [](ZAT& z) { set_label(z.axis[0].axis_class_label, "a#b"); },
       "ZAL error: class label of axis 0 'a#b' cannot be read back: it holds '#'\n"},
      {"bracket in label", [](ZAT& z) { set_label(z.axis[0].axis_label, "x[1]"); },
       "ZAL error: label of axis 0 'x[1]' cannot be read back: it holds one of '[],=():' beside other characters\n"},
      {"unterminated label", [](ZAT& z) { set_label(z.axis[0].axis_label, std::string(64, 'z')); },
       "ZAL error: label of axis 0 '" + std::string(64, 'z') +
           "' cannot be read back: it is longer than 63 characters\n"},
      {"context name End", [](ZAT& z) { set_label(z.context_list->next->var, "eNd"); },
       "ZAL error: name of context variable 1 'End' would close the context section\n"},
      {"context value with tab", [](ZAT& z) { set_label(z.context_list->val, "a\tb"); },
       "ZAL error: value of context variable 0 'a\\tb' cannot be read back: it holds whitespace\n"},
      // A control character is escaped, so that the message keeps to one line.
      {"class label with newline", [](ZAT& z) { set_label(z.axis[1].axis_class_label, "a\n"); },
       "ZAL error: class label of axis 1 'a\\n' cannot be read back: it holds whitespace\n"},
      {"integer range", [](ZAT& z) { z.axis[0].range._ints.min = 101; },
       "ZAL error: axis 0 has an invalid range [101 100]\n"},
      {"integer box", [](ZAT& z) { z.axis[0].range._ints.BBmax = 101; },
       "ZAL error: axis 0 has a bounding box [10 101] outside its range [0 100]\n"},
      {"integer value", [](ZAT& z) { z.axis[0].coordinate[1].integer = 91; },
       "ZAL error: value 91 of point 1 on axis 0 is outside its bounding box [10 90]\n"},
      {"bin value", [](ZAT& z) { z.axis[2].coordinate[0].integer = 1; },
       "ZAL error: value 1 of point 0 on axis 2 is outside its bounding box [2 7]\n"},
      {"real range", [](ZAT& z) { z.axis[1].range._reals.min = 200.0f; },
       "ZAL error: axis 1 has an invalid range [200.0000 180.0000]\n"},
      {"nan range", [](ZAT& z) { z.axis[1].range._reals.max = NAN; },
       "ZAL error: axis 1 has an invalid range [-180.0000    nan]\n"},
      {"real box", [](ZAT& z) { z.axis[1].range._reals.BBmin = -180.001f; },
       "ZAL error: axis 1 has a bounding box [-180.0010 90.5000] outside its range [-180.0000 180.0000]\n"},
      {"real value", [](ZAT& z) { z.axis[1].coordinate[2].real = 90.5001f; },
       "ZAL error: value 90.5001 of point 2 on axis 1 is outside its bounding box [-90.0000 90.5000]\n"},
  };
  for (const Refusal& c : cases) {
    // A fresh record for every case, since spoil changes it in place and some cases free parts of
    // it.
    Record r;
    read_fixture(r);
    c.spoil(r.zat);
    Messages messages;
    // Starts at 1, so that the 0 expected below has to come from the write itself.
    int result = 1;
    EXPECT_EQ(write_text(r.get(), "m", &result), "") << c.name;
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(messages.text(), c.message) << c.name;
    // A record edited after a read is not the input: no input line is named.
    EXPECT_EQ(ZALLastError()->line, -1) << c.name;
  }
}

TEST(Writer, JudgesValuesAsTheyWillBeWritten) {
  // Outside the box as stored, inside it at four decimals: written, and read back inside.
  Record r;
  read_fixture(r);
  // The box ends at 90.5, and 90.50004 is written as 90.5000, so the point counts as inside. The
  // next line does the same for the box against the range: -180.00004 becomes -180.0000. In the
  // refusals above, 90.5001 and -180.001 still differ at four decimals and are turned away.
  r->axis[1].coordinate[2].real = 90.50004f;
  r->axis[1].range._reals.BBmin = -180.00004f;
  std::string written = write_text(r.get(), "");
  ASSERT_FALSE(written.empty());
  Record back;
  ASSERT_EQ(read_text(written, back.get()), 1);
  EXPECT_EQ(back->axis[1].coordinate[2].real, 90.5f);
  // Single characters alone are fine as names.
  set_label(r->axis[0].axis_label, "=");
  set_label(r->context_list->val, ":");
  written = write_text(r.get(), "");
  ASSERT_FALSE(written.empty());
  Record again;
  ASSERT_EQ(read_text(written, again.get()), 1);
  EXPECT_STREQ(again->axis[0].axis_label, "=");
  EXPECT_STREQ(again->context_list->val, ":");
}

// A bin's place hangs on the origin and the step, so they keep every digit
// they need; every other number keeps the canonical four decimals.
TEST(Writer, BinOriginAndStepReadBackExactly) {
  struct Case {
    const char* bins;     // as read
    const char* written;  // the range as written
  };
  // Four decimals are the least: 0.5 becomes 0.5000. More follow when the value needs them:
  // 0.00001 at four decimals would be 0.0000, a step the writer refuses. Small numbers are spelled
  // out without an exponent, so 1e-20 takes twenty decimals.
  const Case cases[] = {
      {"[0 10 0.0 0.5]", "[0 10 0.0000 0.5000]"},
      {"[0 10 0.0 0.00001]", "[0 10 0.0000 0.00001]"},
      {"[0 10 -0.00003 0.0333333]", "[0 10 -0.00003 0.0333333]"},
      {"[0 10 1e-30 1e-20]", "[0 10 0.000000000000000000000000000001 0.00000000000000000001]"},
      {"[0 10 5.123456 0.25]", "[0 10 5.123456 0.2500]"},
  };
  for (const Case& c : cases) {
    // The whole data set stands on one line, with spaces where the writer would break lines. The
    // two points are the bins 0 and 10, the ends of both range and box.
    std::string text = std::string("ZAL 1.0 Layout Dimensions=1 Axis: q Scalar Quantized(Uniform) ") + c.bins +
                       " [0 10] End Dimensions End Layout Data (2 Records) 0 10 End Data\n";
    Record r;
    ASSERT_EQ(read_text(text, r.get()), 1) << c.bins;
    std::string written = write_text(r.get(), "");
    EXPECT_NE(written.find(std::string("Quantized(Uniform)  \t") + c.written + " \t[0 10]\n"), std::string::npos)
        << written;
    Record back;
    ASSERT_EQ(read_text(written, back.get()), 1) << c.bins;
    EXPECT_EQ(back->axis[0].range._bins.zero_val, r->axis[0].range._bins.zero_val) << c.bins;
    EXPECT_EQ(back->axis[0].range._bins.step_size, r->axis[0].range._bins.step_size) << c.bins;
    // A second write must repeat the first, so nothing drifts when a file is read and written
    // again and again.
    EXPECT_EQ(write_text(back.get(), ""), written) << c.bins;
  }
}

TEST(Writer, RoundTripOfTheFixtureIsStable) {
  Record r;
  read_fixture(r);
  // The first write is the baseline rather than the fixture's own text, because the reader may
  // accept layouts that the writer does not produce.
  std::string first = write_text(r.get(), "round trip");
  Record back;
  Messages messages;
  ASSERT_EQ(read_text(first, back.get()), 1) << messages.text();
  expect_same_data(r.zat, back.zat);
  EXPECT_EQ(write_text(back.get(), "round trip"), first);
}

// A record whose every line is long: 40 Real axes of 0.5, long labels, huge reals.
void long_lines_record(Record& r, int dims) {
  // Point 2 is the long one: -FLT_MAX takes 45 characters at four decimals, so 40 of them with
  // their tabs need 1840 bytes. Even a row of 0.5 is too long, at 7 bytes a value and 280 in all.
  ASSERT_EQ(ZALAlloc(dims, 3, r.get()), 1);
  for (int a = 0; a < dims; ++a) {
    AxisSpec& axis = r->axis[a];
    // 63 characters are the longest label that reads back. The letters start over after 26 axes,
    // so axis 26 has the same label as axis 0, and the reader has to take such duplicates.
    set_label(axis.axis_label, std::string(63, static_cast<char>('a' + a % 26)));
    set_label(axis.axis_class_label, std::string(63, 'C'));
    axis.axis_type = ZAL_REAL;
    axis.axis_type_modifiers = ZAL_PERIODIC | ZAL_UNIFORM;
    axis.range._reals = {-FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX};
    for (int p = 0; p < 3; ++p) axis.coordinate[p].real = p == 2 ? -FLT_MAX : 0.5f;
  }
  r->certified = 1;
}

TEST(Writer, EveryLineFitsAndLongLinesReadBack) {
  Record r;
  long_lines_record(r, 40);
  // The message holds a run too long for one line, both kinds of line break, and a newline at its
  // end, which must not add an empty comment line.
  std::string msg = std::string(600, 'm') + "\nsecond line\r\nthird\n";
  std::string written = write_text(r.get(), msg.c_str());
  for (const std::string& line : lines_of(written)) EXPECT_LE(line.size() + 1, 255u) << line;
  // A comment line is "# ", the text, a space and the newline, so 251 bytes of text make exactly
  // 255. The 600 letters split into 251, 251 and 98.
  EXPECT_NE(written.find("\n# " + std::string(251, 'm') + " \n# " + std::string(251, 'm') + " \n# " +
                         std::string(98, 'm') + " \n# second line \n# third \n#---"),
            std::string::npos);
  Record back;
  Messages messages;
  ASSERT_EQ(read_text(written, back.get()), 1) << messages.text();
  expect_same_data(r.zat, back.zat);
  EXPECT_EQ(write_text(back.get(), msg.c_str()), written);
}

// Points too long to be formatted whole in the buffer go a value at a time:
// their bytes are those of the threads, which format whole points.
TEST(Writer, WidePointsGoAValueAtATimeWithTheSameBytes) {
  Record r;
  long_lines_record(r, 400);
  // ZALSetThreads returns the setting it replaces. It is put back before the checks, so a failing
  // one cannot leave the changed count to later tests.
  int previous = ZALSetThreads(1);
  std::string one = write_text(r.get(), "wide");
  ZALSetThreads(4);
  std::string four = write_text(r.get(), "wide");
  ZALSetThreads(previous);
  EXPECT_EQ(one, four);
  for (const std::string& line : lines_of(one)) EXPECT_LE(line.size() + 1, 255u) << line;
  Record back;
  Messages messages;
  ASSERT_EQ(read_text(one, back.get()), 1) << messages.text();
  expect_same_data(r.zat, back.zat);
}

// Reals of at most four whole digits and integers of at most eight take a
// quick way, a block of points at a time; any other value sends its block
// the general way. Either way, and with threads cutting the blocks
// elsewhere, the bytes are printf's.
TEST(Writer, ValuesAtTheEdgesOfTheQuickWayAsPrintfWritesThem) {
  const float nan = std::nanf("");
  // A float just under 10000 steps by about 0.001, so 9999.999f, stored as 9999.9990234375, is the
  // largest one with four whole digits. The values near 0.00005 and 0.00015 lie close to a tie at
  // four decimals, and -0.00004 must keep its sign as -0.0000.
  const std::vector<float> quick_reals = {0.0f,     -0.0f,     0.00004f,   -0.00004f,  0.00005f,   -0.00005f,
                                          0.00015f, 0.5f,      -1.0f,      9.99995f,   -99.99995f, 999.99994f,
                                          1000.0f,  9999.999f, -9999.999f, 9999.9990f, 1234.5678f, -0.0001f};
  const std::vector<std::int32_t> quick_ints = {0,    1,     -1,    9,        -10,      99,        999,
                                                9999, 10000, -9999, 10000000, 99999999, -99999999, 12345678};
  // Past the quick way: ten thousand and more once rounded, integers of
  // nine digits and more, not-a-number.
  const std::vector<float> long_reals = {9999.99995f, -9999.99995f, 10000.0f, -10000.0f, 123456.789f, 1e9f, nan, -nan};
  // 100000000 is the first integer with nine digits. INT32_MIN is here as well because its
  // magnitude does not fit in an int32_t, which a plain change of sign would need.
  const std::vector<std::int32_t> long_ints = {100000000, -100000000, 999999999, INT32_MAX, INT32_MIN};
  struct Shape {
    const char* name;
    int axes;
    int points;
    // When false, axes with an even number are Real and the others Integer.
    bool reals_only;
    std::vector<float> reals;
    std::vector<std::int32_t> ints;
    int long_point;  // a point whose first value is a long one, or -1
  };
  // canonical() is the measure here, so every row has to fit in 255 bytes. A quick real takes at
  // most 11 bytes with its tab: 23 of them and a newline make 254, and 24 would make 265. The
  // shape with 24 axes fits because half are integers: its longest row is 12 times 11 plus 12
  // times 10 plus the newline, 253 bytes.
  const std::vector<Shape> shapes = {
      {"short values over several blocks", 8, 300, false, quick_reals, quick_ints, -1},
      {"one long value among short ones", 8, 300, false, quick_reals, quick_ints, 77},
      {"long values everywhere", 8, 60, false, long_reals, long_ints, -1},
      {"long integers among short reals", 8, 100, false, quick_reals, long_ints, -1},
      {"short integers among long reals", 8, 100, false, long_reals, quick_ints, -1},
      {"short and long values mixed", 5, 200, false, {1.5f, 9999.99995f, -0.0f, 1e9f}, {7, -100000000, 99999999}, -1},
      {"the widest point of the quick way", 23, 40, true, {-9999.999f, 9999.999f}, {}, -1},
      {"one axis more than the quick way takes", 24, 40, false, {0.5f, -9999.999f}, {-99999999, 3}, -1},
      {"one axis", 1, 700, true, quick_reals, {}, 333},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Record r;
    ASSERT_EQ(ZALAlloc(shape.axes, shape.points, r.get()), 1);
    for (int a = 0; a < shape.axes; ++a) {
      AxisSpec& axis = r->axis[a];
      std::string label(1, 'v');
      label += std::to_string(a);
      set_label(axis.axis_label, label);
      set_label(axis.axis_class_label, "Scalar");
      axis.axis_type_modifiers = 0;
      bool real = shape.reals_only || a % 2 == 0;
      axis.axis_type = real ? ZAL_REAL : ZAL_INTEGER;
      if (real) {
        // Range and box are wide enough for every value in the lists, including 1e9f, so no shape
        // is refused. Not-a-number lies in no box, yet the writer accepts it as a value.
        axis.range._reals = {-1e9f, 1e9f, -1e9f, 1e9f};
      } else {
        axis.range._ints = {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX};
      }
      for (int p = 0; p < shape.points; ++p) {
        // Each axis starts three places further into the list, so neighbouring axes hold different
        // values at the same point; the remainder wraps around at the list's end.
        std::size_t k = static_cast<std::size_t>(p + 3 * a);
        if (real) {
          axis.coordinate[p].real = shape.reals[k % shape.reals.size()];
        } else {
          // Shapes with an empty list of integers have reals_only set, so the remainder is not
          // taken by a size of 0.
          axis.coordinate[p].integer = shape.ints[k % shape.ints.size()];
        }
      }
    }
    if (shape.long_point >= 0) {
      // Five whole digits, one more than the quick way takes, in a single point: the rest of the
      // column stays short.
      r->axis[0].coordinate[shape.long_point].real = 12345.678f;
    }
    r->certified = 1;
    const std::string expected = canonical(r.zat, "edges");
    int previous = ZALSetThreads(1);
    int result = 0;
    EXPECT_EQ(write_text(r.get(), "edges", &result), expected);
    EXPECT_EQ(result, 1);
    ZALSetThreads(4);
    // Other block sizes make the threads cut the points at other places, and the text must not
    // show it. The zeros after the write end this setting before the next shape, which begins with
    // one thread and no override.
    daveda::set_block_bytes_for_testing(512, 7);
    EXPECT_EQ(write_text(r.get(), "edges"), expected);
    daveda::set_block_bytes_for_testing(0, 0);
    ZALSetThreads(previous);
  }
}

TEST(Writer, FortyAxesOfOneHalfReadBackEqual) {
  Record r;
  ASSERT_EQ(ZALAlloc(40, 2, r.get()), 1);
  for (int a = 0; a < 40; ++a) {
    std::string label(1, 'v');
    label += std::to_string(a);
    set_label(r->axis[a].axis_label, label);
    set_label(r->axis[a].axis_class_label, "Scalar");
    r->axis[a].axis_type = ZAL_REAL;
    r->axis[a].axis_type_modifiers = 0;
    r->axis[a].range._reals = {0.0f, 1.0f, 0.0f, 1.0f};
    // "\t0.5000" is 7 bytes, so a row of 40 values needs 281 bytes with its newline and cannot
    // stay on one line.
    r->axis[a].coordinate[0].real = 0.5f;
    r->axis[a].coordinate[1].real = 0.5f;
  }
  r->certified = 1;
  std::string written = write_text(r.get(), "");
  Record back;
  ASSERT_EQ(read_text(written, back.get()), 1);
  expect_same_data(r.zat, back.zat);
  // Lines that fit are exactly the canonical ones: only the data lines differ.
  std::vector<std::string> ours = lines_of(written);
  std::vector<std::string> plain = lines_of(canonical(r.zat, ""));
  // Each of the two points takes one line more than in the plain layout: 36 values fill 253 bytes
  // with the newline, and the other 4 go to a second line.
  EXPECT_EQ(ours.size(), plain.size() + 2);
  // Eight lines come before the axes, from the #! line to the one with Dimensions, and then one
  // line for each of the 40 axes.
  for (std::size_t i = 0; i < 40 + 8; ++i) EXPECT_EQ(ours[i], plain[i]);
}

TEST(Writer, MessageSplitKeepsUtf8SequencesWhole) {
  Record r;
  read_fixture(r);
  std::string msg = std::string(250, 'a') + "\xc3\xa9\xc3\xa9";  // é straddles byte 251
  std::vector<std::string> lines = lines_of(write_text(r.get(), msg.c_str()));
  // 251 bytes of text would fit, but the last of them would be the first half of é. The line
  // therefore ends after 250, and both bytes move on to the next.
  EXPECT_EQ(lines[3], "# " + std::string(250, 'a') + " ");
  EXPECT_EQ(lines[4], "# \xc3\xa9\xc3\xa9 ");
}

TEST(Writer, StreamFailureIsReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  Record r;
  read_fixture(r);
  Messages messages;
  // /dev/full refuses bytes when they reach the device, and stdio may hold them in its buffer
  // until then. The result is taken before fclose, so the failure has to be noticed within
  // ZALWrite.
  EXPECT_EQ(ZALWrite(full, r.get(), ""), 0);
  std::fclose(full);
  EXPECT_EQ(messages.text(), "ZAL error: failed to write the data set to the output stream\n");
}

// An error flag the stream carried in from before says nothing about this
// write: every byte goes out and the result is 1.
TEST(Writer, StaleErrorFlagOnTheStreamIsNotAFailure) {
  // An array and not a pointer to a literal, because mkstemp writes the name it chose over the
  // X's.
  char path[] = "/tmp/daveda-stale-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::FILE* fp = std::fopen(path, "w");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(std::fgetc(fp), EOF);  // reading a stream open for writing only sets its error flag
  ASSERT_TRUE(std::ferror(fp));
  Record r;
  read_fixture(r);
  Messages messages;
  EXPECT_EQ(ZALWrite(fp, r.get(), "flagged"), 1);
  // Closed before the file is read below, so that bytes still in the stream's buffer are on disk.
  std::fclose(fp);
  EXPECT_EQ(messages.text(), "");
  EXPECT_EQ(testing_support::read_file(path), write_text(r.get(), "flagged"));
  std::remove(path);
}

TEST(Writer, NumbersWrittenTheSameUnderADecimalCommaLocale) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale installed";
  Record r;
  read_fixture(r);
  // The box and the range are raised along with the value; with the old box, which ends at 90.5,
  // the record would be refused and nothing written.
  r->axis[1].coordinate[0].real = 1e20f;
  r->axis[1].range._reals.BBmax = 1e20f;
  r->axis[1].range._reals.max = 1e20f;
  std::string written = write_text(r.get(), "");
  // The locale belongs to the whole process, so it is reset before the checks. Under the German
  // one, printf would write 0,1235 and 1,0. The long number expected below is the exact value of
  // the float nearest to 1e20.
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(written.find("\t100000002004087734272.0000\t"), std::string::npos);
  EXPECT_NE(written.find("\t0.1235\t"), std::string::npos);
  EXPECT_NE(written.find("ZAL 1.0\n"), std::string::npos);
}

// Random records of every type, written, read back and written again.
void random_record(std::mt19937& random, Record& r) {
  // Gives 0 to n - 1, and n must be above 0. So there are 1 to 12 axes, and 0 to 29 points, which
  // covers a data section with no rows.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int dims = 1 + pick(12);
  int points = pick(30);
  ASSERT_EQ(ZALAlloc(dims, points, r.get()), 1);
  const std::string alphabet = "abcXYZ019_-.+*/\xc3\xa9";
  auto name = [&]() {
    // About one name in ten is a single punctuation mark. Alone it reads back, but beside other
    // characters the writer refuses it, so the alphabet for longer names leaves these marks out.
    if (pick(10) == 0) return std::string(1, "[],=():"[pick(7)]);
    std::string s;
    int length = 1 + pick(63);
    for (int i = 0; i < length; ++i)
      s += alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size()) - 2))];
    return s;
  };
  // Versions go in tenths from 0.0 to 9.9, since the file keeps one decimal and the comparison
  // after reading is exact.
  r->format_version = static_cast<float>(pick(100)) / 10.0f;
  for (int a = 0; a < dims; ++a) {
    AxisSpec& axis = r->axis[a];
    set_label(axis.axis_label, name());
    set_label(axis.axis_class_label, name());
    const int types[] = {ZAL_INTEGER, ZAL_REAL, ZAL_QUANTIZED, ZAL_SAMPLED};
    axis.axis_type = types[pick(4)];
    axis.axis_type_modifiers = pick(4);
    if (axis.axis_type == ZAL_REAL) {
      float lo = static_cast<float>(pick(2000000) - 1000000) / 997.0f;
      float hi = lo + static_cast<float>(pick(1000000)) / 31.0f;
      // The box equals the range, and the values are picked between its ends, so the record passes
      // the writer's checks.
      axis.range._reals = {lo, hi, lo, hi};
      for (int p = 0; p < points; ++p) {
        axis.coordinate[p].real = pick(20) == 0 ? NAN : lo + (hi - lo) * static_cast<float>(pick(1001)) / 1000.0f;
        // Rounding in the sum above can land just past hi when the factor is 1, which would put
        // the value outside its box. Not-a-number fails this comparison and stays.
        if (axis.coordinate[p].real > hi) axis.coordinate[p].real = hi;
      }
    } else {
      // Half of the time an end lies within ten of the limit of int32_t, otherwise it is a small
      // number. lo is at most 999 and hi is either near INT32_MAX or at least lo, so the range is
      // never reversed.
      std::int32_t lo = pick(2) ? INT32_MIN + pick(10) : pick(2000) - 1000;
      std::int32_t hi = pick(2) ? INT32_MAX - pick(10) : lo + pick(5000);
      if (axis.axis_type == ZAL_INTEGER) {
        axis.range._ints = {lo, hi, lo, hi};
      } else {
        // Bins have to be uniform or the writer refuses them. The step below is at least 0.001, so
        // it cannot be zero, and the origin is a multiple of one eighth.
        axis.axis_type_modifiers |= ZAL_UNIFORM;
        axis.range._bins = {
            lo, hi, static_cast<float>(pick(2000) - 1000) / 8.0f, static_cast<float>(1 + pick(10000)) / 1000.0f,
            lo, hi};
      }
      for (int p = 0; p < points; ++p) {
        // Counted in 64 bits: from INT32_MIN to INT32_MAX there are 4294967296 values, too many
        // for 32 bits.
        std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
        axis.coordinate[p].integer = static_cast<std::int32_t>(lo + static_cast<std::int64_t>(random() % span));
      }
    }
  }
  for (int v = pick(5); v > 0; --v) {
    std::string var = name();
    if (var == "End" || var == "end") var.assign(1, 'x');
    ASSERT_EQ(ZALAddContext(var.c_str(), name().c_str(), r.get()), 1);
  }
  r->certified = 1;
}

TEST(Writer, RandomRecordsRoundTrip) {
  // A fixed seed, so a record that fails comes back on the next run.
  std::mt19937 random(2026);
  for (int i = 0; i < 500; ++i) {
    Record r;
    random_record(random, r);
    Messages messages;
    int result = 0;
    std::string written = write_text(r.get(), "random", &result);
    // Stops at the first record that fails, with the writer's message; going on would try to read
    // back a text that was not written.
    ASSERT_EQ(result, 1) << messages.text();
    Record back;
    ASSERT_EQ(read_text(written, back.get()), 1) << messages.text() << written;
    expect_same_data(r.zat, back.zat);
    ASSERT_EQ(write_text(back.get(), "random"), written);
  }
}

}  // namespace
