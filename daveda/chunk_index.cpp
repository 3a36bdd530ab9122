// The index of a data section: where its points start, found in one pass.
//
// The pass counts tokens as the tokenizer takes them: lines of plain values
// (whole pieces without a comment or a NUL) by the vector scans, a stretch
// at a time, and every other line byte by byte with the tokenizer's classes,
// comments running to the end of their line, words going on across the
// 255-byte pieces that lines are counted in. A start is only ever a line's
// first byte, where the tokenizer's state holds nothing of the line before,
// so that a read set there with the line count goes on exactly as a whole
// read would.
#include "chunk_index.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/scan.hpp"
#include "limits.hpp"
#include "messages.hpp"
#include "text.hpp"

namespace daveda {
namespace {

// The bytes read at a time, and the stretch of plain lines counted at once:
// a start falls due within a stretch, which is then walked line by line.
constexpr std::size_t kIndexReadBytes = std::size_t{1} << 20;
constexpr std::size_t kIndexStretchBytes = std::size_t{64} << 10;
// Room for this many starts before the list first grows.
constexpr std::int32_t kFirstStartCount = 64;

// Where the last newline of p[0, n) lies, or n when there is none.
std::size_t last_newline(const char* p, std::size_t n) {
#if defined(__GLIBC__)
  const void* last = memrchr(p, '\n', n);
  return last != nullptr ? static_cast<std::size_t>(static_cast<const char*>(last) - p) : n;
#else
  for (std::size_t i = n; i > 0; --i) {
    if (p[i - 1] == '\n') return i - 1;
  }
  return n;
#endif
}

class Indexer {
 public:
  Indexer(const IndexRequest& request, const DataStart& start)
      : r_(request),
        total_(static_cast<long long>(request.declared) * request.dimensions),
        lines_(start.lines),
        piece_bytes_(start.piece_bytes),
        line_start_(start.line_start) {}
  ~Indexer() { std::free(starts_); }
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  bool done() const { return done_ || failed_; }
  bool failed() const { return failed_; }

  // Bytes of the stream from offset on; they end at a newline unless they
  // are the stream's last (or a line longer than the bytes read at once).
  void bytes(const char* p, std::size_t n, long long offset) {
    std::size_t pos = 0;
    while (pos < n && !done()) {
      if (line_start_) {
        at_line_start(offset + static_cast<long long>(pos));
        std::size_t lines = 0;
        std::size_t run = simple_pieces(p + pos, n - pos, r_.classes->comment_char, lines);
        if (run > 0) {
          plain_lines(p + pos, run, offset + static_cast<long long>(pos));
          pos += run;
          continue;
        }
      }
      const void* newline = std::memchr(p + pos, '\n', n - pos);
      std::size_t length =
          newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - (p + pos)) + 1 : n - pos;
      any_line(p + pos, length, offset + static_cast<long long>(pos));
      pos += length;
    }
  }

  // Hands the list over to the caller.
  void give(ZALChunkStart** starts, std::int32_t* count) {
    *starts = starts_;
    *count = count_;
    starts_ = nullptr;
  }

 private:
  struct Candidate {
    bool set = false;
    ZALChunkStart start{};
  };

  // A line starts at offset: a start when a point begins there and one is due.
  void at_line_start(long long offset) {
    if (done() || candidate_.set || values_ % r_.dimensions != 0) return;
    long long point = values_ / r_.dimensions;
    if (point >= r_.declared || point < next_point_ || offset < next_byte_) return;
    int line = lines_ > INT_MAX ? INT_MAX : static_cast<int>(lines_);
    candidate_.set = true;
    candidate_.start = ZALChunkStart{offset, line, static_cast<std::int32_t>(point)};
  }

  // A token was taken: a value, unless it is "End", where the values end.
  void token(bool end) {
    if (end) {
      done_ = true;
      candidate_.set = false;
      return;
    }
    values(1);
  }

  void values(long long n) {
    if (n <= 0) return;
    if (candidate_.set) commit();
    values_ += n;
    if (values_ >= total_) done_ = true;
  }

  // The candidate start is one: a value follows it.
  void commit() {
    candidate_.set = false;
    if (count_ == capacity_) {
      std::int32_t capacity =
          capacity_ == 0 ? kFirstStartCount : (capacity_ > INT32_MAX / 2 ? INT32_MAX : capacity_ * 2);
      void* grown = capacity > capacity_
                        ? std::realloc(starts_, static_cast<std::size_t>(capacity) * sizeof(ZALChunkStart))
                        : nullptr;
      if (grown == nullptr) {
        report(DAVEDA_MSG_CHUNK_INDEX_ALLOCATION, kNoLine, capacity);
        failed_ = true;
        return;
      }
      starts_ = static_cast<ZALChunkStart*>(grown);
      capacity_ = capacity;
    }
    starts_[count_++] = candidate_.start;
    next_point_ = static_cast<long long>(candidate_.start.point) + r_.points_apart;
    next_byte_ = candidate_.start.offset + r_.bytes_apart;
  }

  // Whole lines of plain values from a line start: a stretch at a time, or
  // line by line where a start falls due or a word may be "End".
  void plain_lines(const char* p, std::size_t n, long long offset) {
    while (n > 0 && !done()) {
      std::size_t take = n;
      if (take > kIndexStretchBytes) {
        take = last_newline(p, kIndexStretchBytes) + 1;
      }
      at_line_start(offset);
      bool end_word = std::memchr(p, 'd', take) != nullptr || std::memchr(p, 'D', take) != nullptr;
      bool walk = end_word;
      if (!end_word) {
        auto tokens = static_cast<long long>(count_tokens(*r_.classes, p, take));
        if (tokens > 0 && candidate_.set) commit();
        // A start falls due at a line inside the stretch, or the values end
        // there: the stretch is walked line by line instead.
        walk = tokens > 0 && (values_ + tokens >= total_ || ((values_ + tokens) / r_.dimensions >= next_point_ &&
                                                             offset + static_cast<long long>(take) > next_byte_));
        if (!walk) {
          values_ += tokens;
          lines_ += static_cast<long long>(count_newlines(p, take));
        }
      }
      if (walk) walk_lines(p, take, offset, end_word);
      p += take;
      n -= take;
      offset += static_cast<long long>(take);
    }
  }

  void walk_lines(const char* p, std::size_t n, long long offset, bool end_word) {
    std::size_t pos = 0;
    while (pos < n && !done()) {
      const char* line = p + pos;
      std::size_t length =
          static_cast<std::size_t>(static_cast<const char*>(std::memchr(line, '\n', n - pos)) - line) + 1;
      long long at = offset + static_cast<long long>(pos);
      if (end_word && (std::memchr(line, 'd', length) != nullptr || std::memchr(line, 'D', length) != nullptr)) {
        any_line(line, length, at);
      } else {
        at_line_start(at);
        values(static_cast<long long>(count_tokens(*r_.classes, line, length)));
        ++lines_;
      }
      pos += length;
    }
  }

  // Any bytes, through a newline at the most, byte by byte.
  void any_line(const char* p, std::size_t n, long long offset) {
    const char comment = r_.classes->comment_char;
    for (std::size_t i = 0; i < n && !done(); ++i) {
      if (line_start_) {
        at_line_start(offset + static_cast<long long>(i));
        line_start_ = false;
      }
      char c = p[i];
      if (c == '\0') {
        // The read fails in this piece: nothing after it is a start.
        done_ = true;
        candidate_.set = false;
        return;
      }
      ++piece_bytes_;
      if (!in_comment_) {
        CharClass k = class_of(*r_.classes, c);
        if (k == CharClass::Word && c != comment) {
          if (!in_word_) word_length_ = 0;
          if (word_length_ < sizeof word_) word_[word_length_] = c;
          ++word_length_;
          in_word_ = true;
        } else {
          end_word();
          if (k == CharClass::Single) token(false);
          if (c == comment && comment != '\0') in_comment_ = true;
        }
      }
      if (c == '\n') {
        end_word();
        in_comment_ = false;
        ++lines_;
        piece_bytes_ = 0;
        line_start_ = true;
      } else if (piece_bytes_ == kLinePieceLength) {
        ++lines_;
        piece_bytes_ = 0;
      }
    }
  }

  void end_word() {
    if (!in_word_) return;
    in_word_ = false;
    token(word_length_ == 3 && ascii_iequals(std::string_view(word_, 3), "End"));
  }

  const IndexRequest& r_;
  const long long total_;
  long long values_ = 0;
  long long lines_;
  std::size_t piece_bytes_;
  bool line_start_;
  bool in_word_ = false;
  bool in_comment_ = false;
  char word_[4] = {};
  std::size_t word_length_ = 0;
  bool done_ = false;
  bool failed_ = false;
  long long next_point_ = 0;
  long long next_byte_ = 0;
  Candidate candidate_;
  ZALChunkStart* starts_ = nullptr;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
};

}  // namespace

bool index_data_section(std::FILE* fp, const DataStart& start, const IndexRequest& request, ZALChunkStart** starts,
                        std::int32_t* count) {
  auto* buffer = static_cast<char*>(std::malloc(kIndexReadBytes + kScanSlack));
  if (buffer == nullptr) {
    report(DAVEDA_MSG_CHUNK_INDEX_ALLOCATION, kNoLine, 0);
    return false;
  }
  std::memset(buffer + kIndexReadBytes, 0, kScanSlack);
  const bool stale_error = std::ferror(fp) != 0;
  if (fseeko(fp, static_cast<off_t>(start.offset), SEEK_SET) != 0) {
    std::free(buffer);
    report(DAVEDA_MSG_CHUNKS_CANNOT_SEEK, kNoLine);
    return false;
  }
  Indexer indexer(request, start);
  long long offset = start.offset;  // of buffer[0]
  std::size_t held = 0;
  bool ended = false;
  int error = 0;
  while (!indexer.done()) {
    if (!ended) {
      errno = 0;
      std::size_t got = std::fread(buffer + held, 1, kIndexReadBytes - held, fp);
      held += got;
      if (held < kIndexReadBytes) {
        ended = true;
        // A flag left set before, with nothing failing now, is the end of the input.
        if (std::ferror(fp) != 0 && (!stale_error || errno != 0)) error = errno != 0 ? errno : EIO;
      }
    }
    if (error != 0) break;
    if (held == 0) break;
    // Whole lines, but for the last bytes of the stream and a line longer
    // than the buffer.
    std::size_t whole = held;
    if (!ended) {
      std::size_t last = last_newline(buffer, held);
      if (last < held) whole = last + 1;
    }
    char kept = buffer[whole];
    buffer[whole] = '\0';
    indexer.bytes(buffer, whole, offset);
    buffer[whole] = kept;
    std::memmove(buffer, buffer + whole, held - whole);
    held -= whole;
    offset += static_cast<long long>(whole);
    if (ended && held == 0) break;
  }
  std::free(buffer);
  if (error != 0) {
    report(DAVEDA_MSG_CHUNK_INDEX_READ_ERROR, kNoLine, std::strerror(error));
    return false;
  }
  if (indexer.failed()) return false;
  indexer.give(starts, count);
  return true;
}

}  // namespace daveda
