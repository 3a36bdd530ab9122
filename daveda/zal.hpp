// daveda for C++ (C++20): a header-only layer over the C records of zal.h.
//
//   zal::DataSet set = zal::read("points.zal");
//   if (auto x = set.axis("x")) for (float v : set.reals(*x)) ...
//   set.write("copy.zal", "a copy");
//
//   std::vector<float> x = {0.5f, 1.25f};
//   std::vector<std::int32_t> n = {3, 7};
//   zal::DataSet built = zal::DataSet::build({{{.label = "x", .class_label = "Position"}, x},
//                                             {{.label = "n", .type = ZAL_INTEGER}, n}});
//
// The contract is the C one (zal.h), with these differences:
// - a failure throws zal::Error (what() the message without its newline,
//   after the path when this layer opened the file; kind() and line() as in
//   ZALLastError), and no message reaches the standard error stream;
// - a DataSet owns its record: it is empty when made, released when
//   destroyed, moved but not copied, so nothing leaks and nothing is read
//   into a filled record;
// - write(path) replaces the file only once the whole set was written
//   (detail::ReplacingFile, in replacing_file.hpp), so a refusal or a full
//   disk leaves it as it was;
// - read(path) reads gzip-compressed files too, found by their first bytes
//   (ZALOpenInput), and checks them to their end (ZALFinishInput), refusing
//   damaged ones; bytes after the compressed data that begin no member are
//   ignored silently, unless read(path, notes) is asked (ReadNotes). And
//   write(path) compresses when the name ends in ".gz" (ZALOpenCompressing);
// - names are compared in any letter case, as in the C calls.
// Threads: as in C, a DataSet may be used by one thread at a time.
#pragma once

// Without this check an older standard fails far below, on std::span.
#if !defined(__cplusplus) || __cplusplus < 202002L
#error "daveda/zal.hpp needs C++20: compile with -std=c++20 (daveda/zal.h is the C interface)"
#else

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "error.hpp"
#include "replacing_file.hpp"
#include "zal.h"

namespace zal {

// The name of a ZAL_ERROR_... kind, for programs that show or serialise it:
// "none", "syntax", "limit", "geometry", "value", "memory", "stream" or "record".
inline const char* kind_name(int kind) noexcept {
  switch (kind) {
    case ZAL_ERROR_SYNTAX: return "syntax";
    case ZAL_ERROR_LIMIT: return "limit";
    case ZAL_ERROR_GEOMETRY: return "geometry";
    case ZAL_ERROR_VALUE: return "value";
    case ZAL_ERROR_MEMORY: return "memory";
    case ZAL_ERROR_STREAM: return "stream";
    case ZAL_ERROR_RECORD: return "record";
    default: return "none";
  }
}

// While alive, the library's messages on the calling thread go to sink (a
// callable taking const char*, the whole message with its newline) instead
// of the standard error stream; the previous handler comes back afterwards.
//
//   std::string seen;
//   zal::MessageScope scope([&](const char* message) { seen += message; });
template <typename Sink>
class MessageScope {
 public:
  explicit MessageScope(Sink sink) : sink_(std::move(sink)) {
    previous_ = ZALGetMessageHandler(&previous_user_);
    ZALSetMessageHandler(&MessageScope::forward, this);
  }
  ~MessageScope() { ZALSetMessageHandler(previous_, previous_user_); }
  MessageScope(const MessageScope&) = delete;
  MessageScope& operator=(const MessageScope&) = delete;

 private:
  static void forward(const char* message, void* user) {
    // No exception may cross the library's C frames.
    try {
      static_cast<MessageScope*>(user)->sink_(message);
    } catch (...) {
    }
  }

  Sink sink_;
  ZALMessageHandler previous_ = nullptr;
  void* previous_user_ = nullptr;
};

namespace detail {

// Keeps the library's messages from the standard error stream while alive;
// error() makes the last failure an Error.
class Quiet {
 public:
  Quiet() : scope_([this](const char*) { heard_ = true; }) {}

  // The calling thread's last error, or the fallback for a failure that gave
  // no message (a failed allocation); prefix goes before the text.
  Error error(const char* fallback, const std::string& prefix = "") const {
    const ZALError* last = ZALLastError();
    if (!heard_ || last->kind == ZAL_ERROR_NONE) return Error(prefix + fallback, ZAL_ERROR_MEMORY);
    std::string text = last->message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return Error(prefix + text, last->kind, last->line);
  }

 private:
  bool heard_ = false;
  MessageScope<std::function<void(const char*)>> scope_;
};

// A file whose name ends in ".gz" is written gzip-compressed. (Input is
// known by its first bytes instead: ZALOpenInput.)
inline bool ends_in_gz(std::string_view path) noexcept {
  return path.size() > 3 && path.substr(path.size() - 3) == ".gz";
}

}  // namespace detail

// One axis of a data set to build. A range or box left out is fitted to the
// values; one that is given is checked against them. On Quantized and Sampled
// axes the values, range and box are bin ids, bin b centred at zero + b * step,
// and the Uniform modifier is implied.
struct Axis {
  std::string label;
  std::string class_label = "Scalar";
  int type = ZAL_REAL;  // ZAL_INTEGER, ZAL_REAL, ZAL_QUANTIZED or ZAL_SAMPLED
  bool periodic = false;
  std::optional<std::pair<double, double>> range{};  // [min, max]
  std::optional<std::pair<double, double>> box{};    // [BBmin, BBmax]
  float zero = 0.0f;                                 // binned axes: the centre of bin 0
  float step = 1.0f;                                 // binned axes: the width of a bin
};

// An axis and its values: floats or doubles for a Real axis, 32-bit integers
// otherwise. The values are copied when the data set is built; a Real axis
// holds floats written with four decimals, and a value that would not read
// back as given (ZALRealFate) is refused unless rounding is accepted.
struct Column {
  Column(Axis a, std::span<const float> v) : axis(std::move(a)), reals(v), real(true) {}
  Column(Axis a, std::span<const double> v) : axis(std::move(a)), doubles(v), real(true) {}
  Column(Axis a, std::span<const std::int32_t> v) : axis(std::move(a)), integers(v) {}

  Axis axis;
  std::span<const float> reals;
  std::span<const double> doubles;
  std::span<const std::int32_t> integers;
  bool real = false;
  std::size_t size() const noexcept { return real ? reals.size() + doubles.size() : integers.size(); }
};

// The rounding one Real column took when it was built with rounding accepted.
struct Rounding {
  std::string label;
  std::size_t count = 0;  // the values rounded
  std::size_t point = 0;  // the point of the largest change
  std::string value;      // that value as given, as text
  float held = 0;         // and as held
  double change = 0;      // how far its written form lies from it
};

// How DataSet::build treats values that a Real axis holds only rounded.
struct BuildOptions {
  // Accept them (never an infinity, a value beyond a float, or a value that
  // would be written as zero).
  bool round = false;
  // When not null, receives one Rounding for each column that was rounded.
  std::vector<Rounding>* rounded = nullptr;
  // What a refusal says to do: accept the rounding, or scale a column whose
  // values are too small to keep.
  std::string accept_hint = "BuildOptions::round accepts such changes";
  std::string scale_hint = "multiply the column by a power of ten first";
};

// The context variables of a data set in order, as name/value pairs.
class ContextRange {
 public:
  class iterator {
   public:
    using value_type = std::pair<std::string_view, std::string_view>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const ContextVariable* node) : node_(node) {}
    value_type operator*() const { return {node_->var, node_->val}; }
    iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const = default;

   private:
    const ContextVariable* node_ = nullptr;
  };

  explicit ContextRange(const ContextVariable* head) : head_(head) {}
  iterator begin() const { return iterator(head_); }
  iterator end() const { return iterator(); }

 private:
  const ContextVariable* head_;
};

namespace detail {

// A name NUL-terminated in buffer, for the library's lookups (ZALSameName):
// false for a name that no field of a record can equal (over 63 bytes, or
// holding a NUL byte).
inline bool as_field(std::string_view name, char (&buffer)[ZAL_LABEL_SIZE]) noexcept {
  if (name.size() >= ZAL_LABEL_SIZE || name.find('\0') != std::string_view::npos) return false;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  return true;
}

// A label in a message: quoted, its control characters escaped as the
// library's own messages show them (ZALEscapeControls), so that every
// message takes one line.
inline std::string quoted_name(std::string_view text) {
  std::size_t length = ZALEscapeControls(text.data(), text.size(), nullptr, 0);
  std::string escaped(length + 1, '\0');
  ZALEscapeControls(text.data(), text.size(), escaped.data(), escaped.size());
  escaped.resize(length);
  return "'" + escaped + "'";
}

// A name or value that could not be written back is refused with its reason.
inline void check_name(std::string_view text, const char* what) {
  std::string copy(text);
  if (copy.size() != std::strlen(copy.c_str())) throw Error(std::string("zal: ") + what + " holds a NUL byte");
  if (const char* reason = ZALCheckName(copy.c_str())) {
    int kind = text.size() >= ZAL_LABEL_SIZE ? ZAL_ERROR_LIMIT : ZAL_ERROR_RECORD;
    throw Error(std::string("zal: ") + what + " " + quoted_name(copy) + " cannot be written: " + reason, kind);
  }
}

inline void copy_name(char (&field)[ZAL_LABEL_SIZE], std::string_view text, const char* what) {
  check_name(text, what);
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
}

inline std::string number_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

// The shortest text that reads back as the number, whatever the locale.
template <typename T>
std::string shortest_text(T value) {
  char buffer[64];
  std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  return end.ec == std::errc() ? std::string(buffer, end.ptr) : number_text(static_cast<double>(value));
}

// A Real value as a file shows it: four decimals.
inline std::string written_text(float value) {
  char buffer[ZAL_NUMBER_SIZE];
  std::string text(buffer, static_cast<std::size_t>(ZALFormatReal(value, buffer)));
  text.erase(0, text.find_first_not_of(' '));  // the writer pads inf and nan to a column's width
  return text;
}

}  // namespace detail

// Why a value (shown as text) cannot be held as given on a Real axis, for a
// ZALRealFate other than ZAL_REAL_KEPT; the hints say what to do about a
// rounding and about a value that would be lost to zero. Every layer that
// imports or builds data sets words its refusals so.
inline std::string real_refusal(int fate, const std::string& text, float held, const std::string& accept_hint,
                                const std::string& scale_hint) {
  switch (fate) {
    case ZAL_REAL_INFINITE: return text + " is infinite: a Real column takes finite numbers or not-a-number";
    case ZAL_REAL_TOO_LARGE: return text + " is beyond the largest Real (about 3.4e38)";
    case ZAL_REAL_ZEROED:
      return text + " would become " + detail::written_text(held) + ": a Real keeps four decimals (" + scale_hint + ")";
    default: return text + " would become " + detail::written_text(held) + " (" + accept_hint + ")";
  }
}

namespace detail {}  // namespace detail

// Owns one data set: reset on construction, released on destruction.
class DataSet {
 public:
  DataSet() noexcept { ZALInit(&zat_); }
  ~DataSet() { ZALFree(&zat_); }
  DataSet(DataSet&& other) noexcept : zat_(other.zat_) { ZALInit(&other.zat_); }
  DataSet& operator=(DataSet&& other) noexcept {
    if (this != &other) {
      ZALFree(&zat_);
      zat_ = other.zat_;
      ZALInit(&other.zat_);
    }
    return *this;
  }
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // A new set of dims axes and points points, values not yet set.
  static DataSet allocate(int dims, int points) {
    DataSet set;
    if (!ZALAlloc(dims, points, &set.zat_)) throw Error("ZAL error: failed to allocate the data set");
    return set;
  }

  ZAT& raw() noexcept { return zat_; }
  const ZAT& raw() const noexcept { return zat_; }

  int dimensions() const noexcept { return zat_.num_of_dimensions; }
  int points() const noexcept { return zat_.num_of_points; }
  bool certified() const noexcept { return zat_.certified != 0; }

  std::span<AxisSpec> axes() noexcept { return {zat_.axis, zat_.axis ? count(zat_.num_of_dimensions) : 0}; }
  std::span<const AxisSpec> axes() const noexcept { return {zat_.axis, zat_.axis ? count(zat_.num_of_dimensions) : 0}; }

  // A data set from columns of equal length, certified: ranges and boxes
  // that were not given are fitted to the values. Throws an Error saying why
  // when the columns cannot make a data set that writes and reads back.
  static DataSet build(std::span<const Column> columns, const BuildOptions& options = {});
  static DataSet build(std::initializer_list<Column> columns, const BuildOptions& options = {}) {
    return build(std::span<const Column>(columns.begin(), columns.size()), options);
  }

  // The index of the first axis with this label (and class), in any letter case.
  std::optional<int> axis(std::string_view label) const noexcept { return find_axis(&label, nullptr); }
  std::optional<int> axis(std::string_view label, std::string_view class_label) const noexcept {
    return find_axis(&label, &class_label);
  }
  std::optional<int> axis_of_class(std::string_view class_label) const noexcept {
    return find_axis(nullptr, &class_label);
  }

  // The values of a Real axis.
  std::span<float> reals(int axis_index) { return column<float>(axis_index, ZAL_REAL); }
  std::span<const float> reals(int axis_index) const {
    return const_cast<DataSet*>(this)->column<float>(axis_index, ZAL_REAL);
  }
  // The values of an Integer axis, or the bin ids of a Quantized or Sampled one.
  std::span<std::int32_t> integers(int axis_index) { return column<std::int32_t>(axis_index, 0); }
  std::span<const std::int32_t> integers(int axis_index) const {
    return const_cast<DataSet*>(this)->column<std::int32_t>(axis_index, 0);
  }
  // The same, by axis label.
  std::span<float> reals(std::string_view label) { return reals(index_of(label)); }
  std::span<const float> reals(std::string_view label) const { return reals(index_of(label)); }
  std::span<std::int32_t> integers(std::string_view label) { return integers(index_of(label)); }
  std::span<const std::int32_t> integers(std::string_view label) const { return integers(index_of(label)); }

  // Point index as real values (bin centres for binned axes) into out, which
  // holds at least dimensions() elements.
  void flatten(int index, std::span<float> out) const {
    if (out.size() < count(zat_.num_of_dimensions)) throw Error("zal: output span is shorter than the point");
    float* target = out.data();
    detail::Quiet quiet;
    if (!ZALFlattenPoint(index, &zat_, &target)) throw quiet.error("zal: point cannot be flattened");
  }

  // The value of the first context variable of this name, in any letter case.
  std::optional<std::string_view> context(std::string_view name) const noexcept {
    char field[ZAL_LABEL_SIZE];
    const char* value = detail::as_field(name, field) ? ZALGetContext(field, &zat_) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  }

  // Every context variable in order: for (auto [name, value] : set.context_variables()).
  ContextRange context_variables() const noexcept { return ContextRange(zat_.context_list); }

  // Replaces the value of the first variable of this name, or adds one at the
  // end. A name or value that could not be written back (empty, whitespace,
  // '#', a single-token character beside others, over 63 characters, the name
  // End) is refused at once.
  void set_context(std::string_view name, std::string_view value) {
    detail::check_name(name, "context name");
    char field[ZAL_LABEL_SIZE];
    detail::as_field(name, field);  // it fits: check_name took it
    if (ZALSameName(field, "End")) throw Error("zal: context name 'End' would close the context section");
    detail::check_name(value, "context value");
    for (ContextVariable* v = zat_.context_list; v != nullptr; v = v->next) {
      if (ZALSameName(v->var, field)) {
        detail::copy_name(v->val, value, "context value");
        return;
      }
    }
    add_context(field, std::string(value).c_str());
  }

  void add_context(const char* name, const char* value) {
    detail::Quiet quiet;
    if (!ZALAddContext(name, value, &zat_)) throw quiet.error("ZAL error: failed to add a context variable");
  }

  void write(std::FILE* fp, const char* msg = "") const {
    detail::Quiet quiet;
    if (!ZALWrite(fp, &zat_, msg)) throw quiet.error("ZAL error: data set not written");
  }

  // Writes to a file as detail::ReplacingFile does, gzip-compressed when the
  // name ends in ".gz": the file at path is replaced only once the record was
  // accepted and written whole (detail::write_file).
  void write(const std::string& path, const char* msg = "") const;

 private:
  static std::size_t count(int n) noexcept { return n > 0 ? static_cast<std::size_t>(n) : 0; }

  std::optional<int> find_axis(const std::string_view* label, const std::string_view* class_label) const noexcept {
    char label_field[ZAL_LABEL_SIZE], class_field[ZAL_LABEL_SIZE];
    if ((label != nullptr && !detail::as_field(*label, label_field)) ||
        (class_label != nullptr && !detail::as_field(*class_label, class_field))) {
      return std::nullopt;
    }
    int index =
        ZALGetAxis(label != nullptr ? label_field : nullptr, class_label != nullptr ? class_field : nullptr, &zat_);
    if (index < 0) return std::nullopt;
    return index;
  }

  int index_of(std::string_view label) const {
    if (std::optional<int> index = axis(label)) return *index;
    throw Error("zal: no axis " + detail::quoted_name(label));
  }

  template <typename T>
  std::span<T> column(int axis_index, int required_type) {
    if (axis_index < 0 || axis_index >= zat_.num_of_dimensions || zat_.axis == nullptr) {
      throw Error("zal: no axis " + std::to_string(axis_index));
    }
    const AxisSpec& axis = zat_.axis[axis_index];
    bool real = axis.axis_type == ZAL_REAL;
    if ((required_type == ZAL_REAL) != real) {
      throw Error("zal: axis " + detail::quoted_name(axis.axis_label) + " does not hold " +
                  (real ? "integers" : "reals"));
    }
    if (axis.coordinate == nullptr) return {};
    // Coordinate is a union of float and int32_t; a column is an array of the member in use.
    return {reinterpret_cast<T*>(axis.coordinate), count(zat_.num_of_points)};
  }

  ZAT zat_{};
};

// What a read let pass without refusing the input, for a caller that tells
// its user: read(path, notes).
struct ReadNotes {
  // gzip input ended in bytes that begin no member (zero padding, say), and
  // they were ignored, as common decompressors ignore them (ZALFinishInput).
  bool trailing_bytes = false;
};

// Reads a data set from an open stream.
namespace detail {

// The fitted or checked range and box of one column, in the axis's own kind
// of number (double holds every float and every 32-bit integer exactly).
struct Extent {
  double min, max, bbmin, bbmax;
};

inline Error axis_error(const Axis& axis, const std::string& what, int kind = ZAL_ERROR_RECORD) {
  return Error("zal: axis " + quoted_name(axis.label) + ": " + what, kind);
}

inline std::string pair_text(std::pair<double, double> p) {
  // Appended in turn: GCC 12 sees a false overlap (-Wrestrict) in "[" + a temporary.
  std::string text = "[";
  text += number_text(p.first);
  text += ", ";
  text += number_text(p.second);
  text += "]";
  return text;
}

// Point p of an axis being built, in double.
inline double held_value(const AxisSpec& axis, std::size_t p) {
  const Coordinate& c = axis.coordinate[p];
  return axis.axis_type == ZAL_REAL ? static_cast<double>(c.real) : static_cast<double>(c.integer);
}

inline void check_values_within(const Axis& axis, const AxisSpec& target, std::size_t points,
                                std::pair<double, double> limits, const char* what) {
  for (std::size_t p = 0; p < points; ++p) {
    double d = held_value(target, p);
    if (d < limits.first || d > limits.second) {
      throw axis_error(axis, "value " + number_text(d) + " of point " + std::to_string(p) + " lies outside the " +
                                 what + " " + pair_text(limits));
    }
  }
}

// The box the values fill (ZALFitBox), or 0 and 0 when there is no number.
inline std::pair<double, double> values_box(AxisSpec& target, std::size_t points) {
  AxisSpec probe = target;
  if (!ZALFitBox(&probe, static_cast<std::int32_t>(points))) return {0, 0};
  const AxisRange& r = probe.range;
  switch (probe.axis_type) {
    case ZAL_REAL: return {r._reals.BBmin, r._reals.BBmax};
    case ZAL_INTEGER: return {r._ints.BBmin, r._ints.BBmax};
    default: return {r._bins.BBmin, r._bins.BBmax};
  }
}

// A range or box end given for a Real axis, as the axis holds it.
inline double held_end(const Axis& axis, double end, const BuildOptions& options) {
  float held = 0;
  int fate = ZALRealFate(end, &held, nullptr);
  if (fate == ZAL_REAL_KEPT || (fate == ZAL_REAL_ROUNDED && options.round)) return held;
  throw axis_error(axis,
                   "the end " + real_refusal(fate, shortest_text(end), held, options.accept_hint, options.scale_hint),
                   ZAL_ERROR_VALUE);
}

inline Extent fit_extent(const Axis& axis, AxisSpec& target, std::size_t points, const BuildOptions& options) {
  auto held = [&](std::pair<double, double> p) {
    if (target.axis_type != ZAL_REAL) return p;
    return std::pair<double, double>(held_end(axis, p.first, options), held_end(axis, p.second, options));
  };
  std::pair<double, double> data = values_box(target, points);
  std::pair<double, double> range = axis.range ? held(*axis.range) : data;
  if (!(range.first <= range.second)) throw axis_error(axis, "the range " + pair_text(range) + " is inverted");
  if (axis.range) check_values_within(axis, target, points, range, "range");
  std::pair<double, double> box = axis.box ? held(*axis.box) : points == 0 ? range : data;
  if (!(box.first >= range.first && box.second <= range.second)) {
    throw axis_error(axis, "the bounding box " + pair_text(box) + " lies outside the range " + pair_text(range));
  }
  if (axis.box) check_values_within(axis, target, points, box, "bounding box");
  return {range.first, range.second, box.first, box.second};
}

inline std::int32_t as_int(const Axis& axis, double v) {
  if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != static_cast<double>(static_cast<std::int64_t>(v))) {
    throw axis_error(axis, "range end " + number_text(v) + " is not a 32-bit integer");
  }
  return static_cast<std::int32_t>(v);
}

// Holds a Real column's values as floats, each judged by ZALRealFate.
inline void hold_reals(const Column& column, AxisSpec& target, const BuildOptions& options) {
  const Axis& axis = column.axis;
  bool floats = !column.reals.empty();
  std::size_t points = column.size();
  Rounding rounding;
  for (std::size_t p = 0; p < points; ++p) {
    double given = floats ? static_cast<double>(column.reals[p]) : column.doubles[p];
    float held = 0;
    double change = 0;
    int fate = ZALRealFate(given, &held, &change);
    if (fate != ZAL_REAL_KEPT) {
      auto text = [&] { return floats ? shortest_text(column.reals[p]) : shortest_text(given); };
      if (fate != ZAL_REAL_ROUNDED || !options.round) {
        throw Error("zal: column " + quoted_name(axis.label) + ", row " + std::to_string(p) + ": " +
                        real_refusal(fate, text(), held, options.accept_hint, options.scale_hint),
                    ZAL_ERROR_VALUE);
      }
      if (rounding.count == 0 || change > rounding.change) {
        rounding.point = p;
        rounding.value = text();
        rounding.held = held;
        rounding.change = change;
      }
      ++rounding.count;
    }
    target.coordinate[p].real = held;
  }
  if (rounding.count > 0 && options.rounded != nullptr) {
    rounding.label = axis.label;
    options.rounded->push_back(std::move(rounding));
  }
}

inline void fill_axis(AxisSpec& target, const Column& column, std::size_t points, const BuildOptions& options) {
  const Axis& axis = column.axis;
  copy_name(target.axis_label, axis.label, "axis label");
  copy_name(target.axis_class_label, axis.class_label, "class label");
  bool binned = axis.type == ZAL_QUANTIZED || axis.type == ZAL_SAMPLED;
  if (axis.type != ZAL_REAL && axis.type != ZAL_INTEGER && !binned) {
    throw axis_error(axis, "type " + std::to_string(axis.type) + " cannot be built");
  }
  if (column.real != (axis.type == ZAL_REAL)) {
    throw axis_error(axis, axis.type == ZAL_REAL ? "a Real axis takes float values" : "this axis takes integer values");
  }
  if (column.size() != points) throw axis_error(axis, "its column is not as long as the first");
  target.axis_type = axis.type;
  target.axis_type_modifiers = (axis.periodic ? ZAL_PERIODIC : 0) | (binned ? ZAL_UNIFORM : 0);
  if (column.real) {
    hold_reals(column, target, options);
    Extent e = fit_extent(axis, target, points, options);
    target.range._reals = {static_cast<float>(e.min), static_cast<float>(e.max), static_cast<float>(e.bbmin),
                           static_cast<float>(e.bbmax)};
  } else {
    if (points > 0) std::memcpy(target.coordinate, column.integers.data(), points * sizeof(std::int32_t));
    if (binned && !(axis.step > 0)) {
      throw axis_error(axis, "the step size " + number_text(axis.step) + " is not positive");
    }
    Extent e = fit_extent(axis, target, points, options);
    if (binned) {
      target.range._bins = {as_int(axis, e.min), as_int(axis, e.max),   axis.zero,
                            axis.step,           as_int(axis, e.bbmin), as_int(axis, e.bbmax)};
    } else {
      target.range._ints = {as_int(axis, e.min), as_int(axis, e.max), as_int(axis, e.bbmin), as_int(axis, e.bbmax)};
    }
  }
  ZALSetExtent(&target);
}

}  // namespace detail

inline DataSet DataSet::build(std::span<const Column> columns, const BuildOptions& options) {
  if (columns.empty()) throw Error("zal: a data set needs at least one axis");
  std::size_t points = columns.front().size();
  if (columns.size() > 0x7fffffff || points > 0x7fffffff) throw Error("zal: too many axes or points", ZAL_ERROR_LIMIT);
  DataSet set = allocate(static_cast<int>(columns.size()), static_cast<int>(points));
  for (std::size_t a = 0; a < columns.size(); ++a) detail::fill_axis(set.zat_.axis[a], columns[a], points, options);
  set.zat_.certified = 1;
  // What the writer would still refuse (values that round outside their box
  // when written with four decimals, say) is refused now.
  detail::Quiet quiet;
  if (!ZALCheck(&set.zat_)) throw quiet.error("ZAL error: data set cannot be written");
  return set;
}

// ---- Data sets in chunks, for files larger than memory (see zal.h)
//
//   zal::ChunkReader input = zal::chunks("big.zal", 100000);
//   zal::ChunkWriter output("copy.zal", input.header(), input.header().points(), "a copy");
//   for (const zal::DataSet& chunk : input) output.write(chunk);
//   output.close();
namespace detail {

// A file opened for reading by path ("-" the standard input), closed when
// done: the one place where the chunked layer opens its input. gzip input is
// inflated (ZALOpenInput); finish() then checks it to its end.
class InputPath {
 public:
  explicit InputPath(const std::string& path) : prefix_(path + ": ") {
    if (path == "-") {
      fp_ = stdin;
    } else {
      fp_ = std::fopen(path.c_str(), "re");
      if (fp_ == nullptr) throw path_error(path, "cannot open", errno);
      owned_ = true;
      struct stat st {};
      if (::fstat(::fileno(fp_), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp_);
        throw path_error(path, "cannot open", EISDIR);
      }
    }
    Quiet quiet;
    in_ = ZALOpenInput(fp_, nullptr);
    if (in_ == nullptr) {
      Error error = quiet.error("ZAL error: the input cannot be read", prefix_);
      if (owned_) std::fclose(fp_);
      throw error;
    }
  }
  ~InputPath() {
    if (in_ != nullptr && in_ != fp_) std::fclose(in_);
    if (owned_) std::fclose(fp_);
  }
  InputPath(const InputPath&) = delete;
  InputPath& operator=(const InputPath&) = delete;

  std::FILE* stream() const noexcept { return in_; }
  const std::string& prefix() const noexcept { return prefix_; }

  // After the last chunk: compressed input read on to the end of its data
  // and refused when damaged (ZALFinishInput); trailing bytes are let pass.
  void finish() const {
    Quiet quiet;
    int trailing = 0;
    if (!ZALFinishInput(in_, &trailing)) throw quiet.error("ZAL error: compressed data cannot be read", prefix_);
  }

 private:
  std::FILE* fp_ = nullptr;
  std::FILE* in_ = nullptr;
  bool owned_ = false;
  std::string prefix_;
};

}  // namespace detail

// The chunks of a data set, an input range: each chunk a DataSet of at most
// max_points points with the header's axes (no context), certified, valid
// until the next one is read. The header (axes, context, the declared count
// in points()) is read when the range is made; a fault there or in any chunk
// throws the Error that zal::read throws for that input. Iterate once.
class ChunkReader {
 public:
  // The chunks of the file at path ("-" the standard input); errors begin
  // with the path, as zal::read's do.
  ChunkReader(const std::string& path, int max_points) : state_(std::make_unique<State>()) {
    state_->input.emplace(path);
    open(state_->input->stream(), max_points, state_->input->prefix());
  }
  // The chunks of a stream the caller opened and closes.
  ChunkReader(std::FILE* fp, int max_points) : state_(std::make_unique<State>()) { open(fp, max_points, ""); }

  const DataSet& header() const noexcept { return state_->header; }

  // The lines where points start (ZALIndexChunks): the first a point 0 on a
  // line of its own, then each next at least points_apart points and
  // bytes_apart bytes after the one before. Taken at any time, before or
  // between chunks; the reader goes on where it stood. Throws Error for a
  // stream that cannot seek (a pipe, gzip input) or a read error.
  std::vector<ZALChunkStart> starts(std::int32_t points_apart, std::int64_t bytes_apart = 0) {
    detail::Quiet quiet;
    ZALChunkStart* found = nullptr;
    std::int32_t count = 0;
    if (!ZALIndexChunks(state_->reader.get(), points_apart, bytes_apart, &found, &count)) {
      throw quiet.error("ZAL error: the data set cannot be indexed", state_->prefix);
    }
    std::unique_ptr<ZALChunkStart, void (*)(void*)> owned(found, &std::free);
    return std::vector<ZALChunkStart>(found, found + count);
  }

  // Moves the reader to a start that starts() gave for the same file (in
  // this process or another): the range then begins again, its chunks the
  // points from start.point on, and ends after limit of them (-1: at the
  // declared count, where "End Data" is checked). Throws Error for a start
  // that is not one of the file's, or a stream that cannot seek.
  void seek(const ZALChunkStart& start, std::int64_t limit = -1) {
    if (limit < -1) throw Error(state_->prefix + "zal: a read takes 0 points or more, not " + std::to_string(limit));
    detail::Quiet quiet;
    if (!ZALSeekChunks(state_->reader.get(), &start))
      throw quiet.error("ZAL error: the start was refused", state_->prefix);
    State& s = *state_;
    s.chunk = DataSet();
    s.started = false;
    s.done = false;
    s.left = limit;
  }

  class iterator {
   public:
    using value_type = DataSet;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(ChunkReader* owner) : owner_(owner) {}
    DataSet& operator*() const noexcept { return owner_->state_->chunk; }
    DataSet* operator->() const noexcept { return &owner_->state_->chunk; }
    iterator& operator++() {
      owner_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const noexcept { return owner_ == nullptr || owner_->state_->done; }

   private:
    ChunkReader* owner_ = nullptr;
  };

  // Reads the first chunk.
  iterator begin() {
    if (!state_->started) {
      state_->started = true;
      next();
    }
    return iterator(this);
  }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  struct State {
    std::optional<detail::InputPath> input;
    std::unique_ptr<ZALChunkReader, void (*)(ZALChunkReader*)> reader{nullptr, &ZALCloseChunks};
    DataSet header;
    DataSet chunk;
    int max_points = 0;
    bool started = false;
    bool done = false;
    std::int64_t left = -1;  // the points still to give after a limited seek, else -1
    std::string prefix;
  };

  void open(std::FILE* fp, int max_points, const std::string& prefix) {
    if (max_points < 1) throw Error("zal: a chunk takes 1 point or more, not " + std::to_string(max_points));
    state_->max_points = max_points;
    state_->prefix = prefix;
    detail::Quiet quiet;
    state_->reader.reset(ZALReadHeader(fp, &state_->header.raw()));
    if (!state_->reader) throw quiet.error("ZAL error: data set not read", prefix);
  }

  void next() {
    State& s = *state_;
    s.chunk = DataSet();
    if (s.left == 0) {
      // Every point asked for was given: the rest of the file is not read.
      s.done = true;
      return;
    }
    int asked = s.left > 0 && s.left < s.max_points ? static_cast<int>(s.left) : s.max_points;
    detail::Quiet quiet;
    int n = ZALReadChunk(s.reader.get(), asked, &s.chunk.raw());
    if (n < 0) {
      s.done = true;
      throw quiet.error("ZAL error: data set not read", s.prefix);
    }
    if (s.left > 0) s.left -= n;
    s.done = n == 0;
    if (s.done && s.input) s.input->finish();
  }

  // On the heap, so that the range may move while its stream and reader stay.
  std::unique_ptr<State> state_;
};

inline ChunkReader chunks(const std::string& path, int max_points) { return ChunkReader(path, max_points); }
inline ChunkReader chunks(std::FILE* fp, int max_points) { return ChunkReader(fp, max_points); }
// One share of a file: the points from start on, limit of them (-1: to the
// declared count), read from start without a byte before it.
inline ChunkReader chunks(const std::string& path, int max_points, const ZALChunkStart& start,
                          std::int64_t limit = -1) {
  ChunkReader reader(path, max_points);
  reader.seek(start, limit);
  return reader;
}

// Writes a data set in chunks: the header's axes and context with the
// declared count of points, then each chunk's points, then close(). Given a
// path, it writes as DataSet::write(path) does (detail::ReplacingFile): the
// file is replaced only once close() succeeds, and a writer destroyed
// without a successful close() leaves what stood there. Given a stream, one
// destroyed unclosed leaves what it wrote cut short, never a valid data set.
// A refused header or chunk, or a count other than points, throws Error (after
// the path, where one is given); the writer then takes no more.
class ChunkWriter {
 public:
  ChunkWriter(const std::string& path, const DataSet& header, std::int32_t points, const char* msg = "")
      : file_(std::make_unique<detail::ReplacingFile>(path)), prefix_(path + ": ") {
    // The one place where the chunked layer picks the stream it writes: a
    // name ending in ".gz" is written gzip-compressed, as DataSet::write does.
    fp_ = file_->stream();
    if (detail::ends_in_gz(path)) {
      detail::Quiet quiet;
      compressing_ = ZALOpenCompressing(fp_);
      if (compressing_ == nullptr) throw quiet.error("ZAL error: failed to compress", prefix_);
      fp_ = compressing_;
    }
    begin(header, points, msg);
  }
  ChunkWriter(std::FILE* fp, const DataSet& header, std::int32_t points, const char* msg = "") : fp_(fp) {
    begin(header, points, msg);
  }
  // A part of one data set written by many workers (ZALWritePart): the data
  // lines alone of points first to first + points - 1 of a data set with
  // this header (the whole set's, with its boxes), which join() then puts
  // after the header of the whole. The file at path is replaced by close(),
  // as above; a part is never compressed, whatever its name.
  struct Part {
    std::int32_t first;
    std::int32_t points;
  };
  ChunkWriter(const std::string& path, const DataSet& header, Part part)
      : file_(std::make_unique<detail::ReplacingFile>(path)), prefix_(path + ": ") {
    fp_ = file_->stream();
    detail::Quiet quiet;
    writer_ = ZALWritePart(fp_, &header.raw(), part.first, part.points);
    if (writer_ == nullptr) throw quiet.error("ZAL error: part not written", prefix_);
  }
  static ChunkWriter part(const std::string& path, const DataSet& header, std::int32_t first, std::int32_t points) {
    return ChunkWriter(path, header, Part{first, points});
  }
  ~ChunkWriter() {
    ZALAbandonChunks(writer_);
    if (compressing_ != nullptr) std::fclose(compressing_);  // what it wrote is discarded with the file
  }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  void write(const DataSet& chunk) {
    if (writer_ == nullptr) throw Error(prefix_ + "zal: the chunk writer is closed");
    detail::Quiet quiet;
    if (!ZALWriteChunk(writer_, &chunk.raw())) throw quiet.error("ZAL error: chunk not written", prefix_);
  }

  // Copies the part file at path, which part() wrote with the same header,
  // after the points written so far, as its points of the data set; its
  // bytes are copied as they are. Throws Error (a count past the declared
  // one, a read error; the writer then takes no more), or detail::PathError
  // when the part cannot be opened.
  void join(const std::string& path, std::int32_t points) {
    if (writer_ == nullptr) throw Error(prefix_ + "zal: the chunk writer is closed");
    std::FILE* part = std::fopen(path.c_str(), "re");
    if (part == nullptr) throw detail::path_error(path, "cannot open", errno);
    detail::Quiet quiet;
    bool joined = ZALJoinPart(writer_, part, points) == 1;
    std::fclose(part);
    if (!joined) throw quiet.error("ZAL error: part not joined", prefix_);
  }

  // Writes the end; with a path, the file then replaces what stood there.
  void close() {
    if (writer_ == nullptr) throw Error(prefix_ + "zal: the chunk writer is closed");
    detail::Quiet quiet;
    bool ended = ZALWriteEnd(std::exchange(writer_, nullptr)) == 1;
    // A failed write is thrown by commit() with its reason.
    if (!ended && !(file_ && ZALLastError()->kind == ZAL_ERROR_STREAM)) {
      throw quiet.error("ZAL error: data set not written", prefix_);
    }
    if (compressing_ != nullptr) {
      errno = 0;
      bool closed = std::fclose(std::exchange(compressing_, nullptr)) == 0;
      if (!closed)
        throw detail::path_error(prefix_.substr(0, prefix_.size() - 2), "write failed", errno != 0 ? errno : EIO);
    }
    if (file_) file_->commit();
  }

 private:
  void begin(const DataSet& header, std::int32_t points, const char* msg) {
    detail::Quiet quiet;
    writer_ = ZALWriteHeader(fp_, &header.raw(), msg, points);
    if (writer_ == nullptr) throw quiet.error("ZAL error: header not written", prefix_);
  }

  std::unique_ptr<detail::ReplacingFile> file_;
  std::string prefix_;
  std::FILE* fp_ = nullptr;
  std::FILE* compressing_ = nullptr;  // the gzip stream over the file, when the name asks for one
  ZALChunkWriter* writer_ = nullptr;
};

namespace detail {

// Reads a data set from fp with ZALRead; errors begin with prefix.
inline DataSet read_stream(std::FILE* fp, const std::string& prefix) {
  DataSet set;
  Quiet quiet;
  if (!ZALRead(fp, &set.raw())) throw quiet.error("ZAL error: data set not read", prefix);
  return set;
}

// Reads the data set that fp holds to its end, inflated when it is
// gzip-compressed (ZALOpenInput): plain input that can be put back is read
// in place, with every fast path; anything else through the library's stream
// over fp, of which nothing more is wanted (ZALReadLast). Compressed input is
// then read on to the end of its data (ZALFinishInput) and refused when
// damaged; what it let pass goes to notes, when given. Errors begin with
// prefix.
inline DataSet read_input(std::FILE* fp, const std::string& prefix, ReadNotes* notes = nullptr) {
  DataSet set;
  Quiet quiet;
  std::FILE* in = ZALOpenInput(fp, nullptr);
  if (in == nullptr) throw quiet.error("ZAL error: the input cannot be read", prefix);
  std::optional<Error> refused;
  if (ZALReadLast(in, &set.raw()) != 1) refused = quiet.error("ZAL error: data set not read", prefix);
  // The read stops at "End Data", before the check sums of the data: a
  // damaged member may have read as other values, or as text that the
  // reader refused, and is then told as the damage it is. (A failed stream
  // has told its reason already.)
  int trailing = 0;
  if (!refused || (refused->kind() != ZAL_ERROR_STREAM && refused->kind() != ZAL_ERROR_MEMORY)) {
    if (!ZALFinishInput(in, &trailing)) refused = quiet.error("ZAL error: compressed data cannot be read", prefix);
  }
  if (in != fp) std::fclose(in);
  if (refused) throw *refused;
  if (notes != nullptr) notes->trailing_bytes = trailing != 0;
  return set;
}

// Reads the data set in the file at path, gzip-compressed or not
// (read_input). A path that cannot be opened, or is a directory, throws
// PathError "PATH: cannot open: REASON"; a refusal throws the library's
// Error, its text after prefix.
inline DataSet read_file(const std::string& path, const std::string& prefix, ReadNotes* notes = nullptr) {
  std::FILE* fp = std::fopen(path.c_str(), "re");
  if (fp == nullptr) throw path_error(path, "cannot open", errno);
  struct Closer {
    std::FILE* fp;
    ~Closer() { std::fclose(fp); }
  } closer{fp};
  struct stat st {};
  if (::fstat(::fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) throw path_error(path, "cannot open", EISDIR);
  return read_input(fp, prefix, notes);
}

// Writes zat to the file at path as ReplacingFile does, gzip-compressed
// (ZALOpenCompressing) when the name ends in ".gz". The file is replaced only
// once the record was accepted and all of it written: for gzip, once the
// compressed stream was closed without error. A refused record throws the
// library's Error, its text after prefix; a failed write, or a path that
// cannot be written or replaced, throws PathError "PATH: ...".
inline void write_file(const ZAT& zat, const std::string& path, const char* msg, const std::string& prefix) {
  ReplacingFile out(path);
  Quiet quiet;
  std::FILE* fp = out.stream();
  std::FILE* compressing = nullptr;
  if (ends_in_gz(path)) {
    compressing = ZALOpenCompressing(fp);
    if (compressing == nullptr) throw quiet.error("ZAL error: failed to compress", prefix);
    fp = compressing;
  }
  // A refused record leaves the file as it was; a failed write is thrown
  // with its reason, by the compressed stream's close or by commit().
  std::optional<Error> refused;
  if (!ZALWrite(fp, &zat, msg) && ZALLastError()->kind != ZAL_ERROR_STREAM) {
    refused = quiet.error("ZAL error: data set not written", prefix);
  }
  if (compressing != nullptr) {
    errno = 0;
    bool closed = std::fclose(compressing) == 0;
    int error = errno != 0 ? errno : EIO;
    if (!refused && !closed) throw path_error(path, "write failed", error);
  }
  if (refused) throw *refused;
  out.commit();
}

}  // namespace detail

inline void DataSet::write(const std::string& path, const char* msg) const {
  detail::write_file(zat_, path, msg, path + ": ");
}

// Reads a data set from an open stream, as ZALRead: the stream is left after
// the data set, and gzip-compressed input is refused (ZALOpenInput reads it).
inline DataSet read(std::FILE* fp) { return detail::read_stream(fp, ""); }

// Reads a data set from a file, gzip-compressed or not (found by its first
// bytes); "-" is the standard input, of which a pipe may be read past the
// data set. Compressed data are checked to their end, and damaged ones
// refused ("cells.zal.gz: ZAL error: compressed data is corrupt: incorrect
// data check"); what was let pass goes to notes:
//
//   zal::ReadNotes notes;
//   zal::DataSet set = zal::read(path, notes);
//   if (notes.trailing_bytes) std::cerr << path << ": warning: trailing bytes ignored\n";
//
// Errors begin with the path: "cells.zal: ZAL error: ...".
inline DataSet read(const std::string& path, ReadNotes& notes) {
  notes = ReadNotes{};
  if (path == "-") return detail::read_input(stdin, "-: ", &notes);
  return detail::read_file(path, path + ": ", &notes);
}

// As read(path, notes), trailing bytes after compressed data ignored silently.
inline DataSet read(const std::string& path) {
  ReadNotes notes;
  return read(path, notes);
}

}  // namespace zal

#endif  // C++20
