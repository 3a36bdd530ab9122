#include "streams.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

#include <daveda/zal.hpp>

#include "progress.hpp"
#include "tool_messages.hpp"

namespace zal_tool {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

std::string display_name(const std::string& path, const char* standard) { return path == "-" ? standard : path; }

}  // namespace

// The bytes read from or written to the stream below, as they go through.
struct Counter {
  std::FILE* inner = nullptr;
  std::optional<Progress> progress;
  std::string failure;  // why reading inner failed
  int error = 0;        // errno of the first write to inner that failed
};

namespace {

ssize_t count_read(void* cookie, char* buffer, std::size_t size) {
  auto& counter = *static_cast<Counter*>(cookie);
  errno = 0;
  std::size_t n = std::fread(buffer, 1, size, counter.inner);
  if (n < size && std::ferror(counter.inner)) {
    int error = errno != 0 ? errno : EIO;
    counter.failure = "read failed: " + zal::detail::error_text(error);
    errno = error;
    return -1;
  }
  counter.progress->advance(n);
  return static_cast<ssize_t>(n);
}

ssize_t count_write(void* cookie, const char* buffer, std::size_t size) {
  auto& counter = *static_cast<Counter*>(cookie);
  if (counter.error == 0) {
    errno = 0;
    if (std::fwrite(buffer, 1, size, counter.inner) == size) {
      counter.progress->advance(size);
      return static_cast<ssize_t>(size);
    }
    counter.error = errno != 0 ? errno : EIO;
  }
  errno = counter.error;
  return 0;  // a failed write
}

int count_close(void* cookie) { return static_cast<Counter*>(cookie)->error != 0 ? -1 : 0; }

// A counting stream over inner, showing what as its progress line.
std::FILE* open_counter(std::unique_ptr<Counter>& counter, std::FILE* inner, const char* mode, std::string what,
                        std::uint64_t total, const std::string& path) {
  counter = std::make_unique<Counter>();
  counter->inner = inner;
  counter->progress.emplace(std::move(what), total);
  std::FILE* fp =
      ::fopencookie(counter.get(), mode, cookie_io_functions_t{count_read, count_write, nullptr, count_close});
  if (fp == nullptr) throw zal::detail::path_error(path, "cannot open", errno);
  std::setvbuf(fp, nullptr, _IOFBF, kChunk);
  return fp;
}

}  // namespace

Input::Input(const std::string& path) : path_(path) {
  file_ = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (file_ == nullptr) throw zal::detail::path_error(path, "cannot open", errno);
  try {
    struct stat st {};
    if (::fstat(::fileno(file_), &st) != 0) throw zal::detail::path_error(path, "cannot open", errno);
    if (S_ISDIR(st.st_mode)) throw zal::Error(path + ": is a directory", ZAL_ERROR_STREAM);
    long start = S_ISREG(st.st_mode) ? std::ftell(file_) : -1;
    std::uint64_t total = start >= 0 && st.st_size > start ? static_cast<std::uint64_t>(st.st_size - start) : 0;
    // The raw bytes are counted: those of the file, compressed or not.
    below_ = file_;
    if (Progress::may_show(total)) {
      counted_ = open_counter(counter_, file_, "r", "reading " + display_name(path, "standard input"), total, path);
      below_ = counted_;
    }
    int kind = ZAL_ERROR_NONE, error = 0, compressed = 0;
    {
      zal::MessageScope scope([](const char*) {});  // told here in the tool's words
      stream_ = ZALOpenInput(below_, &compressed);
      error = errno;
      kind = ZALLastError()->kind;
    }
    if (stream_ == nullptr) {
      if (counter_ && !counter_->failure.empty()) throw zal::Error(path + ": " + counter_->failure, ZAL_ERROR_STREAM);
      if (kind == ZAL_ERROR_MEMORY) throw zal::Error(path + ": cannot decompress: out of memory", ZAL_ERROR_MEMORY);
      throw zal::detail::path_error(path, "read failed", error != 0 ? error : EIO);
    }
    // Compressed input holds bytes, whatever they inflate to.
    int c = compressed ? 0 : std::getc(stream_);
    if (c == EOF) {
      if (std::ferror(stream_)) {
        std::string why = failure();
        throw zal::Error(path + ": " + (why.empty() ? "read failed: " + zal::detail::error_text(EIO) : why),
                         ZAL_ERROR_STREAM);
      }
      empty_ = true;
    } else if (!compressed) {
      std::ungetc(c, stream_);
    }
  } catch (...) {
    if (stream_ != nullptr && stream_ != below_) std::fclose(stream_);
    if (counted_ != nullptr) std::fclose(counted_);
    if (file_ != stdin) std::fclose(file_);
    throw;
  }
}

Input::~Input() {
  if (stream_ != below_) std::fclose(stream_);
  if (counted_ != nullptr) std::fclose(counted_);
  if (file_ != stdin) std::fclose(file_);
}

std::string Input::failure() {
  if (counter_ && !counter_->failure.empty()) return counter_->failure;
  if (stream_ == below_ || !std::ferror(stream_)) return "";
  // The library's stream failed, and fails again the same way on every later
  // read: read to that failure, which sets errno and, for a fault of the
  // compressed data, the last error ("ZAL error: REASON", naming no line).
  std::clearerr(stream_);
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stream_) == sizeof buffer) {
  }
  int error = errno;
  if (!std::ferror(stream_)) return "";
  if (std::ferror(below_)) return "read failed: " + zal::detail::error_text(error);
  const ZALError* last = ZALLastError();
  std::string text = last->message;
  const std::string kPrefix = "ZAL error: ";
  if (last->line >= 0 || text.compare(0, kPrefix.size(), kPrefix) != 0) return "";
  text.erase(0, kPrefix.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void Input::finish() {
  if (stream_ == below_) return;  // plain input: read as it is
  int whole = 0, trailing = 0;
  {
    zal::MessageScope scope([](const char*) {});  // told here in the tool's words
    whole = ZALFinishInput(stream_, &trailing);
  }
  if (!whole) {
    std::string why = failure();
    throw zal::Error(path_ + ": " + (why.empty() ? "read failed: " + zal::detail::error_text(EIO) : why),
                     ZAL_ERROR_STREAM);
  }
  if (trailing) report(path_ + ": warning: trailing bytes after the compressed data were ignored");
}

Output::Output(std::FILE* target, const std::string& path) : target_(target), stream_(target) {
  if (zal::detail::ends_in_gz(path)) {
    zal::MessageScope scope([](const char*) {});  // told here in the tool's words
    compressing_ = ZALOpenCompressing(target);
    if (compressing_ == nullptr) throw zal::Error(path + ": cannot compress: out of memory", ZAL_ERROR_MEMORY);
    stream_ = compressing_;
  }
  // What the command writes is counted, before it is compressed.
  if (Progress::may_show(0)) {
    try {
      counted_ = open_counter(counter_, stream_, "w", "writing " + display_name(path, "standard output"), 0, path);
    } catch (...) {
      abandon();
      throw;
    }
    stream_ = counted_;
  }
}

Output::~Output() { abandon(); }

int Output::close() {
  int error = 0;
  if (counted_ != nullptr) {
    if (std::fclose(std::exchange(counted_, nullptr)) != 0) error = counter_->error != 0 ? counter_->error : EIO;
    counter_->progress.reset();
  }
  if (compressing_ != nullptr) {
    errno = 0;
    // Ends the compressed data and flushes the target; errno says why it failed.
    if (std::fclose(std::exchange(compressing_, nullptr)) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  }
  stream_ = target_;
  return error;
}

void Output::abandon() noexcept {
  if (counted_ != nullptr) std::fclose(std::exchange(counted_, nullptr));
  if (compressing_ != nullptr) std::fclose(std::exchange(compressing_, nullptr));
  stream_ = target_;
}

}  // namespace zal_tool
