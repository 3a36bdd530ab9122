// The chain that orders and lands the blocks of a threaded read, whatever
// their source (block_sources.hpp). The worker that takes a block finds
// whether it is plain and counts its tokens; the chain then gives the
// blocks, in turn, the index of their first value; each worker parses its
// block into the columns where those values belong; and the landed blocks
// are passed in order, their lines counted and their slots freed. The first
// block that cannot land (not plain, the end of the data section in it, a
// value outside its box, no room for the columns) stops the chain: the
// blocks before it land, and the calling thread reads on from it alone, the
// way one thread reads every block, so that what went wrong shows then.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/tokenizer.hpp"
#include "worker_ring.hpp"
#include "zal.h"

namespace daveda {

// One block of the stream: whole lines, but for a last one that the stream
// ends inside, or a block that holds no newline at all. Its slot keeps its
// bytes for the blocks that come after it there.
struct Block {
  char* bytes = nullptr;  // room bytes and kScanSlack more, mapped on the slot's first use
  std::size_t room = 0;
  char* data = nullptr;  // the block, in bytes
  std::size_t length = 0;
  off_t offset = 0;  // in the stream
  long long number = -1;
  // Found by the worker that takes it.
  bool simple = false;
  long long tokens = 0;
  std::size_t lines = 0;
  bool counted = false;
  long long start = 0;  // index of its first value, once known
  bool landed = false;  // its values are in the columns
  bool busy = false;    // claimed by its source, and not yet passed by the landed blocks
};

// Releases the bytes of the blocks' slots.
void release_blocks(std::vector<Block>& blocks);

class BlockChain {
 public:
  // Reads block number into its slot, on the worker that takes it, for a
  // source whose workers read; false when it cannot be cut there. Without
  // it the blocks come read, through offer().
  using Fetch = std::function<bool(Block& block, long long number)>;

  // The chain of a data section of total values from the first block on,
  // which starts at start in the stream: slots blocks held at once, of room
  // bytes each. ts is the calling thread's tokenizer, whose syntax the
  // workers take and whose line counter takes the landed lines; capacity the
  // columns' room, which the chain grows as one thread grows it. ready() is
  // false when the slots could not be had.
  BlockChain(TokenizerState& ts, ZAT& zat, int& capacity, long long total, off_t start, std::size_t slots,
             std::size_t room, Fetch fetch);
  ~BlockChain();
  BlockChain(const BlockChain&) = delete;
  BlockChain& operator=(const BlockChain&) = delete;

  bool ready() const { return ready_; }

  // ---- For the sources

  // The slot for block number once the block before in it has landed, with
  // its bytes: null when the chain stops at or before number, or the bytes
  // cannot be had.
  Block* claim(long long number);
  // Block number, read into its slot on the calling thread: a worker may
  // take it.
  void offer(Block& block, long long number);
  // There are count blocks: all that were offered, or, for a source whose
  // workers read, all there are to read.
  void close(long long count);
  // No block from number on lands.
  void stop_at(long long number);
  // Starts up to count more workers: how many run.
  int start_workers(int count);
  // Has the first shares workers to start fault in the columns' pages that
  // the values will fill, a share each, ahead of their blocks.
  void fault_columns_ahead(int shares);

  // Waits until every block before the first that cannot land has landed,
  // then stops the workers and counts the landed blocks' lines on the
  // calling thread's tokenizer.
  void land_and_join();

  // ---- Once landed

  long long offered() const { return read_; }
  long long landed() const { return landed_; }
  long long landed_values() const { return landed_values_; }
  // Where the landed blocks end in the stream (start when none landed).
  off_t landed_end() const { return landed_end_; }
  Block& slot(long long number) { return ring_.slot(number); }
  // The slots and their bytes, which the caller then releases.
  std::vector<Block> take_slots();

 private:
  static constexpr long long kNone = std::numeric_limits<long long>::max();

  void work();
  void process(TokenizerState& mine, long long number);
  void give_starts();
  void advance_landed();
  bool make_room(std::unique_lock<std::mutex>& lock, int need);
  void wait_for_room(std::unique_lock<std::mutex>& lock);
  void fault_share(int share) const;
  bool parse(TokenizerState& mine, Block& block, long long from, long long to);
  long long stop_limit() const;
  void stop_locked(long long number);
  std::condition_variable& slot_changed(long long number) {
    return slot_changed_[static_cast<std::size_t>(number % static_cast<long long>(ring_.slot_count()))];
  }

  TokenizerState& ts_;
  ZAT& zat_;
  int& capacity_;
  const long long total_;
  const Fetch fetch_;
  bool ready_ = false;

  // Under the ring's mutex.
  long long read_ = 0;     // blocks offered, or all there are once closed
  long long taken_ = 0;    // blocks taken by a worker
  long long started_ = 0;  // blocks whose first value's index is known
  long long next_start_ = 0;
  long long landed_ = 0;  // blocks landed, all before this
  long long landed_values_ = 0;
  off_t landed_end_ = 0;
  std::size_t lines_ = 0;   // newlines in the landed blocks
  long long stop_ = kNone;  // the first block found that cannot land
  bool closed_ = false;
  bool stopping_ = false;
  int writers_ = 0;  // workers writing to the columns
  bool growing_ = false;
  bool grow_failed_ = false;
  int room_waiters_ = 0;  // workers waiting in make_room
  // Spans of the columns to fault in, and the shares they are dealt in.
  struct Span {
    char* bytes;
    std::size_t size;
  };
  std::vector<Span> fault_spans_;
  int fault_shares_ = 0;
  int fault_next_share_ = 0;

  // Each wait has a condition of its own, so that a change wakes only the
  // threads it concerns, not every worker: a slot's tells its block's start,
  // the landing of its block (the slot free again) and a stop; work_ tells
  // of blocks offered and of the end; landed_ wakes the calling thread once
  // every block that can land has; room_ tells of growing done and of
  // writers gone.
  std::unique_ptr<std::condition_variable[]> slot_changed_;
  std::condition_variable work_changed_;
  std::condition_variable landed_changed_;
  std::condition_variable room_changed_;

  // Declared last, so that it goes first: its threads end before what they
  // use.
  WorkerRing<Block> ring_;
};

}  // namespace daveda
