// What follows from an axis's declaration, shared by the reader and the
// point access (the C calls in zal.h give it to every other layer).
#pragma once

#include <cstdint>

#include "zal.h"

namespace daveda {

// range_min, range_max and voronoi_r from the type and range of an Integer,
// Real, Quantized or Sampled axis.
void set_extent(AxisSpec& axis);

// The centre of a bin: zero_val + bin * step_size, formed in double.
float bin_centre(const UniformBins& bins, std::int32_t bin);

}  // namespace daveda
