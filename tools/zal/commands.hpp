// The zal subcommands. Each returns the process's exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zal_tool {

// What a command's declaration on the command line leaves for after the
// parse: the run of the command, and the name that a failure to allocate
// memory in it is told under.
struct Run {
  std::function<int()> run;
  std::function<std::string()> input;
};

// Each command's options declared on its CLI11 subcommand (beside the
// command's function, in its file), as the command table names them.
Run declare_check(CLI::App& command);
Run declare_info(CLI::App& command);
Run declare_stats(CLI::App& command);
Run declare_cat(CLI::App& command);
Run declare_csv(CLI::App& command);
Run declare_from_csv(CLI::App& command);
Run declare_select(CLI::App& command);
Run declare_concat(CLI::App& command);
Run declare_context(CLI::App& command);
Run declare_plot(CLI::App& command);
Run declare_view(CLI::App& command);

int check(const std::vector<std::string>& files, bool json);
// Several files: their outputs in turn (text parted by a blank line; JSON an
// array of the objects that one file gives).
int info(const std::vector<std::string>& files, bool json);
// Several files: a table each in turn; JSON an object for one, an array for several.
int stats(const std::vector<std::string>& files, bool json);
// message: the description line to write, or null to keep the input's.
int cat(const std::string& file, const std::string& out, const std::string* message,
        const std::vector<std::string>& contexts);
int csv(const std::string& file, const std::string& out, bool bins);

struct CsvImport {
  std::string file, out;
  std::vector<std::string> axes;             // LABEL:CLASS:TYPE[:RANGE]
  std::vector<std::string> bins;             // labels of binned columns that hold raw values
  std::vector<std::string> renames;          // OLD=NEW
  std::vector<std::string> scales;           // LABEL=FACTOR: the column's values times FACTOR
  std::vector<std::string> contexts;         // NAME=VALUE
  char delimiter = '\0';                     // '\0': found from the header line
  bool missing_nan = false;                  // an empty cell on a Real column is not-a-number
  std::vector<std::string> missing_markers;  // cells that are missing values: not-a-number on a Real column
  std::vector<std::string> columns;          // LABEL,LABEL...: the columns kept, in this order; empty: every one
  bool round = false;                        // values that a Real cannot hold are rounded, with a warning
};
int from_csv(const CsvImport& options);

struct Selection {
  std::string file, out;
  std::string axes;                             // comma-separated labels or indices; empty: every axis
  std::string where;                            // an expression; empty: every point
  long long head = -1, tail = -1, sample = -1;  // -1: not given
  std::uint64_t seed = 0;
  bool seeded = false;
  bool refit = false;          // boxes shrunk to the selected values
  bool message_given = false;  // message replaces the input's description line
  std::string message;
};
int select(const Selection& options);

int concat(const std::vector<std::string>& files, const std::string& out, const std::string* message);

int context(const std::string& file, const std::vector<std::string>& sets, const std::vector<std::string>& unsets,
            const std::string& out, const std::string* message);

enum class PlotKind { kAuto, kScatter, kDensity };
struct PlotOptions {
  std::string file, out;
  std::string x_axis, y_axis;  // y empty: a histogram of x
  std::string color_by;        // empty: one colour
  PlotKind kind = PlotKind::kAuto;
  int width = 800, height = 600;
  std::string title;
  bool titled = false;            // title given, even empty
  std::string xlim, ylim;         // "A:B", either end may be empty; checked by plot
  std::string bins, alpha, size;  // as given, checked by plot; empty: the defaults
  bool log_x = false, log_y = false, log_color = false;
};
// Points up to which --kind auto draws marks.
inline constexpr long long kScatterLimit = 20000;
int plot(const PlotOptions& options);

}  // namespace zal_tool
