// Hostile sizes and input: one clear message or a correct result, never a
// crash, and nothing held afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define DAVEDA_HAVE_MEMCHECK_H 1
#endif

#include "support.hpp"

using testing_support::InputFile;
using testing_support::Messages;
using testing_support::read_file;
using testing_support::read_text;
using testing_support::Record;
using testing_support::write_text;

namespace {

void expect_empty(const ZAT& zat) {
  EXPECT_EQ(zat.certified, 0);
  EXPECT_EQ(zat.axis, nullptr);
  EXPECT_EQ(zat.context_list, nullptr);
}

// A stream of a given text followed by `length` copies of one byte, made as
// it is read, so that a gigabyte costs no memory.
struct Generated {
  std::string head;
  long long length;
  char fill;
  long long at = 0;
};

ssize_t generate(void* cookie, char* buffer, std::size_t size) {
  auto* g = static_cast<Generated*>(cookie);
  std::size_t n = 0;
  while (n < size && g->at < static_cast<long long>(g->head.size()))
    buffer[n++] = g->head[static_cast<std::size_t>(g->at++)];
  long long total = static_cast<long long>(g->head.size()) + g->length;
  std::size_t rest = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(size - n), total - g->at));
  std::memset(buffer + n, g->fill, rest);
  g->at += static_cast<long long>(rest);
  return static_cast<ssize_t>(n + rest);
}

// How long the longest line is: a gigabyte, unless the environment asks for
// less (the run under valgrind does).
long long long_line_bytes() {
  const char* text = std::getenv("DAVEDA_LONG_LINE_BYTES");
  return text != nullptr ? std::atoll(text) : 1LL << 30;
}

std::string read_generated(const std::string& head, long long length, char fill, Record& r) {
  Generated g{head, length, fill};
  cookie_io_functions_t io{generate, nullptr, nullptr, nullptr};
  std::FILE* fp = fopencookie(&g, "r", io);
  Messages messages;
  EXPECT_EQ(ZALRead(fp, r.get()), 0);
  std::fclose(fp);
  return messages.text();
}

TEST(Hostile, AbsurdDeclaredCounts) {
  const std::string axes3 =
      "ZAL 1.0 Layout Dimensions=3\nAxis: a S Integer [0 1] [0 1]\nAxis: b S Integer [0 1] [0 1]\n"
      "Axis: c S Integer [0 1] [0 1]\nEnd Dimensions End Layout\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      // The axis array grows as the axes arrive, so the count alone reserves nothing.
      {"ZAL 1.0 Layout Dimensions=2147483647\n", "ZAL error: unexpected end of file in line 1\n"},
      {"ZAL 1.0 Layout Dimensions=99999999999999999999\n", "ZAL error: unexpected end of file in line 1\n"},
      // The columns grow with the data, so a count far beyond it only ends the input early.
      {axes3 + "Data (2147483647 Records)\n1 1 1\n", "ZAL error: unexpected end of file in line 7\n"},
      {axes3 + "Data (99999999999 Records)\n1 1 1\n0 0 0\n", "ZAL error: unexpected end of file in line 8\n"},
      // A large axis count whose axes never come.
      {"ZAL 1.0 Layout Dimensions=1000000\nAxis: a S Integer [0 1] [0 1]\n",
       "ZAL error: unexpected end of file in line 2\n"},
  };
  for (const Case& c : cases) {
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(c.text, r.get()), 0);
    EXPECT_EQ(messages.text(), c.message);
    expect_empty(r.zat);
  }
}

TEST(Hostile, GigabyteLineWithoutNewline) {
  long long bytes = long_line_bytes();
  long long pieces = (bytes + 254) / 255;
  {
    Record r;
    EXPECT_EQ(read_generated("", bytes, 'a', r), "ZAL error: token '" + std::string(32, 'a') + "...' in line " +
                                                     std::to_string(pieces) + " is longer than 255 characters\n");
    expect_empty(r.zat);
  }
  // Blanks, and a comment that never ends: a sixteenth of that shows the same.
  long long part = bytes / 16;
  {
    Record r;
    EXPECT_EQ(read_generated("", part, ' ', r),
              "ZAL error: unexpected end of file in line " + std::to_string((part + 254) / 255) + "\n");
  }
  {
    Record r;
    EXPECT_EQ(read_generated("ZAL 1.0 #", part, 'c', r),
              "ZAL error: unexpected end of file in line " + std::to_string((part + 9 + 254) / 255) + "\n");
  }
}

TEST(Hostile, NulBytesCommentsAndNoise) {
  {
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(std::string(1 << 20, '\0'), r.get()), 0);
    // The first piece is refused: a NUL byte is never passed over.
    EXPECT_EQ(messages.text(), "ZAL error: NUL byte in line 1\n");
  }
  {
    std::string comments;
    for (int i = 0; i < 10000; ++i) comments += "# nothing but comments\n";
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(comments, r.get()), 0);
    EXPECT_EQ(messages.text(), "ZAL error: unexpected end of file in line 10000\n");
  }
  std::mt19937 random(77);
  for (int i = 0; i < 200; ++i) {
    std::string noise(1 + random() % 2000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    if (i % 2 == 0) noise = "ZAL 1.0 Layout Dimensions=1 Axis: " + noise;
    Record r;
    Messages messages;
    EXPECT_EQ(read_text(noise, r.get()), 0);
    EXPECT_EQ(messages.text().rfind("ZAL error: ", 0), 0u);
    EXPECT_EQ(messages.text().find('\n'), messages.text().size() - 1);  // exactly one message
    expect_empty(r.zat);
  }
}

TEST(Hostile, DeeplyRepeatedModifierList) {
  std::string list = "Uniform";
  for (int i = 0; i < 100000; ++i) list += i % 2 ? ",Uniform" : ",\nPeriodic";
  Record r;
  Messages messages;
  ASSERT_EQ(read_text("ZAL 1.0 Layout Dimensions=1 Axis: q Scalar Quantized(" + list +
                          ") [0 3 0.0 1.0] [0 3] End Dimensions End Layout Data (1 Records) 2 End Data\n",
                      r.get()),
            1)
      << messages.text();
  EXPECT_EQ(r->axis[0].axis_type_modifiers, ZAL_PERIODIC | ZAL_UNIFORM);
}

// A stream that gives its text, but fails once with the given errno after
// fail_at bytes (never, when fail_at is negative).
struct Faulty {
  std::string text;
  long fail_at;
  int error;
  std::size_t at = 0;
  bool failed = false;
};

ssize_t faulty_read(void* cookie, char* buffer, std::size_t size) {
  auto* f = static_cast<Faulty*>(cookie);
  if (!f->failed && f->fail_at >= 0 && f->at >= static_cast<std::size_t>(f->fail_at)) {
    f->failed = true;
    errno = f->error;
    return -1;
  }
  std::size_t limit = !f->failed && f->fail_at >= 0 ? static_cast<std::size_t>(f->fail_at) : f->text.size();
  std::size_t n = std::min(size, limit - f->at);
  std::memcpy(buffer, f->text.data() + f->at, n);
  f->at += n;
  return static_cast<ssize_t>(n);
}

const char kSmallFile[] =
    "ZAL 1.0\nLayout Dimensions=1\nAxis: n Scalar Integer [0 9] [0 9]\nEnd Dimensions End Layout\n"
    "Data (3 Records)\n1\n2\n3\nEnd Data\n";

// A stream that fails is reported as failing, with the line, never as the end
// of the input, nor, when the fault passes, as a read that lost nothing.
TEST(Hostile, StreamFaultsAreReadErrors) {
  struct Case {
    long fail_at;
    int error;
    int result;
    std::string message;
  };
  const Case cases[] = {
      {-1, 0, 1, ""},
      {0, EIO, 0, "ZAL error: read error on the input stream in line 0: Input/output error\n"},
      // A transient fault in the data section: the stream would go on, but values were lost.
      {110, EAGAIN, 0, "ZAL error: read error on the input stream in line 7: Resource temporarily unavailable\n"},
      {113, EIO, 0, "ZAL error: read error on the input stream in line 8: Input/output error\n"},
  };
  for (const Case& c : cases) {
    Faulty f{kSmallFile, c.fail_at, c.error};
    cookie_io_functions_t io{faulty_read, nullptr, nullptr, nullptr};
    std::FILE* fp = fopencookie(&f, "r", io);
    std::setvbuf(fp, nullptr, _IOFBF, 16);  // many reads, so that the fault lands where it is placed
    Record r;
    Messages messages;
    EXPECT_EQ(ZALRead(fp, r.get()), c.result) << c.fail_at;
    EXPECT_EQ(messages.text(), c.message);
    if (c.result == 0) expect_empty(r.zat);
    std::fclose(fp);
  }
  // An error flag left on the stream by an earlier fault does not fail a read
  // that meets none.
  Faulty f{kSmallFile, 0, EIO};
  cookie_io_functions_t io{faulty_read, nullptr, nullptr, nullptr};
  std::FILE* fp = fopencookie(&f, "r", io);
  ASSERT_EQ(std::fgetc(fp), EOF);
  ASSERT_TRUE(std::ferror(fp));
  Record r;
  Messages messages;
  EXPECT_EQ(ZALRead(fp, r.get()), 1) << messages.text();
  std::fclose(fp);
}

// Every public call given a null where a record, stream, string or output
// belongs fails with its failure result; the read and the write say why.
TEST(Hostile, NullArgumentsAreRefused) {
  Record r;
  ASSERT_EQ(testing_support::read_text(kSmallFile, r.get()), 1);
  InputFile in("a b\n");
  char token[ZAL_TOKEN_SIZE];
  Coordinate* raw = nullptr;
  float* flat = nullptr;
  Messages messages;
  EXPECT_EQ(ZALRead(nullptr, r.get()), 0);
  EXPECT_EQ(messages.text(), "ZAL error: no input stream to read from\n");
  messages.clear();
  EXPECT_EQ(ZALRead(in.get(), nullptr), 0);
  EXPECT_EQ(messages.text(), "ZAL error: no record to read into\n");
  messages.clear();
  EXPECT_EQ(ZALWrite(nullptr, r.get(), "m"), 0);
  EXPECT_EQ(messages.text(), "ZAL error: no output stream to write to\n");
  messages.clear();
  EXPECT_EQ(ZALWrite(stdout, nullptr, "m"), 0);
  EXPECT_EQ(messages.text(), "ZAL error: no record to write\n");
  messages.clear();

  EXPECT_EQ(ZALInit(nullptr), 0);
  EXPECT_EQ(ZALAlloc(1, 1, nullptr), 0);
  ZALFree(nullptr);
  ZALFreeContext(nullptr);
  ZALFreeCoordinates(nullptr);
  ZALFreeAxes(nullptr);
  EXPECT_EQ(SetSingleTokens(nullptr), 0);
  FilterLine(nullptr);
  char* no_line = nullptr;
  FilterLine(&no_line);
  EXPECT_EQ(ExtractNextToken(nullptr), 0);
  EXPECT_EQ(NextToken(nullptr, token), 0);
  EXPECT_EQ(NextToken(in.get(), nullptr), 0);
  EXPECT_EQ(NextTokenIs(nullptr, "a"), 0);
  EXPECT_EQ(NextTokenIs(in.get(), nullptr), 0);
  EXPECT_EQ(ZALAxisType(nullptr), 0);
  EXPECT_EQ(ZALAxisTypeModifier(nullptr), 0);
  ZALAxisTypeModifierLabel(3, nullptr);
  EXPECT_EQ(ZALAddContext(nullptr, "v", r.get()), 0);
  EXPECT_EQ(ZALAddContext("n", nullptr, r.get()), 0);
  EXPECT_EQ(ZALAddContext("n", "v", nullptr), 0);
  EXPECT_EQ(ZALGetContext(nullptr, r.get()), nullptr);
  EXPECT_EQ(ZALGetAxis("n", nullptr, nullptr), -1);
  EXPECT_EQ(ZALGetPoint(0, nullptr, &raw), 0);
  EXPECT_EQ(ZALGetPoint(0, r.get(), nullptr), 0);
  EXPECT_EQ(ZALFlattenPoint(0, nullptr, &flat), 0);
  EXPECT_EQ(ZALFlattenPoint(0, r.get(), nullptr), 0);
  EXPECT_EQ(ZALPrintPoint(0, nullptr), 0);
  EXPECT_EQ(messages.text(), "");
  // The stream and the record were left alone.
  ASSERT_EQ(NextToken(in.get(), token), 1);
  EXPECT_STREQ(token, "a");
  EXPECT_EQ(r->context_list, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
#define DAVEDA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DAVEDA_ASAN 1
#endif
#endif

#ifndef DAVEDA_ASAN
// How deep into its stack the body goes, on a thread whose stack is painted
// beforehand.
std::size_t stack_depth(void (*body)()) {
  constexpr std::size_t kStackSize = 1 << 20;
  constexpr unsigned char kPaint = 0xA5;
  void* memory = nullptr;
  EXPECT_EQ(posix_memalign(&memory, 4096, kStackSize), 0);
  std::memset(memory, kPaint, kStackSize);
  struct Run {
    void (*body)();
    char* entry;
  } run{body, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, memory, kStackSize);
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    auto* r = static_cast<Run*>(arg);
    char here;
    r->entry = &here;
    r->body();
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attributes, start, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
#ifdef DAVEDA_HAVE_MEMCHECK_H
  // A finished thread's stack is off limits to memcheck; the paint is still there to read.
  VALGRIND_MAKE_MEM_DEFINED(memory, kStackSize);
#endif
  auto* low = static_cast<unsigned char*>(memory);
  std::size_t untouched = 0;
  while (untouched < kStackSize && low[untouched] == kPaint) ++untouched;
  std::size_t depth = static_cast<std::size_t>(run.entry - reinterpret_cast<char*>(low + untouched));
  std::free(memory);
  return depth;
}

// Runs the body on a new thread with a stack of the given size, out of which
// the C library also takes the thread's thread-local storage; false when no
// such thread can be made.
bool run_on_stack_of(std::size_t size, void (*body)()) {
  struct Run {
    void (*body)();
  } run{body};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  bool made = pthread_attr_setstacksize(&attributes, size) == 0;
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    static_cast<Run*>(arg)->body();
    return nullptr;
  };
  made = made && pthread_create(&thread, &attributes, start, &run) == 0;
  if (made) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return made;
}

// The public calls whose stack is measured: a read, a refused one (with the
// longest message), a write, a refused one, and access to a record.
struct PublicCall {
  const char* what;
  void (*body)();
};

const PublicCall kPublicCalls[] = {
    {"read",
     [] {
       Record r;
       ZALRead(InputFile(read_file(std::string(DAVEDA_TEST_DATA) + "/all_types.zal")).get(), r.get());
     }},
    {"refused read",
     [] {
       Record r;
       Messages quiet;
       testing_support::read_text("ZAL 1.0 Layout Dimensions=1 Axis: " + std::string(255, '\x01') + "\n", r.get());
     }},
    {"write",
     [] {
       Record r;
       testing_support::read_text(kSmallFile, r.get());
       write_text(r.get(), "a copy");
     }},
    {"refused write",
     [] {
       Record r;
       testing_support::read_text(kSmallFile, r.get());
       r->axis[0].coordinate[0].integer = 99;
       Messages quiet;
       write_text(r.get(), "a copy");
     }},
    {"access",
     [] {
       Record r;
       testing_support::read_text(kSmallFile, r.get());
       float* flat = nullptr;
       ZALFlattenPoint(1, r.get(), &flat);
       std::free(flat);
       ZALAddContext("a", "b", r.get());
       ZALGetAxis("n", nullptr, r.get());
     }},
};
#endif

// Each public call keeps within 16 KiB of stack, so that it runs on threads
// with small stacks.
TEST(Hostile, PublicCallsUseLittleStack) {
#ifdef DAVEDA_ASAN
  GTEST_SKIP() << "AddressSanitizer enlarges every stack frame";
#else
  constexpr std::size_t kLimit = 16 << 10;
  for (const PublicCall& c : kPublicCalls) EXPECT_LT(stack_depth(c.body), kLimit) << c.what;
#endif
}

// And each runs, as the first call of its thread, on a stack of 16 KiB (the
// least some systems allow), though the thread's thread-local storage comes
// out of that stack too: the library keeps its large per-thread buffers on
// the heap.
TEST(Hostile, PublicCallsRunOnASixteenKibStack) {
#ifdef DAVEDA_ASAN
  GTEST_SKIP() << "AddressSanitizer enlarges every stack frame";
#else
  constexpr std::size_t kStack = 16 << 10;
  long least = sysconf(_SC_THREAD_STACK_MIN);
  if (least > static_cast<long>(kStack)) GTEST_SKIP() << "no stack here is smaller than " << least << " bytes";
  for (const PublicCall& c : kPublicCalls) EXPECT_TRUE(run_on_stack_of(kStack, c.body)) << c.what;
#endif
}

// Different streams read in different threads at once.
TEST(Threads, ConcurrentReadsAreIndependent) {
  auto file_for = [](int t) {
    std::string text = "ZAL 1.0 Layout Dimensions=2\nAxis: t" + std::to_string(t) +
                       " Scalar Integer [0 1000] [0 1000]\nAxis: x Scalar Real [-1 1] [-1 1]\n"
                       "End Dimensions Context thread = " +
                       std::to_string(t) + " End Context End Layout Data (200 Records)\n";
    for (int p = 0; p < 200; ++p) text += std::to_string(t * 10 + p % 10) + " 0." + std::to_string(p % 10) + "\n";
    return text + "End Data\n";
  };
  constexpr int kThreads = 8;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string text = file_for(t);
      std::string broken = text.substr(0, text.size() / 2);
      for (int round = 0; round < 50; ++round) {
        Messages messages;
        ZAT zat;
        ZALInit(&zat);
        InputFile in(round % 5 == 4 ? broken : text);
        int result = ZALRead(in.get(), &zat);
        bool ok = round % 5 == 4
                      ? result == 0 && messages.text().rfind("ZAL error: unexpected end of file", 0) == 0
                      : result == 1 && zat.axis[1].coordinate[199].real == 0.9f &&
                            zat.axis[0].coordinate[13].integer == t * 10 + 3 &&
                            std::string(ZALGetContext("thread", &zat)) == std::to_string(t) && messages.text().empty();
        if (!ok) ++failures[static_cast<std::size_t>(t)];
        ZALFree(&zat);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
