#include "chunked.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "context_edits.hpp"
#include "derived_sets.hpp"
#include "output_files.hpp"
#include "read_input.hpp"
#include "streams.hpp"
#include "tool_messages.hpp"
#include "two_pass.hpp"

namespace zal_tool {

void run_together(int workers, const std::function<void(int)>& prepare, const std::function<void(int, int)>& work) {
  int count = std::max(1, workers);
  // The threads wait until they are all started, and know how many are.
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<std::thread> helpers;
  auto helper = [&](int w) {
    {
      std::unique_lock lock(mutex);
      go.wait(lock, [&] { return started; });
    }
    work(w, count);
  };
  for (int w = 1; w < count; ++w) {
    try {
      helpers.emplace_back(helper, w);
    } catch (const std::system_error&) {
      count = w;
    }
  }
  prepare(count);
  {
    std::lock_guard lock(mutex);
    started = true;
  }
  go.notify_all();
  work(0, count);
  for (std::thread& thread : helpers) thread.join();
}

bool start_thread(std::thread& thread, std::function<void()> work) {
  try {
    thread = std::thread(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

int chunk_points(int dimensions) {
  long long points = kChunkValues / std::max(dimensions, 1);
  return static_cast<int>(std::clamp<long long>(points, 1, INT_MAX));
}

int read_chunk_points(int dimensions, long long declared_points) {
  long long eighth = std::max(declared_points, 0LL) / 8;
  long long points = std::clamp<long long>(eighth, chunk_points(dimensions), 4LL * chunk_points(dimensions));
  return static_cast<int>(std::min<long long>(points, INT_MAX));
}

int reading_threads_beside_work(int setting) {
  // The cores left to the work, where there are enough to spare them.
  constexpr unsigned kCoresLent = 2;
  unsigned cores = std::thread::hardware_concurrency();
  if (setting != 0 || cores < 4 * kCoresLent) return setting;
  return static_cast<int>(cores - kCoresLent);
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string description_of(const char* text, std::size_t size) {
  std::string_view rest(text, size);
  std::string description;
  bool version_seen = false;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // A line cut off at the end of the text is not taken.
    if (end == std::string_view::npos) break;
    std::string_view line = trimmed(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (!version_seen) continue;  // "#!" and whatever else goes before the version
      line.remove_prefix(1);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      line = trimmed(line);
      if (!line.empty() && line.find_first_not_of('-') == std::string_view::npos) continue;  // a rule
      if (!description.empty()) description += '\n';
      description.append(line);
      continue;
    }
    if (version_seen) break;  // "Layout", or whatever else ends the comments
    version_seen = true;
    // "ZAL 1.0" with more than a comment after it on its line ends them too.
    std::size_t gap = line.find_first_of(" \t");
    std::string_view after = gap == std::string_view::npos ? std::string_view() : trimmed(line.substr(gap));
    gap = after.find_first_of(" \t");
    after = gap == std::string_view::npos ? std::string_view() : trimmed(after.substr(gap));
    if (!after.empty() && after.front() != '#') break;
  }
  // Comment lines with nothing in them around the description are no part of it.
  std::size_t first = description.find_first_not_of('\n');
  if (first == std::string::npos) return "";
  std::size_t last = description.find_last_not_of('\n');
  return description.substr(first, last - first + 1);
}

// Keeps the first bytes read from a stream that is read once (a pipe, the
// standard input), for the description in them.
struct ChunkedInput::Tee {
  std::FILE* from = nullptr;
  std::vector<char> kept;

  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* tee = static_cast<Tee*>(cookie);
    std::size_t n = std::fread(buffer, 1, size, tee->from);
    if (n == 0 && std::ferror(tee->from)) {
      errno = errno != 0 ? errno : EIO;
      return -1;
    }
    std::size_t room = kDescriptionBytes - std::min(kDescriptionBytes, tee->kept.size());
    tee->kept.insert(tee->kept.end(), buffer, buffer + std::min(room, n));
    return static_cast<ssize_t>(n);
  }
};

ChunkedInput::ChunkedInput() = default;

ChunkedInput::~ChunkedInput() {
  ZALCloseChunks(reader_);
  if (teed_ != nullptr) std::fclose(teed_);
}

bool ChunkedInput::refuse(ReadFailure refused) {
  // A failure of the decompression or of the file is told as such, not as
  // the reader's view of it; compressed data are read on to their end, since
  // damage there may have read as text the reader refused.
  try {
    std::string why = input_ ? input_->failure() : "";
    if (!why.empty()) {
      refused = {why, ZAL_ERROR_STREAM, -1};
    } else if (input_ && refused.kind != ZAL_ERROR_MEMORY) {
      input_->finish();
    }
  } catch (const zal::Error& error) {
    std::string text = error.what();
    if (text.rfind(path_ + ": ", 0) == 0) text.erase(0, path_.size() + 2);
    refused = {text, error.kind(), error.line()};
  }
  ZALCloseChunks(std::exchange(reader_, nullptr));
  tell_read_failure(path_, refused, failure_);
  return false;
}

bool ChunkedInput::open(const std::string& path, ReadFailure* failure) {
  path_ = path;
  failure_ = failure;
  try {
    input_ = std::make_unique<Input>(path);
    if (input_->empty()) {
      ReadFailure refused{"the file is empty", ZAL_ERROR_SYNTAX, -1};
      input_.reset();
      return refuse(refused);
    }
    struct stat st {};
    rereadable_ = path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::FILE* fp = input_->stream();
    if (!rereadable_) {
      tee_ = std::make_unique<Tee>();
      tee_->from = fp;
      cookie_io_functions_t io{};
      io.read = &Tee::read;
      teed_ = ::fopencookie(tee_.get(), "r", io);
      if (teed_ == nullptr) throw zal::Error(path + ": out of memory", ZAL_ERROR_MEMORY);
      fp = teed_;
    }
    {
      zal::MessageScope scope([](const char*) {});  // the message is taken from the last error
      reader_ = ZALReadHeader(fp, &header_.raw());
    }
    if (reader_ == nullptr) return refuse(last_read_failure());
    max_points_ = read_chunk_points(header_.dimensions(), header_.points());
    if (tee_) {
      description_ = description_of(tee_->kept.data(), tee_->kept.size());
    } else if (std::FILE* again = std::fopen(path.c_str(), "r")) {
      // The file's first bytes, inflated where they are compressed.
      zal::MessageScope scope([](const char*) {});
      if (std::FILE* in = ZALOpenInput(again, nullptr)) {
        std::vector<char> start(kDescriptionBytes);
        start.resize(std::fread(start.data(), 1, start.size(), in));
        description_ = description_of(start.data(), start.size());
        if (in != again) std::fclose(in);
      }
      std::fclose(again);
    }
    return true;
  } catch (const zal::Error& error) {
    std::string text = error.what();
    if (text.rfind(path + ": ", 0) == 0) text.erase(0, path.size() + 2);
    ReadFailure refused{text, error.kind(), error.line()};
    input_.reset();
    return refuse(refused);
  }
}

int ChunkedInput::next(zal::DataSet& chunk) {
  chunk = zal::DataSet();
  if (reader_ == nullptr) return -1;
  int n = 0;
  {
    zal::MessageScope scope([](const char*) {});
    n = ZALReadChunk(reader_, max_points_, &chunk.raw());
  }
  if (n < 0) {
    refuse(last_read_failure());
    return -1;
  }
  if (n == 0) {
    try {
      input_->finish();
    } catch (const zal::Error& error) {
      std::string text = error.what();
      if (text.rfind(path_ + ": ", 0) == 0) text.erase(0, path_.size() + 2);
      ZALCloseChunks(std::exchange(reader_, nullptr));
      tell_read_failure(path_, {text, error.kind(), error.line()}, failure_);
      return -1;
    }
  }
  return n;
}

Spill::~Spill() {
  if (fp_ != nullptr) std::fclose(fp_);
}

void Spill::create(int dimensions) {
  dimensions_ = dimensions;
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // A file system without unnamed files: a name, taken away at once.
    std::string name = std::string(directory) + "/zal-spill-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) throw zal::detail::path_error(directory, "cannot make a temporary file", errno);
  fp_ = ::fdopen(fd, "w+");
  if (fp_ == nullptr) {
    ::close(fd);
    throw zal::Error(std::string(directory) + ": out of memory", ZAL_ERROR_MEMORY);
  }
}

void Spill::append(const ZAT& chunk, const int* axes, const unsigned char* keep) {
  std::int32_t n = 0;
  for (int p = 0; p < chunk.num_of_points; ++p) n += keep[p] != 0;
  if (n == 0) return;
  // The columns one after another, each gathered a piece at a time into a
  // buffer of a fixed size (with room past it for the value written last,
  // below) and written from it: the memory is the same for any chunk, and
  // the gathering goes on while the next chunk is read.
  column_.resize(kSpillPiece + 1);
  bool ok = std::fwrite(&n, sizeof n, 1, fp_) == 1;
  Coordinate* to = column_.data();
  for (int a = 0; a < dimensions_ && ok; ++a) {
    // Without a branch on the point, which half the points taken at random
    // would mispredict: a value is written for every point, and the place
    // moves on past those kept.
    const Coordinate* from = chunk.axis[axes[a]].coordinate;
    std::size_t at = 0;
    for (int p = 0; p < chunk.num_of_points && ok; ++p) {
      to[at] = from[p];
      at += keep[p] != 0;
      if (at == kSpillPiece) {
        ok = std::fwrite(to, sizeof(Coordinate), at, fp_) == at;
        at = 0;
      }
    }
    ok = ok && (at == 0 || std::fwrite(to, sizeof(Coordinate), at, fp_) == at);
  }
  if (!ok) throw zal::detail::path_error("temporary file", "write failed", errno != 0 ? errno : EIO);
  points_ += n;
}

void Spill::rewind() {
  if (std::fflush(fp_) != 0 || std::fseek(fp_, 0, SEEK_SET) != 0) {
    throw zal::detail::path_error("temporary file", "write failed", errno != 0 ? errno : EIO);
  }
}

int Spill::next(const zal::DataSet& header, zal::DataSet& chunk) {
  chunk = zal::DataSet();
  std::int32_t n = 0;
  if (std::fread(&n, sizeof n, 1, fp_) != 1) {
    if (std::ferror(fp_)) throw zal::detail::path_error("temporary file", "read failed", errno != 0 ? errno : EIO);
    return 0;
  }
  chunk = zal::DataSet::allocate(dimensions_, n);
  ZAT& z = chunk.raw();
  z.format_version = header.raw().format_version;
  for (int a = 0; a < dimensions_; ++a) {
    copy_declarations(header.raw().axis[a], z.axis[a]);
    if (std::fread(z.axis[a].coordinate, sizeof(Coordinate), static_cast<std::size_t>(n), fp_) !=
        static_cast<std::size_t>(n)) {
      throw zal::detail::path_error("temporary file", "read failed", errno != 0 ? errno : EIO);
    }
  }
  z.certified = 1;
  return n;
}

bool ChunkedOutput::refused(const zal::Error& error) {
  if (error.kind() != ZAL_ERROR_STREAM) report(name_ + ": " + error.what());
  writer_.reset();
  return false;  // a failed write, which write_output reports
}

bool ChunkedOutput::begin(const zal::DataSet& header, std::int32_t points, const std::string& message) {
  try {
    writer_ = std::make_unique<zal::ChunkWriter>(fp_, header, points, message.c_str());
    return true;
  } catch (const zal::Error& error) {
    return refused(error);
  }
}

bool ChunkedOutput::write(const zal::DataSet& chunk) {
  try {
    writer_->write(chunk);
    return true;
  } catch (const zal::Error& error) {
    return refused(error);
  }
}

bool ChunkedOutput::end() {
  try {
    writer_->close();
    writer_.reset();
    return true;
  } catch (const zal::Error& error) {
    return refused(error);
  }
}

bool copy_points(ChunkedInput& input, const zal::DataSet& header, const std::string& message, std::FILE* fp,
                 const std::string& name) {
  ChunkedOutput output(fp, name);
  if (!output.begin(header, header.raw().num_of_points, message)) return false;
  zal::DataSet chunk;
  int n = 0;
  while ((n = input.next(chunk)) > 0) {
    if (!output.write(chunk)) return false;
  }
  return n == 0 && output.end();
}

namespace {

// The standard output's bytes, held until the end or until there are too many.
struct Held {
  std::FILE* to = nullptr;
  std::vector<char> bytes;
  bool passing = false;  // past kHeldBytes: written as they come

  bool release() {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), to) != bytes.size()) return false;
    bytes.clear();
    bytes.shrink_to_fit();
    return true;
  }
  static ssize_t write(void* cookie, const char* buffer, std::size_t size) {
    auto* held = static_cast<Held*>(cookie);
    if (!held->passing && held->bytes.size() + size <= kHeldBytes) {
      held->bytes.insert(held->bytes.end(), buffer, buffer + size);
      return static_cast<ssize_t>(size);
    }
    held->passing = true;
    if (!held->release() || std::fwrite(buffer, 1, size, held->to) != size) {
      errno = errno != 0 ? errno : EIO;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
};

}  // namespace

bool write_streamed(const std::string& path, const std::function<bool(std::FILE*)>& fill) {
  if (!path.empty() && path != "-") return write_output(path, fill);
  return write_output(path, [&](std::FILE* fp) {
    Held held;
    held.to = fp;
    cookie_io_functions_t io{};
    io.write = &Held::write;
    std::FILE* stream = ::fopencookie(&held, "w", io);
    if (stream == nullptr) return fill(fp);
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    bool ok = fill(stream);
    // Nothing held is written after a refusal; a failed write below shows
    // in fp's error flag, which write_output reports.
    if (!ok) held.bytes.clear();
    bool flushed = std::fflush(stream) == 0;
    std::fclose(stream);
    return ok && flushed && held.release();
  });
}

zal::DataSet copy_header(const zal::DataSet& header) {
  zal::DataSet copy = zal::DataSet::allocate(header.dimensions(), 0);
  ZAT& z = copy.raw();
  z.format_version = header.raw().format_version;
  for (int a = 0; a < z.num_of_dimensions; ++a) copy_declarations(header.raw().axis[a], z.axis[a]);
  copy_context(header, copy);
  return copy;
}

}  // namespace zal_tool
