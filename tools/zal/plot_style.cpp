/*
 * Blends the two neighbouring stops of a colour table linearly.
 */
#include "plot_style.hpp"

#include <algorithm>
#include <cstddef>

namespace zal_tool::plotting {

Rgb viridis(double t) {
  t = std::clamp(t, 0.0, 1.0) * static_cast<double>(kViridis.size() - 1);
  // Capped at 8, so that t = 1 gives f = 1: the last stop.
  auto i = std::min(static_cast<std::size_t>(t), kViridis.size() - 2);
  double f = t - static_cast<double>(i);
  const Rgb &a = kViridis[i], &b = kViridis[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

}  // namespace zal_tool::plotting
