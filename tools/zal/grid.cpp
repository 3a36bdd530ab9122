/*
 * Builds a histogram axis as a list of cell edges, from a span or from whole bins of a lattice.
 * Evenly spaced grids also record an origin and width through guess(), so that cell() can compute
 * a starting index and correct it against the edges. Grids with uneven cells leave the width 0,
 * which sends cell() to the binary search. Log grids need a span above 0.
 */
#include "grid.hpp"

#include <algorithm>
#include <cmath>

namespace zal_tool {

long long Lattice::bin(double value) const { return std::llround((value - zero) / step); }

double Lattice::lower_edge(long long bin) const { return zero + (static_cast<double>(bin) - 0.5) * step; }

long long Lattice::first_in(double lo) const { return static_cast<long long>(std::ceil((lo - zero) / step - 1e-9)); }

// The tolerance keeps a bin whose centre is on the bound: 0.3 / 0.1 comes out just below 3, and
// floor alone would give 2.
long long Lattice::last_in(double hi) const { return static_cast<long long>(std::floor((hi - zero) / step + 1e-9)); }

Grid Grid::even(Span span, std::size_t cells, bool log) {
  Grid g;
  g.log_ = log;
  cells = std::max<std::size_t>(cells, 1);
  double a = log ? std::log10(span.lo) : span.lo, b = log ? std::log10(span.hi) : span.hi;
  double width = (b - a) / static_cast<double>(cells);
  for (std::size_t i = 0; i <= cells; ++i) {
    double x = i == cells ? b : a + width * static_cast<double>(i);
    // The outer edges are the span's own values, since a trip through log10 and pow may miss them
    // and cell() would then reject the extremes.
    g.edges_.push_back(i == 0 ? span.lo : i == cells ? span.hi : log ? std::pow(10.0, x) : x);
  }
  g.guess(a, width);
  return g;
}

namespace {

// Edges kept to the span, each above the one before.
std::vector<double> clipped(const std::vector<double>& edges, Span span) {
  std::vector<double> out;
  for (double e : edges) {
    e = std::clamp(e, span.lo, span.hi);
    if (out.empty() || e > out.back()) out.push_back(e);
  }
  // A lone edge bounds no cell.
  if (out.size() == 1) out.clear();
  return out;
}

}  // namespace

Grid Grid::whole_bins(const Lattice& lattice, long long anchor, long long first, long long last, long long per_cell,
                      Span clip, bool log) {
  Grid g;
  g.log_ = log;
  per_cell = std::max<long long>(per_cell, 1);
  auto down = [](long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };    // floor(a / b)
  // With anchor 0, 3 bins a cell and bins -1 to 4, from is -1 and to is 2: edges -3.5, -0.5, 2.5
  // and 5.5 at step 1.
  long long from = down(first - anchor, per_cell), to = -down(-(last + 1 - anchor), per_cell);  // ceil
  for (long long j = from; j <= to; ++j) g.edges_.push_back(lattice.lower_edge(anchor + j * per_cell));
  if (log) {
    g.edges_ = clipped(g.edges_, clip);
  } else if (!g.edges_.empty()) {
    g.guess(g.edges_.front(), lattice.step * static_cast<double>(per_cell));
  }
  return g;
}

Grid Grid::log_bins(const Lattice& lattice, Span span, std::size_t cells) {
  Grid g;
  g.log_ = true;
  cells = std::max<std::size_t>(cells, 1);
  double a = std::log10(span.lo), b = std::log10(span.hi);
  std::vector<double> edges = {span.lo};
  for (std::size_t i = 1; i < cells; ++i) {
    double e = std::pow(10.0, a + (b - a) * static_cast<double>(i) / static_cast<double>(cells));
    // With zero 0 and step 1, e = 3.3 gives bin 4, whose lower edge is 3.5.
    edges.push_back(lattice.lower_edge(lattice.bin(e + lattice.step / 2)));  // the nearest edge of a bin
  }
  edges.push_back(span.hi);
  g.edges_ = clipped(edges, span);
  return g;
}

void Grid::guess(double origin, double width) {
  origin_ = origin;
  // (A width too small to invert is searched for.)
  width_ = width > 0 && std::isfinite(1 / width) ? width : 0;
  inverse_width_ = width_ > 0 ? 1 / width_ : 0;
}

// A value on an inner edge goes to the cell above it; the clamp puts the last edge in the last
// cell.
long long Grid::search(double value) const {
  auto cells = static_cast<long long>(edges_.size()) - 1;
  long long j = std::upper_bound(edges_.begin(), edges_.end(), value) - edges_.begin() - 1;
  return std::clamp(j, 0LL, cells - 1);
}

// For 100 bins and fewest 8, 8 and 9 leave a remainder, so 10 is taken.
long long bins_per_cell(long long bins, long long fewest) {
  fewest = std::max<long long>(fewest, 1);
  if (bins <= fewest) return std::max<long long>(bins, 1);
  for (long long k = fewest; k <= fewest + fewest / 2; ++k) {
    if (bins % k == 0) return k;
  }
  return fewest;
}

}  // namespace zal_tool
