// zal::Error, what the C++ layer (zal.hpp) and the file utilities beside it
// (replacing_file.hpp) throw when the library or the file system refuses.
#pragma once

#include <stdexcept>
#include <string>

#include "zal.h"

namespace zal {

// A refusal by the library: what() is its message (after the file's path
// when this layer opened the file), kind() a ZAL_ERROR_... kind, line() the
// input line the message names or -1.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, int kind = ZAL_ERROR_RECORD, int line = -1)
      : std::runtime_error(what), kind_(kind), line_(line) {}
  int kind() const noexcept { return kind_; }
  int line() const noexcept { return line_; }

 private:
  int kind_;
  int line_;
};

}  // namespace zal
