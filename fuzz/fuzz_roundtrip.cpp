// What reads is written, read back to the same data set, and written again to
// the same bytes; every read gives the same piece by piece, in place and with
// threads, and the writer writes the same bytes with one thread and four.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.hpp"

namespace {

std::string write_with(const ZAT& zat, int threads, int& written) {
  int previous = ZALSetThreads(threads);
  daveda::set_block_bytes_for_testing(threads > 1 ? 512 : 0, 3);
  std::string text = fuzz::write_to_string(zat, "round trip", written);
  daveda::set_block_bytes_for_testing(0, 0);
  ZALSetThreads(previous);
  return text;
}

void require_same_ways(const std::string& text) {
  std::string differs = fuzz::read_every_way(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!differs.empty()) {
    std::fprintf(stderr, "the ways of reading differ: %s\n", differs.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZALSetMessageHandler([](const char*, void*) {}, nullptr);
  fuzz::ReadResult first;
  std::string differs = fuzz::read_every_way(data, size, &first);
  if (!differs.empty()) {
    std::fprintf(stderr, "the ways of reading differ: %s\n", differs.c_str());
    std::abort();
  }
  if (!first.result) {
    ZALFree(&first.zat);
    return 0;
  }

  int written = 0;
  std::string text = write_with(first.zat, 1, written);
  int written4 = 0;
  FUZZ_REQUIRE(write_with(first.zat, 4, written4) == text && written4 == written);
  // A record that reads may still be refused (a step size below 0.00005
  // shows as 0.0000); then nothing may have been written.
  if (!written) {
    FUZZ_REQUIRE(text.empty());
  } else {
    require_same_ways(text);
    ZAT second;
    ZALInit(&second);
    FUZZ_REQUIRE(fuzz::read_string(text, second) == 1);
    fuzz::require_same(first.zat, second);
    int again = 0;
    FUZZ_REQUIRE(fuzz::write_to_string(second, "round trip", again) == text && again == 1);
    ZALFree(&second);
  }
  ZALFree(&first.zat);
  return 0;
}
