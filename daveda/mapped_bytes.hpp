// Memory for the large blocks that threads and windows hand about: mapped
// straight from the system rather than taken from the heap, so that it goes
// back to the system when released and never counts against the heap.
#pragma once

#include <cstddef>

namespace daveda {

// Zeroed bytes mapped past the end of every block, for scans that load past
// the text they scan (engine/tokenizer.hpp: kScanSlack).
inline constexpr std::size_t kMappedSlack = 64;

// size bytes, and kMappedSlack more; null when none can be had (the callers
// then do without: a read goes on piece by piece, a write with one thread).
char* map_bytes(std::size_t size);
// Releases what map_bytes(size) gave; null is let pass.
void unmap_bytes(char* bytes, std::size_t size);

}  // namespace daveda
