// zal stats: count, not-a-number count, extremes, mean, standard deviation
// and quantiles of every axis, the points in each bin of binned axes, and in a
// terminal a one-line histogram of each axis.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "json_output.hpp"
#include "output.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sum in double that keeps the low-order bits each addition loses
// (Neumaier's compensated summation). Once the sum is not finite (an
// infinity among the values, or beyond a double's range) it is what plain
// addition gives: an infinity, or not-a-number for infinities of both signs.
class Sum {
 public:
  void add(double v) {
    double t = sum_ + v;
    if (std::isfinite(t)) compensation_ += std::fabs(sum_) >= std::fabs(v) ? (sum_ - t) + v : (v - t) + sum_;
    sum_ = t;
  }
  double value() const { return std::isfinite(sum_) ? sum_ + compensation_ : sum_; }

 private:
  double sum_ = 0, compensation_ = 0;
};

// The q-quantile of the values with linear interpolation between the two
// nearest ranks (numpy's default, method "linear"): rank h = (n - 1) q.
// Reorders the values.
double quantile(std::vector<double>& values, double q) {
  std::size_t n = values.size();
  double h = static_cast<double>(n - 1) * q;
  auto below = static_cast<std::size_t>(std::floor(h));
  double t = h - static_cast<double>(below);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(below), values.end());
  double a = values[below];
  if (t == 0 || below + 1 >= n) return a;
  double b = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(below) + 1, values.end());
  // As numpy interpolates: from the nearer end.
  double difference = b - a;
  return t < 0.5 ? a + difference * t : b - difference * (1 - t);
}

struct Bin {
  std::int32_t id;
  long long count;
};

struct AxisStats {
  long long count = 0;  // values that are numbers
  long long nan = 0;    // values that are not
  double min = kNaN, max = kNaN, mean = kNaN, std = kNaN, p1 = kNaN, p50 = kNaN, p99 = kNaN;
  std::vector<Bin> bins;  // binned axes: the bins that hold points, in order
  std::vector<long long> histogram;
};

constexpr std::size_t kHistogramWidth = 24;
// Bins listed one by one in the text; more are summed up.
constexpr std::size_t kListedBins = 40;

// Equal-width bins over the finite values, from the least to the greatest;
// one for each value of a discrete axis that spans no more than the width.
// An infinity counts in the end bin on its side.
void fill_histogram(const AxisSpec& axis, const std::vector<double>& values, AxisStats& s) {
  if (s.count == 0) return;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool finite = lo <= hi;
  double step = axis.axis_type == ZAL_INTEGER ? 1.0 : is_binned(axis) ? exact_value(axis.range._bins.step_size) : 0.0;
  double span = finite ? hi - lo : 0;
  std::size_t width = kHistogramWidth;
  bool discrete = step > 0 && std::round(span / step) + 1 <= static_cast<double>(kHistogramWidth);
  if (discrete) width = static_cast<std::size_t>(std::round(span / step)) + 1;
  if (span == 0) width = 1;
  s.histogram.assign(width, 0);
  for (double v : values) {
    std::size_t b = 0;
    if (v == std::numeric_limits<double>::infinity()) {
      b = width - 1;
    } else if (std::isfinite(v) && span != 0) {
      // (The values are floats: their span is finite in double.)
      double at = discrete ? std::round((v - lo) / step) : (v - lo) / span * static_cast<double>(width);
      b = at <= 0 ? 0 : std::min(static_cast<std::size_t>(at), width - 1);
    }
    ++s.histogram[b];
  }
}

AxisStats compute(const AxisSpec& axis, int points) {
  AxisStats s;
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(points));
  for (int p = 0; p < points; ++p) {
    double v = shown_value(axis, p);
    if (std::isnan(v)) {
      ++s.nan;
    } else {
      values.push_back(v);
    }
  }
  s.count = static_cast<long long>(values.size());
  if (is_binned(axis)) {
    std::vector<std::int32_t> ids;
    ids.reserve(static_cast<std::size_t>(points));
    for (int p = 0; p < points; ++p) ids.push_back(axis.coordinate[p].integer);
    std::sort(ids.begin(), ids.end());
    for (std::int32_t id : ids) {
      if (s.bins.empty() || s.bins.back().id != id) s.bins.push_back({id, 0});
      ++s.bins.back().count;
    }
  }
  if (values.empty()) return s;
  Sum sum;
  s.min = s.max = values.front();
  for (double v : values) {
    sum.add(v);
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
  }
  auto n = static_cast<double>(values.size());
  s.mean = sum.value() / n;
  Sum squares;
  for (double v : values) squares.add((v - s.mean) * (v - s.mean));
  s.std = std::sqrt(squares.value() / n);
  fill_histogram(axis, values, s);
  s.p1 = quantile(values, 0.01);
  s.p50 = quantile(values, 0.5);
  s.p99 = quantile(values, 0.99);
  return s;
}

// Whole numbers in full, others with seven significant digits; "-" for none.
std::string number(double v) {
  if (std::isnan(v)) return "-";
  char buffer[64];
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v == 0 ? 0.0 : v);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.7g", v);
  }
  return buffer;
}

bool utf8_terminal() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  ::freelocale(locale);
  return utf8;
}

// A bar of eight heights for each bin, scaled to the fullest; a bin that
// holds points never shows as empty.
std::string histogram_line(const std::vector<long long>& bins, bool utf8) {
  static constexpr std::string_view kBlocks[] = {" ", "\u2581", "\u2582", "\u2583", "\u2584",
                                                 "\u2585", "\u2586", "\u2587", "\u2588"};
  static constexpr std::string_view kAscii[] = {" ", "_", ".", "-", "=", "+", "*", "#", "@"};
  long long top = 0;
  for (long long c : bins) top = std::max(top, c);
  std::string line;
  for (long long c : bins) {
    std::size_t level = 0;
    if (c > 0) level = 1 + static_cast<std::size_t>(static_cast<double>(c) / static_cast<double>(top) * 7.999);
    const std::string_view* table = utf8 ? kBlocks : kAscii;
    line.append(table[std::min<std::size_t>(level, 8)]);
  }
  return line;
}

}  // namespace

int stats(const std::string& file, bool json) {
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  std::vector<AxisStats> all;
  for (const AxisSpec& axis : set.axes()) all.push_back(compute(axis, set.points()));

  if (json) {
    Json axes = Json::array();
    int index = 0;
    for (const AxisSpec& axis : set.axes()) {
      const AxisStats& s = all[static_cast<std::size_t>(index)];
      Json a = {{"index", index++},
                {"label", axis.axis_label},
                {"class", axis.axis_class_label},
                {"type", ZALAxisTypeLabel(axis.axis_type)},
                {"count", s.count},
                {"nan", s.nan},
                {"min", number_json(s.min)},
                {"max", number_json(s.max)},
                {"mean", number_json(s.mean)},
                {"std", number_json(s.std)},
                {"p1", number_json(s.p1)},
                {"p50", number_json(s.p50)},
                {"p99", number_json(s.p99)}};
      if (is_binned(axis)) {
        Json bins = Json::array();
        for (const Bin& b : s.bins) {
          bins.push_back({{"bin", b.id}, {"centre", number_json(bin_centre(axis, b.id))}, {"count", b.count}});
        }
        a["bins"] = std::move(bins);
      }
      axes.push_back(std::move(a));
    }
    print_json({{"file", file}, {"points", set.points()}, {"axes", std::move(axes)}});
    return kOk;
  }

  bool terminal = ::isatty(STDOUT_FILENO) == 1;
  bool utf8 = terminal && utf8_terminal();
  std::printf("%s: %s, %s\n\n", shown(file).c_str(), counted(set.dimensions(), "axis", "axes").c_str(),
              counted(set.points(), "point", "points").c_str());
  std::vector<std::vector<std::string>> rows = {
      {"#", "label", "type", "count", "nan", "min", "max", "mean", "std", "1%", "50%", "99%"}};
  if (terminal) rows.front().push_back("histogram");
  int index = 0;
  for (const AxisSpec& axis : set.axes()) {
    const AxisStats& s = all[static_cast<std::size_t>(index)];
    rows.push_back({std::to_string(index), shown(axis.axis_label), ZALAxisTypeLabel(axis.axis_type),
                    std::to_string(s.count), std::to_string(s.nan), number(s.min), number(s.max), number(s.mean),
                    number(s.std), number(s.p1), number(s.p50), number(s.p99)});
    if (terminal) rows.back().push_back(histogram_line(s.histogram, utf8));
    ++index;
  }
  // The histogram's cells are as wide as their characters, not their bytes:
  // they come last and are left as they are.
  print_table(rows, 3, terminal ? 1 : 0);

  // The points in each bin, as "centre: count" cells in rows.
  index = 0;
  for (const AxisSpec& axis : set.axes()) {
    const AxisStats& s = all[static_cast<std::size_t>(index++)];
    if (!is_binned(axis)) continue;
    long long in_box = static_cast<long long>(axis.range._bins.BBmax) - axis.range._bins.BBmin + 1;
    std::printf("\n%s (%s): points per bin centre, %lld of %s hold points\n", shown(axis.axis_label).c_str(),
                ZALAxisTypeLabel(axis.axis_type), static_cast<long long>(s.bins.size()),
                counted(in_box, "bin in the box", "bins in the box").c_str());
    if (s.bins.size() > kListedBins) {
      // Too many to read: the least and the most full.
      auto [least, most] = std::minmax_element(s.bins.begin(), s.bins.end(),
                                               [](const Bin& a, const Bin& b) { return a.count < b.count; });
      std::printf("  from %lld (at %s) to %lld (at %s) in a bin; --json lists every bin\n", least->count,
                  number(bin_centre(axis, least->id)).c_str(), most->count, number(bin_centre(axis, most->id)).c_str());
      continue;
    }
    std::vector<std::string> cells;
    std::size_t width = 0;
    for (const Bin& b : s.bins) {
      cells.push_back(number(bin_centre(axis, b.id)) + ": " + std::to_string(b.count));
      width = std::max(width, cells.back().size());
    }
    std::size_t per_line = std::max<std::size_t>(1, 100 / (width + 2));
    for (std::size_t c = 0; c < cells.size(); ++c) {
      std::string pad(width - cells[c].size(), ' ');
      std::printf("%s  %s%s", c % per_line == 0 ? " " : "", pad.c_str(), cells[c].c_str());
      if (c % per_line == per_line - 1 || c + 1 == cells.size()) std::printf("\n");
    }
  }
  return kOk;
}

Run declare_stats(CLI::App& command) {
  struct Options {
    std::string file;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->file, "ZAL file")->required();
  command.add_flag("--json", o->json, kJsonHelp);
  return {[o] { return stats(o->file, o->json); }, [o] { return o->file; }};
}

}  // namespace zal_tool
