// Commands that go through a file chunk by chunk, in memory that does not
// grow with the file: the input read in chunks with its faults told as
// read_data_set tells them, the description line of its header, and a
// temporary file for the points of a second pass over a pipe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <daveda/zal.hpp>

#include "read_input.hpp"

namespace zal_tool {

class Input;

// Values in one chunk (points times axes): columns of 16 MiB, large enough
// for the library's threads to share a chunk, small beside any file worth
// streaming.
inline constexpr long long kChunkValues = 4LL << 20;

// Runs work(w, count) for w in [0, count) at once, w 0 on the calling
// thread and the others on threads of their own: count is workers, or fewer
// where no more threads could be started (1 at least). prepare(count) runs
// first, on the calling thread, before any work does.
void run_together(int workers, const std::function<void(int)>& prepare, const std::function<void(int, int)>& work);

// Starts work on a thread of its own in thread: false, with nothing run and
// thread left empty, where the system gives no more threads (the caller
// then does the work itself, in turn).
bool start_thread(std::thread& thread, std::function<void()> work);

// The points in a chunk of a data set of that many axes.
int chunk_points(int dimensions);

// The points read in one chunk of a data set of that many axes and points
// declared: an eighth of the set, but no less than a chunk and no more than
// four. Each chunk costs the library the start of its reading threads and
// its window; larger chunks of a large file keep that cost small beside the
// parsing, and columns of at most 64 MiB keep the memory bounded.
int read_chunk_points(int dimensions, long long declared_points);

// The threads for the read of a chunk while the one before is worked on,
// for a threads setting (ZALSetThreads): as set, but for automatic threads
// all the cores but a few, which that work takes (a reader that has every
// core waits on the slowest of its threads, whichever that work holds up).
int reading_threads_beside_work(int setting);

// The bytes of a file's beginning that are looked at for its description
// line: the description of a file whose header starts later is not kept.
inline constexpr std::size_t kDescriptionBytes = 64 * 1024;

// The description in the text of a file's beginning: the comment lines
// between the "ZAL" line and "Layout" other than rules of dashes, without
// "# " in front and the blanks after them, one line of text for each, as
// ZALWrite takes a message back. "" where there is none.
std::string description_of(const char* text, std::size_t size);

// A data set read chunk by chunk.
class ChunkedInput {
 public:
  ChunkedInput();
  ~ChunkedInput();
  ChunkedInput(const ChunkedInput&) = delete;
  ChunkedInput& operator=(const ChunkedInput&) = delete;

  // Opens path ("-" the standard input, gzip or not) and reads the header; false
  // after the message that read_data_set would give (or, with failure, with
  // the message there instead).
  bool open(const std::string& path, ReadFailure* failure = nullptr);

  // The axes (no columns), context and declared count.
  const zal::DataSet& header() const noexcept { return header_; }
  zal::DataSet& header() noexcept { return header_; }
  // The file's description line (lines), kept by commands that write a new file.
  const std::string& description() const noexcept { return description_; }
  // Whether the file can be read again from its start for a second pass: a
  // file that is no pipe, terminal or standard input.
  bool rereadable() const noexcept { return rereadable_; }

  // Reads the next chunk into chunk (emptied first): its points (1 or more),
  // 0 once every point was read and the data set's end checked, or -1 after
  // the message.
  int next(zal::DataSet& chunk);

 private:
  bool refuse(ReadFailure refused);
  struct Tee;

  std::string path_;
  ReadFailure* failure_ = nullptr;
  std::unique_ptr<Input> input_;
  std::unique_ptr<Tee> tee_;
  std::FILE* teed_ = nullptr;
  ZALChunkReader* reader_ = nullptr;
  zal::DataSet header_;
  std::string description_;
  int max_points_ = 1;
  bool rereadable_ = false;
};

// Points kept for a later pass in a temporary file that has no name (or
// loses it right after it is made), in $TMPDIR or /tmp: each chunk's columns
// as they are stored.
class Spill {
 public:
  Spill() = default;
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  // Makes the file; throws zal::Error saying why it could not be made.
  void create(int dimensions);
  // Appends the points of chunk chosen by keep (a flag for each point),
  // axes[a] of the chunk becoming axis a; throws zal::Error on a failed write.
  void append(const ZAT& chunk, const int* axes, const unsigned char* keep);
  long long points() const noexcept { return points_; }
  // Back to the first point, for a pass through them all.
  void rewind();
  // The next stored chunk into chunk, which gets the axes of header (with
  // columns): its points, or 0 at the end; throws zal::Error on a failed read.
  int next(const zal::DataSet& header, zal::DataSet& chunk);

 private:
  std::FILE* fp_ = nullptr;
  int dimensions_ = 0;
  long long points_ = 0;
  // The values of a column being appended, a piece at a time.
  static constexpr std::size_t kSpillPiece = 1 << 16;
  std::vector<Coordinate> column_;
};

// Writes the points of each chunk, after a header, through a chunk writer
// to an output stream: a refusal's message is printed with name in front,
// as write_data_set does; a failed write is left to write_output.
class ChunkedOutput {
 public:
  ChunkedOutput(std::FILE* fp, std::string name) : fp_(fp), name_(std::move(name)) {}
  bool begin(const zal::DataSet& header, std::int32_t points, const std::string& message);
  bool write(const zal::DataSet& chunk);
  bool end();

 private:
  bool refused(const zal::Error& error);
  std::FILE* fp_;
  std::string name_;
  std::unique_ptr<zal::ChunkWriter> writer_;
};

// Writes header (its declared count) with the message, then every point of
// input through fp; false after the message of a fault in the input or a
// refusal (a failed write is left to write_output).
bool copy_points(ChunkedInput& input, const zal::DataSet& header, const std::string& message, std::FILE* fp,
                 const std::string& name);

// Output held back from the standard output: up to this many bytes are kept
// until the command has read its whole input, so that a fault found late
// leaves nothing written; beyond them the output goes on as it is made (a
// data set cut short never reads as valid: it lacks its end).
inline constexpr std::size_t kHeldBytes = 64u << 20;

// write_output for a command that writes while it reads: output to the
// standard output is held back as kHeldBytes says.
bool write_streamed(const std::string& path, const std::function<bool(std::FILE*)>& fill);

// A copy of the header's axes and context, for a header to change.
zal::DataSet copy_header(const zal::DataSet& header);

}  // namespace zal_tool
