// The writer's output: a buffer in front of the stream that keeps every
// line within kMaxWrittenLine bytes, and judges the write by its own calls.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "limits.hpp"

namespace daveda {

// The one rule of line breaks: a segment of n bytes that would follow column
// bytes of its line goes onto a continuation line instead when the line,
// with it and its newline, would pass kMaxWrittenLine. A line's first
// segment always stays.
inline bool breaks_line(std::size_t column, std::size_t n) { return column > 0 && column + n + 1 > kMaxWrittenLine; }

// Buffers the output and keeps every line within kMaxWrittenLine bytes: a
// line is made of segments that each begin with whitespace (but the first),
// and one that would not fit goes onto a continuation line.
class LineSink {
 public:
  // The buffer comes from the heap, to keep the stack small for callers on
  // threads with little of it; without memory a small one on the stack serves.
  explicit LineSink(std::FILE* fp);
  ~LineSink();
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  void text(const char* s, std::size_t n) {
    if (n > capacity_ - used_) drain();
    if (n > capacity_) {
      put_stream(s, n);
    } else {
      std::memcpy(buffer_ + used_, s, n);
      used_ += n;
    }
    column_ += n;
  }
  void text(std::string_view s) { text(s.data(), s.size()); }

  void segment(const char* s, std::size_t n) {
    if (breaks_line(column_, n)) end_line();
    text(s, n);
  }
  void segment(std::string_view s) { segment(s.data(), s.size()); }
  void segment(std::string_view separator, std::string_view body) {
    if (breaks_line(column_, separator.size() + body.size())) end_line();
    text(separator);
    text(body);
  }

  // Room for n bytes at the end of the buffer (n at most its capacity), for
  // text formatted in place.
  char* reserve(std::size_t n) {
    if (n > capacity_ - used_) drain();
    return buffer_ + used_;
  }
  // The bytes free at the end of the buffer.
  std::size_t room() const { return capacity_ - used_; }
  // Takes the n bytes written at reserve; the line then holds column bytes
  // (0 after whole lines).
  void commit(std::size_t n, std::size_t column) {
    used_ += n;
    column_ = column;
  }
  // The bytes of the line so far.
  std::size_t column() const { return column_; }
  // Whether a point of at most n bytes is formatted into the buffer whole:
  // one that is not short, or does not fit the small buffer of a write
  // without memory, goes a value at a time.
  bool holds_point(std::size_t n) const { return n <= kPointRoom && n <= capacity_; }

  void end_line() {
    text("\n", 1);
    column_ = 0;
  }
  // Whole lines formatted elsewhere.
  void lines(const char* s, std::size_t n) {
    text(s, n);
    column_ = 0;
  }
  void line(std::string_view s) {
    text(s);
    end_line();
  }

  // True when every byte reached the stream. Judged on this write's own
  // calls, not on an error flag the stream may have carried in.
  bool finish();
  // The same, leaving the stream's own buffer to a later call.
  bool pass();

 private:
  void drain();
  void put_stream(const char* s, std::size_t n);

  static constexpr std::size_t kHeapBufferSize = 1 << 16;
  static constexpr std::size_t kPointRoom = 1 << 14;

  std::FILE* fp_;
  char* buffer_;
  std::size_t capacity_ = 0;
  char fallback_[1024];
  std::size_t used_ = 0;
  std::size_t column_ = 0;
  bool failed_ = false;
};

}  // namespace daveda
