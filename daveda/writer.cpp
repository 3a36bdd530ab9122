// The ZAL writer: checks the whole record, then writes it in the canonical
// layout. A record it accepts always reads back as itself.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/window.hpp"
#include "limits.hpp"
#include "messages.hpp"
#include "number_format.hpp"
#include "posix_locale.hpp"
#include "records_internal.hpp"
#include "text.hpp"
#include "threads.hpp"
#include "zal.h"

namespace daveda {
namespace {

constexpr const char* kRuleLine = "#-----------------------------------------------";
// "# " before and " \n" after a piece of the message.
constexpr std::size_t kMessagePiece = kMaxWrittenLine - 4;

// ---------------------------------------------------------------- checks

struct Fixed4 {
  char text[kFixed4MaxLength + 1];
  explicit Fixed4(float v) { text[format_fixed4(v, text)] = '\0'; }
};

bool check_name(std::string_view text, const char* what, const char* owner, int index) {
  const char* reason = unreadable_name(text);
  if (reason == nullptr) return true;
  report(DAVEDA_MSG_UNREADABLE_NAME, kNoLine, what, owner, index, static_cast<int>(text.size()),
         text.data(), reason);
  return false;
}

// Each check is judged on the values as they read back after writing.
//
// The values of points points on a Real axis, inside its box; the first is
// point first of the data set, as messages name it.
bool check_real_values(const AxisSpec& axis, const Coordinate* values, int a, int points, int first) {
  const MinMaxReal& r = axis.range._reals;
  float bbmin = fixed4_round_trip(r.BBmin), bbmax = fixed4_round_trip(r.BBmax);
  for (int p = 0; p < points; ++p) {
    float v = values[p].real;
    // Rounding to four decimals and back keeps order, so a value inside the
    // box as stored is inside it as written; only the others need a closer look.
    if ((v >= r.BBmin && v <= r.BBmax) || std::isnan(v)) continue;
    float written = fixed4_round_trip(v);
    if (written < bbmin || written > bbmax) {
      report(DAVEDA_MSG_RECORD_VALUE_REAL, kNoLine, Fixed4(v).text, first + p,
             a, Fixed4(r.BBmin).text, Fixed4(r.BBmax).text);
      return false;
    }
  }
  return true;
}

// The same on an axis of integers or bin ids.
bool check_int_values(const Coordinate* values, int a, int points, int first, std::int32_t bbmin, std::int32_t bbmax) {
  for (int p = 0; p < points; ++p) {
    std::int32_t v = values[p].integer;
    if (v < bbmin || v > bbmax) {
      report(DAVEDA_MSG_RECORD_VALUE_INT, kNoLine, v, first + p, a, bbmin,
             bbmax);
      return false;
    }
  }
  return true;
}

bool check_real_axis(const AxisSpec& axis, int a, int points) {
  const MinMaxReal& r = axis.range._reals;
  float min = fixed4_round_trip(r.min), max = fixed4_round_trip(r.max);
  float bbmin = fixed4_round_trip(r.BBmin), bbmax = fixed4_round_trip(r.BBmax);
  if (std::isnan(min) || std::isnan(max) || min > max) {
    report(DAVEDA_MSG_RECORD_RANGE_REAL, kNoLine, a, Fixed4(r.min).text, Fixed4(r.max).text);
    return false;
  }
  if (std::isnan(bbmin) || std::isnan(bbmax) || bbmin < min || max < bbmax) {
    report(DAVEDA_MSG_RECORD_BOX_REAL, kNoLine, a, Fixed4(r.BBmin).text,
           Fixed4(r.BBmax).text, Fixed4(r.min).text, Fixed4(r.max).text);
    return false;
  }
  return check_real_values(axis, axis.coordinate, a, points, 0);
}

bool check_int_axis(const Coordinate* values, int a, int points, std::int32_t min, std::int32_t max,
                    std::int32_t bbmin, std::int32_t bbmax) {
  if (min > max) {
    report(DAVEDA_MSG_RECORD_RANGE_INT, kNoLine, a, min, max);
    return false;
  }
  if (bbmin < min || max < bbmax) {
    report(DAVEDA_MSG_RECORD_BOX_INT, kNoLine, a, bbmin, bbmax, min, max);
    return false;
  }
  return check_int_values(values, a, points, 0, bbmin, bbmax);
}

bool check_bins_axis(const AxisSpec& axis, int a, int points) {
  const UniformBins& r = axis.range._bins;
  if ((axis.axis_type_modifiers & ZAL_UNIFORM) == 0) {
    report(DAVEDA_MSG_NONUNIFORM_RECORD, kNoLine, a);
    return false;
  }
  // The origin and the step are written with the digits they need (see
  // format_bin_real), so they are judged as stored.
  if (std::isnan(r.zero_val)) {
    report(DAVEDA_MSG_RECORD_BIN_ORIGIN, kNoLine, a, Fixed4(r.zero_val).text);
    return false;
  }
  if (!(r.step_size > 0)) {
    report(DAVEDA_MSG_RECORD_STEP, kNoLine, a, Fixed4(r.step_size).text);
    return false;
  }
  return check_int_axis(axis.coordinate, a, points, r.min, r.max, r.BBmin, r.BBmax);
}

// An axis and its column of points values; a header's axis (columns false)
// has no column, and is checked as one of no points.
bool check_axis(const AxisSpec& axis, int a, int points, bool columns = true) {
  if (columns && axis.coordinate == nullptr) {
    report(DAVEDA_MSG_NO_COLUMN, kNoLine, a);
    return false;
  }
  if (ZALAxisTypeLabel(axis.axis_type) == nullptr) {
    report(DAVEDA_MSG_UNKNOWN_TYPE_ID, kNoLine, a, axis.axis_type);
    return false;
  }
  if ((axis.axis_type_modifiers & ~(ZAL_PERIODIC | ZAL_UNIFORM)) != 0) {
    report(DAVEDA_MSG_UNKNOWN_MODIFIER_BITS, kNoLine, a, axis.axis_type_modifiers);
    return false;
  }
  if (!check_name(label_view(axis.axis_label), "label", "axis", a)) return false;
  if (!check_name(label_view(axis.axis_class_label), "class label", "axis", a)) return false;
  switch (axis.axis_type) {
    case ZAL_INTEGER: {
      const MinMaxInt& r = axis.range._ints;
      return check_int_axis(axis.coordinate, a, points, r.min, r.max, r.BBmin, r.BBmax);
    }
    case ZAL_REAL:
      return check_real_axis(axis, a, points);
    case ZAL_ENUMERATED:
      return true;  // written with its placeholder
    default:
      return check_bins_axis(axis, a, points);
  }
}

bool check_context(const ContextVariable* list) {
  int index = 0;
  for (const ContextVariable* node = list; node != nullptr; node = node->next, ++index) {
    std::string_view name = label_view(node->var);
    if (!check_name(name, "name", "context variable", index)) return false;
    if (ascii_iequals(name, "End")) {
      report(DAVEDA_MSG_CONTEXT_NAME_END, kNoLine, index);
      return false;
    }
    if (!check_name(label_view(node->val), "value", "context variable", index)) return false;
  }
  return true;
}

bool check_record(const ZAT& zat) {
  if (zat.certified == 0 || zat.axis == nullptr) {
    report(DAVEDA_MSG_NOT_CERTIFIED, kNoLine);
    return false;
  }
  if (zat.num_of_dimensions <= 0) {
    report(DAVEDA_MSG_NO_DIMENSIONS, kNoLine, zat.num_of_dimensions);
    return false;
  }
  if (zat.num_of_points < 0) {
    report(DAVEDA_MSG_NEGATIVE_POINTS, kNoLine, zat.num_of_points);
    return false;
  }
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    if (!check_axis(zat.axis[a], a, zat.num_of_points)) return false;
  }
  return check_context(zat.context_list);
}

// ---------------------------------------------------------------- output

// Buffers the output and keeps every line within kMaxWrittenLine bytes: a
// line is made of segments that each begin with whitespace (but the first),
// and one that would not fit goes onto a continuation line.
class Sink {
 public:
  // The buffer comes from the heap, to keep the stack small for callers on
  // threads with little of it; without memory a small one on the stack serves.
  explicit Sink(std::FILE* fp) : fp_(fp), buffer_(static_cast<char*>(std::malloc(kHeapBufferSize))) {
    if (buffer_ != nullptr) {
      capacity_ = kHeapBufferSize;
    } else {
      buffer_ = fallback_;
      capacity_ = sizeof fallback_;
    }
  }
  ~Sink() {
    if (buffer_ != fallback_) std::free(buffer_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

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
    if (column_ > 0 && column_ + n + 1 > kMaxWrittenLine) end_line();
    text(s, n);
  }
  void segment(std::string_view s) { segment(s.data(), s.size()); }
  void segment(std::string_view separator, std::string_view body) {
    if (column_ > 0 && column_ + separator.size() + body.size() + 1 > kMaxWrittenLine) end_line();
    text(separator);
    text(body);
  }

  // Room for n bytes at the end of the buffer (n at most its capacity), for
  // a segment formatted in place.
  char* reserve(std::size_t n) {
    if (n > capacity_ - used_) drain();
    return buffer_ + used_;
  }
  // Whether a point of at most n bytes is formatted into the buffer whole:
  // one that is not short, or does not fit the small buffer of a write
  // without memory, goes a value at a time.
  bool holds_point(std::size_t n) const { return n <= kPointRoom && n <= capacity_; }
  // Takes the n bytes of whole lines written at reserve.
  void commit_lines(std::size_t n) {
    used_ += n;
    column_ = 0;
  }
  // Takes the n bytes written at reserve(n + 1) as a segment.
  void commit_segment(std::size_t n) {
    char* at = buffer_ + used_;
    if (column_ > 0 && column_ + n + 1 > kMaxWrittenLine) {
      std::memmove(at + 1, at, n);
      *at = '\n';
      ++used_;
      column_ = 0;
    }
    used_ += n;
    column_ += n;
  }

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
  bool finish() {
    drain();
    if (std::fflush(fp_) != 0) failed_ = true;
    return !failed_;
  }
  // The same, leaving the stream's own buffer to a later call.
  bool pass() {
    drain();
    return !failed_;
  }

 private:
  void drain() {
    put_stream(buffer_, used_);
    used_ = 0;
  }
  void put_stream(const char* s, std::size_t n) {
    if (n > 0 && std::fwrite(s, 1, n, fp_) != n) failed_ = true;
  }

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

// Advances over one line end ("\n", "\r\n" or "\r"); false when there is none.
bool skip_line_end(std::string_view& rest) {
  if (rest.empty() || (rest[0] != '\n' && rest[0] != '\r')) return false;
  std::size_t n = rest.size() > 1 && rest[0] == '\r' && rest[1] == '\n' ? 2 : 1;
  rest.remove_prefix(n);
  return true;
}

// The message as "# %s \n" comment lines: one per line of it, long ones
// broken between characters so that each line fits.
void write_message(Sink& out, const char* msg) {
  std::string_view rest = msg != nullptr ? msg : "";
  do {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r') ++end;
    std::string_view piece = rest.substr(0, end);
    do {
      std::size_t take = piece.size();
      if (take > kMessagePiece) {
        take = kMessagePiece;
        // Keep a UTF-8 sequence whole where the text is one.
        std::size_t back = take;
        while (back > kMessagePiece - 3 && (static_cast<unsigned char>(piece[back]) & 0xC0) == 0x80) --back;
        if ((static_cast<unsigned char>(piece[back]) & 0xC0) != 0x80) take = back;
      }
      out.text("# ", 2);
      out.text(piece.data(), take);
      out.line(" ");
      piece.remove_prefix(take);
    } while (!piece.empty());
    rest.remove_prefix(end);
    skip_line_end(rest);
  } while (!rest.empty());
}

void write_axis(Sink& out, const AxisSpec& axis) {
  char modifiers[256];
  ZALAxisTypeModifierLabel(axis.axis_type_modifiers, modifiers);
  char type[sizeof modifiers + 16];
  std::snprintf(type, sizeof type, "%s%s", ZALAxisTypeLabel(axis.axis_type), modifiers);
  out.text("    Axis:");
  out.segment("\t", label_view(axis.axis_label));
  out.segment("\t", label_view(axis.axis_class_label));
  out.segment("\t", type);

  char v[kExactFixedMaxLength + 8];
  auto integer = [&](const char* before, std::int32_t x, const char* after) {
    std::size_t n = std::strlen(before);
    std::memcpy(v, before, n);
    n += format_int(x, v + n);
    std::size_t m = std::strlen(after);
    std::memcpy(v + n, after, m);
    out.segment(v, n + m);
  };
  auto real = [&](const char* before, float x, const char* after, bool exact = false) {
    std::size_t n = std::strlen(before);
    std::memcpy(v, before, n);
    n += exact ? format_fixed_exact(x, v + n) : format_fixed4(x, v + n);
    std::size_t m = std::strlen(after);
    std::memcpy(v + n, after, m);
    out.segment(v, n + m);
  };

  switch (axis.axis_type) {
    case ZAL_INTEGER: {
      const MinMaxInt& r = axis.range._ints;
      integer("  \t[", r.min, "");
      integer(" ", r.max, "]");
      integer(" \t[", r.BBmin, "");
      integer(" ", r.BBmax, "]");
      break;
    }
    case ZAL_REAL: {
      const MinMaxReal& r = axis.range._reals;
      real("  \t[", r.min, "");
      real(" ", r.max, "]");
      real(" \t[", r.BBmin, "");
      real(" ", r.BBmax, "]");
      break;
    }
    case ZAL_ENUMERATED:
      out.segment("  \t[Unsupported at this time]");
      break;
    default: {
      const UniformBins& r = axis.range._bins;
      integer("  \t[", r.min, "");
      integer(" ", r.max, "");
      // Bin ids mean nothing without the exact origin and step: a step of
      // 0.00001 written as 0.0000 could not be read back at all.
      real(" ", r.zero_val, "", true);
      real(" ", r.step_size, "]", true);
      integer(" \t[", r.BBmin, "");
      integer(" ", r.BBmax, "]");
      break;
    }
  }
  out.end_line();
}

void write_header(Sink& out, const ZAT& zat, const char* msg) {
  out.line("#! /usr/bin/daroruv");
  char text[128];
  std::snprintf(text, sizeof text, "%s %3.1lf", "ZAL", static_cast<double>(zat.format_version));
  out.line(text);
  out.line(kRuleLine);
  write_message(out, msg);
  out.line(kRuleLine);
  out.line("Layout");
  out.line("");
  std::snprintf(text, sizeof text, "  %s=%d", "Dimensions", zat.num_of_dimensions);
  out.line(text);
  for (int a = 0; a < zat.num_of_dimensions; ++a) write_axis(out, zat.axis[a]);
  out.line("  End Dimensions");
  out.line("");
  out.line("  Context");
  for (const ContextVariable* node = zat.context_list; node != nullptr; node = node->next) {
    out.text("    ");
    out.text(label_view(node->var));
    out.text("\t= ");
    out.line(label_view(node->val));
  }
  out.line("  End Context");
  out.line("");
  out.line("End Layout");
  out.line(kRuleLine);
  out.line("# Data points ");
  out.line(kRuleLine);
  std::snprintf(text, sizeof text, "%s (%d %s)", "Data", zat.num_of_points, "Records");
  out.line(text);
}

// The most bytes a point can take: every value at its longest after a tab,
// every value after the first on a line of its own, and the newline.
std::size_t point_bound(const ZAT& zat) {
  return static_cast<std::size_t>(zat.num_of_dimensions) * (kFixed4MaxLength + 2) + 1;
}

// Points from to to as lines of at most kMaxWrittenLine bytes, each value a
// segment after a tab that goes onto a continuation line when it would not
// fit: the bytes Sink::segment writes. Returns the end of what it wrote.
char* format_points(const ZAT& zat, int from, int to, char* out) {
  const int dims = zat.num_of_dimensions;
  for (int p = from; p < to; ++p) {
    char* line = out;
    for (int a = 0; a < dims; ++a) {
      const AxisSpec& axis = zat.axis[a];
      char* at = out;
      at[0] = '\t';
      std::size_t n = 1 + (axis.axis_type == ZAL_REAL ? format_fixed4(axis.coordinate[p].real, at + 1)
                                                      : format_int(axis.coordinate[p].integer, at + 1));
      auto column = static_cast<std::size_t>(at - line);
      if (column > 0 && column + n + 1 > kMaxWrittenLine) {
        std::memmove(at + 1, at, n);
        *at = '\n';
        line = at + 1;
        ++out;
      }
      out += n;
    }
    *out++ = '\n';
  }
  return out;
}

// Blocks of points formatted by several threads, written in order by the
// calling thread.
class ParallelPoints {
 public:
  ParallelPoints(const ZAT& zat, int workers) : zat_(zat), workers_(workers) {}
  ~ParallelPoints() {
    for (Slot& slot : slots_) unmap_bytes(slot.data, bytes_);
  }
  ParallelPoints(const ParallelPoints&) = delete;
  ParallelPoints& operator=(const ParallelPoints&) = delete;

  // False when the memory or the threads could not be had; nothing is
  // written then.
  bool write(Sink& out) {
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
    slots_.resize(static_cast<std::size_t>(slots));
    for (Slot& slot : slots_) {
      slot.data = map_bytes(bytes_);
      if (slot.data == nullptr) return false;
    }
    std::vector<std::thread> threads;
    start_threads(threads, static_cast<int>(workers), [this] { work(); });
    if (threads.empty()) return false;
    for (long long block = 0; block < blocks_; ++block) {
      Slot& slot = slot_of(block);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return slot.number == block && slot.ready; });
      }
      out.lines(slot.data, slot.length);
      std::lock_guard<std::mutex> lock(mutex_);
      slot.ready = false;
      slot.number = -1;
      written_ = block + 1;
      changed_.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    return true;
  }

 private:
  struct Slot {
    char* data = nullptr;
    std::size_t length = 0;
    long long number = -1;
    bool ready = false;
  };

  Slot& slot_of(long long block) { return slots_[static_cast<std::size_t>(block % static_cast<long long>(slots_.size()))]; }

  void work() {
    for (;;) {
      long long block = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // A slot is free once the block before in it has been written.
        changed_.wait(lock, [&] {
          return taken_ >= blocks_ || taken_ < written_ + static_cast<long long>(slots_.size());
        });
        if (taken_ >= blocks_) return;
        block = taken_++;
      }
      Slot& slot = slot_of(block);
      auto from = static_cast<int>(block * points_);
      int to = from + points_ < zat_.num_of_points ? from + points_ : zat_.num_of_points;
      std::size_t length = static_cast<std::size_t>(format_points(zat_, from, to, slot.data) - slot.data);
      std::lock_guard<std::mutex> lock(mutex_);
      slot.length = length;
      slot.number = block;
      slot.ready = true;
      changed_.notify_all();
    }
  }

  static constexpr std::size_t kWriteBlockBytes = std::size_t{4} << 20;

  const ZAT& zat_;
  const int workers_;
  int points_ = 0;
  std::size_t bytes_ = 0;
  long long blocks_ = 0;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long long taken_ = 0;
  long long written_ = 0;
};

void write_points(Sink& out, const ZAT& zat) {
  long long values = static_cast<long long>(zat.num_of_points) * zat.num_of_dimensions;
  int threads = threads_for(values * 7, values);
  if (threads > 1 && zat.num_of_points > 1) {
    ParallelPoints parallel(zat, threads - 1);
    if (parallel.write(out)) return;
  }
  std::size_t bound = point_bound(zat);
  // Points formatted straight into the buffer, where one fits in it.
  if (out.holds_point(bound)) {
    for (int p = 0; p < zat.num_of_points; ++p) {
      char* at = out.reserve(bound);
      out.commit_lines(static_cast<std::size_t>(format_points(zat, p, p + 1, at) - at));
    }
    return;
  }
  for (int p = 0; p < zat.num_of_points; ++p) {
    for (int a = 0; a < zat.num_of_dimensions; ++a) {
      const AxisSpec& axis = zat.axis[a];
      char* at = out.reserve(kFixed4MaxLength + 2);
      at[0] = '\t';
      std::size_t n = axis.axis_type == ZAL_REAL ? format_fixed4(axis.coordinate[p].real, at + 1)
                                                 : format_int(axis.coordinate[p].integer, at + 1);
      out.commit_segment(n + 1);
    }
    out.end_line();
  }
}

void write_trailer(Sink& out) {
  out.line("End Data");
  out.line(kRuleLine);
  out.line("# End of file");
  out.line(kRuleLine);
}

}  // namespace
}  // namespace daveda

extern "C" int ZALCheck(const ZAT* zat) {
  daveda::clear_last_error();
  if (zat == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_WRITE, daveda::kNoLine);
    return 0;
  }
  return daveda::check_record(*zat) ? 1 : 0;
}

extern "C" const char* ZALCheckName(const char* name) {
  if (name == nullptr) return "it is missing";
  return daveda::unreadable_name(name);
}

extern "C" int ZALFormatReal(float value, char* buffer) {
  static_assert(daveda::kFixed4MaxLength < ZAL_NUMBER_SIZE);
  if (buffer == nullptr) return 0;
  std::size_t length = daveda::format_fixed4(value, buffer);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

extern "C" int ZALWrite(FILE* fp, const ZAT* zat, const char* msg) {
  daveda::clear_last_error();
  if (fp == nullptr) {
    daveda::report(DAVEDA_MSG_NO_OUTPUT_STREAM, daveda::kNoLine);
    return 0;
  }
  if (zat == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_WRITE, daveda::kNoLine);
    return 0;
  }
  if (!daveda::check_record(*zat)) return 0;
  daveda::PosixNumbers posix;
  daveda::Sink out(fp);
  daveda::write_header(out, *zat, msg);
  daveda::write_points(out, *zat);
  daveda::write_trailer(out);
  if (!out.finish()) {
    daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- chunks

// A data set written in chunks: the header with the declared count, the
// points as they come, then the end. The bytes are those of ZALWrite.
struct ZALChunkWriter {
  std::FILE* fp;
  // The header's axes (without columns), which the chunks' must match and
  // whose boxes their values must lie in.
  AxisSpec* axes;
  int32_t dimensions;
  int32_t declared;
  int32_t written;
  bool failed;
};

namespace daveda {
namespace {

bool check_header(const ZAT& header, int32_t points) {
  if (header.axis == nullptr) {
    report(DAVEDA_MSG_NO_AXES, kNoLine);
    return false;
  }
  if (header.num_of_dimensions <= 0) {
    report(DAVEDA_MSG_NO_DIMENSIONS, kNoLine, header.num_of_dimensions);
    return false;
  }
  if (points < 0) {
    report(DAVEDA_MSG_NEGATIVE_POINTS, kNoLine, points);
    return false;
  }
  for (int a = 0; a < header.num_of_dimensions; ++a) {
    if (!check_axis(header.axis[a], a, 0, false)) return false;
  }
  return check_context(header.context_list);
}

// What makes a chunk's axis another axis than the header's, or null.
const char* axis_difference(const AxisSpec& header, const AxisSpec& chunk) {
  if (label_view(header.axis_label) != label_view(chunk.axis_label)) return "label";
  if (label_view(header.axis_class_label) != label_view(chunk.axis_class_label)) return "class label";
  if (header.axis_type != chunk.axis_type) return "type";
  if (header.axis_type_modifiers != chunk.axis_type_modifiers) return "modifiers";
  if (header.axis_type == ZAL_QUANTIZED || header.axis_type == ZAL_SAMPLED) {
    // As stored: the same bin id would lie elsewhere.
    if (header.range._bins.zero_val != chunk.range._bins.zero_val) return "bin origin";
    if (header.range._bins.step_size != chunk.range._bins.step_size) return "step size";
  }
  return nullptr;
}

// A chunk the writer takes: certified, its axes the header's, its values
// inside the header's boxes, and no more points than the header declared.
bool check_chunk(const ZALChunkWriter& writer, const ZAT& chunk) {
  if (chunk.certified == 0 || chunk.axis == nullptr) {
    report(DAVEDA_MSG_NOT_CERTIFIED, kNoLine);
    return false;
  }
  if (chunk.num_of_dimensions != writer.dimensions) {
    report(DAVEDA_MSG_CHUNK_DIMENSIONS, kNoLine, chunk.num_of_dimensions, writer.dimensions);
    return false;
  }
  if (chunk.num_of_points < 0) {
    report(DAVEDA_MSG_NEGATIVE_POINTS, kNoLine, chunk.num_of_points);
    return false;
  }
  if (chunk.num_of_points > writer.declared - writer.written) {
    report(DAVEDA_MSG_CHUNK_TOO_MANY, kNoLine, chunk.num_of_points, writer.written, writer.declared);
    return false;
  }
  for (int a = 0; a < writer.dimensions; ++a) {
    const AxisSpec& axis = writer.axes[a];
    const AxisSpec& given = chunk.axis[a];
    if (given.coordinate == nullptr) {
      report(DAVEDA_MSG_NO_COLUMN, kNoLine, a);
      return false;
    }
    if (const char* what = axis_difference(axis, given)) {
      report(DAVEDA_MSG_CHUNK_AXIS_DIFFERS, kNoLine, a, what);
      return false;
    }
    bool inside = true;
    switch (axis.axis_type) {
      case ZAL_REAL:
        inside = check_real_values(axis, given.coordinate, a, chunk.num_of_points, writer.written);
        break;
      case ZAL_INTEGER:
        inside = check_int_values(given.coordinate, a, chunk.num_of_points, writer.written, axis.range._ints.BBmin,
                                  axis.range._ints.BBmax);
        break;
      case ZAL_ENUMERATED:
        break;
      default:
        inside = check_int_values(given.coordinate, a, chunk.num_of_points, writer.written, axis.range._bins.BBmin,
                                  axis.range._bins.BBmax);
        break;
    }
    if (!inside) return false;
  }
  return true;
}

void release(ZALChunkWriter* writer) {
  if (writer == nullptr) return;
  std::free(writer->axes);
  std::free(writer);
}

}  // namespace
}  // namespace daveda

extern "C" ZALChunkWriter* ZALWriteHeader(FILE* fp, const ZAT* header, const char* msg, int32_t points) {
  daveda::clear_last_error();
  if (fp == nullptr) {
    daveda::report(DAVEDA_MSG_NO_OUTPUT_STREAM, daveda::kNoLine);
    return nullptr;
  }
  if (header == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_WRITE, daveda::kNoLine);
    return nullptr;
  }
  if (!daveda::check_header(*header, points)) return nullptr;
  auto* writer = static_cast<ZALChunkWriter*>(std::malloc(sizeof(ZALChunkWriter)));
  std::size_t bytes = static_cast<std::size_t>(header->num_of_dimensions) * sizeof(AxisSpec);
  AxisSpec* axes = writer != nullptr ? static_cast<AxisSpec*>(std::malloc(bytes)) : nullptr;
  if (axes == nullptr) {
    std::free(writer);
    daveda::report(DAVEDA_MSG_CHUNK_WRITER_ALLOCATION, daveda::kNoLine);
    return nullptr;
  }
  std::memcpy(axes, header->axis, bytes);
  for (int a = 0; a < header->num_of_dimensions; ++a) axes[a].coordinate = nullptr;
  *writer = ZALChunkWriter{fp, axes, header->num_of_dimensions, points, 0, false};
  // The header as ZALWrite writes it for a record of that many points.
  ZAT shown = *header;
  shown.num_of_points = points;
  daveda::PosixNumbers posix;
  daveda::Sink out(fp);
  daveda::write_header(out, shown, msg);
  if (!out.pass()) {
    daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
    daveda::release(writer);
    return nullptr;
  }
  return writer;
}

extern "C" int ZALWriteChunk(ZALChunkWriter* writer, const ZAT* chunk) {
  daveda::clear_last_error();
  if (writer == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_WRITER, daveda::kNoLine);
    return 0;
  }
  if (writer->failed) {
    daveda::report(DAVEDA_MSG_CHUNK_WRITER_FAILED, daveda::kNoLine);
    return 0;
  }
  if (chunk == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_WRITE, daveda::kNoLine);
    writer->failed = true;
    return 0;
  }
  if (!daveda::check_chunk(*writer, *chunk)) {
    writer->failed = true;
    return 0;
  }
  daveda::PosixNumbers posix;
  daveda::Sink out(writer->fp);
  daveda::write_points(out, *chunk);
  if (!out.pass()) {
    daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
    writer->failed = true;
    return 0;
  }
  writer->written += chunk->num_of_points;
  return 1;
}

extern "C" int ZALWriteEnd(ZALChunkWriter* writer) {
  daveda::clear_last_error();
  if (writer == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_WRITER, daveda::kNoLine);
    return 0;
  }
  bool written = false;
  if (writer->failed) {
    daveda::report(DAVEDA_MSG_CHUNKS_FAILED, daveda::kNoLine);
  } else if (writer->written != writer->declared) {
    daveda::report(DAVEDA_MSG_CHUNKS_SHORT, daveda::kNoLine, writer->written, writer->declared);
  } else {
    daveda::Sink out(writer->fp);
    daveda::write_trailer(out);
    written = out.finish();
    if (!written) daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
  }
  daveda::release(writer);
  return written ? 1 : 0;
}

extern "C" void ZALAbandonChunks(ZALChunkWriter* writer) { daveda::release(writer); }
