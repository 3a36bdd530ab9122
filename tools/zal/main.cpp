// zal: check, summarise, normalise, convert and plot ZAL files.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "view.hpp"

namespace {

const char* const kCommands[] = {"check", "info", "stats", "cat", "csv", "from-csv", "select", "concat", "context", "plot",
#if defined(ZAL_WITH_VIEW)
                                 "view",
#endif
                                 "help"};

bool is_command(const std::string& word) {
  for (const char* command : kCommands) {
    if (word == command) return true;
  }
  return false;
}

// Why there is no command to run, and the commands there are.
int list_commands(const std::string& why) {
  std::string list;
  for (const char* command : kCommands) list += std::string(list.empty() ? "" : ", ") + command;
  std::fprintf(stderr, "zal: %s\ncommands: %s (zal --help tells more)\n", why.c_str(), list.c_str());
  return zal_tool::kUsage;
}

int unknown_command(const std::string& word) { return list_commands("unknown command '" + zal_tool::shown(word) + "'"); }

// The standard input can be read once.
bool standard_input_once(const std::vector<std::string>& files) {
  if (std::count(files.begin(), files.end(), "-") < 2) return true;
  std::fprintf(stderr, "zal: '-' (the standard input) is given more than once; it can be read only once\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The command is the first word that is no option (of the options before
  // it only --threads takes a value). "zal help CMD" is "zal CMD --help".
  std::vector<std::string> words(argv, argv + argc);
  if (words.size() == 1) return list_commands("no command given");
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--threads") ++i;
    if (!word.empty() && word[0] == '-' && word != "-") continue;
    if (!is_command(word)) return unknown_command(word);
    if (word == "help") {
      if (i + 1 < words.size() && (words[i + 1] == "help" || !is_command(words[i + 1]))) {
        return unknown_command(words[i + 1]);
      }
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i + (i < words.size() ? 1 : 0)), "--help");
    }
    break;
  }
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());

  CLI::App app{
      "zal: check, summarise, select, convert and plot ZAL point-set files ('-' is standard input or output). Input "
      "may be gzip-compressed; an output name ending in .gz is written compressed. Each input is read whole as one "
      "data set and nothing is read from it after that: what follows its End Data is ignored, and on a pipe it may be "
      "taken too (zal may wait for the pipe's end). An output file is replaced only once it is complete, by renaming "
      "a new file over it; that breaks hard links to it, as sed -i does. Symbolic links are followed and stay links; "
      "devices and FIFOs are written in place. Exit codes: 0 success, 1 a file refused, 2 a wrong command line."};
  app.set_version_flag("--version", "zal (daveda) " DAVEDA_VERSION_STRING);
  app.require_subcommand(1);
  app.fallthrough();
  bool quiet = false, progress = false;
  CLI::Option* quiet_option = app.add_flag("-q,--quiet", quiet, "Never show a progress line");
  app.add_flag("--progress", progress,
               "Always show a progress line on standard error (by default one is shown for more than 64 MiB when "
               "standard error is a terminal)")
      ->excludes(quiet_option);
  int threads = -1;
  app.add_option("--threads", threads,
                 "N: threads for reading and writing, 0 for automatic (up to 8 on large files; the default, unless "
                 "DAVEDA_THREADS says otherwise), 1 for none beside the main one. The results are the same whatever "
                 "N is")
      ->check(CLI::Range(0, ZAL_MAX_THREADS));

  std::vector<std::string> files, contexts;
  std::string file, out, message;
  bool bins = false, json = false;
  zal_tool::CsvImport import;
  std::string delimiter, missing;
  // Every -o option's rule.
  const std::string replaced =
      ". An existing file is replaced by renaming a new one over it, keeping its mode and owner; this breaks hard "
      "links to it, as sed -i does. A symbolic link is followed and stays a link; a device or FIFO is written in "
      "place. A name ending in .gz is written gzip-compressed";
  const char* context_help = "NAME=VALUE: set a context variable (repeatable); one that would not read back is refused";
  const char* json_help = "Print one JSON document (the README shows its schema)";

  CLI::App* check = app.add_subcommand("check", "Read each file and say whether it is a valid ZAL file");
  check->add_option("FILE", files, "ZAL files")->required();
  check->add_flag("--json", json, json_help);

  CLI::App* info = app.add_subcommand("info", "Summarise a ZAL file: counts, axes and context variables");
  info->add_option("FILE", file, "ZAL file")->required();
  info->add_flag("--json", json, json_help);

  CLI::App* stats = app.add_subcommand(
      "stats", "Statistics of every axis: count, not-a-number count, min, max, mean, standard deviation, quantiles");
  stats->footer(
      "Binned axes are described in bin centres, with the points in each bin. Sums are taken in double; the "
      "standard deviation is the population one (divided by the count), and quantiles interpolate linearly between "
      "the two nearest values (rank (count - 1) q), as numpy's defaults do. In a terminal each axis gets a one-line "
      "histogram.");
  stats->add_option("FILE", file, "ZAL file")->required();
  stats->add_flag("--json", json, json_help);

  CLI::App* cat = app.add_subcommand("cat", "Read a ZAL file and write it back in the canonical layout");
  cat->add_option("FILE", file, "ZAL file")->required();
  cat->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);
  cat->add_option("-m,--message", message, "Description for the header comment");
  cat->add_option("--context", contexts, context_help);

  CLI::App* csv = app.add_subcommand(
      "csv", "Write the points as CSV, one header row of axis labels, each Real as the shortest text that reads back "
             "as its stored float (four decimals where they do)");
  csv->add_option("FILE", file, "ZAL file")->required();
  csv->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);
  csv->add_flag("--bins", bins, "Raw bin ids for Quantized and Sampled axes instead of bin centres");

  CLI::App* from_csv = app.add_subcommand("from-csv", "Make a ZAL file from a CSV file with a header row");
  from_csv->footer(
      "Types are inferred (all 32-bit integers: Integer, else Real) unless --axis gives them. A Real is a 32-bit "
      "float written with four decimals: a value that this moves by more than half a unit in its fourth decimal or "
      "its fourth significant digit is refused unless --round is given, and a value that would be lost to zero, an "
      "infinity or a value beyond a float always (--scale multiplies a column first). A UTF-8 byte-order mark, "
      "spaces around cells, quoted cells and blank lines are read as such.");
  from_csv->add_option("CSV", import.file, "CSV file")->required();
  from_csv->add_option("-o,--output", import.out, "Output file (default: standard output)" + replaced);
  from_csv->add_option("--axis", import.axes,
                       "LABEL:CLASS:TYPE[:RANGE] for a column (repeatable): TYPE may carry modifiers, e.g. "
                       "Real(Periodic); RANGE is MIN,MAX, or ZERO,STEP or MIN,MAX,ZERO,STEP for Quantized and Sampled "
                       "columns (which hold bin ids, or raw values with --bin)");
  from_csv->add_option("--bin", import.bins,
                       "LABEL: the Quantized or Sampled column holds raw values; each goes to the nearest bin, "
                       "round((value - ZERO) / STEP), and one outside MIN,MAX is refused (repeatable)");
  from_csv->add_option("--rename", import.renames,
                       "OLD=NEW: the axis label for the column named OLD in the header (repeatable)");
  from_csv->add_option("--scale", import.scales,
                       "LABEL=FACTOR: multiply the column's values by FACTOR, a finite number other than 0, before "
                       "they are judged (--scale size_m=1e6 makes metres micrometres); the column is Real, and a "
                       "RANGE given with --axis is of the scaled values (repeatable)");
  from_csv->add_option("--delimiter", delimiter, "The cell delimiter: ',', 'tab', ';' or '|' (default: found from "
                                                 "the header line)")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            for (const char* allowed : {",", "tab", "\t", ";", "|"}) {
              if (value == allowed) return "";
            }
            return "'" + zal_tool::shown(value) + "' is none of ',', 'tab', ';' and '|'";
          },
          "CHAR"));
  from_csv->add_option("--missing", missing, "nan: an empty cell in a Real column is not-a-number (default: refused)")
      ->check(CLI::Validator([](std::string& value) -> std::string {
        return value == "nan" ? "" : "'" + zal_tool::shown(value) + "' is not nan, the one value it takes";
      }, "nan"));
  from_csv->add_flag("--round", import.round,
                     "Accept values that a Real holds only rounded (never one lost to zero, an infinity or one "
                     "beyond a float), with one warning per column naming the largest change");
  from_csv->add_option("--context", import.contexts, context_help);

  zal_tool::Selection selection;
  CLI::App* select = app.add_subcommand("select", "Write a data set of some of the axes and points of a ZAL file");
  select->footer(
      "EXPR compares axis labels (in any letter case) with numbers: < <= == != >= >, and, or, not, parentheses, "
      "+ - * / ^ and functions such as abs, sqrt, log, min and max, e.g. 'intensity > 100 and abs(x) < 20'. A label "
      "that is not a plain name goes in backquotes: '`temp-max` > 30'. Binned "
      "axes take their bin centres. A point is selected where EXPR is neither 0 nor not-a-number, so a comparison "
      "with not-a-number never holds. --head, --tail and --sample take from the points that EXPR selects.");
  select->add_option("FILE", selection.file, "ZAL file")->required();
  select->add_option("--axes", selection.axes, "a,b,...: the axes to keep, in this order, by label or index (default: all)");
  select->add_option("--where", selection.where, "EXPR: the points to keep (below)");
  // A count of points: a whole number, 0 or more, that fits.
  const CLI::Validator count(
      [](std::string& value) -> std::string {
        long long n = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, n);
        if (value.empty() || error != std::errc() || stop != end || n < 0) {
          return "'" + zal_tool::shown(value) + "' is not a number of points (a whole number, 0 or more)";
        }
        return "";
      },
      "N");
  CLI::Option* head = select->add_option("--head", selection.head, "N: the first N points")->check(count);
  CLI::Option* tail = select->add_option("--tail", selection.tail, "N: the last N points")->check(count);
  CLI::Option* sample =
      select->add_option("--sample", selection.sample, "N: N points drawn at random, in their order")->check(count);
  head->excludes(tail)->excludes(sample);
  tail->excludes(sample);
  select->add_option("--seed", selection.seed, "S: the seed of --sample, which then draws the same points every time")
      ->needs(sample);
  select->add_flag("--refit", selection.refit,
                   "Shrink each bounding box to the selected values (by default ranges and boxes stay as declared)");
  select->add_option("-o,--output", selection.out, "Output file (default: standard output)" + replaced);

  CLI::App* concat = app.add_subcommand(
      "concat", "Join the points of files whose axes agree (labels, classes, types, modifiers, bins)");
  concat->footer("Ranges and boxes become their unions; the context variables are the first file's.");
  concat->add_option("FILE", files, "ZAL files")->required();
  concat->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);

  std::vector<std::string> sets, unsets;
  CLI::App* context = app.add_subcommand("context", "List the context variables of a ZAL file, or change them");
  context->footer("Without --set or --unset, prints NAME = VALUE lines. --unset is applied before --set. The changed "
                  "data set goes to standard output unless -o or -i is given.");
  context->add_option("FILE", file, "ZAL file")->required();
  context->add_option("--set", sets, "NAME=VALUE: add a variable, or replace the first of that name (repeatable)");
  context->add_option("--unset", unsets, "NAME: remove every variable of that name, in any letter case (repeatable)");
  CLI::Option* context_out =
      context->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);
  bool in_place = false;
  context->add_flag("-i,--in-place", in_place, "Replace FILE with the changed data set, as -o FILE does")
      ->excludes(context_out);

  zal_tool::PlotOptions plotting;
  std::string kind = "auto";
  CLI::App* plot = app.add_subcommand(
      "plot", "Plot two axes (marks, or a density image for many points), or a histogram of one, as PNG, SVG or PDF");
  plot->footer(
      "The output's name chooses the format (.png, .svg or .pdf, before a final .gz); the standard output gets SVG. "
      "Up to 20000 points are drawn as marks; more as a density image, a 2-D histogram with a linear colour scale "
      "(--log-color: logarithmic). Histogram bars and density cells on Integer and binned axes cover whole values or "
      "bins, the same number in each. Binned axes are shown in bin centres, the bounding box dashed beneath the "
      "data; points left out (not-a-number or infinite, at or below 0 on a log axis, outside the limits) are counted "
      "in a note. A plot is not written to a terminal.");
  plot->add_option("FILE", plotting.file, "ZAL file")->required();
  plot->add_option("-x", plotting.x_axis, "The horizontal axis, by label or index")->required();
  plot->add_option("-y", plotting.y_axis, "The vertical axis, by label or index (none: a histogram of -x)");
  plot->add_option("-o,--output", plotting.out, "Output file: .png, .svg or .pdf (default: SVG on standard output)" + replaced);
  plot->add_option("--kind", kind, "auto (marks up to 20000 points, else density), scatter or density")
      ->check(CLI::IsMember({"auto", "scatter", "density"}));
  plot->add_option("--color-by", plotting.color_by,
                   "AXIS: colour the marks by this axis's values (marks at any count); an Integer or binned axis of at "
                   "most 12 values gets a colour for each and a legend");
  plot->add_option("--width", plotting.width, "Width in pixels (default 800)")->check(CLI::Range(200, 8192));
  plot->add_option("--height", plotting.height, "Height in pixels (default 600)")->check(CLI::Range(150, 8192));
  CLI::Option* title = plot->add_option("--title", plotting.title, "The title (default: the file name, or 'standard input')");
  plot->add_option("--xlim", plotting.xlim,
                   "A:B: the horizontal axis from A to B (either may be left out, as in 0: or :100); points outside "
                   "are counted in the note");
  plot->add_option("--ylim", plotting.ylim, "A:B: the vertical axis (a histogram's counts) from A to B, likewise");
  plot->add_flag("--log-x", plotting.log_x,
                 "A logarithmic horizontal axis, ticked at powers of ten; values at or below 0 are left out and counted");
  plot->add_flag("--log-y", plotting.log_y, "A logarithmic vertical axis (a histogram's counts), likewise");
  plot->add_flag("--log-color", plotting.log_color,
                 "A logarithmic colour scale: of the density image, from one point to the fullest cell, or of "
                 "--color-by, with values at or below 0 grey (default: linear)");
  plot->add_option("--bins", plotting.bins,
                   "N: the histogram's bars, or the density image's cells along each axis, from 1 to 10000; on "
                   "Integer and binned axes whole values or bins alike, as near to N as they allow");
  plot->add_option("--alpha", plotting.alpha,
                   "A: the marks' opacity, above 0 and at most 1 (default 0.75, 0.85 with --color-by)");
  plot->add_option("--size", plotting.size,
                   "D: the marks' diameter in pixels, above 0 and at most 100 (default 3.6 to 6.8, smaller for more "
                   "points)");

#if defined(ZAL_WITH_VIEW)
  zal_tool::ViewOptions viewing;
  CLI::App* view = app.add_subcommand(
      "view", "Show the points in the browser: a scatter of two axes with density shading, histograms and the "
              "header; brush a region to select its points and take them away");
  view->footer(
      "Serves the page and the data on 127.0.0.1 and prints its address, http://127.0.0.1:PORT/?token=..., on "
      "standard output; runs until Ctrl-C or SIGTERM. Only requests that carry the token (from the address, then a "
      "cookie) and name this address in their Host header are answered. Files whose axes agree are shown as one "
      "set. A brush selects the points whose values lie within both of its intervals, edges included, as the "
      "zal select --where expression it shows.");
  view->add_option("FILE", viewing.files, "ZAL files")->required();
  view->add_option("--port", viewing.port, "N: the port to listen on (default 0: a free one)")
      ->check(CLI::Range(0, 65535));
  bool no_open = false;
  view->add_flag("--no-open", no_open,
                 "Do not open the default browser (by default xdg-open is run where there is a display)");
  view->add_option("--address", viewing.address,
                   "ADDRESS: the numeric address to listen on instead of 127.0.0.1 (with a warning: whoever reaches "
                   "it and has the token sees the data)");
  view->add_option("--max-points", viewing.max_points,
                   "N: show a uniform sample of N points of a larger set (default " +
                       std::to_string(zal_tool::kViewMaxPoints) + ")")
      ->check(CLI::Range(1LL, 2147483647LL));
#endif

  // Stands for "zal help CMD", which is rewritten above; listed for --help.
  app.add_subcommand("help", "zal help COMMAND shows the command's options, as zal COMMAND --help does");

  try {
    app.parse(static_cast<int>(arguments.size()), arguments.data());
  } catch (const CLI::Success& success) {
    return zal_tool::finish_standard_output(app.exit(success));
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return zal_tool::kUsage;
  }
  zal_tool::set_progress_mode(quiet      ? zal_tool::ProgressMode::kQuiet
                              : progress ? zal_tool::ProgressMode::kForced
                                         : zal_tool::ProgressMode::kAuto);
  // Before any read or write.
  if (threads >= 0) ZALSetThreads(threads);
  import.delimiter = delimiter.empty() ? '\0' : delimiter == "tab" ? '\t' : delimiter[0];
  import.missing_nan = missing == "nan";
  selection.seeded = select->count("--seed") > 0;
  plotting.kind = kind == "scatter" ? zal_tool::PlotKind::kScatter
                  : kind == "density" ? zal_tool::PlotKind::kDensity
                                      : zal_tool::PlotKind::kAuto;
  plotting.titled = title->count() > 0;

  if ((check->parsed() || concat->parsed()) && !standard_input_once(files)) {
    return zal_tool::finish_standard_output(zal_tool::kUsage);
  }
  if (context->parsed() && (context_out->count() > 0 || in_place) && sets.empty() && unsets.empty()) {
    std::fprintf(stderr, "zal context: %s writes a changed file; give --set or --unset\n", in_place ? "-i" : "-o");
    return zal_tool::finish_standard_output(zal_tool::kUsage);
  }
  if (context->parsed() && in_place) {
    if (file == "-") {
      std::fprintf(stderr, "zal context: -i replaces a file; the standard input ('-') is none\n");
      return zal_tool::finish_standard_output(zal_tool::kUsage);
    }
    out = file;
  }
  // A failed allocation anywhere in a command ends it with one message
  // naming its input, as a refused file is told (the library's own
  // failures to allocate are told in its words).
  std::string input = check->parsed() ? "zal check" : concat->parsed() ? "zal concat" : file;
  if (from_csv->parsed()) input = import.file;
  if (select->parsed()) input = selection.file;
  if (plot->parsed()) input = plotting.file;
  int code = zal_tool::kUsage;
  try {
    if (check->parsed()) code = zal_tool::check(files, json);
    if (info->parsed()) code = zal_tool::info(file, json);
    if (stats->parsed()) code = zal_tool::stats(file, json);
    if (cat->parsed()) code = zal_tool::cat(file, out, message, contexts);
    if (csv->parsed()) code = zal_tool::csv(file, out, bins);
    if (from_csv->parsed()) code = zal_tool::from_csv(import);
    if (select->parsed()) code = zal_tool::select(selection);
    if (concat->parsed()) code = zal_tool::concat(files, out);
    if (context->parsed()) code = zal_tool::context(file, sets, unsets, out);
    if (plot->parsed()) code = zal_tool::plot(plotting);
#if defined(ZAL_WITH_VIEW)
    if (view->parsed()) {
      if (!standard_input_once(viewing.files)) return zal_tool::finish_standard_output(zal_tool::kUsage);
      viewing.open = !no_open;
      code = zal_tool::view(viewing);
    }
#endif
  } catch (const std::bad_alloc&) {
    code = zal_tool::out_of_memory(input);
  }
  return zal_tool::finish_standard_output(code);
}
