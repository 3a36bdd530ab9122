// The POSIX locale, for numbers read and written as in it whatever locale
// the application has set: the parsing of number_parse.hpp, the formatting
// of number_format.hpp and the messages' printf all rely on it.
#pragma once

#include <locale.h>

namespace daveda {

// The POSIX locale object, made once; null when it cannot be made.
locale_t posix_locale();

// While alive, the calling thread formats and parses numbers as in the POSIX locale.
class PosixNumbers {
 public:
  PosixNumbers();
  ~PosixNumbers();
  PosixNumbers(const PosixNumbers&) = delete;
  PosixNumbers& operator=(const PosixNumbers&) = delete;

 private:
  locale_t previous_;
};

}  // namespace daveda
