// A data set read and written in chunks against the whole of it: the chunks'
// points joined give the record a whole read gives, with the same result,
// messages, last error, stream position and stream flags, and so do reads
// from the starts the index lists; chunks written one after another, or
// parts written apart and joined, give the bytes ZALWrite gives. Shared by
// the chunks fuzz target and the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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
      std::memcpy(x.coordinate + offset, y.coordinate,
                  static_cast<std::size_t>(chunk.num_of_points) * sizeof(Coordinate));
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
// certified) aborts. With a start, the reader is moved there first and the
// joined record holds the points from there on; with a limit, no more than
// that many are read, and reading them all is a success.
inline void read_in_chunks(const std::uint8_t* data, std::size_t size, Way way, int chunk_points, ReadResult& out,
                           const ZALChunkStart* start = nullptr, int limit = -1) {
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
    if (start != nullptr) FUZZ_REQUIRE(ZALSeekChunks(reader, start) == 1);
    const int first = start != nullptr ? start->point : 0;
    int points = 0;
    bool short_chunk = false;
    for (;;) {
      if (limit >= 0 && points == limit) {
        n = 0;
        break;
      }
      ZAT chunk;
      ZALInit(&chunk);
      int asked = limit >= 0 && limit - points < chunk_points ? limit - points : chunk_points;
      n = ZALReadChunk(reader, asked, &chunk);
      if (n <= 0) {
        FUZZ_REQUIRE(chunk.axis == nullptr && chunk.context_list == nullptr && chunk.certified == 0);
        break;
      }
      FUZZ_REQUIRE(n <= asked && !short_chunk);
      FUZZ_REQUIRE(chunk.certified == 1 && chunk.num_of_points == n && chunk.context_list == nullptr);
      FUZZ_REQUIRE(chunk.format_version == joined.zat.format_version || std::isnan(chunk.format_version));
      FUZZ_REQUIRE(join_chunk(joined, chunk, points));
      short_chunk = n < asked;
      points += n;
      ZALFree(&chunk);
    }
    // Every point the header declared was given before the end.
    if (n == 0 && limit < 0) FUZZ_REQUIRE(first + points == joined.zat.num_of_points);
    if (start != nullptr && n == 0) joined.zat.num_of_points = points;
  }
  out.result = n == 0 ? 1 : 0;
  const ZALError* e = ZALLastError();
  out.kind = e->kind;
  out.line = e->line;
  out.last = e->message;
  if (reader != nullptr && limit < 0) {
    // Once ended, a reader stays where it is.
    ZAT after;
    ZALInit(&after);
    std::string before = out.messages;
    FUZZ_REQUIRE(ZALReadChunk(reader, chunk_points, &after) == n);
    FUZZ_REQUIRE(after.axis == nullptr);
    out.messages = before;
  }
  ZALCloseChunks(reader);
  note_stream(fp, way, cookie, out);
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
        const char* name = way == Way::Pieces    ? "pieces"
                           : way == Way::InPlace ? "in place"
                           : way == Way::Threads ? "threads"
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

// The starts that ZALIndexChunks lists for the bytes read one way (null and
// 0 for a stream that cannot seek, after the refusal is checked); a header
// that does not read gives none. The list is the caller's to free.
inline std::vector<ZALChunkStart> index_of(const std::uint8_t* data, std::size_t size, Way way, int points_apart,
                                           long long bytes_apart) {
  std::string messages;
  void* previous_user = nullptr;
  ZALMessageHandler previous = ZALGetMessageHandler(&previous_user);
  ZALSetMessageHandler(collect, &messages);
  Cookie cookie{data, size};
  std::FILE* fp = open_way(way, cookie);
  ZAT header;
  ZALInit(&header);
  std::vector<ZALChunkStart> found;
  ZALChunkReader* reader = ZALReadHeader(fp, &header);
  if (reader != nullptr) {
    ZALChunkStart* starts = nullptr;
    std::int32_t count = -1;
    long before = std::ftell(fp);
    int indexed = ZALIndexChunks(reader, points_apart, bytes_apart, &starts, &count);
    FUZZ_REQUIRE(indexed == (way == Way::Pieces ? 0 : 1));
    FUZZ_REQUIRE(indexed || ZALLastError()->kind == ZAL_ERROR_STREAM);
    FUZZ_REQUIRE((starts == nullptr) == (count == 0));
    // The reader goes on from where it stood.
    if (indexed) FUZZ_REQUIRE(std::ftell(fp) == before);
    found.assign(starts, starts + count);
    std::free(starts);
    for (std::size_t i = 0; i < found.size(); ++i) {
      FUZZ_REQUIRE(found[i].point >= 0 && found[i].point < header.num_of_points && found[i].line >= 0);
      if (i == 0) continue;
      FUZZ_REQUIRE(found[i].point >= found[i - 1].point + points_apart);
      FUZZ_REQUIRE(found[i].offset >= found[i - 1].offset + bytes_apart && found[i].line > found[i - 1].line);
    }
  }
  ZALCloseChunks(reader);
  ZALFree(&header);
  std::fclose(fp);
  ZALSetMessageHandler(previous, previous_user);
  return found;
}

// The whole read's points from first on, count of them (-1: all), as a
// record that borrows the whole one's columns (axes is its axis array).
inline ReadResult tail_of(const ReadResult& whole, int first, int count, std::vector<AxisSpec>& axes) {
  ReadResult tail = whole;
  if (whole.zat.axis == nullptr) return tail;
  axes.assign(whole.zat.axis, whole.zat.axis + whole.zat.num_of_dimensions);
  for (AxisSpec& axis : axes) axis.coordinate += first;
  tail.zat.axis = axes.data();
  tail.zat.num_of_points = count >= 0 ? count : whole.zat.num_of_points - first;
  return tail;
}

// Reads the bytes from every start the index lists read_apart points apart, every way that can
// seek, in chunks of each size given: to the end, the result, messages, last
// error, stream position and values of the whole read from that point on
// (where the whole read's fault, if any, lies after the start); and each
// share between two starts (the last one's to the end of the data) the
// whole read's values of its points, so that the shares together are the
// data set. Every other spacing of the starts lists some of the same
// starts. "" when all agree, else what differed first.
inline std::string read_from_starts_every_way(const std::uint8_t* data, std::size_t size,
                                              const std::vector<int>& chunk_sizes, int read_apart = 1) {
  ReadResult whole;
  read_one_way(data, size, Way::Pieces, whole);
  std::string found;
  auto note = [&found](const char* way, const std::string& what) {
    if (found.empty()) found = std::string(way) + ": " + what;
  };
  FUZZ_REQUIRE(index_of(data, size, Way::Pieces, 1, 0).empty());
  for (Way way : {Way::InPlace, Way::Threads, Way::FileThreads}) {
    const char* name = way == Way::InPlace ? "in place" : way == Way::Threads ? "threads" : "threads, file";
    std::vector<ZALChunkStart> dense = index_of(data, size, way, 1, 0);
    std::vector<ZALChunkStart> starts = read_apart == 1 ? dense : index_of(data, size, way, read_apart, 0);
    for (auto [points_apart, bytes_apart] : {std::pair{3, 0LL}, std::pair{1, 40LL}, std::pair{2, 100LL}}) {
      for (const ZALChunkStart& s : index_of(data, size, way, points_apart, bytes_apart)) {
        // The same point starts there, or at a line before it that holds no token.
        bool listed = false;
        for (const ZALChunkStart& t : dense)
          listed = listed || (t.point == s.point && t.offset <= s.offset && t.line <= s.line);
        if (!listed) note(name, "a start at byte " + std::to_string(s.offset) + " that every point's index lacks");
      }
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const ZALChunkStart& s = starts[i];
      std::string at = "from point " + std::to_string(s.point) + " (byte " + std::to_string(s.offset) + ")";
      // A fault before the start is not seen from there.
      if (whole.result == 1 || whole.line > s.line || whole.line < 0) {
        std::vector<AxisSpec> axes;
        ReadResult tail = tail_of(whole, s.point, -1, axes);
        for (int chunk_points : chunk_sizes) {
          ReadResult read;
          read_in_chunks(data, size, way, chunk_points, read, &s);
          std::string d = difference(tail, read);
          if (!d.empty()) note(name, at + ", chunks of " + std::to_string(chunk_points) + ": " + d);
          ZALFree(&read.zat);
        }
      }
      if (whole.result == 1) {
        int share = (i + 1 < starts.size() ? starts[i + 1].point : whole.zat.num_of_points) - s.point;
        std::vector<AxisSpec> axes;
        ReadResult expected = tail_of(whole, s.point, share, axes);
        ReadResult read;
        read_in_chunks(data, size, way, share, read, &s, share);
        if (read.result != 1 || !same_record(expected.zat, read.zat)) note(name, at + ": its share of points");
        ZALFree(&read.zat);
      }
    }
  }
  ZALFree(&whole.zat);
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

// What writing a record in parts of part_points points (each written in
// chunks of chunk_points to a stream of its own with ZALWritePart) and
// joining them after the header produced: the bytes, and whether every call
// succeeded.
inline std::string write_in_parts(const ZAT& zat, const char* msg, int part_points, int chunk_points, int& result) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&buffer, &size);
  ZALChunkWriter* writer = ZALWriteHeader(fp, &zat, msg, zat.num_of_points);
  bool ok = writer != nullptr;
  for (int from = 0; ok && from < zat.num_of_points; from += part_points) {
    int points = zat.num_of_points - from < part_points ? zat.num_of_points - from : part_points;
    std::FILE* part = std::tmpfile();
    if (part == nullptr) violated("a temporary file for a part");
    ZALChunkWriter* part_writer = ZALWritePart(part, &zat, from, points);
    ok = part_writer != nullptr;
    for (int at = from; ok && at < from + points; at += chunk_points) {
      std::vector<AxisSpec> axes(zat.axis, zat.axis + zat.num_of_dimensions);
      for (AxisSpec& axis : axes) axis.coordinate += at;
      ZAT chunk = zat;
      chunk.axis = axes.data();
      chunk.num_of_points = from + points - at < chunk_points ? from + points - at : chunk_points;
      chunk.context_list = nullptr;
      ok = ZALWriteChunk(part_writer, &chunk) == 1;
    }
    if (part_writer != nullptr) ok = ZALWriteEnd(part_writer) == 1 && ok;
    std::rewind(part);
    ok = ok && ZALJoinPart(writer, part, points) == 1;
    std::fclose(part);
  }
  if (writer != nullptr) ok = ZALWriteEnd(writer) == 1 && ok;
  result = ok ? 1 : 0;
  std::fclose(fp);
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

}  // namespace fuzz
