// Helpers shared by the test suites: in-memory streams, captured messages,
// and gzip made and read by zlib alone.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <functional>

#include <zlib.h>

#include "daveda/zal.hpp"

namespace testing_support {

// Collects the library's messages on this thread while alive.
class Messages {
 public:
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
  zal::MessageScope<std::function<void(const char*)>> scope_{[this](const char* message) { text_ += message; }};
};

// A temporary stream holding the given bytes, positioned at its start.
class InputFile {
 public:
  explicit InputFile(const std::string& bytes) : fp_(std::tmpfile()) {
    std::fwrite(bytes.data(), 1, bytes.size(), fp_);
    std::rewind(fp_);
  }
  ~InputFile() { std::fclose(fp_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::FILE* get() const { return fp_; }
  long position() const { return std::ftell(fp_); }

 private:
  std::FILE* fp_;
};

// A record that is released when the test ends.
struct Record {
  ZAT zat;
  Record() { ZALInit(&zat); }
  ~Record() { ZALFree(&zat); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ZAT* operator->() { return &zat; }
  ZAT* get() { return &zat; }
};

inline int read_text(const std::string& text, ZAT* zat) {
  InputFile in(text);
  return ZALRead(in.get(), zat);
}

// What ZALWrite puts on a stream, and its result.
inline std::string write_text(const ZAT* zat, const char* msg, int* result = nullptr) {
  std::FILE* fp = std::tmpfile();
  int r = ZALWrite(fp, zat, msg);
  if (result != nullptr) *result = r;
  std::string out;
  std::rewind(fp);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) out.append(buffer, n);
  std::fclose(fp);
  return out;
}

inline std::string read_file(const std::string& path) {
  std::string out;
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) out.append(buffer, n);
  std::fclose(fp);
  return out;
}

inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// text as one gzip member, made by zlib alone. Level 0 stores the text as it
// is, so that a bit flipped in it changes one character and nothing else.
inline std::string gzip(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  out.resize(deflate(&z, Z_FINISH) == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

// A data set of three Real values, the first 101.6608, and then 200 KB of
// comments: a read stops at "End Data", long before the input ends, and so
// before the check sums at the end of compressed data.
inline std::string data_then_comments() {
  std::string text =
      "ZAL 1.0 Layout Dimensions=1\nAxis: x Position Real [0 1000] [0 1000]\n"
      "End Dimensions End Layout\nData (3 Records)\n101.6608\n2.5\n3.25\nEnd Data\n";
  for (int i = 0; i < 4000; ++i) text += "# comments after the data set, which a read does not need\n";
  return text;
}

// bytes with one bit flipped at offset (from the end when negative).
inline std::string flipped(std::string bytes, long offset, unsigned char bit = 0x01) {
  std::size_t at = offset >= 0 ? static_cast<std::size_t>(offset) : bytes.size() - static_cast<std::size_t>(-offset);
  bytes.at(at) = static_cast<char>(static_cast<unsigned char>(bytes.at(at)) ^ bit);
  return bytes;
}

// Every member of bytes, inflated by zlib alone; "<corrupt>" when they are not gzip.
inline std::string gunzip(const std::string& bytes) {
  std::string out;
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  char buffer[4096];
  int result = Z_OK;
  while (result != Z_STREAM_END || z.avail_in > 0) {
    if (result == Z_STREAM_END) inflateReset(&z);
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      out = "<corrupt>";
      break;
    }
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

}  // namespace testing_support
