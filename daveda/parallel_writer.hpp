// Points written with threads: blocks of points formatted by worker threads
// side by side, and written in order by the calling thread.
#pragma once

#include "line_sink.hpp"
#include "zal.h"

namespace daveda {

// Writes the points of zat to out with workers threads beside the calling
// one: false when the memory or the threads could not be had, and nothing
// was written then.
bool write_points_in_parallel(LineSink& out, const ZAT& zat, int workers);

}  // namespace daveda
