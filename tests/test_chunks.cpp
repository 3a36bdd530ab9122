// Data sets read and written in chunks: a chunked read gives, chunk by
// chunk, the values a whole read gives, and for a faulty input its result,
// message, line and last error, with the stream left where a whole read
// leaves it; a chunked write gives the bytes ZALWrite gives. Every chunk
// size, every way of reading (piece by piece, in place, with threads).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ranges>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/chunks.hpp"
#include "support.hpp"
#include "threads.hpp"

using testing_support::InputFile;
using testing_support::Messages;
using testing_support::read_file;
using testing_support::read_text;
using testing_support::Record;

namespace {

// Chunk sizes from 1 to past the whole data set.
std::vector<int> sizes_up_to(int points) {
  std::vector<int> sizes;
  // Going two past the count covers a chunk that fits the data exactly as well as larger ones.
  // With no points it still gives sizes 1 and 2.
  for (int n = 1; n <= points + 2; ++n) sizes.push_back(n);
  return sizes;
}

// Returns an empty string when all the ways of reading agree with a whole read, otherwise a
// description that the failing check prints. The text is passed as bytes with a length, so a NUL
// inside it does not cut it short. The threaded ways have sizes of their own, which lets large
// inputs leave some out.
std::string chunked_every_way(const std::string& text, const std::vector<int>& sizes,
                              const std::vector<int>& thread_sizes) {
  return fuzz::read_in_chunks_every_way(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), sizes,
                                        thread_sizes);
}

std::string chunked_every_way(const std::string& text, int points) {
  return chunked_every_way(text, sizes_up_to(points), sizes_up_to(points));
}

// ---------------------------------------------------------------- reading

// A small data set of an Integer, a Real and a Quantized axis, one point a
// line; values(p) gives point p's line.
std::string small_head(int declared) {
  return "ZAL 1.0\nLayout Dimensions=3\nAxis: n Scalar Integer [-100 100] [-50 50]\n"
         "Axis: x Position Real [-10 10] [-9 9]\nAxis: q Angle Quantized(Uniform) [0 99 0.0 0.5] [0 99]\n"
         "End Dimensions Context a = b End Context End Layout\nData (" +
         std::to_string(declared) + " Records)\n";
}

// The values stay in their boxes for p from 0 to 70: n is p - 20 and reaches 50 there, x is at
// most 8.25, and q is p itself. Point 3, for example, is -17, 3.25 and 3.
std::string small_point(int p) { return testing_support::format("\t%d\t%d.25\t%d\n", p - 20, p % 9, p); }

// Covers from up to but not including to, so adjoining calls can surround a point that a case
// replaces.
std::string small_points(int from, int to) {
  std::string text;
  for (int p = from; p < to; ++p) text += small_point(p);
  return text;
}

std::string small_set(int points) { return small_head(points) + small_points(0, points) + "End Data\n# End of file\n"; }

struct ReadCase {
  const char* what;
  // A std::string and not a C string, because one of the inputs holds a NUL byte.
  std::string text;
  int points;  // chunk sizes run from 1 to past this
};

// Inputs of every shape a data section takes, faults among them.
std::vector<ReadCase> read_cases() {
  // Few enough points that each input can be read in all chunk sizes from 1 to 26.
  const int n = 24;
  std::string plain = small_set(n);
  std::string head = small_head(n);
  std::string points = small_points(0, n);
  // Most inputs change one thing in the plain set. Replaced points keep the count right, while the
  // count cases change only the head, so that "End" and "Data" can end up being read as values.
  // The input with a NUL gives its length of 14 explicitly, since the constructor without a length
  // would stop at the NUL and lose the junk after it.
  const ReadCase cases[] = {
      {"plain", plain, n},
      {"one point", small_set(1), 1},
      {"no points", small_head(0) + "End Data\n", 0},
      {"no points, no end", small_head(0), 0},
      {"every point on one line", head + "1 0.5 2 3 0.5 4 5 0.5 6\n" + small_points(3, n) + "End Data\n", n},
      {"one value a line", head + "1\n0.5\n2\n" + small_points(1, n) + "End Data\n", n},
      {"points across lines", head + "1 0.5\n2 3\n0.5 4\n" + small_points(2, n) + "End Data\n", n},
      {"a fault in the first point", head + "\t99\t0.5\t1\n" + small_points(1, n) + "End Data\n", n},
      {"a fault in the last point", head + small_points(0, n - 1) + "\t1\t9.5\t1\n" + "End Data\n", n},
      {"a fault in the last value", head + small_points(0, n - 1) + "\t1\t0.5\t100\n" + "End Data\n", n},
      {"a fault in the middle", head + small_points(0, 11) + "\t1\t0.5\tx\t" + small_points(12, n) + "End Data\n", n},
      {"a value that is no number", head + small_points(0, 5) + "\t1\tnan\t[\n" + small_points(6, n) + "End Data\n", n},
      {"fewer points than declared, End and Data read as values", small_head(n + 3) + points + "End Data\n", n + 3},
      {"fewer points than declared, then the end of the input", small_head(n + 1) + points + "End Data 7\n", n + 1},
      {"a count far beyond the data", small_head(2147483647) + points + "End Data\n", n},
      {"more points than declared", small_head(n - 2) + points + "End Data\n", n},
      {"no End Data", head + points, n},
      {"no newline after the last value", head + points.substr(0, points.size() - 1), n},
      {"End without Data", head + points + "End\n", n},
      {"End and something else", head + points + "End Dta\n", n},
      {"the end in any letter case, words after it", head + points + "end DATA and more\nlines after\n", n},
      {"the end on the last value's line", head + points.substr(0, points.size() - 1) + " End Data\n", n},
      {"a comment inside a point", head + "\t1 # a comment\n\t0.5\t3\n" + small_points(1, n) + "End Data\n", n},
      {"a NUL ends a piece", head + std::string("\t1\t0.5\t3\0junk\n", 14) + small_points(1, n) + "End Data\n", n},
      {"a line over 255 bytes", head + "\t1\t" + std::string(300, ' ') + "0.5\t3\n" + small_points(1, n) + "End Data\n",
       n},
      {"a word across two pieces",
       head + std::string(250, ' ') + "\t1\t0.5000\t3\n" + small_points(1, n) + "End Data\n", n},
      {"a token over 255 bytes", head + "\t1\t0." + std::string(300, '5') + "\t3\n" + small_points(1, n) + "End Data\n",
       n},
      {"a long comment line",
       head + small_points(0, 3) + "#" + std::string(600, 'c') + "\n" + small_points(3, n) + "End Data\n", n},
      {"a fault in the layout", "ZAL 1.0 Layout Dimensions=1 Axis: a b Integer [5 1] [1 5]\n", 1},
      {"no axes", "ZAL 1.0 Layout Dimensions=0\n", 1},
      {"a negative count", small_head(-3) + points, 1},
      {"a count that is not closed",
       "ZAL 1.0 Layout Dimensions=1 Axis: a b Integer [0 9] [0 9] End Dimensions End "
       "Layout Data ( 3 Records ] 1 2 3 End Data",
       3},
      {"an empty input", "", 1},
  };
  return std::vector<ReadCase>(std::begin(cases), std::end(cases));
}

TEST(Chunks, ReadLikeAWholeReadInChunksOfEverySize) {
  for (const ReadCase& c : read_cases()) EXPECT_EQ(chunked_every_way(c.text, c.points), "") << c.what;
}

TEST(Chunks, FixturesReadLikeAWholeRead) {
  std::vector<std::filesystem::path> roots = {DAVEDA_TEST_DATA, DAVEDA_SOURCE "/examples"};
  int files = 0;
  for (const auto& root : roots) {
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      if (entry.path().extension() != ".zal") continue;
      // The 12 only sets the chunk sizes, 1 to 14. A fixture with more points is still read to its
      // end, just in more chunks.
      EXPECT_EQ(chunked_every_way(read_file(entry.path().string()), 12), "") << entry.path();
      ++files;
    }
  }
  // Without this, directories holding no .zal file would let the test pass with nothing compared.
  EXPECT_GT(files, 0);
}

// A data section of many blocks, read with threads over small blocks: the
// chunks' edges fall inside blocks, between them, and at the data's end.
std::string large_set(int points, int at, const std::string& change) {
  // The point with index at is replaced by change, which may hold more or less than one point and
  // so shift what follows. An at of -1 matches no point and gives a plain set. The other points
  // run through n from -50 to 49 and q from 0 to 99, all within their boxes.
  std::string text = small_head(points);
  for (int p = 0; p < points; ++p) {
    text += p == at ? change : testing_support::format("\t%d\t0.5\t%d\n", p % 100 - 50, p % 100);
  }
  return text + "End Data\n# End of file\n";
}

TEST(Chunks, LargeDataSectionsReadLikeAWholeRead) {
  const int points = 1500;  // about 14 KB: some thirty blocks of 512 bytes
  // 499 and 500 put a chunk's edge just before and just after the changed points below; 1499
  // leaves a last chunk of one point, 1500 takes the set in one chunk, and 4000 asks for more than
  // there is.
  const std::vector<int> sizes = {1, 7, 100, 499, 500, 1499, 1500, 4000};
  // The threaded ways leave out size 1, which would mean 1500 separate chunks for each input.
  const std::vector<int> thread_sizes = {7, 100, 499, 500, 1499, 1500, 4000};
  const std::vector<std::string> changes = {
      "\t1\t0.5\t3\n",           // nothing wrong
      "\t60\t0.5\t3\n",          // an integer outside its box
      "\t1\t0.5\t3 End Data\n",  // the end too early
      "\t1\t0.5\n",              // a value short: everything after shifts
      "\t1 # a comment\n\t0.5\t3\n",
  };
  // The first and last points, and the two on either side of the edge between the first and second
  // chunk of 500.
  for (int at : {0, 499, 500, 1499}) {
    for (const std::string& change : changes) {
      EXPECT_EQ(chunked_every_way(large_set(points, at, change), sizes, thread_sizes), "") << at << ": " << change;
    }
  }
  std::string plain = large_set(points, -1, "");
  // The closing lines take 23 of the 40 bytes and the last point 11, so the cut falls inside point
  // 1498 and the input ends after "\t48\t0".
  EXPECT_EQ(chunked_every_way(plain.substr(0, plain.size() - 40), sizes, thread_sizes), "");
  // The head now declares the largest 32-bit count while 9000 bytes of points follow, so the data
  // run out long before the count is reached.
  EXPECT_EQ(
      chunked_every_way(small_head(2147483647) + plain.substr(small_head(points).size(), 9000), sizes, thread_sizes),
      "");
}

// What two reads one after another in one stream leave: the values of each
// data set's first axis, and where the stream stood after each.
struct Sequence {
  std::vector<std::vector<std::int32_t>> values;
  std::vector<long> positions;
  std::vector<std::string> messages;
};

enum class Source { File, Memory };

// Reads one data set for each entry of chunk_points, all from the same stream: 0 stands for a
// whole read with ZALRead, another number is the size of the chunks. Reading three sets with {0,
// 13, 0} therefore shows whether a chunked read leaves the stream where the next read needs it.
Sequence read_two(const std::string& text, Source source, int threads, const std::vector<int>& chunk_points) {
  Sequence seen;
  std::FILE* fp = nullptr;
  if (source == Source::File) {
    fp = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), fp);
    std::rewind(fp);
  } else {
    // fmemopen takes a non-const pointer, but the stream is opened for reading only, so text is
    // not written to. Such a stream has no file descriptor behind it, unlike the temporary file.
    fp = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  }
  // The thread count and the block size are settings that outlast this call, so the old count is
  // kept and both are put back before returning. Small blocks are needed for threads to have
  // several blocks to share in so short a text.
  int previous = ZALSetThreads(threads);
  daveda::set_block_bytes_for_testing(threads > 1 ? 512 : 0, 3);
  for (int chunk : chunk_points) {
    Messages m;
    std::vector<std::int32_t> values;
    if (chunk == 0) {
      Record r;
      // A failed read adds no values, so it shows as an empty list beside its message.
      if (ZALRead(fp, r.get()) == 1) {
        for (int p = 0; p < r->num_of_points; ++p) values.push_back(r->axis[0].coordinate[p].integer);
      }
    } else {
      Record header;
      ZALChunkReader* reader = ZALReadHeader(fp, header.get());
      // Stops at 0, the end of the data, as well as at -1, a fault. A reader that is null because
      // the header failed gives -1 too, so that case needs no check of its own.
      for (;;) {
        Record c;
        if (ZALReadChunk(reader, chunk, c.get()) <= 0) break;
        for (int p = 0; p < c->num_of_points; ++p) values.push_back(c->axis[0].coordinate[p].integer);
      }
      ZALCloseChunks(reader);
    }
    seen.values.push_back(values);
    // Taken only after the reader is closed, since this is the position from which the next data
    // set is read.
    seen.positions.push_back(std::ftell(fp));
    seen.messages.push_back(m.text());
  }
  daveda::set_block_bytes_for_testing(0, 0);
  ZALSetThreads(previous);
  std::fclose(fp);
  return seen;
}

TEST(Chunks, DataSetsOneAfterAnotherInOneStream) {
  // Point 300 of the second set has n = 7 where the usual pattern gives -50, so a read that loses
  // its place cannot pass by the pattern repeating every 100 points.
  std::string text = large_set(900, -1, "") + large_set(700, 300, "\t7\t0.5\t1\n") + small_set(5);
  for (Source source : {Source::File, Source::Memory}) {
    for (int threads : {1, 4}) {
      Sequence whole = read_two(text, source, threads, {0, 0, 0});
      ASSERT_EQ(whole.values.size(), 3u);
      EXPECT_EQ(whole.values[1].size(), 700u);
      EXPECT_EQ(whole.values[1][300], 7);
      // Each triple names how the three sets of 900, 700 and 5 points are read. Among them are
      // chunked reads followed by whole ones and the reverse, a size that leaves one point over
      // (699 of 700) and sizes equal to the counts.
      for (std::vector<int> chunks : {std::vector<int>{1, 0, 2}, {0, 13, 0}, {100, 699, 4}, {900, 700, 5}}) {
        Sequence chunked = read_two(text, source, threads, chunks);
        EXPECT_EQ(chunked.values, whole.values) << threads << " " << chunks[0] << " " << chunks[1];
        EXPECT_EQ(chunked.positions, whole.positions) << threads << " " << chunks[0] << " " << chunks[1];
        EXPECT_EQ(chunked.messages, whole.messages);
      }
    }
  }
}

// Each reader has a tokenizer of its own: reading on the thread between
// chunks, another reader taking turns with it, or the reader moving to
// another thread changes nothing in what it reads.
TEST(Chunks, ReadersKeepTheirOwnPlace) {
  // Point 200 is spread over two lines, so that a point is also taken across a line's end.
  std::string first = large_set(600, 200, "\t1 0.5\n3\n");
  std::string second = small_set(24);
  // The reference is a whole read of the same text. It takes axis 2, as take does below, so the
  // lists compare directly.
  auto values_of = [](const std::string& text) {
    Record r;
    EXPECT_EQ(read_text(text, r.get()), 1);
    std::vector<std::int32_t> values;
    for (int p = 0; p < r->num_of_points; ++p) values.push_back(r->axis[2].coordinate[p].integer);
    return values;
  };
  // a and b belong to the two chunk readers, while other serves the reads that come between and
  // must not disturb them.
  InputFile a(first), b(second), other(second);
  Record ha, hb;
  ZALChunkReader* ra = ZALReadHeader(a.get(), ha.get());
  ZALChunkReader* rb = ZALReadHeader(b.get(), hb.get());
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  std::vector<std::int32_t> got_a, got_b;
  // Appends the chunk's values to into and returns the result of the call. The test of r keeps a
  // call that failed or reached the end from adding values.
  auto take = [](ZALChunkReader* reader, int n, std::vector<std::int32_t>& into) {
    Record c;
    int r = ZALReadChunk(reader, n, c.get());
    for (int p = 0; p < c->num_of_points && r > 0; ++p) into.push_back(c->axis[2].coordinate[p].integer);
    return r;
  };
  // Far more rounds than needed: b has its 24 points after 24 rounds and a its 600 after about 70.
  // The later rounds ask readers that are already at their end, which must go on giving nothing.
  for (int round = 0; round < 200; ++round) {
    take(ra, 7, got_a);
    take(rb, 1, got_b);
    // A whole read and loose tokens on this thread between the chunks.
    Messages quiet;
    Record r;
    // other holds one data set, so the first round reads it and later rounds fail at the end of
    // the input. Messages collects what those failures report.
    ASSERT_EQ(ZALRead(other.get(), r.get()), round == 0 ? 1 : 0);
    char token[ZAL_TOKEN_SIZE];
    NextToken(other.get(), token);
    // The thread is joined at once, so the reader is used on another thread but not by two at the
    // same time.
    if (round % 3 == 0) std::thread([&] { take(ra, 5, got_a); }).join();
  }
  EXPECT_EQ(take(ra, 7, got_a), 0);
  EXPECT_EQ(take(rb, 7, got_b), 0);
  ZALCloseChunks(ra);
  ZALCloseChunks(rb);
  EXPECT_EQ(got_a, values_of(first));
  EXPECT_EQ(got_b, values_of(second));
}

TEST(Chunks, CallsThatAreRefused) {
  InputFile in(small_set(4));
  Record header;
  Messages m;
  EXPECT_EQ(ZALReadHeader(nullptr, header.get()), nullptr);
  EXPECT_EQ(m.text(), "ZAL error: no input stream to read from\n");
  m.clear();
  EXPECT_EQ(ZALReadHeader(in.get(), nullptr), nullptr);
  EXPECT_EQ(m.text(), "ZAL error: no record to read into\n");
  ZALChunkReader* reader = ZALReadHeader(in.get(), header.get());
  ASSERT_NE(reader, nullptr);
  // After the header the count and the context are known, but the record is not yet certified.
  EXPECT_EQ(header->certified, 0);
  EXPECT_EQ(header->num_of_points, 4);
  ASSERT_NE(ZALGetContext("a", header.get()), nullptr);
  // The arguments of one refused call and its message. When chunk is false a null record is passed
  // instead of the local one.
  struct Refusal {
    ZALChunkReader* reader;
    int max_points;
    bool chunk;
    const char* message;
  };
  const Refusal refusals[] = {
      {nullptr, 5, true, "ZAL error: no chunk reader to read from\n"},
      {reader, 5, false, "ZAL error: no record to read into\n"},
      {reader, 0, true, "ZAL error: a chunk of 0 points cannot be read: it takes 1 or more\n"},
      {reader, -7, true, "ZAL error: a chunk of -7 points cannot be read: it takes 1 or more\n"},
  };
  for (const Refusal& r : refusals) {
    m.clear();
    Record chunk;
    EXPECT_EQ(ZALReadChunk(r.reader, r.max_points, r.chunk ? chunk.get() : nullptr), -1);
    EXPECT_EQ(m.text(), r.message);
    EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_RECORD);
    // A refused call leaves the record as it was, without axes to free.
    EXPECT_EQ(chunk->axis, nullptr);
  }
  // The reader is as it was: the points come all the same, then the end.
  Record chunk;
  // The four points come as 3 and 1, so the last chunk is shorter than asked for and not an error.
  EXPECT_EQ(ZALReadChunk(reader, 3, chunk.get()), 3);
  ZALFree(chunk.get());
  EXPECT_EQ(ZALReadChunk(reader, 3, chunk.get()), 1);
  // The fourth point, p = 3, has n = -17.
  EXPECT_EQ(chunk->axis[0].coordinate[0].integer, 3 - 20);
  ZALFree(chunk.get());
  m.clear();
  // The end may be asked for again: each call gives 0, with no message and no error left behind.
  EXPECT_EQ(ZALReadChunk(reader, 3, chunk.get()), 0);
  EXPECT_EQ(ZALReadChunk(reader, 3, chunk.get()), 0);
  EXPECT_EQ(m.text(), "");
  EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_NONE);
  ZALCloseChunks(reader);
  // Closing a null reader is accepted, so callers need not test for a header that failed.
  ZALCloseChunks(nullptr);
}

TEST(Chunks, AFailedReaderSaysSoAgain) {
  InputFile in(small_head(10) + small_points(0, 3) + "\t99\t0.5\t1\n");
  Record header;
  ZALChunkReader* reader = ZALReadHeader(in.get(), header.get());
  ASSERT_NE(reader, nullptr);
  Messages m;
  Record chunk;
  EXPECT_EQ(ZALReadChunk(reader, 2, chunk.get()), 2);
  ZALFree(chunk.get());
  // This chunk would hold point 2, which is good, and the faulty point 3. The chunk fails as a
  // whole: the good point is not handed out and the record stays without axes.
  EXPECT_EQ(ZALReadChunk(reader, 2, chunk.get()), -1);
  EXPECT_EQ(m.text(), "ZAL error: integer data point 99 is outside bounding box in line 11.\n");
  EXPECT_EQ(ZALLastError()->line, 11);
  EXPECT_EQ(chunk->axis, nullptr);
  EXPECT_EQ(chunk->certified, 0);
  m.clear();
  // The fault is reported in full once. Later calls say only that an earlier chunk failed, since
  // the reader has no place left to go on from.
  EXPECT_EQ(ZALReadChunk(reader, 2, chunk.get()), -1);
  EXPECT_EQ(m.text(), "ZAL error: the data set cannot be read on: an earlier chunk failed\n");
  ZALCloseChunks(reader);
}

// ---------------------------------------------------------------- reading from a start

std::string from_starts_every_way(const std::string& text, const std::vector<int>& sizes, int apart = 1) {
  return fuzz::read_from_starts_every_way(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), sizes,
                                          apart);
}

std::vector<ZALChunkStart> starts_of(const std::string& text, int points_apart, long long bytes_apart) {
  // The index is built by just one of the ways of reading, from a file with threads, and the
  // distances in points and bytes are passed on unchanged.
  return fuzz::index_of(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), fuzz::Way::FileThreads,
                        points_apart, bytes_apart);
}

TEST(ChunkStarts, ReadFromEveryStartLikeAWholeRead) {
  for (const ReadCase& c : read_cases()) {
    // Three small sizes and one that holds all the points at once; the full range of sizes is left
    // to the chunk tests, as each size is repeated here for the starts.
    std::vector<int> sizes = {1, 2, 5, c.points + 1};
    EXPECT_EQ(from_starts_every_way(c.text, sizes), "") << c.what;
  }
  std::vector<std::filesystem::path> roots = {DAVEDA_TEST_DATA, DAVEDA_SOURCE "/examples"};
  for (const auto& root : roots) {
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      if (entry.path().extension() != ".zal") continue;
      EXPECT_EQ(from_starts_every_way(read_file(entry.path().string()), {1, 3, 1000}), "") << entry.path();
    }
  }
}

// Many blocks for the threads: faults in the first share, on a share's edge,
// in the last point, and a count the data do not reach.
TEST(ChunkStarts, LargeDataSectionsFromAStartLikeAWholeRead) {
  const int points = 1500;
  // The last change puts 300 blanks before the point, which makes its line longer than the 255
  // bytes taken as one piece and so affects the line numbers after it.
  const std::vector<std::string> changes = {
      "\t1\t0.5\t3\n",
      "\t60\t0.5\t3\n",
      "\t1\t0.5\t3 End Data\n",
      "\t1\t0.5\n",
      "\t1 # a comment\n\t0.5\t3\n",
      std::string(300, ' ') + "\t1\t0.5\t3\n",
  };
  for (int at : {0, 700, 1499}) {
    for (const std::string& change : changes) {
      std::string text = large_set(points, at, change);
      EXPECT_EQ(from_starts_every_way(text, {499, 1500}, 233), "") << at << ": " << change;
    }
  }
  std::string plain = large_set(points, -1, "");
  // The head is replaced by one that declares ten points more than follow, so a read from a start
  // must report the shortage as a whole read does.
  EXPECT_EQ(from_starts_every_way(small_head(points + 10) + plain.substr(small_head(points).size()), {700}, 233), "");
}

TEST(ChunkStarts, TheIndexListsTheLinesWherePointsStart) {
  const int n = 24;
  std::string head = small_head(n);
  // points_apart and bytes_apart are the least distances between two starts, and points is the
  // index of the point at each start expected.
  struct Case {
    const char* what;
    std::string text;
    int points_apart;
    long long bytes_apart;
    std::vector<int> points;  // the starts' points; their lines follow from the text
  };
  // The result when each point stands at the beginning of a line and no distance is asked for: 0
  // to 23.
  std::vector<int> every(n);
  for (int p = 0; p < n; ++p) every[static_cast<std::size_t>(p)] = p;
  // A start needs a point that begins on a line of its own. A point that begins on the line of the
  // count is therefore left out, while blank lines and comments before a point do no harm. With
  // "End Data" before the declared count the listing stops there, and the points after it are not
  // listed. A line with a NUL is itself still listed, but none after it.
  const Case cases[] = {
      {"one point a line", small_set(n), 1, 0, every},
      {"every fifth point", small_set(n), 5, 0, {0, 5, 10, 15, 20}},
      // A point's line is 10 bytes from point 10 on ("\t-10\t1.25\t10\n" is 13): starts
      // once 60 bytes have passed.
      {"bytes apart", small_set(n), 1, 60, {0, 5, 10, 15, 20}},
      {"points across lines", head + "1 0.5\n2 3\n0.5 4\n" + small_points(2, n) + "End Data\n", 1, 0,
       [&] {
         // Point 0 takes "1 0.5" and the 2 on the next line, so point 1 begins in the middle of
         // that line, with the 3, and cannot be a start. From point 2 on each point has its own
         // line again.
         std::vector<int> p = {0};
         for (int q = 2; q < n; ++q) p.push_back(q);
         return p;
       }()},
      {"the first point on the header's line",
       head.substr(0, head.size() - 1) + " " + small_points(0, n) + "End Data\n", 1, 0,
       std::vector<int>(every.begin() + 1, every.end())},
      {"blank lines and comments before a point",
       head + "\n# a note\n" + small_points(0, n) + "End Data\n",
       12,
       0,
       {0, 12}},
      {"a line over 255 bytes",
       head + small_points(0, 2) + "\t1\t" + std::string(300, ' ') + "0.5\t3\n" + small_points(3, n) + "End Data\n", 1,
       0, every},
      {"the end before the count", small_head(n + 5) + small_points(0, n) + "End Data\n" + small_points(0, 5), 1, 0,
       every},
      {"no points", small_head(0) + "End Data\n", 1, 0, {}},
      {"a NUL byte",
       head + small_points(0, 3) + std::string("\t1\t0\0.5\t3\n", 10) + small_points(4, n),
       1,
       0,
       {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<ZALChunkStart> starts = starts_of(c.text, c.points_apart, c.bytes_apart);
    std::vector<int> points;
    for (const ZALChunkStart& s : starts) points.push_back(s.point);
    EXPECT_EQ(points, c.points) << c.what;
    for (const ZALChunkStart& s : starts) {
      // The start is a line's first byte, and its line number counts the lines before it.
      auto offset = static_cast<std::size_t>(s.offset);
      ASSERT_LT(offset, c.text.size()) << c.what;
      // The byte before a start must end the previous line. The offset is greater than 0 here
      // because the head comes first.
      EXPECT_EQ(c.text[offset - 1], '\n') << c.what;
      int lines = 0;
      for (std::size_t i = 0; i < offset; ++i) lines += c.text[i] == '\n';
      // A line over 255 bytes is read in two pieces and counts as two lines. That line is point
      // 2's, so its own start is not affected, but those after it are one higher.
      int long_line_pieces = std::string_view(c.what) == "a line over 255 bytes" && s.point > 2 ? 1 : 0;
      EXPECT_EQ(s.line, lines + long_line_pieces) << c.what << ", point " << s.point;
    }
  }
}

TEST(ChunkStarts, CallsThatAreRefused) {
  std::string text = small_set(6);
  InputFile in(text);
  Record header;
  ZALChunkReader* reader = ZALReadHeader(in.get(), header.get());
  ASSERT_NE(reader, nullptr);
  ZALChunkStart* starts = nullptr;
  std::int32_t count = 0;
  Messages m;
  EXPECT_EQ(ZALIndexChunks(nullptr, 1, 0, &starts, &count), 0);
  EXPECT_EQ(m.text(), "ZAL error: no chunk reader to read from\n");
  m.clear();
  EXPECT_EQ(ZALIndexChunks(reader, 1, 0, nullptr, &count), 0);
  EXPECT_EQ(m.text(), "ZAL error: no place for the chunk starts\n");
  m.clear();
  // The distances have lower limits: at least 1 point and at least 0 bytes. The byte distance may
  // be 0, which asks for no distance in bytes.
  EXPECT_EQ(ZALIndexChunks(reader, 0, 0, &starts, &count), 0);
  EXPECT_EQ(m.text(),
            "ZAL error: chunk starts 0 points and 0 bytes apart cannot be listed: 1 point and 0 bytes or more\n");
  m.clear();
  EXPECT_EQ(ZALIndexChunks(reader, 1, -1, &starts, &count), 0);
  EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_RECORD);
  m.clear();
  ASSERT_EQ(ZALIndexChunks(reader, 1, 0, &starts, &count), 1);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(m.text(), "");
  // The start of point 2, copied so that the list, which belongs to the caller, can be freed at
  // once.
  const ZALChunkStart third = starts[2];
  std::free(starts);
  // A start is made of an offset, a line and a point. The message is compared only where its
  // wording is certain; the kind of error is checked for each.
  struct Refusal {
    ZALChunkStart start;
    std::string message;  // "" where another message may tell it
  };
  // The points -1 and 6 lie just outside the valid 0 to 5. The offsets that follow are one byte
  // into a line, on the newline before it, in the layout, and past the end of the input.
  const Refusal refusals[] = {
      {{third.offset, third.line, -1}, "ZAL error: a chunk cannot start at point -1: the header declared 6\n"},
      {{third.offset, third.line, 6}, "ZAL error: a chunk cannot start at point 6: the header declared 6\n"},
      {{third.offset + 1, third.line, 2},
       "ZAL error: no line of the data section starts at byte " + std::to_string(third.offset + 1) + " of the input\n"},
      {{third.offset - 1, third.line, 2}, ""},
      {{10, 1, 2}, ""},  // a line of the layout
      {{static_cast<std::int64_t>(text.size()) + 5, 90, 2}, ""},
  };
  Record chunk;
  // One point is read first, so that the reader stands at point 1 and a refused seek that moved it
  // would be noticed.
  ASSERT_EQ(ZALReadChunk(reader, 1, chunk.get()), 1);
  ZALFree(chunk.get());
  for (const Refusal& r : refusals) {
    m.clear();
    EXPECT_EQ(ZALSeekChunks(reader, &r.start), 0) << r.start.offset;
    if (!r.message.empty()) {
      EXPECT_EQ(m.text(), r.message);
    }
    EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_RECORD);
  }
  m.clear();
  EXPECT_EQ(ZALSeekChunks(reader, nullptr), 0);
  EXPECT_EQ(m.text(), "ZAL error: no chunk start to read from\n");
  EXPECT_EQ(ZALSeekChunks(nullptr, &third), 0);
  // The refusals left the reader where it was: point 1 comes next.
  ASSERT_EQ(ZALReadChunk(reader, 1, chunk.get()), 1);
  // q equals the point's index, so 1 shows that the reader went on from where it was.
  EXPECT_EQ(chunk->axis[2].coordinate[0].integer, 1);
  ZALFree(chunk.get());
  // A reader at its end, or after a fault, reads again from a start.
  while (ZALReadChunk(reader, 4, chunk.get()) > 0) ZALFree(chunk.get());
  ASSERT_EQ(ZALSeekChunks(reader, &third), 1);
  // Six points less the two before the start leave four, although ten are asked for.
  ASSERT_EQ(ZALReadChunk(reader, 10, chunk.get()), 4);
  EXPECT_EQ(chunk->axis[2].coordinate[0].integer, 2);
  ZALFree(chunk.get());
  ZALCloseChunks(reader);

  // A stream that cannot seek is refused.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // The text is a few hundred bytes, which a pipe holds without a reader, so the write does not
  // block. Closing the write end afterwards lets the reader see the end of the input.
  ASSERT_EQ(write(pipe_ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(pipe_ends[1]);
  std::FILE* piped = fdopen(pipe_ends[0], "r");
  Record piped_header;
  reader = ZALReadHeader(piped, piped_header.get());
  ASSERT_NE(reader, nullptr);
  m.clear();
  EXPECT_EQ(ZALIndexChunks(reader, 1, 0, &starts, &count), 0);
  EXPECT_EQ(m.text(), "ZAL error: the input cannot seek: a data set is indexed or read from a start only in a file\n");
  EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_STREAM);
  EXPECT_EQ(ZALSeekChunks(reader, &third), 0);
  // It reads on as before.
  EXPECT_EQ(ZALReadChunk(reader, 10, chunk.get()), 6);
  ZALCloseChunks(reader);
  std::fclose(piped);
}

// ---------------------------------------------------------------- writing

std::string chunked_bytes(const ZAT& zat, const char* msg, int chunk_points, int& result) {
  return fuzz::write_in_chunks(zat, msg, chunk_points, result);
}

// Records to write: the fixtures, a data set whose points take continuation
// lines, one of no points, and messages of several lines.
TEST(Chunks, WrittenInChunksOfEverySizeAsZALWriteWrites) {
  std::vector<std::string> texts = {read_file(DAVEDA_TEST_DATA "/all_types.zal"),
                                    read_file(DAVEDA_SOURCE "/examples/cells.zal"), small_set(30),
                                    small_head(0) + "End Data\n"};
  std::string wide = "ZAL 1.0 Layout Dimensions=40\n";
  // Forty axes make each point too long for one output line, so a chunk's edge can come after
  // continuation lines.
  for (int a = 0; a < 40; ++a) wide += "Axis: a" + std::to_string(a) + " Scalar Real [-1 1] [-1 1]\n";
  wide += "End Dimensions End Layout Data (9 Records)\n";
  // The values stand in one run of 360, nine points of 40; the reader divides them by the number
  // of axes, not by lines.
  for (int p = 0; p < 9 * 40; ++p) wide += "-0.12345 ";
  texts.push_back(wide + "End Data\n");
  // The message goes into the head of the output, so the empty, null and multi-line ones check
  // that the chunked writer forms the same head as a whole write.
  const char* messages[] = {"a copy", "", nullptr,
                            "two\nlines and a long one "
                            "................................"};
  for (const std::string& text : texts) {
    Record r;
    ASSERT_EQ(read_text(text, r.get()), 1) << text.substr(0, 100);
    for (int threads : {1, 4}) {
      int previous = ZALSetThreads(threads);
      daveda::set_block_bytes_for_testing(threads > 1 ? 512 : 0, 3);
      for (const char* msg : messages) {
        // Written once for each message and thread setting, as the reference for all chunk sizes.
        std::string whole = testing_support::write_text(r.get(), msg);
        for (int n : sizes_up_to(r->num_of_points)) {
          // Starts at 0 so that success has to be reported by the call itself.
          int result = 0;
          EXPECT_EQ(chunked_bytes(r.zat, msg, n, result), whole) << n << " " << threads;
          EXPECT_EQ(result, 1);
        }
      }
      daveda::set_block_bytes_for_testing(0, 0);
      ZALSetThreads(previous);
    }
  }
}

// A data set copied chunk by chunk, from a reader to a writer, is the file
// ZALWrite writes for the whole of it: the header as read needs no columns
// and no certification.
TEST(Chunks, CopiedFromAReaderToAWriter) {
  // A second data set follows the first. The copy must stop at the end of the first, or its bytes
  // would differ from the expected ones.
  std::string text = read_file(DAVEDA_TEST_DATA "/all_types.zal") + small_set(3);
  Record whole;
  ASSERT_EQ(read_text(text, whole.get()), 1);
  std::string expected = testing_support::write_text(whole.get(), "copy");
  for (int n : {1, 2, 3, 4}) {
    InputFile in(text);
    std::FILE* out = std::tmpfile();
    Record header;
    ZALChunkReader* reader = ZALReadHeader(in.get(), header.get());
    // The number of points is passed separately from the record, because a header has a count but
    // no columns to go with it.
    ZALChunkWriter* writer = ZALWriteHeader(out, header.get(), "copy", header->num_of_points);
    ASSERT_NE(writer, nullptr);
    for (;;) {
      Record chunk;
      if (ZALReadChunk(reader, n, chunk.get()) <= 0) break;
      EXPECT_EQ(ZALWriteChunk(writer, chunk.get()), 1);
    }
    ZALCloseChunks(reader);
    EXPECT_EQ(ZALWriteEnd(writer), 1);
    // After ZALWriteEnd the position equals the size of the output, so it has to be taken before
    // the rewind.
    std::string bytes(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    EXPECT_EQ(bytes, expected) << n;
  }
}

// A chunk as ZALWriteChunk takes it: the record's axes, points from..to.
struct Slice {
  std::vector<AxisSpec> axes;
  ZAT zat{};
  // Copies the axis descriptions but not the values: the column pointers still point into whole,
  // moved on by from. The whole record must outlive the slice, and the slice must not be passed to
  // ZALFree, because it does not own the columns.
  Slice(const ZAT& whole, int from, int to) : axes(whole.axis, whole.axis + whole.num_of_dimensions) {
    for (AxisSpec& axis : axes) axis.coordinate += from;
    zat = whole;
    // zat.axis points into this object's own vector. A copy of a Slice would still point into the
    // first one's axes, so slices are used where they are made.
    zat.axis = axes.data();
    zat.num_of_points = to - from;
    // The context belongs to the header, so a chunk does without it.
    zat.context_list = nullptr;
  }
};

std::string written(std::FILE* fp) {
  // The flush brings what is still buffered into the file. The size is taken from the current
  // position, so the stream has to stand at the end of its output when this is called.
  std::fflush(fp);
  std::string bytes(static_cast<std::size_t>(std::ftell(fp)), '\0');
  std::rewind(fp);
  std::size_t n = std::fread(bytes.data(), 1, bytes.size(), fp);
  bytes.resize(n);
  return bytes;
}

// Fewer or more points than declared: the end is refused and left out, so
// that what was written reads as a data set cut short.
TEST(Chunks, AWriterRefusesAnotherCountThanDeclared) {
  Record r;
  ASSERT_EQ(read_text(small_set(10), r.get()), 1);
  // chunks and results go together: results[i] is what writing chunks[i] must return.
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> chunks;  // from, to
    std::vector<int> results;
    const char* end_message;
  };
  // The second case passes the count with 6 + 6 = 12 of 10 points and the last with 10 + 1.
  // Nothing of the chunk that goes over is kept, and the end then reports the failed chunk and not
  // a number of points.
  const Case cases[] = {
      {"fewer",
       {{0, 4}, {4, 9}},
       {1, 1},
       "ZAL error: 9 of the 10 points the header declared were written: End Data is left out\n"},
      {"none", {}, {}, "ZAL error: 0 of the 10 points the header declared were written: End Data is left out\n"},
      {"more in the last chunk",
       {{0, 6}, {0, 6}},
       {1, 0},
       "ZAL error: an earlier chunk failed: End Data is left out\n"},
      {"more after all", {{0, 10}, {3, 4}}, {1, 0}, "ZAL error: an earlier chunk failed: End Data is left out\n"},
  };
  for (const Case& c : cases) {
    std::FILE* fp = std::tmpfile();
    Messages m;
    ZALChunkWriter* writer = ZALWriteHeader(fp, r.get(), "count", 10);
    ASSERT_NE(writer, nullptr);
    std::string refusals;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      Slice slice(r.zat, c.chunks[i].first, c.chunks[i].second);
      EXPECT_EQ(ZALWriteChunk(writer, &slice.zat), c.results[i]) << c.what;
    }
    // Finding "more" at position 0 picks the cases whose names begin with it, where a chunk itself
    // was refused.
    if (std::string(c.what).rfind("more", 0) == 0) {
      EXPECT_NE(m.text().find("would pass the 10 points the header declared"), std::string::npos) << m.text();
    }
    m.clear();
    EXPECT_EQ(ZALWriteEnd(writer), 0) << c.what;
    EXPECT_EQ(m.text(), c.end_message);
    EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_RECORD);
    std::string bytes = written(fp);
    std::fclose(fp);
    EXPECT_EQ(bytes.find("End Data"), std::string::npos) << c.what;
    Record back;
    m.clear();
    // The output lacks its end, so reading it back gives a syntax error and it cannot pass for a
    // complete data set.
    EXPECT_EQ(read_text(bytes, back.get()), 0) << c.what;
    EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_SYNTAX) << c.what << ": " << m.text();
  }
}

// A chunk the writer refuses gives its message and writes nothing of it, and
// the writer takes no more: the values are judged against the header's boxes
// and named by their index in the whole data set, as ZALWrite names them.
TEST(Chunks, AWriterRefusesChunksUnlikeTheHeader) {
  Record r;
  ASSERT_EQ(read_text(small_set(6), r.get()), 1);
  // change gets both the chunk and its axes, as some cases alter the record's own fields and
  // others a single axis.
  struct Case {
    const char* what;
    void (*change)(ZAT& chunk, std::vector<AxisSpec>& axes);
    const char* message;
  };
  // The first seven differ from the header in one point of the layout, even the letter case of a
  // class label; the rest have the same layout but a bad state, count or value. In the last,
  // 9.00006 is just over the box's 9 and is printed with four decimals as 9.0001.
  const Case cases[] = {
      {"a label", [](ZAT&, std::vector<AxisSpec>& axes) { axes[1].axis_label[0] = 'y'; },
       "ZAL error: axis 1 of the chunk differs from the header's in its label\n"},
      {"a class", [](ZAT&, std::vector<AxisSpec>& axes) { std::strcpy(axes[0].axis_class_label, "scalar"); },
       "ZAL error: axis 0 of the chunk differs from the header's in its class label\n"},
      {"a type", [](ZAT&, std::vector<AxisSpec>& axes) { axes[2].axis_type = ZAL_SAMPLED; },
       "ZAL error: axis 2 of the chunk differs from the header's in its type\n"},
      {"modifiers", [](ZAT&, std::vector<AxisSpec>& axes) { axes[0].axis_type_modifiers = ZAL_PERIODIC; },
       "ZAL error: axis 0 of the chunk differs from the header's in its modifiers\n"},
      {"a bin origin", [](ZAT&, std::vector<AxisSpec>& axes) { axes[2].range._bins.zero_val = 0.5f; },
       "ZAL error: axis 2 of the chunk differs from the header's in its bin origin\n"},
      {"a step", [](ZAT&, std::vector<AxisSpec>& axes) { axes[2].range._bins.step_size = 1.0f; },
       "ZAL error: axis 2 of the chunk differs from the header's in its step size\n"},
      {"the axis count", [](ZAT& chunk, std::vector<AxisSpec>&) { chunk.num_of_dimensions = 2; },
       "ZAL error: the chunk has 2 axes where the header has 3\n"},
      {"not certified", [](ZAT& chunk, std::vector<AxisSpec>&) { chunk.certified = 0; },
       "ZAL error: ZAT is not certified\n"},
      {"no column", [](ZAT&, std::vector<AxisSpec>& axes) { axes[1].coordinate = nullptr; },
       "ZAL error: ZAT doesn't have a coordinate array for axis 1\n"},
      {"a negative count", [](ZAT& chunk, std::vector<AxisSpec>&) { chunk.num_of_points = -1; },
       "ZAL error: number of data records -1 cannot be less than 0\n"},
      // The chunk's own box allows the value; the header's does not.
      {"a value outside the header's box",
       [](ZAT&, std::vector<AxisSpec>& axes) {
         axes[0].range._ints.BBmax = 100;
         axes[0].coordinate[1].integer = 51;
       },
       "ZAL error: value 51 of point 4 on axis 0 is outside its bounding box [-50 50]\n"},
      {"a real outside the header's box",
       [](ZAT&, std::vector<AxisSpec>& axes) { axes[1].coordinate[0].real = 9.00006f; },
       "ZAL error: value 9.0001 of point 3 on axis 1 is outside its bounding box [-9.0000 9.0000]\n"},
  };
  for (const Case& c : cases) {
    // A second record, because some changes write into the columns. r stays intact and provides
    // the good chunks.
    Record copy;
    ASSERT_EQ(read_text(small_set(6), copy.get()), 1);
    std::FILE* fp = std::tmpfile();
    ZALChunkWriter* writer = ZALWriteHeader(fp, r.get(), "unlike", 6);
    ASSERT_NE(writer, nullptr);
    Slice first(r.zat, 0, 3);
    EXPECT_EQ(ZALWriteChunk(writer, &first.zat), 1);
    // Nothing may be added to the output after this position once a chunk has been refused.
    long before = std::ftell(fp);
    Slice second(copy.zat, 3, 6);
    // The changes to descriptions and pointers reach only the slice's own axes, while changed
    // values go into copy. Index 1 of this chunk is point 3 + 1 = 4, the number the message gives.
    c.change(second.zat, second.axes);
    Messages m;
    EXPECT_EQ(ZALWriteChunk(writer, &second.zat), 0) << c.what;
    EXPECT_EQ(m.text(), c.message) << c.what;
    EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_RECORD);
    EXPECT_EQ(std::ftell(fp), before) << c.what;
    m.clear();
    Slice good(r.zat, 3, 6);
    // Even a good chunk is refused now, because the points missing before it would leave a gap.
    EXPECT_EQ(ZALWriteChunk(writer, &good.zat), 0);
    EXPECT_EQ(m.text(), "ZAL error: the data set cannot be written on: an earlier chunk failed\n");
    EXPECT_EQ(ZALWriteEnd(writer), 0);
    std::fclose(fp);
  }
  // The value message is ZALWrite's for the whole record.
  r->axis[0].coordinate[4].integer = 51;
  Messages m;
  // The same value in the whole record gives the same text, so a message does not depend on how
  // the data were chunked.
  EXPECT_EQ(ZALCheck(r.get()), 0);
  EXPECT_EQ(m.text(), "ZAL error: value 51 of point 4 on axis 0 is outside its bounding box [-50 50]\n");
}

// ---------------------------------------------------------------- one data set written in parts

// Writes points from..to of r to a part of its own, in chunks of chunk_points,
// and leaves the stream at the part's start.
std::FILE* write_part(const ZAT& zat, int from, int to, int chunk_points) {
  std::FILE* part = std::tmpfile();
  // A part is given its first point and its number of points, not its last point.
  ZALChunkWriter* writer = ZALWritePart(part, &zat, from, to - from);
  EXPECT_NE(writer, nullptr);
  // The last chunk is cut at to, so a part of 5 points in chunks of 4 is written as 4 and 1. For
  // an empty part the loop does not run, and the writer is ended without a chunk.
  for (int p = from; p < to; p += chunk_points) {
    Slice slice(zat, p, std::min(to, p + chunk_points));
    EXPECT_EQ(ZALWriteChunk(writer, &slice.zat), 1);
  }
  EXPECT_EQ(ZALWriteEnd(writer), 1);
  std::rewind(part);
  return part;
}

// Parts written apart and joined after the header are, byte for byte, the
// file ZALWrite writes for the whole, however the points are shared out
// (empty parts among them) and however each part is chunked.
TEST(ChunkParts, JoinedAsZALWriteWritesTheWhole) {
  std::vector<std::string> texts = {small_set(30), read_file(DAVEDA_TEST_DATA "/all_types.zal")};
  std::string wide = "ZAL 1.0 Layout Dimensions=40\n";
  for (int a = 0; a < 40; ++a) wide += "Axis: a" + std::to_string(a) + " Scalar Real [-1 1] [-1 1]\n";
  wide += "End Dimensions End Layout Data (9 Records)\n";
  for (int p = 0; p < 9 * 40; ++p) wide += "-0.12345 ";
  texts.push_back(wide + "End Data\n");
  for (const std::string& text : texts) {
    Record r;
    ASSERT_EQ(read_text(text, r.get()), 1);
    const int n = r->num_of_points;
    std::string whole = testing_support::write_text(r.get(), "parts");
    // Each list holds the edges between parts, and two equal neighbours make an empty part. For 30
    // points the third list gives parts of 1, 14, 0, 14 and 1 points.
    const std::vector<std::vector<int>> splits = {{0, n}, {0, 0, n}, {0, 1, n / 2, n / 2, n - 1, n}, {0, n, n}};
    for (const std::vector<int>& edges : splits) {
      for (int chunk_points : {1, 4, n + 1}) {
        std::FILE* out = std::tmpfile();
        ZALChunkWriter* writer = ZALWriteHeader(out, r.get(), "parts", n);
        ASSERT_NE(writer, nullptr);
        for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
          // Written by a separate writer to a separate file, so the parts meet only when they are
          // joined.
          std::FILE* part = write_part(r.zat, edges[i], edges[i + 1], chunk_points);
          // The parts go in by order of their points, as joining appends. The count is given by
          // the caller and is what the writer adds to its total.
          EXPECT_EQ(ZALJoinPart(writer, part, edges[i + 1] - edges[i]), 1);
          std::fclose(part);
        }
        EXPECT_EQ(ZALWriteEnd(writer), 1);
        EXPECT_EQ(written(out), whole) << edges.size() << " parts, chunks of " << chunk_points;
        std::fclose(out);
      }
    }
  }
}

// A part checks its chunks as the whole writer does, naming a point by its
// index in the whole data set; joining refuses what would not make the
// declared count, and the writer then takes no more.
TEST(ChunkParts, WhatAPartAndAJoinRefuse) {
  Record r;
  ASSERT_EQ(read_text(small_set(10), r.get()), 1);
  Messages m;
  std::FILE* fp = std::tmpfile();
  // A part is not told the size of the whole set, so the message names the largest count there can
  // be.
  EXPECT_EQ(ZALWritePart(fp, r.get(), -1, 3), nullptr);
  EXPECT_EQ(m.text(), "ZAL error: a part of 3 points from point -1 does not fit a data set of 2147483647 points\n");
  m.clear();
  // The end would be at 2147483700, past the largest 32-bit count, so this must be refused without
  // the sum overflowing.
  EXPECT_EQ(ZALWritePart(fp, r.get(), 2147483600, 100), nullptr);
  EXPECT_NE(m.text().find("does not fit"), std::string::npos);
  EXPECT_EQ(ZALWritePart(nullptr, r.get(), 0, 3), nullptr);
  EXPECT_EQ(ZALWritePart(fp, nullptr, 0, 3), nullptr);
  // Point 4 of the whole set is the second of a part from point 3.
  {
    Record copy;
    ASSERT_EQ(read_text(small_set(10), copy.get()), 1);
    // The value goes into a copy, since r is also used for the part below and for the joins.
    copy->axis[0].coordinate[4].integer = 51;
    ZALChunkWriter* part = ZALWritePart(fp, r.get(), 3, 3);
    ASSERT_NE(part, nullptr);
    Slice slice(copy.zat, 3, 6);
    m.clear();
    EXPECT_EQ(ZALWriteChunk(part, &slice.zat), 0);
    EXPECT_EQ(m.text(), "ZAL error: value 51 of point 4 on axis 0 is outside its bounding box [-50 50]\n");
    // The end is refused as well after a failed chunk, and the call still has to be made to finish
    // with the writer.
    EXPECT_EQ(ZALWriteEnd(part), 0);
  }
  // A part short of its points is refused at its end, as a whole one is.
  {
    ZALChunkWriter* part = ZALWritePart(fp, r.get(), 3, 3);
    Slice slice(r.zat, 3, 5);
    EXPECT_EQ(ZALWriteChunk(part, &slice.zat), 1);
    m.clear();
    EXPECT_EQ(ZALWriteEnd(part), 0);
    EXPECT_EQ(m.text(), "ZAL error: 2 of the 3 points the header declared were written: End Data is left out\n");
  }
  std::fclose(fp);
  // points is the count given to ZALJoinPart, which need not be the number in the part; null_part
  // passes no stream, and into_part makes the target a part itself.
  struct Case {
    const char* what;
    bool into_part;
    int points;
    bool null_part;
    const char* message;
  };
  const Case cases[] = {
      {"too many", false, 11, false,
       "ZAL error: a chunk of 11 points after 0 would pass the 10 points the header declared\n"},
      {"negative", false, -1, false, "ZAL error: number of data records -1 cannot be less than 0\n"},
      {"no part", false, 3, true, "ZAL error: no part to join\n"},
      {"into a part", true, 3, false, "ZAL error: parts are joined into a whole data set, not a part\n"},
  };
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    // The part is good and holds all ten points, so the refusals come from the other arguments.
    std::FILE* part = write_part(r.zat, 0, 10, 10);
    ZALChunkWriter* writer = c.into_part ? ZALWritePart(out, r.get(), 0, 10) : ZALWriteHeader(out, r.get(), "", 10);
    ASSERT_NE(writer, nullptr);
    long before = std::ftell(out);
    m.clear();
    EXPECT_EQ(ZALJoinPart(writer, c.null_part ? nullptr : part, c.points), 0) << c.what;
    EXPECT_EQ(m.text(), c.message) << c.what;
    EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_RECORD) << c.what;
    EXPECT_EQ(std::ftell(out), before) << c.what;
    m.clear();
    // This join would be right on a fresh writer. It is refused because the first refusal ended
    // the writer's work, as a refused chunk does.
    EXPECT_EQ(ZALJoinPart(writer, part, 10), 0) << c.what;
    EXPECT_EQ(m.text(), "ZAL error: the data set cannot be written on: an earlier chunk failed\n");
    EXPECT_EQ(ZALWriteEnd(writer), 0);
    std::fclose(part);
    std::fclose(out);
  }
  m.clear();
  // Both the writer and the part are null, and the message names the writer, which is therefore
  // checked first.
  EXPECT_EQ(ZALJoinPart(nullptr, nullptr, 0), 0);
  EXPECT_EQ(m.text(), "ZAL error: no chunk writer to write to\n");
}

// The header is checked as ZALWrite checks a record, with the same message,
// and nothing is written when it is refused.
TEST(Chunks, AWriterRefusesTheHeadersZALWriteRefuses) {
  struct Case {
    const char* what;
    void (*change)(ZAT& zat);
  };
  // One change for each kind of check: labels, contexts, ranges, boxes, types, modifiers and the
  // number of axes. The box of n reaches 101 where its range ends at 100.
  const Case cases[] = {
      {"a label with a space", [](ZAT& z) { std::strcpy(z.axis[0].axis_label, "a b"); }},
      {"an empty class", [](ZAT& z) { z.axis[1].axis_class_label[0] = '\0'; }},
      {"an inverted range", [](ZAT& z) { z.axis[1].range._reals.min = 20; }},
      {"a box outside the range", [](ZAT& z) { z.axis[0].range._ints.BBmax = 101; }},
      {"a binned axis without Uniform", [](ZAT& z) { z.axis[2].axis_type_modifiers = 0; }},
      {"an unknown type", [](ZAT& z) { z.axis[2].axis_type = 9; }},
      {"a context name End", [](ZAT& z) { std::strcpy(z.context_list->var, "end"); }},
      {"no axes", [](ZAT& z) { z.num_of_dimensions = 0; }},
  };
  for (const Case& c : cases) {
    Record r;
    ASSERT_EQ(read_text(small_set(2), r.get()), 1);
    c.change(r.zat);
    Messages m;
    // The text ZALCheck gives is the expected one, so the two stay in step without a second copy
    // of the messages.
    EXPECT_EQ(ZALCheck(r.get()), 0) << c.what;
    std::string expected = m.text();
    m.clear();
    std::FILE* fp = std::tmpfile();
    EXPECT_EQ(ZALWriteHeader(fp, r.get(), "refused", 2), nullptr) << c.what;
    EXPECT_EQ(m.text(), expected) << c.what;
    EXPECT_EQ(std::ftell(fp), 0) << c.what;
    std::fclose(fp);
    r->num_of_dimensions = 3;  // every column released
  }
  Record r;
  ASSERT_EQ(read_text(small_set(2), r.get()), 1);
  struct Refusal {
    std::FILE* fp;
    const ZAT* header;
    std::int32_t points;
    const char* message;
  };
  std::FILE* fp = std::tmpfile();
  // A shallow copy in which only the axis pointer is cleared; r keeps its own pointer and still
  // frees the axes.
  ZAT no_axes = r.zat;
  no_axes.axis = nullptr;
  const Refusal refusals[] = {
      {nullptr, r.get(), 2, "ZAL error: no output stream to write to\n"},
      {fp, nullptr, 2, "ZAL error: no record to write\n"},
      {fp, &no_axes, 2, "ZAL error: ZAT has no axis array\n"},
      {fp, r.get(), -1, "ZAL error: number of data records -1 cannot be less than 0\n"},
  };
  for (const Refusal& refusal : refusals) {
    Messages m;
    EXPECT_EQ(ZALWriteHeader(refusal.fp, refusal.header, "refused", refusal.points), nullptr);
    EXPECT_EQ(m.text(), refusal.message);
  }
  Messages m;
  // Each call on a null writer gives one message, so two follow one another in the text.
  EXPECT_EQ(ZALWriteChunk(nullptr, r.get()), 0);
  EXPECT_EQ(ZALWriteEnd(nullptr), 0);
  EXPECT_EQ(m.text(), "ZAL error: no chunk writer to write to\nZAL error: no chunk writer to write to\n");
  EXPECT_EQ(std::ftell(fp), 0);
  std::fclose(fp);
}

// A stream that fails is reported by the call during which it shows, at the
// latest by the end, which flushes.
TEST(Chunks, AFullDiskIsReported) {
  // On Linux a write to this device fails for lack of space. Other systems may not have it, and
  // the test is then skipped.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  Record r;
  ASSERT_EQ(read_text(large_set(3000, -1, ""), r.get()), 1);
  Messages m;
  ZALChunkWriter* writer = ZALWriteHeader(full, r.get(), "full", r->num_of_points);
  // Output is buffered, so it is not fixed which call first meets the error: the header, a chunk
  // or the end. The loop stops at the first failure.
  bool failed = writer == nullptr;
  for (int from = 0; !failed && from < r->num_of_points; from += 1000) {
    Slice slice(r.zat, from, from + 1000);
    failed = ZALWriteChunk(writer, &slice.zat) == 0;
  }
  if (writer != nullptr) {
    // The end has to fail in both cases, after an earlier failure or because its own flush fails.
    // When the header failed there is no writer to end.
    EXPECT_EQ(ZALWriteEnd(writer), 0);
  }
  EXPECT_NE(m.text().find("ZAL error: failed to write the data set to the output stream\n"), std::string::npos)
      << m.text();
  std::fclose(full);
}

// ---------------------------------------------------------------- C++

std::string temporary(const char* name) {
  // The process number in the name keeps test processes that run side by side from using the same
  // file.
  return testing::TempDir() + "/chunks_" + name + "_" + std::to_string(getpid());
}

void put_file(const std::string& path, const std::string& text) {
  std::FILE* fp = std::fopen(path.c_str(), "w");
  // ASSERT_NE needs a function without a result, and it leaves only this helper: the calling test
  // goes on after a failure here.
  ASSERT_NE(fp, nullptr);
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fclose(fp);
}

// Checked when compiling: the reader works in a range-for and with the standard range algorithms
// that take their input in a single pass.
static_assert(std::ranges::input_range<zal::ChunkReader>);

TEST(ChunksCpp, ARangeOfChunksOverAFile) {
  std::string path = temporary("range");
  put_file(path, large_set(1000, -1, ""));
  zal::DataSet whole = zal::read(path);
  for (int n : {1, 333, 1000, 5000}) {
    std::vector<std::int32_t> bins;
    std::vector<float> reals;
    int chunks = 0;
    zal::ChunkReader range = zal::chunks(path, n);
    EXPECT_EQ(range.header().points(), 1000);
    EXPECT_EQ(range.header().context("a"), "b");
    for (const zal::DataSet& chunk : range) {
      EXPECT_LE(chunk.points(), n);
      EXPECT_TRUE(chunk.certified());
      // One column is taken by label and the other by index, so both kinds of access are used on
      // chunks.
      for (std::int32_t v : chunk.integers("q")) bins.push_back(v);
      for (float v : chunk.reals(1)) reals.push_back(v);
      ++chunks;
    }
    // The count divided by n and rounded up: n = 333 gives 1332 / 333 = 4 chunks, the last of one
    // point, and n = 5000 gives one.
    EXPECT_EQ(chunks, (1000 + n - 1) / n);
    EXPECT_EQ(bins, std::vector<std::int32_t>(whole.integers("q").begin(), whole.integers("q").end()));
    EXPECT_EQ(reals, std::vector<float>(whole.reals(1).begin(), whole.reals(1).end()));
  }
  std::remove(path.c_str());
}

TEST(ChunksCpp, FaultsAreThrownAsAWholeReadThrowsThem) {
  std::string path = temporary("faults");
  // A fault in the values, too few points, and a fault in the layout, where there is no chunk to
  // read at all.
  const std::string texts[] = {large_set(1000, 700, "\t60\t0.5\t3\n"), small_head(40) + small_points(0, 30),
                               "ZAL 1.0 Layout Dimensions=1 Axis: a b Integer [5 1] [1 5]\n"};
  for (const std::string& text : texts) {
    put_file(path, text);
    std::string expected;
    int kind = 0, line = 0;
    try {
      zal::read(path);
    } catch (const zal::Error& e) {
      expected = e.what();
      kind = e.kind();
      line = e.line();
    }
    // If the whole read did not throw, there would be nothing to compare the chunked read with.
    ASSERT_FALSE(expected.empty());
    bool thrown = false;
    try {
      // In the first text ten chunks of 64 points come out before the one with point 700 throws.
      // In the third the header already throws, so the call to zal::chunks has to be inside the
      // try.
      for (const zal::DataSet& chunk : zal::chunks(path, 64)) EXPECT_GT(chunk.points(), 0);
    } catch (const zal::Error& e) {
      thrown = true;
      EXPECT_EQ(e.what(), expected);
      EXPECT_EQ(e.kind(), kind);
      EXPECT_EQ(e.line(), line);
    }
    EXPECT_TRUE(thrown) << expected;
  }
  std::remove(path.c_str());
  EXPECT_THROW(zal::chunks(path, 10), zal::Error);  // no such file
  put_file(path, small_set(3));
  // The file is good here, so the exception comes from the chunk size of 0.
  EXPECT_THROW(zal::chunks(path, 0), zal::Error);
  std::remove(path.c_str());
}

TEST(ChunksCpp, AChunkWriterReplacesTheFileOnlyWhenClosed) {
  std::string path = temporary("writer");
  std::string copy = temporary("writer_copy");
  put_file(path, large_set(1000, -1, ""));
  zal::DataSet whole = zal::read(path);
  // A whole write with the same message provides the bytes the chunked one must give.
  whole.write(copy, "in chunks");
  std::string expected = read_file(copy);
  {
    zal::ChunkReader range = zal::chunks(path, 300);
    zal::ChunkWriter writer(copy + ".new", range.header(), 1000, "in chunks");
    for (const zal::DataSet& chunk : range) writer.write(chunk);
    // The new file is in place only after this call. The destructor alone would drop what was
    // written, as the next block shows.
    writer.close();
  }
  EXPECT_EQ(read_file(copy + ".new"), expected);
  // Not closed, or closed short: what stood there stays.
  put_file(copy, "old");
  {
    zal::ChunkWriter writer(copy, whole, 1000, "in chunks");
    // All 1000 points are written and only the call to close is left out, so the old content stays
    // for that reason alone.
    writer.write(whole);
  }
  EXPECT_EQ(read_file(copy), "old");
  {
    zal::ChunkReader range = zal::chunks(path, 300);
    // One point more is declared than the file has, so each chunk is accepted and the shortage
    // shows when closing.
    zal::ChunkWriter writer(copy, range.header(), 1001, "in chunks");
    for (const zal::DataSet& chunk : range) writer.write(chunk);
    try {
      writer.close();
      ADD_FAILURE() << "closed short";
    } catch (const zal::Error& e) {
      EXPECT_EQ(std::string(e.what()),
                copy + ": ZAL error: 1000 of the 1001 points the header declared were written: End Data is left out");
    }
  }
  EXPECT_EQ(read_file(copy), "old");
  {
    zal::ChunkWriter writer(copy, whole, 10, "in chunks");
    // A single chunk of 1000 points for a declared 10 is refused by write itself, without waiting
    // for close.
    EXPECT_THROW(writer.write(whole), zal::Error);  // more than declared
  }
  EXPECT_EQ(read_file(copy), "old");
  std::remove(path.c_str());
  std::remove(copy.c_str());
  std::remove((copy + ".new").c_str());
}

// The points of a share of a file, read from its start: each share is that
// part of a whole read, whether read by a range of its own or by one reader
// moved from start to start, and a fault is thrown by the share it lies in,
// as a whole read throws it.
TEST(ChunksCpp, SharesReadFromTheirStartsAsPartsOfTheWholeRead) {
  std::string path = temporary("shares");
  put_file(path, large_set(1000, -1, ""));
  zal::DataSet whole = zal::read(path);
  std::span<const std::int32_t> all = whole.integers("n");
  // The reader is taken by reference because going through it moves it on; the caller's reader is
  // the one that has to advance.
  auto values = [](zal::ChunkReader& range, std::vector<std::int32_t>& out) {
    for (const zal::DataSet& chunk : range) {
      for (std::int32_t v : chunk.integers("n")) out.push_back(v);
    }
  };
  zal::ChunkReader index = zal::chunks(path, 100);
  std::vector<ZALChunkStart> starts = index.starts(150, 0);
  // Starts 150 points apart in 1000 are 0, 150 and so on to 900: seven, the last share having 100
  // points.
  ASSERT_EQ(starts.size(), 7u);
  EXPECT_EQ(starts[0].point, 0);
  for (std::size_t s = 0; s < starts.size(); ++s) {
    // A share ends where the next one starts, so the shares cover the points once, without gaps.
    std::int32_t end = s + 1 < starts.size() ? starts[s + 1].point : 1000;
    std::vector<std::int32_t> expected(all.begin() + starts[s].point, all.begin() + end);
    for (int n : {1, 64, 1000}) {
      std::vector<std::int32_t> got;
      // The last argument limits the share to its own points. Without it the reader would run on
      // into the next share.
      zal::ChunkReader share = zal::chunks(path, n, starts[s], end - starts[s].point);
      values(share, got);
      EXPECT_EQ(got, expected) << s << " " << n;
    }
    // Unlimited: on to the declared count and "End Data".
    std::vector<std::int32_t> rest;
    zal::ChunkReader tail = zal::chunks(path, 128, starts[s]);
    values(tail, rest);
    EXPECT_EQ(rest, std::vector<std::int32_t>(all.begin() + starts[s].point, all.end())) << s;
  }
  // One reader, part read, then moved back and forth.
  {
    zal::ChunkReader range = zal::chunks(path, 50);
    // begin() reads the first chunk, so the reader is in the middle of the data when it is moved.
    EXPECT_EQ(range.begin()->points(), 50);
    // Goes to points 450, 150 and 900, forward and back, with ten points each time. The limit
    // belongs to the seek, so it applies anew after each one.
    for (std::size_t s : {3u, 1u, 6u}) {
      range.seek(starts[s], 10);
      std::vector<std::int32_t> got;
      values(range, got);
      EXPECT_EQ(got, std::vector<std::int32_t>(all.begin() + starts[s].point, all.begin() + starts[s].point + 10)) << s;
    }
    ZALChunkStart inside = starts[2];
    // One byte into a line is not a start, and seek throws where the C function returns 0.
    inside.offset += 1;
    EXPECT_THROW(range.seek(inside), zal::Error);
    EXPECT_THROW(range.seek(starts[2], -2), zal::Error);
  }
  // A fault in point 700, its line as long as before so that the starts
  // stay: the share that holds it throws the whole read's error.
  put_file(path, large_set(1000, 700, "\t-60\t0.5\t0\n"));
  std::string expected;
  try {
    zal::read(path);
  } catch (const zal::Error& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  for (std::size_t s = 0; s < starts.size(); ++s) {
    std::int32_t end = s + 1 < starts.size() ? starts[s + 1].point : 1000;
    std::string thrown;
    try {
      zal::ChunkReader share = zal::chunks(path, 64, starts[s], end - starts[s].point);
      for (const zal::DataSet& chunk : share) EXPECT_GT(chunk.points(), 0);
    } catch (const zal::Error& e) {
      thrown = e.what();
    }
    // Only the share from 600 to 750 holds point 700. It must throw the same text as the whole
    // read, line number included, which it can only know from its start; the others must not
    // throw.
    EXPECT_EQ(thrown, starts[s].point <= 700 && 700 < end ? expected : "") << s;
  }
  // gzip input cannot seek: no index.
  std::string packed = temporary("shares") + ".gz";
  whole.write(packed);
  zal::ChunkReader compressed = zal::chunks(packed, 10);
  try {
    compressed.starts(1);
    ADD_FAILURE() << "indexed a compressed file";
  } catch (const zal::Error& e) {
    EXPECT_EQ(e.kind(), ZAL_ERROR_STREAM);
    // Finding the text at position 0 means the message begins with the path; the rest of it is
    // left open.
    EXPECT_EQ(std::string(e.what()).rfind(packed + ": ZAL error: the input cannot seek", 0), 0u) << e.what();
  }
  std::remove(path.c_str());
  std::remove(packed.c_str());
}

// Parts written by zal::ChunkWriter::part and joined by path are the file a
// whole write gives.
TEST(ChunksCpp, PartsJoinedIntoOneFile) {
  std::string path = temporary("parts_in");
  std::string out = temporary("parts_out");
  put_file(path, large_set(1000, -1, ""));
  zal::DataSet whole = zal::read(path);
  whole.write(out, "joined");
  std::string expected = read_file(out);
  std::remove(out.c_str());
  zal::ChunkReader index = zal::chunks(path, 100);
  // Starts at 0, 300, 600 and 900, which makes parts of 300, 300, 300 and 100 points.
  std::vector<ZALChunkStart> starts = index.starts(300, 0);
  ASSERT_GE(starts.size(), 2u);
  std::vector<std::pair<std::string, std::int32_t>> parts;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    std::int32_t end = s + 1 < starts.size() ? starts[s + 1].point : 1000;
    std::int32_t n = end - starts[s].point;
    std::string name = temporary("part") + "_" + std::to_string(s);
    zal::ChunkWriter part = zal::ChunkWriter::part(name, index.header(), starts[s].point, n);
    // Read in chunks of 77, which do not divide the parts evenly, so each part ends with a shorter
    // chunk.
    for (const zal::DataSet& chunk : zal::chunks(path, 77, starts[s], n)) part.write(chunk);
    // The part has to be closed before it is joined, since its file is there only from then on.
    part.close();
    parts.emplace_back(name, n);
  }
  {
    zal::ChunkWriter joined(out, index.header(), 1000, "joined");
    // The parts are joined in the order they were made, which is the order of their points.
    for (const auto& [name, n] : parts) joined.join(name, n);
    joined.close();
  }
  EXPECT_EQ(read_file(out), expected);
  {
    zal::ChunkWriter joined(out + ".more", index.header(), 1000, "joined");
    // A part that cannot be opened is reported as a path error, unlike the refusals by the writer
    // that follow.
    EXPECT_THROW(joined.join(out + ".none", 3), zal::detail::PathError);
    EXPECT_THROW(joined.join(parts[0].first, 1001), zal::Error);
    EXPECT_THROW(joined.join(parts[0].first, 1), zal::Error);  // the writer takes no more
  }
  // The writer was not closed, so no file of that name may have been left.
  EXPECT_FALSE(std::filesystem::exists(out + ".more"));
  for (const auto& part : parts) std::remove(part.first.c_str());
  std::remove(path.c_str());
  std::remove(out.c_str());
}

// gzip through both, as zal::read and DataSet::write have it: the chunks of
// a compressed file are those of the plain one, and a writer to a ".gz" name
// compresses; a damaged member is refused after the last chunk.
TEST(ChunksCpp, CompressedFilesReadAndWrittenInChunks) {
  std::string plain = temporary("plain");
  std::string packed = temporary("packed") + ".gz";
  put_file(plain, large_set(1000, -1, ""));
  zal::DataSet whole = zal::read(plain);
  {
    zal::ChunkReader range = zal::chunks(plain, 300);
    // The ending of the name makes the writer compress, and the header comes from an uncompressed
    // file.
    zal::ChunkWriter writer(packed, range.header(), 1000, "packed");
    for (const zal::DataSet& chunk : range) writer.write(chunk);
    writer.close();
  }
  // 0x1f is the first byte of a gzip file, so this shows the output was compressed and not just
  // named so.
  EXPECT_EQ(static_cast<unsigned char>(read_file(packed)[0]), 0x1f);
  std::vector<float> reals;
  for (const zal::DataSet& chunk : zal::chunks(packed, 256)) {
    for (float v : chunk.reals(1)) reals.push_back(v);
  }
  EXPECT_EQ(reals, std::vector<float>(whole.reals(1).begin(), whole.reals(1).end()));
  // The CRC in the trailer flipped: every value reads, then the data are refused.
  std::string bytes = read_file(packed);
  // A gzip member ends with four bytes of CRC and four of length, so the sixth byte from the end
  // lies in the CRC. The compressed data stay as they were, and only the check at the end can
  // fail.
  bytes[bytes.size() - 6] = static_cast<char>(bytes[bytes.size() - 6] ^ 0x01);
  put_file(packed, bytes);
  EXPECT_THROW(
      {
        for (const zal::DataSet& chunk : zal::chunks(packed, 256)) EXPECT_GT(chunk.points(), 0);
      },
      zal::Error);
  std::remove(plain.c_str());
  std::remove(packed.c_str());
}

}  // namespace
