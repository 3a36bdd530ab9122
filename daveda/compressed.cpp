// Compressed streams: gzip read through and written through stdio streams
// of the library's making (fopencookie), over a caller's stream.
//
// Reading peeks at the first two bytes. gzip's magic bytes make an inflating
// stream (members one after another read as one); anything else is handed
// back as it is: the caller's stream itself where it can be put back where it
// stood, else a stream that gives the peeked bytes and then the rest.
//
// After a member, the next two bytes tell whether another begins. Bytes that
// begin none (zero padding, say) are read to the end of fp and dropped, as
// common decompressors drop them, and noted so that ZALFinishInput can say
// so. Each inflating stream is listed while it is open, so that
// ZALFinishInput finds its state from the FILE a caller holds.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/types.h>

#define ZLIB_CONST
#include <zlib.h>

#include "engine/window.hpp"
#include "messages.hpp"
#include "text.hpp"
#include "zal.h"

namespace daveda {
namespace {

// Bytes moved between zlib and the streams at a time, and the buffer of each
// stream made here.
constexpr std::size_t kChunk = std::size_t{1} << 16;
// The most a stream's read or write takes at once: zlib counts in 32 bits,
// and stdio hands a large request straight to the stream.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

// A block of the library's own calls (so that the tests can fail them) with
// a T made in it, or null.
template <typename T>
T* make() {
  void* block = std::malloc(sizeof(T));
  return block != nullptr ? new (block) T : nullptr;
}

template <typename T>
void unmake(T* object) {
  object->~T();
  std::free(object);
}

// zlib allocates through the library's own calls, as every other block is.
void* z_allocate(void*, uInt items, uInt size) { return std::calloc(items, size); }
void z_release(void*, void* block) { std::free(block); }

void use_library_allocator(z_stream& z) {
  z.zalloc = &z_allocate;
  z.zfree = &z_release;
  z.opaque = nullptr;
}

// What a reading stream reads: the bytes peeked at first, then the rest of
// the caller's stream, inflated when it is gzip.
struct Source {
  std::FILE* fp = nullptr;
  bool seekable = false;  // fp is a file: reading it waits for no one
  unsigned char peeked[2] = {};
  std::size_t peeked_size = 0, peeked_at = 0;
  bool gzip = false;
  bool inflating = false;   // z holds an inflate state
  bool member_end = false;  // a gzip member ended; another may follow
  bool trailing = false;    // bytes that began no member followed one: dropped
  bool finished = false;    // the compressed data ended whole, with fp
  bool end = false;         // fp has no more bytes
  z_stream z{};
  unsigned char* in = nullptr;  // kChunk bytes
  // Once failed, every read fails again the same way: by its reason (and
  // EIO), or by fp's errno.
  bool failed = false;
  int failed_kind = ZAL_ERROR_NONE;  // ZAL_ERROR_NONE: fp failed, with failed_errno
  const char* failed_reason = nullptr;
  char failed_detail[128] = {};
  int failed_errno = 0;
  // The open inflating streams: this one's FILE, and its neighbours.
  std::FILE* stream = nullptr;
  Source* previous = nullptr;
  Source* next = nullptr;
};

// The inflating streams open now, for ZALFinishInput. A list through the
// sources themselves: listing one takes no memory, so it cannot fail.
std::mutex g_sources_lock;
Source* g_sources = nullptr;

void list_source(Source* source) noexcept {
  std::lock_guard<std::mutex> lock(g_sources_lock);
  source->next = g_sources;
  if (g_sources != nullptr) g_sources->previous = source;
  g_sources = source;
}

void unlist_source(Source* source) noexcept {
  std::lock_guard<std::mutex> lock(g_sources_lock);
  if (source->stream == nullptr) return;  // never listed
  if (source->previous != nullptr) source->previous->next = source->next;
  if (source->next != nullptr) source->next->previous = source->previous;
  if (g_sources == source) g_sources = source->next;
}

// The inflating stream that stream is, or null for any other.
Source* listed_source(const std::FILE* stream) noexcept {
  std::lock_guard<std::mutex> lock(g_sources_lock);
  for (Source* s = g_sources; s != nullptr; s = s->next) {
    if (s->stream == stream) return s;
  }
  return nullptr;
}

void release(Source* source) {
  if (source->inflating) inflateEnd(&source->z);
  std::free(source->in);
  unmake(source);
}

ssize_t fail_again(Source& s) {
  if (s.failed_kind == ZAL_ERROR_NONE) {
    errno = s.failed_errno;
  } else {
    note_stream_failure(s.failed_kind, s.failed_reason, s.failed_detail);
    errno = EIO;
  }
  return -1;
}

ssize_t fail(Source& s, int kind, const char* reason, const char* detail = nullptr) {
  s.failed = true;
  s.failed_kind = kind;
  s.failed_reason = reason;
  if (detail != nullptr) std::snprintf(s.failed_detail, sizeof s.failed_detail, "%s", detail);
  return fail_again(s);
}

ssize_t fail_with_errno(Source& s, int error) {
  s.failed = true;
  s.failed_errno = error;
  return fail_again(s);
}

// At most size bytes of fp, the peeked ones first: from a file as many as it
// holds, from a pipe or a terminal what has arrived (waiting for one byte at
// least), so that a reader is not kept waiting for input it does not need.
// -1 with the errno of a failure.
ssize_t raw(Source& s, char* buffer, std::size_t size) {
  std::size_t n = 0;
  while (s.peeked_at < s.peeked_size && n < size) buffer[n++] = static_cast<char>(s.peeked[s.peeked_at++]);
  if (n == size || s.end || (n > 0 && !s.seekable)) return static_cast<ssize_t>(n);
  int error = 0;
  if (s.seekable) {
    n += read_stream(s.fp, buffer + n, size - n, s.end, error);
  } else {
    bool stale_error = std::ferror(s.fp) != 0;
    errno = 0;
    int c = std::getc(s.fp);
    if (c == EOF) {
      s.end = true;
      if (std::ferror(s.fp) != 0 && (!stale_error || errno != 0)) error = errno != 0 ? errno : EIO;
    } else {
      buffer[n++] = static_cast<char>(c);
#if defined(__GLIBC__)
      // And what the stream holds already, which takes no waiting.
      auto held = static_cast<std::size_t>(s.fp->_IO_read_end - s.fp->_IO_read_ptr);
      std::size_t take = held < size - n ? held : size - n;
      if (take > 0) n += read_stream(s.fp, buffer + n, take, s.end, error);
#endif
    }
  }
  if (error != 0) return fail_with_errno(s, error);
  return static_cast<ssize_t>(n);
}

bool begins_member(const z_stream& z) {
  return z.avail_in >= 2 && z.next_in[0] == kGzipMagic[0] && z.next_in[1] == kGzipMagic[1];
}

ssize_t inflated(Source& s, char* buffer, std::size_t size) {
  if (size > kMostAtOnce) size = kMostAtOnce;
  z_stream& z = s.z;
  z.next_out = reinterpret_cast<Bytef*>(buffer);
  z.avail_out = static_cast<uInt>(size);
  while (z.avail_out > 0 && !s.finished) {
    // After a member, two bytes tell whether another one follows; a byte
    // kept from the last chunk goes first.
    std::size_t wanted = s.member_end ? 2 : 1;
    if (z.avail_in < wanted && !s.end) {
      // From a pipe, what was inflated goes out before waiting for more.
      if (!s.seekable && z.avail_out < size) break;
      std::size_t kept = z.avail_in;
      if (kept > 0) std::memmove(s.in, z.next_in, kept);
      ssize_t n = raw(s, reinterpret_cast<char*>(s.in) + kept, kChunk - kept);
      if (n < 0) return -1;
      z.next_in = s.in;
      z.avail_in = static_cast<uInt>(kept + static_cast<std::size_t>(n));
      continue;
    }
    if (s.trailing) {
      // Dropped, to the end of fp.
      z.avail_in = 0;
      s.finished = s.end;
      continue;
    }
    if (s.member_end) {
      if (z.avail_in == 0) {
        s.finished = true;  // the last member ended with the input
        break;
      }
      if (!begins_member(z)) {
        s.trailing = true;
        s.member_end = false;
        continue;
      }
      if (inflateReset(&z) != Z_OK) return fail(s, DAVEDA_REASON_COMPRESSED_CORRUPT);
      s.member_end = false;
    }
    if (z.avail_in == 0) return fail(s, DAVEDA_REASON_COMPRESSED_EARLY_END);
    int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      s.member_end = true;
    } else if (result == Z_MEM_ERROR) {
      return fail(s, DAVEDA_REASON_COMPRESSED_MEMORY);
    } else if (result != Z_OK) {
      // What this call inflated is given up too: it may be what fails the check.
      return fail(s, DAVEDA_REASON_COMPRESSED_CORRUPT, z.msg);
    }
  }
  return static_cast<ssize_t>(size - z.avail_out);
}

ssize_t read_source(void* cookie, char* buffer, std::size_t size) {
  Source& s = *static_cast<Source*>(cookie);
  if (s.failed) return fail_again(s);
  return s.gzip ? inflated(s, buffer, size) : raw(s, buffer, size);
}

int close_source(void* cookie) {
  auto* source = static_cast<Source*>(cookie);
  unlist_source(source);
  release(source);
  return 0;
}

// Where a compressing stream's bytes go: deflated, then written to fp.
struct Sink {
  std::FILE* fp = nullptr;
  z_stream z{};
  unsigned char* out = nullptr;  // kChunk bytes
  int error = 0;                 // errno of the first write to fp that failed
};

bool put(Sink& s, const unsigned char* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, s.fp) == size) return true;
  if (s.error == 0) s.error = errno != 0 ? errno : EIO;
  return false;
}

// Deflates what z holds as input; with Z_FINISH, to the end of the stream.
bool deflate_input(Sink& s, int flush) {
  z_stream& z = s.z;
  for (;;) {
    z.next_out = s.out;
    z.avail_out = static_cast<uInt>(kChunk);
    int result = deflate(&z, flush);
    if (result == Z_STREAM_ERROR) {
      if (s.error == 0) s.error = EIO;
      return false;
    }
    if (!put(s, s.out, kChunk - z.avail_out)) return false;
    if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) return true;
  }
}

ssize_t write_sink(void* cookie, const char* buffer, std::size_t size) {
  Sink& s = *static_cast<Sink*>(cookie);
  if (size > kMostAtOnce) size = kMostAtOnce;
  if (s.error == 0) {
    s.z.next_in = reinterpret_cast<const Bytef*>(buffer);
    s.z.avail_in = static_cast<uInt>(size);
    if (deflate_input(s, Z_NO_FLUSH)) return static_cast<ssize_t>(size);
  }
  errno = s.error;
  return 0;  // a failed write
}

int close_sink(void* cookie) {
  auto* s = static_cast<Sink*>(cookie);
  if (s->error == 0) {
    s->z.next_in = nullptr;
    s->z.avail_in = 0;
    if (deflate_input(*s, Z_FINISH)) {
      errno = 0;
      if (std::fflush(s->fp) != 0) s->error = errno != 0 ? errno : EIO;
    }
  }
  int error = s->error;
  deflateEnd(&s->z);
  std::free(s->out);
  unmake(s);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

std::FILE* open_cookie(void* cookie, const char* mode, cookie_io_functions_t functions) {
  std::FILE* fp = ::fopencookie(cookie, mode, functions);
  if (fp != nullptr) std::setvbuf(fp, nullptr, _IOFBF, kChunk);
  return fp;
}

std::FILE* open_input(std::FILE* fp, int* compressed) {
  if (compressed != nullptr) *compressed = 0;
  if (fp == nullptr) {
    report(DAVEDA_MSG_NO_INPUT_STREAM, kNoLine);
    return nullptr;
  }
  off_t start = 0;
  long long left = -1;
  bool seekable = read_ahead_of(fp, false, start, left) == ReadAhead::Seekable;
  unsigned char peeked[2] = {};
  bool ended = false;
  int error = 0;
  std::size_t peeked_size = read_stream(fp, reinterpret_cast<char*>(peeked), sizeof peeked, ended, error);
  if (error != 0) {
    report(DAVEDA_MSG_INPUT_UNREADABLE, kNoLine, std::strerror(error));
    errno = error;
    return nullptr;
  }
  bool gzip = peeked_size == 2 && peeked[0] == kGzipMagic[0] && peeked[1] == kGzipMagic[1];
  if (compressed != nullptr) *compressed = gzip ? 1 : 0;
  // Plain input that can be put back is read as it is, on every fast path.
  if (!gzip && seekable && fseeko(fp, start, SEEK_SET) == 0) return fp;

  Source* source = make<Source>();
  if (source == nullptr) {
    report(DAVEDA_MSG_STREAM_ALLOCATION, kNoLine);
    errno = ENOMEM;
    return nullptr;
  }
  source->fp = fp;
  source->seekable = seekable;
  std::memcpy(source->peeked, peeked, sizeof peeked);
  source->peeked_size = peeked_size;
  source->end = ended;
  source->gzip = gzip;
  if (gzip) {
    source->in = static_cast<unsigned char*>(std::malloc(kChunk));
    use_library_allocator(source->z);
    // 16 + MAX_WBITS: a gzip wrapper, and no other.
    source->inflating = source->in != nullptr && inflateInit2(&source->z, 16 + MAX_WBITS) == Z_OK;
  }
  std::FILE* stream = nullptr;
  if (!gzip || source->inflating) {
    stream = open_cookie(source, "r", cookie_io_functions_t{read_source, nullptr, nullptr, close_source});
  }
  if (stream == nullptr) {
    release(source);
    report(DAVEDA_MSG_STREAM_ALLOCATION, kNoLine);
    errno = ENOMEM;
  } else if (gzip) {
    source->stream = stream;
    list_source(source);
  }
  return stream;
}

int finish_input(std::FILE* stream, int* trailing) {
  if (trailing != nullptr) *trailing = 0;
  if (stream == nullptr) {
    report(DAVEDA_MSG_NO_INPUT_STREAM, kNoLine);
    return 0;
  }
  Source* source = listed_source(stream);
  if (source == nullptr) return 1;  // not inflating: nothing to check
  Source& s = *source;
  if (!s.failed && !s.finished) {
    // What is left, through the stream's own buffer, to the end of the
    // compressed data; an end-of-file or error flag from before is no end.
    std::clearerr(stream);
    char drop[4096];
    while (std::fread(drop, 1, sizeof drop, stream) == sizeof drop) {
    }
  }
  // A stream of this file gives its end only at the end of whole data; any
  // other end is no whole data either.
  if (!s.failed && !s.finished) fail(s, DAVEDA_REASON_COMPRESSED_EARLY_END);
  if (s.failed) {
    if (s.failed_kind == ZAL_ERROR_NONE) {
      report(DAVEDA_MSG_INPUT_UNREADABLE, kNoLine, std::strerror(s.failed_errno));
      errno = s.failed_errno;
    } else {
      bool detail = s.failed_detail[0] != '\0';
      report(s.failed_kind, DAVEDA_MSG_COMPRESSED_FAILURE, kNoLine, s.failed_reason, detail ? ": " : "",
             s.failed_detail);
      errno = EIO;
    }
    return 0;
  }
  if (trailing != nullptr) *trailing = s.trailing ? 1 : 0;
  return 1;
}

std::FILE* open_compressing(std::FILE* fp) {
  if (fp == nullptr) {
    report(DAVEDA_MSG_NO_OUTPUT_STREAM, kNoLine);
    return nullptr;
  }
  Sink* sink = make<Sink>();
  if (sink == nullptr) {
    report(DAVEDA_MSG_STREAM_ALLOCATION, kNoLine);
    return nullptr;
  }
  sink->fp = fp;
  sink->out = static_cast<unsigned char*>(std::malloc(kChunk));
  use_library_allocator(sink->z);
  // 16 + MAX_WBITS: a gzip wrapper. The fastest level: on data like this it
  // is about a tenth larger than the default and five times as fast.
  bool deflating = sink->out != nullptr &&
                   deflateInit2(&sink->z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  std::FILE* stream = nullptr;
  if (deflating) stream = open_cookie(sink, "w", cookie_io_functions_t{nullptr, write_sink, nullptr, close_sink});
  if (stream == nullptr) {
    if (deflating) deflateEnd(&sink->z);
    std::free(sink->out);
    unmake(sink);
    report(DAVEDA_MSG_STREAM_ALLOCATION, kNoLine);
  }
  return stream;
}

}  // namespace
}  // namespace daveda

extern "C" FILE* ZALOpenInput(FILE* fp, int* compressed) {
  daveda::clear_last_error();
  return daveda::open_input(fp, compressed);
}

extern "C" int ZALFinishInput(FILE* stream, int* trailing) {
  daveda::clear_last_error();
  return daveda::finish_input(stream, trailing);
}

extern "C" FILE* ZALOpenCompressing(FILE* fp) {
  daveda::clear_last_error();
  return daveda::open_compressing(fp);
}
