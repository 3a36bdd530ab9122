// Streams between the commands and their files: input read through gzip when
// it is compressed, output compressed on request, both counted for a
// progress line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zal_tool {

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
  // "read failed: REASON" or "compressed data ...", when this layer saw it;
  // empty otherwise.
  std::string failure() const;

  struct Source;

 private:
  std::string path_;
  std::FILE* file_ = nullptr;    // the file itself, or stdin
  std::FILE* stream_ = nullptr;  // file_, or a stream over source_
  std::unique_ptr<Source> source_;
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
  // Gives up: closes the stream without ending the compressed data.
  void abandon() noexcept;

  struct Sink;

 private:
  std::FILE* target_;
  std::FILE* stream_;
  std::unique_ptr<Sink> sink_;
};

bool ends_in_gz(const std::string& path);

}  // namespace zal_tool
