// Any bytes through ZALRead: a failure leaves nothing, a success keeps every
// promise of a read record; and the read gives the same piece by piece, in
// place and with threads over small blocks.
#include <cstddef>
#include <cstdint>

#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReadResult first;
  std::string differs = fuzz::read_every_way(data, size, &first);
  if (!differs.empty()) {
    std::fprintf(stderr, "the ways of reading differ: %s\n", differs.c_str());
    std::abort();
  }
  if (first.result) {
    fuzz::require_valid(first.zat);
  } else {
    fuzz::require_empty(first.zat);
  }
  ZALFree(&first.zat);
  return 0;
}
