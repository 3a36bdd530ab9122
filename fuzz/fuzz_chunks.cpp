// Any bytes read in chunks of several sizes, piece by piece, in place and
// with threads over small blocks: the chunks joined are the record a whole
// read gives, with its result, messages, last error and stream position.
// A record that reads is then written in chunks, which must give the bytes
// ZALWrite gives, with one thread and with several.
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
      }
      daveda::set_block_bytes_for_testing(0, 0);
      ZALSetThreads(previous);
    }
    ZALSetMessageHandler(previous_handler, previous_user);
  }
  ZALFree(&whole.zat);
  return 0;
}
