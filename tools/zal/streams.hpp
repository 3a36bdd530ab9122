// Streams between the commands and their files: input inflated when it is
// gzip-compressed and output compressed on request, both by the library
// (ZALOpenInput, ZALOpenCompressing), and counted for a progress line when
// one may show.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zal_tool {

// Counts the bytes through a stream of its own over another, for a progress line.
struct Counter;

// A file, or the standard input for "-", opened for reading. Input that
// starts with gzip's magic bytes (1f 8b) is decompressed on the way, on a
// file and on the standard input alike; concatenated gzip members are read
// one after the other.
class Input {
 public:
  // Throws zal::Error "PATH: is a directory", "PATH: cannot open: REASON" or
  // "PATH: read failed: REASON".
  explicit Input(const std::string& path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  std::FILE* stream() const noexcept { return stream_; }

  // Whether the input holds no byte at all.
  bool empty() const noexcept { return empty_; }

  // After a failed read: why decompressing or reading the input failed, as
  // "read failed: REASON" or "compressed data ...", when the stream failed;
  // empty otherwise. (It reads the failed stream again, which fails again
  // the same way and so tells why.)
  std::string failure();

  // After the input was read, before anything is done with it: reads
  // compressed input on to the end of its data, so that every member is
  // checked whole (ZALFinishInput), which a read that stops at "End Data"
  // would not do. Throws zal::Error "PATH: compressed data is corrupt: ..."
  // (failure()'s words) when it is not whole; prints "PATH: warning: trailing
  // bytes after the compressed data were ignored" when bytes that begin no
  // member followed it. Nothing for plain input.
  void finish();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;     // the file itself, or stdin
  std::FILE* counted_ = nullptr;  // a stream counting file_'s bytes, when a progress line may show
  std::FILE* below_ = nullptr;    // counted_ or file_: what the library's stream reads
  std::FILE* stream_ = nullptr;   // below_, or the library's stream over it
  std::unique_ptr<Counter> counter_;
  bool empty_ = false;
};

// The stream that an output path gets: the target itself, or a stream that
// compresses (when the name ends in ".gz") and counts what goes through to
// the target. close() ends the compressed stream and returns 0, or the errno
// of the first write to the target that failed (EIO when none was given).
class Output {
 public:
  Output(std::FILE* target, const std::string& path);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::FILE* stream() const noexcept { return stream_; }
  int close();
  // Gives up: closes the streams over the target, whose owner discards it.
  void abandon() noexcept;

 private:
  std::FILE* target_;
  std::FILE* compressing_ = nullptr;  // over target_, when the name ends in ".gz"
  std::FILE* counted_ = nullptr;      // counting what the command writes, when a progress line may show
  std::FILE* stream_;                 // what the command writes to
  std::unique_ptr<Counter> counter_;
};

}  // namespace zal_tool
