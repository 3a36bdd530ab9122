// Where the blocks of a threaded read come from. Two sources feed the same
// chain (block_chain.hpp), each with its own way to cut blocks and to hand
// what did not land back to the window:
//
// - FileBlocks: a regular file, whose size is known, read at any offset by
//   every worker at once: each worker reads the blocks it takes (pread),
//   side by side, and the stream is then put where the landed blocks end.
// - StreamBlocks: any other stream, read in turn by the calling thread,
//   each block cut after its last newline; the blocks that did not land,
//   and what was read past them, go to the window.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "engine/block_chain.hpp"
#include "engine/window.hpp"

namespace daveda {

class FileBlocks {
 public:
  // The blocks of the regular file that fd reads, of left bytes from start
  // on, each size bytes from its nominal offset start + k * size.
  FileBlocks(int fd, off_t start, long long left, std::size_t size);

  // The blocks there are, the last of them perhaps empty.
  long long count() const { return left_ / static_cast<long long>(size_) + 1; }
  // The bytes a slot needs: a block, the byte before it and a margin after.
  std::size_t room() const;

  // Reads block number into its slot, on the worker that takes it: false
  // when it cannot be cut (a failed read, or no newline near one of its
  // ends), which stops the blocks there. Block k starts after the first
  // newline at or past the byte before its nominal offset (the first block
  // at start itself), and ends where the next one starts.
  bool read(Block& block, long long number) const;

 private:
  int fd_;
  off_t start_;
  long long left_;
  std::size_t size_;
};

class StreamBlocks : public PendingBytes {
 public:
  // The blocks of fp from start on, size bytes each at the most.
  StreamBlocks(std::FILE* fp, off_t start, std::size_t size);
  ~StreamBlocks() override;
  StreamBlocks(const StreamBlocks&) = delete;
  StreamBlocks& operator=(const StreamBlocks&) = delete;

  // False when the memory for what is carried from block to block cannot
  // be had.
  bool ready() const { return carry_ != nullptr; }
  std::size_t room() const { return size_; }

  // On the calling thread: reads blocks into the chain until the stream
  // ends or the chain stops, and starts a worker for each block read, up to
  // workers of them; then closes the chain.
  void read(BlockChain& chain, int workers);

  // Once the chain has landed what it could: takes the chain's slots, whose
  // blocks from the first not landed on are the window's next bytes, then
  // what was read past the last block. Where they start in the stream, and
  // whether the stream ended behind them (with the errno of its failure).
  void keep_rest(BlockChain& chain);
  off_t rest_offset() const { return rest_offset_; }
  bool ended() const { return ended_; }
  int error() const { return error_; }

  // The rest, for the window.
  bool next(const char*& bytes, std::size_t& size) override;

 private:
  std::FILE* fp_;
  off_t start_;
  std::size_t size_;
  char* carry_ = nullptr;  // size_ bytes: what was read past the last newline
  std::size_t carry_length_ = 0;
  off_t carry_offset_ = 0;
  bool ended_ = false;
  int error_ = 0;
  // The rest: the chain's slots, and the blocks in them still to give.
  std::vector<Block> slots_;
  long long next_ = 0;
  long long read_ = 0;
  off_t rest_offset_ = 0;
};

}  // namespace daveda
