#include "engine/block_chain.hpp"

#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/scan.hpp"
#include "engine/values.hpp"
#include "mapped_bytes.hpp"
#include "records_internal.hpp"

namespace daveda {

void release_blocks(std::vector<Block>& blocks) {
  for (Block& block : blocks) {
    unmap_bytes(block.bytes, block.room);
    block.bytes = nullptr;
  }
}

BlockChain::BlockChain(TokenizerState& ts, ZAT& zat, int& capacity, long long total, off_t start, std::size_t slots,
                       std::size_t room, Fetch fetch)
    : ts_(ts), zat_(zat), capacity_(capacity), total_(total), fetch_(std::move(fetch)), landed_end_(start) {
  ready_ = ring_.make_slots(slots);
  if (ready_) {
    slot_changed_.reset(new (std::nothrow) std::condition_variable[slots]);
    ready_ = slot_changed_ != nullptr;
  }
  // A slot's bytes are mapped when it is first used, so that a small input
  // takes few.
  for (Block& block : ring_.slots()) block.room = room;
}

BlockChain::~BlockChain() {
  ring_.join();
  release_blocks(ring_.slots());
}

std::vector<Block> BlockChain::take_slots() {
  std::vector<Block> slots;
  slots.swap(ring_.slots());
  return slots;
}

Block* BlockChain::claim(long long number) {
  Block& block = ring_.slot(number);
  {
    std::unique_lock<std::mutex> lock(ring_.mutex());
    slot_changed(number).wait(lock, [&] { return stop_ <= number || !block.busy; });
    if (stop_ <= number) return nullptr;
    block.busy = true;
  }
  // Only its source touches a claimed slot that no worker has taken.
  if (block.bytes == nullptr && (block.bytes = map_bytes(block.room)) == nullptr) return nullptr;
  return &block;
}

void BlockChain::offer(Block& block, long long number) {
  std::lock_guard<std::mutex> lock(ring_.mutex());
  block.number = number;
  block.counted = false;
  if (!fetch_) {
    read_ = number + 1;
    work_changed_.notify_one();
  }
}

void BlockChain::close(long long count) {
  std::lock_guard<std::mutex> lock(ring_.mutex());
  read_ = count;
  closed_ = true;
  work_changed_.notify_all();
  landed_changed_.notify_all();
}

void BlockChain::stop_at(long long number) {
  std::lock_guard<std::mutex> lock(ring_.mutex());
  stop_locked(number);
}

void BlockChain::stop_locked(long long number) {
  if (number < stop_) stop_ = number;
  for (std::size_t s = 0; s < ring_.slot_count(); ++s) slot_changed_[s].notify_all();
  work_changed_.notify_all();
  landed_changed_.notify_all();
  room_changed_.notify_all();
}

// Pages of the columns are faulted in by a huge page at a time: in turn by
// page, then by axis, so that the first values' pages come first.
constexpr std::size_t kFaultSpan = std::size_t{2} << 20;

void BlockChain::fault_columns_ahead(int shares) {
#if defined(MADV_POPULATE_WRITE)
  int dims = zat_.num_of_dimensions;
  if (dims <= 0 || shares <= 0) return;
  long long points = (total_ + dims - 1) / dims;
  // Only columns at their final size: growing would move them.
  if (points > capacity_) return;
  auto bytes = static_cast<std::size_t>(points) * sizeof(Coordinate);
  try {
    for (std::size_t at = 0; at < bytes; at += kFaultSpan) {
      std::size_t size = bytes - at < kFaultSpan ? bytes - at : kFaultSpan;
      for (int a = 0; a < dims; ++a)
        fault_spans_.push_back({reinterpret_cast<char*>(zat_.axis[a].coordinate) + at, size});
    }
  } catch (...) {
    fault_spans_.clear();
    return;
  }
  fault_shares_ = shares;
#else
  (void)shares;
#endif
}

// Faults in the spans of a share: writes nothing, so that the values that
// workers may be storing there meanwhile stay.
void BlockChain::fault_share(int share) const {
#if defined(MADV_POPULATE_WRITE)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t s = static_cast<std::size_t>(share); s < fault_spans_.size();
       s += static_cast<std::size_t>(fault_shares_)) {
    auto first = reinterpret_cast<std::uintptr_t>(fault_spans_[s].bytes);
    auto last = first + fault_spans_[s].size;
    first &= ~(page - 1);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  }
#else
  (void)share;
#endif
}

int BlockChain::start_workers(int count) {
  return ring_.start(count, [this] { work(); });
}

// Blocks before this one land, if all goes well: the first that cannot
// (stop_), or all there are once the chain is closed.
long long BlockChain::stop_limit() const {
  long long limit = stop_;
  if (closed_ && read_ < limit) limit = read_;
  return limit;
}

void BlockChain::land_and_join() {
  {
    std::unique_lock<std::mutex> lock(ring_.mutex());
    landed_changed_.wait(lock, [this] { return landed_ == stop_limit(); });
    stopping_ = true;
    work_changed_.notify_all();
  }
  ring_.join();
  count_pieces(ts_, lines_);
}

void BlockChain::work() {
  // A block that fails is read again by the calling thread, which gives
  // the message; here it is not wanted.
  ZALSetMessageHandler([](const char*, void*) {}, nullptr);
  TokenizerState* state = thread_tokenizer();
  if (state == nullptr) {
    // No memory for this thread's tokenizer: the blocks not yet taken are
    // left to the calling thread, which reads them as one thread does.
    std::lock_guard<std::mutex> lock(ring_.mutex());
    stop_locked(taken_);
    return;
  }
  TokenizerState& mine = *state;
  reset_input(mine);
  SetCommentChar(ts_.comment_char);
  SetSingleTokens(ts_.singletokens);
  if (fault_shares_ > 0) {
    int share = 0;
    {
      std::lock_guard<std::mutex> lock(ring_.mutex());
      share = fault_next_share_++;
    }
    if (share < fault_shares_) fault_share(share);
  }
  for (;;) {
    long long number = 0;
    {
      std::unique_lock<std::mutex> lock(ring_.mutex());
      work_changed_.wait(lock, [this] { return stopping_ || taken_ < read_ || closed_; });
      if (stopping_ || taken_ >= read_) return;
      number = taken_++;
    }
    if (fetch_) {
      Block* block = claim(number);
      if (block == nullptr || !fetch_(*block, number)) {
        stop_at(number);
        continue;
      }
      offer(*block, number);
    }
    process(mine, number);
  }
}

void BlockChain::process(TokenizerState& mine, long long number) {
  Block& block = ring_.slot(number);
  std::size_t lines = 0, count = 0;
  bool simple = block.length > 0 && plain_block(mine, block.data, block.length, ts_.comment_char, lines, count);
  long long tokens = simple ? static_cast<long long>(count) : 0;

  std::unique_lock<std::mutex> lock(ring_.mutex());
  block.simple = simple;
  block.tokens = tokens;
  block.lines = lines;
  block.counted = true;
  give_starts();
  // A block past the first that cannot land is kept, unparsed, for the
  // calling thread.
  slot_changed(number).wait(lock, [&] { return stop_ <= number || started_ > number; });
  if (stop_ <= number) return;
  long long from = block.start;
  long long to = from + tokens;
  if (to > total_) return stop_locked(number);  // the data section ends in it
  int dims = zat_.num_of_dimensions;
  auto need = static_cast<int>((to + dims - 1) / dims);
  if (!make_room(lock, need)) return stop_locked(number);
  ++writers_;
  lock.unlock();
  bool ok = parse(mine, block, from, to);
  lock.lock();
  --writers_;
  if (room_waiters_ > 0) room_changed_.notify_all();
  if (!ok) return stop_locked(number);
  block.landed = true;
  advance_landed();
}

// Gives the blocks counted in turn their first value's index; a block that
// is not simple stops the chain.
void BlockChain::give_starts() {
  while (started_ < read_) {
    Block& next = ring_.slot(started_);
    if (!next.counted || next.number != started_) break;
    if (!next.simple) {
      stop_locked(started_);
      break;
    }
    next.start = next_start_;
    next_start_ += next.tokens;
    slot_changed(started_).notify_all();
    ++started_;
  }
}

// The landed blocks in turn, with the lines and values they hold; their
// slots are free again.
void BlockChain::advance_landed() {
  while (landed_ < started_) {
    Block& block = ring_.slot(landed_);
    if (!block.landed) break;
    block.landed = false;
    block.busy = false;
    lines_ += block.lines;
    landed_values_ = block.start + block.tokens;
    landed_end_ = block.offset + static_cast<off_t>(block.length);
    slot_changed(landed_).notify_all();
    ++landed_;
  }
  if (landed_ == stop_limit()) landed_changed_.notify_all();
}

void BlockChain::wait_for_room(std::unique_lock<std::mutex>& lock) {
  ++room_waiters_;
  room_changed_.wait(lock);
  --room_waiters_;
}

// Columns with room for need points, grown as a single thread grows them
// (doubling up to the declared count), while no thread writes to them: a
// writer waits while they grow, even when they already have its room,
// since growing may move them.
bool BlockChain::make_room(std::unique_lock<std::mutex>& lock, int need) {
  for (;;) {
    if (growing_) {
      wait_for_room(lock);
      continue;
    }
    if (capacity_ >= need) return true;
    if (grow_failed_) return false;
    if (writers_ != 0) {
      wait_for_room(lock);
      continue;
    }
    growing_ = true;
    int capacity = next_capacity(capacity_, zat_.num_of_points);
    lock.unlock();
    bool grown = grow_columns_to(zat_, capacity) < 0;
    lock.lock();
    growing_ = false;
    if (grown) {
      capacity_ = capacity;
    } else {
      grow_failed_ = true;  // the calling thread meets the same growth and reports it
    }
    room_changed_.notify_all();
  }
}

// The block's values, read as the calling thread reads them, from a
// window that holds just the block.
bool BlockChain::parse(TokenizerState& mine, Block& block, long long from, long long to) {
  PieceWindow window;
  window.data = block.data;
  window.capacity = block.length;
  window.end = block.length;
  window.ended = true;
  // Its pieces were found simple already.
  window.known_simple = block.simple ? block.length : 0;
  window.known_lines = block.lines;
  reset_input(mine);
  attach_window(mine, window);
  ValueReader values(mine, nullptr, zat_);
  int capacity = std::numeric_limits<int>::max();
  bool ok = values.read(from, to, capacity, [] { return false; });
  detach_window(mine);
  return ok;
}

}  // namespace daveda
