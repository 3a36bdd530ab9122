// Record lifecycle: reset, size and release a data set.
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

#include "records_internal.hpp"
#include "zal.h"

namespace daveda {

AxisSpec* allocate_axes(int dims) {
  if (dims < 0) return nullptr;
  // calloc refuses sizes that cannot be represented, and leaves every
  // coordinate pointer null. One record at least, so that an empty array is
  // still an array (malloc of 0 bytes may give null).
  std::size_t count = dims > 0 ? static_cast<std::size_t>(dims) : 1;
  return static_cast<AxisSpec*>(std::calloc(count, sizeof(AxisSpec)));
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A column of this size or more starts on a huge page and, where that adds
// at most an eighth, fills its last one: every page of it can then be huge.
constexpr std::size_t kAlignedColumnBytes = 2 * kHugePage;

}  // namespace

Coordinate* allocate_coordinates(int points) {
  if (points < 0) return nullptr;
  std::size_t count = points > 0 ? static_cast<std::size_t>(points) : 1;
  std::size_t bytes = count * sizeof(Coordinate);
  if (bytes < kAlignedColumnBytes) return static_cast<Coordinate*>(std::malloc(bytes));
  std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  std::size_t size = whole - bytes <= bytes / 8 ? whole : bytes;
  void* column = nullptr;
  if (posix_memalign(&column, kHugePage, size) != 0) return nullptr;
  prefer_huge_pages(column, size);
  return static_cast<Coordinate*>(column);
}

void prefer_huge_pages(void* block, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  if (size < 2 * kHugePage) return;
  auto first = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  auto last = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(std::uintptr_t{kHugePage} - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace daveda

extern "C" {

int ZALInit(ZAT* zat) {
  if (zat == nullptr) return 0;
  zat->certified = 0;
  zat->num_of_dimensions = 0;
  zat->num_of_points = 0;
  zat->axis = nullptr;
  zat->context_list = nullptr;
  return 1;
}

int ZALAlloc(int dims, int points, ZAT* zat) {
  if (zat == nullptr) return 0;
  zat->certified = 0;
  zat->format_version = 1.0f;
  zat->num_of_dimensions = dims;
  zat->num_of_points = points;
  zat->axis = daveda::allocate_axes(dims);
  zat->context_list = nullptr;
  if (zat->axis == nullptr) {
    ZALFree(zat);
    return 0;
  }
  for (int a = 0; a < dims; ++a) {
    zat->axis[a].coordinate = daveda::allocate_coordinates(points);
    if (zat->axis[a].coordinate == nullptr) {
      ZALFree(zat);
      return 0;
    }
  }
  return 1;
}

void ZALFree(ZAT* zat) {
  if (zat == nullptr) return;
  ZALFreeContext(zat);
  ZALFreeCoordinates(zat);
  ZALFreeAxes(zat);
}

void ZALFreeContext(ZAT* zat) {
  if (zat == nullptr) return;
  ContextVariable* node = zat->context_list;
  while (node != nullptr) {
    ContextVariable* next = node->next;
    std::free(node);
    node = next;
  }
  zat->context_list = nullptr;
}

void ZALFreeCoordinates(ZAT* zat) {
  if (zat == nullptr || zat->axis == nullptr) return;
  for (int a = 0; a < zat->num_of_dimensions; ++a) {
    std::free(zat->axis[a].coordinate);
    zat->axis[a].coordinate = nullptr;
  }
}

void ZALFreeAxes(ZAT* zat) {
  if (zat == nullptr) return;
  std::free(zat->axis);
  zat->axis = nullptr;
}

}  // extern "C"
