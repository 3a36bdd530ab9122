// The calling thread's last error: kind, line and text of every failure that
// gives a message, kept per thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "support.hpp"

using testing_support::InputFile;
using testing_support::Messages;
using testing_support::read_text;
using testing_support::Record;

namespace {

// Provokes failures of the ZAL calls and checks what ZALLastError then holds: its kind, its line
// and the same text that Messages collected. Small texts built around one axis line make the reads
// fail at known places, while other cases call the library directly. Later tests check that a
// successful read clears the error and that each thread sees only its own. The last test covers
// how control characters are written out in messages.
const std::string kAxis = "ZAL 1.0\nLayout Dimensions=1\nAxis: n Scalar ";

std::string file_with(const std::string& axis_rest, const std::string& data = "2") {
  return kAxis + axis_rest + "\nEnd Dimensions End Layout\nData (1 Records)\n" + data + "\nEnd Data\n";
}

// A failure that gives a message: the kind and line its last error carries.
struct Case {
  const char* what;
  std::function<void()> fail;
  int kind;
  // The value is -1 where the error names no line, as for a null stream or a failed write.
  int line;
};

// The record is gone when this returns, so the error that the tests look at afterwards must not
// depend on it.
void read_fails(const std::string& text) {
  Record r;
  EXPECT_EQ(read_text(text, r.get()), 0);
}

void read_fails_on_null() {
  Record r;
  EXPECT_EQ(ZALRead(nullptr, r.get()), 0);
}

TEST(LastError, CarriesKindLineAndTheHandlersText) {
  const Case cases[] = {
      {"unknown type", [] { read_fails(file_with("Bogus [0 5] [0 5]")); }, ZAL_ERROR_SYNTAX, 3},
      {"end of input", [] { read_fails("ZAL 1.0\nLayout\n"); }, ZAL_ERROR_SYNTAX, 2},
      {"unexpected token", [] { read_fails("ZAL 1.0\nLayuot\n"); }, ZAL_ERROR_SYNTAX, 2},
      {"enumerated", [] { read_fails(file_with("Enumerated [0 5] [0 5]")); }, ZAL_ERROR_SYNTAX, -1},
      {"long label", [] { read_fails("ZAL 1.0\nLayout Dimensions=1\nAxis: " + std::string(64, 'x') + " Scalar"); },
       ZAL_ERROR_LIMIT, 3},
      {"long context name",
       [] {
         Record r;
         EXPECT_EQ(ZALAddContext(std::string(64, 'v').c_str(), "1", r.get()), 0);
       },
       ZAL_ERROR_LIMIT, -1},
      {"inverted range", [] { read_fails(file_with("Integer [5 0] [0 5]")); }, ZAL_ERROR_GEOMETRY, 3},
      {"zero step", [] { read_fails(file_with("Quantized(Uniform) [0 5 0.0 0] [0 5]")); }, ZAL_ERROR_GEOMETRY, 3},
      {"value outside box", [] { read_fails(file_with("Integer [0 5] [0 5]", "\n\n7")); }, ZAL_ERROR_VALUE, 8},
      {"no axes", [] { read_fails("ZAL 1.0 Layout\nDimensions=0\n"); }, ZAL_ERROR_VALUE, 2},
      {"no input stream", [] { read_fails_on_null(); }, ZAL_ERROR_STREAM, -1},
      {"full disk",
       [] {
         Record r;
         ASSERT_EQ(read_text(file_with("Integer [0 5] [0 5]"), r.get()), 1);
         // Writing to /dev/full fails for lack of space, but a short text may sit in the stdio
         // buffer until it is flushed. ZALWrite must therefore notice the failure before it
         // returns, not leave it to fclose.
         std::FILE* full = std::fopen("/dev/full", "w");
         ASSERT_NE(full, nullptr);
         EXPECT_EQ(ZALWrite(full, r.get(), ""), 0);
         std::fclose(full);
       },
       ZAL_ERROR_STREAM, -1},
      {"not certified",
       [] {
         Record r;
         // The record is allocated but never filled by a read, and the write must refuse it.
         ASSERT_EQ(ZALAlloc(1, 1, r.get()), 1);
         EXPECT_EQ(ZALWrite(stdout, r.get(), ""), 0);
       },
       ZAL_ERROR_RECORD, -1},
      {"flatten without bins",
       [] {
         Record r;
         ASSERT_EQ(ZALAlloc(1, 1, r.get()), 1);
         // The type is set by hand on a bare record, so the axis claims to be sampled with no bins
         // behind it.
         r->axis[0].axis_type = ZAL_SAMPLED;
         float* point = nullptr;
         EXPECT_EQ(ZALFlattenPoint(0, r.get(), &point), 0);
         // Harmless while point is still null; it matters only if the call yields a point after
         // all.
         std::free(point);
       },
       ZAL_ERROR_RECORD, -1},
  };
  for (const Case& c : cases) {
    // A new collector for each case, so that its text holds this case's message alone and can be
    // compared whole.
    Messages messages;
    c.fail();
    const ZALError* error = ZALLastError();
    EXPECT_EQ(error->kind, c.kind) << c.what;
    EXPECT_EQ(error->line, c.line) << c.what;
    EXPECT_EQ(std::string(error->message), messages.text()) << c.what;
  }
}

TEST(LastError, ClearedByTheNextReadOrWrite) {
  Messages messages;
  read_fails("ZAL 2.0\n");
  ASSERT_EQ(ZALLastError()->kind, ZAL_ERROR_SYNTAX);
  Record r;
  // The read has to succeed: a second failure would replace the old error instead of showing that
  // it is cleared.
  ASSERT_EQ(read_text(file_with("Integer [0 5] [0 5]"), r.get()), 1);
  EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_NONE);
  EXPECT_EQ(ZALLastError()->line, -1);
  EXPECT_STREQ(ZALLastError()->message, "");
}

TEST(LastError, IsKeptPerThread) {
  Messages messages;
  read_fails(file_with("Integer [5 0] [0 5]"));
  std::string seen;
  int other_kind = -1;
  std::thread other([&] {
    Messages quiet;
    // Taken before this thread has failed at anything, so it must be empty although the first
    // thread already holds an error. It is copied into a string that outlives the thread.
    seen = ZALLastError()->message;
    read_fails("ZAL 1.0\n");
    other_kind = ZALLastError()->kind;
  });
  // Both variables are written by the other thread, so they may be read only after the join.
  other.join();
  EXPECT_EQ(seen, "");
  EXPECT_EQ(other_kind, ZAL_ERROR_SYNTAX);
  // The other thread's syntax error came later, yet this thread still has its own geometry error.
  EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_GEOMETRY);
  EXPECT_STREQ(ZALLastError()->message, "ZAL error: invalid range data in line 3.\n");
}

}  // namespace

namespace {

// The result is the full escaped length without the terminating NUL, whether or not it fits, much
// as snprintf counts. The seven bytes of a\nb\tc\rd give 10, since each of the three controls
// becomes two characters.
TEST(Messages, ControlsEscapedAsMessagesShowThem) {
  struct Escape {
    std::string text, shown;
  };
  const Escape cases[] = {
      {"plain", "plain"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // other bytes unchanged
  };
  for (const Escape& c : cases) {
    char out[64];
    // The length is passed separately, so a NUL inside the text is escaped rather than ending it.
    EXPECT_EQ(ZALEscapeControls(c.text.data(), c.text.size(), out, sizeof out), c.shown.size()) << c.shown;
    EXPECT_EQ(std::string(out), c.shown);
  }
  char small[4];
  EXPECT_EQ(ZALEscapeControls("\n\n", 2, small, sizeof small), 4u);  // too small: cut, and the length tells
  // Four bytes leave room for three characters and the NUL, so the cut may fall inside an escape.
  EXPECT_EQ(std::string(small), "\\n\\");
  // A null buffer of size 0 only measures.
  EXPECT_EQ(ZALEscapeControls("abc", 3, nullptr, 0), 3u);
}

}  // namespace
