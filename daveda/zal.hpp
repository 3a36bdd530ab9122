// daveda for C++: a thin, header-only layer over the C records of zal.h.
//
//   zal::DataSet set = zal::read("points.zal");
//   if (auto x = set.axis("x")) for (float v : set.reals(*x)) ...
//   set.write("copy.zal", "a copy");
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "zal.h"

namespace zal {

// A refusal by the library, carrying its message text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// Collects the library's messages while alive, for the calling thread.
class MessageCapture {
 public:
  MessageCapture() {
    previous_ = ZALGetMessageHandler(&previous_user_);
    ZALSetMessageHandler(&MessageCapture::collect, this);
  }
  ~MessageCapture() { ZALSetMessageHandler(previous_, previous_user_); }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // The messages without their final newline, or a fallback text.
  std::string text(const char* fallback) const {
    std::string message = messages_.empty() ? std::string(fallback) : messages_;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
  }

 private:
  static void collect(const char* message, void* user) {
    try {
      static_cast<MessageCapture*>(user)->messages_ += message;
    } catch (...) {
      // Out of memory: the message is lost, the failure itself is still reported.
    }
  }

  std::string messages_;
  ZALMessageHandler previous_ = nullptr;
  void* previous_user_ = nullptr;
};

}  // namespace detail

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
  std::span<const AxisSpec> axes() const noexcept {
    return {zat_.axis, zat_.axis ? count(zat_.num_of_dimensions) : 0};
  }

  // The index of the first axis with this label (and class, when given).
  std::optional<int> axis(const char* label, const char* class_label = nullptr) const noexcept {
    int index = ZALGetAxis(label, class_label, &zat_);
    if (index < 0) return std::nullopt;
    return index;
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

  // Point index as real values (bin centres for binned axes) into out, which
  // holds at least dimensions() elements.
  void flatten(int index, std::span<float> out) const {
    if (out.size() < count(zat_.num_of_dimensions)) throw Error("zal: output span is shorter than the point");
    float* target = out.data();
    detail::MessageCapture capture;
    if (!ZALFlattenPoint(index, &zat_, &target)) throw Error(capture.text("zal: point cannot be flattened"));
  }

  std::optional<std::string_view> context(const char* name) const noexcept {
    const char* value = ZALGetContext(name, &zat_);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  }

  void add_context(const char* name, const char* value) {
    detail::MessageCapture capture;
    if (!ZALAddContext(name, value, &zat_)) throw Error(capture.text("ZAL error: failed to add a context variable"));
  }

  void write(std::FILE* fp, const char* msg = "") const {
    detail::MessageCapture capture;
    if (!ZALWrite(fp, &zat_, msg)) throw Error(capture.text("ZAL error: data set not written"));
  }

  void write(const std::string& path, const char* msg = "") const {
    std::FILE* fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr) throw Error(path + ": cannot open for writing");
    detail::MessageCapture capture;
    int written = ZALWrite(fp, &zat_, msg);
    bool closed = std::fclose(fp) == 0;
    if (!written) throw Error(capture.text("ZAL error: data set not written"));
    if (!closed) throw Error(path + ": write failed");
  }

 private:
  static std::size_t count(int n) noexcept { return n > 0 ? static_cast<std::size_t>(n) : 0; }

  template <typename T>
  std::span<T> column(int axis_index, int required_type) {
    if (axis_index < 0 || axis_index >= zat_.num_of_dimensions || zat_.axis == nullptr) {
      throw Error("zal: no axis " + std::to_string(axis_index));
    }
    const AxisSpec& axis = zat_.axis[axis_index];
    bool real = axis.axis_type == ZAL_REAL;
    if ((required_type == ZAL_REAL) != real) {
      throw Error(std::string("zal: axis '") + axis.axis_label + "' does not hold " + (real ? "integers" : "reals"));
    }
    if (axis.coordinate == nullptr) return {};
    // Coordinate is a union of float and int32_t; a column is an array of the member in use.
    return {reinterpret_cast<T*>(axis.coordinate), count(zat_.num_of_points)};
  }

  ZAT zat_{};
};

// Reads a data set from an open stream.
inline DataSet read(std::FILE* fp) {
  DataSet set;
  detail::MessageCapture capture;
  if (!ZALRead(fp, &set.raw())) throw Error(capture.text("ZAL error: data set not read"));
  return set;
}

// Reads a data set from a file; "-" is the standard input.
inline DataSet read(const std::string& path) {
  if (path == "-") return read(stdin);
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) throw Error(path + ": cannot open for reading");
  struct Closer {
    std::FILE* fp;
    ~Closer() { std::fclose(fp); }
  } closer{fp};
  return read(fp);
}

}  // namespace zal
