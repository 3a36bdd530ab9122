// Files larger than memory: a data set read in chunks from a path, and one
// written in chunks to a path, each chunk read or written without the GIL.
#include "core.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <string>

namespace zal_python {

// ---- Reading

ChunkSource::ChunkSource(const std::string& path, int max_points, int threads, const py::object& start,
                         std::int64_t limit)
    : max_points_(max_points), threads_(threads), left_(limit) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  if (max_points < 1) throw py::value_error("a chunk takes 1 point or more, not " + std::to_string(max_points));
  if (limit < -1) throw py::value_error("a read takes 0 points or more, not " + std::to_string(limit));
  std::optional<ZALChunkStart> from;
  if (!start.is_none()) {
    from = ZALChunkStart{start.attr("offset").cast<std::int64_t>(), start.attr("line").cast<std::int32_t>(),
                         start.attr("point").cast<std::int32_t>()};
  }
  header_ = std::make_unique<Core>();
  std::optional<LibraryFailure> failure;
  int error = 0;
  {
    py::gil_scoped_release release;
    // Opened as zal::detail::read_file opens a path, so that a path fails
    // with the same OSError as a whole read.
    file_ = std::fopen(path.c_str(), "re");
    struct stat st {};
    if (file_ == nullptr) {
      error = errno != 0 ? errno : EIO;
    } else if (::fstat(::fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = EISDIR;
    } else {
      zal::detail::Quiet quiet;
      input_ = ZALOpenInput(file_, nullptr);
      if (input_ == nullptr) {
        failure = failure_of(quiet.error("ZAL error: the input cannot be read"));
      } else {
        reader_ = ZALReadHeader(input_, &header_->set.raw());
        if (reader_ == nullptr) {
          failure = finished(quiet.error("ZAL error: data set not read"));
        } else if (from && !ZALSeekChunks(reader_, &*from)) {
          failure = failure_of(quiet.error("ZAL error: the start was refused"));
        }
      }
    }
  }
  if (error != 0 || failure) {
    release();
    if (error != 0) raise_path({error, std::strerror(error), path});
    raise_library(*failure, shown_of(path));
  }
  // The header as a data set of no points: its axes and context, the
  // declared count kept here.
  ZAT& zat = header_->set.raw();
  declared_ = zat.num_of_points;
  zat.num_of_points = 0;
  path_ = path;
}

ChunkSource::~ChunkSource() { release(); }

void ChunkSource::release() noexcept {
  ZALCloseChunks(std::exchange(reader_, nullptr));
  if (input_ != nullptr && input_ != file_) std::fclose(input_);
  input_ = nullptr;
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
}

py::object ChunkSource::shown_of(const std::string& path) { return name_text(path); }

// As zal::detail::read_input judges a read that stopped: a refusal other
// than of the stream or of memory may come from damaged compressed data,
// and is then told as that damage.
LibraryFailure ChunkSource::finished(const zal::Error& refused) {
  if (refused.kind() != ZAL_ERROR_STREAM && refused.kind() != ZAL_ERROR_MEMORY && input_ != nullptr) {
    zal::detail::Quiet quiet;
    int trailing = 0;
    if (!ZALFinishInput(input_, &trailing)) return failure_of(quiet.error("ZAL error: compressed data cannot be read"));
  }
  return failure_of(refused);
}

py::object ChunkSource::next() {
  if (reader_ == nullptr) {
    if (failed_) raise_library(*failed_, shown_of(path_));
    return py::none();
  }
  if (left_ == 0) {
    // Every point asked for was given: the rest of the file is not read.
    release();
    return py::none();
  }
  auto chunk = std::make_unique<Core>();
  std::optional<LibraryFailure> failure;
  int n = 0;
  int asked = left_ >= 0 && left_ < max_points_ ? static_cast<int>(left_) : max_points_;
  {
    py::gil_scoped_release release;
    ThreadSetting setting(threads_);
    zal::detail::Quiet quiet;
    n = ZALReadChunk(reader_, asked, &chunk->set.raw());
    if (n > 0 && left_ > 0) left_ -= n;
    if (n < 0) {
      failure = finished(quiet.error("ZAL error: data set not read"));
    } else if (n == 0) {
      // Compressed input read on to the end of its data, as a whole read does.
      int trailing = 0;
      if (!ZALFinishInput(input_, &trailing)) {
        failure = failure_of(quiet.error("ZAL error: compressed data cannot be read"));
      }
      trailing_ = trailing != 0;
    }
  }
  if (n <= 0) release();
  if (failure) {
    failed_ = failure;
    raise_library(*failure, shown_of(path_));
  }
  if (n == 0) return py::none();
  return py::cast(std::move(chunk));
}

py::list ChunkSource::starts(std::int32_t points_apart, std::int64_t bytes_apart) {
  if (reader_ == nullptr) throw py::value_error("the chunks were read: the index is taken before");
  ZALChunkStart* found = nullptr;
  std::int32_t count = 0;
  std::optional<LibraryFailure> failure;
  {
    py::gil_scoped_release release;
    zal::detail::Quiet quiet;
    if (!ZALIndexChunks(reader_, points_apart, bytes_apart, &found, &count)) {
      failure = failure_of(quiet.error("ZAL error: the data set cannot be indexed"));
    }
  }
  if (failure) raise_library(*failure, shown_of(path_));
  py::list starts;
  try {
    py::object record = py::module_::import("daveda._records").attr("ChunkStart");
    for (std::int32_t i = 0; i < count; ++i) {
      starts.append(record(py::arg("offset") = found[i].offset, py::arg("line") = found[i].line,
                           py::arg("point") = found[i].point));
    }
  } catch (...) {
    std::free(found);
    throw;
  }
  std::free(found);
  return starts;
}

// ---- Writing

ChunkSink::ChunkSink(const std::string& path, const Core& header, std::int32_t points, const std::string& message,
                     int threads, std::int32_t first)
    : path_(path), threads_(threads) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  if (message.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the message");
  run([&] {
    std::shared_lock<std::shared_mutex> lock(header.busy);
    if (first >= 0) {
      writer_ = std::make_unique<zal::ChunkWriter>(path, header.set, zal::ChunkWriter::Part{first, points});
    } else {
      writer_ = std::make_unique<zal::ChunkWriter>(path, header.set, points, message.c_str());
    }
  });
}

void ChunkSink::join(const std::string& part, std::int32_t points) {
  if (!writer_) throw py::value_error("the chunk writer is closed");
  if (part.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  run([&] { writer_->join(part, points); });
}

void ChunkSink::write(const Core& chunk) {
  if (!writer_) throw py::value_error("the chunk writer is closed");
  run([&] {
    std::shared_lock<std::shared_mutex> lock(chunk.busy);
    writer_->write(chunk.set);
  });
}

void ChunkSink::close() {
  if (!writer_) throw py::value_error("the chunk writer is closed");
  run([&] { writer_->close(); });
  writer_.reset();
}

void ChunkSink::abandon() { writer_.reset(); }

// Runs a step of the writer without the GIL; a failure gives up the writer
// (what stood at the path stays) and is raised as a whole write raises it.
template <typename Step>
void ChunkSink::run(Step step) {
  std::optional<LibraryFailure> refused;
  std::optional<PathFailure> failed;
  {
    py::gil_scoped_release release;
    ThreadSetting setting(threads_);
    try {
      step();
    } catch (const zal::detail::PathError& e) {
      failed = PathFailure{e.number(), e.what(), std::nullopt};
    } catch (const zal::Error& e) {
      refused = failure_of(e);
      // zal::ChunkWriter puts the path in front; ZALError shows it itself.
      std::string prefix = path_ + ": ";
      if (refused->message.compare(0, prefix.size(), prefix) == 0) refused->message.erase(0, prefix.size());
    }
    if (refused || failed) writer_.reset();
  }
  if (refused) raise_library(*refused, name_text(path_));
  if (failed) raise_path(*failed);
}

}  // namespace zal_python
