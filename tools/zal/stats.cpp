// zal stats: count, not-a-number count, extremes, mean, standard deviation
// and quantiles of every axis, the points in each bin of binned axes, and in a
// terminal a one-line histogram of each axis.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "json_output.hpp"
#include "text_table.hpp"
#include "tool_messages.hpp"
#include "two_pass.hpp"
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
  // Periodic axes: one period from origin, and the circular statistics.
  bool periodic = false;
  double origin = kNaN, period = kNaN, circular_mean = kNaN, circular_std = kNaN;
};

constexpr std::size_t kHistogramWidth = 24;
// Bins listed one by one in the text; more are summed up.
constexpr std::size_t kListedBins = 40;
// Bins of a binned axis counted in an array where its box holds no more;
// past that in a hash table.
constexpr long long kArrayBins = 1 << 20;
// Quantiles are found among 2^32 keys that order the values as numbers: by
// their upper half in the first pass, then within the halves that hold the
// ranks wanted by their lower half in the second.
constexpr std::size_t kHalfKeys = 1 << 16;

// A 32-bit key of each stored value that orders keys as the values shown
// are ordered: a Real's float bits, an Integer, a bin's index (turned round
// where the bins' step is below 0).
struct Keys {
  ZALAxisTypeId type = ZAL_REAL;
  bool descending = false;  // a binned axis whose centres fall as indices rise
  std::uint32_t key(Coordinate c) const {
    if (type == ZAL_REAL) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &c.real, sizeof bits);
      return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    }
    std::uint32_t k = static_cast<std::uint32_t>(c.integer) ^ 0x80000000u;
    return descending ? ~k : k;
  }
  Coordinate coordinate(std::uint32_t key) const {
    Coordinate c{};
    if (type == ZAL_REAL) {
      std::uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key;
      std::memcpy(&c.real, &bits, sizeof bits);
    } else {
      c.integer = static_cast<std::int32_t>((descending ? ~key : key) ^ 0x80000000u);
    }
    return c;
  }
};

// A rank wanted for a quantile: the upper half of its key, found in the
// first pass, and the count of its lower halves, made in the second.
struct Rank {
  long long rank = 0;
  std::uint32_t upper = 0;
  long long below = 0;  // values of lower upper halves
  std::vector<long long>* lower = nullptr;
  double value = kNaN;
};

// What the passes gather for one axis. Each axis is gone over in the order
// of its points, by one thread, whatever the chunks and the threads: the
// sums and extremes come out as a single loop over the values gives them.
class Accumulator {
 public:
  Accumulator(const AxisSpec& axis, bool histogram) : axis_(axis), want_histogram_(histogram) {
    keys_.type = static_cast<ZALAxisTypeId>(axis.axis_type);
    keys_.descending = is_binned(axis) && axis.range._bins.step_size < 0;
    upper_.assign(kHalfKeys, 0);
    if (is_binned(axis)) {
      first_bin_ = std::min(axis.range._bins.BBmin, axis.range._bins.BBmax);
      long long span =
          static_cast<long long>(std::max(axis.range._bins.BBmin, axis.range._bins.BBmax)) - first_bin_ + 1;
      if (span <= kArrayBins) bin_counts_.assign(static_cast<std::size_t>(span), 0);
    }
    s_.periodic = (axis.axis_type_modifiers & ZAL_PERIODIC) != 0;
    if (s_.periodic) {
      const AxisRange& r = axis.range;
      if (axis.axis_type == ZAL_REAL) {
        Interval range = shown_range(axis);
        s_.origin = range.lo;
        s_.period = range.hi - range.lo;
      } else if (is_binned(axis)) {
        // From the outer edge of the first bin to that of the last.
        double step = exact_value(r._bins.step_size);
        Interval range = shown_range(axis);
        s_.origin = std::min(range.lo, range.hi) - std::fabs(step) / 2;
        s_.period = std::fabs(range.hi - range.lo) + std::fabs(step);
      } else {
        // Whole values, each one unit of the period: [0 359] repeats after 360.
        s_.origin = static_cast<double>(std::min(r._ints.min, r._ints.max));
        s_.period = std::fabs(static_cast<double>(r._ints.max) - static_cast<double>(r._ints.min)) + 1;
      }
    }
  }

  void first(const Coordinate* column, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      Coordinate c = column[i];
      if (is_binned(axis_)) count_bin(c.integer);
      double v = shown_value(axis_, c);
      if (std::isnan(v)) {
        ++s_.nan;
        continue;
      }
      if (s_.count++ == 0) s_.min = s_.max = v;
      sum_.add(v);
      s_.min = std::min(s_.min, v);
      s_.max = std::max(s_.max, v);
      if (std::isfinite(v)) {
        finite_lo_ = std::min(finite_lo_, v);
        finite_hi_ = std::max(finite_hi_, v);
      }
      ++upper_[keys_.key(c) >> 16];
      if (s_.periodic) {
        double angle = (v - s_.origin) / s_.period * (2 * std::numbers::pi);
        cosines_.add(std::cos(angle));
        sines_.add(std::sin(angle));
      }
    }
  }

  // Between the passes: the mean, the ranks of the quantiles and where
  // their keys lie, the histogram's cells.
  void between() {
    if (s_.count == 0) return;
    auto n = static_cast<double>(s_.count);
    s_.mean = sum_.value() / n;
    for (double q : {0.01, 0.5, 0.99}) {
      double h = static_cast<double>(s_.count - 1) * q;
      auto below = static_cast<long long>(std::floor(h));
      want(below);
      if (h - static_cast<double>(below) != 0 && below + 1 < s_.count) want(below + 1);
    }
    long long seen = 0;
    std::size_t r = 0;
    for (std::size_t u = 0; u < kHalfKeys && r < ranks_.size(); ++u) {
      while (r < ranks_.size() && ranks_[r].rank < seen + upper_[u]) {
        ranks_[r].upper = static_cast<std::uint32_t>(u);
        ranks_[r].below = seen;
        ++r;
      }
      seen += upper_[u];
    }
    lower_of_.assign(kHalfKeys, -1);
    for (Rank& rank : ranks_) {
      auto& lower = lowers_[rank.upper];
      if (lower.empty()) lower.assign(kHalfKeys, 0);
      rank.lower = &lower;
    }
    for (auto& [upper, lower] : lowers_) {
      lower_of_[upper] = static_cast<int>(lowered_.size());
      lowered_.push_back(&lower);
    }
    std::vector<long long>().swap(upper_);
    if (want_histogram_) start_histogram();
    if (s_.periodic) {
      double c = cosines_.value() / n, sn = sines_.value() / n;
      double resultant = std::hypot(c, sn);
      if (std::isfinite(resultant)) {
        if (resultant > 0) {
          double turn = std::atan2(sn, c) / (2 * std::numbers::pi);
          if (turn < 0) turn += 1;
          s_.circular_mean = s_.origin + turn * s_.period;
          if (s_.circular_mean >= s_.origin + s_.period) s_.circular_mean = s_.origin;
        }
        // R no more than 1, however the sums rounded.
        s_.circular_std = std::sqrt(-2 * std::log(std::min(1.0, resultant))) * s_.period / (2 * std::numbers::pi);
      }
    }
  }

  void second(const Coordinate* column, std::size_t n) {
    if (s_.count == 0) return;
    double mean = s_.mean;
    for (std::size_t i = 0; i < n; ++i) {
      Coordinate c = column[i];
      double v = shown_value(axis_, c);
      if (std::isnan(v)) continue;
      squares_.add((v - mean) * (v - mean));
      std::uint32_t key = keys_.key(c);
      int lower = lower_of_[key >> 16];
      if (lower >= 0) ++(*lowered_[static_cast<std::size_t>(lower)])[key & 0xffffu];
      if (want_histogram_) add_to_histogram(v);
    }
  }

  AxisStats finish() {
    if (s_.count == 0) {
      s_.bins = bins();
      return std::move(s_);
    }
    s_.std = std::sqrt(squares_.value() / static_cast<double>(s_.count));
    for (Rank& rank : ranks_) {
      long long seen = rank.below;
      for (std::size_t l = 0; l < kHalfKeys; ++l) {
        seen += (*rank.lower)[l];
        if (rank.rank < seen) {
          rank.value = shown_value(axis_, keys_.coordinate(rank.upper << 16 | static_cast<std::uint32_t>(l)));
          break;
        }
      }
    }
    s_.p1 = quantile(0.01);
    s_.p50 = quantile(0.5);
    s_.p99 = quantile(0.99);
    s_.bins = bins();
    return std::move(s_);
  }

 private:
  void count_bin(std::int32_t id) {
    long long at = static_cast<long long>(id) - first_bin_;
    if (at >= 0 && at < static_cast<long long>(bin_counts_.size())) {
      ++bin_counts_[static_cast<std::size_t>(at)];
    } else {
      ++other_bins_[id];
    }
  }

  std::vector<Bin> bins() const {
    std::vector<Bin> all;
    for (std::size_t i = 0; i < bin_counts_.size(); ++i) {
      if (bin_counts_[i] > 0)
        all.push_back({static_cast<std::int32_t>(first_bin_ + static_cast<long long>(i)), bin_counts_[i]});
    }
    for (const auto& [id, count] : other_bins_) all.push_back({id, count});
    std::sort(all.begin(), all.end(), [](const Bin& a, const Bin& b) { return a.id < b.id; });
    return all;
  }

  void want(long long rank) {
    for (const Rank& r : ranks_) {
      if (r.rank == rank) return;
    }
    Rank r;
    r.rank = rank;
    ranks_.push_back(r);
    std::sort(ranks_.begin(), ranks_.end(), [](const Rank& a, const Rank& b) { return a.rank < b.rank; });
  }

  double at_rank(long long rank) const {
    for (const Rank& r : ranks_) {
      if (r.rank == rank) return r.value;
    }
    return kNaN;
  }

  // The q-quantile with linear interpolation between the two nearest ranks
  // (numpy's default, method "linear"): rank h = (n - 1) q.
  double quantile(double q) const {
    double h = static_cast<double>(s_.count - 1) * q;
    auto below = static_cast<long long>(std::floor(h));
    double t = h - static_cast<double>(below);
    double a = at_rank(below);
    if (t == 0 || below + 1 >= s_.count) return a;
    double b = at_rank(below + 1);
    // As numpy interpolates: from the nearer end.
    double difference = b - a;
    return t < 0.5 ? a + difference * t : b - difference * (1 - t);
  }

  // Equal-width cells over the finite values, from the least to the
  // greatest; one for each value of a discrete axis that spans no more than
  // the width. An infinity counts in the end cell on its side.
  void start_histogram() {
    bool finite = finite_lo_ <= finite_hi_;
    double step = axis_.axis_type == ZAL_INTEGER ? 1.0
                  : is_binned(axis_)             ? exact_value(axis_.range._bins.step_size)
                                                 : 0.0;
    span_ = finite ? finite_hi_ - finite_lo_ : 0;
    std::size_t width = kHistogramWidth;
    discrete_ = step > 0 && std::round(span_ / step) + 1 <= static_cast<double>(kHistogramWidth);
    step_ = step;
    if (discrete_) width = static_cast<std::size_t>(std::round(span_ / step)) + 1;
    if (span_ == 0) width = 1;
    s_.histogram.assign(width, 0);
  }

  void add_to_histogram(double v) {
    std::size_t width = s_.histogram.size();
    std::size_t b = 0;
    if (v == std::numeric_limits<double>::infinity()) {
      b = width - 1;
    } else if (std::isfinite(v) && span_ != 0) {
      // (The values are floats: their span is finite in double.)
      double at =
          discrete_ ? std::round((v - finite_lo_) / step_) : (v - finite_lo_) / span_ * static_cast<double>(width);
      b = at <= 0 ? 0 : std::min(static_cast<std::size_t>(at), width - 1);
    }
    ++s_.histogram[b];
  }

  const AxisSpec& axis_;
  bool want_histogram_;
  Keys keys_;
  AxisStats s_;
  Sum sum_, squares_, cosines_, sines_;
  double finite_lo_ = std::numeric_limits<double>::infinity(), finite_hi_ = -finite_lo_;
  std::vector<long long> upper_;
  std::vector<Rank> ranks_;
  std::map<std::uint32_t, std::vector<long long>> lowers_;
  std::vector<int> lower_of_;  // by upper half: the index in lowered_, or -1
  std::vector<std::vector<long long>*> lowered_;
  long long first_bin_ = 0;
  std::vector<long long> bin_counts_;
  std::unordered_map<std::int32_t, long long> other_bins_;
  double span_ = 0, step_ = 0;
  bool discrete_ = false;
};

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
  static constexpr std::string_view kBlocks[] = {" ",      "\u2581", "\u2582", "\u2583", "\u2584",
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

// The statistics of every axis of a file, in two passes; none after a
// message.
std::optional<std::vector<AxisStats>> gather(TwoPasses& in, bool histograms) {
  const zal::DataSet& header = in.header();
  std::vector<Accumulator> axes;
  std::vector<int> kept;
  for (int a = 0; a < header.dimensions(); ++a) {
    axes.emplace_back(header.raw().axis[a], histograms);
    kept.push_back(a);
  }
  bool read = in.first(kept, [&](const zal::DataSet& chunk) {
    auto n = static_cast<std::size_t>(chunk.points());
    parallel_for(axes.size(), [&](std::size_t a) { axes[a].first(chunk.raw().axis[a].coordinate, n); });
  });
  if (!read) return std::nullopt;
  for (Accumulator& a : axes) a.between();
  bool reread = in.second([&](const Block& block) {
    parallel_for(axes.size(), [&](std::size_t a) { axes[a].second(block.columns[a], block.points); });
  });
  if (!reread) return std::nullopt;
  std::vector<AxisStats> all;
  for (Accumulator& a : axes) all.push_back(a.finish());
  return all;
}

Json json_of(const std::string& file, const zal::DataSet& set, const std::vector<AxisStats>& all) {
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
    if (s.periodic) {
      a["period"] = number_json(s.period);
      a["circular_mean"] = number_json(s.circular_mean);
      a["circular_std"] = number_json(s.circular_std);
    }
    if (is_binned(axis)) {
      Json bins = Json::array();
      for (const Bin& b : s.bins) {
        bins.push_back({{"bin", b.id}, {"centre", number_json(bin_centre(axis, b.id))}, {"count", b.count}});
      }
      a["bins"] = std::move(bins);
    }
    axes.push_back(std::move(a));
  }
  return {{"file", file}, {"points", set.points()}, {"axes", std::move(axes)}};
}

void print_text(const std::string& file, const zal::DataSet& set, const std::vector<AxisStats>& all, bool terminal) {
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
  std::printf(" (std: the population standard deviation, of all the values, divided by their count)\n");

  // Periodic axes: where their values centre on the circle, and how widely
  // they spread round it.
  bool periodic = false;
  index = 0;
  for (const AxisSpec& axis : set.axes()) {
    const AxisStats& s = all[static_cast<std::size_t>(index++)];
    if (!s.periodic) continue;
    if (!periodic) std::printf("\n");
    periodic = true;
    std::printf(" %s (%s, periodic, period %s from %s): circular mean %s, circular std %s\n",
                shown(axis.axis_label).c_str(), ZALAxisTypeLabel(axis.axis_type), number(s.period).c_str(),
                number(s.origin).c_str(), number(s.circular_mean).c_str(), number(s.circular_std).c_str());
  }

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
}

}  // namespace

int stats(const std::vector<std::string>& files, bool json) {
  int code = kOk;
  bool terminal = !json && ::isatty(STDOUT_FILENO) == 1;
  Json documents = Json::array();
  bool first = true;
  for (const std::string& file : files) {
    TwoPasses in;
    std::optional<std::vector<AxisStats>> all;
    if (in.open(file)) all = gather(in, terminal);
    if (!all) {
      code = kRefused;
      continue;
    }
    if (json) {
      documents.push_back(json_of(file, in.header(), *all));
    } else {
      if (!first) std::printf("\n");
      print_text(file, in.header(), *all, terminal);
      std::fflush(stdout);
    }
    first = false;
  }
  // One file: its object; several: an array of them, in the files' order
  // (a refused file has none).
  if (json && files.size() == 1 && documents.size() == 1) {
    print_json(documents[0]);
  } else if (json && (files.size() > 1 || !documents.empty())) {
    print_json(documents);
  }
  return code;
}

Run declare_stats(CLI::App& command) {
  struct Options {
    std::vector<std::string> files;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->files, "ZAL files, each a table in turn")->required();
  command.add_flag("--json", o->json,
                   std::string(kJsonHelp) +
                       "; for one file an object, for several an array of one for each file "
                       "read");
  return {[o] { return standard_input_once(o->files) ? stats(o->files, o->json) : kUsage; },
          [o] { return o->files.size() == 1 ? o->files.front() : std::string("zal stats"); }};
}

}  // namespace zal_tool
