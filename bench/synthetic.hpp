// Synthetic data sets for the benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "daveda/zal.h"

namespace bench {

// Fills zat (reset beforehand) with points x axes. The default mix of 8 axes is
// 4 Real with four-decimal values in [-1000, 1000], 2 Integer in
// [-100000, 100000], 1 Quantized (Uniform) and 1 Sampled (Periodic,Uniform);
// other axis counts repeat that mix.
bool make_data_set(int axes, int points, std::uint64_t seed, ZAT* zat);

// Writes such a data set to path with ZALWrite.
bool write_data_set(int axes, int points, const std::string& path);

}  // namespace bench
