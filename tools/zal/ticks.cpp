#include "ticks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zal_tool {
namespace {

constexpr int kMost = 10;

// 10^k, the double nearest to it.
double power_of_ten(int k) {
  char text[24] = "1e";
  auto end = std::to_chars(text + 2, text + sizeof text, k).ptr;
  double value = 1;
  std::from_chars(text, end, value);
  return value;
}

// m × 10^e with one rounding, so that 3 × 10^-1 is 0.3.
double times_power(double m, int e) { return e >= 0 ? m * power_of_ten(e) : m / power_of_ten(-e); }

std::string fixed(double value, int decimals) {
  char text[400];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
  return std::string(text, end);
}

// Characters of the widest label in plain decimals.
int plain_length(double largest, int decimals) {
  int digits = largest >= 1 ? static_cast<int>(std::floor(std::log10(largest))) + 1 : 1;
  return digits + (decimals > 0 ? decimals + 1 : 0);
}

// A step of m × 10^e, ticking i × step for i from first to last.
struct Step {
  int m = 1, e = 0;
  double first = 0, last = -1;
  double size() const { return times_power(m, e); }
  double count() const { return last - first + 1; }
  double at(double i) const { return times_power(i * m, e); }
};

Step step_over(int m, int e, Span span) {
  Step s{m, e};
  double size = s.size();
  s.first = std::ceil(span.lo / size - 1e-9);
  s.last = std::floor(span.hi / size + 1e-9);
  return s;
}

// Ticks at the step with labels that share one notation: plain decimals
// down to the step; past seven characters an offset, when the values lie
// far from 0 for their spread (times of day in seconds since 1970), and a
// scale of the step's power of ten otherwise.
Ticks labelled(const Step& s) {
  Ticks t;
  for (double i = s.first; i <= s.last; ++i) t.at.push_back(i == 0 ? 0.0 : s.at(i));
  if (t.at.empty()) return t;
  int decimals = std::max(0, -s.e);
  auto largest = [&](double offset) {
    double most = 0;
    for (double v : t.at) most = std::max(most, std::fabs(v - offset));
    return most;
  };
  double offset = 0;
  bool scaled = false;
  if (plain_length(largest(0), decimals) > 7) {
    double spread = t.at.back() - t.at.front();
    int magnitude = static_cast<int>(std::floor(std::log10(largest(0))));
    int p = spread > 0 ? static_cast<int>(std::floor(std::log10(spread))) : s.e;
    if (magnitude - p >= 2) {
      int q = p + 1;
      offset = q >= 0 ? std::floor(t.at.front() / power_of_ten(q)) * power_of_ten(q)
                      : std::floor(t.at.front() * power_of_ten(-q)) / power_of_ten(-q);
      scaled = plain_length(largest(offset), decimals) > 7;
    } else {
      scaled = true;
    }
  }
  double size = s.size();
  for (double v : t.at) {
    double rest = v - offset;
    if (std::fabs(rest) < size * 1e-6) rest = 0;
    t.labels.push_back(scaled ? fixed(std::round(rest / times_power(1, s.e)), 0) : fixed(rest, decimals));
  }
  if (scaled) {
    int e = std::abs(s.e);
    t.annotation = std::string(
                       "\xc3\x97"
                       "1e") +
                   (s.e < 0 ? "-" : "+") + (e < 10 ? "0" : "") + std::to_string(e);
  }
  if (offset != 0) {
    t.annotation +=
        std::string(t.annotation.empty() ? "" : " ") + (offset > 0 ? "+" : "-") + shortest(std::fabs(offset));
  }
  return t;
}

}  // namespace

std::string shortest(double value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

Ticks linear_ticks(Span& span, Growth growth, double wanted, const LabelsFit& fits, bool whole, int fewest) {
  if (!(span.hi > span.lo) || !std::isfinite(span.hi - span.lo)) {
    Ticks t;
    t.at.push_back(span.lo);
    t.labels.push_back(shortest(span.lo));
    return t;
  }
  int top = static_cast<int>(std::floor(std::log10(span.hi - span.lo))) + 1;
  std::vector<Step> steps;  // from the largest step down
  for (int e = top; e >= top - 4 && !(whole && e < 0); --e) {
    for (int m : {5, 2, 1}) steps.push_back(step_over(m, e, span));
  }
  std::vector<Ticks> good;
  for (const Step& s : steps) {
    if (s.count() >= fewest && s.count() <= kMost) good.push_back(labelled(s));
  }
  if (!good.empty()) {
    // Of the steps whose labels fit, the count nearest to the one wanted.
    const Ticks* best = nullptr;
    for (const Ticks& t : good) {
      if (!fits(t)) continue;
      auto distance = [&](const Ticks& u) { return std::fabs(std::log(static_cast<double>(u.at.size()) / wanted)); };
      if (best == nullptr || distance(t) < distance(*best)) best = &t;
    }
    return best != nullptr ? *best : good.front();
  }
  // Between a step with too few and one with too many: the larger step,
  // with the span grown out to its next ticks, the nearer end first.
  auto many = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.count() > kMost; });
  if (many == steps.begin()) return labelled(steps.front());
  if (many == steps.end()) return labelled(steps.back());  // whole steps over a short span
  Step s = *(many - 1);
  double size = s.size();
  double lo_gap = span.lo - std::floor(span.lo / size + 1e-9) * size;
  double hi_gap = std::ceil(span.hi / size - 1e-9) * size - span.hi;
  Span grown = span;
  bool lo_first = lo_gap <= hi_gap;
  for (bool lo : {lo_first, !lo_first}) {
    if (step_over(s.m, s.e, grown).count() >= fewest) break;
    if (lo && growth.lo) grown.lo = span.lo - lo_gap;
    if (!lo && growth.hi) grown.hi = span.hi + hi_gap;
  }
  Step g = step_over(s.m, s.e, grown);
  if (g.count() >= fewest) {
    span = grown;
    return labelled(g);
  }
  Ticks more = labelled(*many);
  return fits(more) ? more : labelled(s);
}

Ticks log_ticks(Span span, double wanted, const LabelsFit& fits) {
  double a = std::log10(span.lo), b = std::log10(span.hi);
  int k0 = static_cast<int>(std::ceil(a - 1e-9)), k1 = static_cast<int>(std::floor(b + 1e-9));
  int powers = k1 - k0 + 1;
  auto label = [](Ticks& t) {
    bool plain = std::all_of(t.at.begin(), t.at.end(), [](double v) { return v >= 1e-4 && v < 1e6; });
    for (double v : t.at) {
      char text[64];
      auto end =
          std::to_chars(text, text + sizeof text, v, plain ? std::chars_format::fixed : std::chars_format::scientific)
              .ptr;
      t.labels.emplace_back(text, end);
    }
  };
  if (powers >= 5) {
    // Every n-th power, from the fewest ticks that fit back to ten.
    Ticks chosen;
    for (int every = (powers + kMost - 1) / kMost; every <= powers; ++every) {
      Ticks t;
      for (int k = k0; k <= k1; ++k) {
        if (((k % every) + every) % every == 0) t.at.push_back(power_of_ten(k));
      }
      if (static_cast<int>(t.at.size()) < 5 && !chosen.at.empty()) break;
      label(t);
      chosen = t;
      if (fits(t)) break;
    }
    return chosen;
  }
  for (const auto& multiples : {std::vector<int>{1, 3}, std::vector<int>{1, 2, 5}}) {
    Ticks t;
    for (int k = k0 - 1; k <= k1; ++k) {
      for (int m : multiples) {
        double v = times_power(m, k);
        if (v >= span.lo * (1 - 1e-9) && v <= span.hi * (1 + 1e-9)) t.at.push_back(v);
      }
    }
    if (t.at.size() >= 5 && t.at.size() <= static_cast<std::size_t>(kMost)) {
      label(t);
      if (fits(t)) return t;
    }
  }
  Span fixed_span = span;
  return linear_ticks(fixed_span, {false, false}, wanted, fits, false, 2);
}

}  // namespace zal_tool
