// The data values of a ZAL file: one token per value, read in place where it
// lies, checked against its axis's bounding box and stored in the column.
// Shared by the reader and the threads that parse blocks of a data section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/number_scan.hpp"
#include "engine/tokenizer.hpp"
#include "messages.hpp"
#include "number_parse.hpp"
#include "zal.h"

namespace daveda {

inline constexpr std::size_t kFirstStretchBytes = 64;

// is_space by byte: the loop's test that a number ends with its token is a
// load and one branch.
struct SpaceBytes {
  bool space[256];
};

constexpr SpaceBytes make_space_bytes() {
  SpaceBytes table{};
  for (unsigned c = 0; c < 256; ++c) table.space[c] = is_space(static_cast<unsigned char>(c));
  return table;
}

inline constexpr SpaceBytes kSpaceBytes = make_space_bytes();

inline bool ends_token(const char* stop) { return kSpaceBytes.space[static_cast<unsigned char>(*stop)]; }

// Whether the values of axis's column at points [from, to) lie inside its
// box, by the loop's tests; a loop the compiler may turn into vector
// compares.
inline bool column_inside_box(const AxisSpec& axis, int from, int to) {
  const Coordinate* column = axis.coordinate;
  bool outside = false;
  if (axis.axis_type == ZAL_REAL) {
    float lo = axis.range._reals.BBmin, hi = axis.range._reals.BBmax;
    for (int i = from; i < to; ++i) outside |= column[i].real < lo || column[i].real > hi;
  } else {
    std::int32_t lo = axis.axis_type == ZAL_INTEGER ? axis.range._ints.BBmin : axis.range._bins.BBmin;
    std::int32_t hi = axis.axis_type == ZAL_INTEGER ? axis.range._ints.BBmax : axis.range._bins.BBmax;
    for (int i = from; i < to; ++i) outside |= column[i].integer < lo || column[i].integer > hi;
  }
  return !outside;
}

// The numbers of a run read with SSE2 at most (number_scan.hpp).
struct ShortNumbers {
  static const char* real(const char* p, const char* end, float& value) { return scan_real_in_place(p, end, value); }
  static const char* integer(const char* p, const char* end, std::int32_t& value) {
    return scan_int_in_place(p, end, value);
  }
  static bool inside(const AxisSpec& axis, int from, int to) { return column_inside_box(axis, from, to); }
};

// Whether the values stored from (point, axis_index) up to (end_point,
// end_axis) lie inside their boxes, column by column (Numbers::inside, with
// the results of column_inside_box).
template <typename Numbers>
__attribute__((always_inline)) inline bool run_values_inside(const ZAT& zat, int point, int axis_index, int end_point,
                                                             int end_axis) {
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    int from = point + (a < axis_index ? 1 : 0);
    int to = end_point + (a < end_axis ? 1 : 0);
    if (from < to && !Numbers::inside(zat.axis[a], from, to)) return false;
  }
  return true;
}

// The values stored between two tests of their boxes, at least: the columns'
// new values are still in the nearest cache when they are tested.
inline constexpr long long kBoxTestValues = 1024;

// Up to limit values of a run, from point and axis_index on, while they are
// plain numbers (inside their boxes where kBoxes): how many were read. pos
// is set to where the tokenizer is to stand: after the last one read, or at
// the start of the first one not read, or at the run's end when it holds no
// more tokens. Values that are not plain numbers, and tokens that a
// single-token character follows, are left to the general path, which reads
// them the same. Numbers scans a value (real, integer) with the results of
// scan_real_in_place and scan_int_in_place for any text. Without kBoxes, the
// values are stored whatever their boxes and tested a thousand or so at a
// time (run_values_inside); inside is false, and what was read is to be
// dropped, where one lies outside.
template <typename Numbers, bool kBoxes>
__attribute__((always_inline)) inline long long values_in_run_by(TokenizerState& ts, const ZAT& zat, long long limit,
                                                                 int& point, int& axis_index, std::size_t& pos,
                                                                 bool& inside) {
  const int dims = zat.num_of_dimensions;
  const AxisSpec* axes = zat.axis;
  const AxisSpec* axes_end = axes + dims;
  // Kept here rather than behind the references, which a value stored in a
  // column might alias; as wide as a pointer, so that a store needs no
  // widening of its index.
  std::ptrdiff_t p = point;
  const AxisSpec* axis_at = axes + axis_index;
  const char* line = ts.line;
  const std::size_t end = ts.piece_length;
  const std::size_t begin = ts.current_input;
  std::uint32_t* starts = ts.run_word_starts;
  std::size_t at_pos = begin;   // where the tokenizer is to stand
  std::size_t scanned = begin;  // the words that start before it are found
  std::size_t found = 0, next = 0;
  std::size_t stretch = kFirstStretchBytes;
  bool word_before = false;  // a run's text starts between tokens, or at one's start
  long long count = 0;
  const Numbers numbers{};
  auto tested_point = static_cast<int>(p);  // the values stored before these are inside their boxes
  int tested_axis = axis_index;
  long long tested = 0;
  inside = true;
  while (count < limit) {
    if (next == found) {
      if (!kBoxes && count - tested >= kBoxTestValues) {
        auto axis_now = static_cast<int>(axis_at - axes);
        if (!run_values_inside<Numbers>(zat, tested_point, tested_axis, static_cast<int>(p), axis_now)) {
          inside = false;
          break;
        }
        tested_point = static_cast<int>(p);
        tested_axis = axis_now;
        tested = count;
      }
      // The next stretch, which grows so that a run left early costs little.
      found = 0;
      while (found == 0 && scanned < end) {
        std::size_t upto = end - scanned < stretch ? end : scanned + stretch;
        found = word_starts(line, scanned, upto, word_before, starts);
        scanned = upto;
        if (stretch < kRunStretchBytes) stretch *= 2;
      }
      next = 0;
      if (found == 0) {
        at_pos = end;
        break;
      }
    }
    // The values of this stretch that are wanted.
    std::size_t first = next;
    std::size_t last = found - next < static_cast<unsigned long long>(limit - count)
                           ? found
                           : next + static_cast<std::size_t>(limit - count);
    bool stopped = false;
    const std::uint32_t* word = starts + next;
    const std::uint32_t* words_end = starts + last;
    for (; word != words_end; ++word) {
      std::size_t at = *word;
      const AxisSpec& axis = *axis_at;
      const char* stop = nullptr;
      if (axis.axis_type == ZAL_REAL) {
        float v = 0;
        stop = numbers.real(line + at, line + end, v);
        if (stop == nullptr || !ends_token(stop)) {
          stopped = true;
          break;
        }
        const MinMaxReal& box = axis.range._reals;
        if (kBoxes && (v < box.BBmin || v > box.BBmax)) {
          stopped = true;
          break;
        }
        axis.coordinate[p].real = v;
      } else {
        std::int32_t v = 0;
        stop = numbers.integer(line + at, line + end, v);
        if (stop == nullptr || !ends_token(stop)) {
          stopped = true;
          break;
        }
        std::int32_t lo = axis.axis_type == ZAL_INTEGER ? axis.range._ints.BBmin : axis.range._bins.BBmin;
        std::int32_t hi = axis.axis_type == ZAL_INTEGER ? axis.range._ints.BBmax : axis.range._bins.BBmax;
        if (kBoxes && (v < lo || v > hi)) {
          stopped = true;
          break;
        }
        axis.coordinate[p].integer = v;
      }
      at_pos = static_cast<std::size_t>(stop - line);
      if (++axis_at == axes_end) {
        axis_at = axes;
        ++p;
      }
    }
    next = static_cast<std::size_t>(word - starts);
    count += static_cast<long long>(next - first);
    if (stopped) {
      at_pos = starts[next];  // the tokenizer stands at the start of the value not read
      break;
    }
  }
  pos = at_pos;
  point = static_cast<int>(p);
  axis_index = static_cast<int>(axis_at - axes);
  if (!kBoxes && inside) inside = run_values_inside<Numbers>(zat, tested_point, tested_axis, point, axis_index);
  return count;
}

// values_in_run_by with the boxes tested value by value, apart from the
// quick loop: where a value lies outside its box the read stops there.
using BoxedRun = long long (*)(TokenizerState& ts, const ZAT& zat, long long limit, int& point, int& axis_index,
                               std::size_t& pos);

// Up to limit values of a run, from point and axis_index on, while they are
// plain numbers inside their boxes: how many were read. The tokenizer stands
// after the last one read, or at the start of the first one not read, or at
// the run's end when it holds no more tokens. The values are read and stored
// first and their boxes tested afterwards a column at a time; only where one
// is outside are they read again by boxed, which stops at the first such
// value, where the tokenizer then stands. (What was stored past it stays in
// the columns unread: the general path refuses that value, and the read
// fails there.)
template <typename Numbers>
__attribute__((always_inline)) inline long long values_in_run(TokenizerState& ts, const ZAT& zat, long long limit,
                                                              int& point, int& axis_index, BoxedRun boxed) {
  const std::size_t begin = ts.current_input;
  int p = point;
  int a = axis_index;
  std::size_t pos = begin;
  bool inside = true;
  long long count = values_in_run_by<Numbers, false>(ts, zat, limit, p, a, pos, inside);
  if (!inside) {
    p = point;
    a = axis_index;
    count = boxed(ts, zat, limit, p, a, pos);
  }
  put_back_in_run(ts, begin, pos);
  point = p;
  axis_index = a;
  return count;
}

// The boxed run of the baseline build.
template <typename Numbers>
__attribute__((noinline)) long long values_in_run_boxed(TokenizerState& ts, const ZAT& zat, long long limit,
                                                        int& point, int& axis_index, std::size_t& pos) {
  bool inside = true;
  return values_in_run_by<Numbers, true>(ts, zat, limit, point, axis_index, pos, inside);
}

#if defined(__x86_64__)
// values_in_run with the number scans of values_avx2.cpp, built for AVX2
// (avx2_kernels says where they serve).
long long values_in_run_avx2(TokenizerState& ts, const ZAT& zat, long long limit, int& point, int& axis_index);
// Its scans of one real and of one integer, scan_real_in_place's and
// scan_int_in_place's results for any text; for the tests.
const char* scan_real_avx2(const char* p, const char* end, float& value);
const char* scan_int_avx2(const char* p, const char* end, std::int32_t& value);
#endif

class ValueReader {
 public:
  ValueReader(TokenizerState& ts, std::FILE* fp, const ZAT& zat) : ts_(ts), fp_(fp), zat_(zat) {}

  // Values from index from (point from / dims, axis from % dims) up to to,
  // into the columns: false at the first fault, with its message. Before a
  // point p whose axis 0 is read, p == capacity calls grow(), which makes
  // room or fails with its message.
  template <typename Grow>
  bool read(long long from, long long to, int& capacity, Grow&& grow) {
    const int dims = zat_.num_of_dimensions;
    int p = static_cast<int>(from / dims);
    int a = static_cast<int>(from % dims);
    for (long long index = from; index < to; ++index) {
      if (ts_.in_run) {
        // Plain values in a run go the quick way; the one that does not,
        // and the first after the run, the general way below.
        long long quick = read_in_run(index, to, p, a, capacity);
        index += quick;
        if (index == to) break;
      }
      if (a == 0 && p == capacity && !grow()) return false;
      const AxisSpec& axis = zat_.axis[a];
      if (!read_value(axis, axis.coordinate[p])) return false;
      if (++a == dims) {
        a = 0;
        ++p;
      }
    }
    return true;
  }

 private:
  // Values from index on while they are plain numbers inside their boxes,
  // within the columns' capacity, by the widest kernel the processor has.
  long long read_in_run(long long index, long long to, int& point, int& axis_index, int capacity) {
    long long room = static_cast<long long>(capacity - point) * zat_.num_of_dimensions - axis_index;
    long long limit = to - index < room ? to - index : room;
#if defined(__x86_64__)
    if (avx2_kernels()) return values_in_run_avx2(ts_, zat_, limit, point, axis_index);
#endif
    return values_in_run<ShortNumbers>(ts_, zat_, limit, point, axis_index, values_in_run_boxed<ShortNumbers>);
  }

 private:
  int line() const { return ts_.line_count; }

  // Data values that are plain numbers ending inside the current text are
  // parsed straight from it; every other token takes the general path, with
  // the same result.
  bool take_real(float& value) {
    std::size_t pos = 0;
    if (!next_token_start(ts_, fp_, pos)) return false;
    const char* line = ts_.line;
    const char* stop = scan_real_in_place(line + pos, line + ts_.piece_length, value);
    if (stop != nullptr && take_token_through(ts_, static_cast<std::size_t>(stop - line))) return true;
    std::string_view text;
    if (!next_token_view(ts_, fp_, text)) return false;
    value = parse_real(text);
    return true;
  }

  bool take_int(std::int32_t& value) {
    std::size_t pos = 0;
    if (!next_token_start(ts_, fp_, pos)) return false;
    const char* line = ts_.line;
    const char* stop = scan_int_in_place(line + pos, line + ts_.piece_length, value);
    if (stop != nullptr && take_token_through(ts_, static_cast<std::size_t>(stop - line))) return true;
    std::string_view text;
    if (!next_token_view(ts_, fp_, text)) return false;
    value = parse_int(text);
    return true;
  }

  bool read_real_value(const MinMaxReal& box, Coordinate& out) {
    float v = 0;
    if (!take_real(v)) return false;
    out.real = v;
    if (v < box.BBmin || v > box.BBmax) {
      report(DAVEDA_MSG_REAL_OUTSIDE_BOX, line(), static_cast<double>(v), line());
      return false;
    }
    return true;
  }

  bool read_int_value(std::int32_t lo, std::int32_t hi, bool bin, Coordinate& out) {
    std::int32_t v = 0;
    if (!take_int(v)) return false;
    if (v < lo || v > hi) {
      if (bin) {
        report(DAVEDA_MSG_BIN_OUTSIDE_BOX, line(), v, line());
      } else {
        report(DAVEDA_MSG_INTEGER_OUTSIDE_BOX, line(), v, line());
      }
      return false;
    }
    out.integer = v;
    return true;
  }

  bool read_value(const AxisSpec& axis, Coordinate& out) {
    switch (axis.axis_type) {
      case ZAL_REAL: return read_real_value(axis.range._reals, out);
      case ZAL_INTEGER: return read_int_value(axis.range._ints.BBmin, axis.range._ints.BBmax, false, out);
      default: return read_int_value(axis.range._bins.BBmin, axis.range._bins.BBmax, true, out);
    }
  }

  TokenizerState& ts_;
  std::FILE* fp_;
  const ZAT& zat_;
};

}  // namespace daveda
