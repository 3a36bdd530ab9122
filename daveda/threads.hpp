// How many threads a read or a write may use, and the sizes of the blocks
// they hand to each other.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace daveda {

// The calling thread's setting (ZALSetThreads): 0 automatic, else a count of
// at most ZAL_MAX_THREADS.
int thread_setting();

// Threads to use for work of the given size in bytes (or -1 when unknown,
// judged by values instead): the setting, or, when automatic, a thread for
// every kBytesPerThread of the work up to the machine's cores (and
// ZAL_MAX_THREADS), and 1 for work too small to pay.
int threads_for(long long bytes, long long values);

// Below this much work a thread more costs more than it saves (measured by
// bench/bench_io: threads start, and map and fault in blocks of their own).
inline constexpr long long kBytesPerThread = 1LL << 20;
// What a value takes in the text, near enough, where only values are known.
inline constexpr long long kBytesPerValue = 7;
// Automatic threads only for data of at least this much.
inline constexpr long long kParallelBytes = 4LL << 20;
inline constexpr long long kParallelValues = 1LL << 19;

// Bytes of a block of the input, read ahead and parsed by one thread, and of
// the window of a single-threaded read.
inline constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
std::size_t block_bytes();
// Points a writer's thread formats at a time.
inline constexpr int kWriteBlockPoints = 8192;
int write_block_points();

// Adds up to count threads running work to threads: fewer when the system
// gives fewer, which the callers make do with. Every thread of a read or a
// write is started here, and counted, each on a stack of kWorkerStackBytes,
// which the C library keeps for the next threads once these are joined
// (where it keeps no stacks of the default size, which would be mapped and
// unmapped again for each read).
void start_threads(std::vector<pthread_t>& threads, int count, const std::function<void()>& work);
// Waits for the threads to end, and forgets them.
void join_threads(std::vector<pthread_t>& threads);
// The workers' calls are shallow. Small stacks also leave a process short of
// address space the room for each thread's thread-local data, which the C
// library must have (it ends the process when it cannot): with 2 MiB ones, a
// read under a 24 MiB limit started ten threads and then lacked it.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 19;
// The threads started so far in the process; for the tests.
long long threads_started();

// For the tests and the fuzzers: blocks of the given size (0 for the
// default), and windows and threads on inputs of any size. Not public.
void set_block_bytes_for_testing(std::size_t bytes, int write_points);
bool testing_blocks();

}  // namespace daveda
