/*
 * Fills a ZAT with repeatable random columns and can write it to a file. The axis index modulo 8
 * picks the kind of column, and one seeded generator runs through the axes in order, so a column's
 * values depend on the seed, the point count and the axes before it. The writer resets the ZAT,
 * fills it with a fixed seed, writes it and frees it on every path.
 */
#include "synthetic.hpp"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace bench {

bool make_data_set(int axes, int points, std::uint64_t seed, ZAT* zat) {
  if (!ZALAlloc(axes, points, zat)) return false;
  std::mt19937_64 random(seed);
  for (int a = 0; a < axes; ++a) {
    AxisSpec& axis = zat->axis[a];
    std::snprintf(axis.axis_label, sizeof axis.axis_label, "axis%d", a);
    int kind = a % 8;
    if (kind < 4) {
      std::strcpy(axis.axis_class_label, "Position");
      axis.axis_type = ZAL_REAL;
      axis.axis_type_modifiers = 0;
      axis.range._reals = {-1000.0f, 1000.0f, -1000.0f, 1000.0f};
      for (int p = 0; p < points; ++p) {
        long units = static_cast<long>(random() % 20000001) - 10000000;  // four decimals
        axis.coordinate[p].real = static_cast<float>(static_cast<double>(units) / 10000.0);
      }
    } else if (kind < 6) {
      std::strcpy(axis.axis_class_label, "Intensity");
      axis.axis_type = ZAL_INTEGER;
      axis.axis_type_modifiers = 0;
      axis.range._ints = {-100000, 100000, -100000, 100000};
      for (int p = 0; p < points; ++p) {
        axis.coordinate[p].integer = static_cast<std::int32_t>(random() % 200001) - 100000;
      }
    } else {
      std::strcpy(axis.axis_class_label, "Orientation");
      axis.axis_type = kind == 6 ? ZAL_QUANTIZED : ZAL_SAMPLED;
      axis.axis_type_modifiers = kind == 6 ? ZAL_UNIFORM : (ZAL_PERIODIC | ZAL_UNIFORM);
      axis.range._bins = {0, 359, 0.5f, 1.0f, 0, 359};
      for (int p = 0; p < points; ++p) axis.coordinate[p].integer = static_cast<std::int32_t>(random() % 360);
    }
  }
  zat->certified = 1;
  return true;
}

bool write_data_set(int axes, int points, const std::string& path) {
  ZAT zat;
  ZALInit(&zat);
  bool ok = make_data_set(axes, points, 42, &zat);
  // The file is opened only once the data exists, so a failed fill leaves a file already at path
  // untouched.
  std::FILE* fp = ok ? std::fopen(path.c_str(), "w") : nullptr;
  ok = fp != nullptr && ZALWrite(fp, &zat, "synthetic benchmark data") == 1;
  // fclose comes first in the condition so that it runs even after a failed write; its own
  // failure, such as a last flush that finds the disk full, also makes the result false.
  if (fp != nullptr) ok = std::fclose(fp) == 0 && ok;
  ZALFree(&zat);
  return ok;
}

}  // namespace bench
