/*
 * Prints rows of strings to the standard output as aligned columns: a first pass finds the widest
 * cell of each column in bytes, and a second pads the cells to it.
 */
#include "text_table.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zal_tool {

void print_table(const std::vector<std::vector<std::string>>& rows, std::size_t text_columns, std::size_t free_last,
                 std::size_t gap) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < row.size(); ++c) {
      std::size_t pad = widths[c] - row[c].size();
      // The trailing free_last cells are counted from this row's own end: in a row of 4 with
      // free_last 1, cell 3.
      bool left = c < text_columns || c + free_last >= row.size();
      line.append(c == 0 ? 1 : gap, ' ');
      if (!left) line.append(pad, ' ');
      line.append(row[c]);
      if (left && c + 1 < row.size()) line.append(pad, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace zal_tool
