/*
 * Holds a constant table that ties each command name to its help texts and to the function that
 * declares its options, with two ways in: the whole table as a span, or one entry by name. Control
 * passes through a function pointer: an entry's declare is called on a CLI11 subcommand, and what
 * it returns is run after the parse. Both ways give out references into the table itself, which
 * lives as long as the program. An entry's declare can be null, so it has to be tested before it
 * is called.
 */
#include "command_table.hpp"

#include <iterator>
#include <span>
#include <string>

namespace zal_tool {
namespace {

// The values fill Command's members by position: name, summary, footer, declare. Name and summary
// are set in each entry, and find_command relies on the name not being null. Adjacent string
// literals join with nothing between them, so each piece of a long text carries its own blank at
// the seam. The order of the entries is the order command_table gives. Without ZAL_WITH_VIEW there
// is no "view" entry: find_command("view") then gives nullptr, and declare_view is not referred to
// from here.
const Command kCommands[] = {
    {"check", "Read each file and say whether it is a valid ZAL file", nullptr, declare_check},
    {"info", "Summarise a ZAL file: counts, axes and context variables", nullptr, declare_info},
    {"stats", "Statistics of every axis: count, not-a-number count, min, max, mean, standard deviation, quantiles",
     "Binned axes are described in bin centres, with the points in each bin. Sums are taken in double; the "
     "standard deviation is the population one (divided by the count), and quantiles interpolate linearly between "
     "the two nearest values (rank (count - 1) q), as numpy's defaults do, exactly. A Periodic axis also gets the "
     "circular mean and standard deviation over its period (its range; a binned axis's from the outer edge of its "
     "first bin to that of its last). Several files give a table each in turn; with --json one file gives its "
     "object, several an array of them. Memory does not grow with the file: it is read once, in chunks, and the "
     "values are kept for a second pass in an unnamed temporary file in $TMPDIR (or /tmp), 4 bytes a value, so "
     "that a pipe is read as a file is. In a terminal each axis gets a one-line histogram.",
     declare_stats},
    {"cat", "Read a ZAL file and write it back in the canonical layout", nullptr, declare_cat},
    {"csv",
     "Write the points as CSV, one header row of axis labels, each Real as the shortest text that reads back "
     "as its stored float (four decimals where they do)",
     nullptr, declare_csv},
    {"from-csv", "Make a ZAL file from a CSV file with a header row",
     "Types are inferred (all 32-bit integers: Integer, else Real) unless --axis gives them. A Real is a 32-bit "
     "float written with four decimals: a value that this moves by more than half a unit in its fourth decimal or "
     "its fourth significant digit is refused unless --round is given, and a value that would be lost to zero, an "
     "infinity or a value beyond a float always (--scale multiplies a column first). A UTF-8 byte-order mark, "
     "spaces around cells, quoted cells and blank lines are read as such.",
     declare_from_csv},
    {"select", "Write a data set of some of the axes and points of a ZAL file",
     "EXPR compares axis labels (in any letter case) with numbers: < <= == != >= >, and, or, not, parentheses, "
     "+ - * / ^ and functions such as abs, sqrt, log, min and max, e.g. 'intensity > 100 and abs(x) < 20'. A label "
     "that is not a plain name goes in backquotes: '`temp-max` > 30'. Binned "
     "axes take their bin centres. A point is selected where EXPR is neither 0 nor not-a-number, so a comparison "
     "with not-a-number never holds. --head, --tail and --sample take from the points that EXPR selects.",
     declare_select},
    {"concat", "Join the points of files whose axes agree (labels, classes, types, modifiers, bins)",
     "Ranges and boxes become their unions; the context variables are the first file's.", declare_concat},
    {"context", "List the context variables of a ZAL file, or change them",
     "Without --set or --unset, prints NAME = VALUE lines. --unset is applied before --set. The changed "
     "data set goes to standard output unless -o or -i is given.",
     declare_context},
    {"plot", "Plot two axes (marks, or a density image for many points), or a histogram of one, as PNG, SVG or PDF",
     "The output's name chooses the format (.png, .svg or .pdf, before a final .gz); the standard output gets SVG. "
     "Up to 20000 points are drawn as marks; more as a density image, a 2-D histogram with a linear colour scale "
     "(--log-color: logarithmic). Histogram bars and density cells on Integer and binned axes cover whole values or "
     "bins, the same number in each. Binned axes are shown in bin centres, the bounding box dashed beneath the "
     "data; points left out (not-a-number or infinite, at or below 0 on a log axis, outside the limits) are counted "
     "in a note. A plot is not written to a terminal. Memory does not grow with the file: it is read once, in "
     "chunks, for the ranges and counts, and the plotted axes' values are kept in an unnamed temporary file in "
     "$TMPDIR (or /tmp), 4 bytes a value, for the passes that fill the bars, cells or marks; a pipe is read as a "
     "file is.",
     declare_plot},
#if defined(ZAL_WITH_VIEW)
    {"view",
     "Show the points in the browser: a scatter of two axes with density shading, histograms and the "
     "header; brush a region to select its points and take them away",
     "Serves the page and the data on 127.0.0.1 and prints its address, http://127.0.0.1:PORT/?token=..., on "
     "standard output; runs until Ctrl-C or SIGTERM. Only requests that carry the token (from the address, then a "
     "cookie) and name this address in their Host header are answered. Files whose axes agree are shown as one "
     "set. A brush selects the points whose values lie within both of its intervals, edges included, as the "
     "zal select --where expression it shows.",
     declare_view},
#endif
    // Stands for "zal help CMD", which main rewrites; listed for --help.
    {"help", "zal help COMMAND shows the command's options, as zal COMMAND --help does", nullptr, nullptr},
};

}  // namespace

// The span takes its length from the array's type, so a new entry is counted without a number to
// keep in step. Nothing is copied.
std::span<const Command> command_table() { return kCommands; }

// The pointer leads into kCommands, so the caller does not own it. For "help" it is not null, but
// that entry's declare is.
const Command* find_command(const std::string& name) {
  // The loop variable must be a reference: the address of a copy would dangle once the function
  // returned.
  for (const Command& command : kCommands) {
    // Comparing a std::string with a const char* compares the characters, not the pointers. The
    // whole name must match, letter case included: neither "Stats" nor "stat" finds "stats".
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace zal_tool
