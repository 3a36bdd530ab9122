// The reader's first part, for ZALRead and for reading a data set in chunks:
// the layout, everything up to and including "Data (N Records)". The values
// that follow are the data section's (engine/data_section.hpp).
#pragma once

#include <cstdio>

#include "engine/tokenizer.hpp"
#include "zal.h"

namespace daveda {

// How a read ended: FailedBeforeAllocation is the axis count being refused,
// where the record is left as it was; FailedBeforeColumns a fault before any
// column exists, when the axis array may be shorter than the declared count.
enum class Outcome { Read, Failed, FailedBeforeColumns, FailedBeforeAllocation };

// Resets ts, sets the format's comment character and single tokens on it,
// and reads a layout from fp into zat (which must be empty): the version,
// the axes, the context and the declared count in num_of_points. Read, or
// the failure after its message, with zat to be released by
// release_failed_read. The stream is read piece by piece; the caller holds
// its lock and has set ts.stream_locked.
Outcome read_layout(TokenizerState& ts, std::FILE* fp, ZAT& zat);

// Releases what a read that ended with outcome left in zat.
void release_failed_read(Outcome outcome, ZAT& zat);

}  // namespace daveda
