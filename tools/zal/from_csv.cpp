// zal from-csv: a ZAL file from a CSV table with a header row, written as
// -o says.
#include <cstdio>
#include <string>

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

}  // namespace zal_tool
