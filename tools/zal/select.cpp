// zal select: a data set of some of the axes and points of another.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <memory>
#include <charconv>
#include <system_error>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "commands.hpp"
#include "derived_sets.hpp"
#include "output.hpp"
#include "values.hpp"
#include "where.hpp"

namespace zal_tool {
namespace {

// A uniform double in [0, 1) from 53 bits of the generator: the same on
// every platform for the same seed, as the generator is.
double uniform(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

// n of the points, each set of n equally likely, in their order (Knuth's
// selection sampling).
std::vector<int> sample_of(const std::vector<int>& points, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<int> chosen;
  chosen.reserve(n);
  std::size_t left = points.size();
  for (int p : points) {
    if (chosen.size() == n) break;
    if (uniform(random) * static_cast<double>(left) < static_cast<double>(n - chosen.size())) chosen.push_back(p);
    --left;
  }
  return chosen;
}

}  // namespace

int select(const Selection& options) {
  // The expression is parsed before a byte is read, so that a fault in it
  // is a wrong command line.
  std::optional<Condition> condition;
  try {
    if (!options.where.empty()) condition.emplace(options.where);
  } catch (const ExpressionError& error) {
    for (const std::string& line : error.lines) report(line);
    return kUsage;
  }
  zal::DataSet set;
  if (!read_data_set(options.file, set)) return kRefused;

  std::vector<int> axes;
  if (options.axes.empty()) {
    for (int a = 0; a < set.dimensions(); ++a) axes.push_back(a);
  } else {
    std::optional<std::vector<int>> chosen = find_axes(set, options.axes, options.file);
    if (!chosen) return kRefused;
    axes = std::move(*chosen);
  }

  std::vector<int> points;
  try {
    if (condition) condition->bind(set, options.file);
  } catch (const ExpressionError& error) {
    for (const std::string& line : error.lines) report(line);
    return kRefused;
  }
  for (int p = 0; p < set.points(); ++p) {
    if (!condition || condition->holds(p)) points.push_back(p);
  }
  auto limit = [&](long long n) { return static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(points.size()))); };
  if (options.head >= 0) points.resize(limit(options.head));
  if (options.tail >= 0) points.erase(points.begin(), points.end() - static_cast<std::ptrdiff_t>(limit(options.tail)));
  if (options.sample >= 0) {
    std::uint64_t seed = options.seeded ? options.seed : (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    points = sample_of(points, limit(options.sample), seed);
  }

  try {
    zal::DataSet selected = zal::DataSet::allocate(static_cast<int>(axes.size()), static_cast<int>(points.size()));
    ZAT& out = selected.raw();
    out.format_version = set.raw().format_version;
    for (std::size_t a = 0; a < axes.size(); ++a) {
      const AxisSpec& from = set.raw().axis[axes[a]];
      AxisSpec& to = out.axis[a];
      copy_declarations(from, to);
      for (std::size_t i = 0; i < points.size(); ++i) to.coordinate[i] = from.coordinate[points[i]];
      // A column without a number keeps the box as declared.
      if (options.refit) ZALFitBox(&to, out.num_of_points);
    }
    copy_context(set, selected);
    out.certified = 1;
    return write_set(selected, options.out) ? kOk : kRefused;
  } catch (const zal::Error& error) {
    report(options.file + ": " + error.what());
    return kRefused;
  }
}

Run declare_select(CLI::App& command) {
  auto o = std::make_shared<Selection>();
  Selection& selection = *o;
  command.add_option("FILE", selection.file, "ZAL file")->required();
  command.add_option("--axes", selection.axes, "a,b,...: the axes to keep, in this order, by label or index (default: all)");
  command.add_option("--where", selection.where, "EXPR: the points to keep (below)");
  // A count of points: a whole number, 0 or more, that fits.
  const CLI::Validator count(
      [](std::string& value) -> std::string {
        long long n = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, n);
        if (value.empty() || error != std::errc() || stop != end || n < 0) {
          return "'" + shown(value) + "' is not a number of points (a whole number, 0 or more)";
        }
        return "";
      },
      "N");
  CLI::Option* head = command.add_option("--head", selection.head, "N: the first N points")->check(count);
  CLI::Option* tail = command.add_option("--tail", selection.tail, "N: the last N points")->check(count);
  CLI::Option* sample =
      command.add_option("--sample", selection.sample, "N: N points drawn at random, in their order")->check(count);
  head->excludes(tail)->excludes(sample);
  tail->excludes(sample);
  CLI::Option* seed =
      command.add_option("--seed", selection.seed, "S: the seed of --sample, which then draws the same points every time")
          ->needs(sample);
  command.add_flag("--refit", selection.refit,
                   "Shrink each bounding box to the selected values (by default ranges and boxes stay as declared)");
  command.add_option("-o,--output", selection.out, output_help("Output file (default: standard output)"));
  return {[o, seed] {
            o->seeded = seed->count() > 0;
            return select(*o);
          },
          [o] { return o->file; }};
}

}  // namespace zal_tool
