/*
 * Switches the calling thread to one shared C locale and back; guards must nest and end on their
 * own thread.
 */
#include "posix_locale.hpp"

namespace daveda {

locale_t posix_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

PosixNumbers::PosixNumbers() : previous_(nullptr) {
  if (locale_t posix = posix_locale()) previous_ = uselocale(posix);
}

PosixNumbers::~PosixNumbers() {
  if (previous_ != nullptr) uselocale(previous_);
}

}  // namespace daveda
