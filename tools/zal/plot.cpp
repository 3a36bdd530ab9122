// zal plot: marks, a density image or a histogram, drawn with Cairo into a
// PNG, SVG or PDF file.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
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

#include "command_line.hpp"
#include "commands.hpp"
#include "grid.hpp"
#include "output.hpp"
#include "ticks.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

// Cairo's objects, released however a drawing ends.
struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// An image whose pixels are drawn by hand. Where Cairo cannot make it (its
// pixels would be a null pointer), std::bad_alloc, as other allocations of a
// command end it.
Surface image_surface(cairo_format_t format, int width, int height) {
  Surface image(cairo_image_surface_create(format, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_data(image.get()) == nullptr) {
    throw std::bad_alloc();
  }
  return image;
}


enum class Format { kPng, kSvg, kPdf };

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(unsigned v) { return {((v >> 16) & 0xffu) / 255.0, ((v >> 8) & 0xffu) / 255.0, (v & 0xffu) / 255.0}; }

// Ten evenly spaced stops of the viridis colour map: dark blue-violet for
// the least, yellow for the most; even steps in lightness, readable in grey
// and by most colour-blind readers.
constexpr std::array<Rgb, 10> kViridis = {{hex(0x440154), hex(0x482878), hex(0x3e4a89), hex(0x31688e), hex(0x26828e),
                                           hex(0x1f9e89), hex(0x35b779), hex(0x6dcd59), hex(0xb4de2c), hex(0xfde725)}};

Rgb viridis(double t) {
  t = std::clamp(t, 0.0, 1.0) * static_cast<double>(kViridis.size() - 1);
  auto i = std::min(static_cast<std::size_t>(t), kViridis.size() - 2);
  double f = t - static_cast<double>(i);
  const Rgb &a = kViridis[i], &b = kViridis[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// Colours of the values of a category axis, in order: distinct in hue and
// lightness, and none of them the bounding box's red or the grey of marks
// without a value.
constexpr std::array<Rgb, 12> kCategories = {{hex(0x1f77b4), hex(0xff7f0e), hex(0x2ca02c), hex(0x9467bd), hex(0x8c564b),
                                              hex(0xe377c2), hex(0x17becf), hex(0xbcbd22), hex(0x393b79), hex(0x637939),
                                              hex(0xaec7e8), hex(0xffbb78)}};

constexpr Rgb kMark = hex(0x1f5fbf);
constexpr Rgb kInk = hex(0x222222);
constexpr Rgb kFrame = hex(0x444444);
constexpr Rgb kBox = hex(0xcc3333);
constexpr Rgb kMissing = {0.6, 0.6, 0.6};

void set_colour(cairo_t* cr, Rgb c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// What the command line asks beyond the axes, checked.
struct Limits {
  std::optional<double> lo, hi;
};
struct Settings {
  Limits xlim, ylim;
  bool log_x = false, log_y = false, log_colour = false;
  std::optional<long long> bins;
  std::optional<double> alpha, size;
};

// One plotted axis: its values as shown, where they can lie, and its scale.
struct Axis {
  const AxisSpec* declared = nullptr;
  std::vector<double> values;
  Lattice lattice;
  bool log = false;
  Limits limits;
  bool periodic() const { return (declared->axis_type_modifiers & ZAL_PERIODIC) != 0; }
};

Lattice lattice_of(const AxisSpec& axis) {
  if (is_binned(axis)) return {true, exact_value(axis.range._bins.zero_val), exact_value(axis.range._bins.step_size)};
  if (axis.axis_type == ZAL_INTEGER) return {true, 0, 1};
  return {};
}

// "label (class)", "label (class, periodic)".
std::string title_of(const AxisSpec& axis) {
  std::string title = axis_title(axis);
  if ((axis.axis_type_modifiers & ZAL_PERIODIC) != 0) title.insert(title.size() - 1, ", periodic");
  return title;
}

// Why a point is not drawn; kDrawn if it is.
enum Status : unsigned char { kDrawn, kNoNumber, kNotPositive, kOutside };

// Worst first, so that each point is counted for one reason.
void classify(const std::vector<const Axis*>& axes, std::vector<unsigned char>& status) {
  for (unsigned char reason : {kNoNumber, kNotPositive, kOutside}) {
    for (const Axis* a : axes) {
      for (std::size_t i = 0; i < status.size(); ++i) {
        if (status[i] != kDrawn) continue;
        double v = a->values[i];
        bool out = reason == kNoNumber      ? !std::isfinite(v)
                   : reason == kNotPositive ? a->log && v <= 0
                                            : (a->limits.lo && v < *a->limits.lo) || (a->limits.hi && v > *a->limits.hi);
        if (out) status[i] = reason;
      }
    }
  }
}

// The box of an axis on the plot: Integer and binned axes from the outer
// edge of the first value or bin to that of the last, the cells that bars
// and density cells are made of, so that the centres lie inside.
Span plot_box(const AxisSpec& axis) {
  Interval box = shown_box(axis);
  Lattice lattice = lattice_of(axis);
  if (!lattice.discrete) return {box.lo, box.hi};
  if (box.lo > box.hi) std::swap(box.lo, box.hi);
  return {box.lo - lattice.step / 2, box.hi + lattice.step / 2};
}

// How an axis maps onto the plot, linearly or by the logarithm.
class Scale {
 public:
  Scale() = default;
  Scale(Span view, bool log) : view_(view), log_(log) { fix(); }
  const Span& view() const { return view_; }
  bool log() const { return log_; }
  void set(Span view) {
    view_ = view;
    fix();
  }
  // 0 at the low end, 1 at the high end.
  double unit(double v) const { return ((log_ ? std::log10(v) : v) - a_) / (b_ - a_); }
  double value(double unit) const {
    double t = a_ + unit * (b_ - a_);
    return log_ ? std::pow(10.0, t) : t;
  }
  bool holds(double v) const { return v >= view_.lo && v <= view_.hi; }
  bool drawable(double v) const { return std::isfinite(v) && (!log_ || v > 0); }

 private:
  void fix() {
    a_ = log_ ? std::log10(view_.lo) : view_.lo;
    b_ = log_ ? std::log10(view_.hi) : view_.hi;
  }
  Span view_{0, 1};
  bool log_ = false;
  double a_ = 0, b_ = 1;
};

// The shown extent of an axis: its box, one period of a periodic Real axis,
// the drawn values and `extra`, with a little room; then the limits.
Scale scale_of(const Axis& a, const std::vector<unsigned char>& status, const std::vector<double>& extra = {}) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  auto take = [&](double v) {
    if (std::isfinite(v) && (!a.log || v > 0)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  };
  Span box = plot_box(*a.declared);
  take(box.lo);
  take(box.hi);
  if (a.periodic() && a.declared->axis_type == ZAL_REAL) {
    Interval range = shown_range(*a.declared);
    take(range.lo);
    take(range.hi);
  }
  for (std::size_t i = 0; i < status.size(); ++i) {
    if (status[i] == kDrawn) take(a.values[i]);
  }
  for (double v : extra) take(v);
  if (!(lo <= hi)) {
    lo = a.log ? 1 : -1;
    hi = a.log ? 10 : 1;
  }
  if (a.log) {
    double l0 = std::log10(lo), l1 = std::log10(hi), span = l1 - l0 > 0 ? l1 - l0 : 1;
    lo = std::pow(10.0, l0 - span * 0.05);
    hi = std::pow(10.0, l1 + span * 0.05);
  } else {
    double span = hi - lo > 0 ? hi - lo : std::max(1.0, std::fabs(lo));
    lo -= span * 0.05;
    hi += span * 0.05;
  }
  if (a.limits.lo) lo = *a.limits.lo;
  if (a.limits.hi) hi = *a.limits.hi;
  if (!(hi > lo)) {
    if (a.limits.lo) {
      hi = a.log ? lo * 10 : lo + std::max(1.0, std::fabs(lo));
    } else {
      lo = a.log ? hi / 10 : hi - std::max(1.0, std::fabs(hi));
    }
  }
  return Scale({lo, hi}, a.log);
}

// Where things go on the page.
struct Layout {
  double width = 0, height = 0;
  double left = 0, right = 0, top = 0, bottom = 0;  // the plot area
  Scale x, y;
  double sx(double v) const { return left + x.unit(v) * (right - left); }
  double sy(double v) const { return bottom - y.unit(v) * (bottom - top); }
};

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

// What the plot draws, before it is drawn.
struct Plot {
  std::string title, description;
  Axis x, y, colour;  // y.declared null for a histogram, colour.declared null for one colour
  std::vector<unsigned char> status;
  long long uncoloured = 0;  // drawn grey: no number on the colour axis (or none above 0 on a log scale)
  bool log_colour = false;
  bool density = false;
  Settings settings;
  long long drawn() const { return std::count(status.begin(), status.end(), kDrawn); }
  long long count(Status s) const { return std::count(status.begin(), status.end(), s); }
};

// The colours of the marks: groups of points drawn in one colour, and what
// the right of the plot shows for them.
struct Colouring {
  std::vector<std::vector<std::size_t>> groups;  // group 0: grey, no value on the colour axis
  std::vector<std::pair<Rgb, double>> colours;
  std::vector<std::pair<double, std::string>> bar;  // a continuous scale's marks
  std::vector<std::pair<Rgb, std::string>> legend;  // or the categories
  std::string title;
  std::size_t categories = 0;
};

constexpr std::size_t kMostCategories = 12;
// Marks drawn one path each with --alpha, up to this many.
constexpr long long kOverlaidLimit = 2000;

Colouring colouring(const Layout& l, Plot& p) {
  Colouring c;
  double alpha = p.settings.alpha.value_or(p.colour.declared ? 0.85 : 0.75);
  if (!p.colour.declared) {
    c.groups.resize(1);
    c.colours.emplace_back(kMark, alpha);
    for (std::size_t i = 0; i < p.status.size(); ++i) {
      if (p.status[i] == kDrawn) c.groups[0].push_back(i);
    }
    return c;
  }
  c.title = title_of(*p.colour.declared);
  const std::vector<double>& cs = p.colour.values;
  auto coloured = [&](double v) { return std::isfinite(v) && (!p.log_colour || v > 0); };
  std::map<double, std::size_t> values;  // a category axis's values, in order
  bool categorical = p.colour.lattice.discrete && !p.log_colour;
  double lo = 0, hi = 0;
  bool any = false;
  for (std::size_t i = 0; i < p.status.size(); ++i) {
    if (p.status[i] != kDrawn) continue;
    double v = cs[i];
    if (!coloured(v)) {
      ++p.uncoloured;
      continue;
    }
    if (categorical && values.size() <= kMostCategories) values.emplace(v, 0);
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  categorical = categorical && values.size() <= kMostCategories;
  std::size_t levels = categorical ? values.size() : 64;
  c.groups.resize(levels + 1);
  c.colours.emplace_back(kMissing, alpha);
  if (categorical) {
    std::size_t n = 0;
    for (auto& [v, index] : values) {
      index = n;
      c.colours.emplace_back(kCategories[n], alpha);
      bool integer = p.colour.declared->axis_type == ZAL_INTEGER;
      c.legend.emplace_back(kCategories[n], integer ? std::to_string(static_cast<long long>(v)) : shortest(v));
      ++n;
    }
    c.categories = values.size();
  } else {
    for (std::size_t g = 0; g < levels; ++g) {
      c.colours.emplace_back(viridis((static_cast<double>(g) + 0.5) / static_cast<double>(levels)), alpha);
    }
  }
  Scale scale({lo, hi}, p.log_colour);
  for (std::size_t i = 0; i < p.status.size(); ++i) {
    if (p.status[i] != kDrawn) continue;
    double v = cs[i];
    std::size_t group = 0;
    if (coloured(v)) {
      if (categorical) {
        group = 1 + values[v];
      } else {
        double t = hi > lo ? scale.unit(v) : 0.5;
        group = 1 + std::min(levels - 1, static_cast<std::size_t>(t * static_cast<double>(levels)));
      }
    }
    c.groups[group].push_back(i);
  }
  if (!categorical) {
    if (any) c.bar = bar_marks(l, {lo, hi}, p.log_colour, false, c.title);
    if (p.log_colour) c.title += " (log scale)";
  }
  return c;
}

// More marks than --kind auto draws (--kind scatter or --color-by on many
// points) are drawn into an image over the plot area, which is painted like
// the density image: one disc, drawn once by Cairo, is laid down at every
// point, in a few nanoseconds where Cairo takes microseconds for each shape,
// and a vector file stays small.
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
  for (std::size_t g = 0; g < c.groups.size(); ++g) {
    auto [colour, alpha] = c.colours[g];
    // Premultiplied, as the image holds its pixels.
    const double source[4] = {colour.b * alpha, colour.g * alpha, colour.r * alpha, alpha};
    for (std::size_t i : c.groups[g]) {
      int left = static_cast<int>(std::lround(l.sx(p.x.values[i]))) - x0 - d / 2;
      int top = static_cast<int>(std::lround(l.sy(p.y.values[i]))) - y0 - d / 2;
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
    }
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
    // Dots: round caps on segments of no length, one path for each colour,
    // so that a vector file holds a few bytes for each point.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 2 * radius);
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      if (c.groups[g].empty()) continue;
      auto [colour, alpha] = c.colours[g];
      set_colour(cr, colour, alpha);
      for (std::size_t i : c.groups[g]) {
        // Quarter pixels: as fine as the eye sees, and short in a vector file.
        double x = std::round(l.sx(p.x.values[i]) * 4) / 4, y = std::round(l.sy(p.y.values[i]) * 4) / 4;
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
std::pair<long long, long long> covered_bins(const Axis& a, const std::vector<unsigned char>& status) {
  const AxisRange& r = a.declared->range;
  long long lo = is_binned(*a.declared) ? r._bins.BBmin : r._ints.BBmin, hi = is_binned(*a.declared) ? r._bins.BBmax : r._ints.BBmax;
  if (lo > hi) std::swap(lo, hi);
  for (std::size_t i = 0; i < status.size(); ++i) {
    if (status[i] != kDrawn) continue;
    long long b = a.lattice.bin(a.values[i]);
    lo = std::min(lo, b);
    hi = std::max(hi, b);
  }
  if (a.limits.lo) lo = a.lattice.first_in(*a.limits.lo);
  if (a.limits.hi) hi = a.lattice.last_in(*a.limits.hi);
  return {lo, hi};
}

std::string lattice_unit(const Axis& a, long long n) {
  bool values = a.declared->axis_type == ZAL_INTEGER;
  return std::to_string(n) + (values ? (n == 1 ? " value" : " values") : (n == 1 ? " bin" : " bins"));
}

// The cells of a density image along one axis: two pixels or so on a Real
// axis (or --bins of them), whole bins alike on a lattice, never below a
// pixel. per_cell is the bins in each, 0 when they are not whole bins alike.
Grid density_grid(const Axis& a, const Scale& s, double pixels, std::optional<long long> bins,
                  const std::vector<unsigned char>& status, long long& per_cell) {
  per_cell = 0;
  auto even_cells = static_cast<std::size_t>(
      std::max(1.0, bins ? std::min(static_cast<double>(*bins), pixels) : std::floor(pixels / 2)));
  if (!a.lattice.discrete) return Grid::even(s.view(), even_cells, a.log);
  if (a.log) return Grid::log_bins(a.lattice, s.view(), even_cells);
  auto [first, last] = covered_bins(a, status);
  long long n = std::max(0LL, last - first + 1);
  double bin_pixels = pixels * a.lattice.step / (s.view().hi - s.view().lo);
  auto fewest = static_cast<long long>(bins ? std::ceil(static_cast<double>(n) / static_cast<double>(*bins))
                                            : std::ceil(2 / bin_pixels - 1e-9));
  fewest = std::max(fewest, static_cast<long long>(std::ceil(1 / bin_pixels - 1e-9)));
  per_cell = bins_per_cell(n, fewest);
  return Grid::whole_bins(a.lattice, first, a.lattice.first_in(s.view().lo), a.lattice.last_in(s.view().hi), per_cell,
                          s.view(), false);
}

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
  int w = std::max(1, static_cast<int>(std::round(l.right)) - x0), h = std::max(1, static_cast<int>(std::round(l.bottom)) - y0);
  Grid gx = density_grid(p.x, l.x, w, p.settings.bins, p.status, d.x_per_cell);
  Grid gy = density_grid(p.y, l.y, h, p.settings.bins, p.status, d.y_per_cell);
  d.columns = gx.cells();
  d.rows = gy.cells();
  std::vector<std::uint32_t> counts(d.columns * d.rows, 0);
  for (std::size_t i = 0; i < p.status.size(); ++i) {
    if (p.status[i] != kDrawn) continue;
    long long cx = gx.cell(p.x.values[i]), cy = gy.cell(p.y.values[i]);
    if (cx < 0 || cy < 0) continue;
    ++counts[static_cast<std::size_t>(cy) * d.columns + static_cast<std::size_t>(cx)];
  }
  d.top = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  std::vector<long long> column(static_cast<std::size_t>(w)), row(static_cast<std::size_t>(h));
  for (int i = 0; i < w; ++i) column[static_cast<std::size_t>(i)] = gx.cell(l.x.value((x0 + i + 0.5 - l.left) / (l.right - l.left)));
  for (int j = 0; j < h; ++j) row[static_cast<std::size_t>(j)] = gy.cell(l.y.value((l.bottom - (y0 + j + 0.5)) / (l.bottom - l.top)));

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
      line[i] = cx < 0 || cy < 0 ? 0 : colour_of[static_cast<std::size_t>(cy) * d.columns + static_cast<std::size_t>(cx)];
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

// The bars of a histogram: one for each bin or value of a lattice axis, or
// whole numbers of them alike; --bins or 50 bars of one width on a Real
// axis, over the values or the limits (or one period).
struct Histogram {
  Grid grid;
  std::vector<long long> counts;
  long long per_cell = 0;  // a lattice's bins or values in each bar
};

Histogram histogram_of(const Axis& a, const std::vector<unsigned char>& status, std::optional<long long> bins) {
  Histogram h;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t i = 0; i < status.size(); ++i) {
    if (status[i] != kDrawn) continue;
    lo = std::min(lo, a.values[i]);
    hi = std::max(hi, a.values[i]);
  }
  if (a.periodic() && !a.lattice.discrete) {
    Interval range = shown_range(*a.declared);
    if (std::isfinite(range.lo) && std::isfinite(range.hi) && (!a.log || range.lo > 0)) {
      lo = std::min(lo, range.lo);
      hi = std::max(hi, range.hi);
    }
  }
  if (a.limits.lo) lo = *a.limits.lo;
  if (a.limits.hi) hi = *a.limits.hi;
  if (!(lo <= hi)) return h;
  if (!a.lattice.discrete) {
    auto n = static_cast<std::size_t>(bins.value_or(50));
    if (hi > lo) {
      h.grid = Grid::even({lo, hi}, n, a.log);
    } else {
      h.grid = a.log ? Grid::even({lo / 2, lo * 2}, 1, true) : Grid::even({lo - 0.5, lo + 0.5}, 1, false);
    }
  } else {
    long long first = a.lattice.first_in(lo), last = a.lattice.last_in(hi);
    long long n = last - first + 1;
    if (n <= 0) return h;
    if (a.log) {
      double edge = a.lattice.lower_edge(first), centre = edge + a.lattice.step / 2;
      Span span = {edge > 0 ? edge : centre / 2, a.lattice.lower_edge(last + 1)};
      if (!bins && n <= 200) {
        h.per_cell = 1;
        h.grid = Grid::whole_bins(a.lattice, first, first, last, 1, span, true);
      } else {
        h.grid = Grid::log_bins(a.lattice, span, static_cast<std::size_t>(bins.value_or(50)));
      }
    } else {
      long long fewest = bins ? (n + *bins - 1) / *bins : n <= 200 ? 1 : (n + 49) / 50;
      h.per_cell = bins_per_cell(n, fewest);
      h.grid = Grid::whole_bins(a.lattice, first, first, last, h.per_cell, {}, false);
    }
  }
  h.counts.assign(h.grid.cells(), 0);
  for (std::size_t i = 0; i < status.size(); ++i) {
    if (status[i] != kDrawn) continue;
    long long c = h.grid.cell(a.values[i]);
    if (c >= 0) ++h.counts[static_cast<std::size_t>(c)];
  }
  return h;
}

std::string describe_left_out(const Plot& p, bool histogram) {
  std::vector<std::string> parts;
  if (long long n = p.count(kNoNumber)) parts.push_back(counted(n, "point", "points") + " left out: not-a-number or infinite values");
  if (long long n = p.count(kNotPositive)) parts.push_back(counted(n, "point", "points") + " left out: at or below 0 on a log axis");
  if (long long n = p.count(kOutside)) {
    const char* which = histogram ? "--xlim" : p.x.limits.lo || p.x.limits.hi ? (p.y.limits.lo || p.y.limits.hi ? "--xlim or --ylim" : "--xlim") : "--ylim";
    parts.push_back(counted(n, "point", "points") + " outside " + which);
  }
  if (p.uncoloured > 0) {
    parts.push_back(counted(p.uncoloured, "point", "points") + " grey: " +
                    (p.log_colour ? "not-a-number or at or below 0 on " : "not-a-number on ") + p.colour.declared->axis_label);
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

void draw(cairo_t* cr, Plot& p, double width, double height) {
  set_colour(cr, {1, 1, 1});
  cairo_paint(cr);
  set_colour(cr, kInk);
  if (!p.title.empty()) text(cr, width / 2, 30, p.title, 16);
  long long drawn = p.drawn();
  Frame f;

  if (p.y.declared == nullptr) {
    Histogram h = histogram_of(p.x, p.status, p.settings.bins);
    std::vector<double> ends;
    if (h.grid.cells() > 0) ends = {h.grid.lower(0), h.grid.upper(h.grid.cells() - 1)};
    Scale xs = scale_of(p.x, p.status, ends);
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
    Scale xs = scale_of(p.x, p.status), ys = scale_of(p.y, p.status);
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
      p.description = "Scatter plot of " + what + ": " + counted(drawn, "point", "points") + " drawn as marks" + colours + ".";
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
  cairo_surface_t* surface = nullptr;
  auto w = static_cast<double>(width), h = static_cast<double>(height);
  switch (format) {
    case Format::kPng: surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height); break;
    case Format::kSvg:
      surface = cairo_svg_surface_create_for_stream(append, &bytes, w, h);
      cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
      break;
    case Format::kPdf: surface = cairo_pdf_surface_create_for_stream(append, &bytes, w, h); break;
  }
  cairo_t* cr = cairo_create(surface);
  draw(cr, p, w, h);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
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
  cairo_surface_destroy(surface);
  // Out of memory ends the command as any other failed allocation does.
  if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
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

// A whole text as a finite number ("+" in front allowed), or none.
std::optional<double> number_in(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// --xlim and --ylim: "A:B", either end left out for the data's own.
std::optional<Limits> limits_in(const std::string& option, const std::string& text, bool log, const char* log_option) {
  Limits limits;
  std::size_t colon = text.find(':');
  std::string lo = text.substr(0, colon), hi = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (!lo.empty()) limits.lo = number_in(lo);
  if (!hi.empty()) limits.hi = number_in(hi);
  std::string given = "plot: " + option + " " + text + ": ";
  if (colon == std::string::npos || (!lo.empty() && !limits.lo) || (!hi.empty() && !limits.hi)) {
    report(given + "give A:B, two finite numbers (either may be left out, as in 0: or :100)");
    return std::nullopt;
  }
  if (limits.lo && limits.hi && !(*limits.lo < *limits.hi)) {
    report(given + "A must be below B");
    return std::nullopt;
  }
  if (log && ((limits.lo && *limits.lo <= 0) || (limits.hi && *limits.hi <= 0))) {
    report(given + "a logarithmic axis (" + log_option + ") takes limits above 0");
    return std::nullopt;
  }
  return limits;
}

// The settings of the command line, or none after a message.
std::optional<Settings> settings_of(const PlotOptions& o) {
  Settings s;
  s.log_x = o.log_x;
  s.log_y = o.log_y;
  s.log_colour = o.log_color;
  if (!o.xlim.empty()) {
    auto limits = limits_in("--xlim", o.xlim, o.log_x, "--log-x");
    if (!limits) return std::nullopt;
    s.xlim = *limits;
  }
  if (!o.ylim.empty()) {
    auto limits = limits_in("--ylim", o.ylim, o.log_y, "--log-y");
    if (!limits) return std::nullopt;
    s.ylim = *limits;
  }
  if (!o.bins.empty()) {
    long long n = 0;
    auto [end, error] = std::from_chars(o.bins.data(), o.bins.data() + o.bins.size(), n);
    if (error != std::errc() || end != o.bins.data() + o.bins.size() || n < 1 || n > 10000) {
      report("plot: --bins " + o.bins + ": give a whole number of bars or cells from 1 to 10000");
      return std::nullopt;
    }
    s.bins = n;
  }
  if (!o.alpha.empty()) {
    s.alpha = number_in(o.alpha);
    if (!s.alpha || !(*s.alpha > 0 && *s.alpha <= 1)) {
      report("plot: --alpha " + o.alpha + ": give the marks' opacity, a number above 0 and at most 1");
      return std::nullopt;
    }
  }
  if (!o.size.empty()) {
    s.size = number_in(o.size);
    if (!s.size || !(*s.size > 0 && *s.size <= 100)) {
      report("plot: --size " + o.size + ": give the marks' diameter in pixels, a number above 0 and at most 100");
      return std::nullopt;
    }
  }
  // Options for what this plot does not draw.
  bool histogram = o.y_axis.empty();
  std::string marks_option = !o.alpha.empty() ? "--alpha" : "--size";
  if ((!o.alpha.empty() || !o.size.empty()) && (histogram || o.kind == PlotKind::kDensity)) {
    report("plot: " + marks_option + " sets the marks, and " +
           (histogram ? "a histogram (no -y)" : "--kind density") + " draws none");
    return std::nullopt;
  }
  if (o.log_color && (histogram || (o.kind == PlotKind::kScatter && o.color_by.empty()))) {
    report(std::string("plot: --log-color sets the colour scale of a density image or of --color-by, and ") +
           (histogram ? "a histogram (no -y)" : "--kind scatter without --color-by") + " has neither");
    return std::nullopt;
  }
  if (!o.bins.empty() && !histogram && (o.kind == PlotKind::kScatter || !o.color_by.empty())) {
    report("plot: --bins sets the bars of a histogram or the cells of a density image, and " +
           std::string(o.color_by.empty() ? "--kind scatter" : "--color-by") + " draws marks");
    return std::nullopt;
  }
  return s;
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
  std::optional<Settings> settings = settings_of(o);
  if (!settings) return kUsage;
  if ((o.out.empty() || o.out == "-") && ::isatty(STDOUT_FILENO) == 1) {
    report("plot: a plot is not written to a terminal; give -o FILE.png, .svg or .pdf (or redirect the output)");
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
  p.settings = *settings;
  p.log_colour = settings->log_colour;
  p.title = o.titled ? o.title : o.file == "-" ? "standard input" : o.file;
  auto n = static_cast<std::size_t>(set.points());
  auto take = [&](Axis& a, int index, bool log, Limits limits) {
    a.declared = &set.raw().axis[index];
    a.lattice = lattice_of(*a.declared);
    a.log = log;
    a.limits = limits;
    a.values.resize(n);
    for (int i = 0; i < set.points(); ++i) a.values[static_cast<std::size_t>(i)] = shown_value(*a.declared, i);
  };
  take(p.x, *xi, settings->log_x, settings->xlim);
  std::vector<const Axis*> plotted = {&p.x};
  if (yi) {
    take(p.y, *yi, settings->log_y, settings->ylim);
    plotted.push_back(&p.y);
  } else {
    p.y.limits = settings->ylim;  // of the counts
  }
  if (ci) take(p.colour, *ci, false, {});
  p.status.assign(n, kDrawn);
  classify(plotted, p.status);
  long long shown_points = p.drawn();
  p.density = p.y.declared != nullptr && p.colour.declared == nullptr &&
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

Run declare_plot(CLI::App& command) {
  struct Options {
    PlotOptions plotting;
    std::string kind = "auto";
  };
  auto o = std::make_shared<Options>();
  PlotOptions& plotting = o->plotting;
  command.add_option("FILE", plotting.file, "ZAL file")->required();
  command.add_option("-x", plotting.x_axis, "The horizontal axis, by label or index")->required();
  command.add_option("-y", plotting.y_axis, "The vertical axis, by label or index (none: a histogram of -x)");
  command.add_option("-o,--output", plotting.out,
                     output_help("Output file: .png, .svg or .pdf (default: SVG on standard output)"));
  command.add_option("--kind", o->kind, "auto (marks up to 20000 points, else density), scatter or density")
      ->check(CLI::IsMember({"auto", "scatter", "density"}));
  command.add_option("--color-by", plotting.color_by,
                     "AXIS: colour the marks by this axis's values (marks at any count); an Integer or binned axis of "
                     "at most 12 values gets a colour for each and a legend");
  command.add_option("--width", plotting.width, "Width in pixels (default 800)")->check(CLI::Range(200, 8192));
  command.add_option("--height", plotting.height, "Height in pixels (default 600)")->check(CLI::Range(150, 8192));
  CLI::Option* title =
      command.add_option("--title", plotting.title, "The title (default: the file name, or 'standard input')");
  command.add_option("--xlim", plotting.xlim,
                     "A:B: the horizontal axis from A to B (either may be left out, as in 0: or :100); points outside "
                     "are counted in the note");
  command.add_option("--ylim", plotting.ylim, "A:B: the vertical axis (a histogram's counts) from A to B, likewise");
  command.add_flag("--log-x", plotting.log_x,
                   "A logarithmic horizontal axis, ticked at powers of ten; values at or below 0 are left out and "
                   "counted");
  command.add_flag("--log-y", plotting.log_y, "A logarithmic vertical axis (a histogram's counts), likewise");
  command.add_flag("--log-color", plotting.log_color,
                   "A logarithmic colour scale: of the density image, from one point to the fullest cell, or of "
                   "--color-by, with values at or below 0 grey (default: linear)");
  command.add_option("--bins", plotting.bins,
                     "N: the histogram's bars, or the density image's cells along each axis, from 1 to 10000; on "
                     "Integer and binned axes whole values or bins alike, as near to N as they allow");
  command.add_option("--alpha", plotting.alpha,
                     "A: the marks' opacity, above 0 and at most 1 (default 0.75, 0.85 with --color-by)");
  command.add_option("--size", plotting.size,
                     "D: the marks' diameter in pixels, above 0 and at most 100 (default 3.6 to 6.8, smaller for more "
                     "points)");
  return {[o, title] {
            o->plotting.kind = o->kind == "scatter"   ? PlotKind::kScatter
                               : o->kind == "density" ? PlotKind::kDensity
                                                      : PlotKind::kAuto;
            o->plotting.titled = title->count() > 0;
            return plot(o->plotting);
          },
          [o] { return o->plotting.file; }};
}

}  // namespace zal_tool
