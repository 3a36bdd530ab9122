// Hostile sizes and input: one clear message or a correct result, never a
// crash, and nothing held afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

using testing_support::InputFile;
using testing_support::Messages;
using testing_support::read_text;
using testing_support::Record;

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
  while (n < size && g->at < static_cast<long long>(g->head.size())) buffer[n++] = g->head[static_cast<std::size_t>(g->at++)];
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
    EXPECT_EQ(read_generated("", bytes, 'a', r),
              "ZAL error: token '" + std::string(32, 'a') + "...' in line " + std::to_string(pieces) +
                  " is longer than 255 characters\n");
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
    // Each piece of NULs is 255 bytes long.
    EXPECT_EQ(messages.text(), "ZAL error: unexpected end of file in line " + std::to_string(((1 << 20) + 254) / 255) + "\n");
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

// Different streams read in different threads at once.
TEST(Threads, ConcurrentReadsAreIndependent) {
  auto file_for = [](int t) {
    std::string text = "ZAL 1.0 Layout Dimensions=2\nAxis: t" + std::to_string(t) +
                       " Scalar Integer [0 1000] [0 1000]\nAxis: x Scalar Real [-1 1] [-1 1]\n"
                       "End Dimensions Context thread = " + std::to_string(t) + " End Context End Layout Data (200 Records)\n";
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
        bool ok = round % 5 == 4 ? result == 0 && messages.text().rfind("ZAL error: unexpected end of file", 0) == 0
                                 : result == 1 && zat.axis[1].coordinate[199].real == 0.9f &&
                                       zat.axis[0].coordinate[13].integer == t * 10 + 3 &&
                                       std::string(ZALGetContext("thread", &zat)) == std::to_string(t) &&
                                       messages.text().empty();
        if (!ok) ++failures[static_cast<std::size_t>(t)];
        ZALFree(&zat);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
