#include "streams.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#define ZLIB_CONST
#include <zlib.h>

#include <daveda/zal.hpp>

#include "progress.hpp"

namespace zal_tool {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

std::string display_name(const std::string& path, const char* standard) { return path == "-" ? standard : path; }

}  // namespace

bool ends_in_gz(const std::string& path) { return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0; }

// What a stream over the input reads: the bytes peeked at first, then the
// rest of the file, inflated when it is gzip.
struct Input::Source {
  std::FILE* file = nullptr;
  unsigned char peeked[2] = {};
  std::size_t peeked_size = 0, peeked_at = 0;
  bool gzip = false;
  bool inflating = false;   // z holds an inflate state
  bool member_end = false;  // a gzip member ended; another may follow
  bool end = false;         // the file has no more bytes
  z_stream z{};
  std::vector<unsigned char> in;
  std::string failure;
  std::optional<Progress> progress;

  ~Source() {
    if (inflating) inflateEnd(&z);
  }

  ssize_t fail(std::string why) {
    failure = std::move(why);
    errno = EIO;
    return -1;
  }

  // Bytes of the file as they are.
  ssize_t raw(char* buffer, std::size_t size) {
    std::size_t n = 0;
    while (peeked_at < peeked_size && n < size) buffer[n++] = static_cast<char>(peeked[peeked_at++]);
    if (n < size && !end) {
      errno = 0;
      std::size_t got = std::fread(buffer + n, 1, size - n, file);
      if (got < size - n) {
        if (std::ferror(file)) return fail("read failed: " + zal::detail::error_text(errno != 0 ? errno : EIO));
        end = true;
      }
      n += got;
    }
    if (progress) progress->advance(n);
    return static_cast<ssize_t>(n);
  }

  ssize_t inflated(char* buffer, std::size_t size) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = static_cast<uInt>(size);
    while (z.avail_out > 0) {
      if (z.avail_in == 0 && !end) {
        ssize_t n = raw(reinterpret_cast<char*>(in.data()), in.size());
        if (n < 0) return -1;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      if (member_end) {
        if (z.avail_in == 0 && end) break;  // the last member ended with the file
        if (inflateReset(&z) != Z_OK) return fail("compressed data cannot be read");
        member_end = false;
      }
      if (z.avail_in == 0 && end) return fail("compressed data ends early");
      int result = inflate(&z, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        member_end = true;
      } else if (result == Z_MEM_ERROR) {
        return fail("compressed data cannot be read: out of memory");
      } else if (result != Z_OK) {
        return fail(std::string("compressed data is corrupt") + (z.msg != nullptr ? std::string(": ") + z.msg : ""));
      }
    }
    return static_cast<ssize_t>(size - z.avail_out);
  }
};

namespace {

ssize_t read_source(void* cookie, char* buffer, std::size_t size) {
  auto* source = static_cast<Input::Source*>(cookie);
  return source->gzip ? source->inflated(buffer, size) : source->raw(buffer, size);
}

}  // namespace

Input::Input(const std::string& path) : path_(path) {
  file_ = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (file_ == nullptr) throw zal::detail::path_error(path, "cannot open", errno);
  try {
    struct stat st {};
    if (::fstat(::fileno(file_), &st) != 0) throw zal::detail::path_error(path, "cannot open", errno);
    if (S_ISDIR(st.st_mode)) throw zal::Error(path + ": is a directory", ZAL_ERROR_STREAM);
    // A regular file can be read again from where it started; anything else
    // gets the peeked bytes handed on.
    long start = S_ISREG(st.st_mode) ? std::ftell(file_) : -1;
    std::uint64_t total =
        start >= 0 && st.st_size > start ? static_cast<std::uint64_t>(st.st_size - start) : 0;
    source_ = std::make_unique<Source>();
    Source& source = *source_;
    source.file = file_;
    errno = 0;
    source.peeked_size = std::fread(source.peeked, 1, sizeof source.peeked, file_);
    if (source.peeked_size < sizeof source.peeked) {
      if (std::ferror(file_)) throw zal::detail::path_error(path, "read failed", errno != 0 ? errno : EIO);
      source.end = true;
    }
    empty_ = source.peeked_size == 0;
    source.gzip = source.peeked_size == 2 && source.peeked[0] == 0x1f && source.peeked[1] == 0x8b;
    if (!source.gzip && start >= 0 && std::fseek(file_, start, SEEK_SET) == 0) {
      source.peeked_size = 0;
      source.end = false;
      if (!Progress::may_show(total)) {
        source_.reset();
        stream_ = file_;
        return;
      }
    }
    if (source.gzip) {
      source.in.resize(kChunk);
      // 16 + MAX_WBITS: a gzip wrapper, and no other.
      if (inflateInit2(&source.z, 16 + MAX_WBITS) != Z_OK) {
        throw zal::Error(path + ": cannot decompress: out of memory", ZAL_ERROR_MEMORY);
      }
      source.inflating = true;
    }
    if (Progress::may_show(total)) source.progress.emplace("reading " + display_name(path, "standard input"), total);
    stream_ = ::fopencookie(source_.get(), "r", cookie_io_functions_t{read_source, nullptr, nullptr, nullptr});
    if (stream_ == nullptr) throw zal::detail::path_error(path, "cannot open", errno);
    std::setvbuf(stream_, nullptr, _IOFBF, kChunk);
  } catch (...) {
    if (file_ != stdin) std::fclose(file_);
    throw;
  }
}

Input::~Input() {
  if (stream_ != nullptr && stream_ != file_) std::fclose(stream_);
  if (file_ != stdin) std::fclose(file_);
}

std::string Input::failure() const { return source_ ? source_->failure : std::string(); }

// Where an output stream's bytes go: deflated when the name asks for gzip,
// then written to the target.
struct Output::Sink {
  std::FILE* target = nullptr;
  bool gzip = false;
  bool deflating = false;
  bool abandoned = false;
  int error = 0;
  z_stream z{};
  std::vector<unsigned char> out;
  std::optional<Progress> progress;

  ~Sink() {
    if (deflating) deflateEnd(&z);
  }

  bool put(const void* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, target) == size) return true;
    if (error == 0) error = errno != 0 ? errno : EIO;
    return false;
  }

  // Deflates what z holds as input; with Z_FINISH, to the end of the stream.
  bool deflate_input(int flush) {
    for (;;) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int result = deflate(&z, flush);
      if (result == Z_STREAM_ERROR) {
        if (error == 0) error = EIO;
        return false;
      }
      if (!put(out.data(), out.size() - z.avail_out)) return false;
      if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) return true;
    }
  }
};

namespace {

ssize_t write_sink(void* cookie, const char* buffer, std::size_t size) {
  auto& sink = *static_cast<Output::Sink*>(cookie);
  if (sink.error != 0) return 0;
  if (sink.progress) sink.progress->advance(size);
  if (!sink.gzip) return sink.put(buffer, size) ? static_cast<ssize_t>(size) : 0;
  sink.z.next_in = reinterpret_cast<const Bytef*>(buffer);
  sink.z.avail_in = static_cast<uInt>(size);
  return sink.deflate_input(Z_NO_FLUSH) ? static_cast<ssize_t>(size) : 0;
}

int close_sink(void* cookie) {
  auto& sink = *static_cast<Output::Sink*>(cookie);
  if (sink.gzip && !sink.abandoned && sink.error == 0) {
    sink.z.next_in = nullptr;
    sink.z.avail_in = 0;
    sink.deflate_input(Z_FINISH);
  }
  return sink.error != 0 ? -1 : 0;
}

}  // namespace

Output::Output(std::FILE* target, const std::string& path) : target_(target), stream_(target) {
  bool gzip = ends_in_gz(path);
  if (!gzip && !Progress::may_show(0)) return;
  sink_ = std::make_unique<Sink>();
  sink_->target = target;
  sink_->gzip = gzip;
  if (gzip) {
    sink_->out.resize(kChunk);
    // 16 + MAX_WBITS: a gzip wrapper. The fastest level: on data like this it
    // is about a tenth larger than the default and five times as fast.
    if (deflateInit2(&sink_->z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw zal::Error(path + ": cannot compress: out of memory", ZAL_ERROR_MEMORY);
    }
    sink_->deflating = true;
  }
  if (Progress::may_show(0)) sink_->progress.emplace("writing " + display_name(path, "standard output"), 0);
  stream_ = ::fopencookie(sink_.get(), "w", cookie_io_functions_t{nullptr, write_sink, nullptr, close_sink});
  if (stream_ == nullptr) throw zal::detail::path_error(path, "cannot open", errno);
  std::setvbuf(stream_, nullptr, _IOFBF, kChunk);
}

Output::~Output() { abandon(); }

int Output::close() {
  if (stream_ == target_) return 0;
  bool closed = std::fclose(std::exchange(stream_, nullptr)) == 0;
  sink_->progress.reset();
  if (!closed && sink_->error == 0) return EIO;
  return sink_->error;
}

void Output::abandon() noexcept {
  if (stream_ == nullptr || stream_ == target_) return;
  sink_->abandoned = true;
  std::fclose(std::exchange(stream_, nullptr));
}

}  // namespace zal_tool
