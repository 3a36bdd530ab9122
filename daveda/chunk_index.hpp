// The starts of a data section's points: one pass over its bytes that counts
// its tokens as the tokenizer takes them and lists the lines where points
// begin, for reads that start there (ZALIndexChunks, ZALSeekChunks).
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/tokenizer.hpp"
#include "zal.h"

namespace daveda {

// Where the data section's bytes begin in the stream, as the layout's read
// left the tokenizer: offset is the first byte not yet tokenized, lines the
// pieces wholly read before it, and piece_bytes how far into its piece it
// lies (0 at the start of a line, when line_start is set).
struct DataStart {
  long long offset = -1;  // -1: the stream cannot tell its position
  long long lines = 0;
  std::size_t piece_bytes = 0;
  bool line_start = false;
};

// What the index scan is asked for: the data's shape and how far apart the
// starts lie.
struct IndexRequest {
  const TokenizerState* classes;  // the format's syntax, set on a tokenizer
  int dimensions;
  std::int32_t declared;
  std::int32_t points_apart;
  long long bytes_apart;
};

// Scans fp from start (seeking there first) and lists the starts into a
// block from malloc: true, or false after the message (a read error, no
// memory), with nothing left to release. The caller holds the stream's lock
// and puts the stream back afterwards.
bool index_data_section(std::FILE* fp, const DataStart& start, const IndexRequest& request, ZALChunkStart** starts,
                        std::int32_t* count);

}  // namespace daveda
