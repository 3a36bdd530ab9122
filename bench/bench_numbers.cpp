// Number conversion: the library's paths against strtod and snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "number_format.hpp"
#include "number_parse.hpp"
#include "zal.h"

namespace {

// Builds the 4096 texts that every benchmark here draws on. The generator has a fixed seed, so
// competing paths are timed on the same numbers in the same order. The count is a power of two,
// which lets the timing loops wrap their index with & 4095 instead of a division.
std::vector<std::string> decimals() {
  std::mt19937 random(1);
  std::vector<std::string> out;
  for (int i = 0; i < 4096; ++i) {
    char buffer[32];
    // The remainder runs from 0 to 20000000 and is made signed before the subtraction, which would
    // otherwise wrap for the lower half. A draw of 12345678 becomes 2345678 and prints as
    // "234.5678"; the ends are -1000.0000 and 1000.0000.
    std::snprintf(buffer, sizeof buffer, "%.4f", (static_cast<int>(random() % 20000001) - 10000000) / 10000.0);
    out.push_back(buffer);
  }
  return out;
}

void ParseDouble(benchmark::State& state) {
  std::vector<std::string> values = decimals();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(daveda::parse_double(values[i++ & 4095]));
}
BENCHMARK(ParseDouble);

void Strtod(benchmark::State& state) {
  std::vector<std::string> values = decimals();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(std::strtod(values[i++ & 4095].c_str(), nullptr));
}
BENCHMARK(Strtod);

void FormatFixed4(benchmark::State& state) {
  std::vector<std::string> values = decimals();
  std::vector<float> floats;
  // The texts are turned into floats before the timed loop, so only the formatting is measured.
  for (const std::string& v : values) floats.push_back(std::strtof(v.c_str(), nullptr));
  char buffer[64];
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(daveda::format_fixed4(floats[i++ & 4095], buffer));
}
BENCHMARK(FormatFixed4);

void Snprintf(benchmark::State& state) {
  std::vector<std::string> values = decimals();
  std::vector<float> floats;
  for (const std::string& v : values) floats.push_back(std::strtof(v.c_str(), nullptr));
  char buffer[64];
  std::size_t i = 0;
  for (auto _ : state) {
    // The width of 6 never pads: the shortest result, such as "0.0000", already has six
    // characters.
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%6.4f", static_cast<double>(floats[i++ & 4095])));
  }
}
BENCHMARK(Snprintf);

// The text that reads back as each stored float (zal csv, stats): four
// decimals where they do, else the shortest decimal. Both kinds of value.
std::vector<float> exact_values(bool four_decimals) {
  std::vector<std::string> values = decimals();
  std::vector<float> floats;
  std::mt19937 random(2);
  for (const std::string& v : values) {
    float f = std::strtof(v.c_str(), nullptr);
    // Scaling moves the digits past the fourth decimal: 234.5678 becomes about 0.2345678, plus at
    // most 0.000000999. The second generator is drawn from only in this case.
    floats.push_back(four_decimals ? f : f * 1e-3f + static_cast<float>(random() % 1000) * 1e-9f);
  }
  return floats;
}

void FormatExactFourDecimals(benchmark::State& state) {
  std::vector<float> floats = exact_values(true);
  char buffer[ZAL_NUMBER_SIZE];
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ZALFormatExact(floats[i++ & 4095], buffer));
}
BENCHMARK(FormatExactFourDecimals);

void FormatExactShortest(benchmark::State& state) {
  std::vector<float> floats = exact_values(false);
  char buffer[ZAL_NUMBER_SIZE];
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ZALFormatExact(floats[i++ & 4095], buffer));
}
BENCHMARK(FormatExactShortest);

void FormatReal(benchmark::State& state) {
  std::vector<float> floats = exact_values(true);
  char buffer[ZAL_NUMBER_SIZE];
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ZALFormatReal(floats[i++ & 4095], buffer));
}
BENCHMARK(FormatReal);

}  // namespace

BENCHMARK_MAIN();
