#include "parallel_writer.hpp"

#include <cstddef>
#include <mutex>

#include "mapped_bytes.hpp"
#include "threads.hpp"
#include "worker_ring.hpp"
#include "writer_internal.hpp"

namespace daveda {
namespace {

// Blocks of points formatted by several threads, written in order by the
// calling thread, which formats blocks too while the next to write is not
// ready.
class ParallelPoints {
 public:
  ParallelPoints(const ZAT& zat, int workers) : zat_(zat), workers_(workers) {}
  ~ParallelPoints() {
    ring_.join();
    for (Slot& slot : ring_.slots()) unmap_bytes(slot.data, bytes_);
  }
  ParallelPoints(const ParallelPoints&) = delete;
  ParallelPoints& operator=(const ParallelPoints&) = delete;

  // False when the memory or the threads could not be had; nothing is
  // written then.
  bool write(LineSink& out) {
    std::size_t bound = point_bound(zat_);
    int points = write_block_points();
    if (points == kWriteBlockPoints) {
      std::size_t fit = kWriteBlockBytes / bound;
      points = fit < 1 ? 1 : fit > static_cast<std::size_t>(points) ? points : static_cast<int>(fit);
    }
    points_ = points;
    bytes_ = bound * static_cast<std::size_t>(points);
    blocks_ = (static_cast<long long>(zat_.num_of_points) + points - 1) / points;
    // No more threads than blocks to format, nor slots than blocks.
    long long workers = workers_ < blocks_ ? workers_ : blocks_;
    long long slots = 2 * workers + 2 < blocks_ ? 2 * workers + 2 : blocks_;
    if (!ring_.make_slots(static_cast<std::size_t>(slots))) return false;
    for (Slot& slot : ring_.slots()) {
      slot.data = map_bytes(bytes_);
      if (slot.data == nullptr) return false;
    }
    if (ring_.start(static_cast<int>(workers), [this] { work(); }) == 0) return false;
    const auto slot_count = static_cast<long long>(ring_.slot_count());
    for (long long block = 0; block < blocks_; ++block) {
      Slot& slot = ring_.slot(block);
      for (;;) {
        std::unique_lock<std::mutex> lock(ring_.mutex());
        if (slot.number == block && slot.ready) break;
        // Rather than wait for the block, this thread formats the next one
        // not taken, where its slot is free: so even one worker halves the work.
        if (taken_ < blocks_ && taken_ < written_ + slot_count) {
          long long next = taken_++;
          lock.unlock();
          format(next);
          continue;
        }
        ring_.changed().wait(lock, [&] { return slot.number == block && slot.ready; });
        break;
      }
      out.lines(slot.data, slot.length);
      std::lock_guard<std::mutex> lock(ring_.mutex());
      slot.ready = false;
      slot.number = -1;
      written_ = block + 1;
      ring_.changed().notify_all();
    }
    ring_.join();
    return true;
  }

 private:
  struct Slot {
    char* data = nullptr;
    std::size_t length = 0;
    long long number = -1;
    bool ready = false;
  };

  void work() {
    const auto slots = static_cast<long long>(ring_.slot_count());
    for (;;) {
      long long block = 0;
      {
        std::unique_lock<std::mutex> lock(ring_.mutex());
        // A slot is free once the block before in it has been written.
        ring_.changed().wait(lock, [&] { return taken_ >= blocks_ || taken_ < written_ + slots; });
        if (taken_ >= blocks_) return;
        block = taken_++;
      }
      format(block);
    }
  }

  // Formats a block taken into its slot, and says it is ready.
  void format(long long block) {
    Slot& slot = ring_.slot(block);
    auto from = static_cast<int>(block * points_);
    int to = from + points_ < zat_.num_of_points ? from + points_ : zat_.num_of_points;
    std::size_t length = static_cast<std::size_t>(format_points(zat_, from, to, slot.data) - slot.data);
    std::lock_guard<std::mutex> lock(ring_.mutex());
    slot.length = length;
    slot.number = block;
    slot.ready = true;
    ring_.changed().notify_all();
  }

  static constexpr std::size_t kWriteBlockBytes = std::size_t{4} << 20;

  const ZAT& zat_;
  const int workers_;
  int points_ = 0;
  std::size_t bytes_ = 0;
  long long blocks_ = 0;
  long long taken_ = 0;
  long long written_ = 0;
  WorkerRing<Slot> ring_;  // after what its threads use, so that it goes first
};

}  // namespace

bool write_points_in_parallel(LineSink& out, const ZAT& zat, int workers) {
  ParallelPoints parallel(zat, workers);
  return parallel.write(out);
}

}  // namespace daveda
