// The chunk writer: ZALWriteHeader, ZALWriteChunk, ZALWriteEnd and
// ZALAbandonChunks, over the writer's parts; and the parts of one data set
// written apart and joined (ZALWritePart, ZALJoinPart).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_sink.hpp"
#include "messages.hpp"
#include "posix_locale.hpp"
#include "record_checks.hpp"
#include "records_internal.hpp"
#include "writer_internal.hpp"
#include "zal.h"

// A data set written in chunks: the header with the declared count, the
// points as they come, then the end. The bytes are those of ZALWrite. A part
// writes the points alone: those from point first on, declared of them.
struct ZALChunkWriter {
  std::FILE* fp;
  // The header's axes (without columns), which the chunks' must match and
  // whose boxes their values must lie in.
  AxisSpec* axes;
  int32_t dimensions;
  int32_t declared;
  int32_t written;
  int32_t first;  // the index in the whole data set of the first point written here
  bool part;      // the data lines alone: no header, no end
  bool failed;
};

namespace daveda {
namespace {

bool check_header(const ZAT& header, int32_t points) {
  if (header.axis == nullptr) {
    report(DAVEDA_MSG_NO_AXES, kNoLine);
    return false;
  }
  if (header.num_of_dimensions <= 0) {
    report(DAVEDA_MSG_NO_DIMENSIONS, kNoLine, header.num_of_dimensions);
    return false;
  }
  if (points < 0) {
    report(DAVEDA_MSG_NEGATIVE_POINTS, kNoLine, points);
    return false;
  }
  for (int a = 0; a < header.num_of_dimensions; ++a) {
    if (!check_axis(header.axis[a], a, 0, false)) return false;
  }
  return check_context(header.context_list);
}

// What makes a chunk's axis another axis than the header's, or null.
const char* axis_difference(const AxisSpec& header, const AxisSpec& chunk) {
  if (label_view(header.axis_label) != label_view(chunk.axis_label)) return "label";
  if (label_view(header.axis_class_label) != label_view(chunk.axis_class_label)) return "class label";
  if (header.axis_type != chunk.axis_type) return "type";
  if (header.axis_type_modifiers != chunk.axis_type_modifiers) return "modifiers";
  if (header.axis_type == ZAL_QUANTIZED || header.axis_type == ZAL_SAMPLED) {
    // As stored: the same bin id would lie elsewhere.
    if (header.range._bins.zero_val != chunk.range._bins.zero_val) return "bin origin";
    if (header.range._bins.step_size != chunk.range._bins.step_size) return "step size";
  }
  return nullptr;
}

// A chunk the writer takes: certified, its axes the header's, its values
// inside the header's boxes, and no more points than the header declared.
bool check_chunk(const ZALChunkWriter& writer, const ZAT& chunk) {
  if (chunk.certified == 0 || chunk.axis == nullptr) {
    report(DAVEDA_MSG_NOT_CERTIFIED, kNoLine);
    return false;
  }
  if (chunk.num_of_dimensions != writer.dimensions) {
    report(DAVEDA_MSG_CHUNK_DIMENSIONS, kNoLine, chunk.num_of_dimensions, writer.dimensions);
    return false;
  }
  if (chunk.num_of_points < 0) {
    report(DAVEDA_MSG_NEGATIVE_POINTS, kNoLine, chunk.num_of_points);
    return false;
  }
  if (chunk.num_of_points > writer.declared - writer.written) {
    report(DAVEDA_MSG_CHUNK_TOO_MANY, kNoLine, chunk.num_of_points, writer.written, writer.declared);
    return false;
  }
  for (int a = 0; a < writer.dimensions; ++a) {
    const AxisSpec& axis = writer.axes[a];
    const AxisSpec& given = chunk.axis[a];
    if (given.coordinate == nullptr) {
      report(DAVEDA_MSG_NO_COLUMN, kNoLine, a);
      return false;
    }
    if (const char* what = axis_difference(axis, given)) {
      report(DAVEDA_MSG_CHUNK_AXIS_DIFFERS, kNoLine, a, what);
      return false;
    }
    bool inside = true;
    switch (axis.axis_type) {
      case ZAL_REAL:
        inside = check_real_values(axis, given.coordinate, a, chunk.num_of_points, writer.first + writer.written);
        break;
      case ZAL_INTEGER:
        inside = check_int_values(given.coordinate, a, chunk.num_of_points, writer.first + writer.written,
                                  axis.range._ints.BBmin, axis.range._ints.BBmax);
        break;
      case ZAL_ENUMERATED: break;
      default:
        inside = check_int_values(given.coordinate, a, chunk.num_of_points, writer.first + writer.written,
                                  axis.range._bins.BBmin, axis.range._bins.BBmax);
        break;
    }
    if (!inside) return false;
  }
  return true;
}

void release(ZALChunkWriter* writer) {
  if (writer == nullptr) return;
  std::free(writer->axes);
  std::free(writer);
}

}  // namespace
}  // namespace daveda

namespace daveda {
namespace {

// A writer of points first to first + points - 1 of a data set with this
// header, once the header is checked; null with a message.
ZALChunkWriter* make_writer(std::FILE* fp, const ZAT* header, int32_t first, int32_t points, bool part) {
  if (fp == nullptr) {
    report(DAVEDA_MSG_NO_OUTPUT_STREAM, kNoLine);
    return nullptr;
  }
  if (header == nullptr) {
    report(DAVEDA_MSG_NO_RECORD_TO_WRITE, kNoLine);
    return nullptr;
  }
  if (!check_header(*header, points)) return nullptr;
  if (first < 0 || points > INT32_MAX - first) {
    report(DAVEDA_MSG_PART_FIRST, kNoLine, points, first);
    return nullptr;
  }
  auto* writer = static_cast<ZALChunkWriter*>(std::malloc(sizeof(ZALChunkWriter)));
  std::size_t bytes = static_cast<std::size_t>(header->num_of_dimensions) * sizeof(AxisSpec);
  AxisSpec* axes = writer != nullptr ? static_cast<AxisSpec*>(std::malloc(bytes)) : nullptr;
  if (axes == nullptr) {
    std::free(writer);
    report(DAVEDA_MSG_CHUNK_WRITER_ALLOCATION, kNoLine);
    return nullptr;
  }
  std::memcpy(axes, header->axis, bytes);
  for (int a = 0; a < header->num_of_dimensions; ++a) axes[a].coordinate = nullptr;
  *writer = ZALChunkWriter{fp, axes, header->num_of_dimensions, points, 0, first, part, false};
  return writer;
}

}  // namespace
}  // namespace daveda

extern "C" ZALChunkWriter* ZALWriteHeader(FILE* fp, const ZAT* header, const char* msg, int32_t points) {
  daveda::clear_last_error();
  ZALChunkWriter* writer = daveda::make_writer(fp, header, 0, points, false);
  if (writer == nullptr) return nullptr;
  // The header as ZALWrite writes it for a record of that many points.
  ZAT shown = *header;
  shown.num_of_points = points;
  daveda::PosixNumbers posix;
  daveda::LineSink out(fp);
  daveda::write_header(out, shown, msg);
  if (!out.pass()) {
    daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
    daveda::release(writer);
    return nullptr;
  }
  return writer;
}

namespace {

// Whether more may be written through the writer: false, after the message,
// for none or one that failed.
bool takes_more(const ZALChunkWriter* writer) {
  if (writer == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_WRITER, daveda::kNoLine);
    return false;
  }
  if (writer->failed) {
    daveda::report(DAVEDA_MSG_CHUNK_WRITER_FAILED, daveda::kNoLine);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int ZALWriteChunk(ZALChunkWriter* writer, const ZAT* chunk) {
  daveda::clear_last_error();
  if (!takes_more(writer)) return 0;
  if (chunk == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_WRITE, daveda::kNoLine);
    writer->failed = true;
    return 0;
  }
  if (!daveda::check_chunk(*writer, *chunk)) {
    writer->failed = true;
    return 0;
  }
  daveda::PosixNumbers posix;
  daveda::LineSink out(writer->fp);
  daveda::write_points(out, *chunk);
  if (!out.pass()) {
    daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
    writer->failed = true;
    return 0;
  }
  writer->written += chunk->num_of_points;
  return 1;
}

extern "C" int ZALWriteEnd(ZALChunkWriter* writer) {
  daveda::clear_last_error();
  if (writer == nullptr) {
    daveda::report(DAVEDA_MSG_NO_CHUNK_WRITER, daveda::kNoLine);
    return 0;
  }
  bool written = false;
  if (writer->failed) {
    daveda::report(DAVEDA_MSG_CHUNKS_FAILED, daveda::kNoLine);
  } else if (writer->written != writer->declared) {
    daveda::report(DAVEDA_MSG_CHUNKS_SHORT, daveda::kNoLine, writer->written, writer->declared);
  } else {
    daveda::LineSink out(writer->fp);
    if (!writer->part) daveda::write_trailer(out);
    written = out.finish();
    if (!written) daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
  }
  daveda::release(writer);
  return written ? 1 : 0;
}

extern "C" void ZALAbandonChunks(ZALChunkWriter* writer) { daveda::release(writer); }

extern "C" ZALChunkWriter* ZALWritePart(FILE* fp, const ZAT* header, int32_t first, int32_t points) {
  daveda::clear_last_error();
  return daveda::make_writer(fp, header, first, points, true);
}

extern "C" int ZALJoinPart(ZALChunkWriter* writer, FILE* part, int32_t points) {
  daveda::clear_last_error();
  if (!takes_more(writer)) return 0;
  bool refused = true;
  if (writer->part) {
    daveda::report(DAVEDA_MSG_PART_OF_PART, daveda::kNoLine);
  } else if (part == nullptr) {
    daveda::report(DAVEDA_MSG_NO_PART, daveda::kNoLine);
  } else if (points < 0) {
    daveda::report(DAVEDA_MSG_NEGATIVE_POINTS, daveda::kNoLine, points);
  } else if (points > writer->declared - writer->written) {
    daveda::report(DAVEDA_MSG_CHUNK_TOO_MANY, daveda::kNoLine, points, writer->written, writer->declared);
  } else {
    refused = false;
  }
  if (refused) {
    writer->failed = true;
    return 0;
  }
  // The part's bytes as they are: its points were checked when it was
  // written, against the same header. Without memory for the buffer, the
  // bytes go through a small one on the stack, as the writer's lines do.
  constexpr std::size_t kCopyBytes = std::size_t{1} << 16;
  constexpr std::size_t kSmallCopyBytes = 4096;
  char small[kSmallCopyBytes];
  char* held = static_cast<char*>(std::malloc(kCopyBytes));
  char* buffer = held != nullptr ? held : small;
  const std::size_t room = held != nullptr ? kCopyBytes : kSmallCopyBytes;
  bool copied = true;
  int error = 0;
  for (;;) {
    errno = 0;
    std::size_t n = std::fread(buffer, 1, room, part);
    if (n > 0 && std::fwrite(buffer, 1, n, writer->fp) != n) {
      daveda::report(DAVEDA_MSG_WRITE_FAILED, daveda::kNoLine);
      copied = false;
      break;
    }
    if (n < room) {
      if (std::ferror(part)) error = errno != 0 ? errno : EIO;
      break;
    }
  }
  std::free(held);
  if (error != 0) {
    daveda::report(DAVEDA_MSG_PART_READ_ERROR, daveda::kNoLine, std::strerror(error));
    copied = false;
  }
  if (!copied) {
    writer->failed = true;
    return 0;
  }
  writer->written += points;
  return 1;
}
