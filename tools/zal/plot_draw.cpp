#include "plot_draw.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "plot_style.hpp"
#include "tool_messages.hpp"
#include "values.hpp"

namespace zal_tool::plotting {

Surface image_surface(cairo_format_t format, int width, int height) {
  Surface image(cairo_image_surface_create(format, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_data(image.get()) == nullptr) {
    throw std::bad_alloc();
  }
  return image;
}

namespace {

void set_colour(cairo_t* cr, Rgb c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

enum class Align { kStart, kMiddle, kEnd };

void use_font(cairo_t* cr, double size) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& s, double size) {
  cairo_save(cr);
  use_font(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_restore(cr);
  return e.x_advance;
}

void text(cairo_t* cr, double x, double y, const std::string& s, double size, Align align = Align::kMiddle,
          bool middle_line = false, double angle = 0) {
  cairo_save(cr);
  use_font(cr, size);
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

constexpr double kTickFont = 11;

// Ticks that fit, the views grown to them, and the plot area around them:
// the left margin is as wide as the widest label on the vertical axis needs.
struct Frame {
  Layout l;
  Ticks xt, yt;
};

Frame frame(cairo_t* cr, double width, double height, double right_room, Scale x, Scale y, Growth x_growth,
            Growth y_growth, bool counts) {
  Frame f;
  Layout& l = f.l;
  l = {width, height, 80, width - right_room, 50, height - 70, x, y};
  auto ticks_of = [&](Scale& s, Growth growth, double pixels, const LabelsFit& fits, bool whole) {
    double wanted = std::clamp(pixels / (&s == &l.x ? 100.0 : 70.0), 5.0, 10.0);
    if (s.log()) return log_ticks(s.view(), wanted, fits);
    Span view = s.view();
    Ticks t = linear_ticks(view, growth, wanted, fits, whole);
    s.set(view);
    return t;
  };
  auto y_fits = [&](const Ticks& t) {
    for (std::size_t i = 1; i < t.at.size(); ++i) {
      if (std::fabs(l.sy(t.at[i]) - l.sy(t.at[i - 1])) < kTickFont * 1.7) return false;
    }
    return true;
  };
  f.yt = ticks_of(l.y, y_growth, l.bottom - l.top, y_fits, counts);
  double widest = 0;
  for (const std::string& label : f.yt.labels) widest = std::max(widest, text_width(cr, label, kTickFont));
  l.left = std::max(80.0, std::ceil(44 + widest));
  auto x_fits = [&](const Ticks& t) {
    for (std::size_t i = 1; i < t.at.size(); ++i) {
      double room = (text_width(cr, t.labels[i], kTickFont) + text_width(cr, t.labels[i - 1], kTickFont)) / 2 + 12;
      if (std::fabs(l.sx(t.at[i]) - l.sx(t.at[i - 1])) < room) return false;
    }
    return true;
  };
  f.xt = ticks_of(l.x, x_growth, l.right - l.left, x_fits, false);
  return f;
}

// Frame, ticks, tick labels, what they leave out, and axis titles. On a
// plot too small for even five labels, a label that would run into the one
// before is left out (its tick stays).
void draw_axes(cairo_t* cr, const Frame& f, const std::string& x_title, const std::string& y_title) {
  const Layout& l = f.l;
  set_colour(cr, kFrame);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, l.left, l.top, l.right - l.left, l.bottom - l.top);
  cairo_stroke(cr);
  double free_from = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < f.xt.at.size(); ++i) {
    double x = std::round(l.sx(f.xt.at[i])) + 0.5;
    set_colour(cr, kFrame);
    cairo_move_to(cr, x, l.bottom);
    cairo_line_to(cr, x, l.bottom + 5);
    cairo_stroke(cr);
    double half = text_width(cr, f.xt.labels[i], kTickFont) / 2;
    if (x - half < free_from) continue;
    free_from = x + half + 4;
    set_colour(cr, kInk);
    text(cr, x, l.bottom + 19, f.xt.labels[i], kTickFont);
  }
  free_from = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < f.yt.at.size(); ++i) {
    double y = std::round(l.sy(f.yt.at[i])) + 0.5;
    set_colour(cr, kFrame);
    cairo_move_to(cr, l.left - 5, y);
    cairo_line_to(cr, l.left, y);
    cairo_stroke(cr);
    if (y + kTickFont * 0.6 > free_from) continue;
    free_from = y - kTickFont * 0.6 - 2;
    set_colour(cr, kInk);
    text(cr, l.left - 8, y, f.yt.labels[i], kTickFont, Align::kEnd, true);
  }
  set_colour(cr, kInk);
  if (!f.xt.annotation.empty()) text(cr, l.right, l.bottom + 44, f.xt.annotation, kTickFont, Align::kEnd);
  if (!f.yt.annotation.empty()) text(cr, l.left, l.top - 6, f.yt.annotation, kTickFont, Align::kStart);
  text(cr, (l.left + l.right) / 2, l.bottom + 44, x_title, 13);
  text(cr, 22, (l.top + l.bottom) / 2, y_title, 13, Align::kMiddle, true, -std::numbers::pi / 2);
}

// The dashed bounding box, beneath the data: each side that the scales can
// show, kept to the plot area (an infinite end has no side).
void draw_box(cairo_t* cr, const Layout& l, Span xbox, std::optional<Span> ybox) {
  cairo_save(cr);
  cairo_rectangle(cr, l.left, l.top, l.right - l.left, l.bottom - l.top);
  cairo_clip(cr);
  set_colour(cr, kBox);
  cairo_set_line_width(cr, 1.2);
  const double dashes[] = {6, 3};
  cairo_set_dash(cr, dashes, 2, 0);
  if (xbox.lo > xbox.hi) std::swap(xbox.lo, xbox.hi);
  if (ybox && ybox->lo > ybox->hi) std::swap(ybox->lo, ybox->hi);
  auto x_at = [&](double v) { return l.x.drawable(v) ? l.sx(v) : v > 0 ? l.right : l.left; };
  auto y_at = [&](double v) { return l.y.drawable(v) ? l.sy(v) : v > 0 ? l.top : l.bottom; };
  double y0 = ybox ? y_at(ybox->hi) : l.top, y1 = ybox ? y_at(ybox->lo) : l.bottom;
  double x0 = x_at(xbox.lo), x1 = x_at(xbox.hi);
  for (double v : {xbox.lo, xbox.hi}) {
    if (!l.x.drawable(v)) continue;
    cairo_move_to(cr, l.sx(v), y0);
    cairo_line_to(cr, l.sx(v), y1);
  }
  if (ybox) {
    for (double v : {ybox->hi, ybox->lo}) {
      if (!l.y.drawable(v)) continue;
      cairo_move_to(cr, x0, l.sy(v));
      cairo_line_to(cr, x1, l.sy(v));
    }
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void clip_to_plot(cairo_t* cr, const Layout& l) {
  cairo_rectangle(cr, l.left, l.top, l.right - l.left, l.bottom - l.top);
  cairo_clip(cr);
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

// A legend of categories right of the plot area: a disc of each colour and
// its value, from the top down.
void draw_legend(cairo_t* cr, const Layout& l, const std::vector<std::pair<Rgb, std::string>>& entries,
                 const std::string& title) {
  double x = l.right + 16;
  double step = entries.empty() ? 18 : std::min(18.0, (l.bottom - l.top) / static_cast<double>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    double y = l.top + step * (static_cast<double>(i) + 0.5);
    set_colour(cr, entries[i].first);
    cairo_arc(cr, x + 5, y, 5, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    set_colour(cr, kInk);
    text(cr, x + 16, y, entries[i].second, 10, Align::kStart, true);
  }
  set_colour(cr, kInk);
  text(cr, l.width - 12, (l.top + l.bottom) / 2, title, 12, Align::kMiddle, true, -std::numbers::pi / 2);
}

// Colour bar marks for a continuous scale from lo to hi: ticks that fit,
// and what their labels leave out for the bar's title.
std::vector<std::pair<double, std::string>> bar_marks(const Layout& l, Span span, bool log, bool whole,
                                                      std::string& title) {
  std::vector<std::pair<double, std::string>> marks;
  if (!(span.hi > span.lo)) {
    marks.emplace_back(0.5, shortest(span.lo));
    return marks;
  }
  Scale s(span, log);
  double height = l.bottom - l.top;
  auto fits = [&](const Ticks& t) {
    for (std::size_t i = 1; i < t.at.size(); ++i) {
      if ((s.unit(t.at[i]) - s.unit(t.at[i - 1])) * height < 15) return false;
    }
    return true;
  };
  Ticks t;
  if (log) {
    t = log_ticks(span, 6, fits);
  } else {
    Span fixed = span;
    t = linear_ticks(fixed, {false, false}, 6, fits, whole, 2);
  }
  for (std::size_t i = 0; i < t.at.size(); ++i) {
    if (whole && t.at[i] != std::round(t.at[i])) continue;  // no fractions of a point
    if (s.holds(t.at[i])) marks.emplace_back(s.unit(t.at[i]), t.labels[i]);
  }
  if (!t.annotation.empty()) title += " " + t.annotation;
  return marks;
}

// The colours of the marks: groups of points drawn in one colour (group 0
// grey: no value on the colour axis), and what the right of the plot shows
// for them.
struct Colouring {
  std::vector<std::pair<Rgb, double>> colours;      // of each group
  std::vector<std::pair<double, std::string>> bar;  // a continuous scale's marks
  std::vector<std::pair<Rgb, std::string>> legend;  // or the categories
  std::string title;
  std::size_t categories = 0;
  std::function<std::size_t(double)> group;  // of a point's colour value
};

// Marks drawn one path each with --alpha, up to this many.
constexpr long long kOverlaidLimit = 2000;

Colouring colouring(const Layout& l, const Plot& p) {
  Colouring c;
  double alpha = p.settings.alpha.value_or(p.colour.declared ? 0.85 : 0.75);
  if (!p.colour.declared) {
    c.colours.emplace_back(kMark, alpha);
    c.group = [](double) { return std::size_t{0}; };
    return c;
  }
  c.title = title_of(*p.colour.declared);
  double lo = p.colour_lo, hi = p.colour_hi;
  bool categorical = p.colour.lattice.discrete && !p.log_colour && p.colour_values.size() <= kMostCategories;
  auto values = std::make_shared<std::map<double, std::size_t>>();  // a category axis's values, in order
  std::size_t levels = categorical ? p.colour_values.size() : 64;
  c.colours.emplace_back(kMissing, alpha);
  if (categorical) {
    std::size_t n = 0;
    for (double v : p.colour_values) {
      (*values)[v] = n;
      c.colours.emplace_back(kCategories[n], alpha);
      bool integer = p.colour.declared->axis_type == ZAL_INTEGER;
      c.legend.emplace_back(kCategories[n], integer ? std::to_string(static_cast<long long>(v)) : shortest(v));
      ++n;
    }
    c.categories = p.colour_values.size();
  } else {
    for (std::size_t g = 0; g < levels; ++g) {
      c.colours.emplace_back(viridis((static_cast<double>(g) + 0.5) / static_cast<double>(levels)), alpha);
    }
  }
  Scale scale({lo, hi}, p.log_colour);
  bool log_colour = p.log_colour;
  c.group = [values, categorical, scale, lo, hi, levels, log_colour](double v) -> std::size_t {
    if (!(std::isfinite(v) && (!log_colour || v > 0))) return 0;
    if (categorical) return 1 + values->at(v);
    double t = hi > lo ? scale.unit(v) : 0.5;
    return 1 + std::min(levels - 1, static_cast<std::size_t>(t * static_cast<double>(levels)));
  };
  if (!categorical) {
    if (p.any_coloured) c.bar = bar_marks(l, {lo, hi}, p.log_colour, false, c.title);
    if (p.log_colour) c.title += " (log scale)";
  }
  return c;
}

// More marks than --kind auto draws (--kind scatter or --color-by on many
// points) are drawn into an image over the plot area, which is painted like
// the density image: one disc, drawn once by Cairo, is laid down at every
// point, in a few nanoseconds where Cairo takes microseconds for each shape,
// and a vector file stays small. Groups are laid down in turn, each in the
// points' order: a pass over the points for each group that holds any.
void stamp_marks(cairo_t* cr, const Layout& l, const Plot& p, const Colouring& c, double radius) {
  int x0 = static_cast<int>(std::round(l.left)) + 1, y0 = static_cast<int>(std::round(l.top)) + 1;
  int w = static_cast<int>(std::round(l.right)) - x0, h = static_cast<int>(std::round(l.bottom)) - y0;
  if (w <= 0 || h <= 0) return;
  int d = static_cast<int>(std::ceil(2 * radius)) + 2;
  Surface disc_surface = image_surface(CAIRO_FORMAT_A8, d, d);
  cairo_surface_t* disc = disc_surface.get();
  cairo_t* dc = cairo_create(disc);
  cairo_arc(dc, d / 2.0, d / 2.0, radius, 0, 2 * std::numbers::pi);
  cairo_fill(dc);
  cairo_destroy(dc);
  cairo_surface_flush(disc);
  const unsigned char* mask = cairo_image_surface_get_data(disc);
  int mask_stride = cairo_image_surface_get_stride(disc);

  Surface image_owned = image_surface(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_t* image = image_owned.get();
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  std::vector<long long> in_group(c.colours.size(), 0);
  if (c.colours.size() == 1) {
    in_group[0] = 1;
  } else {
    p.each_drawn([&](const Point* points, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) ++in_group[c.group(points[i].colour)];
    });
  }
  for (std::size_t g = 0; g < c.colours.size(); ++g) {
    if (in_group[g] == 0) continue;
    // (Not a structured binding: the lambda below takes alpha.)
    Rgb colour = c.colours[g].first;
    double alpha = c.colours[g].second;
    // Premultiplied, as the image holds its pixels.
    const double source[4] = {colour.b * alpha, colour.g * alpha, colour.r * alpha, alpha};
    auto stamp = [&](const Point& point) {
      int left = static_cast<int>(std::lround(l.sx(point.x))) - x0 - d / 2;
      int top = static_cast<int>(std::lround(l.sy(point.y))) - y0 - d / 2;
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
          for (int k = 0; k < 4; ++k) {
            double under = static_cast<double>((old >> (8 * k)) & 0xffu) / 255.0;
            double v = source[k] * cover + under * (1 - alpha * cover);
            out |= static_cast<std::uint32_t>(std::lround(std::min(1.0, v) * 255)) << (8 * k);
          }
          row[x] = out;
        }
      }
    };
    p.each_drawn([&](const Point* points, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        if (c.colours.size() == 1 || c.group(points[i].colour) == g) stamp(points[i]);
      }
    });
  }
  cairo_surface_mark_dirty(image);
  cairo_set_source_surface(cr, image, x0, y0);
  cairo_paint(cr);
}

// Returns how many colours the marks took for categories, 0 for a scale.
std::size_t draw_marks(cairo_t* cr, const Layout& l, Plot& p) {
  Colouring c = colouring(l, p);
  long long n = p.drawn();
  double radius = p.settings.size ? *p.settings.size / 2 : n > 5000 ? 1.8 : n > 500 ? 2.6 : 3.4;
  // With --alpha marks that overlap show it, each laid over the ones before:
  // one path for each mark, or past a few thousand the image of stamps.
  bool overlaid = p.settings.alpha.has_value();
  cairo_save(cr);
  clip_to_plot(cr, l);
  if (n > (overlaid ? kOverlaidLimit : kScatterLimit)) {
    stamp_marks(cr, l, p, c, radius);
  } else {
    // Few enough to hold: each group's marks, in the points' order.
    std::vector<std::vector<std::pair<double, double>>> groups(c.colours.size());
    p.each_drawn([&](const Point* points, std::size_t run) {
      for (std::size_t i = 0; i < run; ++i) groups[c.group(points[i].colour)].emplace_back(points[i].x, points[i].y);
    });
    // Dots: round caps on segments of no length, one path for each colour,
    // so that a vector file holds a few bytes for each point.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 2 * radius);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].empty()) continue;
      auto [colour, alpha] = c.colours[g];
      set_colour(cr, colour, alpha);
      for (auto [px, py] : groups[g]) {
        // Quarter pixels: as fine as the eye sees, and short in a vector file.
        double x = std::round(l.sx(px) * 4) / 4, y = std::round(l.sy(py) * 4) / 4;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x, y);
        if (overlaid) cairo_stroke(cr);
      }
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
  if (p.colour.declared && c.categories > 0) {
    draw_legend(cr, l, c.legend, c.title);
  } else if (p.colour.declared) {
    draw_colour_bar(cr, l, c.bar, c.title);
  }
  return c.categories;
}

// The bins of a lattice axis that its cells share alike: from the first of
// the box and the drawn values (or the low limit) to the last.
// A 2-D histogram of the points over the plot area, coloured from none (the
// dark end) to the fullest cell on a linear or logarithmic scale. Each pixel
// takes the colour of the cell its centre lies in.
struct Density {
  std::uint32_t top = 0;
  std::size_t columns = 0, rows = 0;
  long long x_per_cell = 0, y_per_cell = 0;
};

Density draw_density(cairo_t* cr, const Layout& l, const Plot& p) {
  Density d;
  int x0 = static_cast<int>(std::round(l.left)) + 1, y0 = static_cast<int>(std::round(l.top)) + 1;
  int w = std::max(1, static_cast<int>(std::round(l.right)) - x0),
      h = std::max(1, static_cast<int>(std::round(l.bottom)) - y0);
  Grid gx = density_grid(p.x, l.x, w, p.settings.bins, d.x_per_cell);
  Grid gy = density_grid(p.y, l.y, h, p.settings.bins, d.y_per_cell);
  d.columns = gx.cells();
  d.rows = gy.cells();
  std::vector<std::uint32_t> counts(d.columns * d.rows, 0);
  std::vector<std::vector<std::uint32_t>> shares(p.share_count());
  p.each_shared([&](std::size_t share, const Point* points, std::size_t n) {
    std::vector<std::uint32_t>& cells = shares[share];
    if (cells.empty()) cells.assign(counts.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      long long cx = gx.cell(points[i].x), cy = gy.cell(points[i].y);
      if (cx < 0 || cy < 0) continue;
      ++cells[static_cast<std::size_t>(cy) * d.columns + static_cast<std::size_t>(cx)];
    }
  });
  for (const std::vector<std::uint32_t>& cells : shares) {
    for (std::size_t k = 0; k < cells.size(); ++k) counts[k] += cells[k];
  }
  d.top = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  // The cell each pixel shows: the one its centre lies in, or, for a pixel
  // that the grid's outer edge passes through, the edge cell, so that the
  // data reach over the box drawn at their extremes.
  auto pixel_cell = [](const Grid& g, const Scale& s, double unit_a, double unit_centre, double unit_b) {
    long long c = g.cell(s.value(unit_centre));
    if (c >= 0 || g.cells() == 0) return c;
    double a = s.value(std::min(unit_a, unit_b)), b = s.value(std::max(unit_a, unit_b));
    double lo = g.lower(0), hi = g.upper(g.cells() - 1);
    if (b < lo || a > hi) return c;
    return g.cell(std::clamp(s.value(unit_centre), lo, hi));
  };
  std::vector<long long> column(static_cast<std::size_t>(w)), row(static_cast<std::size_t>(h));
  auto x_unit = [&](double px) { return (px - l.left) / (l.right - l.left); };
  auto y_unit = [&](double py) { return (l.bottom - py) / (l.bottom - l.top); };
  for (int i = 0; i < w; ++i)
    column[static_cast<std::size_t>(i)] = pixel_cell(gx, l.x, x_unit(x0 + i), x_unit(x0 + i + 0.5), x_unit(x0 + i + 1));
  for (int j = 0; j < h; ++j)
    row[static_cast<std::size_t>(j)] = pixel_cell(gy, l.y, y_unit(y0 + j), y_unit(y0 + j + 0.5), y_unit(y0 + j + 1));

  Surface image_owned = image_surface(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_t* image = image_owned.get();
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  double scale = d.top > 1 ? std::log(static_cast<double>(d.top)) : 1;
  auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  std::vector<std::uint32_t> colour_of(counts.size(), 0);  // empty cells are transparent
  for (std::size_t k = 0; k < counts.size(); ++k) {
    std::uint32_t n = counts[k];
    if (n == 0) continue;
    double t = p.log_colour ? (d.top > 1 ? std::log(static_cast<double>(n)) / scale : 0)
                            : static_cast<double>(n) / static_cast<double>(d.top);
    Rgb c = viridis(t);
    colour_of[k] = 0xff000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
  }
  for (int j = 0; j < h; ++j) {
    auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(j) * stride);
    long long cy = row[static_cast<std::size_t>(j)];
    for (int i = 0; i < w; ++i) {
      long long cx = column[static_cast<std::size_t>(i)];
      line[i] =
          cx < 0 || cy < 0 ? 0 : colour_of[static_cast<std::size_t>(cy) * d.columns + static_cast<std::size_t>(cx)];
    }
  }
  cairo_surface_mark_dirty(image);
  cairo_set_source_surface(cr, image, x0, y0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);

  std::string title = p.log_colour ? "points per cell (log scale)" : "points per cell";
  std::vector<std::pair<double, std::string>> marks;
  if (p.log_colour && d.top > 1 && d.top < 10) {
    for (std::uint32_t c = 1; c <= d.top; ++c) marks.emplace_back(std::log(c) / scale, std::to_string(c));
  } else if (d.top > 0) {
    Span span = p.log_colour ? Span{1, static_cast<double>(d.top)} : Span{0, static_cast<double>(d.top)};
    marks = bar_marks(l, span, p.log_colour, true, title);
  }
  draw_colour_bar(cr, l, marks, title);
  return d;
}

std::string describe_left_out(const Plot& p, bool histogram) {
  std::vector<std::string> parts;
  if (long long n = p.count(kNoNumber))
    parts.push_back(counted(n, "point", "points") + " left out: not-a-number or infinite values");
  if (long long n = p.count(kNotPositive))
    parts.push_back(counted(n, "point", "points") + " left out: at or below 0 on a log axis");
  if (long long n = p.count(kOutside)) {
    const char* which = histogram ? "--xlim"
                        : p.x.limits.lo || p.x.limits.hi
                            ? (p.y.limits.lo || p.y.limits.hi ? "--xlim or --ylim" : "--xlim")
                            : "--ylim";
    parts.push_back(counted(n, "point", "points") + " outside " + which);
  }
  if (p.uncoloured > 0) {
    parts.push_back(counted(p.uncoloured, "point", "points") +
                    " grey: " + (p.log_colour ? "not-a-number or at or below 0 on " : "not-a-number on ") +
                    p.colour.declared->axis_label);
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

std::string describe_logs(const Plot& p) {
  bool x = p.x.log, y = p.y.declared ? p.y.log : p.settings.log_y;
  if (x && y) return " Both axes are logarithmic.";
  if (x) return " The horizontal axis is logarithmic.";
  if (y) return " The vertical axis is logarithmic.";
  return "";
}

void say_empty(cairo_t* cr, const Layout& l, const Plot& p) {
  if (p.drawn() > 0) return;
  set_colour(cr, kInk);
  text(cr, (l.left + l.right) / 2, (l.top + l.bottom) / 2, "0 points", 15, Align::kMiddle, true);
}

}  // namespace

void draw(cairo_t* cr, Plot& p, double width, double height) {
  set_colour(cr, {1, 1, 1});
  cairo_paint(cr);
  set_colour(cr, kInk);
  if (!p.title.empty()) text(cr, width / 2, 30, p.title, 16);
  long long drawn = p.drawn();
  Frame f;

  if (p.y.declared == nullptr) {
    Histogram h = histogram_of(p, p.settings.bins);
    std::vector<double> ends;
    if (h.grid.cells() > 0) ends = {h.grid.lower(0), h.grid.upper(h.grid.cells() - 1)};
    Scale xs = scale_of(p.x, ends);
    long long top = h.counts.empty() ? 0 : *std::max_element(h.counts.begin(), h.counts.end());
    bool log_y = p.settings.log_y;
    Span counts = log_y ? Span{0.5, std::max(1.0, static_cast<double>(top)) * 2}
                        : Span{0, std::max(5.0, static_cast<double>(top)) * 1.05};
    if (p.y.limits.lo) counts.lo = *p.y.limits.lo;
    if (p.y.limits.hi) counts.hi = *p.y.limits.hi;
    if (!(counts.hi > counts.lo)) counts.hi = log_y ? counts.lo * 10 : counts.lo + 5;
    f = frame(cr, width, height, 30, xs, Scale(counts, log_y), {!p.x.limits.lo, !p.x.limits.hi},
              {false, !p.y.limits.hi}, true);
    const Layout& l = f.l;
    draw_box(cr, l, plot_box(*p.x.declared), std::nullopt);
    cairo_save(cr);
    clip_to_plot(cr, l);
    set_colour(cr, kMark, 0.85);
    for (std::size_t b = 0; b < h.counts.size(); ++b) {
      if (h.counts[b] == 0) continue;
      double x0 = l.sx(h.grid.lower(b)), x1 = l.sx(h.grid.upper(b));
      double gap = x1 - x0 > 4 ? 0.5 : 0;
      double y = l.sy(static_cast<double>(h.counts[b]));
      cairo_rectangle(cr, x0 + gap, y, x1 - x0 - 2 * gap, l.bottom - y);
    }
    cairo_fill(cr);
    cairo_restore(cr);
    draw_axes(cr, f, title_of(*p.x.declared), log_y ? "points (log scale)" : "points");
    p.description = "Histogram of " + title_of(*p.x.declared) + ": " + counted(drawn, "point", "points") + " in " +
                    counted(static_cast<long long>(h.counts.size()), "bar", "bars") +
                    (h.per_cell > 1 ? " of " + lattice_unit(p.x, h.per_cell) + " each" : "") + ".";
  } else {
    Scale xs = scale_of(p.x), ys = scale_of(p.y);
    bool panel = p.density || p.colour.declared != nullptr;
    f = frame(cr, width, height, panel ? 110 : 30, xs, ys, {!p.x.limits.lo, !p.x.limits.hi},
              {!p.y.limits.lo, !p.y.limits.hi}, false);
    const Layout& l = f.l;
    draw_box(cr, l, plot_box(*p.x.declared), plot_box(*p.y.declared));
    std::string what = title_of(*p.y.declared) + " against " + title_of(*p.x.declared);
    if (p.density) {
      Density d = draw_density(cr, l, p);
      std::string whole;
      if (d.x_per_cell > 0 && d.y_per_cell > 0) {
        whole = ", each " + lattice_unit(p.x, d.x_per_cell) + " of " + p.x.declared->axis_label + " by " +
                lattice_unit(p.y, d.y_per_cell) + " of " + p.y.declared->axis_label;
      } else if (d.x_per_cell > 0) {
        whole = ", each " + lattice_unit(p.x, d.x_per_cell) + " of " + p.x.declared->axis_label + " wide";
      } else if (d.y_per_cell > 0) {
        whole = ", each " + lattice_unit(p.y, d.y_per_cell) + " of " + p.y.declared->axis_label + " high";
      }
      p.description = "Density plot of " + what + ": " + counted(drawn, "point", "points") + " in " +
                      std::to_string(d.columns) + " x " + std::to_string(d.rows) + " cells" + whole + ", up to " +
                      std::to_string(d.top) + " in one, on a " + (p.log_colour ? "logarithmic" : "linear") +
                      " colour scale.";
    } else {
      std::size_t categories = draw_marks(cr, l, p);
      std::string colours;
      if (p.colour.declared) {
        colours = ", coloured by " + title_of(*p.colour.declared);
        if (categories > 0) colours += ", one colour for each of its " + std::to_string(categories) + " values";
        if (p.log_colour) colours += " on a logarithmic scale";
      }
      p.description =
          "Scatter plot of " + what + ": " + counted(drawn, "point", "points") + " drawn as marks" + colours + ".";
    }
    draw_axes(cr, f, title_of(*p.x.declared), title_of(*p.y.declared));
  }
  p.description += describe_logs(p);
  say_empty(cr, f.l, p);
  std::string note = describe_left_out(p, p.y.declared == nullptr);
  if (!note.empty()) {
    set_colour(cr, kInk);
    text(cr, width - 8, height - 8, note, 11, Align::kEnd);
    p.description += " " + note + ".";
  }
}

}  // namespace zal_tool::plotting
