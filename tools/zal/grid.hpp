// The cells along one axis of a histogram or a density image. An Integer or
// binned axis has its values on a lattice, and a cell covers whole bins (or
// values), the same number in each, so that evenly spread data fill every
// cell alike; a Real axis's cells are of one width.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "ticks.hpp"

namespace zal_tool {

// Where an axis's values can lie: anywhere (Real), or at zero + b × step for
// whole b (Integer: step 1; Quantized and Sampled: their bins), each value
// owning [its centre - step / 2, its centre + step / 2).
struct Lattice {
  bool discrete = false;
  double zero = 0, step = 1;
  // The bin that a value of the lattice lies in.
  long long bin(double value) const;
  double lower_edge(long long bin) const;
  // The bins with a centre in [lo, hi]; first > last when there is none.
  long long first_in(double lo) const;
  long long last_in(double hi) const;
};

class Grid {
 public:
  // `cells` cells of one width over the span, in the value or, for a log
  // axis, in its logarithm.
  static Grid even(Span span, std::size_t cells, bool log);
  // Cells of `per_cell` bins each, one starting at bin `anchor`, over the
  // bins from `first` to `last`. On a log axis the edges are clipped to the
  // span above 0 (which the bins' centres lie in).
  static Grid whole_bins(const Lattice& lattice, long long anchor, long long first, long long last, long long per_cell,
                         Span clip, bool log);
  // Cells as near as whole bins allow to `cells` cells evenly spread over
  // the logarithm of the span: on a log axis bins cannot be alike.
  static Grid log_bins(const Lattice& lattice, Span span, std::size_t cells);

  std::size_t cells() const { return edges_.empty() ? 0 : edges_.size() - 1; }
  double lower(std::size_t cell) const { return edges_[cell]; }
  double upper(std::size_t cell) const { return edges_[cell + 1]; }
  // The cell of a value: [lower, upper), the last cell closed; -1 outside.
  // Inline, for the loops over every point.
  long long cell(double value) const {
    if (edges_.size() < 2 || !(value >= edges_.front() && value <= edges_.back())) return -1;
    auto cells = static_cast<long long>(edges_.size()) - 1;
    if (width_ <= 0) return search(value);
    // A guess, then the edges: the one cell whose edges hold the value is
    // found from any guess, so the guess need not be rounded as a
    // division would round it.
    double x = log_ ? std::log10(value) : value;
    double at = std::floor((x - origin_) * inverse_width_);
    long long j = at > 0 ? static_cast<long long>(std::min(at, static_cast<double>(cells - 1))) : 0;
    while (j > 0 && value < edges_[static_cast<std::size_t>(j)]) --j;
    while (j + 1 < cells && value >= edges_[static_cast<std::size_t>(j + 1)]) ++j;
    return j;
  }

 private:
  long long search(double value) const;
  void guess(double origin, double width);

  std::vector<double> edges_;
  bool log_ = false;
  double origin_ = 0, width_ = 0;  // a first guess of the cell, in value or logarithm; width 0: none
  double inverse_width_ = 0;
};

// The bins in each cell when `bins` bins are shared out at no fewer than
// `fewest` a cell: `fewest`, or up to half as many again where that number
// divides the bins into equal cells and spares the last cell being short.
long long bins_per_cell(long long bins, long long fewest);

}  // namespace zal_tool
