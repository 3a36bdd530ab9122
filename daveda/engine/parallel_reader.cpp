#include "engine/parallel_reader.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/values.hpp"
#include "records_internal.hpp"
#include "threads.hpp"

namespace daveda {
namespace {

constexpr long long kNone = std::numeric_limits<long long>::max();

// Bytes a block of a file read in place of the stream reads past its nominal
// end, to find the newline that ends it: a line of a plain block is never
// longer.
constexpr std::size_t kCutMargin = kLinePieceLength + 1;

// The descriptor of a regular file that fp reads, which can be read at any
// offset by every thread at once; -1 for any other stream.
int regular_file_of(std::FILE* fp) {
  int fd = fileno(fp);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return fd;
}

// Reads size bytes at offset, fewer only at the end of the file: how many,
// or -1 on a failure.
long long read_at(int fd, char* into, std::size_t size, off_t offset) {
  std::size_t held = 0;
  while (held < size) {
    ssize_t n = pread(fd, into + held, size - held, offset + static_cast<off_t>(held));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(held);
}

}  // namespace

// One block of the stream: whole lines, but for a last one that the stream
// ends inside, or a block that holds no newline at all.
struct ReadBlock {
  char* bytes = nullptr;  // room bytes and kScanSlack more
  std::size_t room = 0;
  char* data = nullptr;  // the block, in bytes
  std::size_t length = 0;
  off_t offset = 0;  // in the stream
  long long number = -1;
  // Found by the thread that takes it.
  bool simple = false;
  long long tokens = 0;
  std::size_t lines = 0;
  bool counted = false;
  long long start = 0;   // index of its first value, once known
  bool landed = false;   // its values are in the columns
  bool busy = false;     // read, and not yet passed by the landed blocks
};

class ParallelReader : public PendingBytes {
 public:
  ParallelReader(TokenizerState& ts, std::FILE* fp, ZAT& zat, int& capacity, long long total, int workers)
      : ts_(ts), fp_(fp), zat_(zat), capacity_(capacity), total_(total), workers_(workers) {}

  // The blocks of a regular file of left bytes from the data section on are
  // read by the threads that parse them, straight from the file and side by
  // side, rather than by the calling thread from the stream.
  void read_file_directly(int fd, long long left) {
    fd_ = fd;
    left_ = left;
  }
  // Blocks of this many bytes rather than block_bytes().
  void use_blocks_of(std::size_t size) { block_size_ = size; }

  ~ParallelReader() override {
    for (ReadBlock& block : blocks_) unmap_bytes(block.bytes, block.room);
    unmap_bytes(carry_, size_);
  }

  // Reads the blocks and lands what can land: the values landed. Where the
  // stream was read, resumes() is then true, and the window goes on from
  // resume_offset() (resume_ended() and resume_error() telling whether the
  // stream ended there); holds_pending() says whether it takes blocks from
  // here first.
  long long run(off_t start) {
    size_ = block_size_ != 0 ? block_size_ : block_bytes();
    // Read in place of the stream, a block takes bytes around it: the one
    // before it and the margin after it. A slot's bytes are mapped when it
    // is first used, so that a small input takes few.
    std::size_t room = fd_ >= 0 ? size_ + 1 + kCutMargin : size_;
    blocks_.resize(static_cast<std::size_t>(2 * workers_ + 2));
    for (ReadBlock& block : blocks_) block.room = room;
    if (fd_ >= 0) return run_directly(start);
    carry_ = map_bytes(size_);
    if (carry_ == nullptr) return 0;

    std::vector<std::thread> threads;
    read_blocks(start, threads);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reading_done_ = true;
    }
    land_and_join(threads);
    long long first = landed_;
    // The window goes on from the first block not landed.
    pending_next_ = first;
    holds_pending_ = true;
    resumes_ = true;
    resume_offset_ = first < read_ ? slot(first).offset : carry_offset_;
    resume_ended_ = ended_;
    resume_error_ = error_;
    return landed_values_;
  }

  bool resumes() const { return resumes_; }
  bool holds_pending() const { return holds_pending_; }
  off_t resume_offset() const { return resume_offset_; }
  bool resume_ended() const { return resume_ended_; }
  int resume_error() const { return resume_error_; }

  // The bytes read and not landed, for the window: the blocks from the
  // first not landed on, then what was read past the last of them.
  bool next(const char*& bytes, std::size_t& size) override {
    if (pending_next_ < read_) {
      ReadBlock& block = slot(pending_next_++);
      bytes = block.data;
      size = block.length;
      return true;
    }
    if (pending_next_ == read_ && carry_length_ > 0) {
      ++pending_next_;
      bytes = carry_;
      size = carry_length_;
      return true;
    }
    return false;
  }

 private:
  // The blocks of a regular file: each thread reads the blocks it takes.
  // Block k is cut from the file's bytes at its nominal offset start + k *
  // size: it starts after the first newline at or past the byte before that
  // offset (the first block at start itself), and ends where the next one
  // starts. The stream is then put where the blocks landed end, for the
  // window to go on from.
  long long run_directly(off_t start) {
    start_ = start;
    landed_end_ = start;
    read_ = left_ / static_cast<long long>(size_) + 1;
    reading_done_ = true;
    // No more threads than there are blocks to parse.
    long long count = workers_ + 1 < read_ ? workers_ + 1 : read_;
    std::vector<std::thread> threads;
    start_threads(threads, static_cast<int>(count), [this] { work(); });
    if (threads.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_at(0);
    }
    land_and_join(threads);
    bool placed = fseeko(fp_, landed_end_, SEEK_SET) == 0;
    // A stream that cannot be put there fails as a read error would.
    resumes_ = true;
    resume_offset_ = landed_end_;
    resume_ended_ = !placed;
    resume_error_ = placed ? 0 : EIO;
    return landed_values_;
  }

  // Waits until every block before the first that cannot land is landed,
  // then stops the threads; the lines of the landed blocks are counted.
  void land_and_join(std::vector<std::thread>& threads) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return landed_ == stop_limit(); });
      stopping_ = true;
      changed_.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    count_pieces(ts_, lines_);
  }

  // Reads block number of the file into its slot, once the slot is free:
  // false when the block cannot be cut (a failed read, or no newline near
  // one of its ends), which stops the blocks there.
  bool read_own_block(long long number) {
    ReadBlock& block = slot(number);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ <= number || !block.busy; });
      if (stop_ <= number) return false;
      block.busy = true;
    }
    if (block.bytes == nullptr && (block.bytes = map_bytes(block.room)) == nullptr) return false;
    off_t nominal = start_ + static_cast<off_t>(number) * static_cast<off_t>(size_);
    off_t from = number == 0 ? nominal : nominal - 1;
    std::size_t want = static_cast<std::size_t>(nominal - from) + size_ + kCutMargin;
    long long held = read_at(fd_, block.bytes, want, from);
    if (held < 0) return false;
    auto have = static_cast<std::size_t>(held);
    block.bytes[have] = '\0';
    std::size_t first = 0;
    if (number > 0) {
      const void* newline = std::memchr(block.bytes, '\n', have < kCutMargin ? have : kCutMargin);
      if (newline == nullptr) return false;
      first = static_cast<std::size_t>(static_cast<const char*>(newline) - block.bytes) + 1;
    }
    // The next block's start: where this one ends, or the end of the file.
    std::size_t next = static_cast<std::size_t>(nominal - from) + size_;
    std::size_t end = have;
    if (have > next - 1) {
      std::size_t look = have - (next - 1);
      const void* newline = std::memchr(block.bytes + next - 1, '\n', look < kCutMargin ? look : kCutMargin);
      if (newline == nullptr) {
        if (have == want) return false;  // a line too long for a plain block
      } else {
        end = static_cast<std::size_t>(static_cast<const char*>(newline) - block.bytes) + 1;
      }
    }
    if (end < first) end = first;
    block.data = block.bytes + first;
    block.length = end - first;
    block.offset = from + static_cast<off_t>(first);
    // The scans may look past the block: behind it, a terminator.
    block.data[block.length] = '\0';
    std::lock_guard<std::mutex> lock(mutex_);
    block.number = number;
    block.counted = false;
    return true;
  }

  ReadBlock& slot(long long number) { return blocks_[static_cast<std::size_t>(number % static_cast<long long>(blocks_.size()))]; }

  // Blocks before this one land, if all goes well: the first that cannot
  // (stop_), or all there are once the reading is done.
  long long stop_limit() const {
    long long limit = stop_;
    if (reading_done_ && read_ < limit) limit = read_;
    return limit;
  }

  void stop_at(long long number) {
    if (number < stop_) stop_ = number;
    changed_.notify_all();
  }

  // The calling thread: reads blocks until the stream ends or a block cannot
  // land, and starts a thread to parse them for each block read, up to the
  // workers allowed: never more threads than blocks.
  void read_blocks(off_t start, std::vector<std::thread>& threads) {
    off_t offset = start;
    std::size_t carried = 0;
    bool starting = true;
    carry_offset_ = start;
    for (long long number = 0; !ended_; ++number) {
      ReadBlock* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ != kNone || !slot(number).busy; });
        if (stop_ != kNone) return;
        block = &slot(number);
      }
      if (block->bytes == nullptr) {
        // Without memory for the slot, the blocks read so far are all there are.
        if ((block->bytes = map_bytes(block->room)) == nullptr) return;
        block->data = block->bytes;
      }
      std::memcpy(block->data, carry_, carried);
      std::size_t held = carried + read_stream(fp_, block->data + carried, size_ - carried, ended_, error_);
      std::size_t length = held;
      if (!ended_) {
        const void* last = memrchr(block->data, '\n', held);
        if (last != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(last) - block->data) + 1;
      }
      carried = held - length;
      std::memcpy(carry_, block->data + length, carried);
      block->length = length;
      block->offset = offset;
      offset += static_cast<off_t>(length);
      carry_offset_ = offset;
      carry_length_ = carried;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        block->number = number;
        block->counted = false;
        block->busy = true;
        read_ = number + 1;
        changed_.notify_all();
      }
      if (starting && static_cast<int>(threads.size()) < workers_) {
        std::size_t had = threads.size();
        start_threads(threads, 1, [this] { work(); });
        starting = threads.size() > had;  // the system gives no more
        if (threads.empty()) {
          // None at all: the calling thread reads every block itself.
          std::lock_guard<std::mutex> lock(mutex_);
          stop_at(0);
          return;
        }
      }
    }
  }

  void work() {
    // A block that fails is read again by the calling thread, which gives
    // the message; here it is not wanted.
    ZALSetMessageHandler([](const char*, void*) {}, nullptr);
    TokenizerState* state = thread_tokenizer();
    if (state == nullptr) {
      // No memory for this thread's tokenizer: the blocks not yet taken are
      // left to the calling thread, which reads them as one thread does.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_at(taken_);
      return;
    }
    TokenizerState& mine = *state;
    reset_input(mine);
    SetCommentChar(ts_.comment_char);
    SetSingleTokens(ts_.singletokens);
    for (;;) {
      long long number = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || taken_ < read_ || reading_done_; });
        if (stopping_ || taken_ >= read_) return;
        number = taken_++;
      }
      if (fd_ >= 0 && !read_own_block(number)) {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_at(number);
        continue;
      }
      process(mine, number);
    }
  }

  void process(TokenizerState& mine, long long number) {
    ReadBlock& block = slot(number);
    std::size_t lines = 0;
    bool simple = block.length > 0 && simple_pieces(block.data, block.length, ts_.comment_char, lines) == block.length;
    long long tokens = simple ? static_cast<long long>(count_tokens(mine, block.data, block.length)) : 0;

    std::unique_lock<std::mutex> lock(mutex_);
    block.simple = simple;
    block.tokens = tokens;
    block.lines = lines;
    block.counted = true;
    chain();
    // A block past the first that cannot land is kept, unparsed, for the
    // calling thread.
    changed_.wait(lock, [&] { return stop_ <= number || started_ > number; });
    if (stop_ <= number) return;
    long long from = block.start;
    long long to = from + tokens;
    if (to > total_) return stop_at(number);  // the data section ends in it
    int dims = zat_.num_of_dimensions;
    auto need = static_cast<int>((to + dims - 1) / dims);
    if (!make_room(lock, need)) return stop_at(number);
    ++writers_;
    lock.unlock();
    bool ok = parse(mine, block, from, to);
    lock.lock();
    --writers_;
    changed_.notify_all();
    if (!ok) return stop_at(number);
    block.landed = true;
    advance_landed();
  }

  // Gives the blocks counted in turn their first value's index; a block that
  // is not simple stops the chain.
  void chain() {
    while (started_ < read_) {
      ReadBlock& next = slot(started_);
      if (!next.counted || next.number != started_) break;
      if (!next.simple) {
        stop_at(started_);
        break;
      }
      next.start = next_start_;
      next_start_ += next.tokens;
      ++started_;
    }
    changed_.notify_all();
  }

  // The landed blocks in turn, with the lines and values they hold; their
  // slots are free again.
  void advance_landed() {
    while (landed_ < started_) {
      ReadBlock& block = slot(landed_);
      if (!block.landed) break;
      block.landed = false;
      block.busy = false;
      lines_ += block.lines;
      landed_values_ = block.start + block.tokens;
      landed_end_ = block.offset + static_cast<off_t>(block.length);
      ++landed_;
    }
    changed_.notify_all();
  }

  // Columns with room for need points, grown as a single thread grows them
  // (doubling up to the declared count), while no thread writes to them: a
  // writer waits while they grow, even when they already have its room,
  // since growing may move them.
  bool make_room(std::unique_lock<std::mutex>& lock, int need) {
    for (;;) {
      if (growing_) {
        changed_.wait(lock);
        continue;
      }
      if (capacity_ >= need) return true;
      if (grow_failed_) return false;
      if (writers_ != 0) {
        changed_.wait(lock);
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
      changed_.notify_all();
    }
  }

  // The block's values, read as the calling thread reads them, from a
  // window that holds just the block.
  bool parse(TokenizerState& mine, ReadBlock& block, long long from, long long to) {
    PieceWindow window;
    window.data = block.data;
    window.capacity = block.length;
    window.end = block.length;
    window.ended = true;
    reset_input(mine);
    attach_window(mine, window);
    ValueReader values(mine, nullptr, zat_);
    int capacity = std::numeric_limits<int>::max();
    bool ok = values.read(from, to, capacity, [] { return false; });
    detach_window(mine);
    return ok;
  }

  TokenizerState& ts_;
  std::FILE* fp_;
  ZAT& zat_;
  int& capacity_;
  const long long total_;
  const int workers_;

  std::size_t size_ = 0;
  std::vector<ReadBlock> blocks_;
  char* carry_ = nullptr;
  std::size_t carry_length_ = 0;
  off_t carry_offset_ = 0;
  bool ended_ = false;
  int error_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  long long read_ = 0;      // blocks read
  long long taken_ = 0;     // blocks taken by a thread
  long long started_ = 0;   // blocks whose first value's index is known
  long long next_start_ = 0;
  long long landed_ = 0;    // blocks landed, all before this
  long long landed_values_ = 0;
  std::size_t lines_ = 0;   // newlines in the landed blocks
  long long stop_ = kNone;  // the first block found that cannot land
  bool reading_done_ = false;
  bool stopping_ = false;
  int writers_ = 0;
  bool growing_ = false;
  bool grow_failed_ = false;
  long long pending_next_ = 0;
  bool holds_pending_ = false;
  bool resumes_ = false;
  off_t resume_offset_ = 0;
  bool resume_ended_ = false;
  int resume_error_ = 0;
  std::size_t block_size_ = 0;
  // Reading a regular file directly.
  int fd_ = -1;
  long long left_ = 0;
  off_t start_ = 0;
  off_t landed_end_ = 0;  // where the landed blocks end in the file
};

long long read_in_parallel(TokenizerState& ts, std::FILE* fp, ZAT& zat, int& capacity, StreamWindow& window,
                           off_t start, long long left, int threads, long long total, std::size_t block_size) {
  if (!piece_used_up(ts)) return 0;
  std::unique_ptr<ParallelReader> blocks;
  try {
    blocks = std::make_unique<ParallelReader>(ts, fp, zat, capacity, total, threads - 1);
  } catch (...) {
    return 0;  // read by the calling thread alone
  }
  // A regular file whose size is known is read directly, once its stream
  // stands where the data section starts (which also drops what the stream
  // has read ahead).
  int fd = regular_file_of(fp);
  if (fd >= 0 && left >= 0 && fseeko(fp, start, SEEK_SET) == 0) blocks->read_file_directly(fd, left);
  blocks->use_blocks_of(block_size);
  long long values = blocks->run(start);
  if (!blocks->resumes()) return values;
  // The window goes on where the landed blocks end, and owns the blocks it
  // takes from there on.
  off_t offset = blocks->resume_offset();
  bool ended = blocks->resume_ended();
  int error = blocks->resume_error();
  std::unique_ptr<PendingBytes> pending;
  if (blocks->holds_pending()) pending = std::move(blocks);
  window.take_pending_first(std::move(pending), offset, ended, error);
  return values;
}

}  // namespace daveda
