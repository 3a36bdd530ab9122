// Axis and point access: find an axis, gather, convert or print one point.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "axes.hpp"
#include "messages.hpp"
#include "posix_locale.hpp"
#include "records_internal.hpp"
#include "text.hpp"
#include "zal.h"

namespace daveda {
namespace {

// A point that can be gathered: the record has its axes, every axis its
// column (a failed read leaves the counts but no arrays), and index is in range.
bool gatherable(int index, const ZAT* zat) {
  if (zat == nullptr || zat->axis == nullptr || index < 0 || index >= zat->num_of_points) return false;
  for (int a = 0; a < zat->num_of_dimensions; ++a) {
    if (zat->axis[a].coordinate == nullptr) return false;
  }
  return true;
}

// The caller's array, or a new one of num_of_dimensions elements stored in *P.
template <typename T>
bool output_array(const ZAT* zat, T** P) {
  if (*P != nullptr) return true;
  // At least one element is requested, because malloc(0) may return null and a record without axes
  // would then look like a failed allocation.
  std::size_t count = zat->num_of_dimensions > 0 ? static_cast<std::size_t>(zat->num_of_dimensions) : 1;
  *P = static_cast<T*>(std::malloc(count * sizeof(T)));
  return *P != nullptr;
}

bool has_uniform(const AxisSpec& axis) { return (axis.axis_type_modifiers & ZAL_UNIFORM) != 0; }

}  // namespace
}  // namespace daveda

extern "C" {

// A null id or class_label matches anything, but one of them must be given. Both tests ignore
// ASCII case, and the lowest matching index wins; -1 means no match or no axes.
int ZALGetAxis(const char* id, const char* class_label, const ZAT* zat) {
  if (id == nullptr && class_label == nullptr) return -1;
  if (zat == nullptr || zat->axis == nullptr) return -1;
  for (int a = 0; a < zat->num_of_dimensions; ++a) {
    const AxisSpec& axis = zat->axis[a];
    bool label_matches = id == nullptr || daveda::ascii_iequals(daveda::label_view(axis.axis_label), id);
    bool class_matches =
        class_label == nullptr || daveda::ascii_iequals(daveda::label_view(axis.axis_class_label), class_label);
    if (label_matches && class_matches) return a;
  }
  return -1;
}

// The point is checked before anything is allocated, so a bad index leaves *P as it was. An array
// passed in must hold num_of_dimensions elements; one made here comes from malloc and is the
// caller's to free.
int ZALGetPoint(int index, const ZAT* zat, Coordinate** P) {
  if (P == nullptr || !daveda::gatherable(index, zat)) return 0;
  if (!daveda::output_array(zat, P)) return 0;
  for (int a = 0; a < zat->num_of_dimensions; ++a) (*P)[a] = zat->axis[a].coordinate[index];
  return 1;
}

// Elements are written in axis order, so a return of 0 from inside the loop leaves the earlier
// ones filled and *P still set, with the array belonging to the caller.
int ZALFlattenPoint(int index, const ZAT* zat, float** P) {
  if (P == nullptr || !daveda::gatherable(index, zat)) return 0;
  if (!daveda::output_array(zat, P)) return 0;
  for (int a = 0; a < zat->num_of_dimensions; ++a) {
    const AxisSpec& axis = zat->axis[a];
    const Coordinate& value = axis.coordinate[index];
    switch (axis.axis_type) {
      // A float holds integers exactly only up to 16777216 in magnitude; 16777217 comes out as
      // 16777216.
      case ZAL_INTEGER: (*P)[a] = static_cast<float>(value.integer); break;
      case ZAL_REAL: (*P)[a] = value.real; break;
      case ZAL_QUANTIZED:
      case ZAL_SAMPLED:
        if (!daveda::has_uniform(axis)) {
          daveda::report(DAVEDA_MSG_NONUNIFORM_RECORD, daveda::kNoLine, a);
          return 0;
        }
        (*P)[a] = daveda::bin_centre(axis.range._bins, value.integer);
        break;
      default: return 0;
    }
  }
  return 1;
}

int ZALPrintPoint(int index, const ZAT* zat) {
  // Starting from null makes ZALGetPoint allocate the array, which is why it is freed below.
  Coordinate* point = nullptr;
  if (!ZALGetPoint(index, zat, &point)) return 0;
  {
    daveda::PosixNumbers posix;
    std::fputs("[ ", stdout);
    for (int a = 0; a < zat->num_of_dimensions; ++a) {
      if (zat->axis[a].axis_type == ZAL_REAL) {
        std::printf("%8.5f ", static_cast<double>(point[a].real));
      } else {
        // Binned axes print their bin id, not the centre: a Real 1.5 followed by bin 7 gives "[
        // 1.50000 7 ]".
        std::printf("%d ", point[a].integer);
      }
    }
    std::fputs("]\n", stdout);
  }
  std::free(point);
  return 1;
}

}  // extern "C"
