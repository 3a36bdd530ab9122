/*
 * Wraps private anonymous mappings, adding the same slack when mapping and when releasing.
 */
#include "mapped_bytes.hpp"

#include <sys/mman.h>

namespace daveda {

char* map_bytes(std::size_t size) {
  void* bytes = mmap(nullptr, size + kMappedSlack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return bytes == MAP_FAILED ? nullptr : static_cast<char*>(bytes);  // mapped pages are zeros
}

// A smaller size than was mapped can leave tail pages behind.
void unmap_bytes(char* bytes, std::size_t size) {
  if (bytes != nullptr) munmap(bytes, size + kMappedSlack);
}

}  // namespace daveda
