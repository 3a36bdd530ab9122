// Numbered blocks of work handed between threads through a ring of slots,
// for the threads of a read (engine/block_chain.hpp) and of a write
// (parallel_writer.cpp). Block n lives in slot n % slots, so that a slot
// takes a new block only once the one before in it is done with, and the
// memory of a read or a write stays at a few blocks whatever its size. One
// mutex guards the slots and every count of the work, and one condition
// tells of each change. The threads are started and counted by
// start_threads, and are joined before the slots go.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "threads.hpp"

namespace daveda {

template <typename Slot>
class WorkerRing {
 public:
  WorkerRing() = default;
  ~WorkerRing() { join(); }
  WorkerRing(const WorkerRing&) = delete;
  WorkerRing& operator=(const WorkerRing&) = delete;

  // Makes count slots, before any thread starts: false when the memory for
  // them cannot be had.
  bool make_slots(std::size_t count) noexcept {
    try {
      slots_.resize(count);
      return true;
    } catch (...) {
      return false;
    }
  }

  std::size_t slot_count() const noexcept { return slots_.size(); }
  Slot& slot(long long number) {
    return slots_[static_cast<std::size_t>(number % static_cast<long long>(slots_.size()))];
  }
  // Every slot, to set them up or release what they hold.
  std::vector<Slot>& slots() noexcept { return slots_; }

  std::mutex& mutex() noexcept { return mutex_; }
  std::condition_variable& changed() noexcept { return changed_; }

  // Starts up to count more threads running work: how many run now (fewer
  // when the system gives fewer, which the callers make do with).
  int start(int count, const std::function<void()>& work) {
    start_threads(threads_, count, work);
    return static_cast<int>(threads_.size());
  }
  int threads() const noexcept { return static_cast<int>(threads_.size()); }

  // Waits for every thread to end: the work must have told them to.
  void join() { join_threads(threads_); }

 private:
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<pthread_t> threads_;
};

}  // namespace daveda
