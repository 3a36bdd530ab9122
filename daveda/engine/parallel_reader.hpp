// A data section read with several threads: blocks of the stream, cut after
// a newline, parsed side by side into the columns, each block where its
// values belong. From a regular file (left bytes from start on), each
// thread reads the blocks it parses itself; from any other stream, the
// calling thread reads them (block_sources.hpp). The chain that orders and
// lands them is the same for both (block_chain.hpp).
#pragma once

#include <cstdio>

#include <sys/types.h>

#include "engine/tokenizer.hpp"
#include "engine/window.hpp"
#include "zal.h"

namespace daveda {

// Reads the values of the data section from its first piece on, as far as
// it can while every block is as plain as blocks come (whole lines of at
// most 255 bytes without NUL or comment, every value inside its box, the
// data going on past the block); it stops before the first block that is
// not, which the caller reads on its own, the same way a single thread reads
// every block. Returns the values read; the columns, their capacity and the
// tokenizer's line counter stand as reading them one by one would leave
// them, and the window holds the bytes read from there on. The tokenizer
// must stand at the end of a piece, outside a comment (else nothing is read
// here). No message is given here: what went wrong in a block shows again
// when the caller reads it.
// The blocks read ahead and not landed go to the window, which owns them
// while it takes from them. Blocks are block_size bytes (0 for
// block_bytes()).
long long read_in_parallel(TokenizerState& ts, std::FILE* fp, ZAT& zat, int& capacity, StreamWindow& window,
                           off_t start, long long left, int threads, long long total, std::size_t block_size = 0);

}  // namespace daveda
