#include "two_pass.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "chunked.hpp"
#include "read_input.hpp"
#include "streams.hpp"
#include "tool_messages.hpp"

namespace zal_tool {
namespace {

// An unnamed file in $TMPDIR (or /tmp): O_TMPFILE where the file system has
// it, else a named one unlinked at once. -1 with errno on failure.
int unnamed_file(std::string& directory) {
  const char* tmpdir = std::getenv("TMPDIR");
  directory = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = directory + "/.zal-pass-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// What a chunk's read gave: its points, 0 at the end, -1 on a refusal.
struct ChunkRead {
  int points = 0;
  ReadFailure failure;
  bool out_of_memory = false;
};

ReadFailure last_failure() {
  const ZALError* error = ZALLastError();
  ReadFailure failure{error->message, error->kind, error->line};
  if (failure.kind == ZAL_ERROR_NONE) failure = {"ZAL error: data set not read", ZAL_ERROR_MEMORY, -1};
  while (!failure.message.empty() && failure.message.back() == '\n') failure.message.pop_back();
  return failure;
}

}  // namespace

struct TwoPasses::State {
  std::string path;
  std::optional<Input> input;
  std::unique_ptr<ZALChunkReader, void (*)(ZALChunkReader*)> reader{nullptr, &ZALCloseChunks};
  zal::DataSet header;
  int fd = -1;
  std::string directory;
  std::size_t kept = 0;
  std::vector<int> chunks;  // the points of each chunk, in order
  int chunk_points = 0;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // The message of a refusal, told as read_data_set tells it: a failure of
  // the decompression or of the file as such, not as the reader's view of it.
  // Compressed data are checked to their end first, since a damaged member
  // may have read as text the reader refused for the damage it holds.
  bool refuse(ReadFailure failure) {
    std::string why = input ? input->failure() : "";
    if (!why.empty()) failure = {why, ZAL_ERROR_STREAM, -1};
    if (why.empty() && input && failure.kind != ZAL_ERROR_MEMORY) {
      try {
        input->finish();
      } catch (const zal::Error& error) {
        return refuse(error);
      }
    }
    tell_read_failure(path, failure);
    return false;
  }
  bool refuse(const zal::Error& error) {
    std::string text = error.what();
    if (text.rfind(path + ": ", 0) == 0) text.erase(0, path.size() + 2);
    tell_read_failure(path, {text, error.kind(), error.line()});
    return false;
  }
  bool temporary_failed(const char* what, int error) {
    report("zal: " + std::string(what) + " a temporary file in " + directory + ": " + std::strerror(error));
    return false;
  }

  bool save(const zal::DataSet& chunk, const std::vector<int>& axes) {
    auto n = static_cast<std::size_t>(chunk.points());
    for (int a : axes) {
      const auto* bytes = reinterpret_cast<const char*>(chunk.raw().axis[a].coordinate);
      std::size_t left = n * sizeof(Coordinate);
      while (left > 0) {
        ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return temporary_failed("cannot write", written < 0 ? errno : ENOSPC);
        bytes += written;
        left -= static_cast<std::size_t>(written);
      }
    }
    chunks.push_back(chunk.points());
    return true;
  }
};

TwoPasses::TwoPasses() : state_(std::make_unique<State>()) {}
TwoPasses::~TwoPasses() = default;

const zal::DataSet& TwoPasses::header() const { return state_->header; }

bool TwoPasses::open(const std::string& path) {
  State& s = *state_;
  s.path = path;
  try {
    s.input.emplace(path);
    if (s.input->empty()) return s.refuse(ReadFailure{"the file is empty", ZAL_ERROR_SYNTAX, -1});
    zal::MessageScope scope([](const char*) {});  // the message is taken from the last error
    s.reader.reset(ZALReadHeader(s.input->stream(), &s.header.raw()));
    if (!s.reader) return s.refuse(last_failure());
  } catch (const zal::Error& error) {
    return s.refuse(error);
  }
  return true;
}

bool TwoPasses::first(const std::vector<int>& kept, const std::function<void(const zal::DataSet& chunk)>& each) {
  State& s = *state_;
  s.kept = kept.size();
  if (!kept.empty()) {
    s.fd = unnamed_file(s.directory);
    if (s.fd < 0) return s.temporary_failed("cannot make", errno);
  }
  // Chunks as the other commands read them (chunked.hpp).
  s.chunk_points = read_chunk_points(s.header.dimensions(), s.header.points());
  int threads = ZALSetThreads(-1);
  // Each chunk is read while the one before is taken in: on a thread of its
  // own, which the reader may move to between calls, with the threads this
  // one allows.
  auto read_into = [&s, threads](zal::DataSet& chunk) {
    ChunkRead result;
    try {
      ZALSetThreads(threads);
      zal::MessageScope scope([](const char*) {});
      chunk = zal::DataSet();
      result.points = ZALReadChunk(s.reader.get(), s.chunk_points, &chunk.raw());
      if (result.points < 0) result.failure = last_failure();
    } catch (const std::bad_alloc&) {
      result.points = -1;
      result.out_of_memory = true;
    }
    return result;
  };
  zal::DataSet current, next;
  ChunkRead got = read_into(current);
  // With one thread, no reading ahead: one chunk at a time.
  bool ahead_reading = threads != 1;
  while (got.points > 0 && !ahead_reading) {
    if (!kept.empty() && !s.save(current, kept)) return false;
    each(current);
    got = read_into(current);
  }
  while (got.points > 0) {
    ChunkRead ahead;
    std::thread reading([&] { ahead = read_into(next); });
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{reading};
    if (!kept.empty() && !s.save(current, kept)) return false;
    each(current);
    join.t.join();
    std::swap(current, next);
    got = std::move(ahead);
  }
  if (got.out_of_memory) throw std::bad_alloc();
  if (got.points < 0) return s.refuse(got.failure);
  try {
    s.input->finish();
  } catch (const zal::Error& error) {
    return s.refuse(error);
  }
  return true;
}

bool TwoPasses::second(const std::function<void(const Block& block)>& each) {
  State& s = *state_;
  if (s.kept == 0) return true;
  int most = 0;
  for (int n : s.chunks) most = std::max(most, n);
  std::vector<Coordinate> values(s.kept * static_cast<std::size_t>(most));
  Block block;
  block.columns.resize(s.kept);
  off_t at = 0;
  for (int n : s.chunks) {
    auto points = static_cast<std::size_t>(n);
    auto* bytes = reinterpret_cast<char*>(values.data());
    std::size_t left = s.kept * points * sizeof(Coordinate);
    while (left > 0) {
      ssize_t got = ::pread(s.fd, bytes, left, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return s.temporary_failed("cannot read back", got < 0 ? errno : EIO);
      bytes += got;
      left -= static_cast<std::size_t>(got);
      at += got;
    }
    for (std::size_t k = 0; k < s.kept; ++k) block.columns[k] = values.data() + k * points;
    block.points = points;
    each(block);
  }
  return true;
}

std::size_t pass_threads() {
  int threads = ZALSetThreads(-1);
  if (threads > 0) return static_cast<std::size_t>(threads);
  return std::min<std::size_t>(ZAL_MAX_THREADS, std::max(1u, std::thread::hardware_concurrency()));
}

void parallel_for(std::size_t tasks, const std::function<void(std::size_t)>& work) {
  std::size_t helpers = std::min(tasks, pass_threads());
  if (helpers <= 1) {
    for (std::size_t t = 0; t < tasks; ++t) work(t);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failed;
  std::mutex failing;
  auto run = [&] {
    try {
      for (std::size_t t = next++; t < tasks; t = next++) work(t);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failing);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < helpers; ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace zal_tool
