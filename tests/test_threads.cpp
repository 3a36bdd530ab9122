// Reading in place and with threads gives what reading piece by piece gives:
// the same result, messages, last error, record, stream position and stream
// flags, for every fixture, corpus file and hostile input; writing with
// threads gives the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz/harness.hpp"
#include "support.hpp"
#include "threads.hpp"

using testing_support::Messages;
using testing_support::read_file;
using testing_support::Record;

namespace {

std::string every_way(const std::string& text) {
  return fuzz::read_every_way(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Threads, SetThreadsGivesThePreviousSetting) {
  int start = ZALSetThreads(-1);
  EXPECT_EQ(ZALSetThreads(3), start);
  EXPECT_EQ(ZALSetThreads(-5), 3);  // a negative count changes nothing
  EXPECT_EQ(ZALSetThreads(100000), 3);
  EXPECT_EQ(ZALSetThreads(INT_MAX), ZAL_MAX_THREADS);  // capped
  EXPECT_EQ(ZALSetThreads(ZAL_MAX_THREADS), ZAL_MAX_THREADS);
  EXPECT_EQ(ZALSetThreads(0), ZAL_MAX_THREADS);
  int other = -1;
  std::thread([&] { other = ZALSetThreads(-1); }).join();  // each thread has its own
  EXPECT_EQ(other, start);
  ZALSetThreads(start);
}

TEST(Threads, EveryFileReadsTheSameEveryWay) {
  std::vector<std::filesystem::path> roots = {
      DAVEDA_TEST_DATA, DAVEDA_SOURCE "/examples", DAVEDA_SOURCE "/fuzz/corpus/reader",
      DAVEDA_SOURCE "/fuzz/corpus/roundtrip", DAVEDA_SOURCE "/fuzz/regressions"};
  int files = 0;
  for (const auto& root : roots) {
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(every_way(read_file(entry.path().string())), "") << entry.path();
      ++files;
    }
  }
  EXPECT_GT(files, 0);
}

// A data section of many blocks: points of an Integer, a Real and a
// Quantized axis, one per line, with a change made at one place.
std::string head(int points) {
  return "ZAL 1.0\nLayout Dimensions=3\nAxis: n Scalar Integer [-1000 1000] [-999 999]\n"
         "Axis: x Position Real [-10 10] [-9 9]\nAxis: q Angle Quantized(Uniform) [0 99 0.0 0.5] [0 99]\n"
         "End Dimensions Context a = b End Context End Layout\nData (" +
         std::to_string(points) + " Records)\n";
}

std::string line_of(int p) {
  return "\t" + std::to_string(p % 1999 - 999) + "\t" + std::to_string((p % 1800 - 900) / 100.0).substr(0, 6) + "\t" +
         std::to_string(p % 100) + "\n";
}

std::string data_set(int points, int at, const std::string& change, bool replace_line = false) {
  std::string text = head(points);
  for (int p = 0; p < points; ++p) {
    if (p == at) {
      text += change;
      if (replace_line) continue;
    }
    text += line_of(p);
  }
  return text + "End Data\n# End of file\n";
}

TEST(Threads, HostileDataSectionsReadTheSameEveryWay) {
  const int points = 1500;  // about 30 KB: some sixty blocks of 512 bytes
  const std::vector<std::string> lines_changed = {
      "\t2000\t0.5\t1\n",                            // an integer outside its box
      "\t1\t9.5\t1\n",                               // a real outside its box
      "\t1\t0.5\t100\n",                             // a bin outside its box
      "\t1\tnan\t1\n",                               // a missing value
      "\t1\t1e-3\t+7\n",                             // numbers that are not plain
      "\t1\t0.25\n",                                 // a value short: everything after shifts
      "\t1\t0.25\t3\t4\n",                           // a value too many
      "\t1 # a comment\n\t0.5\t3\n",                 // a comment inside a point
      std::string("\t1\t0.5\t3\0junk\n", 14),        // a NUL byte, refused
      "\t1\t" + std::string(300, ' ') + "0.5\t3\n",  // a line over 255 bytes
      "\t1\t0." + std::string(300, '5') + "\t3\n",   // a token over 255 bytes
      "\t1\t0.5\t3\r\n",                             // a carriage return
      "\t[\t)\t=\n",                                 // single tokens as values
      "\t1\n\t0.5\n\t3\n",                           // one value per line
      "\t1\t0.5\t3\t2\t0.5\t3\n",                    // two points on a line
      "#" + std::string(600, 'c') + "\n",            // a long comment line
      "\t1\t0.5\t3 End Data\n",                      // the end too early
  };
  for (int at : {0, 1, 7, 500, 1499}) {
    for (const std::string& change : lines_changed) {
      EXPECT_EQ(every_way(data_set(points, at, change, true)), "") << "at " << at << ": " << change;
      EXPECT_EQ(every_way(data_set(points, at, change, false)), "") << "before " << at << ": " << change;
    }
  }
  std::string plain = data_set(points, -1, "");
  const std::vector<std::string> texts = {
      plain,
      plain + "trailing words\n",
      plain.substr(0, plain.size() - 30),                              // the input ends inside the data
      plain.substr(0, plain.find("End Data")),                         // no end
      plain.substr(0, plain.find("End Data") - 1),                     // no newline after the last value
      head(points) + "1 0.5 2\n" + plain.substr(head(points).size()),  // a value beside the count
      head(2147483647) + plain.substr(head(points).size(), 20000),     // a count beyond the data
  };
  for (const std::string& text : texts) EXPECT_EQ(every_way(text), "") << text.substr(0, 200);
}

// Read in place by one thread with the windows the library takes by itself,
// so that one run holds thousands of values, against piece by piece: what
// differs, or "".
std::string in_whole_windows(const std::string& text, bool sse2_only) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  fuzz::ReadResult reference, read;
  fuzz::read_one_way(data, text.size(), fuzz::Way::Pieces, reference);
  void* previous_user = nullptr;
  ZALMessageHandler previous = ZALGetMessageHandler(&previous_user);
  ZALSetMessageHandler(fuzz::collect, &read.messages);
  int threads = ZALSetThreads(1);
  daveda::use_sse2_only_for_testing(sse2_only);
  ZALInit(&read.zat);
  fuzz::Cookie cookie{data, text.size()};
  std::FILE* fp = fuzz::open_way(fuzz::Way::InPlace, cookie);
  read.result = ZALRead(fp, &read.zat);
  daveda::use_sse2_only_for_testing(false);
  const ZALError* e = ZALLastError();
  read.kind = e->kind;
  read.line = e->line;
  read.last = e->message;
  fuzz::note_stream(fp, fuzz::Way::InPlace, cookie, read);
  std::fclose(fp);
  ZALSetThreads(threads);
  ZALSetMessageHandler(previous, previous_user);
  std::string found = fuzz::difference(reference, read);
  ZALFree(&reference.zat);
  ZALFree(&read.zat);
  return found;
}

// A run's values are stored first and their boxes tested some thousand at a
// time: a value outside its box, or one that is not plain, anywhere in a long
// run still stops the read where reading piece by piece stops, with the same
// message, line, position and values, in both builds of the value loop.
TEST(Threads, FaultsDeepInALongRunReadTheSameInPlace) {
  const int points = 3000;
  const std::vector<std::string> lines_changed = {
      "\t2000\t0.5\t1\n",   // an integer outside its box
      "\t-1000\t0.5\t1\n",  // the integer at the edge of its box
      "\t1\t9.5\t1\n",      // a real outside its box
      "\t1\t-9.0\t1\n",     // the real at the edge of its box
      "\t1\t-0.0\t1\n",     // a negative zero, inside
      "\t1\t0.5\t100\n",    // a bin outside its box
      "\t1\tnan\t1\n",      // not a plain number
      "\t1\t1e-3\t+7\n",    // numbers that are not plain
      "\t1\t0.25\n",        // a value short: everything after shifts
  };
  for (bool sse2_only : {false, true}) {
    EXPECT_EQ(in_whole_windows(data_set(points, -1, ""), sse2_only), "");
    for (int at : {0, 1, 2, 333, 1000, 1001, 2017, 2998, 2999}) {
      for (const std::string& change : lines_changed) {
        EXPECT_EQ(in_whole_windows(data_set(points, at, change, true), sse2_only), "")
            << "at " << at << ": " << change << (sse2_only ? " (SSE2)" : "");
      }
    }
    // A value outside its box at every point of a shorter set, on each axis
    // in turn, so that some lie next to where a test of the boxes ends.
    const std::string outside[] = {lines_changed[0], lines_changed[2], lines_changed[5]};
    for (int at = 0; at < 1200; ++at) {
      const std::string& change = outside[at % 3];
      EXPECT_EQ(in_whole_windows(data_set(1200, at, change, true), sse2_only), "")
          << "at " << at << ": " << change << (sse2_only ? " (SSE2)" : "");
    }
  }
}

// A value that ends at the last byte of a line's first piece lies in that
// piece, which every way of reading names, after many blocks that threads
// parse, and whatever follows the value.
TEST(Threads, ValuesEndingAtAPieceEndNameTheirOwnLineEveryWay) {
  // before, blanks, then value ending at byte 255, then rest.
  auto line = [](const std::string& before, const std::string& value, const std::string& rest) {
    return before + std::string(255 - before.size() - value.size(), ' ') + value + rest;
  };
  struct Case {
    std::string line;
    std::string message;  // up to the line's number
    int pieces_on;        // the piece of the line that the fault lies in, from 0
  };
  const Case cases[] = {
      {line("\t1\t0.5\t", "100", "\n"), "ZAL error: bin id 100 is outside bounding box in line ", 0},
      {line("\t", "2000", "\t0.5\t3\n"), "ZAL error: integer data point 2000 is outside bounding box in line ", 0},
      {line("\t1\t", "9.5", " \t3\n"), "ZAL error: real data point 9.50 is outside bounding box in line ", 0},
      {line("\t1\t", "0.5", "\t100\n"), "ZAL error: bin id 100 is outside bounding box in line ", 1},
  };
  for (const Case& c : cases) {
    std::string text = data_set(1500, 1000, c.line, true);
    std::size_t at = text.find(c.line);
    int number = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    std::string expected = c.message + std::to_string(number + c.pieces_on) + ".\n";
    for (fuzz::Way way : {fuzz::Way::Pieces, fuzz::Way::InPlace, fuzz::Way::Threads, fuzz::Way::FileThreads}) {
      fuzz::ReadResult read;
      fuzz::read_one_way(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), way, read);
      EXPECT_EQ(read.messages, expected) << static_cast<int>(way);
      EXPECT_EQ(read.line, number + c.pieces_on) << static_cast<int>(way);
      ZALFree(&read.zat);
    }
  }
}

// A NUL byte is refused with the line piece that holds it, wherever it lies
// in the data section and however that is read: after many blocks that
// threads parse, the block that holds it is read as one thread reads it.
TEST(Threads, NulBytesAreRefusedWithTheirLineEveryWay) {
  const std::string nul(1, '\0');
  struct Case {
    std::string line;
    int pieces_on;  // the piece of the line that holds the NUL, from 0
  };
  const Case cases[] = {
      {"\t2" + nul + "0\t0.5\t3\n", 0},  // inside a value: 200 must not read as 2
      {"\t1\t0.5\t3" + nul + "\n", 0},   // after the last value
      {nul + "\t1\t0.5\t3\n", 0},        // at the start of the line
      {"\t1\t0.5\t3 # a " + nul + " in a comment\n", 0},
      {"\t1\t" + std::string(300, ' ') + "0.5" + nul + "\t3\n", 1},  // in a long line's second piece
      {"#" + std::string(300, 'c') + nul + "\n", 1},                 // in the rest of a long comment
  };
  for (int at : {0, 900, 1499}) {
    for (const Case& c : cases) {
      std::string text = data_set(1500, at, c.line, true);
      std::size_t where = text.find(c.line);
      int number = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(where), '\n'));
      int line = number + c.pieces_on;
      std::string expected = "ZAL error: NUL byte in line " + std::to_string(line) + "\n";
      for (fuzz::Way way : {fuzz::Way::Pieces, fuzz::Way::InPlace, fuzz::Way::Threads, fuzz::Way::FileThreads}) {
        fuzz::ReadResult read;
        fuzz::read_one_way(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), way, read);
        std::string what = "at " + std::to_string(at) + ", way " + std::to_string(static_cast<int>(way));
        EXPECT_EQ(read.result, 0) << what;
        EXPECT_EQ(read.messages, expected) << what;
        EXPECT_EQ(read.kind, ZAL_ERROR_SYNTAX) << what;
        EXPECT_EQ(read.line, line) << what;
        ZALFree(&read.zat);
      }
    }
  }
}

// Columns that grow while blocks are parsed: a thread may write only while
// no other moves the columns, whether or not its own block needs the room.
TEST(Threads, ColumnsGrowingUnderParsingThreads) {
  constexpr int kPoints = 300000;  // eight columns of 65536 values at first: they grow three times
  std::string text = "ZAL 1.0 Layout Dimensions=8\n";
  for (int a = 0; a < 8; ++a) text += "Axis: a" + std::to_string(a) + " Scalar Integer [0 99] [0 99]\n";
  text += "End Dimensions End Layout\nData (" + std::to_string(kPoints) + " Records)\n";
  for (int p = 0; p < kPoints; ++p) {
    for (int a = 0; a < 8; ++a) text += std::to_string((p + a) % 100) + (a < 7 ? " " : "\n");
  }
  text += "End Data\n";
  int threads = ZALSetThreads(8);
  daveda::set_block_bytes_for_testing(4096, 3);
  // The race shows in some reads only; fewer rounds under the slow tools,
  // which set DAVEDA_LONG_LINE_BYTES.
  int rounds = std::getenv("DAVEDA_LONG_LINE_BYTES") != nullptr ? 2 : 10;
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    testing_support::InputFile in(text);
    Record r;
    ASSERT_EQ(ZALRead(in.get(), r.get()), 1);
    for (int a = 0; a < 8; ++a) {
      for (int p = 0; p < kPoints; ++p) wrong += r->axis[a].coordinate[p].integer != (p + a) % 100;
    }
  }
  daveda::set_block_bytes_for_testing(0, 0);
  ZALSetThreads(threads);
  EXPECT_EQ(wrong, 0);
}

// Columns of several huge pages, at their final size from the start, whose
// pages the workers fault in ahead of their values (in shares fewer and more
// than the pages): the same values as one thread reads, for any count.
TEST(Threads, LargeColumnsReadTheSameWithAnyThreads) {
  constexpr int kPoints = 600000;  // 2.4 MB a column
  std::string text =
      "ZAL 1.0 Layout Dimensions=3\nAxis: n Scalar Integer [-1000 1000] [-999 999]\n"
      "Axis: x Position Real [-10 10] [-9 9]\nAxis: k Scalar Integer [0 99] [0 99]\n"
      "End Dimensions End Layout\nData (" +
      std::to_string(kPoints) + " Records)\n";
  for (int p = 0; p < kPoints; ++p) {
    text += std::to_string(p % 1999 - 999) + " " + std::to_string((p % 1800 - 900) / 100.0).substr(0, 5) + " " +
            std::to_string(p % 100) + "\n";
  }
  text += "End Data\n";
  testing_support::InputFile in(text);
  auto read_with = [&](int threads, Record& r) {
    int before = ZALSetThreads(threads);
    std::rewind(in.get());
    int result = ZALRead(in.get(), r.get());
    ZALSetThreads(before);
    return result;
  };
  Record one;
  ASSERT_EQ(read_with(1, one), 1);
  const bool slow = std::getenv("DAVEDA_LONG_LINE_BYTES") != nullptr;
  for (int threads : slow ? std::vector<int>{3} : std::vector<int>{2, 3, 8, 15}) {
    Record many;
    ASSERT_EQ(read_with(threads, many), 1) << threads << " threads";
    ASSERT_EQ(many->num_of_points, kPoints);
    int wrong = 0;
    for (int a = 0; a < 3; ++a) {
      for (int p = 0; p < kPoints; ++p)
        wrong += many->axis[a].coordinate[p].integer != one->axis[a].coordinate[p].integer;
    }
    EXPECT_EQ(wrong, 0) << threads << " threads";
  }
}

TEST(Threads, RandomDataSectionsReadTheSameEveryWay) {
  std::mt19937 random(2024);
  const std::string alphabet = "0123456789-+.e \t\n\n\n#[]():=nax\r\v";
  for (int round = 0; round < 300; ++round) {
    int points = 50 + static_cast<int>(random() % 400);
    std::string text = data_set(points, -1, "");
    std::size_t data = head(points).size();
    int edits = static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = data + random() % (text.size() - data);
      text[at] = alphabet[random() % alphabet.size()];
    }
    if (round % 7 == 0) text.insert(data + random() % (text.size() - data), 1, '\0');
    EXPECT_EQ(every_way(text), "") << round;
  }
}

// A seekable stream that fails once with the given errno after fail_at bytes.
struct Faulty {
  std::string text;
  long fail_at;
  long at = 0;
  bool failed = false;
};

ssize_t faulty_read(void* cookie, char* buffer, std::size_t size) {
  auto* f = static_cast<Faulty*>(cookie);
  if (!f->failed && f->at >= f->fail_at) {
    f->failed = true;
    errno = EIO;
    return -1;
  }
  long size_left = static_cast<long>(f->text.size());
  long limit = f->failed || f->fail_at > size_left ? size_left : f->fail_at;
  if (f->at >= limit) return 0;
  std::size_t n = std::min(size, static_cast<std::size_t>(limit - f->at));
  std::memcpy(buffer, f->text.data() + f->at, n);
  f->at += static_cast<long>(n);
  return static_cast<ssize_t>(n);
}

int faulty_seek(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<Faulty*>(cookie);
  long to = whence == SEEK_SET   ? static_cast<long>(*offset)
            : whence == SEEK_CUR ? f->at + static_cast<long>(*offset)
                                 : static_cast<long>(f->text.size());
  f->at = to;
  *offset = to;
  return 0;
}

// A stream that fails is a read error at the same line, however it is read.
TEST(Threads, ReadErrorsAreTheSameEveryWay) {
  std::string text = data_set(1500, -1, "");
  for (long fail_at :
       {0L, 100L, 300L, 4000L, 20000L, static_cast<long>(text.size()) - 30, static_cast<long>(text.size()) + 10}) {
    std::vector<std::string> messages;
    std::vector<int> results;
    std::vector<std::pair<int, int>> flags;  // end of file, error
    for (int way = 0; way < 3; ++way) {
      Faulty f{text, fail_at};
      cookie_io_functions_t io{faulty_read, nullptr, way == 0 ? nullptr : faulty_seek, nullptr};
      std::FILE* fp = fopencookie(&f, "r", io);
      int threads = ZALSetThreads(way == 2 ? 4 : 1);
      daveda::set_block_bytes_for_testing(way == 0 ? 0 : 512, 3);
      Record r;
      Messages m;
      results.push_back(ZALRead(fp, r.get()));
      messages.push_back(m.text());
      flags.emplace_back(std::feof(fp) != 0, std::ferror(fp) != 0);
      daveda::set_block_bytes_for_testing(0, 0);
      ZALSetThreads(threads);
      std::fclose(fp);
    }
    EXPECT_EQ(flags[1], flags[0]) << fail_at;
    EXPECT_EQ(flags[2], flags[0]) << fail_at;
    EXPECT_EQ(results[1], results[0]) << fail_at;
    EXPECT_EQ(results[2], results[0]) << fail_at;
    EXPECT_EQ(messages[1], messages[0]) << fail_at;
    EXPECT_EQ(messages[2], messages[0]) << fail_at;
  }
}

// After a read, the tokenizer goes on with the rest of the line that held
// "End Data", and the stream stands after it.
// Records one after another in a regular file: the threads read each from
// where the one before left the stream, not from the start of the file.
TEST(Threads, RecordsOneAfterAnotherInAFile) {
  const std::string text = "# leading words\n" + data_set(1500, -1, "") + data_set(900, 450, "\t7\t0.5\t1\n", true);
  struct Reading {
    std::vector<long> positions;
    std::vector<std::vector<std::int32_t>> first_axis;
  };
  auto read_all = [&](int threads) {
    Reading reading;
    std::FILE* fp = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), fp);
    std::rewind(fp);
    char token[ZAL_TOKEN_SIZE];
    EXPECT_EQ(NextToken(fp, token), 1);  // the comment is skipped, "ZAL" taken: put it back
    std::fseek(fp, static_cast<long>(text.find("ZAL")), SEEK_SET);
    int previous = ZALSetThreads(threads);
    daveda::set_block_bytes_for_testing(threads > 1 ? 512 : 0, 3);
    for (int record = 0; record < 2; ++record) {
      Record r;
      EXPECT_EQ(ZALRead(fp, r.get()), 1) << threads;
      reading.positions.push_back(std::ftell(fp));
      std::vector<std::int32_t> values;
      for (int p = 0; p < r->num_of_points; ++p) values.push_back(r->axis[0].coordinate[p].integer);
      reading.first_axis.push_back(values);
    }
    daveda::set_block_bytes_for_testing(0, 0);
    ZALSetThreads(previous);
    std::fclose(fp);
    return reading;
  };
  Reading one = read_all(1);
  Reading four = read_all(4);
  EXPECT_EQ(one.positions, four.positions);
  EXPECT_EQ(one.first_axis, four.first_axis);
  ASSERT_EQ(one.first_axis.size(), 2u);
  EXPECT_EQ(one.first_axis[1].size(), 900u);
}

// A stream of the program's own making that tells its position (a seek by 0
// from where it stands) but cannot seek anywhere.
struct TellOnly {
  std::string text;
  std::size_t at = 0;
};

ssize_t tell_only_read(void* cookie, char* buffer, std::size_t size) {
  auto* t = static_cast<TellOnly*>(cookie);
  std::size_t n = std::min(size, t->text.size() - t->at);
  std::memcpy(buffer, t->text.data() + t->at, n);
  t->at += n;
  return static_cast<ssize_t>(n);
}

int tell_only_seek(void* cookie, off64_t* offset, int whence) {
  if (whence != SEEK_CUR || *offset != 0) return -1;
  *offset = static_cast<off64_t>(static_cast<TellOnly*>(cookie)->at);
  return 0;
}

// Such a stream cannot be put back after reading ahead, so it is read piece
// by piece: records one after another in it read whole, each leaving the
// stream after its "End Data", with one thread or many.
TEST(Threads, RecordsOneAfterAnotherInAStreamThatOnlyTells) {
  const std::string first = data_set(4000, -1, "");
  const std::string second = data_set(4000, 100, "\t7\t0.5\t1\n", true);
  const std::vector<long> ends = {static_cast<long>(first.find("End Data\n") + 9),
                                  static_cast<long>(first.size() + second.find("End Data\n") + 9)};
  struct Setting {
    int threads;
    std::size_t block_bytes;
  };
  for (Setting setting : {Setting{1, 0}, Setting{1, 512}, Setting{4, 512}}) {
    TellOnly t{first + second};
    cookie_io_functions_t io{tell_only_read, nullptr, tell_only_seek, nullptr};
    std::FILE* fp = fopencookie(&t, "r", io);
    int previous = ZALSetThreads(setting.threads);
    daveda::set_block_bytes_for_testing(setting.block_bytes, 3);
    for (int record = 0; record < 2; ++record) {
      Record r;
      Messages m;
      EXPECT_EQ(ZALRead(fp, r.get()), 1) << setting.threads << " " << record << ": " << m.text();
      EXPECT_EQ(std::ftell(fp), ends[static_cast<std::size_t>(record)]) << setting.threads << " " << record;
      EXPECT_EQ(std::ferror(fp), 0);  // a seek tried and refused is no failure of the stream
      ASSERT_EQ(r->num_of_points, 4000);
      EXPECT_EQ(r->axis[0].coordinate[100].integer, record == 0 ? 100 % 1999 - 999 : 7);
      EXPECT_EQ(r->axis[0].coordinate[3999].integer, 3999 % 1999 - 999);
    }
    daveda::set_block_bytes_for_testing(0, 0);
    ZALSetThreads(previous);
    std::fclose(fp);
  }
}

TEST(Threads, TokenizingGoesOnAfterTheRead) {
  std::string text = data_set(1500, -1, "");
  text.replace(text.find("End Data\n"), 9, "End Data next words\nline after\n");
  for (int way = 0; way < 3; ++way) {
    std::FILE* fp = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), fp);
    std::rewind(fp);
    int threads = ZALSetThreads(way == 2 ? 4 : 1);
    daveda::set_block_bytes_for_testing(way == 0 ? 0 : 512, 3);
    Record r;
    ASSERT_EQ(ZALRead(fp, r.get()), 1);
    daveda::set_block_bytes_for_testing(0, 0);
    ZALSetThreads(threads);
    EXPECT_EQ(std::ftell(fp), static_cast<long>(text.find("line after"))) << way;
    char token[ZAL_TOKEN_SIZE];
    ASSERT_EQ(NextToken(fp, token), 1);
    EXPECT_STREQ(token, "next");
    ASSERT_EQ(NextToken(fp, token), 1);
    ASSERT_EQ(NextToken(fp, token), 1);
    EXPECT_STREQ(token, "line");
    std::fclose(fp);
  }
}

// The text as a stream of the given kind, at its start; text must outlive it.
enum class Stream { File, Memory, Pipe };

std::FILE* open_stream(Stream kind, const std::string& text) {
  if (kind == Stream::Memory) return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (kind == Stream::File) {
    std::FILE* fp = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), fp);
    std::rewind(fp);
    return fp;
  }
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  // The texts here fit in the pipe's buffer: written at once, then closed.
  bool written = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fds[1]);
  if (!written) {
    close(fds[0]);
    return nullptr;
  }
  return fdopen(fds[0], "r");
}

// The end-of-file and error flags are left as reading piece by piece leaves
// them, on every kind of stream, read ahead or not, so that a loop that
// reads records until the end of the stream reads each once. Where the last
// piece, already read with the end behind it, holds the whole data section,
// seeking back after reading ahead must not clear the end met.
TEST(Threads, StreamFlagsAreThoseOfReadingPieceByPiece) {
  const std::string first = data_set(40, -1, "");
  const std::string one_line =
      "ZAL 1.0 Layout Dimensions=1 Axis: n Scalar Integer [0 9] [0 9]\n"
      "End Dimensions End Layout Data (3 Records) 1 2 3 End Data";
  const std::string last = data_set(2000, -1, "");
  struct Case {
    std::string text;
    int reads;  // the loop's calls of ZALRead: one for each record, and one more where the end is not met
  };
  const Case cases[] = {
      {first + one_line + " ", 2},
      {first + one_line + " # the end", 2},
      {first + one_line + " more", 2},
      {first + one_line, 2},
      {first + last.substr(0, last.find("End Data") + 8) + " ", 2},
      {first + one_line + "\n", 3},
  };
  struct Setting {
    int threads;
    std::size_t block_bytes;
  };
  for (const Case& c : cases) {
    for (Stream kind : {Stream::Pipe, Stream::File, Stream::Memory}) {
      for (Setting setting : {Setting{1, 0}, Setting{1, 512}, Setting{4, 512}}) {
        std::FILE* fp = open_stream(kind, c.text);
        ASSERT_NE(fp, nullptr);
        int previous = ZALSetThreads(setting.threads);
        daveda::set_block_bytes_for_testing(setting.block_bytes, 3);
        int reads = 0;
        Messages m;
        while (!std::feof(fp)) {
          Record r;
          ++reads;
          if (ZALRead(fp, r.get()) == 0) break;
        }
        daveda::set_block_bytes_for_testing(0, 0);
        ZALSetThreads(previous);
        const char* names[] = {"file", "memory", "pipe"};
        std::string where = std::string(names[static_cast<int>(kind)]) + ", " + std::to_string(setting.threads) +
                            " threads, blocks of " + std::to_string(setting.block_bytes) + ": ..." +
                            c.text.substr(c.text.size() - 20) + "\n";
        EXPECT_EQ(reads, c.reads) << where << m.text();
        EXPECT_EQ(std::ferror(fp), 0) << where;
        std::fclose(fp);
      }
    }
  }
}

// However many threads the setting allows, a read starts no more than it has
// blocks to parse, from a regular file (whose blocks its threads read) or
// from any other stream (whose blocks the calling thread reads), and a write
// no more than it has blocks of points to format.
TEST(Threads, NoMoreThreadsThanBlocks) {
  const std::string text = data_set(300, -1, "");
  // The blocks start after the line of the record count: 512 bytes each,
  // less what a stream's block leaves for the next after its last newline.
  const long long data = static_cast<long long>(text.size() - (text.find("Records)\n") + 9));
  int previous = ZALSetThreads(100000);
  daveda::set_block_bytes_for_testing(512, 64);
  for (Stream kind : {Stream::File, Stream::Memory}) {
    std::FILE* fp = open_stream(kind, text);
    ASSERT_NE(fp, nullptr);
    Record r;
    long long before = daveda::threads_started();
    EXPECT_EQ(ZALRead(fp, r.get()), 1);
    long long started = daveda::threads_started() - before;
    std::fclose(fp);
    long long blocks = kind == Stream::File ? data / 512 + 1 : data / (512 - 64) + 1;
    EXPECT_GT(started, 1) << static_cast<int>(kind);
    EXPECT_LE(started, blocks) << static_cast<int>(kind);
  }
  Record r;
  ASSERT_EQ(testing_support::read_text(text, r.get()), 1);
  long long before = daveda::threads_started();
  std::string written = testing_support::write_text(r.get(), "m");
  long long started = daveda::threads_started() - before;
  EXPECT_GT(started, 0);
  EXPECT_LE(started, (300 + 63) / 64);
  daveda::set_block_bytes_for_testing(0, 0);
  ZALSetThreads(previous);
}

// A pipe read with ZALReadLast, in place and with threads, gives the record
// that ZALRead gives piece by piece.
TEST(Threads, PipesReadLastTheSame) {
  std::string text = data_set(3000, -1, "");
  std::vector<std::string> faulty = {text, data_set(3000, 2500, "\t1\t9.5\t1\n")};
  for (const std::string& input : faulty) {
    fuzz::ReadResult reference;
    fuzz::read_one_way(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), fuzz::Way::Pieces, reference);
    for (int threads : {1, 4}) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
          ssize_t n = write(fds[1], input.data() + done, input.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
      });
      std::FILE* fp = fdopen(fds[0], "r");
      int previous = ZALSetThreads(threads);
      daveda::set_block_bytes_for_testing(4096, 3);
      Record r;
      Messages m;
      int result = ZALReadLast(fp, r.get());
      daveda::set_block_bytes_for_testing(0, 0);
      ZALSetThreads(previous);
      writer.join();
      std::fclose(fp);
      EXPECT_EQ(result, reference.result);
      EXPECT_EQ(m.text(), reference.messages);
      EXPECT_TRUE(fuzz::same_record(r.zat, reference.zat)) << threads;
    }
    ZALFree(&reference.zat);
  }
}

// The writer's threads format blocks of points; the bytes are the same.
TEST(Threads, WritingWithThreadsWritesTheSameBytes) {
  std::vector<std::string> texts = {read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.zal"),
                                    data_set(3000, -1, "")};
  // Forty Real axes: every point takes continuation lines.
  std::string wide = "ZAL 1.0 Layout Dimensions=40\n";
  for (int a = 0; a < 40; ++a)
    wide.append("Axis: a").append(std::to_string(a)).append(" S Real [-1000 1000] [-1000 1000]\n");
  wide += "End Dimensions End Layout Data (500 Records)\n";
  for (int p = 0; p < 500; ++p) {
    for (int a = 0; a < 40; ++a) wide.append(" ").append(std::to_string((p * 37 + a * 11) % 1999 - 999)).append(".125");
    wide += "\n";
  }
  texts.push_back(wide + "End Data\n");
  for (const std::string& text : texts) {
    Record r;
    ASSERT_EQ(testing_support::read_text(text, r.get()), 1);
    std::string one = testing_support::write_text(r.get(), "same bytes");
    for (int points : {1, 3, 64}) {
      int previous = ZALSetThreads(4);
      daveda::set_block_bytes_for_testing(512, points);
      int result = 0;
      std::string four = testing_support::write_text(r.get(), "same bytes", &result);
      daveda::set_block_bytes_for_testing(0, 0);
      ZALSetThreads(previous);
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(four == one) << points;
    }
  }
  // A stream that fails is the same failure.
  Record r;
  ASSERT_EQ(testing_support::read_text(texts[1], r.get()), 1);
  for (int threads : {1, 4}) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    int previous = ZALSetThreads(threads);
    daveda::set_block_bytes_for_testing(threads > 1 ? 512 : 0, 3);
    Messages m;
    EXPECT_EQ(ZALWrite(full, r.get(), "m"), 0);
    EXPECT_EQ(m.text(), "ZAL error: failed to write the data set to the output stream\n");
    daveda::set_block_bytes_for_testing(0, 0);
    ZALSetThreads(previous);
    std::fclose(full);
  }
}

}  // namespace
