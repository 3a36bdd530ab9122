/*
 * Hands buffered output to the stream and remembers a failed write or flush for good, so later
 * successes cannot hide it.
 */
#include "line_sink.hpp"

#include <cstdlib>

namespace daveda {

LineSink::LineSink(std::FILE* fp) : fp_(fp), buffer_(static_cast<char*>(std::malloc(kHeapBufferSize))) {
  if (buffer_ != nullptr) {
    capacity_ = kHeapBufferSize;
  } else {
    buffer_ = fallback_;
    capacity_ = sizeof fallback_;
  }
}

// Bytes still buffered are dropped here, so finish or pass must come first.
LineSink::~LineSink() {
  if (buffer_ != fallback_) std::free(buffer_);
}

bool LineSink::finish() {
  drain();
  if (std::fflush(fp_) != 0) failed_ = true;
  return !failed_;
}

bool LineSink::pass() {
  drain();
  return !failed_;
}

void LineSink::drain() {
  put_stream(buffer_, used_);
  used_ = 0;
}

void LineSink::put_stream(const char* s, std::size_t n) {
  if (n > 0 && std::fwrite(s, 1, n, fp_) != n) failed_ = true;
}

}  // namespace daveda
