// zal plot: marks, a density image or a histogram, drawn with Cairo into a
// PNG, SVG or PDF file.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "output_files.hpp"
#include "plot_formats.hpp"
#include "plot_scales.hpp"
#include "tool_messages.hpp"
#include "two_pass.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

using namespace plotting;

// A whole text as a finite number ("+" in front allowed), or none.
std::optional<double> number_in(const std::string& text) {
  std::string_view s = text;
  // std::from_chars takes a leading minus sign but no plus sign, so the plus is dropped before
  // parsing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing stops at the first character that does not fit and still counts as a success, so the
  // end must also be the end of the text: "3px" gives none. The words "inf" and "nan" do parse,
  // and the isfinite test turns them away.
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// --xlim and --ylim: "A:B", either end left out for the data's own.
std::optional<Limits> limits_in(const std::string& option, const std::string& text, bool log, const char* log_option) {
  Limits limits;
  std::size_t colon = text.find(':');
  // Without a colon, substr takes the whole text as the lower end and the test below refuses it.
  // Only the first colon splits: "1:2:3" leaves "2:3" as the upper end, which is no number. A lone
  // ":" passes and leaves both ends to the data.
  std::string lo = text.substr(0, colon), hi = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (!lo.empty()) limits.lo = number_in(lo);
  if (!hi.empty()) limits.hi = number_in(hi);
  std::string given = "plot: " + option + " " + text + ": ";
  // A limit that is still empty although its text is not means that number_in refused it.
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
    // A number too large for long long sets error, so it is refused like any other bad text, as is
    // a number followed by other characters.
    if (error != std::errc() || end != o.bins.data() + o.bins.size() || n < 1 || n > 10000) {
      report("plot: --bins " + o.bins + ": give a whole number of bars or cells from 1 to 10000");
      return std::nullopt;
    }
    s.bins = n;
  }
  if (!o.alpha.empty()) {
    // That alpha holds a value matters beyond the value itself: draw_marks then lays each mark
    // over the ones before, so --alpha 0.75 without a colour axis can look different from the
    // default opacity of 0.75.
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
    report("plot: " + marks_option + " sets the marks, and " + (histogram ? "a histogram (no -y)" : "--kind density") +
           " draws none");
    return std::nullopt;
  }
  // With --kind auto and no --color-by the option passes, because whether marks or a density image
  // will be drawn is known only once the points are counted. If marks are drawn, the setting has
  // no effect. The test of --bins below lets auto through for the same reason.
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

// Faults of the command line are found before the input is opened and give kUsage; later failures
// give kRefused. The first pass over the file counts the points and finds the extremes, render
// then asks for the points again through p.each_drawn or p.each_drawn_shared, and the finished
// picture is held in memory before write_output is called. A failed pass therefore leaves an
// existing output file as it was.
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
  TwoPasses in;
  if (!in.open(o.file)) return kRefused;
  const zal::DataSet& set = in.header();
  std::optional<int> xi = find_axis(set, o.x_axis, o.file);
  if (!xi) return kRefused;
  std::optional<int> yi, ci;
  // The index is assigned inside the test. From here on an empty yi means that no -y was given and
  // a histogram is drawn, while a name that is not found has already returned.
  if (!o.y_axis.empty() && !(yi = find_axis(set, o.y_axis, o.file))) return kRefused;
  if (!o.color_by.empty() && !(ci = find_axis(set, o.color_by, o.file))) return kRefused;

  Plot p;
  p.settings = *settings;
  p.log_colour = settings->log_colour;
  // An empty --title counts as given, and draw then leaves the title out instead of falling back
  // to the file name.
  p.title = o.titled ? o.title : o.file == "-" ? "standard input" : o.file;
  std::vector<int> kept;
  auto take = [&](Axis& a, int index, bool log, Limits limits) {
    // This points into the header that in provides, so in has to outlive p; being declared
    // earlier, it is destroyed later.
    a.declared = &set.raw().axis[index];
    a.lattice = lattice_of(*a.declared);
    a.log = log;
    a.limits = limits;
    kept.push_back(index);
  };
  take(p.x, *xi, settings->log_x, settings->xlim);
  if (yi) {
    take(p.y, *yi, settings->log_y, settings->ylim);
  } else {
    p.y.limits = settings->ylim;  // of the counts
  }
  if (ci) take(p.colour, *ci, false, {});
  // For a histogram y is null and p.y.declared stays null too, which is how draw tells the two
  // kinds of plot apart.
  const Axis* y = yi ? &p.y : nullptr;
  // Columns come in the order of kept: x, then y if there is one, then the colour axis. A change
  // to the order of the take calls above must be matched here.
  std::size_t y_column = 1, colour_column = yi ? 2 : 1;
  // Each point's values on the plotted axes and the worst reason it is not
  // drawn, found in pieces on the threads at once; the drawn points are then
  // given in order, and the others counted.
  constexpr std::size_t kPiece = 1 << 14;
  std::size_t shares = pass_threads();
  // What each thread's piece holds, on cache lines of its own: a count
  // that changes with every point, beside another thread's, would have
  // the line pass from core to core at every point.
  struct alignas(64) Piece {
    std::unique_ptr<Point[]> points = std::make_unique<Point[]>(kPiece);
    std::size_t count = 0;
    // Indexed by Status. The kDrawn entry stays 0, since drawn points go into count instead.
    std::array<long long, 4> left{};
    const Point* begin() const { return points.get(); }
    const Point* end() const { return points.get() + count; }
    bool empty() const { return count == 0; }
  };
  std::vector<Piece> pieces(shares);
  // The values shown, a run at a time. Without limits or a log scale, a
  // point is left out only for a value that is no finite number.
  constexpr std::size_t kShownRun = 512;
  auto unlimited = [](const Axis& a) { return !a.log && !a.limits.lo && !a.limits.hi; };
  // A histogram's --ylim limits the counts and not the points, so without a y axis only x decides.
  bool plain = unlimited(p.x) && (y == nullptr || unlimited(*y));
  // At most kPiece points, into out.
  auto points_of = [&](const Coordinate* const* columns, std::size_t from, std::size_t to, Piece& out) {
    Point* kept_points = out.points.get();
    std::size_t count = 0;
    // The tally continues from what out already holds, whereas count starts again at 0. A caller
    // that wants the numbers of one piece alone must clear out.left first, as visit does.
    std::array<long long, 4> left = out.left;
    double xs[kShownRun], ys[kShownRun], cs[kShownRun];
    for (std::size_t at = from; at < to; at += kShownRun) {
      std::size_t n = std::min(kShownRun, to - at);
      shown_values(*p.x.declared, columns[0] + at, n, xs);
      if (y) shown_values(*y->declared, columns[y_column] + at, n, ys);
      if (ci) shown_values(*p.colour.declared, columns[colour_column] + at, n, cs);
      for (std::size_t i = 0; i < n; ++i) {
        Point point{xs[i], y ? ys[i] : 0, ci ? cs[i] : 0};
        // The colour value plays no part here: a point whose colour is not a number is still
        // drawn, in grey, and counted as uncoloured later.
        Status status = !plain ? classify(p.x, y, point.x, point.y)
                        : std::isfinite(point.x) && (y == nullptr || std::isfinite(point.y)) ? kDrawn
                                                                                             : kNoNumber;
        if (status == kDrawn) {
          kept_points[count++] = point;
        } else {
          ++left[status];
        }
      }
    }
    out.count = count;
    out.left = left;
  };
  // Pieces of n points, as many at once as there are threads; after each
  // piece of a round, on its thread, piece_done(k), then in order on this
  // one, round_done(k) for each.
  auto visit = [&](const Coordinate* const* columns, std::size_t n, const std::function<void(std::size_t)>& piece_done,
                   const std::function<void(std::size_t)>& round_done) {
    // Rounded up, so 40000 points make 3 pieces of 16384, 16384 and 7232. With 2 threads the first
    // round takes pieces 0 and 1, the second piece 2. No points make no pieces.
    std::size_t count = (n + kPiece - 1) / kPiece;
    for (std::size_t first = 0; first < count; first += shares) {
      std::size_t now = std::min(shares, count - first);
      parallel_for(now, [&](std::size_t k) {
        pieces[k].left = {};
        std::size_t from = (first + k) * kPiece;
        points_of(columns, from, std::min(n, from + kPiece), pieces[k]);
        if (piece_done) piece_done(k);
      });
      // This loop runs on the calling thread after the round's work has ended, so round_done may
      // change p without a lock. It must finish with pieces[k] before it returns, because the next
      // round reuses the buffer.
      for (std::size_t k = 0; k < now; ++k) {
        round_done(k);
        for (std::size_t s = 0; s < 4; ++s) p.counts[s] += pieces[k].left[s];
      }
    }
  };
  // Only candidates for a legend: the number of distinct values is not yet known, and colouring
  // decides from it after the pass.
  bool categories = ci && p.colour.lattice.discrete && !p.log_colour;
  // The extremes of the drawn values, found by each piece and merged in
  // order: as a loop over them all finds them.
  std::vector<std::pair<Axis, Axis>> reach(shares, {p.x, p.y});
  std::vector<const Coordinate*> columns(kept.size());
  bool read = in.first(kept, [&](const zal::DataSet& chunk) {
    for (std::size_t k = 0; k < kept.size(); ++k) columns[k] = chunk.raw().axis[kept[k]].coordinate;
    std::function<void(std::size_t)> piece_done;
    // With a colour axis the extremes are taken point by point in round_done instead, in the same
    // loop that gathers the colour values, which all pieces share.
    if (!ci) {
      piece_done = [&](std::size_t k) {
        // Found in a copy of the thread's own, then kept for the merge.
        Axis rx = p.x, ry = p.y;
        // The copies carry over what p has found so far, so they are reset to reversed ranges;
        // reach[k] then describes this piece alone.
        rx.lo = ry.lo = std::numeric_limits<double>::infinity();
        rx.hi = ry.hi = -rx.lo;
        rx.first_bin = ry.first_bin = std::numeric_limits<long long>::max();
        rx.last_bin = ry.last_bin = std::numeric_limits<long long>::min();
        for (const Point& point : pieces[k]) {
          rx.take(point.x);
          if (y) ry.take(point.y);
        }
        reach[k] = {rx, ry};
      };
    }
    visit(columns.data(), static_cast<std::size_t>(chunk.points()), piece_done, [&](std::size_t k) {
      const Piece& points = pieces[k];
      p.counts[kDrawn] += static_cast<long long>(points.count);
      if (!ci) {
        p.x.merge(reach[k].first);
        if (y) p.y.merge(reach[k].second);
        return;
      }
      for (const Point& point : points) {
        p.x.take(point.x);
        if (y) p.y.take(point.y);
        // The point has already widened the axes and is drawn in grey, but it must not affect the
        // range of the colour scale.
        if (!p.coloured(point.colour)) {
          ++p.uncoloured;
          continue;
        }
        // The set may grow to one value over the limit and then stops. That extra value is how
        // colouring knows there are too many for a legend, while a file with millions of distinct
        // values costs no more memory.
        if (categories && p.colour_values.size() <= kMostCategories) p.colour_values.insert(point.colour);
        // Until any_coloured is set, the old extremes mean nothing, so the first coloured point
        // gives both ends.
        p.colour_lo = p.any_coloured ? std::min(p.colour_lo, point.colour) : point.colour;
        p.colour_hi = p.any_coloured ? std::max(p.colour_hi, point.colour) : point.colour;
        p.any_coloured = true;
      }
    });
  });
  if (!read) return kRefused;
  // The second and later passes: the drawn points again, from the values kept.
  struct PassFailed {};
  p.each_drawn = [&](const PointVisitor& drawn) {
    std::array<long long, 4> ignored{};
    // visit adds the points left out to p.counts. The real counts are set aside during the pass
    // and put back before any throw, or every further pass would count those points again. A
    // visitor must not rely on p.counts while it runs.
    std::swap(ignored, p.counts);
    bool reread = in.second([&](const Block& block) {
      visit(block.columns.data(), block.points, nullptr, [&](std::size_t k) {
        if (!pieces[k].empty()) drawn(pieces[k].begin(), pieces[k].count);
      });
    });
    std::swap(ignored, p.counts);
    // The visitor interface returns nothing, so an exception carries the failure out through the
    // drawing code to the catch around render.
    if (!reread) throw PassFailed();
  };
  // Or in shares, each of a part of every chunk, read back on its thread.
  std::vector<std::vector<Coordinate>> raw(shares * kept.size());
  // draw_density makes one set of cell counts for each share, so this must equal the number of
  // shares that each_drawn_shared hands out.
  p.shares = shares;
  p.each_drawn_shared = [&](const SharedVisitor& drawn) {
    std::atomic<int> failed{0};
    for (std::size_t c = 0; c < in.chunks().size() && failed == 0; ++c) {
      auto n = static_cast<std::size_t>(in.chunks()[c]);
      // The chunk's values in place where the temporary file maps, else
      // read back a piece at a time.
      const Coordinate* in_place = in.map(c);
      parallel_for(shares, [&](std::size_t w) {
        std::vector<const Coordinate*> values(kept.size());
        // A share's end is the next one's start, so no point is missed or given twice: 10 points
        // in 4 shares split at 0, 2, 5, 7 and 10. With fewer points than shares, some shares are
        // empty.
        for (std::size_t from = n * w / shares, end = n * (w + 1) / shares; from < end && failed == 0; from += kPiece) {
          std::size_t length = std::min(kPiece, end - from);
          for (std::size_t k = 0; k < kept.size() && failed == 0; ++k) {
            if (in_place != nullptr) {
              // A mapped chunk holds its columns one after another, n values each: with n = 1000,
              // column 1 from point 200 starts at value 1200.
              values[k] = in_place + k * n + from;
              continue;
            }
            // One buffer for each pair of share and column, so that no two threads write to the
            // same one.
            std::vector<Coordinate>& column = raw[w * kept.size() + k];
            column.resize(kPiece);
            int error = in.read(c, k, from, length, column.data());
            if (error != 0) failed = error;
            values[k] = column.data();
          }
          // failed never returns to 0, so if the loop above stopped early, even for another
          // thread's error, this stops too, before points_of could read a column pointer that was
          // not set.
          if (failed != 0) break;
          points_of(values.data(), 0, length, pieces[w]);
          // Called on the worker threads, several at once. The visitor must keep its results apart
          // by w and merge them afterwards, as draw_density does. Order between shares is not
          // kept, so marks that overlap need each_drawn.
          if (!pieces[w].empty()) drawn(w, pieces[w].begin(), pieces[w].count);
        }
      });
      // The values in place are not used after parallel_for returns, so the chunk can be let go
      // before the next is mapped, also after a failure.
      in.unmap(c);
    }
    if (failed != 0) {
      in.read_failed(failed);
      throw PassFailed();
    }
  };
  long long shown_points = p.drawn();
  // A density image needs a y axis and no colour axis. Under auto, exactly kScatterLimit points
  // are still drawn as marks; one more makes it a density image.
  p.density = p.y.declared != nullptr && p.colour.declared == nullptr &&
              (o.kind == PlotKind::kDensity || (o.kind == PlotKind::kAuto && shown_points > kScatterLimit));

  std::string bytes;
  try {
    bytes = render(p, *format, o.width, o.height);
  } catch (const PassFailed&) {
    // An empty result stands for failure in the test below, which comes after the caches are
    // released so that both outcomes release them.
    bytes.clear();
  }
  // Cairo's and fontconfig's caches, released so that a leak checker sees
  // what the tool itself leaves.
  cairo_debug_reset_static_data();
  FcFini();
  if (bytes.empty()) return kRefused;
  bool ok = write_output(o.out,
                         [&](std::FILE* fp) { return std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size(); });
  return ok ? kOk : kRefused;
}

Run declare_plot(CLI::App& command) {
  struct Options {
    PlotOptions plotting;
    std::string kind = "auto";
  };
  // CLI11 keeps references to these members and fills them when the command line is parsed, after
  // this function has returned. The two lambdas returned below each hold a share of the options
  // and so keep them alive.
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
  // The option itself is kept because the text alone cannot tell an empty --title from none.
  CLI::Option* title =
      command.add_option("--title", plotting.title, "The title (default: the file name, or 'standard input')");
  // The limits, and --bins, --alpha and --size below, are taken as text: settings_of parses them,
  // quotes them in its messages and reads an empty text as not given.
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
            // Translated when the command runs, since the text is filled in only by parsing. The
            // IsMember check leaves "auto" as the one remaining case.
            o->plotting.kind = o->kind == "scatter"   ? PlotKind::kScatter
                               : o->kind == "density" ? PlotKind::kDensity
                                                      : PlotKind::kAuto;
            o->plotting.titled = title->count() > 0;
            return plot(o->plotting);
          },
          [o] { return o->plotting.file; }};
}

}  // namespace zal_tool
