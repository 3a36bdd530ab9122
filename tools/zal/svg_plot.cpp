// zal plot: a scatter plot of two axes as a standalone SVG file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"

namespace zal_tool {
namespace {

// The margins leave a plot area of 640 - 80 - 30 = 530 by 480 - 50 - 70 = 360 units. Frame and
// write_svg both derive their positions from these values, so points, ticks and frame stay aligned
// when one changes.
constexpr double kWidth = 640, kHeight = 480;
constexpr double kLeft = 80, kRight = 30, kTop = 50, kBottom = 70;

struct Extent {
  double lo, hi;
};

// The bounding box of an axis as real positions (bin edges for binned axes).
Extent box_extent(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  switch (axis.axis_type) {
    case ZAL_INTEGER:
      return {static_cast<double>(r._ints.BBmin), static_cast<double>(r._ints.BBmax)};
    case ZAL_REAL:
      return {r._reals.BBmin, r._reals.BBmax};
    default: {
      // Bounds of a binned axis are bin indices, and a bin is centred on zero + index * step,
      // hence the half step outwards. With zero 0, step 10 and bins 0 to 3 the box runs from -5 to
      // 35. A negative step returns lo above hi, so callers have to order the two themselves.
      double zero = r._bins.zero_val, step = r._bins.step_size;
      return {zero + (r._bins.BBmin - 0.5) * step, zero + (r._bins.BBmax + 0.5) * step};
    }
  }
}

// The shown extent: the box and every value, with a little room around.
Extent view_extent(Extent box, const std::vector<float>& values) {
  Extent e = box;
  if (e.lo > e.hi) std::swap(e.lo, e.hi);
  for (float v : values) {
    // One NaN or infinity let in here could spoil the whole scale; write_svg leaves out the same
    // values when it draws.
    if (std::isfinite(v)) {
      e.lo = std::min(e.lo, static_cast<double>(v));
      e.hi = std::max(e.hi, static_cast<double>(v));
    }
  }
  if (!std::isfinite(e.lo) || !std::isfinite(e.hi)) e = {-1, 1};
  double span = e.hi - e.lo;
  // Frame divides by this span and ticks takes its logarithm, so it must be above zero. If
  // everything sits at 5 the span becomes 5 and the view 4.75 to 5.25; at 0 it becomes 1.
  if (span <= 0) span = std::max(1.0, std::fabs(e.lo));
  return {e.lo - span * 0.05, e.hi + span * 0.05};
}

// Round tick positions: steps of 1, 2 or 5 times a power of ten.
std::vector<double> ticks(Extent e) {
  // Aims at about six intervals, then rounds the step up to the next round one. For a view of
  // -1.75 to 36.75, raw is about 6.42 and magnitude 1, so 1, 2 and 5 are too small and step 10
  // gives ticks at 0, 10, 20 and 30.
  double raw = (e.hi - e.lo) / 6;
  double magnitude = std::pow(10, std::floor(std::log10(raw)));
  double step = magnitude;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * magnitude;
    if (step >= raw) break;
  }
  std::vector<double> out;
  // The small tolerance keeps a last tick that repeated addition pushed just past e.hi. The cap of
  // 50 also ends the loop when step is too small to change t.
  for (double t = std::ceil(e.lo / step) * step; t <= e.hi + step * 1e-9 && out.size() < 50; t += step) {
    // Rounding can leave a tiny remainder or a negative zero where the tick should be 0, which
    // would be labelled as such.
    out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  }
  return out;
}

std::string number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string coordinate(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

struct Frame {
  Extent x, y;
  double sx(double v) const { return kLeft + (v - x.lo) / (x.hi - x.lo) * (kWidth - kLeft - kRight); }
  // SVG's y grows downwards, so y.lo lands at 410, the bottom of the plot area, and y.hi at 50,
  // its top.
  double sy(double v) const { return kHeight - kBottom - (v - y.lo) / (y.hi - y.lo) * (kHeight - kTop - kBottom); }
};

std::string axis_title(const AxisSpec& axis) {
  return xml_escape(std::string(axis.axis_label) + " (" + axis.axis_class_label + ")");
}

// xs and ys are parallel, one entry per data point, so ys must be at least as long as xs. Text
// taken from the data set or file name goes through xml_escape, as it could hold markup
// characters.
void write_svg(std::FILE* fp, const std::string& title, const AxisSpec& xa, const AxisSpec& ya,
               const std::vector<float>& xs, const std::vector<float>& ys) {
  Extent xbox = box_extent(xa), ybox = box_extent(ya);
  Frame f{view_extent(xbox, xs), view_extent(ybox, ys)};
  std::fprintf(fp,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\" "
               "font-family=\"sans-serif\" font-size=\"12\">\n",
               kWidth, kHeight, kWidth, kHeight);
  std::fprintf(fp, "<title>%s</title>\n", xml_escape(title).c_str());
  std::fprintf(fp, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  std::fprintf(fp, "<text x=\"%g\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n", kWidth / 2,
               xml_escape(title).c_str());

  // Frame, ticks and axis titles.
  std::fprintf(fp, "<g stroke=\"#444\" fill=\"none\"><rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/></g>\n", kLeft,
               kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
  std::fprintf(fp, "<g class=\"ticks\" stroke=\"#444\">\n");
  for (double t : ticks(f.x)) {
    std::fprintf(fp, "<line x1=\"%s\" y1=\"%g\" x2=\"%s\" y2=\"%g\"/>\n", coordinate(f.sx(t)).c_str(),
                 kHeight - kBottom, coordinate(f.sx(t)).c_str(), kHeight - kBottom + 5);
  }
  for (double t : ticks(f.y)) {
    std::fprintf(fp, "<line x1=\"%g\" y1=\"%s\" x2=\"%g\" y2=\"%s\"/>\n", kLeft - 5, coordinate(f.sy(t)).c_str(), kLeft,
                 coordinate(f.sy(t)).c_str());
  }
  std::fprintf(fp, "</g>\n<g class=\"tick-labels\" fill=\"#222\">\n");
  for (double t : ticks(f.x)) {
    std::fprintf(fp, "<text x=\"%s\" y=\"%g\" text-anchor=\"middle\">%s</text>\n", coordinate(f.sx(t)).c_str(),
                 kHeight - kBottom + 18, number(t).c_str());
  }
  for (double t : ticks(f.y)) {
    std::fprintf(fp, "<text x=\"%g\" y=\"%s\" text-anchor=\"end\" dominant-baseline=\"middle\">%s</text>\n", kLeft - 8,
                 coordinate(f.sy(t)).c_str(), number(t).c_str());
  }
  std::fprintf(fp, "</g>\n");
  std::fprintf(fp, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">%s</text>\n", (kLeft + kWidth - kRight) / 2,
               kHeight - 20, axis_title(xa).c_str());
  std::fprintf(fp, "<text x=\"20\" y=\"%g\" text-anchor=\"middle\" transform=\"rotate(-90 20 %g)\">%s</text>\n",
               (kTop + kHeight - kBottom) / 2, (kTop + kHeight - kBottom) / 2, axis_title(ya).c_str());

  // The bounding box of the data.
  double x0 = f.sx(std::min(xbox.lo, xbox.hi)), x1 = f.sx(std::max(xbox.lo, xbox.hi));
  // The larger data value has the smaller y on the page, so y0 is the upper edge and y1 - y0 does
  // not turn negative, which a rect's height may not be.
  double y0 = f.sy(std::max(ybox.lo, ybox.hi)), y1 = f.sy(std::min(ybox.lo, ybox.hi));
  std::fprintf(fp,
               "<rect class=\"bounding-box\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"none\" "
               "stroke=\"#c33\" stroke-dasharray=\"6 3\"/>\n",
               coordinate(x0).c_str(), coordinate(y0).c_str(), coordinate(x1 - x0).c_str(),
               coordinate(y1 - y0).c_str());

  std::fprintf(fp, "<g class=\"points\" fill=\"#1f5fbf\" fill-opacity=\"0.7\">\n");
  for (std::size_t p = 0; p < xs.size(); ++p) {
    if (!std::isfinite(xs[p]) || !std::isfinite(ys[p])) continue;  // missing values are not drawn
    std::fprintf(fp, "<circle cx=\"%s\" cy=\"%s\" r=\"3\"/>\n", coordinate(f.sx(xs[p])).c_str(),
                 coordinate(f.sy(ys[p])).c_str());
  }
  std::fprintf(fp, "</g>\n</svg>\n");
}

// An axis named by its label (in any letter case) or by its index.
std::optional<int> find_axis(const zal::DataSet& set, const std::string& name, const std::string& file) {
  // The label is tried first, so an axis labelled "2" wins over the axis with index 2.
  if (std::optional<int> index = set.axis(name)) return index;
  // At most nine digits reach stoi, so the largest value is 999999999, which fits an int and
  // cannot make it throw. With digits only, the index cannot be negative either.
  if (!name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos) {
    int index = std::stoi(name);
    if (index < set.dimensions()) return index;
  }
  std::vector<std::string> names;
  for (const AxisSpec& axis : set.axes()) names.emplace_back(axis.axis_label);
  std::string labels = listed(names);
  report(file + ": no axis '" + name + "'; " +
         (set.dimensions() == 1 ? "the axis is " + labels + " (or index 0)"
                                : "the axes are " + labels + " (or indices 0 to " +
                                      std::to_string(set.dimensions() - 1) + ")"));
  return std::nullopt;
}

}  // namespace

int plot(const std::string& file, const std::string& x_axis, const std::string& y_axis, const std::string& out) {
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  // Both names are looked up before either result is tested, so two wrong names are both reported
  // in one run.
  std::optional<int> xi = find_axis(set, x_axis, file), yi = find_axis(set, y_axis, file);
  if (!xi || !yi) return kRefused;

  std::vector<float> xs, ys;
  // One buffer with a slot per axis, reused for every point; only the two chosen slots are kept.
  std::vector<float> point(static_cast<std::size_t>(set.dimensions()));
  try {
    for (int p = 0; p < set.points(); ++p) {
      set.flatten(p, point);
      xs.push_back(point[static_cast<std::size_t>(*xi)]);
      ys.push_back(point[static_cast<std::size_t>(*yi)]);
    }
  } catch (const zal::Error& error) {
    report(file + ": " + error.what());
    return kRefused;
  }
  const AxisSpec& xa = set.raw().axis[*xi];
  const AxisSpec& ya = set.raw().axis[*yi];
  bool ok = write_output(out, [&](std::FILE* fp) {
    write_svg(fp, file, xa, ya, xs, ys);
    return true;
  });
  return ok ? kOk : kRefused;
}

}  // namespace zal_tool
