// gzip streams: ZALOpenInput and ZALOpenCompressing, against gzip data made
// and read by zlib itself, from files, pipes and memory; how their failures
// reach the reader and a caller reading them directly.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support.hpp"

using testing_support::data_then_comments;
using testing_support::flipped;
using testing_support::gunzip;
using testing_support::gzip;
using testing_support::InputFile;
using testing_support::Messages;
using testing_support::read_file;
using testing_support::Record;
using testing_support::write_text;

namespace {

std::string fixture() { return read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.zal"); }
std::string expected() { return read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.expected.zal"); }

std::string drain(std::FILE* fp) {
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) out.append(buffer, n);
  return out;
}

// The bytes through a pipe, written by a thread of their own.
class Pipe {
 public:
  explicit Pipe(std::string bytes) : bytes_(std::move(bytes)) {
    int fds[2];
    if (pipe(fds) != 0) return;
    writer_ = std::thread([this, fd = fds[1]] {
      std::size_t done = 0;
      while (done < bytes_.size()) {
        ssize_t n = write(fd, bytes_.data() + done, bytes_.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fd);
    });
    fp_ = fdopen(fds[0], "r");
  }
  ~Pipe() {
    if (fp_ != nullptr) std::fclose(fp_);  // a writer still writing then fails and ends
    if (writer_.joinable()) writer_.join();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  std::FILE* get() const { return fp_; }

 private:
  std::string bytes_;
  std::thread writer_;
  std::FILE* fp_ = nullptr;
};

enum class Source { File, Pipe, Memory };
const char* name_of(Source s) { return s == Source::File ? "file" : s == Source::Pipe ? "pipe" : "memory"; }

// bytes as a stream of the given kind, alive as long as it is.
struct Stream {
  Stream(Source source, const std::string& bytes) : copy(bytes) {
    if (source == Source::File) file.emplace(bytes);
    if (source == Source::Pipe) pipe.emplace(bytes);
    if (source == Source::Memory) memory = fmemopen(copy.data(), copy.size(), "r");
  }
  ~Stream() {
    if (memory != nullptr) std::fclose(memory);
  }
  std::FILE* get() const { return file ? file->get() : pipe ? pipe->get() : memory; }

  std::string copy;
  std::optional<InputFile> file;
  std::optional<Pipe> pipe;
  std::FILE* memory = nullptr;
};

// What goes in, how ZALOpenInput takes it, and what is read through it.
TEST(Compressed, InputIsInflatedFromEverySource) {
  const std::string text = fixture();
  const std::string half = text.substr(0, text.size() / 2);
  struct Case {
    const char* what;
    std::string bytes;
    int compressed;
  };
  const Case cases[] = {
      {"one member", gzip(text), 1}, {"two members one after another", gzip(half) + gzip(text.substr(half.size())), 1},
      {"plain text", text, 0},       {"no byte", "", 0},
      {"one byte", "Z", 0},
  };
  for (const Case& c : cases) {
    for (Source source : {Source::File, Source::Pipe, Source::Memory}) {
      SCOPED_TRACE(std::string(c.what) + " from a " + name_of(source));
      Stream in(source, c.bytes);
      int compressed = -1;
      std::FILE* fp = ZALOpenInput(in.get(), &compressed);
      ASSERT_NE(fp, nullptr);
      EXPECT_EQ(compressed, c.compressed);
      // Plain input that can be put back is handed back itself, where it stood.
      bool itself = c.compressed == 0 && source != Source::Pipe;
      EXPECT_EQ(fp == in.get(), itself);
      if (itself) {
        EXPECT_EQ(std::ftell(fp), 0);
      }
      EXPECT_EQ(drain(fp), c.compressed ? text : c.bytes);
      EXPECT_FALSE(std::ferror(fp));
      if (fp != in.get()) std::fclose(fp);
    }
  }
}

// ZALRead through the stream gives the record the plain text gives, and
// ZALOpenInput starts where the stream stands.
TEST(Compressed, ReadThroughTheStreamFromWhereItStands) {
  const std::string prefix = "some header bytes\n";
  InputFile in(prefix + gzip(fixture()));
  ASSERT_EQ(std::fseek(in.get(), static_cast<long>(prefix.size()), SEEK_SET), 0);
  std::FILE* fp = ZALOpenInput(in.get(), nullptr);
  ASSERT_NE(fp, nullptr);
  Record r;
  Messages messages;
  EXPECT_EQ(ZALRead(fp, r.get()), 1) << messages.text();
  std::fclose(fp);
  EXPECT_EQ(write_text(r.get(), "every type"), expected());

  InputFile plain("# a comment\n" + fixture());
  ASSERT_EQ(std::fseek(plain.get(), 12, SEEK_SET), 0);
  EXPECT_EQ(ZALOpenInput(plain.get(), nullptr), plain.get());
  EXPECT_EQ(plain.position(), 12);
}

// What ZALOpenCompressing writes is gzip that zlib reads back as the text
// ZALWrite gives; a failing fp fails fclose with its errno.
TEST(Compressed, OutputIsGzipAndWriteFailuresReachFclose) {
  Record r;
  ASSERT_EQ(testing_support::read_text(fixture(), r.get()), 1);
  std::FILE* file = std::tmpfile();
  std::FILE* gz = ZALOpenCompressing(file);
  ASSERT_NE(gz, nullptr);
  EXPECT_EQ(ZALWrite(gz, r.get(), "every type"), 1);
  EXPECT_EQ(std::fclose(gz), 0);
  EXPECT_FALSE(std::ferror(file));  // still open, and flushed
  std::rewind(file);
  std::string bytes = drain(file);
  std::fclose(file);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(gunzip(bytes), expected());

  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  gz = ZALOpenCompressing(full);
  ASSERT_NE(gz, nullptr);
  Messages messages;
  ZALWrite(gz, r.get(), "every type");
  errno = 0;
  EXPECT_NE(std::fclose(gz), 0);
  EXPECT_EQ(errno, ENOSPC);
  std::fclose(full);
}

// An inflating stream that fails says why: to the reader, which names the
// reason in its read error, and to a caller reading it, as the last error
// (without a message), again on every later read.
TEST(Compressed, FailuresSayWhyInWords) {
  // Enough points that the stream fails past the first lines.
  std::string text =
      "ZAL 1.0 Layout Dimensions=1\nAxis: n Scalar Integer [0 9] [0 9]\nEnd Dimensions End Layout\n"
      "Data (40000 Records)\n";
  for (int p = 0; p < 40000; ++p) text += "7\n";
  text += "End Data\n";
  const std::string whole = gzip(text);
  std::string check_changed = whole;
  check_changed[check_changed.size() - 8] ^= 0x55;  // the CRC-32 of the data
  std::string garbled = whole;
  garbled[10] |= 0x06;  // the first block's type: one there is not
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"cut short", whole.substr(0, whole.size() * 2 / 3), "compressed data ends early"},
      {"check changed", check_changed, "compressed data is corrupt: incorrect data check"},
      {"garbled", garbled, "compressed data is corrupt: invalid block type"},
  };
  for (const Case& c : cases) {
    for (Source source : {Source::File, Source::Pipe}) {
      SCOPED_TRACE(std::string(c.what) + " from a " + name_of(source));
      {
        Stream in(source, c.bytes);
        std::FILE* fp = ZALOpenInput(in.get(), nullptr);
        ASSERT_NE(fp, nullptr);
        Record r;
        Messages messages;
        EXPECT_EQ(ZALReadLast(fp, r.get()), 0);
        const ZALError* e = ZALLastError();
        EXPECT_EQ(e->kind, ZAL_ERROR_STREAM);
        std::string line = std::to_string(e->line);
        std::string start = "ZAL error: read error on the input stream in line " + line + ": " + c.reason;
        EXPECT_EQ(messages.text().substr(0, start.size()), start);
        EXPECT_EQ(messages.text().find('\n'), messages.text().size() - 1);
        if (c.reason == "compressed data ends early") {
          EXPECT_GT(e->line, 1);
        }
        std::fclose(fp);
      }
      Stream in(source, c.bytes);
      std::FILE* fp = ZALOpenInput(in.get(), nullptr);
      ASSERT_NE(fp, nullptr);
      Messages messages;
      for (int attempt = 0; attempt < 2; ++attempt) {
        drain(fp);
        EXPECT_TRUE(std::ferror(fp));
        EXPECT_EQ(errno, EIO);
        const ZALError* e = ZALLastError();
        EXPECT_EQ(e->kind, ZAL_ERROR_STREAM);
        EXPECT_EQ(e->line, -1);
        std::string start = "ZAL error: " + c.reason;
        EXPECT_EQ(std::string(e->message).substr(0, start.size()), start);
        std::clearerr(fp);
      }
      EXPECT_EQ(messages.text(), "");
      // Finishing the failed stream tells the same reason, as a message.
      EXPECT_EQ(ZALFinishInput(fp, nullptr), 0);
      EXPECT_EQ(messages.text(), "ZAL error: " + c.reason + "\n");
      std::fclose(fp);
    }
  }
}

// Damage that lies after what a read needs: the read takes the data set (the
// first with a changed value), and ZALFinishInput, reading on to the end of
// every member, refuses it.
TEST(Compressed, FinishingFindsDamageAfterTheDataSet) {
  const std::string text = data_then_comments();
  // Stored: a bit flipped in the text changes one character, and the
  // check sums still follow.
  const std::string whole = gzip(text, 0);
  const std::string more = gzip("# one more member\n", 0);
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"a digit of the first value (101.6608 to 101.7608)",
       flipped(whole, static_cast<long>(whole.find("101.6608") + 4)),
       "compressed data is corrupt: incorrect data check"},
      {"a comment's letter", flipped(whole, -40, 0x20), "compressed data is corrupt: incorrect data check"},
      {"the CRC-32", flipped(whole, -8), "compressed data is corrupt: incorrect data check"},
      {"the CRC-32's last byte", flipped(whole, -5, 0x80), "compressed data is corrupt: incorrect data check"},
      {"the length", flipped(whole, -4), "compressed data is corrupt: incorrect length check"},
      {"the length's last byte", flipped(whole, -1, 0x80), "compressed data is corrupt: incorrect length check"},
      {"the length cut short", whole.substr(0, whole.size() - 2), "compressed data ends early"},
      {"no trailer", whole.substr(0, whole.size() - 8), "compressed data ends early"},
      {"a second member's CRC-32", whole + flipped(more, -8), "compressed data is corrupt: incorrect data check"},
      {"a second member cut short", whole + more.substr(0, more.size() - 1), "compressed data ends early"},
      {"a second member of magic bytes alone", whole + "\x1f\x8b", "compressed data ends early"},
      {"a second member of another method", whole + "\x1f\x8b\x07" + std::string(16, '\0'),
       "compressed data is corrupt: unknown compression method"},
  };
  for (const Case& c : cases) {
    for (Source source : {Source::File, Source::Pipe}) {
      SCOPED_TRACE(std::string(c.what) + " from a " + name_of(source));
      Stream in(source, c.bytes);
      std::FILE* fp = ZALOpenInput(in.get(), nullptr);
      ASSERT_NE(fp, nullptr);
      Record r;
      Messages messages;
      ASSERT_EQ(ZALReadLast(fp, r.get()), 1) << "the damage must lie past what the read looks at: " << messages.text();
      int trailing = -1;
      errno = 0;
      EXPECT_EQ(ZALFinishInput(fp, &trailing), 0);
      EXPECT_EQ(errno, EIO);
      EXPECT_EQ(trailing, 0);
      EXPECT_EQ(messages.text(), "ZAL error: " + c.reason + "\n");
      EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_STREAM);
      EXPECT_EQ(ZALLastError()->line, -1);
      // And again, the same way.
      messages.clear();
      EXPECT_EQ(ZALFinishInput(fp, nullptr), 0);
      EXPECT_EQ(messages.text(), "ZAL error: " + c.reason + "\n");
      std::fclose(fp);
    }
  }
}

// Bytes after a complete member that begin no other are dropped and noted;
// members one after another still read as one.
TEST(Compressed, TrailingBytesAreIgnoredAndNoted) {
  const std::string text = fixture();
  const std::string half = text.substr(0, text.size() / 2);
  const std::string two = gzip(half) + gzip(text.substr(half.size()));
  struct Case {
    const char* what;
    std::string bytes;
    int trailing;
  };
  const Case cases[] = {
      {"one member", gzip(text), 0},
      {"two members", two, 0},
      {"a zero byte", gzip(text) + std::string(1, '\0'), 1},
      {"zero padding", gzip(text) + std::string(70000, '\0'), 1},
      {"zero padding after two members", two + std::string(512, '\0'), 1},
      {"text", gzip(text) + "some text\n", 1},
      {"a lone first magic byte", gzip(text) + "\x1f", 1},
      {"magic bytes after a first byte that is none", gzip(text) + "\x1f\x1f\x8b" + gzip(text), 1},
  };
  for (const Case& c : cases) {
    for (Source source : {Source::File, Source::Pipe, Source::Memory}) {
      SCOPED_TRACE(std::string(c.what) + " from a " + name_of(source));
      Stream in(source, c.bytes);
      Messages messages;
      std::FILE* fp = ZALOpenInput(in.get(), nullptr);
      ASSERT_NE(fp, nullptr);
      EXPECT_EQ(drain(fp), text);
      EXPECT_FALSE(std::ferror(fp));
      int trailing = -1;
      EXPECT_EQ(ZALFinishInput(fp, &trailing), 1);
      EXPECT_EQ(trailing, c.trailing);
      std::fclose(fp);

      // Through the reader, finished before the end was reached.
      Stream again(source, c.bytes);
      fp = ZALOpenInput(again.get(), nullptr);
      ASSERT_NE(fp, nullptr);
      Record r;
      EXPECT_EQ(ZALRead(fp, r.get()), 1);
      trailing = -1;
      EXPECT_EQ(ZALFinishInput(fp, &trailing), 1);
      EXPECT_EQ(trailing, c.trailing);
      EXPECT_EQ(write_text(r.get(), "every type"), expected());
      EXPECT_EQ(messages.text(), "");
      std::fclose(fp);
    }
  }
}

// Where a member ends at or beside the end of a chunk read from a file (64
// KiB), what follows is still told apart rightly: the magic bytes of another
// member split across two chunks, or the first byte of trailing zeros.
TEST(Compressed, WhatFollowsAMemberIsToldAcrossChunks) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::string second = "# the second member\n";
  const std::string text = fixture();
  const std::string plain = gzip(text);
  for (std::size_t size : {kChunk - 2, kChunk - 1, kChunk}) {
    // The member with a header comment (FCOMMENT) that makes it size bytes.
    std::string first = plain.substr(0, 10) + std::string(size - plain.size() - 1, 'c') + '\0' + plain.substr(10);
    first[3] = 0x10;
    ASSERT_EQ(first.size(), size);
    for (bool member : {true, false}) {
      SCOPED_TRACE("a member of " + std::to_string(size) + " bytes, then " + (member ? "another" : "zeros"));
      InputFile in(first + (member ? gzip(second, 0) : std::string(4, '\0')));
      std::FILE* fp = ZALOpenInput(in.get(), nullptr);
      ASSERT_NE(fp, nullptr);
      EXPECT_EQ(drain(fp), member ? text + second : text);
      int trailing = -1;
      EXPECT_EQ(ZALFinishInput(fp, &trailing), 1);
      EXPECT_EQ(trailing, member ? 0 : 1);
      std::fclose(fp);
    }
  }
}

// A stream that inflates nothing is not read: fp itself stays where it
// stands, and plain text from a pipe is still there to be read.
TEST(Compressed, FinishingPlainInputReadsNothing) {
  const std::string text = fixture();
  for (Source source : {Source::File, Source::Pipe, Source::Memory}) {
    SCOPED_TRACE(name_of(source));
    Stream in(source, text);
    Messages messages;
    std::FILE* fp = ZALOpenInput(in.get(), nullptr);
    ASSERT_NE(fp, nullptr);
    long before = std::ftell(fp);
    int trailing = -1;
    EXPECT_EQ(ZALFinishInput(fp, &trailing), 1);
    EXPECT_EQ(trailing, 0);
    EXPECT_EQ(std::ftell(fp), before);
    EXPECT_EQ(drain(fp), text);
    EXPECT_EQ(messages.text(), "");
    if (fp != in.get()) std::fclose(fp);
  }
  // A stream of the caller's own is none of the library's.
  InputFile plain(gzip(text));
  EXPECT_EQ(ZALFinishInput(plain.get(), nullptr), 1);
  EXPECT_EQ(plain.position(), 0);
}

// gzip handed to the reader itself is told as such, not quoted byte by byte.
TEST(Compressed, ReaderSaysTheInputIsCompressed) {
  InputFile in(gzip(fixture()));
  for (auto read : {&ZALRead, &ZALReadLast}) {
    std::rewind(in.get());
    Record r;
    Messages messages;
    EXPECT_EQ(read(in.get(), r.get()), 0);
    EXPECT_EQ(messages.text(), "ZAL error: the input is gzip-compressed; read it through ZALOpenInput\n");
    EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_SYNTAX);
    EXPECT_EQ(ZALLastError()->line, 1);
  }
}

TEST(Compressed, StreamsThatCannotBeOpened) {
  Messages messages;
  EXPECT_EQ(ZALOpenInput(nullptr, nullptr), nullptr);
  EXPECT_EQ(messages.text(), "ZAL error: no input stream to read from\n");
  EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_STREAM);
  messages.clear();
  int trailing = -1;
  EXPECT_EQ(ZALFinishInput(nullptr, &trailing), 0);
  EXPECT_EQ(trailing, 0);
  EXPECT_EQ(messages.text(), "ZAL error: no input stream to read from\n");
  EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_STREAM);
  messages.clear();
  EXPECT_EQ(ZALOpenCompressing(nullptr), nullptr);
  EXPECT_EQ(messages.text(), "ZAL error: no output stream to write to\n");
  messages.clear();

  std::FILE* write_only = std::tmpfile();
  std::FILE* reopened = fdopen(dup(fileno(write_only)), "w");
  ASSERT_NE(reopened, nullptr);
  int compressed = -1;
  EXPECT_EQ(ZALOpenInput(reopened, &compressed), nullptr);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(messages.text(), std::string("ZAL error: read error on the input stream: ") + std::strerror(EBADF) + "\n");
  EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_STREAM);
  EXPECT_EQ(compressed, 0);
  std::fclose(reopened);
  std::fclose(write_only);
}

}  // namespace
