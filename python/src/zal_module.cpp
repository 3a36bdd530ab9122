// daveda._zal: the library's records for Python. The package's Python modules
// (python/daveda/) build the public interface on this one; see _zal.pyi.
//
// Rules kept throughout:
// - no C++ exception reaches the library's frames: the only callbacks the
//   library makes (messages, the stream written to a Python file object)
//   catch everything;
// - the GIL is released while a file is read or written, and while a column
//   is converted; the record is then shared by readers only (a lock keeps
//   edits of the context out while a write runs);
// - every failure comes back as a Python exception: daveda.ZALError for what
//   the library refuses, OSError for paths that cannot be opened or replaced.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <daveda/zal.hpp>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>


namespace py = pybind11;

namespace {

// ---- Failures carried out of sections that run without the GIL

// A refusal by the library, raised as daveda.ZALError.
struct LibraryFailure {
  std::string message;  // without its newline
  int kind = ZAL_ERROR_RECORD;
  int line = -1;
};

// A path that could not be opened, created or replaced, raised as OSError.
struct PathFailure {
  int error = 0;  // errno, 0 when unknown
  std::string text;
  std::optional<std::string> filename;  // for the "No such file" form
};

LibraryFailure failure_of(const zal::Error& error) { return {error.what(), error.kind(), error.line()}; }

// Text from the library as a str: names keep every byte (surrogateescape, so
// that they encode back as they were), messages show odd bytes as escapes.
py::str name_text(std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str message_text(std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// A str as the bytes the library keeps (UTF-8, surrogates as their bytes).
std::string bytes_of(const py::handle& value, const char* what) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(what) + " must be a str, not " + std::string(py::str(value.get_type().attr("__name__"))));
  }
  PyObject* b = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
  if (b == nullptr) throw py::error_already_set();
  auto owned = py::reinterpret_steal<py::bytes>(b);
  return std::string(owned);
}

// Raises daveda.ZALError; path (may be None) goes in front of str(error).
[[noreturn]] void raise_library(const LibraryFailure& failure, const py::object& path) {
  py::object cls = py::module_::import("daveda._errors").attr("ZALError");
  py::object line = failure.line >= 0 ? py::object(py::int_(failure.line)) : py::object(py::none());
  py::object error = cls(message_text(failure.message), zal::kind_name(failure.kind), line, path);
  PyErr_SetObject(cls.ptr(), error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_path(const PathFailure& failure) {
  py::object error;
  py::object os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
  if (failure.error == 0) {
    error = os_error(message_text(failure.text));
  } else if (failure.filename) {
    error = os_error(failure.error, message_text(failure.text), name_text(*failure.filename));
  } else {
    error = os_error(failure.error, message_text(failure.text));
  }
  // OSError(errno, ...) makes the subclass for errno (FileNotFoundError, ...).
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

std::size_t count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

bool binned(int type) { return type == ZAL_QUANTIZED || type == ZAL_SAMPLED; }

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

// A record's context variables by name, so that looking a variable up or
// setting one does not walk the list: the first node of each name, and the
// last node. Names are the same exactly when ZALSameName says so; the hash
// leaves out the bit (0x20) in which the two cases of an ASCII letter differ,
// so that such names share a bucket. Built at the first use; the record's
// list is changed only through it (put, append) or forget() is called.
class ContextIndex {
 public:
  // The first variable of this name, or null.
  ContextVariable* find(const ZAT& zat, const char* name) {
    build(zat);
    auto found = first_.find(name);
    return found != first_.end() ? found->second : nullptr;
  }

  // Links node, alone on no list, at the end of zat's list; the list then
  // owns it. A failure (no memory) leaves it unlinked.
  void append(ZAT& zat, ContextVariable* node) {
    build(zat);
    first_.try_emplace(node->var, node);
    node->next = nullptr;
    (last_ != nullptr ? last_->next : zat.context_list) = node;
    last_ = node;
  }

  // As zal::DataSet::set_context: node's value replaces that of the first
  // variable of its name, or node is appended (it then belongs to the list).
  // True when node was appended.
  bool put(ZAT& zat, ContextVariable* node) {
    if (ContextVariable* existing = find(zat, node->var)) {
      std::memcpy(existing->val, node->val, sizeof existing->val);
      return false;
    }
    append(zat, node);
    return true;
  }

  // After any other change of the list.
  void forget() noexcept {
    first_.clear();
    last_ = nullptr;
    built_ = false;
  }

 private:
  struct Hash {
    std::size_t operator()(const char* name) const noexcept {
      std::size_t h = 14695981039346656037u;
      for (const char* c = name; *c != '\0'; ++c) h = (h ^ (static_cast<unsigned char>(*c) | 0x20u)) * 1099511628211u;
      return h;
    }
  };
  struct Same {
    bool operator()(const char* a, const char* b) const noexcept { return ZALSameName(a, b) == 1; }
  };

  void build(const ZAT& zat) {
    if (built_) return;
    for (ContextVariable* v = zat.context_list; v != nullptr; v = v->next) {
      first_.try_emplace(v->var, v);
      last_ = v;
    }
    built_ = true;
  }

  std::unordered_map<const char*, ContextVariable*, Hash, Same> first_;  // keys are the nodes' names
  ContextVariable* last_ = nullptr;
  bool built_ = false;
};

// A context variable made as zal::DataSet::set_context makes one (name and
// value checked), or as add_context does when checked is false (lengths
// alone), on a list of its own; release() once another list took it.
class MadeVariable {
 public:
  MadeVariable(const std::string& name, const std::string& value, bool checked) {
    if (checked) {
      made_.set_context(name, value);
    } else {
      made_.add_context(name.c_str(), value.c_str());
    }
  }
  ContextVariable* get() const noexcept { return made_.raw().context_list; }
  ContextVariable* release() noexcept { return std::exchange(made_.raw().context_list, nullptr); }

 private:
  zal::DataSet made_;
};

// One data set, owned. Python objects hold it as daveda._zal.Core; numpy
// columns keep it alive through their base.
class Core {
 public:
  zal::DataSet set;
  // Lookups and settings of context variables, under the GIL (or before the
  // Core is shared); a lookup may build it, so a const Core's too.
  mutable ContextIndex context;
  // Shared while a thread reads the record without the GIL (writing,
  // converting); edits of the context need it alone.
  mutable std::shared_mutex busy;

  const ZAT& zat() const { return set.raw(); }

  const AxisSpec& axis(int index) const {
    if (index < 0 || index >= set.dimensions() || set.raw().axis == nullptr) throw py::index_error("no axis " + std::to_string(index));
    return set.raw().axis[index];
  }

  std::unique_lock<std::shared_mutex> edit_lock() const {
    std::unique_lock<std::shared_mutex> lock(busy, std::try_to_lock);
    if (!lock.owns_lock()) throw std::runtime_error("the data set is being written or converted by another thread");
    return lock;
  }
};

// The calling thread's thread setting for the library's reads and writes
// (ZALSetThreads) while alive; -1 leaves it as it is.
class ThreadSetting {
 public:
  explicit ThreadSetting(int threads) : active_(threads >= 0) {
    if (active_) previous_ = ZALSetThreads(threads);
  }
  ~ThreadSetting() {
    if (active_) ZALSetThreads(previous_);
  }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;

 private:
  bool active_;
  int previous_ = 0;
};

// ---- Reading: zal.hpp's, gzip-compressed or not (found by the first bytes)

// (core, trailing): the data set, and whether bytes after compressed data
// were ignored (zal::ReadNotes), for the package to warn of.
py::tuple read_result(std::unique_ptr<Core> core, const zal::ReadNotes& notes) {
  return py::make_tuple(py::cast(std::move(core)), notes.trailing_bytes);
}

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

// ---- Columns

py::array column(const py::object& self, int index) {
  const Core& core = self.cast<const Core&>();
  const AxisSpec& axis = core.axis(index);
  auto points = static_cast<py::ssize_t>(count(core.zat().num_of_points));
  bool real = axis.axis_type == ZAL_REAL;
  py::dtype dtype = real ? py::dtype::of<float>() : py::dtype::of<std::int32_t>();
  if (axis.coordinate == nullptr || points == 0) return py::array(dtype, {py::ssize_t{0}}, {py::ssize_t{4}});
  // Coordinate is a union of float and int32_t: a column is an array of the member in use.
  return py::array(dtype, {points}, {static_cast<py::ssize_t>(sizeof(Coordinate))}, axis.coordinate, self);
}

// The values of one axis as floats, as ZALFlattenPoint gives them.
py::array_t<float> centres(const Core& core, int index) {
  const AxisSpec& axis = core.axis(index);
  if (binned(axis.axis_type) && (axis.axis_type_modifiers & ZAL_UNIFORM) == 0) {
    throw py::value_error("axis " + zal::detail::quoted_name(axis.axis_label) + " has no uniform bins");
  }
  std::size_t points = count(core.zat().num_of_points);
  py::array_t<float> out(static_cast<py::ssize_t>(points));
  float* target = out.mutable_data();
  if (axis.coordinate == nullptr) return out;
  {
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> lock(core.busy);
    const Coordinate* values = axis.coordinate;
    switch (axis.axis_type) {
      case ZAL_REAL:
        for (std::size_t p = 0; p < points; ++p) target[p] = values[p].real;
        break;
      case ZAL_INTEGER:
        for (std::size_t p = 0; p < points; ++p) target[p] = static_cast<float>(values[p].integer);
        break;
      default:
        for (std::size_t p = 0; p < points; ++p) target[p] = ZALBinCentre(&axis, values[p].integer);
    }
  }
  return out;
}

// Every point as ZALFlattenPoint gives it, into an (N, D) array.
py::array_t<float> flatten(const Core& core) {
  std::size_t points = count(core.zat().num_of_points);
  std::size_t dims = count(core.zat().num_of_dimensions);
  py::array_t<float> out({static_cast<py::ssize_t>(points), static_cast<py::ssize_t>(dims)});
  float* target = out.mutable_data();
  std::optional<LibraryFailure> failure;
  {
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> lock(core.busy);
    zal::detail::Quiet quiet;
    for (std::size_t p = 0; p < points; ++p) {
      float* row = target + p * dims;
      if (!ZALFlattenPoint(static_cast<int>(p), &core.zat(), &row)) {
        failure = failure_of(quiet.error("ZAL error: the points cannot be flattened"));
        break;
      }
    }
  }
  if (failure) raise_library(*failure, py::none());
  return out;
}

// ---- Axes

py::tuple axis_info(const Core& core, int index) {
  const AxisSpec& a = core.axis(index);
  const AxisRange& r = a.range;
  py::object range, box, zero = py::none(), step = py::none();
  switch (a.axis_type) {
    case ZAL_INTEGER:
      range = py::make_tuple(r._ints.min, r._ints.max);
      box = py::make_tuple(r._ints.BBmin, r._ints.BBmax);
      break;
    case ZAL_REAL:
      range = py::make_tuple(static_cast<double>(r._reals.min), static_cast<double>(r._reals.max));
      box = py::make_tuple(static_cast<double>(r._reals.BBmin), static_cast<double>(r._reals.BBmax));
      break;
    default:
      range = py::make_tuple(r._bins.min, r._bins.max);
      box = py::make_tuple(r._bins.BBmin, r._bins.BBmax);
      zero = py::float_(static_cast<double>(r._bins.zero_val));
      step = py::float_(static_cast<double>(r._bins.step_size));
  }
  const char* type = ZALAxisTypeLabel(a.axis_type);
  return py::make_tuple(name_text(a.axis_label), name_text(a.axis_class_label), type ? type : "Unknown",
                        (a.axis_type_modifiers & ZAL_PERIODIC) != 0, (a.axis_type_modifiers & ZAL_UNIFORM) != 0,
                        range, box, zero, step,
                        py::make_tuple(static_cast<double>(a.range_min), static_cast<double>(a.range_max)),
                        static_cast<double>(a.voronoi_r));
}

// The index of the first axis with this label in any letter case (ZALGetAxis), or -1.
int axis_index(const Core& core, const py::handle& label) {
  std::string text = bytes_of(label, "an axis label");
  if (text.find('\0') != std::string::npos) return -1;
  return ZALGetAxis(text.c_str(), nullptr, &core.zat());
}

// A new record of zat's axes, each with a column of points values (not yet
// set), and its format version.
std::unique_ptr<Core> with_axes_of(const ZAT& zat, int points) {
  auto copy = std::make_unique<Core>();
  copy->set = zal::DataSet::allocate(zat.num_of_dimensions, points);
  ZAT& target = copy->set.raw();
  target.format_version = zat.format_version;
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    Coordinate* column = target.axis[a].coordinate;
    target.axis[a] = zat.axis[a];
    target.axis[a].coordinate = column;
  }
  return copy;
}

// The axes alone, without points or context: what another data set's axes are
// compared with (compare_axes), small enough to travel with every task.
std::unique_ptr<Core> layout(const Core& core) { return with_axes_of(core.zat(), 0); }

// An independent copy: axes, columns (copied without the GIL) and context
// (ZALCopyContext, one walk of the list).
std::unique_ptr<Core> copy_of(const Core& core) {
  const ZAT& zat = core.zat();
  auto copy = with_axes_of(zat, zat.num_of_points);
  ZAT& target = copy->set.raw();
  target.certified = zat.certified;
  std::size_t points = count(zat.num_of_points);
  {
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> lock(core.busy);
    for (int a = 0; a < zat.num_of_dimensions; ++a) {
      if (points > 0 && zat.axis[a].coordinate != nullptr) {
        std::memcpy(target.axis[a].coordinate, zat.axis[a].coordinate, points * sizeof(Coordinate));
      }
    }
  }
  if (!ZALCopyContext(&zat, &target)) {
    raise_library({"ZAL error: failed to copy the context variables", ZAL_ERROR_MEMORY, -1}, py::none());
  }
  return copy;
}

// Where the axes of two data sets first differ so that their points cannot be
// joined (ZALCompareAxes, after the number of axes): None, or (axis index,
// "count", "label", "class", "type", "modifiers", "origin" or "step").
py::object compare_axes(const Core& core, const Core& other) {
  const ZAT& a = core.zat();
  const ZAT& b = other.zat();
  if (a.num_of_dimensions != b.num_of_dimensions) {
    return py::make_tuple(std::min(a.num_of_dimensions, b.num_of_dimensions), "count");
  }
  static const char* const kDifferences[] = {"agree", "label", "class", "type", "modifiers", "origin", "step"};
  for (int i = 0; i < a.num_of_dimensions; ++i) {
    int difference = ZALCompareAxes(&a.axis[i], &b.axis[i]);
    if (difference != ZAL_AXES_AGREE) {
      bool known = difference > 0 && difference < static_cast<int>(std::size(kDifferences));
      return py::make_tuple(i, known ? kDifferences[difference] : "label");
    }
  }
  return py::none();
}

// ---- Context

// The value of the first variable of this name in any letter case (ZALSameName), or None.
py::object context_value(const Core& core, const py::handle& name) {
  std::string text = bytes_of(name, "a context name");
  if (text.find('\0') != std::string::npos) return py::none();
  const ContextVariable* found = core.context.find(core.zat(), text.c_str());
  return found != nullptr ? py::object(name_text(found->val)) : py::object(py::none());
}

py::list context_items(const Core& core) {
  py::list items;
  for (auto [name, value] : core.set.context_variables()) items.append(py::make_tuple(name_text(name), name_text(value)));
  return items;
}

void set_context(Core& core, const py::handle& name, const py::handle& value) {
  std::string n = bytes_of(name, "a context name");
  std::string v = bytes_of(value, "a context value");
  auto lock = core.edit_lock();
  try {
    MadeVariable made(n, v, true);
    if (core.context.put(core.set.raw(), made.get())) made.release();
  } catch (const zal::Error& e) {
    raise_library(failure_of(e), py::none());
  }
}

// Removes every variable of this name (in any letter case); false when none.
bool delete_context(Core& core, const py::handle& name) {
  std::string n = bytes_of(name, "a context name");
  if (n.find('\0') != std::string::npos) return false;
  auto lock = core.edit_lock();
  core.context.forget();
  return ZALRemoveContext(n.c_str(), &core.set.raw()) > 0;
}

// ---- Building

// One column to build: an axis from Python's description and its values.
struct ColumnInput {
  zal::Axis axis;
  bool uniform = false;
  py::array values;  // Real: float32 or float64 as given; otherwise int32; contiguous
};

std::optional<std::pair<double, double>> pair_of(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  auto t = py::reinterpret_borrow<py::tuple>(value);
  if (t.size() != 2) throw py::value_error("a range or box has two ends");
  return std::pair<double, double>(t[0].cast<double>(), t[1].cast<double>());
}

// A Real column's values as the library judges them: float32 stays float32,
// anything else is taken as float64 (neither copied when already contiguous).
py::array real_values(const py::handle& values) {
  if (py::isinstance<py::array>(values)) {
    py::dtype dtype = py::reinterpret_borrow<py::array>(values).dtype();
    if (dtype.kind() == 'f' && dtype.itemsize() == 4) {
      return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(values);
    }
  }
  return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
}

// A Real value as a file shows it: four decimals, without the writer's padding.
std::string written_text(float value) {
  char buffer[ZAL_NUMBER_SIZE];
  int n = ZALFormatReal(value, buffer);
  std::string text(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
  text.erase(0, text.find_first_not_of(' '));  // the writer pads inf and nan to a column's width
  return text;
}

// columns: a list of (label, class_label, type_id, periodic, uniform, range,
// box, zero, step, values); context: a list of (name, value). Real values are
// judged by zal::DataSet::build (ZALRealFate): rounding is accepted when
// round is true, and refusals give the two hints. Returns the data set and,
// for each column that was rounded, (label, values rounded, row of the
// largest change, that value as given, as written, the change).
py::tuple build(const py::list& columns, const py::list& context, bool round, const std::string& accept_hint,
                const std::string& scale_hint) {
  std::vector<ColumnInput> inputs;
  inputs.reserve(columns.size());
  for (const py::handle& item : columns) {
    auto t = py::reinterpret_borrow<py::tuple>(item);
    if (t.size() != 10) throw py::value_error("a column is described by 10 fields");
    ColumnInput in;
    in.axis.label = bytes_of(t[0], "an axis label");
    in.axis.class_label = bytes_of(t[1], "a class label");
    in.axis.type = t[2].cast<int>();
    in.axis.periodic = t[3].cast<bool>();
    in.uniform = t[4].cast<bool>();
    in.axis.range = pair_of(t[5]);
    in.axis.box = pair_of(t[6]);
    in.axis.zero = t[7].cast<float>();
    in.axis.step = t[8].cast<float>();
    if (in.axis.type == ZAL_REAL) {
      in.values = real_values(t[9]);
    } else {
      in.values = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(t[9]);
    }
    if (!in.values) throw py::error_already_set();
    if (in.values.ndim() != 1) throw py::value_error("a column has one dimension");
    inputs.push_back(std::move(in));
  }
  std::vector<std::pair<std::string, std::string>> variables;
  for (const py::handle& item : context) {
    auto t = py::reinterpret_borrow<py::tuple>(item);
    if (t.size() != 2) throw py::value_error("a context variable is a (name, value) pair");
    variables.emplace_back(bytes_of(t[0], "a context name"), bytes_of(t[1], "a context value"));
  }

  auto core = std::make_unique<Core>();
  std::vector<zal::Rounding> rounded;
  std::optional<LibraryFailure> failure;
  {
    py::gil_scoped_release release;
    try {
      std::vector<zal::Column> spans;
      spans.reserve(inputs.size());
      for (const ColumnInput& in : inputs) {
        auto n = static_cast<std::size_t>(in.values.shape(0));
        const void* data = in.values.data();
        if (in.axis.type != ZAL_REAL) {
          spans.emplace_back(in.axis, std::span<const std::int32_t>(static_cast<const std::int32_t*>(data), n));
        } else if (in.values.itemsize() == sizeof(float)) {
          spans.emplace_back(in.axis, std::span<const float>(static_cast<const float*>(data), n));
        } else {
          spans.emplace_back(in.axis, std::span<const double>(static_cast<const double*>(data), n));
        }
      }
      zal::BuildOptions options{.round = round, .rounded = &rounded, .accept_hint = accept_hint,
                                .scale_hint = scale_hint};
      core->set = zal::DataSet::build(spans, options);
      ZAT& zat = core->set.raw();
      for (std::size_t a = 0; a < inputs.size(); ++a) {
        if (inputs[a].uniform) zat.axis[a].axis_type_modifiers |= ZAL_UNIFORM;
      }
      for (const auto& [name, value] : variables) {
        MadeVariable made(name, value, true);
        if (core->context.put(zat, made.get())) made.release();
      }
    } catch (const zal::Error& e) {
      failure = failure_of(e);
    }
  }
  if (failure) raise_library(*failure, py::none());
  py::list roundings;
  for (const zal::Rounding& r : rounded) {
    roundings.append(py::make_tuple(name_text(r.label), r.count, r.point, message_text(r.value), written_text(r.held),
                                    r.change));
  }
  return py::make_tuple(py::cast(std::move(core)), roundings);
}

// The centres of bins ids of an axis with this origin and step (ZALBinCentre).
py::array_t<float> bin_centres(const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& ids,
                               float zero, float step) {
  if (ids.ndim() != 1) throw py::value_error("bin ids have one dimension");
  auto n = static_cast<std::size_t>(ids.shape(0));
  py::array_t<float> out(static_cast<py::ssize_t>(n));
  AxisSpec axis{};
  axis.axis_type = ZAL_QUANTIZED;
  axis.axis_type_modifiers = ZAL_UNIFORM;
  axis.range._bins.zero_val = zero;
  axis.range._bins.step_size = step;
  const std::int32_t* in = ids.data();
  float* target = out.mutable_data();
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < n; ++i) target[i] = ZALBinCentre(&axis, in[i]);
  }
  return out;
}

// ---- Pickling: the record's fields and columns exactly, not as text.

py::tuple get_state(const py::object& self) {
  const Core& core = self.cast<const Core&>();
  const ZAT& zat = core.zat();
  py::list axes;
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    const AxisSpec& s = zat.axis[a];
    const AxisRange& r = s.range;
    py::tuple range;
    if (s.axis_type == ZAL_REAL) {
      range = py::make_tuple(static_cast<double>(r._reals.min), static_cast<double>(r._reals.max),
                             static_cast<double>(r._reals.BBmin), static_cast<double>(r._reals.BBmax));
    } else if (s.axis_type == ZAL_INTEGER) {
      range = py::make_tuple(r._ints.min, r._ints.max, r._ints.BBmin, r._ints.BBmax);
    } else {
      range = py::make_tuple(r._bins.min, r._bins.max, static_cast<double>(r._bins.zero_val),
                             static_cast<double>(r._bins.step_size), r._bins.BBmin, r._bins.BBmax);
    }
    axes.append(py::make_tuple(py::bytes(s.axis_label), py::bytes(s.axis_class_label), s.axis_type,
                               s.axis_type_modifiers, range, static_cast<double>(s.range_min),
                               static_cast<double>(s.range_max), static_cast<double>(s.voronoi_r),
                               column(self, a)));
  }
  py::list context;
  for (auto [name, value] : core.set.context_variables()) {
    context.append(py::make_tuple(py::bytes(name.data(), name.size()), py::bytes(value.data(), value.size())));
  }
  return py::make_tuple(1, static_cast<double>(zat.format_version), static_cast<int>(zat.certified),
                        zat.num_of_points, axes, context);
}

// ---- Unpickling: every field of the state is checked before the record is
// made, so that a damaged state is refused saying what is wrong (ValueError)
// and never taken in part. No Python code runs meanwhile: only tuples, lists,
// ints, floats, bytes and numpy arrays are taken, by their types.

[[noreturn]] void damaged(const std::string& what) {
  throw py::value_error("damaged pickle of a daveda data set: " + what);
}

std::string type_of(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

// The fields of a tuple (or list) of size fields, or of any size for -1,
// held by a tuple of their own.
py::tuple fields_of(const py::handle& value, Py_ssize_t size, const std::string& what) {
  if (!PyTuple_Check(value.ptr()) && !PyList_Check(value.ptr())) {
    damaged(what + " is of type " + type_of(value) + ", not a tuple");
  }
  auto fields = py::reinterpret_steal<py::tuple>(PySequence_Tuple(value.ptr()));
  if (!fields) throw py::error_already_set();
  if (size >= 0 && static_cast<Py_ssize_t>(fields.size()) != size) {
    damaged(what + " has " + std::to_string(fields.size()) + " fields, not " + std::to_string(size));
  }
  return fields;
}

long long integer_of(const py::handle& value, long long min, long long max, const std::string& what) {
  if (!PyLong_Check(value.ptr())) {
    std::string shown = PyFloat_Check(value.ptr()) ? std::string(py::repr(value)) : "of type " + type_of(value);
    damaged(what + " is " + shown + ", not an integer");
  }
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || n < min || n > max) {
    damaged(what + " " + (overflow != 0 ? std::string("is") : std::to_string(n) + " lies") + " outside [" +
            std::to_string(min) + ", " + std::to_string(max) + "]");
  }
  return n;
}

std::int32_t int32_of(const py::handle& value, const std::string& what) {
  return static_cast<std::int32_t>(integer_of(value, INT32_MIN, INT32_MAX, what));
}

// A float field: a Python float or int that a float holds (not-a-number and
// the infinities too, as a record may hold them).
float float_of(const py::handle& value, const std::string& what) {
  double number = 0;
  if (PyFloat_Check(value.ptr())) {
    number = PyFloat_AS_DOUBLE(value.ptr());
  } else if (PyLong_Check(value.ptr())) {
    number = PyLong_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      number = HUGE_VAL;
    }
  } else {
    damaged(what + " is of type " + type_of(value) + ", not a number");
  }
  // Not finite here: a float, or an int beyond a double.
  if (std::isfinite(number) ? std::fabs(number) > FLT_MAX : PyLong_Check(value.ptr())) {
    damaged(what + " lies beyond the largest float");
  }
  return static_cast<float>(number);
}

// A name as a record holds it: bytes, at most 63 of them, no NUL byte.
std::string name_of(const py::handle& value, const std::string& what) {
  if (!PyBytes_Check(value.ptr())) damaged(what + " is of type " + type_of(value) + ", not bytes");
  std::string text(PyBytes_AS_STRING(value.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
  if (text.size() >= ZAL_LABEL_SIZE) damaged(what + " is longer than 63 bytes");
  if (text.find('\0') != std::string::npos) damaged(what + " holds a NUL byte");
  return text;
}

void copy_field(char (&field)[ZAL_LABEL_SIZE], const std::string& text) {
  std::memcpy(field, text.c_str(), text.size() + 1);
}

// A column: a one-dimensional numpy array of points float32 (Real) or int32
// values, in either byte order; a contiguous array in the machine's own.
py::array column_of(const py::handle& value, bool real, std::size_t points, const std::string& what) {
  if (!py::isinstance<py::array>(value)) damaged(what + " is of type " + type_of(value) + ", not a numpy array");
  auto given = py::reinterpret_borrow<py::array>(value);
  py::dtype dtype = given.dtype();
  if (dtype.kind() != (real ? 'f' : 'i') || dtype.itemsize() != 4) {
    damaged(what + " holds " + std::string(py::str(dtype)) + " values, not " + (real ? "float32" : "int32"));
  }
  if (given.ndim() != 1 || static_cast<std::size_t>(given.shape(0)) != points) {
    damaged(what + " has shape " + std::string(py::str(py::tuple(given.attr("shape")))) + ", not (" +
            std::to_string(points) + ",)");
  }
  py::array values;
  if (real) {
    values = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(given);
  } else {
    values = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(given);
  }
  if (!values) throw py::error_already_set();
  return values;
}

// The state get_state makes: (1, format version, certified, points, axes,
// context), each axis (label, class label, type, modifiers, range and box,
// range_min, range_max, voronoi_r, column), each variable (name, value).
std::unique_ptr<Core> from_state(const py::handle& state) {
  py::tuple fields = fields_of(state, -1, "the state");
  if (fields.empty()) damaged("the state is empty");
  long long version = integer_of(fields[0], LLONG_MIN, LLONG_MAX, "the state's version");
  if (version != 1) damaged("version " + std::to_string(version) + ", which this daveda does not know (it knows 1)");
  if (fields.size() != 6) damaged("the state has " + std::to_string(fields.size()) + " fields, not 6");
  float format_version = float_of(fields[1], "the format version");
  bool certified = integer_of(fields[2], 0, 1, "certified") != 0;
  auto points = static_cast<std::size_t>(integer_of(fields[3], 0, INT32_MAX, "the point count"));
  py::tuple axes = fields_of(fields[4], -1, "the axis list");
  py::tuple context = fields_of(fields[5], -1, "the context list");
  if (axes.empty()) damaged("it has no axes");
  if (axes.size() > INT32_MAX) damaged("it has more axes than a data set holds");

  std::vector<AxisSpec> specs(axes.size());
  std::vector<py::array> columns;
  columns.reserve(axes.size());
  for (std::size_t a = 0; a < axes.size(); ++a) {
    std::string what = "axis " + std::to_string(a);
    py::tuple t = fields_of(axes[a], 9, what);
    AxisSpec& s = specs[a];
    copy_field(s.axis_label, name_of(t[0], what + ": the label"));
    copy_field(s.axis_class_label, name_of(t[1], what + ": the class label"));
    s.axis_type = int32_of(t[2], what + ": the type");
    s.axis_type_modifiers = static_cast<std::int32_t>(integer_of(t[3], 0, ZAL_PERIODIC | ZAL_UNIFORM,
                                                                 what + ": the modifier mask"));
    std::string range = what + ": the range";
    if (s.axis_type == ZAL_REAL) {
      py::tuple r = fields_of(t[4], 4, range);
      s.range._reals = {float_of(r[0], range), float_of(r[1], range), float_of(r[2], range), float_of(r[3], range)};
    } else if (s.axis_type == ZAL_INTEGER) {
      py::tuple r = fields_of(t[4], 4, range);
      s.range._ints = {int32_of(r[0], range), int32_of(r[1], range), int32_of(r[2], range), int32_of(r[3], range)};
    } else if (binned(s.axis_type)) {
      py::tuple r = fields_of(t[4], 6, range);
      s.range._bins = {int32_of(r[0], range), int32_of(r[1], range), float_of(r[2], range),
                       float_of(r[3], range),  int32_of(r[4], range), int32_of(r[5], range)};
    } else {
      damaged(what + ": type " + std::to_string(s.axis_type) + " is none that a data set holds");
    }
    s.range_min = float_of(t[5], what + ": the extent");
    s.range_max = float_of(t[6], what + ": the extent");
    s.voronoi_r = float_of(t[7], what + ": the cell radius");
    columns.push_back(column_of(t[8], s.axis_type == ZAL_REAL, points, what + ": the column"));
  }
  std::vector<std::pair<std::string, std::string>> variables;
  variables.reserve(context.size());
  for (std::size_t v = 0; v < context.size(); ++v) {
    std::string what = "context variable " + std::to_string(v);
    py::tuple t = fields_of(context[v], 2, what);
    variables.emplace_back(name_of(t[0], what + ": the name"), name_of(t[1], what + ": the value"));
  }

  auto core = std::make_unique<Core>();
  core->set = zal::DataSet::allocate(static_cast<int>(axes.size()), static_cast<int>(points));
  ZAT& zat = core->set.raw();
  zat.format_version = format_version;
  zat.certified = certified ? 1 : 0;
  for (std::size_t a = 0; a < specs.size(); ++a) {
    Coordinate* column = zat.axis[a].coordinate;
    zat.axis[a] = specs[a];
    zat.axis[a].coordinate = column;
    if (points > 0) std::memcpy(column, columns[a].data(), points * sizeof(Coordinate));
  }
  for (const auto& [name, value] : variables) {
    MadeVariable made(name, value, false);
    core->context.append(zat, made.get());
    made.release();
  }
  return core;
}

// ---- Benchmark: the C read alone, timed here (fopen, ZALRead, fclose).

double time_c_read(const py::bytes& path_bytes) {
  std::string path = path_bytes;
  double seconds = 0;
  bool ok = false;
  {
    py::gil_scoped_release release;
    auto start = std::chrono::steady_clock::now();
    std::FILE* fp = std::fopen(path.c_str(), "re");
    ZAT zat;
    ZALInit(&zat);
    if (fp != nullptr) {
      zal::detail::Quiet quiet;
      ok = ZALRead(fp, &zat) == 1;
      std::fclose(fp);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ZALFree(&zat);
  }
  if (!ok) throw py::value_error("the benchmark file cannot be read");
  return seconds;
}

}  // namespace

PYBIND11_MODULE(_zal, m) {
  m.doc() = "The daveda library's records; the public interface is the daveda package.";
  // A zal::Error that escapes a call is a refusal like any other.
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const zal::Error& e) {
      try {
        raise_library(failure_of(e), py::none());
      } catch (py::error_already_set& raised) {
        raised.restore();
      }
    }
  });
  m.attr("library_version") = DAVEDA_VERSION_STRING;

  py::class_<Core>(m, "Core")
      .def_property_readonly("points", [](const Core& c) { return c.set.points(); })
      .def_property_readonly("dimensions", [](const Core& c) { return c.set.dimensions(); })
      .def_property_readonly("version", [](const Core& c) { return static_cast<double>(c.zat().format_version); })
      .def("axis", &axis_info, py::arg("index"))
      .def("column", &column, py::arg("index"))
      .def("centres", &centres, py::arg("index"))
      .def("axis_index", &axis_index, py::arg("label"))
      .def("layout", &layout)
      .def("copy", &copy_of)
      .def("compare_axes", &compare_axes, py::arg("other"))
      .def("context_value", &context_value, py::arg("name"))
      .def("flatten", &flatten)
      .def("context_items", &context_items)
      .def("set_context", &set_context, py::arg("name"), py::arg("value"))
      .def("delete_context", &delete_context, py::arg("name"))
      .def("write_path", &write_path, py::arg("path"), py::arg("shown"), py::arg("message"), py::arg("threads"))
      .def("write_file", &write_file, py::arg("file"), py::arg("message"), py::arg("threads"))
      .def("get_state", &get_state);

  m.def("read_path", &read_path, py::arg("path"), py::arg("shown"), py::arg("threads"));
  m.def("read_buffer", &read_buffer, py::arg("data"), py::arg("shown"), py::arg("threads"));
  m.def("threads", [] { return ZALSetThreads(-1); }, "The calling thread's setting for the library's threads.");
  m.def("build", &build, py::arg("columns"), py::arg("context"), py::arg("round"), py::arg("accept_hint"),
        py::arg("scale_hint"));
  m.def("from_state", &from_state, py::arg("state"));
  m.def("check_name", [](const py::handle& name) -> py::object {
    std::string text = bytes_of(name, "a name");
    if (text.find('\0') != std::string::npos) return py::str("it holds a NUL byte");
    const char* reason = ZALCheckName(text.c_str());
    return reason ? py::object(py::str(reason)) : py::object(py::none());
  });
  m.def("format_real", &written_text);
  m.def("type_id", [](const py::handle& name) {
    std::string text = bytes_of(name, "an axis type");
    return text.find('\0') != std::string::npos ? 0 : ZALAxisType(text.c_str());
  });
  m.def("modifier_label", [](bool periodic, bool uniform) {
    char buffer[ZAL_MODIFIER_LABEL_SIZE];
    ZALAxisTypeModifierLabel((periodic ? ZAL_PERIODIC : 0) | (uniform ? ZAL_UNIFORM : 0), buffer);
    return std::string(buffer);
  });
  m.def("type_label", [](int id) -> py::object {
    const char* label = ZALAxisTypeLabel(id);
    return label != nullptr ? py::object(py::str(label)) : py::object(py::none());
  });
  m.def("same_name", [](const py::handle& a, const py::handle& b) {
    std::string x = bytes_of(a, "a name"), y = bytes_of(b, "a name");
    // ZALSameName sees no further than a NUL byte, which no name holds.
    if (x.find('\0') != std::string::npos || y.find('\0') != std::string::npos) return x == y;
    return ZALSameName(x.c_str(), y.c_str()) == 1;
  });
  m.def("escape_controls", [](const py::handle& text) {
    std::string bytes = bytes_of(text, "a text");
    std::string out(ZALEscapeControls(bytes.data(), bytes.size(), nullptr, 0) + 1, '\0');
    out.resize(ZALEscapeControls(bytes.data(), bytes.size(), out.data(), out.size()));
    return message_text(out);
  });
  m.def("real_refusal", &zal::real_refusal, py::arg("fate"), py::arg("text"), py::arg("held"),
        py::arg("accept_hint"), py::arg("scale_hint"));
  m.def("bin_centres", &bin_centres, py::arg("ids"), py::arg("zero"), py::arg("step"));
  m.attr("REAL_ROUNDED") = static_cast<int>(ZAL_REAL_ROUNDED);
  m.attr("REAL_ZEROED") = static_cast<int>(ZAL_REAL_ZEROED);
  m.attr("REAL_TOO_LARGE") = static_cast<int>(ZAL_REAL_TOO_LARGE);
  m.def("_time_c_read", &time_c_read, py::arg("path"));
}
