#include "two_pass.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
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

}  // namespace

struct TwoPasses::State {
  std::string path;
  std::optional<Input> input;
  std::unique_ptr<ZALChunkReader, void (*)(ZALChunkReader*)> reader{nullptr, &ZALCloseChunks};
  zal::DataSet header;
  int fd = -1;
  std::string directory;
  std::size_t kept = 0;
  std::vector<int> chunks;    // the points of each chunk, in order
  std::vector<off_t> starts;  // where each chunk's values start in the file
  off_t saved = 0;
  int chunk_points = 0;

  struct Mapping {
    void* start = nullptr;
    std::size_t size = 0;
  };
  std::vector<Mapping> mapped;  // by chunk

  ~State() {
    for (const Mapping& m : mapped) {
      if (m.start != nullptr) ::munmap(m.start, m.size);
    }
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
  bool temporary_failed(const char* what, int error) const {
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
    starts.push_back(saved);
    saved += static_cast<off_t>(n * axes.size() * sizeof(Coordinate));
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
    if (!s.reader) return s.refuse(last_read_failure());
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
  // Each chunk is read while the one before is taken in and saved: on a
  // thread of its own, which the reader may move to between calls, with the
  // threads this one allows (but a few cores left to that work).
  int reader_threads = reading_threads_beside_work(threads);
  auto read_into = [&s, reader_threads](zal::DataSet& chunk) {
    ChunkRead result;
    try {
      ZALSetThreads(reader_threads);
      zal::MessageScope scope([](const char*) {});
      chunk = zal::DataSet();
      result.points = ZALReadChunk(s.reader.get(), s.chunk_points, &chunk.raw());
      if (result.points < 0) result.failure = last_read_failure();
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
    std::thread reading;
    if (!start_thread(reading, [&] { ahead = read_into(next); })) ahead = read_into(next);
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{reading};
    // The chunk saved for the second pass while it is taken in.
    bool saved = true;
    std::thread saving;
    if (!kept.empty() && !start_thread(saving, [&] { saved = s.save(current, kept); })) saved = s.save(current, kept);
    Join saving_join{saving};
    each(current);
    if (saving.joinable()) saving.join();
    if (!saved) return false;
    if (join.t.joinable()) join.t.join();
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

const std::vector<int>& TwoPasses::chunks() const { return state_->chunks; }

int TwoPasses::read(std::size_t chunk, std::size_t k, std::size_t from, std::size_t n, Coordinate* out) const {
  const State& s = *state_;
  auto points = static_cast<std::size_t>(s.chunks[chunk]);
  off_t at = s.starts[chunk] + static_cast<off_t>((k * points + from) * sizeof(Coordinate));
  auto* bytes = reinterpret_cast<char*>(out);
  std::size_t left = n * sizeof(Coordinate);
  while (left > 0) {
    ssize_t got = ::pread(s.fd, bytes, left, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    bytes += got;
    left -= static_cast<std::size_t>(got);
    at += got;
  }
  return 0;
}

const Coordinate* TwoPasses::map(std::size_t chunk) {
  State& s = *state_;
  if (s.fd < 0 || chunk >= s.chunks.size()) return nullptr;
  if (s.mapped.size() < s.chunks.size()) s.mapped.resize(s.chunks.size());
  State::Mapping& m = s.mapped[chunk];
  // From the page the chunk's values start in.
  static const auto page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
  off_t at = s.starts[chunk], first = at / page * page;
  std::size_t bytes = static_cast<std::size_t>(s.chunks[chunk]) * s.kept * sizeof(Coordinate);
  if (m.start == nullptr) {
    std::size_t size = bytes + static_cast<std::size_t>(at - first);
    void* start = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, s.fd, first);
    if (start == MAP_FAILED) return nullptr;
    ::madvise(start, size, MADV_SEQUENTIAL);
    m = {start, size};
  }
  return reinterpret_cast<const Coordinate*>(static_cast<const char*>(m.start) + (at - first));
}

void TwoPasses::unmap(std::size_t chunk) {
  State& s = *state_;
  if (chunk >= s.mapped.size() || s.mapped[chunk].start == nullptr) return;
  ::munmap(s.mapped[chunk].start, s.mapped[chunk].size);
  s.mapped[chunk] = {};
}

bool TwoPasses::read_failed(int error) const { return state_->temporary_failed("cannot read back", error); }

std::size_t pass_threads() {
  int threads = ZALSetThreads(-1);
  if (threads > 0) return static_cast<std::size_t>(threads);
  return std::min<std::size_t>(ZAL_MAX_THREADS, std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// Threads kept waiting for parallel_for's tasks, started at its first call
// that has more than one task and ended with the program: a call for short
// tasks, many times over, costs a wake-up rather than the start of threads.
// One call at a time uses them; another at once (from a thread of a task,
// or of its own) starts threads of its own.
class Workers {
 public:
  static Workers& shared() {
    static Workers workers;
    return workers;
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs the tasks on the calling thread and up to helpers - 1 of the kept
  // ones; false, with nothing run, while another call has them.
  bool run(std::size_t helpers, std::size_t tasks, const std::function<void(std::size_t)>& work) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    try {
      while (threads_.size() + 1 < helpers) threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) return false;
    }
    std::size_t joining = std::min(helpers - 1, threads_.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = &work;
      tasks_ = tasks;
      next_ = 0;
      wanted_ = joining;
      running_ = joining;
      failed_ = nullptr;
      ++round_;
    }
    wake_.notify_all();
    take();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    work_ = nullptr;
    if (failed_) std::rethrow_exception(failed_);
    return true;
  }

 private:
  Workers() = default;

  // Tasks until none is left, the first failure kept.
  void take() {
    try {
      for (std::size_t t = next_++; t < tasks_; t = next_++) (*work_)(t);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failed_) failed_ = std::current_exception();
      next_ = tasks_;
    }
  }

  void serve() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (round_ != seen && wanted_ > 0); });
      if (stopping_) return;
      seen = round_;
      --wanted_;
      lock.unlock();
      take();
      lock.lock();
      if (--running_ == 0) done_.notify_one();
    }
  }

  std::mutex busy_;  // held by the call that has the threads
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t tasks_ = 0, wanted_ = 0, running_ = 0;
  std::atomic<std::size_t> next_{0};
  std::uint64_t round_ = 0;
  bool stopping_ = false;
  std::exception_ptr failed_;
};

}  // namespace

void parallel_for(std::size_t tasks, const std::function<void(std::size_t)>& work) {
  std::size_t helpers = std::min(tasks, pass_threads());
  if (helpers <= 1) {
    for (std::size_t t = 0; t < tasks; ++t) work(t);
    return;
  }
  if (Workers::shared().run(helpers, tasks, work)) return;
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
  for (std::size_t t = 1; t < helpers; ++t) {
    std::thread helper;
    if (!start_thread(helper, run)) break;  // the tasks left to the threads there are
    pool.push_back(std::move(helper));
  }
  run();
  for (std::thread& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace zal_tool
