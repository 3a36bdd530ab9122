// A data set read and written in chunks against the whole of it: the chunks'
// points joined give the record a whole read gives, with the same result,
// messages, last error, stream position and stream flags; chunks written one
// after another give the bytes ZALWrite gives. Shared by the chunks fuzz
// target and the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"

namespace fuzz {

// A record like one ZALRead fills: the header's axes, context and counts,
// with columns of room for every declared point, grown as chunks arrive.
struct Joined {
  ZAT zat{};
  int room = 0;
};

// Appends a chunk's points to the joined columns; false when they disagree
// with the header (a broken promise of the chunk reader).
inline bool join_chunk(Joined& joined, const ZAT& chunk, int offset) {
  ZAT& zat = joined.zat;
  if (chunk.num_of_dimensions != zat.num_of_dimensions || chunk.axis == nullptr) return false;
  if (offset + chunk.num_of_points > joined.room) {
    int room = joined.room == 0 ? 16 : joined.room;
    while (room < offset + chunk.num_of_points) room *= 2;
    for (int a = 0; a < zat.num_of_dimensions; ++a) {
      void* grown = std::realloc(zat.axis[a].coordinate, static_cast<std::size_t>(room) * sizeof(Coordinate));
      if (grown == nullptr) violated("memory for the joined chunks");
      zat.axis[a].coordinate = static_cast<Coordinate*>(grown);
    }
    joined.room = room;
  }
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    const AxisSpec& x = zat.axis[a];
    const AxisSpec& y = chunk.axis[a];
    // The chunk's axis is the header's, but for its column.
    if (std::memcmp(&x, &y, offsetof(AxisSpec, coordinate)) != 0 || y.coordinate == nullptr) return false;
    if (chunk.num_of_points > 0) {
      std::memcpy(x.coordinate + offset, y.coordinate, static_cast<std::size_t>(chunk.num_of_points) * sizeof(Coordinate));
    }
  }
  return true;
}

// Reads the bytes one way in chunks of at most chunk_points points into out:
// the joined record (certified when every call succeeded), the result (1
// when the last call gave 0, as ZALRead gives 1), every message of the calls,
// the last error of the call that ended the reading, and the stream as the
// reader left it. A chunk that breaks a promise (more points than asked
// for, a short chunk before the last, axes unlike the header's, not
// certified) aborts.
inline void read_in_chunks(const std::uint8_t* data, std::size_t size, Way way, int chunk_points, ReadResult& out) {
  void* previous_user = nullptr;
  ZALMessageHandler previous = ZALGetMessageHandler(&previous_user);
  ZALSetMessageHandler(collect, &out.messages);
  int threads = ZALSetThreads(way == Way::Threads || way == Way::FileThreads ? 4 : 1);
  daveda::set_block_bytes_for_testing(way == Way::Pieces ? 0 : 512, 3);
  Cookie cookie{data, size};
  std::FILE* fp = open_way(way, cookie);
  Joined joined;
  ZALInit(&joined.zat);
  ZALChunkReader* reader = ZALReadHeader(fp, &joined.zat);
  int n = -1;
  if (reader != nullptr) {
    FUZZ_REQUIRE(joined.zat.certified == 0 && joined.zat.num_of_points >= 0);
    for (int a = 0; a < joined.zat.num_of_dimensions; ++a) FUZZ_REQUIRE(joined.zat.axis[a].coordinate == nullptr);
    int points = 0;
    bool short_chunk = false;
    for (;;) {
      ZAT chunk;
      ZALInit(&chunk);
      n = ZALReadChunk(reader, chunk_points, &chunk);
      if (n <= 0) {
        FUZZ_REQUIRE(chunk.axis == nullptr && chunk.context_list == nullptr && chunk.certified == 0);
        break;
      }
      FUZZ_REQUIRE(n <= chunk_points && !short_chunk);
      FUZZ_REQUIRE(chunk.certified == 1 && chunk.num_of_points == n && chunk.context_list == nullptr);
      FUZZ_REQUIRE(chunk.format_version == joined.zat.format_version || std::isnan(chunk.format_version));
      FUZZ_REQUIRE(join_chunk(joined, chunk, points));
      short_chunk = n < chunk_points;
      points += n;
      ZALFree(&chunk);
    }
    // Every point the header declared was given before the end.
    if (n == 0) FUZZ_REQUIRE(points == joined.zat.num_of_points);
  }
  out.result = n == 0 ? 1 : 0;
  const ZALError* e = ZALLastError();
  out.kind = e->kind;
  out.line = e->line;
  out.last = e->message;
  if (reader != nullptr) {
    // Once ended, a reader stays where it is.
    ZAT after;
    ZALInit(&after);
    std::string before = out.messages;
    FUZZ_REQUIRE(ZALReadChunk(reader, chunk_points, &after) == n);
    FUZZ_REQUIRE(after.axis == nullptr);
    out.messages = before;
  }
  ZALCloseChunks(reader);
  if (way == Way::Pieces) {
    out.position = static_cast<long>(cookie.at) - static_cast<long>(fp->_IO_read_end - fp->_IO_read_ptr);
  } else {
    out.position = std::ftell(fp);
  }
  out.eof = std::feof(fp) != 0;
  out.error = std::ferror(fp) != 0;
  std::fclose(fp);
  if (out.result == 1) {
    joined.zat.certified = 1;
    // Columns of no points are there, as a whole read leaves them.
    for (int a = 0; a < joined.zat.num_of_dimensions; ++a) {
      AxisSpec& axis = joined.zat.axis[a];
      if (axis.coordinate == nullptr) axis.coordinate = static_cast<Coordinate*>(std::malloc(sizeof(Coordinate)));
      if (axis.coordinate == nullptr) violated("memory for the joined chunks");
    }
  } else {
    // A failed read leaves no blocks, and the counts it read.
    ZALFree(&joined.zat);
  }
  out.zat = joined.zat;
  daveda::set_block_bytes_for_testing(0, 0);
  ZALSetThreads(threads);
  ZALSetMessageHandler(previous, previous_user);
}

// Reads the bytes whole piece by piece, then in chunks of each size given,
// every way (in chunks of thread_sizes with four threads, which start for
// every chunk); "" when every reading agrees with the whole one, else what
// differed first. The whole read's record is left in whole (when given) for
// the caller to free.
inline std::string read_in_chunks_every_way(const std::uint8_t* data, std::size_t size,
                                            const std::vector<int>& chunk_sizes, const std::vector<int>& thread_sizes,
                                            ReadResult* whole = nullptr) {
  ReadResult reference;
  read_one_way(data, size, Way::Pieces, reference);
  std::string found;
  for (Way way : {Way::Pieces, Way::InPlace, Way::Threads, Way::FileThreads}) {
    bool threads = way == Way::Threads || way == Way::FileThreads;
    for (int chunk_points : threads ? thread_sizes : chunk_sizes) {
      ReadResult chunked;
      read_in_chunks(data, size, way, chunk_points, chunked);
      std::string d = difference(reference, chunked);
      if (!d.empty() && found.empty()) {
        const char* name = way == Way::Pieces     ? "pieces"
                           : way == Way::InPlace  ? "in place"
                           : way == Way::Threads  ? "threads"
                                                  : "threads, file";
        found = std::string(name) + ", chunks of " + std::to_string(chunk_points) + ": " + d;
      }
      ZALFree(&chunked.zat);
    }
  }
  if (whole != nullptr) {
    *whole = reference;
  } else {
    ZALFree(&reference.zat);
  }
  return found;
}

// What writing a record in chunks of chunk_points points produced: the bytes,
// and whether every call succeeded (the messages go to the thread's handler).
inline std::string write_in_chunks(const ZAT& zat, const char* msg, int chunk_points, int& result) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&buffer, &size);
  result = 0;
  ZALChunkWriter* writer = ZALWriteHeader(fp, &zat, msg, zat.num_of_points);
  bool ok = writer != nullptr;
  for (int from = 0; ok && from < zat.num_of_points; from += chunk_points) {
    // The chunk: the record's axes, with columns that start at point from.
    int points = zat.num_of_points - from < chunk_points ? zat.num_of_points - from : chunk_points;
    std::vector<AxisSpec> axes(zat.axis, zat.axis + zat.num_of_dimensions);
    for (AxisSpec& axis : axes) axis.coordinate += from;
    ZAT chunk = zat;
    chunk.axis = axes.data();
    chunk.num_of_points = points;
    chunk.context_list = nullptr;
    ok = ZALWriteChunk(writer, &chunk) == 1;
  }
  if (writer != nullptr) ok = ZALWriteEnd(writer) == 1 && ok;
  result = ok ? 1 : 0;
  std::fclose(fp);
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

}  // namespace fuzz
