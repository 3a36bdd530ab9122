// A data set read in chunks: the layout once, then the values a chunk of
// points at a time, each into a record of its own, with the checks, messages
// and line numbers of a whole read. The reader has a tokenizer of its own,
// which goes on between the calls where the last chunk left it.
#include <cstdlib>
#include <cstring>
#include <new>

#include "chunk_index.hpp"
#include "engine/data_section.hpp"
#include "engine/tokenizer.hpp"
#include "messages.hpp"
#include "reader_internal.hpp"
#include "zal.h"

struct ZALChunkReader {
  std::FILE* fp;
  daveda::TokenizerState* ts;
  // The layout's version, counts and axes (without columns): each chunk gets
  // a copy of the axes.
  float format_version;
  int32_t dimensions;
  int32_t declared;
  AxisSpec* axes;
  int32_t points_read;
  enum class State { Reading, Done, Failed } state;
  // Where the data section's bytes begin, for its index.
  daveda::DataStart data;
};

namespace {

// The stream locked for one call, the tokenizer told so.
class LockedStream {
 public:
  LockedStream(std::FILE* fp, daveda::TokenizerState& ts) : fp_(fp), ts_(ts) {
    flockfile(fp_);
    ts_.stream_locked = true;
  }
  ~LockedStream() {
    ts_.stream_locked = false;
    funlockfile(fp_);
  }
  LockedStream(const LockedStream&) = delete;
  LockedStream& operator=(const LockedStream&) = delete;

 private:
  std::FILE* fp_;
  daveda::TokenizerState& ts_;
};

void release(ZALChunkReader* reader) {
  if (reader == nullptr) return;
  std::free(reader->axes);
  delete reader->ts;
  std::free(reader);
}

// A reader for the stream, or null after its message.
ZALChunkReader* new_reader(std::FILE* fp) {
  auto* reader = static_cast<ZALChunkReader*>(std::malloc(sizeof(ZALChunkReader)));
  if (reader == nullptr) {
    daveda::report(DAVEDA_MSG_CHUNK_READER_ALLOCATION, daveda::kNoLine);
    return nullptr;
  }
  *reader = ZALChunkReader{fp, nullptr, 0, 0, 0, nullptr, 0, ZALChunkReader::State::Reading, daveda::DataStart{}};
  reader->ts = new (std::nothrow) daveda::TokenizerState;
  if (reader->ts == nullptr) {
    daveda::report(DAVEDA_MSG_CHUNK_READER_ALLOCATION, daveda::kNoLine);
    release(reader);
    return nullptr;
  }
  return reader;
}

// "End Data" after the last point: true, or false after its message.
bool read_end(ZALChunkReader* reader) {
  return daveda::expect_token(*reader->ts, reader->fp, "End") && daveda::expect_token(*reader->ts, reader->fp, "Data");
}

// The chunk's record: the layout's axes and counts for points points, no
// columns yet. False when memory runs out (the chunk then holds nothing).
bool lay_out(const ZALChunkReader* reader, int points, ZAT* chunk) {
  std::size_t bytes = static_cast<std::size_t>(reader->dimensions) * sizeof(AxisSpec);
  auto* axes = static_cast<AxisSpec*>(std::malloc(bytes));
  if (axes == nullptr) return false;
  std::memcpy(axes, reader->axes, bytes);
  chunk->format_version = reader->format_version;
  chunk->num_of_dimensions = reader->dimensions;
  chunk->num_of_points = points;
  chunk->axis = axes;
  chunk->context_list = nullptr;
  return true;
}

// Where the values begin, as the layout's read leaves the tokenizer: in the
// piece that holds "Records )", which was read from the stream whole and
// ends where the stream stands.
daveda::DataStart data_start(const daveda::TokenizerState& ts, std::FILE* fp) {
  daveda::DataStart start;
  off_t at = ftello(fp);
  if (at < 0) return start;
  std::size_t rest = ts.piece_length - ts.current_input;
  start.offset = static_cast<long long>(at) - static_cast<long long>(rest);
  if (rest > 0) {
    start.lines = ts.line_count - 1;
    start.piece_bytes = ts.current_input;
  } else {
    // The piece is used up: the next begins a line, or goes on with this one.
    start.lines = ts.line_count;
    start.line_start = !ts.piece_open;
  }
  return start;
}

// The stream can seek back to where the data section begins; else false
// after the message.
bool can_seek(const ZALChunkReader* reader) {
  if (reader->data.offset >= 0) return true;
  daveda::report(DAVEDA_MSG_CHUNKS_CANNOT_SEEK, daveda::kNoLine);
  return false;
}

}  // namespace

extern "C" ZALChunkReader* ZALReadHeader(FILE* fp, ZAT* header) {
  daveda::clear_last_error();
  if (header == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_READ, daveda::kNoLine);
    return nullptr;
  }
  header->certified = 0;
  if (fp == nullptr) {
    daveda::report(DAVEDA_MSG_NO_INPUT_STREAM, daveda::kNoLine);
    return nullptr;
  }
  ZALChunkReader* reader = new_reader(fp);
  if (reader == nullptr) return nullptr;
  daveda::Outcome outcome = daveda::Outcome::Failed;
  {
    LockedStream locked(fp, *reader->ts);
    outcome = daveda::read_layout(*reader->ts, fp, *header);
    if (outcome == daveda::Outcome::Read) reader->data = data_start(*reader->ts, fp);
  }
  if (outcome != daveda::Outcome::Read) {
    daveda::release_failed_read(outcome, *header);
    release(reader);
    return nullptr;
  }
  // The reader's own copy of the axes, so that the caller may change or
  // release the header as it likes.
  std::size_t bytes = static_cast<std::size_t>(header->num_of_dimensions) * sizeof(AxisSpec);
  reader->axes = static_cast<AxisSpec*>(std::malloc(bytes));
  if (reader->axes == nullptr) {
    daveda::report(DAVEDA_MSG_CHUNK_READER_ALLOCATION, daveda::kNoLine);
    ZALFree(header);
    release(reader);
    return nullptr;
  }
  std::memcpy(reader->axes, header->axis, bytes);
  reader->format_version = header->format_version;
  reader->dimensions = header->num_of_dimensions;
  reader->declared = header->num_of_points;
  return reader;
}

extern "C" int ZALReadChunk(ZALChunkReader* reader, int max_points, ZAT* chunk) {
  daveda::clear_last_error();
  if (reader == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_READER, daveda::kNoLine);
    return -1;
  }
  if (chunk == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_READ, daveda::kNoLine);
    return -1;
  }
  chunk->certified = 0;
  if (max_points < 1) {
    daveda::report(DAVEDA_MSG_CHUNK_SIZE, daveda::kNoLine, max_points);
    return -1;
  }
  switch (reader->state) {
    case ZALChunkReader::State::Done: return 0;
    case ZALChunkReader::State::Failed: daveda::report(DAVEDA_MSG_CHUNK_AFTER_FAILURE, daveda::kNoLine); return -1;
    case ZALChunkReader::State::Reading: break;
  }
  daveda::TokenizerState& ts = *reader->ts;
  LockedStream locked(reader->fp, ts);
  int32_t left = reader->declared - reader->points_read;
  int points = left < max_points ? left : max_points;
  if (points == 0) {
    // A data set of no points: its end is all there is.
    reader->state = read_end(reader) ? ZALChunkReader::State::Done : ZALChunkReader::State::Failed;
    return reader->state == ZALChunkReader::State::Done ? 0 : -1;
  }
  if (!lay_out(reader, points, chunk)) {
    daveda::report(DAVEDA_MSG_AXES_ALLOCATION, daveda::kNoLine, reader->dimensions);
    reader->state = ZALChunkReader::State::Failed;
    return -1;
  }
  bool last = points == left;
  bool read = false;
  {
    daveda::DataSection values(ts, reader->fp, *chunk);
    values.set_share_of(static_cast<long long>(left) * reader->dimensions);
    // The last chunk is given only with the end of the data set checked.
    read = values.read() && (!last || read_end(reader));
    values.finish();
  }
  if (!read) {
    ZALFree(chunk);
    reader->state = ZALChunkReader::State::Failed;
    return -1;
  }
  chunk->certified = 1;
  reader->points_read += points;
  if (last) reader->state = ZALChunkReader::State::Done;
  return points;
}

extern "C" void ZALCloseChunks(ZALChunkReader* reader) { release(reader); }

extern "C" int ZALIndexChunks(ZALChunkReader* reader, int32_t points_apart, int64_t bytes_apart, ZALChunkStart** starts,
                              int32_t* count) {
  daveda::clear_last_error();
  if (reader == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_READER, daveda::kNoLine);
    return 0;
  }
  if (starts == nullptr || count == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_INDEX, daveda::kNoLine);
    return 0;
  }
  *starts = nullptr;
  *count = 0;
  if (points_apart < 1 || bytes_apart < 0) {
    daveda::report(DAVEDA_MSG_CHUNK_INDEX_APART, daveda::kNoLine, points_apart, static_cast<long long>(bytes_apart));
    return 0;
  }
  if (!can_seek(reader)) return 0;
  LockedStream locked(reader->fp, *reader->ts);
  off_t back = ftello(reader->fp);
  if (back < 0) {
    daveda::report(DAVEDA_MSG_CHUNKS_CANNOT_SEEK, daveda::kNoLine);
    return 0;
  }
  daveda::IndexRequest request{reader->ts, reader->dimensions, reader->declared, points_apart,
                               static_cast<long long>(bytes_apart)};
  bool indexed = daveda::index_data_section(reader->fp, reader->data, request, starts, count);
  // The reader goes on from where it stood.
  if (fseeko(reader->fp, back, SEEK_SET) != 0 && indexed) {
    std::free(*starts);
    *starts = nullptr;
    *count = 0;
    daveda::report(DAVEDA_MSG_CHUNKS_CANNOT_SEEK, daveda::kNoLine);
    return 0;
  }
  return indexed ? 1 : 0;
}

extern "C" int ZALSeekChunks(ZALChunkReader* reader, const ZALChunkStart* start) {
  daveda::clear_last_error();
  if (reader == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_READER, daveda::kNoLine);
    return 0;
  }
  if (start == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_START, daveda::kNoLine);
    return 0;
  }
  if (start->point < 0 || start->point >= reader->declared) {
    daveda::report(DAVEDA_MSG_CHUNK_START_POINT, daveda::kNoLine, start->point, reader->declared);
    return 0;
  }
  if (!can_seek(reader)) return 0;
  daveda::TokenizerState& ts = *reader->ts;
  LockedStream locked(reader->fp, ts);
  std::FILE* fp = reader->fp;
  off_t back = ftello(fp);
  // A start is the first byte of a line of the data section: a newline is
  // before it.
  bool line = start->offset > 0 && start->offset >= reader->data.offset && start->line >= 0 &&
              fseeko(fp, static_cast<off_t>(start->offset - 1), SEEK_SET) == 0 && getc_unlocked(fp) == '\n';
  if (!line) {
    if (back >= 0) fseeko(fp, back, SEEK_SET);
    daveda::report(DAVEDA_MSG_CHUNK_START_OFFSET, daveda::kNoLine, static_cast<long long>(start->offset));
    return 0;
  }
  // The stream now stands at the start: the tokenizer begins a line there,
  // with the lines before it counted.
  daveda::reset_input(ts);
  ts.line_count = start->line;
  reader->points_read = start->point;
  reader->state = ZALChunkReader::State::Reading;
  return 1;
}
