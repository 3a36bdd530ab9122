// What follows from an axis's declaration: its continuous extent, the
// centres of its bins, the box its values fill, and whether two axes can
// hold the values of one. The reader, the point access and every layer
// above the library take these from here.
#include <cmath>
#include <cstring>

#include "axes.hpp"
#include "zal.h"

namespace daveda {
namespace {

bool is_binned(int type) { return type == ZAL_QUANTIZED || type == ZAL_SAMPLED; }

// The least and greatest of a column's numbers, or false when it has none.
template <typename T, typename Get>
bool column_extent(const Coordinate* values, std::int32_t points, Get get, T& lo, T& hi) {
  bool any = false;
  for (std::int32_t p = 0; p < points; ++p) {
    T v = get(values[p]);
    if (v != v) continue;  // not-a-number
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  }
  return any;
}

}  // namespace

void set_extent(AxisSpec& axis) {
  switch (axis.axis_type) {
    case ZAL_INTEGER:
      axis.range_min = static_cast<float>(axis.range._ints.min);
      axis.range_max = static_cast<float>(axis.range._ints.max);
      axis.voronoi_r = 0.5f;
      return;
    case ZAL_REAL:
      axis.range_min = axis.range._reals.min;
      axis.range_max = axis.range._reals.max;
      axis.voronoi_r = 0.0f;
      return;
    default: {
      const UniformBins& r = axis.range._bins;
      double zero = r.zero_val;
      double step = r.step_size;
      axis.range_min = static_cast<float>(zero + (static_cast<double>(r.min) - 0.5) * step);
      axis.range_max = static_cast<float>(zero + (static_cast<double>(r.max) + 0.5) * step);
      axis.voronoi_r = static_cast<float>(step / 2);
    }
  }
}

float bin_centre(const UniformBins& bins, std::int32_t bin) {
  // The product first, then the origin, in double; one rounding at the end.
  return static_cast<float>(static_cast<double>(bin) * bins.step_size + bins.zero_val);
}

}  // namespace daveda

extern "C" {

int ZALSetExtent(AxisSpec* axis) {
  if (axis == nullptr) return 0;
  if (axis->axis_type != ZAL_INTEGER && axis->axis_type != ZAL_REAL && !daveda::is_binned(axis->axis_type)) return 0;
  daveda::set_extent(*axis);
  return 1;
}

float ZALBinCentre(const AxisSpec* axis, std::int32_t bin) {
  if (axis == nullptr) return NAN;
  return daveda::bin_centre(axis->range._bins, bin);
}

int ZALFitBox(AxisSpec* axis, std::int32_t points) {
  if (axis == nullptr || points < 0 || (points > 0 && axis->coordinate == nullptr)) return 0;
  const Coordinate* values = axis->coordinate;
  if (axis->axis_type == ZAL_REAL) {
    float lo = 0, hi = 0;
    if (!daveda::column_extent(
            values, points, [](Coordinate c) { return c.real; }, lo, hi))
      return 0;
    axis->range._reals.BBmin = lo;
    axis->range._reals.BBmax = hi;
    return 1;
  }
  bool binned = daveda::is_binned(axis->axis_type);
  if (axis->axis_type != ZAL_INTEGER && !binned) return 0;
  std::int32_t lo = 0, hi = 0;
  if (!daveda::column_extent(
          values, points, [](Coordinate c) { return c.integer; }, lo, hi))
    return 0;
  if (binned) {
    axis->range._bins.BBmin = lo;
    axis->range._bins.BBmax = hi;
  } else {
    axis->range._ints.BBmin = lo;
    axis->range._ints.BBmax = hi;
  }
  return 1;
}

int ZALCompareAxes(const AxisSpec* a, const AxisSpec* b) {
  if (a == nullptr || b == nullptr) return a == b ? ZAL_AXES_AGREE : ZAL_AXES_LABEL;
  if (std::strcmp(a->axis_label, b->axis_label) != 0) return ZAL_AXES_LABEL;
  if (std::strcmp(a->axis_class_label, b->axis_class_label) != 0) return ZAL_AXES_CLASS;
  if (a->axis_type != b->axis_type) return ZAL_AXES_TYPE;
  if (a->axis_type_modifiers != b->axis_type_modifiers) return ZAL_AXES_MODIFIERS;
  if (daveda::is_binned(a->axis_type)) {
    // Compared as stored: two origins that print alike but differ would put
    // the same bin id at two places.
    if (a->range._bins.zero_val != b->range._bins.zero_val) return ZAL_AXES_ORIGIN;
    if (a->range._bins.step_size != b->range._bins.step_size) return ZAL_AXES_STEP;
  }
  return ZAL_AXES_AGREE;
}

}  // extern "C"
