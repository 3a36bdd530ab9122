// Every allocation the library makes fails in turn: the k-th one, for every k
// until the operation succeeds. The library's calls to malloc, calloc, realloc,
// posix_memalign and free are routed through the wrappers below by the linker
// (--wrap), so the library's own code path is the one users run.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support.hpp"

using testing_support::InputFile;
using testing_support::Messages;
using testing_support::read_file;

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
int __real_posix_memalign(void** block, std::size_t alignment, std::size_t size);
void __real_free(void* block);
}

namespace {

// While armed: counts allocations, fails the chosen one, and keeps the blocks
// handed out so that a leak shows.
struct Injector {
  bool armed = false;
  int fail_at = 0;
  int count = 0;
  void* live[4096];
  int live_count = 0;

  // While measuring: the bytes held, and the most held at once.
  bool measuring = false;
  long long held = 0;
  long long peak = 0;

  bool should_fail() { return armed && ++count == fail_at; }
  void track(void* block) {
    if (armed && block != nullptr && live_count < 4096) live[live_count++] = block;
    if (measuring && block != nullptr) {
      held += static_cast<long long>(malloc_usable_size(block));
      peak = std::max(peak, held);
    }
  }
  void release(void* block) {
    if (measuring && block != nullptr) held -= static_cast<long long>(malloc_usable_size(block));
  }
  void untrack(void* block) {
    for (int i = 0; i < live_count; ++i) {
      if (live[i] == block) {
        live[i] = live[--live_count];
        return;
      }
    }
  }
};

Injector injector;

}  // namespace

extern "C" {
void* __wrap_malloc(std::size_t size) {
  if (injector.should_fail()) return nullptr;
  void* block = __real_malloc(size);
  injector.track(block);
  return block;
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (injector.should_fail()) return nullptr;
  void* block = __real_calloc(count, size);
  injector.track(block);
  return block;
}
void* __wrap_realloc(void* block, std::size_t size) {
  if (injector.should_fail()) return nullptr;
  // Counted as a new block beside the old one, as a moving growth holds both.
  long long old_size = block != nullptr ? static_cast<long long>(malloc_usable_size(block)) : 0;
  void* grown = __real_realloc(block, size);
  if (grown != nullptr) {
    injector.untrack(block);
    injector.track(grown);
    if (injector.measuring) injector.held -= old_size;
  }
  return grown;
}
int __wrap_posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (injector.should_fail()) return ENOMEM;
  int result = __real_posix_memalign(block, alignment, size);
  if (result == 0) injector.track(*block);
  return result;
}
void __wrap_free(void* block) {
  injector.untrack(block);
  injector.release(block);
  __real_free(block);
}
}

namespace {

// A thread makes some memory of its own on its first use of the library (the
// tokenizer's state on its first read, a buffer for its last error on its
// first failure) and keeps it until it ends. The main thread makes it here,
// before any test counts allocations; a thread's first use is tested apart.
class ThreadMemory : public testing::Environment {
 public:
  void SetUp() override {
    Messages quiet;
    ZAT zat;
    ZALInit(&zat);
    InputFile in("ZAL");
    EXPECT_EQ(ZALRead(in.get(), &zat), 0);
    ZALFree(&zat);
  }
};

const testing::Environment* const thread_memory = testing::AddGlobalTestEnvironment(new ThreadMemory);

// Runs attempt(k) with the k-th allocation failing, for k = 1, 2, ... until an
// attempt makes fewer than k allocations; returns the number of allocations
// of the successful run.
template <typename Attempt>
int each_failure(Attempt attempt) {
  for (int k = 1;; ++k) {
    injector.count = 0;
    injector.fail_at = k;
    injector.live_count = 0;
    injector.armed = true;
    attempt(k);
    injector.armed = false;
    EXPECT_EQ(injector.live_count, 0) << "leak after failing allocation " << k;
    if (injector.count < k) return k - 1;
  }
}

TEST(AllocationFailures, Alloc) {
  int allocations = each_failure([](int k) {
    Messages messages;
    ZAT zat;
    ZALInit(&zat);
    int result = ZALAlloc(3, 10, &zat);
    if (injector.count >= k) {
      EXPECT_EQ(result, 0) << k;
      EXPECT_EQ(zat.axis, nullptr);
      EXPECT_EQ(zat.context_list, nullptr);
      EXPECT_EQ(zat.certified, 0);
      EXPECT_EQ(zat.format_version, 1.0f);
      EXPECT_EQ(zat.num_of_dimensions, 3);
      EXPECT_EQ(zat.num_of_points, 10);
    } else {
      EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(messages.text(), "");
    ZALFree(&zat);
  });
  EXPECT_EQ(allocations, 4);  // the axis array and three columns
}

struct ReadCase {
  std::string text;
  std::vector<std::string> messages;  // for each failing allocation in turn
};

// How the input reaches the reader: a file, whose size the reader can see,
// or a stream in memory, whose size it cannot.
enum class Input { File, Memory };

// Which thread reads: this one, or each time a new one, whose first read it is.
enum class Reader { ThisThread, NewThread };

// One read with the k-th allocation failing: refused with the k-th message,
// nothing held, or read.
void check_read_failure(const ReadCase& c, int k, bool untouched_on_first, Input input) {
  Messages messages;
  ZAT zat;
  ZALInit(&zat);
  InputFile in(c.text);
  std::FILE* memory = nullptr;
  if (input == Input::Memory) {
    memory = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
    ASSERT_NE(memory, nullptr);
  }
  int result = ZALRead(memory != nullptr ? memory : in.get(), &zat);
  if (memory != nullptr) std::fclose(memory);
  if (injector.count >= k) {
    EXPECT_EQ(result, 0) << k;
    ASSERT_LE(static_cast<std::size_t>(k), c.messages.size());
    EXPECT_EQ(messages.text(), c.messages[static_cast<std::size_t>(k - 1)]);
    EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_MEMORY);
    EXPECT_EQ(zat.axis, nullptr);
    EXPECT_EQ(zat.context_list, nullptr);
    EXPECT_EQ(zat.certified, 0);
    if (k == 1 && untouched_on_first) {
      EXPECT_GT(zat.num_of_dimensions, 0);
    }
  } else {
    EXPECT_EQ(result, 1) << messages.text();
  }
  ZALFree(&zat);
}

void check_read_failures(const ReadCase& c, bool untouched_on_first, Input input = Input::File,
                         Reader reader = Reader::ThisThread) {
  int allocations = each_failure([&](int k) {
    if (reader == Reader::NewThread) {
      // What the thread made for itself is released as it ends, before the count.
      std::thread([&] { check_read_failure(c, k, untouched_on_first, input); }).join();
    } else {
      check_read_failure(c, k, untouched_on_first, input);
    }
  });
  EXPECT_EQ(static_cast<std::size_t>(allocations), c.messages.size());
}

ReadCase every_kind() {
  ReadCase c{read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.zal"),
             {"ZAL error: failed to allocate memory for 5 axes\n",
              "ZAL error: failed to allocated memory for context var 'units' in line 13.\n",
              "ZAL error: failed to allocated memory for context var 'operator' in line 14.\n",
              "ZAL error: failed to allocated memory for context var 'note' in line 15.\n"}};
  for (int a = 0; a < 5; ++a) {
    c.messages.push_back("ZAL error: failed to allocate memory for coordinate " + std::to_string(a) +
                         " of data records.\n");
  }
  return c;
}

TEST(AllocationFailures, ReadOfEveryKind) { check_read_failures(every_kind(), true); }

// A thread's first read makes its tokenizer's state before anything else: a
// failure to is the read's memory failure, with nothing read.
TEST(AllocationFailures, FirstReadOfAThread) {
  ReadCase c = every_kind();
  c.messages.insert(c.messages.begin(), "ZAL error: failed to allocate memory for the tokenizer\n");
  check_read_failures(c, false, Input::File, Reader::NewThread);
}

// A thread's first failure makes the buffer its last error is kept in: when
// that cannot be had, the message is given and kept all the same, cut to 127
// bytes with its newline.
TEST(AllocationFailures, FirstMessageOfAThread) {
  const std::string type(200, 'T');
  const std::string text = "ZAL 1.0 Layout Dimensions=1 Axis: a b " + type + "\n";
  const std::string message = "ZAL error: Unknown data type '" + type + "' in line 1.\n";
  // The thread's tokenizer, the axis array, then the buffer for the message.
  const std::vector<std::string> messages = {"ZAL error: failed to allocate memory for the tokenizer\n",
                                             "ZAL error: failed to allocate memory for 1 axes\n",
                                             message.substr(0, 126) + "\n"};
  int allocations = each_failure([&](int k) {
    std::thread([&] {
      Messages m;
      ZAT zat;
      ZALInit(&zat);
      InputFile in(text);
      EXPECT_EQ(ZALRead(in.get(), &zat), 0);
      ASSERT_LE(static_cast<std::size_t>(k), messages.size() + 1);
      const std::string& expected = injector.count >= k ? messages[static_cast<std::size_t>(k - 1)] : message;
      EXPECT_EQ(m.text(), expected) << k;
      EXPECT_EQ(ZALLastError()->message, expected) << k;
      ZALFree(&zat);
    }).join();
  });
  EXPECT_EQ(static_cast<std::size_t>(allocations), messages.size());
}

// 600000 points, in a stream whose size cannot be seen: two columns start at
// 262144 values each and grow twice.
std::string growing_columns_text() {
  std::string text =
      "ZAL 1.0 Layout Dimensions=2\nAxis: a Scalar Integer [0 9] [0 9]\n"
      "Axis: b Scalar Real [0 1] [0 1]\nEnd Dimensions End Layout Data (600000 Records)\n";
  for (int p = 0; p < 600000; ++p) text += "7 0.5\n";
  return text + "End Data\n";
}

TEST(AllocationFailures, ReadWhileColumnsGrow) {
  ReadCase c{growing_columns_text(), {"ZAL error: failed to allocate memory for 2 axes\n"}};
  for (int round = 0; round < 3; ++round) {
    for (int a = 0; a < 2; ++a) {
      c.messages.push_back("ZAL error: failed to allocate memory for coordinate " + std::to_string(a) +
                           " of data records.\n");
    }
  }
  // One thread: each growth is then one allocation per column.
  int threads = ZALSetThreads(1);
  check_read_failures(c, true, Input::Memory);
  ZALSetThreads(threads);
}

// From a file, whose size bounds the points, the columns start at their full
// size (a column of 4 MiB or more on huge pages); when that cannot be had,
// they start small and grow, and the read still succeeds.
TEST(AllocationFailures, FullSizeColumnsFallBackToGrowing) {
  std::string large =
      "ZAL 1.0 Layout Dimensions=1\nAxis: a Scalar Integer [0 9] [0 9]\n"
      "End Dimensions End Layout Data (1100000 Records)\n";
  for (int p = 0; p < 1100000; ++p) large += "7\n";
  large += "End Data\n";
  struct Case {
    std::string text;
    int fail_at;  // the first column at full size, or the second
  };
  const std::string two_columns = growing_columns_text();
  const Case cases[] = {{two_columns, 2}, {two_columns, 3}, {large, 2}};
  int threads = ZALSetThreads(1);
  for (const Case& c : cases) {
    Messages messages;
    ZAT zat;
    ZALInit(&zat);
    InputFile in(c.text);
    injector.count = 0;
    injector.fail_at = c.fail_at;
    injector.live_count = 0;
    injector.armed = true;
    int result = ZALRead(in.get(), &zat);
    injector.armed = false;
    EXPECT_EQ(result, 1) << c.fail_at;
    EXPECT_EQ(messages.text(), "");
    EXPECT_GT(injector.count, 3) << "the columns grew";
    ASSERT_GT(zat.num_of_points, 0);
    int last = zat.num_of_points - 1;
    EXPECT_EQ(zat.axis[0].coordinate[last].integer, 7);
    if (zat.num_of_dimensions > 1) {
      EXPECT_EQ(zat.axis[1].coordinate[last].real, 0.5f);
    }
    ZALFree(&zat);
    EXPECT_EQ(injector.live_count, 0) << "leak after failing allocation " << c.fail_at;
  }
  ZALSetThreads(threads);
}

// A read holds memory in proportion to the input it has taken, whatever
// counts that input declares: at most the columns' shared starting room and
// a bounded number of bytes for each byte read.
TEST(AllocationFailures, ReadMemoryFollowsTheInput) {
  constexpr long long kFirstColumns = 2 << 20;
  constexpr long long kBytesPerInputByte = 48;
  std::string axes;
  for (int a = 0; a < 20000; ++a) axes += "Axis: a" + std::to_string(a) + " Scalar Integer [0 1] [0 1]\n";
  std::string variables;
  for (int v = 0; v < 100000; ++v) variables += "v=" + std::to_string(v % 10) + "\n";
  std::string values;
  for (int p = 0; p < 400000; ++p) values += "1\n";
  const std::string one_axis = "ZAL 1 Layout Dimensions=1 Axis: a S Integer [0 1] [0 1] End Dimensions ";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"huge axis count", "ZAL 1 Layout Dimensions=99999999", "ZAL error: unexpected end of file in line 1\n"},
      {"huge axis count, one axis", "ZAL 1 Layout Dimensions=10000000 Axis: a S Integer [0 1] [0 1] End Dimensions",
       "ZAL error: found 'End' instead of 'Axis' in line 1 \n"},
      {"many axes, huge record count",
       "ZAL 1 Layout Dimensions=20000\n" + axes + "End Dimensions End Layout Data (2147483647 Records)\n",
       "ZAL error: unexpected end of file in line 20002\n"},
      {"many context variables", one_axis + "Context\n" + variables,
       "ZAL error: unexpected end of file in line 100001\n"},
      {"values short of a huge count", one_axis + "End Layout Data (2147483647 Records)\n" + values,
       "ZAL error: unexpected end of file in line 400001\n"},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.text.size(), 1u << 20) << c.what;
    ZAT zat;
    ZALInit(&zat);
    InputFile in(c.text);
    Messages messages;
    injector.held = injector.peak = 0;
    injector.measuring = true;
    EXPECT_EQ(ZALRead(in.get(), &zat), 0) << c.what;
    injector.measuring = false;
    EXPECT_EQ(messages.text(), c.message) << c.what;
    EXPECT_LE(injector.peak, kFirstColumns + kBytesPerInputByte * static_cast<long long>(c.text.size())) << c.what;
    ZALFree(&zat);
  }
}

// gzip streams: a failed allocation makes a stream null with a message, or
// fails the read with the reason; nothing leaks.
TEST(AllocationFailures, CompressedStreams) {
  // More than one stream buffer, so that inflating takes its window.
  std::string text =
      "ZAL 1.0 Layout Dimensions=1\nAxis: n Scalar Integer [0 9] [0 9]\nEnd Dimensions End Layout\n"
      "Data (40000 Records)\n";
  for (int p = 0; p < 40000; ++p) text += "7\n";
  text += "End Data\n";
  ZAT set;
  ZALInit(&set);
  ASSERT_EQ(testing_support::read_text(text, &set), 1);
  const char* const kNoStream = "ZAL error: failed to allocate memory for a compressed stream\n";
  std::string gzip;
  int allocations = each_failure([&](int) {
    Messages messages;
    std::FILE* file = std::tmpfile();
    std::FILE* gz = ZALOpenCompressing(file);
    if (gz == nullptr) {
      EXPECT_EQ(messages.text(), kNoStream);
      EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_MEMORY);
    } else {
      EXPECT_EQ(ZALWrite(gz, &set, "m"), 1) << messages.text();
      EXPECT_EQ(std::fclose(gz), 0);
      std::rewind(file);
      gzip.clear();
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) gzip.append(buffer, n);
    }
    std::fclose(file);
  });
  EXPECT_GT(allocations, 0);
  ZALFree(&set);

  std::vector<std::string> seen;
  allocations = each_failure([&](int k) {
    Messages messages;
    InputFile in(gzip);
    std::FILE* fp = ZALOpenInput(in.get(), nullptr);
    if (fp == nullptr) {
      EXPECT_EQ(messages.text(), kNoStream);
      EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_MEMORY);
      return;
    }
    ZAT zat;
    ZALInit(&zat);
    int result = ZALRead(fp, &zat);
    std::string told = messages.text();
    // Reading on to the end takes no memory of its own.
    int finished = ZALFinishInput(fp, nullptr);
    std::fclose(fp);
    if (injector.count >= k) {
      EXPECT_EQ(result, 0);
      // Inflating, or the record's own blocks.
      EXPECT_NE(told.find("memory"), std::string::npos) << told;
      seen.push_back(told);
    } else {
      EXPECT_EQ(result, 1) << told;
      EXPECT_EQ(finished, 1) << messages.text();
    }
    ZALFree(&zat);
  });
  EXPECT_GT(allocations, 0);
  const std::string inflating =
      "ZAL error: read error on the input stream in line 0: compressed data cannot be read: out of memory\n";
  EXPECT_NE(std::find(seen.begin(), seen.end(), inflating), seen.end());
}

// Read in chunks of two points, every allocation failing in turn: the
// header or the chunk then holds nothing and the reader reads no more.
TEST(AllocationFailures, ReadInChunks) {
  std::string text = read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.zal");
  std::vector<std::string> expected = {"ZAL error: failed to allocate memory for a chunk reader\n",
                                       "ZAL error: failed to allocate memory for 5 axes\n",
                                       "ZAL error: failed to allocated memory for context var 'units' in line 13.\n",
                                       "ZAL error: failed to allocated memory for context var 'operator' in line 14.\n",
                                       "ZAL error: failed to allocated memory for context var 'note' in line 15.\n",
                                       "ZAL error: failed to allocate memory for a chunk reader\n"};
  for (int chunk = 0; chunk < 2; ++chunk) {
    expected.push_back("ZAL error: failed to allocate memory for 5 axes\n");
    for (int a = 0; a < 5; ++a) {
      expected.push_back("ZAL error: failed to allocate memory for coordinate " + std::to_string(a) +
                         " of data records.\n");
    }
  }
  int threads = ZALSetThreads(1);
  int allocations = each_failure([&](int k) {
    Messages messages;
    InputFile in(text);
    ZAT header, chunk;
    ZALInit(&header);
    ZALInit(&chunk);
    ZALChunkReader* reader = ZALReadHeader(in.get(), &header);
    int points = 0, n = -1;
    while (reader != nullptr && (n = ZALReadChunk(reader, 2, &chunk)) > 0) {
      points += n;
      ZALFree(&chunk);
    }
    EXPECT_EQ(chunk.axis, nullptr);
    EXPECT_EQ(chunk.certified, 0);
    if (injector.count >= k) {
      EXPECT_EQ(n, -1) << k;
      ASSERT_LE(static_cast<std::size_t>(k), expected.size());
      EXPECT_EQ(messages.text(), expected[static_cast<std::size_t>(k - 1)]);
      EXPECT_EQ(ZALLastError()->kind, ZAL_ERROR_MEMORY);
      if (reader == nullptr) {
        EXPECT_EQ(header.axis, nullptr);
        EXPECT_EQ(header.context_list, nullptr);
      }
    } else {
      EXPECT_EQ(n, 0) << messages.text();
      EXPECT_EQ(points, 3);
    }
    ZALCloseChunks(reader);
    ZALFree(&header);
  });
  ZALSetThreads(threads);
  EXPECT_EQ(static_cast<std::size_t>(allocations), expected.size());
}

// Written in chunks, every allocation failing in turn: the writer is refused
// before a byte is written, or the bytes are ZALWrite's.
TEST(AllocationFailures, WriteInChunks) {
  ZAT zat;
  ZALInit(&zat);
  ASSERT_EQ(testing_support::read_text(read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.zal"), &zat), 1);
  std::string whole = testing_support::write_text(&zat, "chunks");
  int threads = ZALSetThreads(1);
  int allocations = each_failure([&](int k) {
    Messages messages;
    std::FILE* fp = std::tmpfile();
    ZALChunkWriter* writer = ZALWriteHeader(fp, &zat, "chunks", zat.num_of_points);
    bool written = writer != nullptr;
    if (writer != nullptr) {
      // One chunk of the first point, one of the others.
      std::vector<AxisSpec> axes(zat.axis, zat.axis + zat.num_of_dimensions);
      ZAT chunk = zat;
      chunk.axis = axes.data();
      chunk.num_of_points = 1;
      written = ZALWriteChunk(writer, &chunk) == 1;
      for (AxisSpec& axis : axes) axis.coordinate += 1;
      chunk.num_of_points = zat.num_of_points - 1;
      written = written && ZALWriteChunk(writer, &chunk) == 1;
      written = ZALWriteEnd(writer) == 1 && written;
    }
    std::string bytes(static_cast<std::size_t>(std::ftell(fp)), '\0');
    std::rewind(fp);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), fp), bytes.size());
    std::fclose(fp);
    if (writer == nullptr) {
      EXPECT_EQ(messages.text(), "ZAL error: failed to allocate memory for a chunk writer\n") << k;
      EXPECT_EQ(bytes, "");
    } else {
      // Without memory for its buffer, a call writes through a small one.
      EXPECT_TRUE(written) << k << messages.text();
      EXPECT_EQ(bytes, whole) << k;
    }
  });
  ZALSetThreads(threads);
  EXPECT_EQ(allocations, 6);  // the writer, its axes, and a buffer for each of the four calls
  ZALFree(&zat);
}

// Parts written and joined, every allocation failing in turn: a part or the
// whole refused before a byte is written, or the bytes are ZALWrite's (a
// join without memory for its buffer copies through a small one).
TEST(AllocationFailures, WriteInPartsAndJoin) {
  ZAT zat;
  ZALInit(&zat);
  ASSERT_EQ(testing_support::read_text(read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.zal"), &zat), 1);
  std::string whole = testing_support::write_text(&zat, "parts");
  int threads = ZALSetThreads(1);
  each_failure([&](int k) {
    Messages messages;
    std::FILE* part = std::tmpfile();
    std::FILE* fp = std::tmpfile();
    ZALChunkWriter* part_writer = ZALWritePart(part, &zat, 0, zat.num_of_points);
    bool written = part_writer != nullptr && ZALWriteChunk(part_writer, &zat) == 1;
    if (part_writer != nullptr) written = ZALWriteEnd(part_writer) == 1 && written;
    std::rewind(part);
    ZALChunkWriter* writer = written ? ZALWriteHeader(fp, &zat, "parts", zat.num_of_points) : nullptr;
    if (writer != nullptr) {
      written = ZALJoinPart(writer, part, zat.num_of_points) == 1;
      written = ZALWriteEnd(writer) == 1 && written;
    } else {
      written = false;
    }
    std::string bytes(static_cast<std::size_t>(std::ftell(fp)), '\0');
    std::rewind(fp);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), fp), bytes.size());
    std::fclose(fp);
    std::fclose(part);
    if (written) {
      EXPECT_EQ(bytes, whole) << k;
    } else {
      EXPECT_EQ(messages.text(), "ZAL error: failed to allocate memory for a chunk writer\n") << k;
      EXPECT_EQ(bytes, "") << k;
    }
  });
  ZALSetThreads(threads);
  ZALFree(&zat);
}

// Without memory for its buffer a write goes through a small one, however
// long its points are: the bytes are those of a write with memory.
TEST(AllocationFailures, WriteLongPointsThroughTheSmallBuffer) {
  constexpr int kAxes = 40;
  testing_support::Record record;
  ZAT& zat = *record.get();
  ASSERT_EQ(ZALAlloc(kAxes, 3, &zat), 1);
  for (int a = 0; a < kAxes; ++a) {
    AxisSpec& axis = zat.axis[a];
    std::snprintf(axis.axis_label, sizeof axis.axis_label, "a%d", a);
    std::snprintf(axis.axis_class_label, sizeof axis.axis_class_label, "Scalar");
    axis.axis_type = ZAL_REAL;
    axis.axis_type_modifiers = 0;
    axis.range._reals = {-1e30f, 1e30f, -1e30f, 1e30f};
    // Values of some 35 characters: a point takes about 1.5 KB.
    for (int p = 0; p < 3; ++p)
      axis.coordinate[p].real = (p % 2 == 0 ? -1e29f : 1e29f) * static_cast<float>(a + 1) / kAxes;
  }
  zat.certified = 1;
  int threads = ZALSetThreads(1);
  std::string whole = testing_support::write_text(&zat, "long points");
  ASSERT_GT(whole.size(), 3 * 1024u);
  int allocations = each_failure([&](int k) {
    Messages messages;
    int result = 0;
    EXPECT_EQ(testing_support::write_text(&zat, "long points", &result), whole) << k;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(messages.text(), "");
  });
  ZALSetThreads(threads);
  EXPECT_EQ(allocations, 1);  // the buffer
}

TEST(AllocationFailures, AddContextLeavesTheListAsItWas) {
  ZAT zat;
  ZALInit(&zat);
  ASSERT_EQ(ZALAddContext("first", "1", &zat), 1);
  int allocations = each_failure([&](int k) {
    Messages messages;
    int result = ZALAddContext("second", "2", &zat);
    if (injector.count >= k) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(zat.context_list->next, nullptr);
    } else {
      EXPECT_EQ(result, 1);
      ZALFreeContext(&zat);
    }
    EXPECT_EQ(messages.text(), "");
  });
  EXPECT_EQ(allocations, 1);
  ZALFree(&zat);
}

TEST(AllocationFailures, CopyContextLeavesTheListAsItWas) {
  ZAT from, to;
  ZALInit(&from);
  ZALInit(&to);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(ZALAddContext(name, "1", &from), 1);
  ASSERT_EQ(ZALAddContext("kept", "1", &to), 1);
  int allocations = each_failure([&](int k) {
    int result = ZALCopyContext(&from, &to);
    if (injector.count >= k) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(to.context_list->next, nullptr);
    } else {
      EXPECT_EQ(result, 1);
      ContextVariable* copies = std::exchange(to.context_list->next, nullptr);
      while (copies != nullptr) std::free(std::exchange(copies, copies->next));
    }
  });
  EXPECT_EQ(allocations, 3);
  ZALFree(&from);
  ZALFree(&to);
}

TEST(AllocationFailures, PointArrays) {
  ZAT zat;
  ZALInit(&zat);
  ASSERT_EQ(ZALAlloc(2, 1, &zat), 1);
  zat.axis[0].axis_type = ZAL_INTEGER;
  zat.axis[1].axis_type = ZAL_REAL;
  zat.axis[0].coordinate[0].integer = 3;
  zat.axis[1].coordinate[0].real = 0.25f;
  int get = each_failure([&](int k) {
    Coordinate* point = nullptr;
    int result = ZALGetPoint(0, &zat, &point);
    EXPECT_EQ(result, injector.count >= k ? 0 : 1);
    if (result == 0) {
      EXPECT_EQ(point, nullptr);
    }
    std::free(point);
  });
  int flatten = each_failure([&](int k) {
    float* point = nullptr;
    int result = ZALFlattenPoint(0, &zat, &point);
    EXPECT_EQ(result, injector.count >= k ? 0 : 1);
    if (result == 0) {
      EXPECT_EQ(point, nullptr);
    }
    std::free(point);
  });
  int print = each_failure([&](int k) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    int result = ZALPrintPoint(0, &zat);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, injector.count >= k ? 0 : 1);
    EXPECT_EQ(out, result == 0 ? "" : "[ 3  0.25000 ]\n");
  });
  EXPECT_EQ(get, 1);
  EXPECT_EQ(flatten, 1);
  EXPECT_EQ(print, 1);
  ZALFree(&zat);
}

}  // namespace
