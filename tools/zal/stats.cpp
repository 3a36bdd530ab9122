// zal stats: count, not-a-number count, extremes, mean, standard deviation
// and quantiles of every axis, the points in each bin of binned axes, and in a
// terminal a one-line histogram of each axis.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <atomic>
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
    if (std::isfinite(t)) compensation_ += lost(sum_, v, t);
    sum_ = t;
  }
  // What the addition t = sum + v lost of the exact sum.
  static double lost(double sum, double v, double t) {
    return std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
  }

  // add(terms[i]) for each i whose values[i] is a number, in order. Not
  // inlined: on its own the sum and its compensation stay in registers.
  [[gnu::noinline]] void add_where_numbers(const double* values, const double* terms, std::size_t n) {
    if (!add_numbers(terms, n)) add_where_numbers_one_by_one(values, terms, n);
  }

 private:
  // The same where every term is a number and the sum stays finite, with
  // fewer steps a term: false, nothing changed, where that is not so. A
  // term that is not a number or infinite, or an addition that overflows,
  // leaves a sum or a compensation that is not finite, and every addition
  // before the last then gave a finite sum, as it does one by one; the
  // compensation takes the same error of each addition, found as it is.
  bool add_numbers(const double* terms, std::size_t n) {
    double sum = sum_, compensation = compensation_;
    for (std::size_t i = 0; i < n; ++i) {
      double v = terms[i];
      double t = sum + v;
      compensation += lost(sum, v, t);
      sum = t;
    }
    if (!std::isfinite(sum) || !std::isfinite(compensation)) return false;
    sum_ = sum;
    compensation_ = compensation;
    return true;
  }
  void add_where_numbers_one_by_one(const double* values, const double* terms, std::size_t n) {
    double sum = sum_, compensation = compensation_;
    for (std::size_t i = 0; i < n; ++i) {
      // As add() does, without a branch.
      double v = terms[i];
      double t = sum + v;
      double kept = compensation + lost(sum, v, t);
      bool number = !std::isnan(values[i]);
      compensation = number && std::isfinite(t) ? kept : compensation;
      sum = number ? t : sum;
    }
    sum_ = sum;
    compensation_ = compensation;
  }

 public:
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

// The values of each axis are gone over in steps of a run of them: the
// values of the next run are shown as numbers, their extremes and keys
// found in pieces, on the threads at once, while one thread for each axis
// adds up the run before (the sums depend on the order of the additions)
// and merges what its pieces found, in their order: the sums and extremes
// come out as a single loop over the values gives them, whatever the chunks
// and the threads.
// The values of all the axes in one run (shown as doubles: 4 MiB), but no
// fewer than kFewestInRun of each axis; runs of Real axes alone keep no
// doubles (their sums show the values a few at a time) and are longer, for
// fewer steps.
constexpr std::size_t kRunValues = 1 << 19;
constexpr std::size_t kRealRunValues = 1 << 21;
constexpr std::size_t kFewestInRun = 1 << 12;
// The terms of the second pass's sums made at once, on the stack.
constexpr std::size_t kShownRun = 512;

// What a piece of a run finds.
struct Piece {
  long long count = 0, nan = 0;
  double min = kNaN, max = kNaN;
  double finite_lo = std::numeric_limits<double>::infinity(), finite_hi = -finite_lo;
  // The second pass: the keys that fall in the upper halves the quantiles
  // lie in, and the histogram's cells.
  std::vector<std::uint32_t> hits;
  std::vector<long long> histogram;
};

// A run of one axis's values, and what its pieces found.
struct Stretch {
  std::vector<Coordinate> raw;  // the second pass's values, read back
  const Coordinate* values = nullptr;  // the second pass's: raw's, or in place
  std::vector<double> shown;
  std::vector<Piece> pieces;
  std::size_t chunk = 0, from = 0, to = 0;  // in the chunk
};

class Accumulator {
 public:
  Accumulator(const AxisSpec& axis, bool histogram) : axis_(axis), want_histogram_(histogram) {
    keys_.type = static_cast<ZALAxisTypeId>(axis.axis_type);
    keys_.descending = is_binned(axis) && axis.range._bins.step_size < 0;
    real_ = keys_.type == ZAL_REAL;
    binned_ = is_binned(axis);
    if (binned_) {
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

  // Runs of that many values, in that many pieces.
  void cut(std::size_t run, std::size_t pieces) {
    pieces_ = pieces;
    if (uppers_.size() < pieces) uppers_.resize(pieces);
    for (Stretch& r : runs_) {
      // A Real axis's sums show its values themselves; its pieces, only for
      // a histogram.
      r.shown.resize(real_ && !want_histogram_ ? 0 : run);
      r.pieces.resize(pieces);
    }
  }
  Stretch& run(std::size_t r) { return runs_[r % 2]; }
  std::pair<std::size_t, std::size_t> piece_bounds(const Stretch& r, std::size_t p) const {
    std::size_t n = r.to - r.from;
    return {n * p / pieces_, n * (p + 1) / pieces_};
  }

  // The first pass: piece p of a run of column (the chunk's), then, once
  // every piece is done, the run's sums and merge.
  void first_piece(Stretch& r, std::size_t p, const Coordinate* column) {
    std::vector<std::uint32_t>& upper = uppers_[p];
    if (upper.empty()) upper.assign(kHalfKeys, 0);
    auto [from, to] = piece_bounds(r, p);
    const Coordinate* values = column + r.from + from;
    std::size_t n = to - from;
    if (real_) {
      real_piece(r.pieces[p], values, n, upper.data());
    } else {
      shown_values(axis_, values, n, r.shown.data() + from);
      whole_piece(r.pieces[p], values, r.shown.data() + from, n, upper.data());
    }
  }
  void first_sums(Stretch& r, const Coordinate* column) {
    for (std::size_t p = 0; p < pieces_; ++p) {
      const Piece& f = r.pieces[p];
      s_.nan += f.nan;
      if (f.count == 0) continue;
      if (s_.count == 0) s_.min = s_.max = f.min;
      s_.count += f.count;
      s_.min = std::min(s_.min, f.min);
      s_.max = std::max(s_.max, f.max);
      finite_lo_ = std::min(finite_lo_, f.finite_lo);
      finite_hi_ = std::max(finite_hi_, f.finite_hi);
    }
    std::size_t n = r.to - r.from;
    if (binned_) {
      for (std::size_t i = r.from; i < r.to; ++i) count_bin(column[i].integer);
    }
    if (!real_) {
      first_terms(r.shown.data(), n);
      return;
    }
    // A Real axis's values are shown here, a few at a time, rather than by
    // the pieces: the floats come from the chunk, and the doubles stay in
    // this thread's cache instead of passing from thread to thread.
    double shown[kShownRun];
    for (std::size_t at = r.from; at < r.to; at += kShownRun) {
      std::size_t part = std::min(kShownRun, r.to - at);
      shown_values(axis_, column + at, part, shown);
      first_terms(shown, part);
    }
  }
  void first_terms(const double* shown, std::size_t n) {
    sum_.add_where_numbers(shown, shown, n);
    if (!s_.periodic) return;
    for (std::size_t i = 0; i < n; ++i) {
      double v = shown[i];
      if (std::isnan(v)) continue;
      double angle = (v - s_.origin) / s_.period * (2 * std::numbers::pi);
      cosines_.add(std::cos(angle));
      sines_.add(std::sin(angle));
    }
  }

  // Between the passes: the mean, the ranks of the quantiles and where
  // their keys lie, the histogram's cells.
  void between() {
    std::vector<long long> upper(kHalfKeys, 0);
    for (std::vector<std::uint32_t>& part : uppers_) {
      for (std::size_t u = 0; u < part.size(); ++u) upper[u] += part[u];
      std::vector<std::uint32_t>().swap(part);
    }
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
      while (r < ranks_.size() && ranks_[r].rank < seen + upper[u]) {
        ranks_[r].upper = static_cast<std::uint32_t>(u);
        ranks_[r].below = seen;
        ++r;
      }
      seen += upper[u];
    }
    lower_of_.assign(kHalfKeys, -1);
    for (Rank& rank : ranks_) {
      auto& lower = lowers_[rank.upper];
      if (lower.empty()) lower.assign(kHalfKeys, 0);
      rank.lower = &lower;
    }
    for (auto& [up, lower] : lowers_) {
      lower_of_[up] = static_cast<int>(lowered_.size());
      lowered_.push_back(&lower);
    }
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

  // The second pass, as the first: piece p of a run of values (read into
  // the run before), then the run's sums and merge.
  void second_piece(Stretch& r, std::size_t p) {
    Piece& f = r.pieces[p];
    f.hits.clear();
    if (s_.count == 0) return;
    auto [from, to] = piece_bounds(r, p);
    const Coordinate* values = r.values + from;
    std::size_t n = to - from;
    const int* lower_of = lower_of_.data();
    if (real_ && !want_histogram_) {
      // The keys alone, from the floats (the sums show the values).
      for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i].real)) continue;
        std::uint32_t key = keys_.key(values[i]);
        if (lower_of[key >> 16] >= 0) f.hits.push_back(key);
      }
      return;
    }
    double* shown = r.shown.data() + from;
    shown_values(axis_, values, n, shown);
    if (want_histogram_) f.histogram.assign(s_.histogram.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(shown[i])) continue;
      if (want_histogram_) ++f.histogram[histogram_cell(shown[i])];
      std::uint32_t key = keys_.key(values[i]);
      if (lower_of[key >> 16] >= 0) f.hits.push_back(key);
    }
    // The terms of the sum of squares in place of the values, made here
    // rather than by the thread that adds them up: with a mean that is a
    // number, a term is not a number just where its value is not.
    if (!real_ && std::isfinite(s_.mean)) {
      double mean = s_.mean;
      for (std::size_t i = 0; i < n; ++i) shown[i] = (shown[i] - mean) * (shown[i] - mean);
    }
  }
  void second_sums(Stretch& r) {
    if (s_.count == 0) return;
    for (std::size_t p = 0; p < pieces_; ++p) {
      const Piece& f = r.pieces[p];
      for (std::uint32_t key : f.hits) {
        ++(*lowered_[static_cast<std::size_t>(lower_of_[key >> 16])])[key & 0xffffu];
      }
      if (want_histogram_) {
        for (std::size_t b = 0; b < f.histogram.size(); ++b) s_.histogram[b] += f.histogram[b];
      }
    }
    std::size_t n = r.to - r.from;
    double mean = s_.mean;
    if (!real_ && std::isfinite(mean)) {
      squares_.add_where_numbers(r.shown.data(), r.shown.data(), n);
      return;
    }
    // A Real axis's values shown here, as in the first pass.
    double values[kShownRun], terms[kShownRun];
    for (std::size_t at = 0; at < n; at += kShownRun) {
      std::size_t part = std::min(kShownRun, n - at);
      const double* shown = r.shown.data() + at;
      if (real_) {
        shown_values(axis_, r.values + at, part, values);
        shown = values;
      }
      for (std::size_t i = 0; i < part; ++i) terms[i] = (shown[i] - mean) * (shown[i] - mean);
      squares_.add_where_numbers(shown, terms, part);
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
  // A Real piece's extremes, found among the floats: the values as shown
  // are in the floats' order, distinct for distinct floats, and of the same
  // kind (not a number, finite), so only the extremes need showing.
  void real_piece(Piece& f, const Coordinate* column, std::size_t n, std::uint32_t* upper) const {
    long long count = 0, nan = 0;
    float lo = 0, hi = 0;
    float finite_lo = std::numeric_limits<float>::infinity(), finite_hi = -finite_lo;
    for (std::size_t i = 0; i < n; ++i) {
      Coordinate c = column[i];
      float v = c.real;
      if (std::isnan(v)) {
        ++nan;
        continue;
      }
      if (count++ == 0) lo = hi = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      if (std::isfinite(v)) {
        finite_lo = std::min(finite_lo, v);
        finite_hi = std::max(finite_hi, v);
      }
      ++upper[keys_.key(c) >> 16];
    }
    f.count = count;
    f.nan = nan;
    f.min = count > 0 ? exact_value(lo) : kNaN;
    f.max = count > 0 ? exact_value(hi) : kNaN;
    f.finite_lo = finite_lo <= finite_hi ? exact_value(finite_lo) : std::numeric_limits<double>::infinity();
    f.finite_hi = finite_lo <= finite_hi ? exact_value(finite_hi) : -std::numeric_limits<double>::infinity();
  }
  void whole_piece(Piece& f, const Coordinate* column, const double* shown, std::size_t n, std::uint32_t* upper) const {
    f.count = f.nan = 0;
    f.min = f.max = kNaN;
    f.finite_lo = std::numeric_limits<double>::infinity();
    f.finite_hi = -f.finite_lo;
    for (std::size_t i = 0; i < n; ++i) {
      double v = shown[i];
      if (std::isnan(v)) {
        ++f.nan;
        continue;
      }
      if (f.count++ == 0) f.min = f.max = v;
      f.min = std::min(f.min, v);
      f.max = std::max(f.max, v);
      if (std::isfinite(v)) {
        f.finite_lo = std::min(f.finite_lo, v);
        f.finite_hi = std::max(f.finite_hi, v);
      }
      ++upper[keys_.key(column[i]) >> 16];
    }
  }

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

  std::size_t histogram_cell(double v) const {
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
    return b;
  }

  const AxisSpec& axis_;
  bool want_histogram_;
  Keys keys_;
  AxisStats s_;
  Sum sum_, squares_, cosines_, sines_;
  double finite_lo_ = std::numeric_limits<double>::infinity(), finite_hi_ = -finite_lo_;
  bool binned_ = false, real_ = false;
  std::size_t pieces_ = 1;
  Stretch runs_[2];
  // The values by the upper half of their key, counted by each piece of the
  // runs over every chunk (a file holds fewer than 2^32 values).
  std::vector<std::vector<std::uint32_t>> uppers_;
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
  // Runs of one axis of that many values, each cut into pieces that leave
  // threads enough for the sums of every axis besides them.
  std::size_t count = std::max<std::size_t>(axes.size(), 1), threads = pass_threads();
  bool reals = std::all_of(header.axes().begin(), header.axes().end(),
                           [](const AxisSpec& axis) { return axis.axis_type == ZAL_REAL; });
  std::size_t run_values = std::max(kFewestInRun, (reals && !histograms ? kRealRunValues : kRunValues) / count);
  std::size_t pieces = threads > count ? (threads - count) / count : 1;
  pieces = std::clamp<std::size_t>(pieces, 1, run_values / kFewestInRun);
  for (Accumulator& a : axes) a.cut(run_values, pieces);
  // The steps over the runs of chunks of the points given: the pieces of
  // run s and the sums of run s - 1 at once.
  using PieceWork = std::function<void(std::size_t axis, Stretch & run, std::size_t piece)>;
  using SumsWork = std::function<void(std::size_t axis, Stretch & run)>;
  auto steps = [&](const std::vector<int>& chunks, const PieceWork& piece, const SumsWork& sums,
                   const std::function<void(std::size_t run)>& begin = nullptr) {
    std::vector<std::array<std::size_t, 3>> runs;  // chunk, from, to
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      auto n = static_cast<std::size_t>(chunks[c]);
      for (std::size_t from = 0; from < n; from += run_values)
        runs.push_back({c, from, std::min(n, from + run_values)});
    }
    for (std::size_t s = 0; s <= runs.size(); ++s) {
      if (s < runs.size()) {
        for (Accumulator& a : axes) {
          Stretch& r = a.run(s);
          r.chunk = runs[s][0];
          r.from = runs[s][1];
          r.to = runs[s][2];
        }
        if (begin) begin(s);
      }
      std::size_t summed = s > 0 ? axes.size() : 0, cut = s < runs.size() ? axes.size() * pieces : 0;
      parallel_for(summed + cut, [&](std::size_t t) {
        if (t < summed) {
          sums(t, axes[t].run(s - 1));
        } else {
          std::size_t a = (t - summed) % axes.size(), p = (t - summed) / axes.size();
          piece(a, axes[a].run(s), p);
        }
      });
    }
  };
  bool read = in.first(kept, [&](const zal::DataSet& chunk) {
    const AxisSpec* columns = chunk.raw().axis;
    steps(
        {chunk.points()},
        [&](std::size_t a, Stretch& r, std::size_t p) { axes[a].first_piece(r, p, columns[a].coordinate); },
        [&](std::size_t a, Stretch& r) { axes[a].first_sums(r, columns[a].coordinate); });
  });
  if (!read) return std::nullopt;
  parallel_for(axes.size(), [&](std::size_t a) { axes[a].between(); });
  if (!axes.empty()) {
    // The values in place, a chunk or two of the temporary file mapped at
    // a time; where it cannot be mapped, read back by each piece.
    const std::vector<int>& chunks = in.chunks();
    bool in_place = !chunks.empty() && in.map(0) != nullptr;
    if (!in_place) {
      for (Accumulator& a : axes) {
        a.run(0).raw.resize(run_values);
        a.run(1).raw.resize(run_values);
      }
    }
    std::size_t unmapped = 0;  // the chunks before it are unmapped
    auto begin = [&](std::size_t s) {
      Stretch& first = axes[0].run(s);
      const Coordinate* base = in_place ? in.map(first.chunk) : nullptr;
      in_place = base != nullptr;
      for (std::size_t a = 0; a < axes.size(); ++a) {
        Stretch& r = axes[a].run(s);
        if (!in_place && r.raw.empty()) r.raw.resize(run_values);
        r.values = in_place ? base + a * static_cast<std::size_t>(chunks[r.chunk]) + r.from : r.raw.data();
      }
      // The run before this one is added up while this one is gone over.
      std::size_t needed = s > 0 ? axes[0].run(s - 1).chunk : first.chunk;
      for (; unmapped < needed; ++unmapped) in.unmap(unmapped);
    };
    std::atomic<int> failed{0};
    // Every chunk's runs in one go, as the pass holds none of them whole.
    steps(
        chunks,
        [&](std::size_t a, Stretch& r, std::size_t p) {
          auto [from, to] = axes[a].piece_bounds(r, p);
          if (r.values == r.raw.data() && failed == 0) {
            int error = in.read(r.chunk, a, r.from + from, to - from, r.raw.data() + from);
            if (error != 0) failed = error;
          }
          if (failed == 0) axes[a].second_piece(r, p);
        },
        [&](std::size_t a, Stretch& r) {
          if (failed == 0) axes[a].second_sums(r);
        },
        begin);
    if (failed != 0) {
      in.read_failed(failed);
      return std::nullopt;
    }
  }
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
