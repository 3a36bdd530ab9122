/*
 * Feeds small texts of the record format to the reader and compares the return value, the exact
 * message text and the record that comes out. Most cases are kBase with one edit made by with(),
 * so the line numbers in the expected messages are those noted beside kBase's lines; a line added
 * to or taken from kBase shifts them. Later tests build larger texts to move values across piece
 * ends, or read fixture files. The choice between the two builds of the number loop outlives a
 * single read, so tests that change it set it back to false when they finish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/scan.hpp"
#include "fuzz/harness.hpp"
#include "support.hpp"

using testing_support::InputFile;
using testing_support::Messages;
using testing_support::read_file;
using testing_support::read_text;
using testing_support::Record;

namespace {

// One element per line, so that messages name easy lines.
const std::string kBase =
    "#! /usr/bin/daroruv\n"                                                       // 1
    "ZAL 1.0\n"                                                                   // 2
    "# a comment\n"                                                               // 3
    "Layout\n"                                                                    // 4
    "  Dimensions=4\n"                                                            // 5
    "    Axis: n Scalar Integer [1 5] [1 5]\n"                                    // 6
    "    Axis: x Position Real(Periodic) [-1.5 2.5] [-1 2]\n"                     // 7
    "    Axis: q Position Quantized(Uniform) [0 9 0.0 0.5] [2 7]\n"               // 8
    "    Axis: s Orientation Sampled(Periodic,Uniform) [-3 3 1.0 0.25] [-3 3]\n"  // 9
    "  End Dimensions\n"                                                          // 10
    "  Context\n"                                                                 // 11
    "    units = mm\n"                                                            // 12
    "    units = cm\n"                                                            // 13
    "  End Context\n"                                                             // 14
    "End Layout\n"                                                                // 15
    "Data (2 Records)\n"                                                          // 16
    "1 -1.0 2 -3\n"                                                               // 17
    "5 2.0 7 3\n"                                                                 // 18
    "End Data\n";                                                                 // 19

// Only the first occurrence of from is replaced, so a pattern must be long enough to pick its
// line: "[1 5] [1 5]" reaches both brackets of axis n, while "Integer [1 5]" changes its range
// alone. Because text comes last, calls nest: the inner call's result is what the outer one
// searches.
std::string with(const std::string& from, const std::string& to, std::string text = kBase) {
  // A pattern that is absent fails the test but does not stop it, hence the second check:
  // replace() at npos would throw. The text then comes back unedited.
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// What a refused read must leave behind. The axis count is not looked at here, because a refused
// count stays in the record, as AxisCountFaultsLeaveTheRecordUntouched shows.
void expect_empty(const ZAT& zat) {
  EXPECT_EQ(zat.certified, 0);
  EXPECT_EQ(zat.axis, nullptr);
  EXPECT_EQ(zat.context_list, nullptr);
}

TEST(Reader, ReadsEveryTypeAndDerivesTheExtent) {
  Record r;
  Messages messages;
  ASSERT_EQ(read_text(kBase, r.get()), 1) << messages.text();
  EXPECT_EQ(messages.text(), "");
  EXPECT_EQ(r->certified, 1);
  EXPECT_EQ(r->format_version, 1.0f);
  ASSERT_EQ(r->num_of_dimensions, 4);
  ASSERT_EQ(r->num_of_points, 2);

  const AxisSpec& n = r->axis[0];
  EXPECT_STREQ(n.axis_label, "n");
  EXPECT_STREQ(n.axis_class_label, "Scalar");
  EXPECT_EQ(n.axis_type, ZAL_INTEGER);
  EXPECT_EQ(n.axis_type_modifiers, 0);
  // An integer axis keeps its ends as they are, 1 to 5, although its voronoi_r is 0.5; only the
  // binned axes below are widened by half a step.
  EXPECT_EQ(n.range._ints.min, 1);
  EXPECT_EQ(n.range._ints.max, 5);
  EXPECT_EQ(n.range_min, 1.0f);
  EXPECT_EQ(n.range_max, 5.0f);
  EXPECT_EQ(n.voronoi_r, 0.5f);

  const AxisSpec& x = r->axis[1];
  EXPECT_EQ(x.axis_type, ZAL_REAL);
  EXPECT_EQ(x.axis_type_modifiers, ZAL_PERIODIC);
  EXPECT_EQ(x.range._reals.min, -1.5f);
  // The box ends at 2 but range_max is 2.5: the extent comes from the first bracket, not from the
  // bounding box.
  EXPECT_EQ(x.range._reals.BBmax, 2.0f);
  EXPECT_EQ(x.range_min, -1.5f);
  EXPECT_EQ(x.range_max, 2.5f);
  EXPECT_EQ(x.voronoi_r, 0.0f);

  const AxisSpec& q = r->axis[2];
  EXPECT_EQ(q.axis_type, ZAL_QUANTIZED);
  EXPECT_EQ(q.axis_type_modifiers, ZAL_UNIFORM);
  EXPECT_EQ(q.range._bins.zero_val, 0.0f);
  EXPECT_EQ(q.range._bins.step_size, 0.5f);
  // The box of a quantized axis is given in bin ids, not in values, so it stays 2 to 7 whatever
  // the step.
  EXPECT_EQ(q.range._bins.BBmin, 2);
  EXPECT_EQ(q.range._bins.BBmax, 7);
  // Half a bin is added at each end: 0.0 + (0 - 0.5) * 0.5 = -0.25, and 0.0 + (9 + 0.5) * 0.5 =
  // 4.75.
  EXPECT_EQ(q.range_min, -0.25f);
  EXPECT_EQ(q.range_max, 4.75f);
  EXPECT_EQ(q.voronoi_r, 0.25f);

  const AxisSpec& s = r->axis[3];
  EXPECT_EQ(s.axis_type, ZAL_SAMPLED);
  EXPECT_EQ(s.axis_type_modifiers, ZAL_PERIODIC | ZAL_UNIFORM);
  // The same rule with a zero value other than 0: 1.0 - 3.5 * 0.25 = 0.125 and 1.0 + 3.5 * 0.25 =
  // 1.875.
  EXPECT_EQ(s.range_min, static_cast<float>(1.0 + (-3 - 0.5) * 0.25));
  EXPECT_EQ(s.range_max, static_cast<float>(1.0 + (3 + 0.5) * 0.25));

  // The axis type decides which member of a coordinate holds the value. Quantized and sampled axes
  // store the bin id as an integer, so the 7 in the second record stays 7 and is not turned into
  // 3.5.
  EXPECT_EQ(n.coordinate[0].integer, 1);
  EXPECT_EQ(x.coordinate[0].real, -1.0f);
  EXPECT_EQ(q.coordinate[1].integer, 7);
  EXPECT_EQ(s.coordinate[0].integer, -3);

  // The context keeps the order of the file and both entries named units; a later one does not
  // replace an earlier one.
  ASSERT_NE(r->context_list, nullptr);
  EXPECT_STREQ(r->context_list->var, "units");
  EXPECT_STREQ(r->context_list->val, "mm");
  ASSERT_NE(r->context_list->next, nullptr);
  EXPECT_STREQ(r->context_list->next->val, "cm");
  EXPECT_EQ(r->context_list->next->next, nullptr);
}

TEST(Reader, DerivedExtentIsComputedInDoublePrecision) {
  Record r;
  // With bins this far out the ends lie near 300000, where neighbouring floats are 1/32 apart, so
  // rounding each step of the sum to float could end on another value than rounding once at the
  // end. The box [2 7] still lies inside the wider range.
  ASSERT_EQ(read_text(with("[0 9 0.0 0.5] [2 7]", "[-1000001 1000001 0.1 0.3] [2 7]"), r.get()), 1);
  const AxisSpec& q = r->axis[2];
  // The f suffixes matter: the numbers are rounded to float first and widened afterwards. Plain
  // 0.1 and 0.3 would be other doubles and could give other ends.
  double zero = 0.1f, step = 0.3f;
  EXPECT_EQ(q.range_min, static_cast<float>(zero + (-1000001 - 0.5) * step));
  EXPECT_EQ(q.range_max, static_cast<float>(zero + (1000001 + 0.5) * step));
  EXPECT_EQ(q.voronoi_r, static_cast<float>(step / 2));
}

// A whole input text and the complete output expected for it, including the final newline and, in
// some messages, the blank before it.
struct Refusal {
  std::string text;
  std::string message;
};

// Each text has one edit, and the collected messages are compared whole, so a second message after
// the first would fail the case too. Numbers in messages are the values as read: 99999999999
// appears as 2147483647, and 2.256 is printed as 2.26.
TEST(Reader, RefusesEachFaultWithOneMessage) {
  // A 64-byte field holds 63 characters and the closing NUL, so 64 is the shortest length refused.
  // AcceptsWhatTheFormatAllows has the other side of the limit, 63.
  const std::string long_name(64, 'L');
  // In the case with 3 records declared, the third record starts at the word End, which reads as
  // the integer 0 and so falls outside the box [1 5] of axis n.
  const std::vector<Refusal> cases = {
      {with("ZAL 1.0", "ZAP 1.0"), "ZAL error: found 'ZAP' instead of 'ZAL' in line 2 \n"},
      {with("Integer [1 5]", "Integr [1 5]"), "ZAL error: Unknown data type 'Integr' in line 6.\n"},
      {with("Integer [1 5] [1 5]", "Enumerated [1 5] [1 5]"),
       "ZAL error: Enumerated data type is currently unsupported.\n"},
      {with("Integer [1 5]", "Integer [5 1]"), "ZAL error: invalid range data in line 6.\n"},
      {with("[-1.5 2.5]", "[2.5 -1.5]"), "ZAL error: invalid range data in line 7.\n"},
      {with("[-1.5 2.5]", "[nan 2.5]"), "ZAL error: invalid range data in line 7.\n"},
      {with("[-1.5 2.5]", "[-1.5 -nan]"), "ZAL error: invalid range data in line 7.\n"},
      {with("[0 9 0.0 0.5]", "[9 0 0.0 0.5]"), "ZAL error: invalid range data in line 8.\n"},
      {with("[0 9 0.0 0.5]", "[0 9 nan 0.5]"), "ZAL error: invalid range data in line 8.\n"},
      {with("Sampled(Periodic,Uniform)", "Sampled(Periodic)"),
       "ZAL error: nonuniform quantized/sampled data type in line 9  not supported yet.\n"},
      {with("Quantized(Uniform)", "Quantized"),
       "ZAL error: nonuniform quantized/sampled data type in line 8  not supported yet.\n"},
      {with("1.0 0.25]", "1.0 0]"), "ZAL error: invalid step size in line 9.\n"},
      {with("1.0 0.25]", "1.0 -0.25]"), "ZAL error: invalid step size in line 9.\n"},
      {with("1.0 0.25]", "1.0 NAN]"), "ZAL error: invalid step size in line 9.\n"},
      {with("[1 5] [1 5]", "[1 5] [0 5]"), "ZAL error: invalid bounding box data in line 6.\n"},
      {with("[1 5] [1 5]", "[1 5] [1 6]"), "ZAL error: invalid bounding box data in line 6.\n"},
      {with("[-1 2]", "[-2 2]"), "ZAL error: invalid bounding box data in line 7.\n"},
      {with("[-1 2]", "[-1 nan]"), "ZAL error: invalid bounding box data in line 7.\n"},
      {with("[2 7]", "[2 10]"), "ZAL error: invalid bounding box data in line 8.\n"},
      {with("Real(Periodic)", "Real()"), "ZAL error: Unknown type modifier ')' in line 7.\n"},
      {with("Real(Periodic)", "Real(Cyclic)"), "ZAL error: Unknown type modifier 'Cyclic' in line 7.\n"},
      {with("Quantized(Uniform)", "Quantized(Uniform Periodic)"),
       "ZAL error: list of axis type modifiers in line 8 is incomplete\n"},
      {with("Real(Periodic) [", "Real(Periodic) {"), "ZAL error: found '{-1.5' instead of '[' in line 7 \n"},
      {with("[-1.5 2.5] [-1 2]", "[-1.5 2.5) [-1 2]"), "ZAL error: found ')' instead of ']' in line 7 \n"},
      {with("  End Dimensions", "  End Dimension"),
       "ZAL error: found 'Dimension' instead of 'Dimensions' in line 10 \n"},
      {with("  Context\n", "  Contxt\n"),
       "ZAL error: either 'End' or 'Context' expected in line 11 instead of 'Contxt'.\n"},
      {with("units = mm", "units mm"), "ZAL error: found 'mm' instead of '=' in line 12 \n"},
      {with("(2 Records)", "(2 Record)"), "ZAL error: found 'Record' instead of 'Records' in line 16 \n"},
      {with("(2 Records)", "(-1 Records)"), "ZAL error: number of data records in line 16 cannot be less than 0.\n"},
      {with("1 -1.0 2 -3", "0 -1.0 2 -3"), "ZAL error: integer data point 0 is outside bounding box in line 17.\n"},
      {with("1 -1.0 2 -3", "99999999999 -1.0 2 -3"),
       "ZAL error: integer data point 2147483647 is outside bounding box in line 17.\n"},
      {with("5 2.0 7 3", "5 2.256 7 3"), "ZAL error: real data point 2.26 is outside bounding box in line 18.\n"},
      {with("5 2.0 7 3", "5 -inf 7 3"), "ZAL error: real data point -inf is outside bounding box in line 18.\n"},
      {with("1 -1.0 2 -3", "1 -1.0 1 -3"), "ZAL error: bin id 1 is outside bounding box in line 17.\n"},
      // Fewer values than declared: End and Data are taken as values.
      {with("(2 Records)", "(3 Records)"), "ZAL error: integer data point 0 is outside bounding box in line 19.\n"},
      {with("End Data\n", "End Dat\n"), "ZAL error: found 'Dat' instead of 'Data' in line 19 \n"},
      // Names longer than their 64-byte fields are refused, never cut.
      {with("Axis: n ", "Axis: " + long_name + " "),
       "ZAL error: axis label '" + long_name + "' in line 6 is longer than 63 characters.\n"},
      {with("n Scalar", "n " + long_name),
       "ZAL error: class label '" + long_name + "' in line 6 is longer than 63 characters.\n"},
      {with("units = cm", long_name + " = cm"),
       "ZAL error: context variable name '" + long_name + "' in line 13 is longer than 63 characters.\n"},
      {with("units = cm", "units = " + long_name),
       "ZAL error: context variable value '" + long_name + "' in line 13 is longer than 63 characters.\n"},
      // A NUL byte anywhere in what is read, a comment or the line that ends the data included.
      {with("units = mm", "units = m" + std::string(1, '\0') + "m"), "ZAL error: NUL byte in line 12\n"},
      {with("# a comment", "# a " + std::string(1, '\0') + "comment"), "ZAL error: NUL byte in line 3\n"},
      {with("5 2.0 7 3", "5 2.0 7 3" + std::string(1, '\0')), "ZAL error: NUL byte in line 18\n"},
      {with("End Data\n", "End Data" + std::string(1, '\0') + "\n"), "ZAL error: NUL byte in line 19\n"},
  };
  for (const Refusal& c : cases) {
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(c.text, r.get()), 0) << c.message;
    EXPECT_EQ(messages.text(), c.message);
    expect_empty(r.zat);
  }
}

// A line of kBase with blanks put before token, so that the token ends at the
// last byte of the line's first piece of 255 bytes; rest follows it.
std::string ending_at_piece_end(const std::string& before, const std::string& token, const std::string& rest) {
  // For "1 " and "2.256" this puts in 255 - 2 - 5 = 248 blanks, so the token fills bytes 251 to
  // 255. before and token together must not exceed 255 bytes, or the unsigned subtraction wraps
  // round.
  return before + std::string(255 - before.size() - token.size(), ' ') + token + rest;
}

// A token that ends at the last byte of a piece of a longer line lies in that
// piece: its message names that line, not the next piece's.
TEST(Reader, TokensEndingAtAPieceEndNameTheirOwnLine) {
  const std::string axis = "    Axis: n Scalar Integer [1 5] [1 5]\n";
  const std::string point = "1 -1.0 2 -3\n";
  const std::vector<Refusal> cases = {
      {with(axis, ending_at_piece_end("    Axis: n Scalar ", "Integr", " [1 5] [1 5]\n")),
       "ZAL error: Unknown data type 'Integr' in line 6.\n"},
      {with(axis, ending_at_piece_end("    Axis: n Scalar ", "Integr", "\n[1 5] [1 5]\n")),
       "ZAL error: Unknown data type 'Integr' in line 6.\n"},
      {with(point, ending_at_piece_end("", "0", " -1.0 2 -3\n")),
       "ZAL error: integer data point 0 is outside bounding box in line 17.\n"},
      {with(point, ending_at_piece_end("1 ", "2.256", " 2 -3\n")),
       "ZAL error: real data point 2.26 is outside bounding box in line 17.\n"},
      {with(point, ending_at_piece_end("1 -1.0 2 ", "9", "\n")),
       "ZAL error: bin id 9 is outside bounding box in line 17.\n"},
  };
  for (const Refusal& c : cases) {
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(c.text, r.get()), 0) << c.message;
    EXPECT_EQ(messages.text(), c.message);
  }
}

TEST(Reader, AxisCountFaultsLeaveTheRecordUntouched) {
  struct Case {
    const char* count;
    const char* message;
    // The value num_of_dimensions holds after the refusal: the count as parsed and clamped,
    // although no axis array is left to go with it.
    int stored;
  };
  const Case cases[] = {
      {"0", "ZAL error: number in 'Dimensions=0' in line 5 must greater than zero\n", 0},
      {"-3", "ZAL error: number in 'Dimensions=-3' in line 5 must greater than zero\n", -3},
      {"-99999999999", "ZAL error: number in 'Dimensions=-2147483648' in line 5 must greater than zero\n", INT32_MIN},
      // The axis array grows as axes arrive: a count beyond them is the fault it is.
      {"99999999999", "ZAL error: found 'End' instead of 'Axis' in line 10 \n", INT32_MAX},
  };
  for (const Case& c : cases) {
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(with("Dimensions=4", std::string("Dimensions=") + c.count), r.get()), 0);
    EXPECT_EQ(messages.text(), c.message);
    EXPECT_EQ(r->num_of_dimensions, c.stored);
    expect_empty(r.zat);
  }
}

TEST(Reader, AcceptsWhatTheFormatAllows) {
  // Nested with() calls work from the inside out. Where axis x shrinks to the single value 2.5,
  // the records are removed as well, because -1.0 and 2.0 would lie outside it. A nan is accepted
  // as a Real data value here, though the refusals above show that one in a range or a box is not.
  const std::vector<std::string> cases = {
      // Keywords in any case.
      with("Layout\n", "layout\n", with("End Data", "END DATA", with("Axis: n", "axis: n"))),
      // Equal range ends; a reversed box inside the range with no data.
      with("[-1.5 2.5] [-1 2]", "[2.5 2.5] [2.5 2.5]",
           with("1 -1.0 2 -3\n5 2.0 7 3\n", "", with("(2 Records)", "(0 Records)"))),
      // No context section.
      with("  Context\n    units = mm\n    units = cm\n  End Context\n", ""),
      // Modifiers on any type, one named twice.
      with("Integer [1 5]", "Integer(Uniform,Uniform) [1 5]"),
      // Two axes with the same label.
      with("Axis: x", "Axis: n"),
      // Not-a-number data on a Real axis.
      with("5 2.0 7 3", "5 nan 7 3"),
      // Names of 63 characters.
      with("units = mm", std::string(63, 'u') + " = " + std::string(63, 'v'),
           with("Axis: n", "Axis: " + std::string(63, 'n'))),
      // Comments inside words end the line.
      with("units = mm\n", "units = mm#ignored = x\n"),
  };
  for (const std::string& text : cases) {
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(text, r.get()), 1) << text << messages.text();
    EXPECT_EQ(messages.text(), "");
  }
}

TEST(Reader, TokensMaySpreadOverLinesInAnyWay) {
  Record canonical;
  ASSERT_EQ(read_text(kBase, canonical.get()), 1);
  // Without comments the file is one line of tokens; spread it one token per line too.
  std::string tokens;
  for (std::size_t i = 0; i < kBase.size(); ++i) {
    // The inner loop stops on the comment's newline and continue steps past it. No words run
    // together, because the newline before the comment has already given a blank.
    if (kBase[i] == '#') {
      while (kBase[i] != '\n') ++i;
      continue;
    }
    tokens += kBase[i] == '\n' ? ' ' : kBase[i];
  }
  // A blank becomes a newline and each single-character token gets a line of its own, so "[1 5]"
  // turns into four lines of tokens with empty lines between some of them. The other form, all on
  // one line, is longer than 255 bytes and so is read in more than one piece.
  std::string one_per_line;
  for (char c : tokens) {
    if (c == ' ') {
      one_per_line += '\n';
    } else if (std::string("[],=():").find(c) != std::string::npos) {
      one_per_line += std::string("\n") + c + "\n";
    } else {
      one_per_line += c;
    }
  }
  for (const std::string& text : {tokens, one_per_line}) {
    Record r;
    ASSERT_EQ(read_text(text, r.get()), 1);
    EXPECT_STREQ(r->axis[3].axis_class_label, "Orientation");
    EXPECT_EQ(r->axis[3].range._bins.step_size, 0.25f);
    EXPECT_EQ(r->axis[1].coordinate[1].real, 2.0f);
    EXPECT_STREQ(r->context_list->next->val, "cm");
  }
}

// An allocation of zero bytes may return null under the C standard, so a column sized by the
// record count alone could be missing here.
TEST(Reader, ZeroRecordsStillGiveEveryAxisItsColumn) {
  Record r;
  ASSERT_EQ(read_text(with("(2 Records)\n1 -1.0 2 -3\n5 2.0 7 3\n", "(0 Records)\n"), r.get()), 1);
  for (int a = 0; a < 4; ++a) EXPECT_NE(r->axis[a].coordinate, nullptr);
}

TEST(Reader, EveryCutGivesTheEndOfFileMessage) {
  // Cut the file after every token but the last.
  std::vector<std::size_t> cuts;
  // Characters that are tokens by themselves. One of them ends a token both when it is the current
  // character and when it comes next: "[1" can be cut after "[", and "5]" after "5".
  const std::string singles = "[],=():";
  for (std::size_t i = 0; i < kBase.size(); ++i) {
    char c = kBase[i];
    // Here the loop stops one character before the newline, which the next round then skips as a
    // blank.
    if (c == '#') {
      while (kBase[i + 1] != '\n') ++i;
      continue;
    }
    bool in_token = !std::isspace(static_cast<unsigned char>(c));
    if (!in_token) continue;
    char next = kBase[i + 1];
    if (singles.find(c) != std::string::npos || std::isspace(static_cast<unsigned char>(next)) ||
        singles.find(next) != std::string::npos) {
      cuts.push_back(i + 1);
    }
  }
  // The last cut comes after the Data of "End Data", where the file is already complete and is
  // read without a message.
  cuts.pop_back();
  // Guards the scan itself: if it found only a few cuts, the loop below would prove little.
  ASSERT_GT(cuts.size(), 80u);
  for (std::size_t cut : cuts) {
    std::string prefix = kBase.substr(0, cut);
    int pieces = 1;
    for (char c : prefix) pieces += c == '\n';
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(prefix, r.get()), 0) << prefix;
    EXPECT_EQ(messages.text(), "ZAL error: unexpected end of file in line " + std::to_string(pieces) + "\n") << prefix;
    expect_empty(r.zat);
  }
}

TEST(Reader, EveryReadStartsAfresh) {
  // A read that stops early leaves tokens on its last piece; they must not
  // reach the next read, and its line numbers start again from 1.
  Messages messages;
  {
    Record r;
    // The count 0 ends the read in the middle of the line, with "Axis : leftover tokens" still
    // unread.
    EXPECT_EQ(read_text("ZAL 1.0 Layout Dimensions = 0 Axis : leftover tokens\n", r.get()), 0);
  }
  messages.clear();
  Record r;
  EXPECT_EQ(read_text(with("Integer [1 5]", "Integr [1 5]"), r.get()), 0);
  EXPECT_EQ(messages.text(), "ZAL error: Unknown data type 'Integr' in line 6.\n");
  Record good;
  EXPECT_EQ(read_text(kBase, good.get()), 1);
}

TEST(Reader, StopsReadingAfterEndData) {
  InputFile in(kBase + "trailing text\nmore\n");
  Record r;
  ASSERT_EQ(ZALRead(in.get(), r.get()), 1);
  // The reader stops right after the newline of "End Data", so whoever owns the file can go on
  // reading from there.
  EXPECT_EQ(in.position(), static_cast<long>(kBase.size()));
}

// Each value takes 7 bytes, so 36 of them fill 252 and the first piece of 255 ends within the
// 37th, after its "0.". Taken separately, the halves would read as 0 and 5000, the latter outside
// the box.
TEST(Reader, LongLinesOfManyAxesReadWhole) {
  // What an older writer produced for 40 Real axes: a data line of 281 bytes.
  std::string text = "ZAL 1.0\nLayout\n  Dimensions=40\n";
  for (int a = 0; a < 40; ++a) {
    text += "    Axis:\ta" + std::to_string(a) + "\tScalar\tReal  \t[0.0000 1.0000] \t[0.0000 1.0000]\n";
  }
  text += "  End Dimensions\nEnd Layout\nData (2 Records)\n";
  std::string line;
  for (int a = 0; a < 40; ++a) line += "\t0.5000";
  ASSERT_EQ(line.size() + 1, 281u);
  text += line + "\n" + line + "\nEnd Data\n";
  Record r;
  Messages messages;
  ASSERT_EQ(read_text(text, r.get()), 1) << messages.text();
  for (int a = 0; a < 40; ++a) {
    EXPECT_EQ(r->axis[a].coordinate[0].real, 0.5f);
    EXPECT_EQ(r->axis[a].coordinate[1].real, 0.5f);
  }
}

TEST(Reader, NumbersReadTheSameUnderADecimalCommaLocale) {
  // The German locale writes the decimal point as a comma, so a locale-bound strtod would stop at
  // the point and read 1.75 as 1. That lies inside the box too, so the value has to be checked as
  // well as the result.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale installed";
  Record r;
  Messages messages;
  int result = read_text(with("5 2.0 7 3", "5 1.75 7 3"), r.get());
  // The locale belongs to the whole process. It is reset before the first assertion on the result,
  // which would otherwise leave the test with the locale still set.
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(result, 1) << messages.text();
  EXPECT_EQ(r->axis[1].coordinate[1].real, 1.75f);
}

// Data values take a fast path when they are plain numbers; every form must
// read as strtod and atoi (saturated) read it, wherever it lies in a piece.
TEST(Reader, DataValuesReadAsStrtodAndAtoi) {
  // The long digit strings go around the limits of 64-bit integers and of a double's 53 bits;
  // 9007199254740993 is 2^53 + 1, which no double holds. 3.4028236e38 overflows to infinity as a
  // float, and 1e-46 becomes 0. Text after a number is ignored, and "-", "." and "abc" read as 0.
  const std::vector<std::string> reals = {"0",
                                          "-0",
                                          "+1.5",
                                          "0.5000",
                                          "-999.9999",
                                          "123456789012345678",
                                          "1234567890123456789",
                                          "12345678901234567890",
                                          "9007199254740993",
                                          "0.1234567890123456789",
                                          ".5",
                                          "5.",
                                          "-.25",
                                          "1e3",
                                          "1.5E-3",
                                          "0x1p4",
                                          "inf",
                                          "-Infinity",
                                          "nan",
                                          "-nan",
                                          "1.5abc",
                                          "1.2.3",
                                          "-",
                                          ".",
                                          "abc",
                                          "3.4028236e38",
                                          "1e-46",
                                          "00000000000000000000007.25"};
  // Both 32-bit limits are passed by one, and one value exceeds 64 bits. Reading is decimal and
  // ends at the first character that does not fit: "0x10" gives 0, "1.9" gives 1, "42abc" gives
  // 42.
  const std::vector<std::string> ints = {"0",
                                         "-0",
                                         "+17",
                                         "42abc",
                                         "abc",
                                         "-",
                                         "2147483647",
                                         "2147483648",
                                         "-2147483649",
                                         "99999999999999999999",
                                         "0x10",
                                         "1.9",
                                         "000000000000000000000012"};
  // Both builds of the run's loop: AVX2's where the processor has it, and SSE2's.
  for (bool sse2_only : {false, true}) {
    daveda::use_sse2_only_for_testing(sse2_only);
    // The padding moves each real towards the end of a 255-byte piece. After 253 blanks only two
    // of its bytes fit, so anything longer is split between two pieces.
    for (std::size_t pad : {0u, 240u, 250u, 253u}) {
      // The longer list sets the number of records and the shorter one starts over: there are 28
      // reals and 13 integers, so record 13, counted from 0, takes the first integer again.
      std::size_t count = std::max(reals.size(), ints.size());
      // The ranges and boxes cover everything the two types can hold, infinities and clamped
      // integers included, so no value is refused by its box.
      std::string text =
          "ZAL 1.0 Layout Dimensions=2\n"
          "Axis: r Scalar Real [-inf inf] [-inf inf]\n"
          "Axis: i Scalar Integer [-2147483648 2147483647] [-2147483648 2147483647]\n"
          "End Dimensions End Layout Data (" +
          std::to_string(count) + " Records)\n";
      for (std::size_t k = 0; k < count; ++k) {
        text += std::string(pad, ' ') + reals[k % reals.size()] + " " + ints[k % ints.size()] + "\n";
      }
      text += "End Data\n";
      Record r;
      Messages messages;
      ASSERT_EQ(read_text(text, r.get()), 1) << messages.text();
      for (std::size_t k = 0; k < count; ++k) {
        const std::string& real = reals[k % reals.size()];
        // Rounded twice on purpose, to double and then to float, as the reader's results are
        // defined; strtof rounds once and may differ in the last bit.
        float expected = static_cast<float>(std::strtod(real.c_str(), nullptr));
        float actual = r->axis[0].coordinate[k].real;
        // Comparing bytes tells -0 from 0, which == does not. For nan only being a nan counts,
        // since its sign and payload may differ.
        EXPECT_TRUE(std::memcmp(&expected, &actual, sizeof expected) == 0 ||
                    (std::isnan(expected) && std::isnan(actual)))
            << real << " with " << pad << " blanks" << (sse2_only ? ", SSE2" : "");
        const std::string& integer = ints[k % ints.size()];
        // A value beyond 64 bits comes back from strtoll as the nearest long long limit, so
        // clamping to 32 bits still gives the right end.
        long long wide = std::strtoll(integer.c_str(), nullptr, 10);
        std::int32_t saturated = wide > INT32_MAX   ? INT32_MAX
                                 : wide < INT32_MIN ? INT32_MIN
                                                    : static_cast<std::int32_t>(wide);
        EXPECT_EQ(r->axis[1].coordinate[k].integer, saturated)
            << integer << " with " << pad << " blanks" << (sse2_only ? ", SSE2" : "");
      }
    }
  }
  // Later tests go back to the build chosen by the processor.
  daveda::use_sse2_only_for_testing(false);
}

// Random decimals of up to 24-bit mantissas and six decimals, most of them
// on the quick path: each must be the float that strtod's double rounds to.
TEST(Reader, ShortDecimalsReadAsStrtod) {
  // With a fixed seed, and remainders instead of the library's distributions, the same 100000
  // values come up on every platform, so a failure can be repeated.
  std::mt19937 random(4242);
  std::vector<std::string> values;
  for (int i = 0; i < 100000; ++i) {
    unsigned mantissa = static_cast<unsigned>(random() % (1u << 24));
    // Every fourth mantissa is one of the 64 largest below 2^24, where a float has no spare bits
    // left for an integer.
    if (i % 4 == 0) mantissa = (1u << 24) - 1 - static_cast<unsigned>(random() % 64);
    int decimals = static_cast<int>(random() % 7);
    const char* sign = random() % 2 ? "-" : "";
    unsigned scale = 1;
    for (int d = 0; d < decimals; ++d) scale *= 10;
    char text[32];
    if (decimals == 0) {
      std::snprintf(text, sizeof text, "%s%u", sign, mantissa);
    } else {
      // The fraction is padded with zeros to its full width: mantissa 1005 with 2 decimals gives
      // "10.05", where an unpadded 5 would give "10.5".
      std::snprintf(text, sizeof text, "%s%u.%0*u", sign, mantissa / scale, decimals, mantissa % scale);
    }
    values.push_back(text);
  }
  std::string text =
      "ZAL 1.0 Layout Dimensions=1 Axis: r Scalar Real [-inf inf] [-inf inf]\n"
      "End Dimensions End Layout Data (" +
      std::to_string(values.size()) + " Records)\n";
  for (const std::string& v : values) text += v + "\n";
  text += "End Data\n";
  for (bool sse2_only : {false, true}) {  // both builds of the run's loop
    daveda::use_sse2_only_for_testing(sse2_only);
    Record r;
    ASSERT_EQ(read_text(text, r.get()), 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
      float expected = static_cast<float>(std::strtod(values[i].c_str(), nullptr));
      // An assertion, so that a broken path stops at the first wrong value and does not report up
      // to 100000 of them.
      ASSERT_EQ(std::memcmp(&expected, &r->axis[0].coordinate[i].real, sizeof expected), 0)
          << values[i] << (sse2_only ? ", SSE2" : "");
    }
  }
  daveda::use_sse2_only_for_testing(false);
}

// Each file of tests/data/faults is refused with the message in the file
// of the same name ending in .message, whichever way it is read.
TEST(Reader, FaultFixturesGiveTheirMessagesEveryWay) {
  int fixtures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(DAVEDA_TEST_DATA) + "/faults")) {
    if (entry.path().extension() != ".zal") continue;
    std::filesystem::path message_path = entry.path();
    message_path.replace_extension(".message");
    const std::string text = read_file(entry.path().string());
    const std::string message = read_file(message_path.string());
    ASSERT_FALSE(message.empty()) << message_path;
    // Four ways and two builds make eight reads of each file, all of which must agree to the byte.
    for (fuzz::Way way : {fuzz::Way::Pieces, fuzz::Way::InPlace, fuzz::Way::Threads, fuzz::Way::FileThreads}) {
      for (bool sse2_only : {false, true}) {  // both builds of the run's loop
        daveda::use_sse2_only_for_testing(sse2_only);
        fuzz::ReadResult read;
        fuzz::read_one_way(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), way, read);
        std::string shown =
            entry.path().string() + " " + std::to_string(static_cast<int>(way)) + (sse2_only ? " SSE2" : "");
        EXPECT_EQ(read.result, 0) << shown;
        EXPECT_EQ(read.messages, message) << shown;
        // The collected messages and the last message must both equal the file's text, so the
        // refusal speaks exactly once.
        EXPECT_EQ(read.last, message) << shown;
        // This record is not held by a Record, so it is freed by hand after each read.
        ZALFree(&read.zat);
      }
    }
    daveda::use_sse2_only_for_testing(false);
    ++fixtures;
  }
  // A folder without .zal files would leave the loop with nothing to check, and the test would
  // pass without having read anything.
  EXPECT_GT(fixtures, 0);
}

// Only the sizes are compared, so a change to all_types.zal that adds an axis or a record needs
// these two numbers changed with it.
TEST(Reader, ExampleFixtureMatchesItsExpectedSummary) {
  Record r;
  Messages messages;
  std::string text = read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.zal");
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(read_text(text, r.get()), 1) << messages.text();
  EXPECT_EQ(r->num_of_dimensions, 5);
  EXPECT_EQ(r->num_of_points, 3);
}

}  // namespace
