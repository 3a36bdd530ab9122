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

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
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
  std::string filename;  // for the "No such file" form, empty otherwise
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
  } else if (!failure.filename.empty()) {
    error = os_error(failure.error, message_text(failure.text), name_text(failure.filename));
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

// One data set, owned. Python objects hold it as daveda._zal.Core; numpy
// columns keep it alive through their base.
class Core {
 public:
  zal::DataSet set;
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
  if (error != 0) raise_path({error, std::string("cannot read the buffer: ") + std::strerror(error), ""});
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
      failed = PathFailure{e.number(), e.what(), ""};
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
    throw py::value_error(std::string("axis '") + axis.axis_label + "' has no uniform bins");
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
      default: {
        float step = axis.range._bins.step_size;
        float zero = axis.range._bins.zero_val;
        for (std::size_t p = 0; p < points; ++p) {
          target[p] = static_cast<float>(static_cast<double>(values[p].integer) * step + zero);
        }
      }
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

// ---- Context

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
    core.set.set_context(n, v);
  } catch (const zal::Error& e) {
    raise_library(failure_of(e), py::none());
  }
}

// Removes every variable of this name (in any letter case); false when none.
bool delete_context(Core& core, const py::handle& name) {
  std::string n = bytes_of(name, "a context name");
  if (n.find('\0') != std::string::npos) return false;
  auto lock = core.edit_lock();
  return ZALRemoveContext(n.c_str(), &core.set.raw()) > 0;
}

// ---- Building

// One column to build: an axis from Python's description and its values.
struct ColumnInput {
  zal::Axis axis;
  bool uniform = false;
  py::array values;  // float32 for Real, int32 otherwise, contiguous
};

std::optional<std::pair<double, double>> pair_of(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  auto t = py::reinterpret_borrow<py::tuple>(value);
  if (t.size() != 2) throw py::value_error("a range or box has two ends");
  return std::pair<double, double>(t[0].cast<double>(), t[1].cast<double>());
}

// columns: a list of (label, class_label, type_id, periodic, uniform, range,
// box, zero, step, values); context: a list of (name, value).
std::unique_ptr<Core> build(const py::list& columns, const py::list& context) {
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
      in.values = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(t[9]);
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
  std::optional<LibraryFailure> failure;
  {
    py::gil_scoped_release release;
    try {
      std::vector<zal::Column> spans;
      spans.reserve(inputs.size());
      for (const ColumnInput& in : inputs) {
        auto n = static_cast<std::size_t>(in.values.shape(0));
        if (in.axis.type == ZAL_REAL) {
          spans.emplace_back(in.axis, std::span<const float>(static_cast<const float*>(in.values.data()), n));
        } else {
          spans.emplace_back(in.axis, std::span<const std::int32_t>(static_cast<const std::int32_t*>(in.values.data()), n));
        }
      }
      core->set = zal::DataSet::build(spans);
      ZAT& zat = core->set.raw();
      for (std::size_t a = 0; a < inputs.size(); ++a) {
        if (inputs[a].uniform) zat.axis[a].axis_type_modifiers |= ZAL_UNIFORM;
      }
      for (const auto& [name, value] : variables) core->set.set_context(name, value);
    } catch (const zal::Error& e) {
      failure = failure_of(e);
    }
  }
  if (failure) raise_library(*failure, py::none());
  return core;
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

void copy_field(char (&field)[ZAL_LABEL_SIZE], const py::handle& value) {
  std::string text = value.cast<std::string>();
  if (text.size() >= ZAL_LABEL_SIZE || text.find('\0') != std::string::npos) {
    throw py::value_error("a name in the pickled data set is too long or holds a NUL byte");
  }
  std::memcpy(field, text.c_str(), text.size() + 1);
}

std::unique_ptr<Core> from_state(const py::tuple& state) {
  if (state.size() != 6 || state[0].cast<int>() != 1) throw py::value_error("not a pickled daveda data set");
  auto axes = state[4].cast<py::list>();
  auto context = state[5].cast<py::list>();
  int points = state[3].cast<int>();
  if (axes.empty() || points < 0 || axes.size() > 0x7fffffff) throw py::value_error("a pickled data set without axes");
  auto core = std::make_unique<Core>();
  ZAT& zat = core->set.raw();
  core->set = zal::DataSet::allocate(static_cast<int>(axes.size()), points);
  zat.format_version = state[1].cast<float>();
  zat.certified = static_cast<std::int16_t>(state[2].cast<int>() != 0);
  for (std::size_t a = 0; a < axes.size(); ++a) {
    auto t = axes[a].cast<py::tuple>();
    if (t.size() != 9) throw py::value_error("a pickled axis has 9 fields");
    AxisSpec& s = zat.axis[a];
    copy_field(s.axis_label, t[0]);
    copy_field(s.axis_class_label, t[1]);
    s.axis_type = t[2].cast<std::int32_t>();
    s.axis_type_modifiers = t[3].cast<std::int32_t>();
    auto r = t[4].cast<py::tuple>();
    if (s.axis_type == ZAL_REAL && r.size() == 4) {
      s.range._reals = {r[0].cast<float>(), r[1].cast<float>(), r[2].cast<float>(), r[3].cast<float>()};
    } else if (s.axis_type == ZAL_INTEGER && r.size() == 4) {
      s.range._ints = {r[0].cast<std::int32_t>(), r[1].cast<std::int32_t>(), r[2].cast<std::int32_t>(),
                       r[3].cast<std::int32_t>()};
    } else if (binned(s.axis_type) && r.size() == 6) {
      s.range._bins = {r[0].cast<std::int32_t>(), r[1].cast<std::int32_t>(), r[2].cast<float>(),
                       r[3].cast<float>(), r[4].cast<std::int32_t>(), r[5].cast<std::int32_t>()};
    } else {
      throw py::value_error("a pickled axis has an unknown type or a wrong range");
    }
    s.range_min = t[5].cast<float>();
    s.range_max = t[6].cast<float>();
    s.voronoi_r = t[7].cast<float>();
    py::array values;
    if (s.axis_type == ZAL_REAL) {
      values = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(t[8]);
    } else {
      values = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(t[8]);
    }
    if (!values) throw py::error_already_set();
    if (values.ndim() != 1 || values.shape(0) != points) throw py::value_error("a pickled column of the wrong length");
    if (points > 0) std::memcpy(s.coordinate, values.data(), count(points) * sizeof(Coordinate));
  }
  for (const py::handle& item : context) {
    auto t = item.cast<py::tuple>();
    if (t.size() != 2) throw py::value_error("a pickled context variable is a pair");
    std::string name = t[0].cast<std::string>(), value = t[1].cast<std::string>();
    if (name.size() >= ZAL_LABEL_SIZE || value.size() >= ZAL_LABEL_SIZE || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      throw py::value_error("a pickled context variable is too long or holds a NUL byte");
    }
    try {
      core->set.add_context(name.c_str(), value.c_str());
    } catch (const zal::Error& e) {
      raise_library(failure_of(e), py::none());
    }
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
  m.def("build", &build, py::arg("columns"), py::arg("context"));
  m.def("from_state", &from_state, py::arg("state"));
  m.def("check_name", [](const py::handle& name) -> py::object {
    std::string text = bytes_of(name, "a name");
    if (text.find('\0') != std::string::npos) return py::str("it holds a NUL byte");
    const char* reason = ZALCheckName(text.c_str());
    return reason ? py::object(py::str(reason)) : py::object(py::none());
  });
  m.def("format_real", [](float value) {
    char buffer[ZAL_NUMBER_SIZE];
    int n = ZALFormatReal(value, buffer);
    std::string text(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
    text.erase(0, text.find_first_not_of(' '));  // the writer pads inf and nan to a column's width
    return text;
  });
  m.def("type_id", [](const std::string& name) { return ZALAxisType(name.c_str()); });
  m.def("_time_c_read", &time_c_read, py::arg("path"));
}
