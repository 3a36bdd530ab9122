// zal select, concat and context: data sets made from parts of others.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "values.hpp"
#include "where.hpp"

namespace zal_tool {
namespace {

// The axis's declarations (names, type, range, box) without its values.
void copy_declarations(const AxisSpec& from, AxisSpec& to) {
  Coordinate* column = to.coordinate;
  to = from;
  to.coordinate = column;
}

bool write_set(const zal::DataSet& set, const std::string& out) {
  std::string name = out.empty() || out == "-" ? "-" : out;
  return write_output(out, [&](std::FILE* fp) { return write_data_set(fp, set, "", name); });
}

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

namespace {

std::string modifiers_text(int bits) {
  char buffer[ZAL_MODIFIER_LABEL_SIZE];
  ZALAxisTypeModifierLabel(bits, buffer);
  return buffer[0] != '\0' ? buffer : "(none)";
}

// Why axis b of a later file cannot join axis a of the first
// (ZALCompareAxes), or "".
std::string mismatch(const AxisSpec& a, const AxisSpec& b) {
  auto quoted = [](const char* text) {
    std::string q(1, '\'');
    q.append(text).push_back('\'');
    return q;
  };
  switch (ZALCompareAxes(&a, &b)) {
    case ZAL_AXES_LABEL: return "label " + quoted(b.axis_label) + " where the first has " + quoted(a.axis_label);
    case ZAL_AXES_CLASS:
      return "class " + quoted(b.axis_class_label) + " where the first has " + quoted(a.axis_class_label);
    case ZAL_AXES_TYPE:
      return std::string("type ") + ZALAxisTypeLabel(b.axis_type) + " where the first has " +
             ZALAxisTypeLabel(a.axis_type);
    case ZAL_AXES_MODIFIERS:
      return "modifiers " + modifiers_text(b.axis_type_modifiers) + " where the first has " +
             modifiers_text(a.axis_type_modifiers);
    case ZAL_AXES_ORIGIN:
      return "bin origin " + fixed4(b.range._bins.zero_val) + " where the first has " + fixed4(a.range._bins.zero_val);
    case ZAL_AXES_STEP:
      return "step size " + fixed4(b.range._bins.step_size) + " where the first has " + fixed4(a.range._bins.step_size);
    default: return "";
  }
}

// Widens a's range and box to hold b's.
void unite(AxisSpec& a, const AxisSpec& b) {
  if (a.axis_type == ZAL_REAL) {
    MinMaxReal& r = a.range._reals;
    const MinMaxReal& o = b.range._reals;
    r = {std::min(r.min, o.min), std::max(r.max, o.max), std::min(r.BBmin, o.BBmin), std::max(r.BBmax, o.BBmax)};
  } else if (is_binned(a)) {
    UniformBins& r = a.range._bins;
    const UniformBins& o = b.range._bins;
    r.min = std::min(r.min, o.min);
    r.max = std::max(r.max, o.max);
    r.BBmin = std::min(r.BBmin, o.BBmin);
    r.BBmax = std::max(r.BBmax, o.BBmax);
  } else {
    MinMaxInt& r = a.range._ints;
    const MinMaxInt& o = b.range._ints;
    r = {std::min(r.min, o.min), std::max(r.max, o.max), std::min(r.BBmin, o.BBmin), std::max(r.BBmax, o.BBmax)};
  }
}

}  // namespace

int concat(const std::vector<std::string>& files, const std::string& out) {
  std::vector<zal::DataSet> sets(files.size());
  long long total = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!read_data_set(files[f], sets[f])) return kRefused;
    const zal::DataSet& first = sets.front();
    const zal::DataSet& set = sets[f];
    if (set.dimensions() != first.dimensions()) {
      report(files[f] + ": " + counted(set.dimensions(), "axis", "axes") + " where " + files.front() + " has " +
             std::to_string(first.dimensions()));
      return kRefused;
    }
    for (int a = 0; a < set.dimensions(); ++a) {
      std::string why = mismatch(first.raw().axis[a], set.raw().axis[a]);
      if (!why.empty()) {
        report(files[f] + ": axis " + std::to_string(a) + " ('" + set.raw().axis[a].axis_label + "') has " +
               why.replace(why.find("the first"), 9, files.front()));
        return kRefused;
      }
    }
    total += set.points();
    if (total > std::numeric_limits<std::int32_t>::max()) {
      report(files[f] + ": the files hold more than " + std::to_string(std::numeric_limits<std::int32_t>::max()) +
             " points together, more than a data set holds");
      return kRefused;
    }
  }
  try {
    const zal::DataSet& first = sets.front();
    zal::DataSet joined = zal::DataSet::allocate(first.dimensions(), static_cast<int>(total));
    ZAT& z = joined.raw();
    z.format_version = first.raw().format_version;
    for (int a = 0; a < z.num_of_dimensions; ++a) {
      copy_declarations(first.raw().axis[a], z.axis[a]);
      std::size_t at = 0;
      for (const zal::DataSet& set : sets) {
        const AxisSpec& from = set.raw().axis[a];
        unite(z.axis[a], from);
        auto n = static_cast<std::size_t>(set.points());
        if (n > 0) std::memcpy(z.axis[a].coordinate + at, from.coordinate, n * sizeof(Coordinate));
        at += n;
      }
    }
    copy_context(first, joined);
    z.certified = 1;
    return write_set(joined, out) ? kOk : kRefused;
  } catch (const zal::Error& error) {
    report(files.front() + ": " + error.what());
    return kRefused;
  }
}

int context(const std::string& file, const std::vector<std::string>& sets, const std::vector<std::string>& unsets,
            const std::string& out) {
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  if (sets.empty() && unsets.empty()) {
    for (auto [name, value] : set.context_variables()) {
      std::printf("%s = %s\n", shown(std::string(name)).c_str(), shown(std::string(value)).c_str());
    }
    return kOk;
  }
  std::vector<bool> removed = remove_context(set, unsets);
  for (std::size_t u = 0; u < unsets.size(); ++u) {
    if (!removed[u]) report(file + ": warning: --unset " + unsets[u] + ": there is no context variable '" + unsets[u] + "'");
  }
  try {
    set_context(set, sets, "--set");
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }
  return write_set(set, out) ? kOk : kRefused;
}

}  // namespace zal_tool
