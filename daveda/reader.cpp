// The ZAL reader: one pass over the tokens, in the fixed order of the format,
// validating as it goes and stopping at the first fault with one message.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "axes.hpp"
#include "engine/data_section.hpp"
#include "engine/tokenizer.hpp"
#include "limits.hpp"
#include "messages.hpp"
#include "number_parse.hpp"
#include "reader_internal.hpp"
#include "records_internal.hpp"
#include "zal.h"

namespace daveda {
namespace {

// The axis array grows as the axes arrive, so that memory follows the input
// rather than the count it declares (and so do the columns: see
// engine/data_section.cpp).
//
// Axis records the array has room for before its first growth.
constexpr int kFirstAxisCount = 16;

class LayoutReader {
 public:
  LayoutReader(TokenizerState& ts, std::FILE* fp, ZAT* zat) : ts_(ts), fp_(fp), zat_(zat) {}

  Outcome read() {
    zat_->certified = 0;
    reset_input(ts_);
    set_syntax(ts_, kCommentChar, kSingleTokens);

    int dims = 0;
    if (!read_header(dims)) return Outcome::Failed;  // frees what the record was given, as every failure
    if (dims <= 0) {
      report(DAVEDA_MSG_DIMENSIONS_NOT_POSITIVE, line(), dims, line());
      return Outcome::FailedBeforeAllocation;
    }
    zat_->axis = nullptr;
    if (!read_axes(dims)) return Outcome::FailedBeforeColumns;
    if (!expect("End") || !expect("Dimensions")) return Outcome::FailedBeforeColumns;
    if (!read_context()) return Outcome::FailedBeforeColumns;
    if (!read_record_count()) return Outcome::FailedBeforeColumns;
    return Outcome::Read;
  }

 private:
  int line() const { return ts_.line_count; }

  bool token(std::string_view& text) { return next_token_view(ts_, fp_, text); }
  bool expect(const char* keyword) { return expect_token(ts_, fp_, keyword); }

  bool read_int(std::int32_t& value) {
    std::string_view text;
    if (!token(text)) return false;
    value = parse_int(text);
    return true;
  }

  bool read_real(float& value) {
    std::string_view text;
    if (!token(text)) return false;
    value = parse_real(text);
    return true;
  }

  // A name read into a 64-byte field; longer ones are refused, never cut.
  bool fits_field(std::string_view text, const char* what) {
    if (text.size() <= kMaxLabelLength) return true;
    report(DAVEDA_MSG_NAME_TOO_LONG, line(), what, static_cast<int>(text.size()), text.data(), line(), kMaxLabelLength);
    return false;
  }

  bool read_field(char (&field)[ZAL_LABEL_SIZE], const char* what) {
    std::string_view text;
    if (!token(text) || !fits_field(text, what)) return false;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
  }

  bool read_header(int& dims) {
    // Compressed input is told as such rather than quoted byte by byte.
    std::size_t pos = 0;
    if (!next_token_start(ts_, fp_, pos)) return false;
    if (static_cast<unsigned char>(ts_.line[pos]) == kGzipMagic[0] &&
        static_cast<unsigned char>(ts_.line[pos + 1]) == kGzipMagic[1]) {
      report(DAVEDA_MSG_GZIP_INPUT, line());
      return false;
    }
    if (!expect("ZAL")) return false;
    float version = 0;
    if (!read_real(version)) return false;
    zat_->format_version = version;
    if (!expect("Layout") || !expect("Dimensions") || !expect("=")) return false;
    std::int32_t count = 0;
    if (!read_int(count)) return false;
    zat_->num_of_dimensions = count;
    dims = count;
    return true;
  }

  bool read_axes(int dims) {
    for (int a = 0; a < dims; ++a) {
      if (a == axis_capacity_ && !grow_axes(dims)) return false;
      if (!read_axis(zat_->axis[a])) return false;
    }
    return true;
  }

  // Room for more axis records, new ones with null coordinate pointers.
  bool grow_axes(int dims) {
    int capacity =
        axis_capacity_ == 0 ? (dims < kFirstAxisCount ? dims : kFirstAxisCount) : next_capacity(axis_capacity_, dims);
    void* grown = std::realloc(zat_->axis, static_cast<std::size_t>(capacity) * sizeof(AxisSpec));
    if (grown == nullptr) {
      report(DAVEDA_MSG_AXES_ALLOCATION, kNoLine, dims);
      return false;
    }
    zat_->axis = static_cast<AxisSpec*>(grown);
    std::memset(zat_->axis + axis_capacity_, 0, static_cast<std::size_t>(capacity - axis_capacity_) * sizeof(AxisSpec));
    axis_capacity_ = capacity;
    return true;
  }

  bool read_axis(AxisSpec& axis) {
    if (!expect("Axis") || !expect(":")) return false;
    if (!read_field(axis.axis_label, "axis label")) return false;
    if (!read_field(axis.axis_class_label, "class label")) return false;

    std::string_view text;
    if (!token(text)) return false;
    char type_name[kMaxTokenLength + 1];
    std::memcpy(type_name, text.data(), text.size());
    type_name[text.size()] = '\0';
    axis.axis_type = ZALAxisType(type_name);
    if (axis.axis_type == 0) {
      report(DAVEDA_MSG_UNKNOWN_TYPE, line(), type_name, line());
      return false;
    }
    if (!read_modifiers(axis)) return false;
    if (!read_range(axis)) return false;
    if (!expect("]") || !expect("[")) return false;
    if (!read_bounding_box(axis)) return false;
    return expect("]");
  }

  // An optional "(" name {"," name} ")" list, then "["; without a list the
  // token after the type stands for the "[".
  bool read_modifiers(AxisSpec& axis) {
    axis.axis_type_modifiers = 0;
    std::string_view text;
    if (!token(text)) return false;
    if (text != "(") return true;
    for (;;) {
      if (!token(text)) return false;
      char name[kMaxTokenLength + 1];
      std::memcpy(name, text.data(), text.size());
      name[text.size()] = '\0';
      int bit = ZALAxisTypeModifier(name);
      if (bit == 0) {
        report(DAVEDA_MSG_UNKNOWN_MODIFIER, line(), name, line());
        return false;
      }
      axis.axis_type_modifiers |= bit;
      if (!token(text)) return false;
      if (text == ")") return expect("[");
      if (text != ",") {
        report(DAVEDA_MSG_MODIFIERS_INCOMPLETE, line(), line());
        return false;
      }
    }
  }

  bool invalid_range() {
    report(DAVEDA_MSG_INVALID_RANGE, line(), line());
    return false;
  }

  bool read_range(AxisSpec& axis) {
    switch (axis.axis_type) {
      case ZAL_INTEGER: {
        MinMaxInt& r = axis.range._ints;
        if (!read_int(r.min) || !read_int(r.max)) return false;
        if (r.max < r.min) return invalid_range();
        set_extent(axis);
        return true;
      }
      case ZAL_REAL: {
        MinMaxReal& r = axis.range._reals;
        if (!read_real(r.min) || !read_real(r.max)) return false;
        // A not-a-number end would pass every later test and poison the derived extent.
        if (std::isnan(r.min) || std::isnan(r.max) || r.min > r.max) return invalid_range();
        set_extent(axis);
        return true;
      }
      case ZAL_ENUMERATED: report(DAVEDA_MSG_ENUMERATED, kNoLine); return false;
      default: return read_bins(axis);
    }
  }

  bool read_bins(AxisSpec& axis) {
    if ((axis.axis_type_modifiers & ZAL_UNIFORM) == 0) {
      report(DAVEDA_MSG_NONUNIFORM_READ, line(), line());
      return false;
    }
    UniformBins& r = axis.range._bins;
    if (!read_int(r.min) || !read_int(r.max)) return false;
    if (r.max < r.min) return invalid_range();
    if (!read_real(r.zero_val)) return false;
    if (std::isnan(r.zero_val)) return invalid_range();
    if (!read_real(r.step_size)) return false;
    if (!(r.step_size > 0)) {
      report(DAVEDA_MSG_INVALID_STEP, line(), line());
      return false;
    }
    set_extent(axis);
    return true;
  }

  bool read_bounding_box(AxisSpec& axis) {
    bool inside = false;
    if (axis.axis_type == ZAL_REAL) {
      MinMaxReal& r = axis.range._reals;
      if (!read_real(r.BBmin) || !read_real(r.BBmax)) return false;
      inside = !std::isnan(r.BBmin) && !std::isnan(r.BBmax) && !(r.BBmin < r.min) && !(r.max < r.BBmax);
    } else if (axis.axis_type == ZAL_INTEGER) {
      MinMaxInt& r = axis.range._ints;
      if (!read_int(r.BBmin) || !read_int(r.BBmax)) return false;
      inside = !(r.BBmin < r.min) && !(r.max < r.BBmax);
    } else {
      UniformBins& r = axis.range._bins;
      if (!read_int(r.BBmin) || !read_int(r.BBmax)) return false;
      inside = !(r.BBmin < r.min) && !(r.max < r.BBmax);
    }
    if (!inside) report(DAVEDA_MSG_INVALID_BOX, line(), line());
    return inside;
  }

  // "Context" {name "=" value} "End" "Context", or "End" alone.
  bool read_context() {
    zat_->context_list = nullptr;
    std::string_view text;
    if (!token(text)) return false;
    if (ascii_iequals(text, "End")) return expect("Layout");
    if (!ascii_iequals(text, "Context")) {
      report(DAVEDA_MSG_END_OR_CONTEXT, line(), line(), static_cast<int>(text.size()), text.data());
      return false;
    }
    for (;;) {
      if (!token(text)) return false;
      if (ascii_iequals(text, "End")) break;
      if (!fits_field(text, "context variable name")) return false;
      auto* node = static_cast<ContextVariable*>(std::malloc(sizeof(ContextVariable)));
      if (node == nullptr) {
        report(DAVEDA_MSG_CONTEXT_ALLOCATION, line(), static_cast<int>(text.size()), text.data(), line());
        return false;
      }
      std::memcpy(node->var, text.data(), text.size());
      node->var[text.size()] = '\0';
      node->val[0] = '\0';
      node->next = zat_->context_list;
      zat_->context_list = node;
      if (!expect("=")) return false;
      if (!read_field(node->val, "context variable value")) return false;
    }
    zat_->context_list = ReverseContextList(zat_->context_list);
    return expect("Context") && expect("End") && expect("Layout");
  }

  bool read_record_count() {
    if (!expect("Data") || !expect("(")) return false;
    std::int32_t count = 0;
    if (!read_int(count)) return false;
    zat_->num_of_points = count;
    if (count < 0) {
      report(DAVEDA_MSG_RECORDS_NEGATIVE, line(), line());
      return false;
    }
    return expect("Records") && expect(")");
  }

  TokenizerState& ts_;
  std::FILE* fp_;
  ZAT* zat_;
  int axis_capacity_ = 0;  // axis records the array has room for
};

}  // namespace

Outcome read_layout(TokenizerState& ts, std::FILE* fp, ZAT& zat) { return LayoutReader(ts, fp, &zat).read(); }

void release_failed_read(Outcome outcome, ZAT& zat) {
  switch (outcome) {
    case Outcome::Read:
    case Outcome::FailedBeforeAllocation: break;
    case Outcome::Failed: ZALFree(&zat); break;
    case Outcome::FailedBeforeColumns:
      // No axis has a column yet, so this is ZALFree without walking an axis
      // array that may be shorter than the count the file declared.
      ZALFreeContext(&zat);
      ZALFreeAxes(&zat);
      break;
  }
}

}  // namespace daveda

namespace {

int read_stream(FILE* fp, ZAT* zat, bool final) {
  daveda::clear_last_error();
  if (zat == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_READ, daveda::kNoLine);
    return 0;
  }
  zat->certified = 0;
  if (fp == nullptr) {
    daveda::report(DAVEDA_MSG_NO_INPUT_STREAM, daveda::kNoLine);
    return 0;
  }
  daveda::TokenizerState* state = daveda::thread_tokenizer();
  if (state == nullptr) {
    // The thread's first read, without memory for its tokenizer: nothing was read.
    daveda::report(DAVEDA_MSG_TOKENIZER_ALLOCATION, daveda::kNoLine);
    return 0;
  }
  daveda::TokenizerState& ts = *state;
  // The stream is locked once for the whole read rather than for each piece.
  flockfile(fp);
  ts.stream_locked = true;
  daveda::Outcome outcome = daveda::read_layout(ts, fp, *zat);
  if (outcome == daveda::Outcome::Read) {
    daveda::DataSection values(ts, fp, *zat);
    values.set_final(final);
    bool read = values.read() && daveda::expect_token(ts, fp, "End") && daveda::expect_token(ts, fp, "Data");
    values.finish();
    if (read) {
      zat->certified = 1;
    } else {
      outcome = daveda::Outcome::Failed;
    }
  }
  ts.stream_locked = false;
  funlockfile(fp);
  if (outcome == daveda::Outcome::Read) {
    // A failure met only by reading ahead (past the data set) is none of the read's.
    daveda::clear_last_error();
    return 1;
  }
  daveda::release_failed_read(outcome, *zat);
  return 0;
}

}  // namespace

extern "C" int ZALRead(FILE* fp, ZAT* zat) { return read_stream(fp, zat, false); }

extern "C" int ZALReadLast(FILE* fp, ZAT* zat) { return read_stream(fp, zat, true); }
