// Reading and writing: a path, a buffer or a Python file object, with the
// GIL released while the library reads or writes.
#include "core.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <string>

namespace zal_python {
namespace {

// The Python file object a stream writes to (fopencookie). Each write of the
// stream's buffer takes the GIL and calls file.write with a bytes copy; the
// first Python exception is kept and the stream fails.
struct PythonSink {
  py::handle file;
  std::optional<py::error_already_set> error;
  bool failed = false;

  static ssize_t write(void* cookie, const char* data, std::size_t size) noexcept {
    auto* sink = static_cast<PythonSink*>(cookie);
    if (sink->failed) return -1;
    py::gil_scoped_acquire gil;
    try {
      std::size_t done = 0;
      while (done < size) {
        py::bytes chunk(data + done, size - done);
        py::object written = sink->file.attr("write")(chunk);
        if (written.is_none()) {
          PyErr_SetString(PyExc_BlockingIOError, "the file object took no bytes (it does not block?)");
          throw py::error_already_set();
        }
        auto n = written.cast<long long>();
        if (n <= 0 || static_cast<unsigned long long>(n) > size - done) {
          PyErr_SetString(PyExc_OSError, "the file object's write() returned an impossible count");
          throw py::error_already_set();
        }
        done += static_cast<std::size_t>(n);
      }
      return static_cast<ssize_t>(size);
    } catch (py::error_already_set& e) {
      sink->error = std::move(e);
    } catch (const py::cast_error&) {
      PyErr_SetString(PyExc_TypeError, "the file object's write() must return the number of bytes written");
      sink->error = py::error_already_set();
    } catch (...) {
      PyErr_SetString(PyExc_RuntimeError, "writing to the file object failed");
      sink->error = py::error_already_set();
    }
    sink->failed = true;
    return -1;
  }
};

// (core, trailing): the data set, and whether bytes after compressed data
// were ignored (zal::ReadNotes), for the package to warn of.
py::tuple read_result(std::unique_ptr<Core> core, const zal::ReadNotes& notes) {
  return py::make_tuple(py::cast(std::move(core)), notes.trailing_bytes);
}

// Holds a contiguous buffer export (bytes, bytearray, memoryview, mmap...)
// for as long as it is read, so that it cannot be resized meanwhile.
class BufferView {
 public:
  explicit BufferView(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  char* data() const { return static_cast<char*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

}  // namespace

// ---- Reading: zal.hpp's, gzip-compressed or not (found by the first bytes)

py::tuple read_path(const py::bytes& path_bytes, const py::object& shown, int threads) {
  std::string path = path_bytes;
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  auto core = std::make_unique<Core>();
  zal::ReadNotes notes;
  std::optional<LibraryFailure> failure;
  int error = 0;
  {
    py::gil_scoped_release release;
    ThreadSetting setting(threads);
    try {
      core->set = zal::detail::read_file(path, "", &notes);
    } catch (const zal::detail::PathError& e) {
      error = e.number() != 0 ? e.number() : EIO;
    } catch (const zal::Error& e) {
      failure = failure_of(e);
    }
  }
  if (error != 0) raise_path({error, std::strerror(error), path});
  if (failure) raise_library(*failure, shown);
  return read_result(std::move(core), notes);
}

py::tuple read_buffer(const py::object& data, const py::object& shown, int threads) {
  BufferView view(data);
  auto core = std::make_unique<Core>();
  zal::ReadNotes notes;
  std::optional<LibraryFailure> failure;
  int error = 0;
  {
    py::gil_scoped_release release;
    ThreadSetting setting(threads);
    static char empty[1] = {0};
    std::FILE* fp = view.size() > 0 ? ::fmemopen(view.data(), view.size(), "r") : ::fmemopen(empty, 0, "r");
    if (fp == nullptr) {
      error = errno;
    } else {
      try {
        core->set = zal::detail::read_input(fp, "", &notes);
      } catch (const zal::Error& e) {
        failure = failure_of(e);
      }
      std::fclose(fp);
    }
  }
  if (error != 0) raise_path({error, std::string("cannot read the buffer: ") + std::strerror(error), std::nullopt});
  if (failure) raise_library(*failure, shown);
  return read_result(std::move(core), notes);
}

// ---- Writing

void write_path(const Core& core, const py::bytes& path_bytes, const py::object& shown, const std::string& message,
                int threads) {
  std::string path = path_bytes;
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  if (message.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the message");
  std::optional<LibraryFailure> refused;
  std::optional<PathFailure> failed;
  {
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> lock(core.busy);
    ThreadSetting setting(threads);
    try {
      // gzip-compressed when the name ends in ".gz"; the file is replaced
      // only once all was written, a refused record leaving it as it was.
      zal::detail::write_file(core.zat(), path, message.c_str(), "");
    } catch (const zal::detail::PathError& e) {
      failed = PathFailure{e.number(), e.what(), std::nullopt};
    } catch (const zal::Error& e) {
      refused = failure_of(e);
    }
  }
  if (refused) raise_library(*refused, shown);
  if (failed) raise_path(*failed);
}

void write_file(const Core& core, const py::object& file, const std::string& message, int threads) {
  if (message.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the message");
  PythonSink sink{file, std::nullopt, false};
  std::optional<LibraryFailure> refused;
  {
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> lock(core.busy);
    ThreadSetting setting(threads);
    cookie_io_functions_t functions{};
    functions.write = &PythonSink::write;
    std::FILE* fp = ::fopencookie(&sink, "w", functions);
    if (fp == nullptr) {
      refused = LibraryFailure{"ZAL error: cannot make a stream for the file object", ZAL_ERROR_MEMORY, -1};
    } else {
      // Large pieces: each one takes the GIL once.
      std::setvbuf(fp, nullptr, _IOFBF, 1 << 20);
      zal::detail::Quiet quiet;
      if (!ZALWrite(fp, &core.zat(), message.c_str())) {
        refused = failure_of(quiet.error("ZAL error: data set not written"));
      }
      std::fclose(fp);
    }
  }
  if (sink.error) throw *sink.error;
  if (refused) raise_library(*refused, py::none());
}

int thread_setting() { return ZALSetThreads(-1); }

}  // namespace zal_python
