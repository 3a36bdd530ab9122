// Allocation of a record's arrays, shared by ZALAlloc and the reader.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zal.h"

namespace daveda {

// An array of dims axis records with null coordinate pointers; null when it
// cannot be had (a negative or unrepresentable count included).
AxisSpec* allocate_axes(int dims);

// A coordinate array of points values (present even for 0 points); null when
// it cannot be had.
Coordinate* allocate_coordinates(int points);

// Asks the system to back the whole 2 MiB pages inside a large block with
// huge pages: a column filled at once then takes one page fault in 512.
void prefer_huge_pages(void* block, std::size_t size);

// The next size of an array that grows as the input arrives (the axis
// array, the columns): doubled, up to the count declared.
inline int next_capacity(int capacity, int points) { return capacity > points / 2 ? points : capacity * 2; }

// Makes every column hold capacity values, in axis order: -1, or the axis
// whose column could not grow (the ones before it have).
inline int grow_columns_to(ZAT& zat, int capacity) {
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    void* grown = std::realloc(zat.axis[a].coordinate, static_cast<std::size_t>(capacity) * sizeof(Coordinate));
    if (grown == nullptr) return a;
    zat.axis[a].coordinate = static_cast<Coordinate*>(grown);
    prefer_huge_pages(grown, static_cast<std::size_t>(capacity) * sizeof(Coordinate));
  }
  return -1;
}

// The text of a 64-byte field, which a caller may have filled to its last byte.
inline std::string_view label_view(const char (&text)[ZAL_LABEL_SIZE]) {
  return std::string_view(text, strnlen(text, ZAL_LABEL_SIZE));
}

}  // namespace daveda
