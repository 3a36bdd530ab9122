#include "engine/block_sources.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "limits.hpp"
#include "mapped_bytes.hpp"

namespace daveda {
namespace {

// Bytes a block of a file reads past its nominal end, to find the newline
// that ends it: a line of a plain block is never longer.
constexpr std::size_t kCutMargin = kLinePieceLength + 1;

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

// ---- A regular file, read by the workers

FileBlocks::FileBlocks(int fd, off_t start, long long left, std::size_t size)
    : fd_(fd), start_(start), left_(left), size_(size) {}

std::size_t FileBlocks::room() const { return size_ + 1 + kCutMargin; }

bool FileBlocks::read(Block& block, long long number) const {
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
  return true;
}

// ---- Any other stream, read by the calling thread

StreamBlocks::StreamBlocks(std::FILE* fp, off_t start, std::size_t size)
    : fp_(fp), start_(start), size_(size), carry_(map_bytes(size)), carry_offset_(start) {}

StreamBlocks::~StreamBlocks() {
  release_blocks(slots_);
  unmap_bytes(carry_, size_);
}

void StreamBlocks::read(BlockChain& chain, int workers) {
  off_t offset = start_;
  std::size_t carried = 0;
  long long offered = 0;
  int running = 0;
  bool starting = true;
  while (!ended_) {
    // Without memory for the slot, the blocks read so far are all there are.
    Block* block = chain.claim(offered);
    if (block == nullptr) break;
    block->data = block->bytes;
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
    chain.offer(*block, offered++);
    // A worker for each block read, up to those allowed: never more
    // workers than blocks.
    if (starting && running < workers) {
      int had = running;
      running = chain.start_workers(1);
      starting = running > had;  // the system gives no more
      if (running == 0) {
        // None at all: the calling thread reads every block itself.
        chain.stop_at(0);
        break;
      }
    }
  }
  chain.close(offered);
}

void StreamBlocks::keep_rest(BlockChain& chain) {
  next_ = chain.landed();
  read_ = chain.offered();
  rest_offset_ = next_ < read_ ? chain.slot(next_).offset : carry_offset_;
  slots_ = chain.take_slots();
}

bool StreamBlocks::next(const char*& bytes, std::size_t& size) {
  if (next_ < read_) {
    const Block& block = slots_[static_cast<std::size_t>(next_++ % static_cast<long long>(slots_.size()))];
    bytes = block.data;
    size = block.length;
    return true;
  }
  if (next_ == read_ && carry_length_ > 0) {
    ++next_;
    bytes = carry_;
    size = carry_length_;
    return true;
  }
  return false;
}

}  // namespace daveda
