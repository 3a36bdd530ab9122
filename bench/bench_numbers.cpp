// Number conversion: the library's paths against strtod and snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "number_format.hpp"
#include "number_parse.hpp"

namespace {

std::vector<std::string> decimals() {
  std::mt19937 random(1);
  std::vector<std::string> out;
  for (int i = 0; i < 4096; ++i) {
    char buffer[32];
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
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%6.4f", static_cast<double>(floats[i++ & 4095])));
  }
}
BENCHMARK(Snprintf);

}  // namespace

BENCHMARK_MAIN();
