/*
 * Builds the help text that output options share, and refuses a list of inputs that names the
 * standard input more than once.
 */
#include "command_line.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zal_tool {

std::string output_help(const std::string& what) {
  return what +
         ". An existing file is replaced by renaming a new one over it, keeping its mode and owner; this breaks hard "
         "links to it, as sed -i does. A symbolic link is followed and stays a link; a device or FIFO is written in "
         "place. A name ending in .gz is written gzip-compressed";
}

bool standard_input_once(const std::vector<std::string>& files) {
  // Only an entry equal to "-" counts, so {"-", "a.zal"} passes and {"-", "-"} is refused.
  if (std::count(files.begin(), files.end(), "-") < 2) return true;
  std::fprintf(stderr, "zal: '-' (the standard input) is given more than once; it can be read only once\n");
  return false;
}

}  // namespace zal_tool
