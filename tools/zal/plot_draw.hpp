// The drawing of a plot with Cairo: frame, ticks, marks, the density image,
// the histogram's bars, legends and the description of what is drawn.
#pragma once

#include <memory>

#include <cairo.h>

#include "plot_scales.hpp"

namespace zal_tool::plotting {

// Cairo's objects, released however a drawing ends.
struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// An image whose pixels are drawn by hand. Where Cairo cannot make it (its
// pixels would be a null pointer), std::bad_alloc, as other allocations of a
// command end it.
Surface image_surface(cairo_format_t format, int width, int height);

// The whole plot on a surface of width x height; p.description is then set.
void draw(cairo_t* cr, Plot& p, double width, double height);

}  // namespace zal_tool::plotting
