// zal: check, summarise, normalise, convert and plot ZAL files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "progress.hpp"

namespace {

const char* const kCommands[] = {"check", "info", "cat", "csv", "from-csv", "plot", "help"};

bool is_command(const std::string& word) {
  for (const char* command : kCommands) {
    if (word == command) return true;
  }
  return false;
}

int unknown_command(const std::string& word) {
  std::string list;
  for (const char* command : kCommands) list += std::string(list.empty() ? "" : ", ") + command;
  std::fprintf(stderr, "zal: unknown command '%s'\ncommands: %s (zal --help tells more)\n",
               zal_tool::shown(word).c_str(), list.c_str());
  return zal_tool::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // The command is the first word that is no option (the options before it
  // take no values). "zal help CMD" is "zal CMD --help".
  std::vector<std::string> words(argv, argv + argc);
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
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
      "zal: check, summarise, convert and plot ZAL point-set files ('-' is standard input or output). Input may be "
      "gzip-compressed; an output name ending in .gz is written compressed. An output file is replaced only once it "
      "is complete, by renaming a new file over it; that breaks hard links to it, as sed -i does. Symbolic links are "
      "followed and stay links; devices and FIFOs are written in place. Exit codes: 0 success, 1 a file refused, 2 a "
      "wrong command line."};
  app.set_version_flag("--version", "zal (daveda) " DAVEDA_VERSION_STRING);
  app.require_subcommand(1);
  app.fallthrough();
  bool quiet = false, progress = false;
  CLI::Option* quiet_option = app.add_flag("-q,--quiet", quiet, "Never show a progress line");
  app.add_flag("--progress", progress,
               "Always show a progress line on standard error (by default one is shown for more than 64 MiB when "
               "standard error is a terminal)")
      ->excludes(quiet_option);

  std::vector<std::string> files, contexts;
  std::string file, out, message, x_axis, y_axis;
  bool bins = false;
  zal_tool::CsvImport import;
  std::string delimiter, missing;
  // Every -o option's rule.
  const std::string replaced =
      ". An existing file is replaced by renaming a new one over it, keeping its mode and owner; this breaks hard "
      "links to it, as sed -i does. A symbolic link is followed and stays a link; a device or FIFO is written in "
      "place. A name ending in .gz is written gzip-compressed";
  const char* context_help = "NAME=VALUE: set a context variable (repeatable); one that would not read back is refused";

  CLI::App* check = app.add_subcommand("check", "Read each file and say whether it is a valid ZAL file");
  check->add_option("FILE", files, "ZAL files")->required();

  CLI::App* info = app.add_subcommand("info", "Summarise a ZAL file: counts, axes and context variables");
  info->add_option("FILE", file, "ZAL file")->required();

  CLI::App* cat = app.add_subcommand("cat", "Read a ZAL file and write it back in the canonical layout");
  cat->add_option("FILE", file, "ZAL file")->required();
  cat->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);
  cat->add_option("-m,--message", message, "Description for the header comment");
  cat->add_option("--context", contexts, context_help);

  CLI::App* csv = app.add_subcommand("csv", "Write the points as CSV, one header row of axis labels");
  csv->add_option("FILE", file, "ZAL file")->required();
  csv->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);
  csv->add_flag("--bins", bins, "Raw bin ids for Quantized and Sampled axes instead of bin centres");

  CLI::App* from_csv = app.add_subcommand("from-csv", "Make a ZAL file from a CSV file with a header row");
  from_csv->footer(
      "Types are inferred (all 32-bit integers: Integer, else Real) unless --axis gives them. A value that its "
      "column would not give back as the CSV has it (a Real is a 32-bit float written with four decimals) is refused "
      "unless --round is given. A UTF-8 byte-order mark, spaces around cells, quoted cells and blank lines are read "
      "as such.");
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
                     "Accept values that a Real holds only rounded, with one warning per column naming the largest "
                     "change");
  from_csv->add_option("--context", import.contexts, context_help);

  CLI::App* plot = app.add_subcommand("plot", "Scatter plot of two axes as an SVG file");
  plot->add_option("FILE", file, "ZAL file")->required();
  plot->add_option("-x", x_axis, "The horizontal axis, by label or index")->required();
  plot->add_option("-y", y_axis, "The vertical axis, by label or index")->required();
  plot->add_option("-o,--output", out, "Output SVG file (default: standard output)" + replaced);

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
  import.delimiter = delimiter.empty() ? '\0' : delimiter == "tab" ? '\t' : delimiter[0];
  import.missing_nan = missing == "nan";

  int code = zal_tool::kUsage;
  if (check->parsed()) code = zal_tool::check(files);
  if (info->parsed()) code = zal_tool::info(file);
  if (cat->parsed()) code = zal_tool::cat(file, out, message, contexts);
  if (csv->parsed()) code = zal_tool::csv(file, out, bins);
  if (from_csv->parsed()) code = zal_tool::from_csv(import);
  if (plot->parsed()) code = zal_tool::plot(file, x_axis, y_axis, out);
  return zal_tool::finish_standard_output(code);
}
