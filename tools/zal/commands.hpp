// The zal subcommands. Each returns the process's exit code.
#pragma once

#include <string>
#include <vector>

namespace zal_tool {

int check(const std::vector<std::string>& files);
int info(const std::string& file);
int cat(const std::string& file, const std::string& out, const std::string& message,
        const std::vector<std::string>& contexts);
int csv(const std::string& file, const std::string& out, bool bins);

struct CsvImport {
  std::string file, out;
  std::vector<std::string> axes;      // LABEL:CLASS:TYPE[:RANGE]
  std::vector<std::string> bins;      // labels of binned columns that hold raw values
  std::vector<std::string> renames;   // OLD=NEW
  std::vector<std::string> contexts;  // NAME=VALUE
  char delimiter = '\0';              // '\0': found from the header line
  bool missing_nan = false;           // an empty cell on a Real column is not-a-number
  bool round = false;                 // values that a Real cannot hold are rounded, with a warning
};
int from_csv(const CsvImport& options);

int plot(const std::string& file, const std::string& x_axis, const std::string& y_axis, const std::string& out);

}  // namespace zal_tool
