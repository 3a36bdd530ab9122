#include "grid.hpp"

#include <algorithm>
#include <cmath>

namespace zal_tool {

long long Lattice::bin(double value) const { return std::llround((value - zero) / step); }

double Lattice::lower_edge(long long bin) const { return zero + (static_cast<double>(bin) - 0.5) * step; }

long long Lattice::first_in(double lo) const { return static_cast<long long>(std::ceil((lo - zero) / step - 1e-9)); }

long long Lattice::last_in(double hi) const { return static_cast<long long>(std::floor((hi - zero) / step + 1e-9)); }

Grid Grid::even(Span span, std::size_t cells) {
  Grid g;
  cells = std::max<std::size_t>(cells, 1);
  g.origin_ = span.lo;
  g.width_ = (span.hi - span.lo) / static_cast<double>(cells);
  for (std::size_t i = 0; i <= cells; ++i) {
    g.edges_.push_back(i == cells ? span.hi : span.lo + g.width_ * static_cast<double>(i));
  }
  if (!(g.width_ > 0)) g.width_ = 0;
  return g;
}

Grid Grid::whole_bins(const Lattice& lattice, long long anchor, long long first, long long last, long long per_cell) {
  Grid g;
  per_cell = std::max<long long>(per_cell, 1);
  auto down = [](long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };  // floor(a / b)
  long long from = down(first - anchor, per_cell), to = -down(-(last + 1 - anchor), per_cell);  // ceil
  for (long long j = from; j <= to; ++j) g.edges_.push_back(lattice.lower_edge(anchor + j * per_cell));
  if (!g.edges_.empty()) {
    g.origin_ = g.edges_.front();
    g.width_ = lattice.step * static_cast<double>(per_cell);
  }
  return g;
}

long long Grid::cell(double value) const {
  if (edges_.size() < 2 || !(value >= edges_.front() && value <= edges_.back())) return -1;
  auto cells = static_cast<long long>(edges_.size()) - 1;
  long long j;
  if (width_ > 0) {
    j = std::clamp(static_cast<long long>(std::floor((value - origin_) / width_)), 0LL, cells - 1);
    while (j > 0 && value < edges_[static_cast<std::size_t>(j)]) --j;
    while (j + 1 < cells && value >= edges_[static_cast<std::size_t>(j + 1)]) ++j;
  } else {
    j = std::upper_bound(edges_.begin(), edges_.end(), value) - edges_.begin() - 1;
    j = std::clamp(j, 0LL, cells - 1);
  }
  return j;
}

long long bins_per_cell(long long bins, long long fewest) {
  fewest = std::max<long long>(fewest, 1);
  if (bins <= fewest) return std::max<long long>(bins, 1);
  for (long long k = fewest; k <= fewest + fewest / 2; ++k) {
    if (bins % k == 0) return k;
  }
  return fewest;
}

}  // namespace zal_tool
