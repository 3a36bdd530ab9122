// Columns of text and numbers, aligned, on the standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zal_tool {

// Prints rows as a table on the standard output, each line starting with a
// space: the first text_columns columns and the last free_last are text, left
// aligned; the rest numbers, right aligned; gap spaces between columns.
void print_table(const std::vector<std::vector<std::string>>& rows, std::size_t text_columns, std::size_t free_last = 0,
                 std::size_t gap = 1);

}  // namespace zal_tool
