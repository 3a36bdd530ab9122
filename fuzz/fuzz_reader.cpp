// Any bytes through ZALRead: a failure leaves nothing, a success keeps every
// promise of a read record.
#include <cstddef>
#include <cstdint>

#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZALSetMessageHandler([](const char*, void*) {}, nullptr);
  std::FILE* fp = fuzz::open_bytes(data, size);
  ZAT zat;
  ZALInit(&zat);
  if (ZALRead(fp, &zat)) {
    fuzz::require_valid(zat);
  } else {
    fuzz::require_empty(zat);
  }
  std::fclose(fp);
  ZALFree(&zat);
  return 0;
}
