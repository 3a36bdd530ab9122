// The ZAL writer: checks the whole record, then writes it in the canonical
// layout. A record it accepts always reads back as itself.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "limits.hpp"
#include "line_sink.hpp"
#include "messages.hpp"
#include "number_format.hpp"
#include "parallel_writer.hpp"
#include "posix_locale.hpp"
#include "record_checks.hpp"
#include "records_internal.hpp"
#include "threads.hpp"
#include "writer_internal.hpp"
#include "zal.h"

namespace daveda {
namespace {

constexpr const char* kRuleLine = "#-----------------------------------------------";
// "# " before and " \n" after a piece of the message.
constexpr std::size_t kMessagePiece = kMaxWrittenLine - 4;

bool skip_line_end(std::string_view& rest) {
  if (rest.empty() || (rest[0] != '\n' && rest[0] != '\r')) return false;
  std::size_t n = rest.size() > 1 && rest[0] == '\r' && rest[1] == '\n' ? 2 : 1;
  rest.remove_prefix(n);
  return true;
}

// The message as "# %s \n" comment lines: one per line of it, long ones
// broken between characters so that each line fits.
void write_message(LineSink& out, const char* msg) {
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

void write_axis(LineSink& out, const AxisSpec& axis) {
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
    case ZAL_ENUMERATED: out.segment("  \t[Unsupported at this time]"); break;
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

}  // namespace

void write_header(LineSink& out, const ZAT& zat, const char* msg) {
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

namespace {

// The room a value takes at the most: a tab, the longest number, and the
// newline that may go before them.
constexpr std::size_t kValueRoom = kFixed4MaxLength + 2;
static_assert(kIntMaxLength <= kFixed4MaxLength);

// Value p of an axis as a segment of its point's line, formatted at at
// (kValueRoom bytes) where the line holds column bytes so far: a tab and
// the number, on a continuation line when it would not fit (breaks_line).
// Returns the bytes written, and sets column to the line's length after
// them. Every value of a data section is written here.
__attribute__((always_inline)) inline std::size_t put_value(const AxisSpec& axis, int p, char* at,
                                                            std::size_t& column) {
  at[0] = '\t';
  std::size_t n = 1 + (axis.axis_type == ZAL_REAL ? format_fixed4(axis.coordinate[p].real, at + 1)
                                                  : format_int(axis.coordinate[p].integer, at + 1));
  if (!breaks_line(column, n)) {
    column += n;
    return n;
  }
  std::memmove(at + 1, at, n);
  *at = '\n';
  column = n;
  return n + 1;
}

}  // namespace

// The most bytes a point can take: every value at its longest after a tab,
// every value after the first on a line of its own, and the newline.
std::size_t point_bound(const ZAT& zat) { return static_cast<std::size_t>(zat.num_of_dimensions) * kValueRoom + 1; }

namespace {

// The quick way for points whose values are all short: reals below 10^4
// in magnitude, integers of at most eight digits. Such a value takes at
// most kQuickValueLength bytes with its tab, so a point of at most
// kQuickAxes of them never breaks its line, and is formatted without a
// look at its column.
constexpr std::size_t kQuickValueLength = 11;
constexpr int kQuickAxes = static_cast<int>((kMaxWrittenLine - 1) / kQuickValueLength);

struct QuickColumn {
  const Coordinate* values;
  bool real;
};

// Values formatted a column at a time, each into a slot of its own, then
// laid out point by point: the slots' addresses are known at once, so the
// loads of later values need not wait for where the text before them ends.
constexpr std::size_t kSlotBytes = 16;
constexpr int kBlockValues = 256;
static_assert(kQuickValueLength + 5 <= kSlotBytes, "a quick value and the stores past it fit its slot");
static_assert(kSlotBytes <= kValueRoom, "a slot copied whole stays within the room of its point");

struct QuickBlock {
  char slots[kBlockValues][kSlotBytes];
  unsigned char lengths[kBlockValues];
};

// The values of points first to first + n - 1 of a column into slots,
// each a tab and its number, with their lengths; false where one is not
// short. The sign is written without a branch: signs in data are as good
// as random.
__attribute__((always_inline)) inline bool put_quick_column(const QuickColumn& column, int first, int n,
                                                            char (*slots)[kSlotBytes], unsigned char* lengths) {
  const Coordinate* values = column.values + first;
  if (column.real) {
    for (int i = 0; i < n; ++i) {
      float v = values[i].real;
      double scaled = std::fabs(static_cast<double>(v) * 1e4);
      if (!(scaled < kFixed4ShortScaled)) [[unlikely]]
        return false;
      char* slot = slots[i];
      std::memcpy(slot, "\t-", 2);
      auto sign = static_cast<std::size_t>(std::signbit(v));
      lengths[i] = static_cast<unsigned char>(1 + sign + fixed4_units(round_to_even(scaled), slot + 1 + sign));
    }
  } else {
    for (int i = 0; i < n; ++i) {
      auto v = static_cast<std::uint32_t>(values[i].integer);
      std::uint32_t negative = v >> 31;
      std::uint32_t magnitude = (v ^ (0u - negative)) + negative;
      if (magnitude >= 100000000) [[unlikely]]
        return false;
      char* slot = slots[i];
      std::memcpy(slot, "\t-", 2);
      lengths[i] = static_cast<unsigned char>(1 + negative + eight_digit_unsigned(magnitude, slot + 1 + negative));
    }
  }
  return true;
}

// Points from to to, each as put_value writes its values and a newline.
__attribute__((always_inline)) inline char* put_points_plainly(const ZAT& zat, int from, int to, char* out) {
  const int dims = zat.num_of_dimensions;
  for (int p = from; p < to; ++p) {
    std::size_t column = 0;
    for (int a = 0; a < dims; ++a) out += put_value(zat.axis[a], p, out, column);
    *out++ = '\n';
  }
  return out;
}

// format_points, for the calls in this file too.
__attribute__((always_inline)) inline char* put_points(const ZAT& zat, int from, int to, char* out) {
  const int dims = zat.num_of_dimensions;
  if (dims > kQuickAxes) return put_points_plainly(zat, from, to, out);
  QuickColumn columns[kQuickAxes];
  for (int a = 0; a < dims; ++a) columns[a] = {zat.axis[a].coordinate, zat.axis[a].axis_type == ZAL_REAL};
  QuickBlock block;
  const int per_block = kBlockValues / dims;
  for (int first = from; first < to; first += per_block) {
    const int n = per_block < to - first ? per_block : to - first;
    bool quick = true;
    for (int a = 0; a < dims && quick; ++a) {
      quick = put_quick_column(columns[a], first, n, block.slots + a * n, block.lengths + a * n);
    }
    if (!quick) {
      out = put_points_plainly(zat, first, first + n, out);
      continue;
    }
    // Each slot copied whole: the next value overwrites what lies past the
    // text, and the room of a point holds what the last one leaves.
    for (int i = 0; i < n; ++i) {
      for (int a = 0; a < dims; ++a) {
        std::memcpy(out, block.slots[a * n + i], kSlotBytes);
        out += block.lengths[a * n + i];
      }
      *out++ = '\n';
    }
  }
  return out;
}

}  // namespace

char* format_points(const ZAT& zat, int from, int to, char* out) { return put_points(zat, from, to, out); }

void write_points(LineSink& out, const ZAT& zat) {
  long long values = static_cast<long long>(zat.num_of_points) * zat.num_of_dimensions;
  int threads = threads_for(values * kBytesPerValue, values);
  if (threads > 1 && zat.num_of_points > 1) {
    if (write_points_in_parallel(out, zat, threads - 1)) return;
  }
  std::size_t bound = point_bound(zat);
  // Points formatted straight into the buffer, as many at once as it has
  // room for, where one fits in it.
  if (out.holds_point(bound)) {
    for (int p = 0; p < zat.num_of_points;) {
      char* at = out.reserve(bound);
      std::size_t fit = out.room() / bound;
      int to = fit < static_cast<std::size_t>(zat.num_of_points - p) ? p + static_cast<int>(fit) : zat.num_of_points;
      out.commit(static_cast<std::size_t>(put_points(zat, p, to, at) - at), 0);
      p = to;
    }
    return;
  }
  // Else a value at a time.
  for (int p = 0; p < zat.num_of_points; ++p) {
    for (int a = 0; a < zat.num_of_dimensions; ++a) {
      std::size_t column = out.column();
      char* at = out.reserve(kValueRoom);
      std::size_t n = put_value(zat.axis[a], p, at, column);
      out.commit(n, column);
    }
    out.end_line();
  }
}

void write_trailer(LineSink& out) {
  out.line("End Data");
  out.line(kRuleLine);
  out.line("# End of file");
  out.line(kRuleLine);
}

}  // namespace daveda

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
  daveda::LineSink out(fp);
  daveda::write_header(out, *zat, msg);
  daveda::write_points(out, *zat);
  daveda::write_trailer(out);
  if (!out.finish()) {
    daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
    return 0;
  }
  return 1;
}
