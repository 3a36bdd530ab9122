// A directory of the benchmark's own for its data files, so that two runs on
// one machine never write or remove each other's files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// A new directory inside parent, named daveda-bench-XXXXXX; empty on failure,
// with the reason printed.
inline std::string make_scratch_dir(const std::string& parent) {
  std::string pattern = parent + "/daveda-bench-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::perror(pattern.c_str());
    return {};
  }
  return name.data();
}

// Removes the directory once the benchmark has removed its files.
inline void remove_scratch_dir(const std::string& dir) {
  if (rmdir(dir.c_str()) != 0) std::perror(dir.c_str());
}

}  // namespace bench
