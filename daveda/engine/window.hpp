// Reading ahead of the tokenizer: a window of the stream in memory, so that
// the data section is tokenized in place, and the stream put back afterwards
// where reading piece by piece would have left it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include <sys/types.h>

#include "engine/tokenizer.hpp"
#include "mapped_bytes.hpp"

namespace daveda {

// Windows and blocks are mapped (mapped_bytes.hpp), with room past their
// end for what the scans load there.
static_assert(kScanSlack <= kMappedSlack);

// How a stream may be read ahead.
enum class ReadAhead {
  None,      // it cannot be put back: read piece by piece
  Seekable,  // read ahead, then seek back
  Final      // the caller reads nothing more from it: read ahead freely
};

// Whether fp can be read ahead and put back: a stream that tells its position
// and is a regular file or a block device, or has no descriptor (a stream in
// memory or of the program's own making) and seeks to where it stands. left
// is set to the bytes left in it, or -1 when that cannot be told.
ReadAhead read_ahead_of(std::FILE* fp, bool final, off_t& start, long long& left);

// Reads fp into a window. The stream's error flag is judged as the
// tokenizer judges it reading byte by byte: a flag set before with no new
// failure is the end of the input.
std::size_t read_stream(std::FILE* fp, char* into, std::size_t size, bool& ended, int& error);

// Bytes of the stream read ahead by others (the blocks of a threaded read
// that did not land), which a window takes before it reads the stream again.
class PendingBytes {
 public:
  virtual ~PendingBytes() = default;
  // The next span of them, or false when none is left.
  virtual bool next(const char*& bytes, std::size_t& size) = 0;
};

// A window of one stream, attached to the tokenizer while alive.
class StreamWindow {
 public:
  StreamWindow(TokenizerState& ts, std::FILE* fp, ReadAhead mode, off_t start, std::size_t capacity);
  ~StreamWindow();
  StreamWindow(const StreamWindow&) = delete;
  StreamWindow& operator=(const StreamWindow&) = delete;

  bool ready() const { return window_.data != nullptr; }
  PieceWindow& window() { return window_; }

  // Detaches the window and puts the stream where the pieces taken end (a
  // final stream is left where it is).
  void finish();

  // The window goes on from offset_of_first of the stream, whose bytes from
  // there are held by pending (null for none): it takes them first, then
  // reads the stream again, unless the stream ended there (ended, with the
  // errno of its failure or 0). The window owns pending until it has taken
  // all of it or is finished, so that they live as long as it needs them.
  void take_pending_first(std::unique_ptr<PendingBytes> pending, off_t offset_of_first, bool ended, int error);

 private:
  static void refill(PieceWindow& w, void* self);

  TokenizerState& ts_;
  std::FILE* fp_;
  ReadAhead mode_;
  off_t offset_;  // of data[0] in the stream
  PieceWindow window_;
  std::unique_ptr<PendingBytes> pending_;
  const char* pending_bytes_ = nullptr;
  std::size_t pending_size_ = 0;
  bool pending_ended_ = false;
  int pending_error_ = 0;
  bool stale_error_ = false;
  bool finished_ = false;
};

}  // namespace daveda
