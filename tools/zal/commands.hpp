// The zal subcommands. Each returns the process's exit code.
#pragma once

#include <string>
#include <vector>

namespace zal_tool {

int check(const std::vector<std::string>& files);
int info(const std::string& file);
int cat(const std::string& file, const std::string& out, const std::string& message);
int csv(const std::string& file, const std::string& out, bool bins);

struct AxisOption {
  std::string label;
  std::string class_label;
  std::string type;   // a type name, optionally with a modifier list
  std::string range;  // empty, or "MIN,MAX" ("MIN,MAX,ZERO,STEP" for binned axes)
};
int from_csv(const std::string& file, const std::string& out, const std::vector<std::string>& axis_options);

int plot(const std::string& file, const std::string& x_axis, const std::string& y_axis, const std::string& out);

}  // namespace zal_tool
