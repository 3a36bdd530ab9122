/*
 * Settles how many threads a job may use, then starts and joins them. Each calling thread keeps
 * its own setting, first taken from the environment; when it is 0, threads_for weighs the size of
 * the work against the cores. The vector filled by start_threads goes to join_threads, which must
 * run before anything the work refers to is gone. The start count and the test overrides are
 * shared by the whole process, as relaxed atomics.
 */
#include "threads.hpp"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "zal.h"

namespace daveda {
namespace {

// A count asked for, as a setting: at most ZAL_MAX_THREADS.
int capped(long n) { return n > ZAL_MAX_THREADS ? ZAL_MAX_THREADS : static_cast<int>(n); }

// DAVEDA_THREADS, when it holds a count of 0 or more, else 0 (automatic).
int initial_setting() {
  // Parsed once per process, so later changes to the environment go unseen. "8x" stops at the x
  // and gives 0.
  static const int setting = [] {
    const char* text = std::getenv("DAVEDA_THREADS");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*end != '\0' || n < 0) return 0;
    return capped(n);
  }();
  return setting;
}

// A new thread begins from the environment's value, not from its creator's setting.
int& setting_of_this_thread() {
  thread_local int setting = initial_setting();
  return setting;
}

int cores() {
  // Counts the CPUs the caller may run on: pinned to 2 of 16, it gives 2, kept from then on.
  static const int count = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
  }();
  return count;
}

std::atomic<long long> started{0};
std::atomic<std::size_t> test_block_bytes{0};
std::atomic<int> test_write_points{0};

}  // namespace

int thread_setting() { return setting_of_this_thread(); }

namespace {

// A thread's start: its own copy of the work, which it deletes.
void* run_work(void* work) noexcept {
  std::unique_ptr<std::function<void()>> mine(static_cast<std::function<void()>*>(work));
  (*mine)();
  return nullptr;
}

}  // namespace

void start_threads(std::vector<pthread_t>& threads, int count, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  try {
    // Reserved before any thread runs, so that push_back cannot throw and lose the handle of a
    // running thread.
    threads.reserve(threads.size() + static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) {
      auto mine = std::make_unique<std::function<void()>>(work);
      pthread_t thread;
      if (pthread_create(&thread, &attributes, run_work, mine.get()) != 0) break;
      // The thread may have deleted its copy by now; release only forgets the pointer.
      mine.release();  // the thread's now
      threads.push_back(thread);
      started.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (...) {
  }
  pthread_attr_destroy(&attributes);
}

void join_threads(std::vector<pthread_t>& threads) {
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  threads.clear();
}

long long threads_started() { return started.load(std::memory_order_relaxed); }

int threads_for(long long bytes, long long values) {
  int setting = setting_of_this_thread();
  // A set count holds however small the work is.
  if (setting != 0) return setting;
  bool large = testing_blocks() || (bytes >= 0 ? bytes >= kParallelBytes : values >= kParallelValues);
  if (!large) return 1;
  long long n = cores();
  // The tests' small blocks take every core, on inputs of any size.
  long long work = bytes >= 0 ? bytes : values * kBytesPerValue;
  // 4 MiB gives 4 + 1 = 5 threads, so 8 cores are cut to 5.
  long long wanted = work / kBytesPerThread + 1;
  if (!testing_blocks() && wanted < n) n = wanted;
  return n > ZAL_MAX_THREADS ? ZAL_MAX_THREADS : static_cast<int>(n);
}

std::size_t block_bytes() {
  std::size_t n = test_block_bytes.load(std::memory_order_relaxed);
  return n != 0 ? n : kBlockBytes;
}

int write_block_points() {
  int n = test_write_points.load(std::memory_order_relaxed);
  return n != 0 ? n : kWriteBlockPoints;
}

void set_block_bytes_for_testing(std::size_t bytes, int write_points) {
  // 0 restores the default; 1 to 511 become 512.
  test_block_bytes.store(bytes != 0 && bytes < 512 ? 512 : bytes, std::memory_order_relaxed);
  test_write_points.store(write_points, std::memory_order_relaxed);
}

bool testing_blocks() { return test_block_bytes.load(std::memory_order_relaxed) != 0; }

}  // namespace daveda

extern "C" int ZALSetThreads(int n) {
  int& setting = daveda::setting_of_this_thread();
  int previous = setting;
  // A negative n only reads the setting.
  if (n >= 0) setting = daveda::capped(n);
  return previous;
}
