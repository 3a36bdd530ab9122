// Any bytes read in chunks of several sizes, piece by piece, in place and
// with threads over small blocks: the chunks joined are the record a whole
// read gives, with its result, messages, last error and stream position.
// The index of the bytes, and reads from its starts (to the end, and each
// share alone), must agree with the whole read from that point on. A record
// that reads is then written in chunks, and in parts joined, which must give
// the bytes ZALWrite gives, with one thread and with several.
#include <cstddef>
#include <cstdint>

#include "chunks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReadResult whole;
  std::string differs = fuzz::read_in_chunks_every_way(data, size, {1, 2, 5, 64}, {3, 64}, &whole);
  if (!differs.empty()) {
    std::fprintf(stderr, "reading in chunks differs: %s\n", differs.c_str());
    std::abort();
  }
  // About six starts, so that a large input stays quick.
  std::size_t lines = fuzz::index_of(data, size, fuzz::Way::InPlace, 1, 0).size();
  int apart = static_cast<int>(lines / 6) + 1;
  differs = fuzz::read_from_starts_every_way(data, size, {1, 64}, apart);
  if (!differs.empty()) {
    std::fprintf(stderr, "reading from a start differs: %s\n", differs.c_str());
    std::abort();
  }
  if (whole.result) {
    // Refusals are compared by result; their messages are not wanted here.
    std::string messages;
    void* previous_user = nullptr;
    ZALMessageHandler previous_handler = ZALGetMessageHandler(&previous_user);
    ZALSetMessageHandler(fuzz::collect, &messages);
    for (int threads : {1, 4}) {
      int previous = ZALSetThreads(threads);
      daveda::set_block_bytes_for_testing(threads > 1 ? 512 : 0, 3);
      int written = 0;
      std::string bytes = fuzz::write_to_string(whole.zat, "chunks", written);
      for (int chunk_points : {1, 2, 7}) {
        int in_chunks = 0;
        std::string chunked = fuzz::write_in_chunks(whole.zat, "chunks", chunk_points, in_chunks);
        FUZZ_REQUIRE(in_chunks == written);
        if (written) FUZZ_REQUIRE(chunked == bytes);
        int in_parts = 0;
        std::string joined = fuzz::write_in_parts(whole.zat, "chunks", chunk_points * 3, chunk_points, in_parts);
        FUZZ_REQUIRE(in_parts == written);
        if (written) FUZZ_REQUIRE(joined == bytes);
      }
      daveda::set_block_bytes_for_testing(0, 0);
      ZALSetThreads(previous);
    }
    ZALSetMessageHandler(previous_handler, previous_user);
  }
  ZALFree(&whole.zat);
  return 0;
}
