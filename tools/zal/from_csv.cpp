// zal from-csv: a ZAL file from a CSV table with a header row, written as
// -o says.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "command_line.hpp"
#include "commands.hpp"
#include "csv_import.hpp"
#include "output.hpp"
#include "streams.hpp"

namespace zal_tool {

int from_csv(const CsvImport& options) {
  if (output_is_input(options.file, options.out)) return kRefused;
  try {
    zal::DataSet set = [&] {
      Input input(options.file);
      // Compressed input is checked whole before what was read is used; where
      // the table was refused, damage is what is told.
      try {
        zal::DataSet imported = import_csv(options, input.stream(), [&input] { return input.failure(); }, report);
        input.finish();
        return imported;
      } catch (const ImportFailure&) {
        input.finish();
        throw;
      }
    }();
    std::string name = options.out.empty() || options.out == "-" ? "-" : options.out;
    std::string message = "made from " + (options.file == "-" ? std::string("standard input") : options.file);
    bool ok = write_output(options.out, [&](std::FILE* target) { return write_data_set(target, set, message, name); });
    return ok ? kOk : kRefused;
  } catch (const ImportFailure& failure) {
    report(failure.text);
    return kRefused;
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }
}

Run declare_from_csv(CLI::App& command) {
  struct Options {
    CsvImport import;
    std::string delimiter, missing;
  };
  auto o = std::make_shared<Options>();
  CsvImport& import = o->import;
  command.add_option("CSV", import.file, "CSV file")->required();
  command.add_option("-o,--output", import.out, output_help("Output file (default: standard output)"));
  command.add_option("--axis", import.axes,
                     "LABEL:CLASS:TYPE[:RANGE] for a column (repeatable): TYPE may carry modifiers, e.g. "
                     "Real(Periodic); RANGE is MIN,MAX, or ZERO,STEP or MIN,MAX,ZERO,STEP for Quantized and Sampled "
                     "columns (which hold bin ids, or raw values with --bin)");
  command.add_option("--bin", import.bins,
                     "LABEL: the Quantized or Sampled column holds raw values; each goes to the nearest bin, "
                     "round((value - ZERO) / STEP), and one outside MIN,MAX is refused (repeatable)");
  command.add_option("--rename", import.renames,
                     "OLD=NEW: the axis label for the column named OLD in the header (repeatable)");
  command.add_option("--scale", import.scales,
                     "LABEL=FACTOR: multiply the column's values by FACTOR, a finite number other than 0, before "
                     "they are judged (--scale size_m=1e6 makes metres micrometres); the column is Real, and a "
                     "RANGE given with --axis is of the scaled values (repeatable)");
  command.add_option("--delimiter", o->delimiter, "The cell delimiter: ',', 'tab', ';' or '|' (default: found from "
                                                  "the header line)")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            for (const char* allowed : {",", "tab", "\t", ";", "|"}) {
              if (value == allowed) return "";
            }
            return "'" + shown(value) + "' is none of ',', 'tab', ';' and '|'";
          },
          "CHAR"));
  command.add_option("--missing", o->missing, "nan: an empty cell in a Real column is not-a-number (default: refused)")
      ->check(CLI::Validator([](std::string& value) -> std::string {
        return value == "nan" ? "" : "'" + shown(value) + "' is not nan, the one value it takes";
      }, "nan"));
  command.add_flag("--round", import.round,
                   "Accept values that a Real holds only rounded (never one lost to zero, an infinity or one "
                   "beyond a float), with one warning per column naming the largest change");
  command.add_option("--context", import.contexts, kContextHelp);
  return {[o] {
            o->import.delimiter = o->delimiter.empty() ? '\0' : o->delimiter == "tab" ? '\t' : o->delimiter[0];
            o->import.missing_nan = o->missing == "nan";
            return from_csv(o->import);
          },
          [o] { return o->import.file; }};
}

}  // namespace zal_tool
