// Helpers shared by the test suites: in-memory streams and captured messages.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <functional>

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

}  // namespace testing_support
