// The values of a data section: columns that follow the input, a window of
// the stream read ahead, and threads where the section is large.
#include <cstdlib>
#include <cstring>

#include "engine/data_section.hpp"

#include "engine/values.hpp"
#include "messages.hpp"
#include "records_internal.hpp"
#include "threads.hpp"

namespace daveda {
namespace {

// Room all the columns share before their first growth: 65536 values a column
// for eight axes, so that most files never grow, and blocks large enough that
// the allocator maps them apart from the heap, where growing moves no bytes.
constexpr std::size_t kFirstColumnsBytes = std::size_t{2} << 20;
// Values a column has room for at the least, however many axes share the room.
constexpr int kMinFirstColumnLength = 16;
// Inputs with less than this left are read piece by piece.
constexpr long long kSmallInput = 16 << 10;
// The window of a part of a data section holds at least this much, and
// what the part is expected to take with a margin for a longer line or two.
constexpr long long kLeastPartWindow = 64 << 10;
constexpr long long kPartMargin = 4 << 10;
// A part's blocks for threads: small enough that each thread takes a few
// (a part spans few blocks of a whole read's size), large enough that a
// block's own costs stay small.
constexpr int kPartBlocksPerThread = 3;
constexpr long long kLeastPartBlock = 64 << 10;

}  // namespace

// The columns start small and grow as the values arrive, so that a count
// far beyond the data never takes memory the data does not fill. Where the
// bytes left bound the points, they start at their final size instead, and
// fall back to growing when that much cannot be had.
bool DataSection::allocate_columns(long long left) {
  std::size_t share = kFirstColumnsBytes / sizeof(Coordinate) / static_cast<std::size_t>(zat_.num_of_dimensions);
  int first = share < kMinFirstColumnLength ? kMinFirstColumnLength : static_cast<int>(share);
  long long fits = points_the_rest_can_hold(left);
  if (fits > first && first < zat_.num_of_points) {
    capacity_ = zat_.num_of_points < fits ? zat_.num_of_points : static_cast<int>(fits);
    if (allocate_columns_of(capacity_) < 0) return true;
  }
  capacity_ = zat_.num_of_points < first ? zat_.num_of_points : first;
  int failed = allocate_columns_of(capacity_);
  return failed < 0 || column_failure(failed);
}

// Every column with room for capacity values: -1, or the axis whose column
// could not be had (the record then holds none).
int DataSection::allocate_columns_of(int capacity) {
  for (int a = 0; a < zat_.num_of_dimensions; ++a) {
    zat_.axis[a].coordinate = allocate_coordinates(capacity);
    if (zat_.axis[a].coordinate == nullptr) {
      for (int b = 0; b < a; ++b) {
        std::free(zat_.axis[b].coordinate);
        zat_.axis[b].coordinate = nullptr;
      }
      return a;
    }
  }
  return -1;
}

// When the rest of the stream is a known number of bytes (left, else -1),
// the points it can hold at the most: every value takes a byte and a
// separator (the last may lack its separator). The columns then start at
// the size they end at, with nothing reserved beyond twice the bytes left;
// else 0.
long long DataSection::points_the_rest_can_hold(long long left) const {
  if (left < 0) return 0;
  long long values = left / 2 + 1;
  return values / zat_.num_of_dimensions + 1;
}

bool DataSection::grow_columns() {
  int capacity = next_capacity(capacity_, zat_.num_of_points);
  int failed = grow_columns_to(zat_, capacity);
  if (failed >= 0) return column_failure(failed);
  capacity_ = capacity;
  return true;
}

bool DataSection::column_failure(int a) {
  report(DAVEDA_MSG_COLUMN_ALLOCATION, kNoLine, a);
  return false;
}

// The bytes left shared out evenly over the values still to come, which
// the file's trailer (and whatever follows it) only makes a little more.
long long DataSection::share_of_bytes(long long left, long long total) const {
  if (left < 0 || values_left_ <= 0 || total >= values_left_) return -1;
  return static_cast<long long>(static_cast<double>(left) * static_cast<double>(total) /
                                static_cast<double>(values_left_));
}

bool DataSection::read() {
  const long long total = static_cast<long long>(zat_.num_of_points) * zat_.num_of_dimensions;
  // Where the data section starts, and how the stream may be read from there.
  off_t start = 0;
  const ReadAhead mode = read_ahead_of(fp_, final_, start, left_);
  const long long left = left_;
  if (!allocate_columns(left)) return false;
  // The bytes these values take: all that are left, or their share.
  const long long share = share_of_bytes(left, total);
  const long long span = share >= 0 ? share : left;
  long long from = 0;
  bool worth = testing_blocks() || span < 0 || span >= kSmallInput;
  if (mode != ReadAhead::None && total > 0 && worth) {
    std::size_t capacity = block_bytes();
    if (share >= 0 && share + kPartMargin < static_cast<long long>(capacity)) {
      long long part = share + kPartMargin < kLeastPartWindow ? kLeastPartWindow : share + kPartMargin;
      if (part < static_cast<long long>(capacity)) capacity = static_cast<std::size_t>(part);
    }
    window_.emplace(ts_, fp_, mode, start, capacity);
    if (!window_->ready()) window_.reset();
  }
  if (window_) {
    int threads = threads_for(span, total);
    // A part's blocks reach a little past its share, so that the one it ends
    // in is read too.
    long long reach = share >= 0 ? share + share / 16 + kPartMargin : left;
    if (reach > left) reach = left;
    std::size_t block = 0;
    if (share >= 0) {
      long long part = share / (static_cast<long long>(threads) * kPartBlocksPerThread);
      if (part < kLeastPartBlock) part = kLeastPartBlock;
      if (part < static_cast<long long>(block_bytes())) block = static_cast<std::size_t>(part);
    }
    if (threads > 1) {
      from = read_in_parallel(ts_, fp_, zat_, capacity_, *window_, start, reach, threads, total, block);
    }
  }
  ValueReader values(ts_, fp_, zat_);
  return values.read(from, total, capacity_, [this] { return grow_columns(); });
}

}  // namespace daveda
