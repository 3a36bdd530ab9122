// zal plot: marks, a density image or a histogram, drawn with Cairo into a
// PNG, SVG or PDF file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <zlib.h>

#include "commands.hpp"
#include "output.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

// Cairo's objects, released however a drawing ends.
struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using Context = std::unique_ptr<cairo_t, ContextRelease>;

// Throws std::bad_alloc where Cairo ran out of memory, as other allocations
// of a command end it.
void require_memory(cairo_status_t status) {
  if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
}

// An image whose pixels are drawn by hand. Where Cairo cannot make it (its
// pixels would be a null pointer), std::bad_alloc.
Surface image_surface(cairo_format_t format, int width, int height) {
  Surface image(cairo_image_surface_create(format, width, height));
  require_memory(cairo_surface_status(image.get()));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_data(image.get()) == nullptr) {
    throw std::bad_alloc();
  }
  return image;
}

enum class Format { kPng, kSvg, kPdf };

struct Rgb {
  double r, g, b;
};

// Ten evenly spaced stops of the viridis colour map: dark blue-violet for
// the least, yellow for the most; even steps in lightness, readable in grey
// and by most colour-blind readers.
constexpr std::array<Rgb, 10> kViridis = {{{0x44 / 255.0, 0x01 / 255.0, 0x54 / 255.0},
                                           {0x48 / 255.0, 0x28 / 255.0, 0x78 / 255.0},
                                           {0x3e / 255.0, 0x4a / 255.0, 0x89 / 255.0},
                                           {0x31 / 255.0, 0x68 / 255.0, 0x8e / 255.0},
                                           {0x26 / 255.0, 0x82 / 255.0, 0x8e / 255.0},
                                           {0x1f / 255.0, 0x9e / 255.0, 0x89 / 255.0},
                                           {0x35 / 255.0, 0xb7 / 255.0, 0x79 / 255.0},
                                           {0x6d / 255.0, 0xcd / 255.0, 0x59 / 255.0},
                                           {0xb4 / 255.0, 0xde / 255.0, 0x2c / 255.0},
                                           {0xfd / 255.0, 0xe7 / 255.0, 0x25 / 255.0}}};

Rgb viridis(double t) {
  t = std::clamp(t, 0.0, 1.0) * static_cast<double>(kViridis.size() - 1);
  auto i = std::min(static_cast<std::size_t>(t), kViridis.size() - 2);
  double f = t - static_cast<double>(i);
  const Rgb &a = kViridis[i], &b = kViridis[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

constexpr Rgb kMark = {0x1f / 255.0, 0x5f / 255.0, 0xbf / 255.0};
constexpr Rgb kInk = {0x22 / 255.0, 0x22 / 255.0, 0x22 / 255.0};
constexpr Rgb kFrame = {0x44 / 255.0, 0x44 / 255.0, 0x44 / 255.0};
constexpr Rgb kBox = {0xcc / 255.0, 0x33 / 255.0, 0x33 / 255.0};
constexpr Rgb kMissing = {0.6, 0.6, 0.6};

void set_colour(cairo_t* cr, Rgb c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

std::string number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

struct Extent {
  double lo, hi;
};

// The shown extent: the box and every finite value, with a little room.
Extent view_extent(Extent box, const std::vector<double>& values) {
  Extent e = box;
  if (e.lo > e.hi) std::swap(e.lo, e.hi);
  for (double v : values) {
    if (std::isfinite(v)) {
      e.lo = std::min(e.lo, v);
      e.hi = std::max(e.hi, v);
    }
  }
  if (!std::isfinite(e.lo) || !std::isfinite(e.hi)) e = {-1, 1};
  double span = e.hi - e.lo;
  if (span <= 0) span = std::max(1.0, std::fabs(e.lo));
  return {e.lo - span * 0.05, e.hi + span * 0.05};
}

// Round tick positions: steps of 1, 2 or 5 times a power of ten.
std::vector<double> ticks(Extent e, double wanted = 6) {
  double raw = (e.hi - e.lo) / wanted;
  double magnitude = std::pow(10, std::floor(std::log10(raw)));
  double step = magnitude;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * magnitude;
    if (step >= raw) break;
  }
  std::vector<double> out;
  for (double t = std::ceil(e.lo / step) * step; t <= e.hi + step * 1e-9 && out.size() < 50; t += step) {
    out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  }
  return out;
}

// The box of an axis on the plot: binned axes from the outer edge of the
// first bin to that of the last, so that the centres lie inside.
Extent plot_box(const AxisSpec& axis) {
  Interval box = shown_box(axis);
  if (!is_binned(axis)) return {box.lo, box.hi};
  double half = exact_value(axis.range._bins.step_size) / 2;
  return {box.lo - half, box.hi + half};
}

// Where things go on the page.
struct Layout {
  double width, height;
  double left, right, top, bottom;  // the plot area
  Extent x, y;
  double sx(double v) const { return left + (v - x.lo) / (x.hi - x.lo) * (right - left); }
  double sy(double v) const { return bottom - (v - y.lo) / (y.hi - y.lo) * (bottom - top); }
};

enum class Align { kStart, kMiddle, kEnd };

void text(cairo_t* cr, double x, double y, const std::string& s, double size, Align align = Align::kMiddle,
          bool middle_line = false, double angle = 0) {
  cairo_save(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  double dx = align == Align::kStart ? 0 : align == Align::kMiddle ? -e.x_advance / 2 : -e.x_advance;
  double dy = middle_line ? size * 0.35 : 0;
  cairo_move_to(cr, dx, dy);
  cairo_show_text(cr, s.c_str());
  cairo_restore(cr);
}

// Frame, ticks, tick labels and axis titles.
void draw_axes(cairo_t* cr, const Layout& l, const std::string& x_title, const std::string& y_title,
               bool counts = false) {
  set_colour(cr, kFrame);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, l.left, l.top, l.right - l.left, l.bottom - l.top);
  cairo_stroke(cr);
  for (double t : ticks(l.x)) {
    double x = std::round(l.sx(t)) + 0.5;
    set_colour(cr, kFrame);
    cairo_move_to(cr, x, l.bottom);
    cairo_line_to(cr, x, l.bottom + 5);
    cairo_stroke(cr);
    set_colour(cr, kInk);
    text(cr, x, l.bottom + 19, number(t), 11);
  }
  for (double t : ticks(l.y)) {
    if (counts && t != std::round(t)) continue;  // no fractions of a point
    double y = std::round(l.sy(t)) + 0.5;
    set_colour(cr, kFrame);
    cairo_move_to(cr, l.left - 5, y);
    cairo_line_to(cr, l.left, y);
    cairo_stroke(cr);
    set_colour(cr, kInk);
    text(cr, l.left - 8, y, number(t), 11, Align::kEnd, true);
  }
  set_colour(cr, kInk);
  text(cr, (l.left + l.right) / 2, l.bottom + 44, x_title, 13);
  text(cr, 22, (l.top + l.bottom) / 2, y_title, 13, Align::kMiddle, true, -std::numbers::pi / 2);
}

void draw_box(cairo_t* cr, const Layout& l, std::optional<Extent> xbox, std::optional<Extent> ybox) {
  cairo_save(cr);
  set_colour(cr, kBox);
  cairo_set_line_width(cr, 1.2);
  const double dashes[] = {6, 3};
  cairo_set_dash(cr, dashes, 2, 0);
  if (xbox && ybox) {
    double x0 = l.sx(xbox->lo), x1 = l.sx(xbox->hi), y0 = l.sy(ybox->hi), y1 = l.sy(ybox->lo);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  } else if (xbox) {
    for (double v : {xbox->lo, xbox->hi}) {
      cairo_move_to(cr, l.sx(v), l.top);
      cairo_line_to(cr, l.sx(v), l.bottom);
    }
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// A vertical colour bar right of the plot area, t from 0 at the bottom to 1
// at the top, with ticks at the given positions.
void draw_colour_bar(cairo_t* cr, const Layout& l, const std::vector<std::pair<double, std::string>>& marks,
                     const std::string& title) {
  double x = l.right + 16, w = 14;
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, l.bottom, 0, l.top);
  for (std::size_t i = 0; i < kViridis.size(); ++i) {
    double t = static_cast<double>(i) / static_cast<double>(kViridis.size() - 1);
    cairo_pattern_add_color_stop_rgb(gradient, t, kViridis[i].r, kViridis[i].g, kViridis[i].b);
  }
  cairo_rectangle(cr, x, l.top, w, l.bottom - l.top);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);
  set_colour(cr, kFrame);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, x + 0.5, std::round(l.top) + 0.5, w - 1, std::round(l.bottom - l.top) - 1);
  cairo_stroke(cr);
  for (const auto& [t, label] : marks) {
    double y = std::round(l.bottom - t * (l.bottom - l.top)) + 0.5;
    set_colour(cr, kFrame);
    cairo_move_to(cr, x + w, y);
    cairo_line_to(cr, x + w + 4, y);
    cairo_stroke(cr);
    set_colour(cr, kInk);
    text(cr, x + w + 7, y, label, 10, Align::kStart, true);
  }
  set_colour(cr, kInk);
  text(cr, l.width - 12, (l.top + l.bottom) / 2, title, 12, Align::kMiddle, true, -std::numbers::pi / 2);
}

// What the plot draws, before it is drawn.
struct Plot {
  std::string title, description;
  const AxisSpec* x = nullptr;
  const AxisSpec* y = nullptr;      // null for a histogram
  const AxisSpec* colour = nullptr; // --color-by
  std::vector<double> xs, ys, cs;
  long long left_out = 0;           // not-a-number or infinite on x or y
  long long uncoloured = 0;         // drawn grey: no number on the colour axis
  bool density = false;
};

// More marks than --kind auto draws (--kind scatter or --color-by on many
// points) are drawn into an image over the plot area, which is painted like
// the density image: one disc, drawn once by Cairo, is laid down at every
// point, in a few nanoseconds where Cairo takes microseconds for each shape,
// and a vector file stays small.
template <typename ColourOf>
void stamp_marks(cairo_t* cr, const Layout& l, const Plot& p, const std::vector<std::vector<std::size_t>>& groups,
                 const ColourOf& colour_of, double radius) {
  int x0 = static_cast<int>(std::round(l.left)) + 1, y0 = static_cast<int>(std::round(l.top)) + 1;
  int w = static_cast<int>(std::round(l.right)) - x0, h = static_cast<int>(std::round(l.bottom)) - y0;
  if (w <= 0 || h <= 0) return;
  int d = static_cast<int>(std::ceil(2 * radius)) + 2;
  Surface disc = image_surface(CAIRO_FORMAT_A8, d, d);
  {
    Context dc(cairo_create(disc.get()));
    cairo_arc(dc.get(), d / 2.0, d / 2.0, radius, 0, 2 * std::numbers::pi);
    cairo_fill(dc.get());
    require_memory(cairo_status(dc.get()));
  }
  cairo_surface_flush(disc.get());
  const unsigned char* mask = cairo_image_surface_get_data(disc.get());
  int mask_stride = cairo_image_surface_get_stride(disc.get());

  Surface image = image_surface(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  int stride = cairo_image_surface_get_stride(image.get());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto [colour, alpha] = colour_of(g);
    // Premultiplied, as the image holds its pixels.
    const double source[4] = {colour.b * alpha, colour.g * alpha, colour.r * alpha, alpha};
    for (std::size_t i : groups[g]) {
      int left = static_cast<int>(std::lround(l.sx(p.xs[i]))) - x0 - d / 2;
      int top = static_cast<int>(std::lround(l.sy(p.ys[i]))) - y0 - d / 2;
      for (int my = 0; my < d; ++my) {
        int y = top + my;
        if (y < 0 || y >= h) continue;
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int mx = 0; mx < d; ++mx) {
          int x = left + mx;
          unsigned char m = mask[my * mask_stride + mx];
          if (x < 0 || x >= w || m == 0) continue;
          double cover = m / 255.0;
          std::uint32_t old = row[x], out = 0;
          for (int c = 0; c < 4; ++c) {
            double under = static_cast<double>((old >> (8 * c)) & 0xffu) / 255.0;
            double v = source[c] * cover + under * (1 - alpha * cover);
            out |= static_cast<std::uint32_t>(std::lround(std::min(1.0, v) * 255)) << (8 * c);
          }
          row[x] = out;
        }
      }
    }
  }
  cairo_surface_mark_dirty(image.get());
  cairo_set_source_surface(cr, image.get(), x0, y0);
  cairo_paint(cr);
}

void draw_marks(cairo_t* cr, const Layout& l, const Plot& p) {
  // Dots: round caps on segments of no length, one path for each colour,
  // so that a vector file holds a few bytes for each point.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  std::size_t n = p.xs.size() - static_cast<std::size_t>(p.left_out);
  double radius = n > 5000 ? 1.8 : n > 500 ? 2.6 : 3.4;
  cairo_set_line_width(cr, 2 * radius);
  constexpr int kLevels = 64;
  std::vector<std::vector<std::size_t>> groups(p.colour ? kLevels + 1 : 1);
  double lo = 0, hi = 0;
  bool any = false;  // a number on the colour axis
  if (p.colour) {
    for (double c : p.cs) {
      if (!std::isfinite(c)) continue;
      lo = any ? std::min(lo, c) : c;
      hi = any ? std::max(hi, c) : c;
      any = true;
    }
  }
  for (std::size_t i = 0; i < p.xs.size(); ++i) {
    if (!std::isfinite(p.xs[i]) || !std::isfinite(p.ys[i])) continue;
    std::size_t group = 0;
    if (p.colour) {
      double c = p.cs[i];
      if (!std::isfinite(c)) {
        group = 0;
      } else {
        double t = hi > lo ? (c - lo) / (hi - lo) : 0.5;
        group = 1 + std::min<std::size_t>(kLevels - 1, static_cast<std::size_t>(t * kLevels));
      }
    }
    groups[group].push_back(i);
  }
  auto colour_of = [&](std::size_t g) {
    if (!p.colour) return std::pair<Rgb, double>(kMark, 0.75);
    if (g == 0) return std::pair<Rgb, double>(kMissing, 0.75);
    return std::pair<Rgb, double>(viridis((static_cast<double>(g) - 0.5) / kLevels), 0.85);
  };
  if (n > static_cast<std::size_t>(kScatterLimit)) {
    stamp_marks(cr, l, p, groups, colour_of, radius);
  } else {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].empty()) continue;
      for (std::size_t i : groups[g]) {
        // Quarter pixels: as fine as the eye sees, and short in a vector file.
        double x = std::round(l.sx(p.xs[i]) * 4) / 4, y = std::round(l.sy(p.ys[i]) * 4) / 4;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x, y);
      }
      auto [colour, alpha] = colour_of(g);
      set_colour(cr, colour, alpha);
      cairo_stroke(cr);
    }
  }
  if (p.colour) {
    std::vector<std::pair<double, std::string>> marks;
    if (hi > lo) {
      for (double t : ticks({lo, hi}, 5)) {
        if (t >= lo && t <= hi) marks.emplace_back((t - lo) / (hi - lo), number(t));
      }
    } else if (any) {
      marks.emplace_back(0.5, number(lo));
    }
    draw_colour_bar(cr, l, marks, axis_title(*p.colour));
  }
}

// A 2-D histogram of the points over the plot area, in cells of two by two
// pixels, coloured on a logarithmic scale from one point (the dark end) to
// the fullest cell.
// Returns the fullest cell's count.
long long draw_density(cairo_t* cr, const Layout& l, const Plot& p, int& columns, int& rows) {
  constexpr int kCell = 2;
  int x0 = static_cast<int>(std::round(l.left)) + 1, y0 = static_cast<int>(std::round(l.top)) + 1;
  int w = static_cast<int>(std::round(l.right)) - x0, h = static_cast<int>(std::round(l.bottom)) - y0;
  columns = std::max(1, w / kCell);
  rows = std::max(1, h / kCell);
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
  for (std::size_t i = 0; i < p.xs.size(); ++i) {
    if (!std::isfinite(p.xs[i]) || !std::isfinite(p.ys[i])) continue;
    double fx = (p.xs[i] - l.x.lo) / (l.x.hi - l.x.lo) * columns;
    double fy = (l.y.hi - p.ys[i]) / (l.y.hi - l.y.lo) * rows;
    int cx = std::clamp(static_cast<int>(fx), 0, columns - 1);
    int cy = std::clamp(static_cast<int>(fy), 0, rows - 1);
    ++counts[static_cast<std::size_t>(cy) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(cx)];
  }
  std::uint32_t top = *std::max_element(counts.begin(), counts.end());
  int iw = columns * kCell, ih = rows * kCell;
  Surface image = image_surface(CAIRO_FORMAT_ARGB32, iw, ih);
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  int stride = cairo_image_surface_get_stride(image.get());
  double scale = top > 1 ? std::log(static_cast<double>(top)) : 1;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      std::uint32_t n = counts[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)];
      std::uint32_t pixel = 0;  // empty cells are transparent
      if (n > 0) {
        Rgb colour = viridis(top > 1 ? std::log(static_cast<double>(n)) / scale : 0);
        auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
        pixel = 0xff000000u | channel(colour.r) << 16 | channel(colour.g) << 8 | channel(colour.b);
      }
      for (int dy = 0; dy < kCell; ++dy) {
        auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(r * kCell + dy) * stride);
        for (int dx = 0; dx < kCell; ++dx) line[c * kCell + dx] = pixel;
      }
    }
  }
  cairo_surface_mark_dirty(image.get());
  cairo_set_source_surface(cr, image.get(), x0, y0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);

  std::vector<std::pair<double, std::string>> marks;
  for (double c = 1; c <= top; c *= 10) {
    marks.emplace_back(top > 1 ? std::log(c) / scale : 0, number(c));
    if (top < 10 && c * 2 <= top) marks.emplace_back(std::log(c * 2) / scale, number(c * 2));
    if (top < 100 && c * 5 <= top) marks.emplace_back(std::log(c * 5) / scale, number(c * 5));
  }
  if (top > 1 && marks.back().first < 0.93) marks.emplace_back(1, number(top));
  draw_colour_bar(cr, l, marks, "points per cell (log scale)");
  return top;
}

struct Histogram {
  double first = 0, width = 1;  // the left edge of the first bar and each bar's width
  std::vector<long long> counts;
};

// One bar for each bin of a binned axis and for each value of an Integer
// axis over no more than 200 values; else 50 bars over the values.
Histogram histogram_of(const AxisSpec& axis, const std::vector<double>& values) {
  Histogram h;
  double lo = 0, hi = 0;
  bool any = false;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  if (!any) return h;
  double step = is_binned(axis) ? exact_value(axis.range._bins.step_size) : axis.axis_type == ZAL_INTEGER ? 1 : 0;
  std::size_t bars;
  if (step > 0 && (hi - lo) / step < 200) {
    bars = static_cast<std::size_t>(std::round((hi - lo) / step)) + 1;
    h.first = lo - step / 2;
    h.width = step;
  } else if (hi > lo) {
    bars = 50;
    h.first = lo;
    h.width = (hi - lo) / 50;
  } else {
    bars = 1;
    h.first = lo - 0.5;
  }
  h.counts.assign(bars, 0);
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    double at = (v - h.first) / h.width;
    std::size_t b = at <= 0 ? 0 : static_cast<std::size_t>(at);
    ++h.counts[std::min(b, bars - 1)];
  }
  return h;
}

std::string describe_left_out(const Plot& p) {
  std::string text;
  if (p.left_out > 0) {
    text += counted(p.left_out, "point", "points") + " left out: not-a-number or infinite values";
  }
  if (p.uncoloured > 0) {
    text += std::string(text.empty() ? "" : "; ") + counted(p.uncoloured, "point", "points") +
            " grey: not-a-number on " + p.colour->axis_label;
  }
  return text;
}

void draw(cairo_t* cr, Plot& p, double width, double height) {
  set_colour(cr, {1, 1, 1});
  cairo_paint(cr);
  bool bar = p.density || p.colour != nullptr;
  Layout l{width, height, 80, width - (bar ? 110 : 30), 50, height - 70, {}, {}};
  set_colour(cr, kInk);
  if (!p.title.empty()) text(cr, width / 2, 30, p.title, 16);
  std::string note = describe_left_out(p);

  if (p.y == nullptr) {
    Histogram h = histogram_of(*p.x, p.xs);
    Extent box = plot_box(*p.x);
    std::vector<double> ends = {h.first, h.first + h.width * static_cast<double>(h.counts.size())};
    l.x = view_extent(box, h.counts.empty() ? std::vector<double>{} : ends);
    long long top = h.counts.empty() ? 0 : *std::max_element(h.counts.begin(), h.counts.end());
    l.y = {0, std::max<double>(1, static_cast<double>(top)) * 1.05};
    set_colour(cr, kMark, 0.85);
    for (std::size_t b = 0; b < h.counts.size(); ++b) {
      if (h.counts[b] == 0) continue;
      double x0 = l.sx(h.first + h.width * static_cast<double>(b)), x1 = l.sx(h.first + h.width * static_cast<double>(b + 1));
      double gap = x1 - x0 > 4 ? 0.5 : 0;
      cairo_rectangle(cr, x0 + gap, l.sy(static_cast<double>(h.counts[b])), x1 - x0 - 2 * gap,
                      l.bottom - l.sy(static_cast<double>(h.counts[b])));
    }
    cairo_fill(cr);
    draw_box(cr, l, box, std::nullopt);
    draw_axes(cr, l, axis_title(*p.x), "points", true);
    p.description = "Histogram of " + axis_title(*p.x) + ": " +
                    counted(static_cast<long long>(p.xs.size()) - p.left_out, "point", "points") + " in " +
                    counted(static_cast<long long>(h.counts.size()), "bar", "bars") + ".";
  } else {
    Extent xbox = plot_box(*p.x), ybox = plot_box(*p.y);
    l.x = view_extent(xbox, p.xs);
    l.y = view_extent(ybox, p.ys);
    long long drawn = static_cast<long long>(p.xs.size()) - p.left_out;
    std::string what = axis_title(*p.y) + " against " + axis_title(*p.x);
    if (p.density) {
      int columns = 0, rows = 0;
      long long top = draw_density(cr, l, p, columns, rows);
      p.description = "Density plot of " + what + ": " + counted(drawn, "point", "points") + " in " +
                      std::to_string(columns) + " x " + std::to_string(rows) + " cells, up to " +
                      std::to_string(top) + " in one, on a logarithmic colour scale.";
    } else {
      draw_marks(cr, l, p);
      p.description = "Scatter plot of " + what + ": " + counted(drawn, "point", "points") + " drawn as marks" +
                      (p.colour ? ", coloured by " + axis_title(*p.colour) : std::string()) + ".";
    }
    draw_box(cr, l, xbox, ybox);
    draw_axes(cr, l, axis_title(*p.x), axis_title(*p.y));
  }
  if (!note.empty()) {
    set_colour(cr, kInk);
    text(cr, width - 8, height - 8, note, 11, Align::kEnd);
    p.description += " " + note + ".";
  }
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// PNG: an iTXt chunk (UTF-8 text) placed after the header chunk.
void add_png_text(std::string& png, const std::string& keyword, const std::string& value) {
  std::string body = keyword + std::string("\0\0\0\0\0", 5) + value;  // no compression, no language
  std::string chunk = "iTXt" + body;
  auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::size_t after_header = 8 + 4 + 4 + 13 + 4;  // signature, IHDR length, type, data and CRC
  png.insert(after_header, be(static_cast<std::uint32_t>(body.size())) + chunk + be(crc));
}

// The plot as a file of the format, or "" with a message.
std::string render(Plot& p, Format format, int width, int height) {
  std::string bytes;
  Surface owned;
  auto w = static_cast<double>(width), h = static_cast<double>(height);
  switch (format) {
    case Format::kPng: owned.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)); break;
    case Format::kSvg:
      owned.reset(cairo_svg_surface_create_for_stream(append, &bytes, w, h));
      cairo_svg_surface_set_document_unit(owned.get(), CAIRO_SVG_UNIT_PX);
      break;
    case Format::kPdf: owned.reset(cairo_pdf_surface_create_for_stream(append, &bytes, w, h)); break;
  }
  cairo_surface_t* surface = owned.get();
  require_memory(cairo_surface_status(surface));
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  {
    Context cr(cairo_create(surface));
    draw(cr.get(), p, w, h);
    status = cairo_status(cr.get());
  }
  if (format == Format::kPdf) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, p.title.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, p.description.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "zal (daveda) " DAVEDA_VERSION_STRING);
  }
  if (format == Format::kPng && status == CAIRO_STATUS_SUCCESS) {
    status = cairo_surface_write_to_png_stream(surface, append, &bytes);
  }
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  owned.reset();
  require_memory(status);
  if (status != CAIRO_STATUS_SUCCESS) {
    report(std::string("plot: cannot draw: ") + cairo_status_to_string(status));
    return "";
  }
  if (format == Format::kPng) {
    add_png_text(bytes, "Description", p.description);
    add_png_text(bytes, "Title", p.title);
  }
  if (format == Format::kSvg) {
    // A title and a description that readers and search can see: Cairo
    // draws the text as glyph outlines.
    std::size_t root = bytes.find("<svg");
    std::size_t end = root == std::string::npos ? root : bytes.find('>', root);
    if (end != std::string::npos) {
      bytes.insert(end + 1, "\n<title>" + xml_escape(p.title) + "</title>\n<desc>" + xml_escape(p.description) + "</desc>");
    }
  }
  return bytes;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The format that the output's name asks for (before a final .gz); SVG for
// the standard output.
std::optional<Format> format_of(const std::string& out) {
  if (out.empty() || out == "-") return Format::kSvg;
  std::string name = lower(zal::detail::ends_in_gz(out) ? out.substr(0, out.size() - 3) : out);
  auto ends = [&](const char* ext) {
    std::size_t n = std::strlen(ext);
    return name.size() > n && name.compare(name.size() - n, n, ext) == 0;
  };
  if (ends(".png")) return Format::kPng;
  if (ends(".svg")) return Format::kSvg;
  if (ends(".pdf")) return Format::kPdf;
  return std::nullopt;
}

}  // namespace

int plot(const PlotOptions& o) {
  std::optional<Format> format = format_of(o.out);
  if (!format) {
    report("plot: " + o.out + ": the name must end in .png, .svg or .pdf, which chooses the format");
    return kUsage;
  }
  if (!o.color_by.empty() && o.kind == PlotKind::kDensity) {
    report("plot: --color-by colours marks, and --kind density draws none");
    return kUsage;
  }
  if (!o.color_by.empty() && o.y_axis.empty()) {
    report("plot: --color-by colours marks, and a histogram (no -y) draws none");
    return kUsage;
  }
  zal::DataSet set;
  if (!read_data_set(o.file, set)) return kRefused;
  std::optional<int> xi = find_axis(set, o.x_axis, o.file);
  if (!xi) return kRefused;
  std::optional<int> yi, ci;
  if (!o.y_axis.empty() && !(yi = find_axis(set, o.y_axis, o.file))) return kRefused;
  if (!o.color_by.empty() && !(ci = find_axis(set, o.color_by, o.file))) return kRefused;

  Plot p;
  p.title = o.titled ? o.title : o.file == "-" ? "standard input" : o.file;
  p.x = &set.raw().axis[*xi];
  p.y = yi ? &set.raw().axis[*yi] : nullptr;
  p.colour = ci ? &set.raw().axis[*ci] : nullptr;
  auto n = static_cast<std::size_t>(set.points());
  p.xs.resize(n);
  if (p.y) p.ys.resize(n);
  if (p.colour) p.cs.resize(n);
  for (int i = 0; i < set.points(); ++i) {
    auto k = static_cast<std::size_t>(i);
    p.xs[k] = shown_value(*p.x, i);
    bool finite = std::isfinite(p.xs[k]);
    if (p.y) {
      p.ys[k] = shown_value(*p.y, i);
      finite = finite && std::isfinite(p.ys[k]);
    }
    if (!finite) {
      ++p.left_out;
    } else if (p.colour) {
      p.cs[k] = shown_value(*p.colour, i);
      if (!std::isfinite(p.cs[k])) ++p.uncoloured;
    }
  }
  long long shown_points = set.points() - p.left_out;
  p.density = p.y != nullptr && p.colour == nullptr &&
              (o.kind == PlotKind::kDensity || (o.kind == PlotKind::kAuto && shown_points > kScatterLimit));

  std::string bytes = render(p, *format, o.width, o.height);
  // Cairo's and fontconfig's caches, released so that a leak checker sees
  // what the tool itself leaves.
  cairo_debug_reset_static_data();
  FcFini();
  if (bytes.empty()) return kRefused;
  bool ok = write_output(o.out, [&](std::FILE* fp) { return std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size(); });
  return ok ? kOk : kRefused;
}

}  // namespace zal_tool
