// zal: check, summarise, normalise, convert and plot ZAL files.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"

int main(int argc, char** argv) {
  CLI::App app{
      "zal: check, summarise, convert and plot ZAL point-set files ('-' is standard input or output). An output file "
      "is replaced only once it is complete, by renaming a new file over it; that breaks hard links to it, as sed -i "
      "does. Symbolic links are followed and stay links; devices and FIFOs are written in place."};
  app.set_version_flag("--version", DAVEDA_VERSION_STRING);
  app.require_subcommand(1);

  std::vector<std::string> files;
  std::string file, out, message, x_axis, y_axis;
  std::vector<std::string> axis_options;
  bool bins = false;
  // Every -o option's rule.
  const std::string replaced =
      ". An existing file is replaced by renaming a new one over it, keeping its mode and owner; this breaks hard "
      "links to it, as sed -i does. A symbolic link is followed and stays a link; a device or FIFO is written in place";

  CLI::App* check = app.add_subcommand("check", "Read each file and say whether it is a valid ZAL file");
  check->add_option("FILE", files, "ZAL files")->required();

  CLI::App* info = app.add_subcommand("info", "Summarise a ZAL file: counts, axes and context variables");
  info->add_option("FILE", file, "ZAL file")->required();

  CLI::App* cat = app.add_subcommand("cat", "Read a ZAL file and write it back in the canonical layout");
  cat->add_option("FILE", file, "ZAL file")->required();
  cat->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);
  cat->add_option("-m,--message", message, "Description for the header comment");

  CLI::App* csv = app.add_subcommand("csv", "Write the points as CSV, one header row of axis labels");
  csv->add_option("FILE", file, "ZAL file")->required();
  csv->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);
  csv->add_flag("--bins", bins, "Raw bin ids for Quantized and Sampled axes instead of bin centres");

  CLI::App* from_csv = app.add_subcommand("from-csv", "Make a ZAL file from a CSV file with a header row");
  from_csv->add_option("CSV", file, "CSV file")->required();
  from_csv->add_option("-o,--output", out, "Output file (default: standard output)" + replaced);
  from_csv->add_option("--axis", axis_options,
                       "LABEL:CLASS:TYPE[:RANGE] for a column: TYPE may carry modifiers, e.g. Real(Periodic); "
                       "RANGE is MIN,MAX, or ZERO,STEP or MIN,MAX,ZERO,STEP for Quantized and Sampled columns "
                       "(which hold bin ids)");

  CLI::App* plot = app.add_subcommand("plot", "Scatter plot of two axes as an SVG file");
  plot->add_option("FILE", file, "ZAL file")->required();
  plot->add_option("-x", x_axis, "Axis label for the horizontal axis")->required();
  plot->add_option("-y", y_axis, "Axis label for the vertical axis")->required();
  plot->add_option("-o,--output", out, "Output SVG file (default: standard output)" + replaced);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& success) {
    return zal_tool::finish_standard_output(app.exit(success));
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return zal_tool::kUsage;
  }

  int code = zal_tool::kUsage;
  if (check->parsed()) code = zal_tool::check(files);
  if (info->parsed()) code = zal_tool::info(file);
  if (cat->parsed()) code = zal_tool::cat(file, out, message);
  if (csv->parsed()) code = zal_tool::csv(file, out, bins);
  if (from_csv->parsed()) code = zal_tool::from_csv(file, out, axis_options);
  if (plot->parsed()) code = zal_tool::plot(file, x_axis, y_axis, out);
  return zal_tool::finish_standard_output(code);
}
