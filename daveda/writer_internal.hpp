// The writer's parts, shared by ZALWrite (writer.cpp), the threads that
// format points (parallel_writer.cpp) and the chunk writer
// (chunk_writer.cpp): the bytes of each part are the canonical layout's.
#pragma once

#include <cstddef>

#include "line_sink.hpp"
#include "zal.h"

namespace daveda {

// Everything before the first point, for a record of zat.num_of_points
// points: the header, the message as comments, the layout and "Data (N
// Records)".
void write_header(LineSink& out, const ZAT& zat, const char* msg);

// The points of zat, a line each, with threads where the setting allows.
void write_points(LineSink& out, const ZAT& zat);

// "End Data" and the comments after it.
void write_trailer(LineSink& out);

// The most bytes a point of zat can take.
std::size_t point_bound(const ZAT& zat);

// Points from to to as lines of at most kMaxWrittenLine bytes, formatted at
// out (room for point_bound bytes a point); returns the end of what it wrote.
char* format_points(const ZAT& zat, int from, int to, char* out);

}  // namespace daveda
