// What reads is written, read back to the same data set, and written again to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZALSetMessageHandler([](const char*, void*) {}, nullptr);
  std::FILE* fp = fuzz::open_bytes(data, size);
  ZAT first;
  ZALInit(&first);
  int read = ZALRead(fp, &first);
  std::fclose(fp);
  if (!read) return 0;

  int written = 0;
  std::string text = fuzz::write_to_string(first, "round trip", written);
  // A record that reads may still be refused (a step size below 0.00005
  // shows as 0.0000); then nothing may have been written.
  if (!written) {
    FUZZ_REQUIRE(text.empty());
  } else {
    ZAT second;
    ZALInit(&second);
    FUZZ_REQUIRE(fuzz::read_string(text, second) == 1);
    fuzz::require_same(first, second);
    int again = 0;
    FUZZ_REQUIRE(fuzz::write_to_string(second, "round trip", again) == text && again == 1);
    ZALFree(&second);
  }
  ZALFree(&first);
  return 0;
}
