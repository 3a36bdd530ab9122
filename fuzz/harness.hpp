// Shared by the fuzz targets: in-memory streams, the invariants of a record,
// and comparison of two data sets. A broken invariant aborts, which the fuzzer
// (and the corpus replay) reports as a crash.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "daveda/zal.h"
#include "engine/scan.hpp"
#include "number_format.hpp"
#include "threads.hpp"

namespace fuzz {

[[noreturn]] inline void violated(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

#define FUZZ_REQUIRE(condition)                     \
  do {                                              \
    if (!(condition)) ::fuzz::violated(#condition); \
  } while (0)

// A stream that reads the given bytes.
inline std::FILE* open_bytes(const std::uint8_t* data, std::size_t size) {
  static char empty[1];
  void* buffer = size > 0 ? const_cast<std::uint8_t*>(data) : static_cast<void*>(empty);
  return fmemopen(buffer, size, "r");
}

// What ZALWrite produced, with its result.
inline std::string write_to_string(const ZAT& zat, const char* msg, int& result) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&buffer, &size);
  result = ZALWrite(fp, &zat, msg);
  std::fclose(fp);
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

inline int read_string(const std::string& text, ZAT& zat) {
  std::FILE* fp = open_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  int result = ZALRead(fp, &zat);
  std::fclose(fp);
  return result;
}

inline bool terminated(const char (&field)[ZAL_LABEL_SIZE]) { return strnlen(field, ZAL_LABEL_SIZE) < ZAL_LABEL_SIZE; }

inline void require_empty(const ZAT& zat) {
  FUZZ_REQUIRE(zat.certified == 0);
  FUZZ_REQUIRE(zat.axis == nullptr);
  FUZZ_REQUIRE(zat.context_list == nullptr);
}

// Everything a successful read promises.
inline void require_valid(const ZAT& zat) {
  FUZZ_REQUIRE(zat.certified == 1);
  FUZZ_REQUIRE(zat.num_of_dimensions > 0);
  FUZZ_REQUIRE(zat.num_of_points >= 0);
  FUZZ_REQUIRE(zat.axis != nullptr);
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    const AxisSpec& axis = zat.axis[a];
    FUZZ_REQUIRE(terminated(axis.axis_label) && terminated(axis.axis_class_label));
    FUZZ_REQUIRE(axis.coordinate != nullptr);
    FUZZ_REQUIRE((axis.axis_type_modifiers & ~3) == 0);
    const Coordinate* values = axis.coordinate;
    switch (axis.axis_type) {
      case ZAL_INTEGER: {
        const MinMaxInt& r = axis.range._ints;
        FUZZ_REQUIRE(r.min <= r.max && r.min <= r.BBmin && r.BBmax <= r.max);
        FUZZ_REQUIRE(axis.range_min == static_cast<float>(r.min) && axis.range_max == static_cast<float>(r.max));
        FUZZ_REQUIRE(axis.voronoi_r == 0.5f);
        for (int p = 0; p < zat.num_of_points; ++p)
          FUZZ_REQUIRE(values[p].integer >= r.BBmin && values[p].integer <= r.BBmax);
        break;
      }
      case ZAL_REAL: {
        const MinMaxReal& r = axis.range._reals;
        FUZZ_REQUIRE(!std::isnan(r.min) && !std::isnan(r.max) && !std::isnan(r.BBmin) && !std::isnan(r.BBmax));
        FUZZ_REQUIRE(r.min <= r.max && r.min <= r.BBmin && r.BBmax <= r.max);
        FUZZ_REQUIRE(axis.voronoi_r == 0.0f);
        for (int p = 0; p < zat.num_of_points; ++p) {
          float v = values[p].real;
          FUZZ_REQUIRE(std::isnan(v) || (v >= r.BBmin && v <= r.BBmax));
        }
        break;
      }
      case ZAL_QUANTIZED:
      case ZAL_SAMPLED: {
        const UniformBins& r = axis.range._bins;
        FUZZ_REQUIRE((axis.axis_type_modifiers & ZAL_UNIFORM) != 0);
        FUZZ_REQUIRE(r.step_size > 0 && !std::isnan(r.zero_val));
        FUZZ_REQUIRE(r.min <= r.max && r.min <= r.BBmin && r.BBmax <= r.max);
        double zero = r.zero_val, step = r.step_size;
        FUZZ_REQUIRE(axis.range_min == static_cast<float>(zero + (r.min - 0.5) * step));
        for (int p = 0; p < zat.num_of_points; ++p)
          FUZZ_REQUIRE(values[p].integer >= r.BBmin && values[p].integer <= r.BBmax);
        break;
      }
      default: violated("axis type outside 1, 2, 4, 5");
    }
  }
  for (const ContextVariable* v = zat.context_list; v != nullptr; v = v->next) {
    FUZZ_REQUIRE(terminated(v->var) && terminated(v->val));
  }
}

inline bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0; }

// b is a written and read back: the same data set, reals at four decimals.
inline void require_same(const ZAT& a, const ZAT& b) {
  using daveda::fixed4_round_trip;
  FUZZ_REQUIRE(a.num_of_dimensions == b.num_of_dimensions && a.num_of_points == b.num_of_points);
  for (int i = 0; i < a.num_of_dimensions; ++i) {
    const AxisSpec& x = a.axis[i];
    const AxisSpec& y = b.axis[i];
    FUZZ_REQUIRE(std::strncmp(x.axis_label, y.axis_label, ZAL_LABEL_SIZE) == 0);
    FUZZ_REQUIRE(std::strncmp(x.axis_class_label, y.axis_class_label, ZAL_LABEL_SIZE) == 0);
    FUZZ_REQUIRE(x.axis_type == y.axis_type && x.axis_type_modifiers == y.axis_type_modifiers);
    if (x.axis_type == ZAL_REAL) {
      FUZZ_REQUIRE(same_float(fixed4_round_trip(x.range._reals.min), y.range._reals.min));
      FUZZ_REQUIRE(same_float(fixed4_round_trip(x.range._reals.max), y.range._reals.max));
      FUZZ_REQUIRE(same_float(fixed4_round_trip(x.range._reals.BBmin), y.range._reals.BBmin));
      FUZZ_REQUIRE(same_float(fixed4_round_trip(x.range._reals.BBmax), y.range._reals.BBmax));
      for (int p = 0; p < a.num_of_points; ++p) {
        float expected = fixed4_round_trip(x.coordinate[p].real);
        FUZZ_REQUIRE(same_float(expected, y.coordinate[p].real) ||
                     (std::isnan(expected) && std::isnan(y.coordinate[p].real)));
      }
    } else {
      FUZZ_REQUIRE(x.range._ints.min == y.range._ints.min && x.range._ints.max == y.range._ints.max);
      if (x.axis_type == ZAL_INTEGER) {
        FUZZ_REQUIRE(x.range._ints.BBmin == y.range._ints.BBmin && x.range._ints.BBmax == y.range._ints.BBmax);
      } else {
        // The origin and the step are written with every digit they need.
        FUZZ_REQUIRE(same_float(x.range._bins.zero_val, y.range._bins.zero_val));
        FUZZ_REQUIRE(same_float(x.range._bins.step_size, y.range._bins.step_size));
        FUZZ_REQUIRE(x.range._bins.BBmin == y.range._bins.BBmin && x.range._bins.BBmax == y.range._bins.BBmax);
      }
      for (int p = 0; p < a.num_of_points; ++p) FUZZ_REQUIRE(x.coordinate[p].integer == y.coordinate[p].integer);
    }
  }
  const ContextVariable* u = a.context_list;
  const ContextVariable* v = b.context_list;
  for (; u != nullptr && v != nullptr; u = u->next, v = v->next) {
    FUZZ_REQUIRE(std::strncmp(u->var, v->var, ZAL_LABEL_SIZE) == 0 &&
                 std::strncmp(u->val, v->val, ZAL_LABEL_SIZE) == 0);
  }
  FUZZ_REQUIRE(u == nullptr && v == nullptr);
}

// ---- One input read several ways
// Piece by piece from a stream that cannot seek (the reference), in place
// with one thread, and with four threads, with blocks small enough that an
// input of a few kilobytes makes several: each must give the same result,
// messages, last error, record, stream position and stream flags.

struct Cookie {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

inline ssize_t cookie_read(void* c, char* buffer, std::size_t size) {
  auto* cookie = static_cast<Cookie*>(c);
  std::size_t n = cookie->size - cookie->at < size ? cookie->size - cookie->at : size;
  std::memcpy(buffer, cookie->data + cookie->at, n);
  cookie->at += n;
  return static_cast<ssize_t>(n);
}

// What one read gave.
struct ReadResult {
  int result = 0;
  std::string messages;
  int kind = 0;
  int line = 0;
  std::string last;
  long position = 0;
  int eof = 0;  // the stream's flags after the read
  int error = 0;
  ZAT zat{};
};

inline void collect(const char* message, void* user) { *static_cast<std::string*>(user) += message; }

// Piece by piece; in place; with threads, from a stream in memory and from a
// regular file (which the threads read directly).
// InPlaceSse2 reads in place with the SSE2 kernels and value loop even where
// the processor has wider ones, so that both builds meet every input.
enum class Way { Pieces, InPlace, InPlaceSse2, Threads, FileThreads };

// A regular file in memory holding the bytes, as a stream at its start.
inline std::FILE* open_file_of_bytes(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("fuzz-input", 0);
  if (fd < 0) return nullptr;
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  std::FILE* fp = written == size && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
  if (fp == nullptr) close(fd);
  return fp;
}

// Where a stream of the way stands after a read, and its flags, into out's
// position, eof and error. A stream of pieces cannot tell: its cookie's count
// less what stdio holds unread.
template <typename Outcome>
void note_stream(std::FILE* fp, Way way, const Cookie& cookie, Outcome& out) {
  if (way == Way::Pieces) {
    out.position = static_cast<long>(cookie.at) - static_cast<long>(fp->_IO_read_end - fp->_IO_read_ptr);
  } else {
    out.position = std::ftell(fp);
  }
  out.eof = std::feof(fp) != 0;
  out.error = std::ferror(fp) != 0;
}

// The bytes as a stream of the way: through a cookie that cannot seek, as a
// regular file, or in memory. cookie holds the bytes and outlives the stream.
inline std::FILE* open_way(Way way, Cookie& cookie) {
  if (way == Way::Pieces) {
    cookie_io_functions_t io{cookie_read, nullptr, nullptr, nullptr};
    return fopencookie(&cookie, "r", io);
  }
  if (way == Way::FileThreads) {
    std::FILE* fp = open_file_of_bytes(cookie.data, cookie.size);
    if (fp == nullptr) violated("a file for the input");
    return fp;
  }
  return open_bytes(cookie.data, cookie.size);
}

// Reads the bytes one way. The stream position is where the reader left the
// stream: for the stream that cannot seek, the bytes it took less those
// still buffered.
inline void read_one_way(const std::uint8_t* data, std::size_t size, Way way, ReadResult& out) {
  void* previous_user = nullptr;
  ZALMessageHandler previous = ZALGetMessageHandler(&previous_user);
  ZALSetMessageHandler(collect, &out.messages);
  int threads = ZALSetThreads(way == Way::Threads || way == Way::FileThreads ? 4 : 1);
  daveda::set_block_bytes_for_testing(way == Way::Pieces ? 0 : 512, 3);
  daveda::use_sse2_only_for_testing(way == Way::InPlaceSse2);
  ZALInit(&out.zat);
  Cookie cookie{data, size};
  std::FILE* fp = open_way(way, cookie);
  out.result = ZALRead(fp, &out.zat);
  daveda::use_sse2_only_for_testing(false);
  const ZALError* e = ZALLastError();
  out.kind = e->kind;
  out.line = e->line;
  out.last = e->message;
  note_stream(fp, way, cookie, out);
  std::fclose(fp);
  daveda::set_block_bytes_for_testing(0, 0);
  ZALSetThreads(threads);
  ZALSetMessageHandler(previous, previous_user);
}

// Two records alike in every field, values bit for bit.
inline bool same_record(const ZAT& a, const ZAT& b) {
  if (a.certified != b.certified || a.num_of_dimensions != b.num_of_dimensions || a.num_of_points != b.num_of_points ||
      (a.axis == nullptr) != (b.axis == nullptr) ||
      std::memcmp(&a.format_version, &b.format_version, sizeof a.format_version) != 0) {
    return false;
  }
  if (a.axis != nullptr) {
    for (int i = 0; i < a.num_of_dimensions; ++i) {
      const AxisSpec& x = a.axis[i];
      const AxisSpec& y = b.axis[i];
      if (std::strncmp(x.axis_label, y.axis_label, ZAL_LABEL_SIZE) != 0 ||
          std::strncmp(x.axis_class_label, y.axis_class_label, ZAL_LABEL_SIZE) != 0) {
        return false;
      }
      std::size_t from = offsetof(AxisSpec, axis_type);
      if (std::memcmp(reinterpret_cast<const char*>(&x) + from, reinterpret_cast<const char*>(&y) + from,
                      offsetof(AxisSpec, coordinate) - from) != 0) {
        return false;
      }
      if ((x.coordinate == nullptr) != (y.coordinate == nullptr)) return false;
      if (x.coordinate != nullptr && std::memcmp(x.coordinate, y.coordinate,
                                                 static_cast<std::size_t>(a.num_of_points) * sizeof(Coordinate)) != 0) {
        return false;
      }
    }
  }
  const ContextVariable* u = a.context_list;
  const ContextVariable* v = b.context_list;
  for (; u != nullptr && v != nullptr; u = u->next, v = v->next) {
    if (std::strncmp(u->var, v->var, ZAL_LABEL_SIZE) != 0 || std::strncmp(u->val, v->val, ZAL_LABEL_SIZE) != 0)
      return false;
  }
  return u == nullptr && v == nullptr;
}

// What differs between two reads of one input, or "" when nothing does.
inline std::string difference(const ReadResult& a, const ReadResult& b) {
  if (a.result != b.result) return "result";
  if (a.messages != b.messages) return "messages: '" + a.messages + "' against '" + b.messages + "'";
  if (a.kind != b.kind || a.line != b.line || a.last != b.last) return "last error";
  if (a.position != b.position)
    return "stream position " + std::to_string(a.position) + " against " + std::to_string(b.position);
  if (a.eof != b.eof || a.error != b.error) {
    return "stream flags (end of file, error) " + std::to_string(a.eof) + std::to_string(a.error) + " against " +
           std::to_string(b.eof) + std::to_string(b.error);
  }
  if (!same_record(a.zat, b.zat)) return "record";
  return "";
}

// Reads the bytes every way; "" when all agree, else what differed. The
// first way's record is left in first (when given) for the caller to free.
inline std::string read_every_way(const std::uint8_t* data, std::size_t size, ReadResult* first = nullptr) {
  ReadResult reference;
  read_one_way(data, size, Way::Pieces, reference);
  std::string found;
  for (Way way : {Way::InPlace, Way::InPlaceSse2, Way::Threads, Way::FileThreads}) {
    ReadResult other;
    read_one_way(data, size, way, other);
    std::string d = difference(reference, other);
    const char* name = way == Way::InPlace       ? "in place: "
                       : way == Way::InPlaceSse2 ? "in place, SSE2: "
                       : way == Way::Threads     ? "threads: "
                                                 : "threads, file: ";
    if (!d.empty() && found.empty()) found = name + d;
    ZALFree(&other.zat);
  }
  if (first != nullptr) {
    *first = reference;
  } else {
    ZALFree(&reference.zat);
  }
  return found;
}

}  // namespace fuzz
