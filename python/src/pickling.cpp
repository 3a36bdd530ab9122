// Copies and pickles: the axes alone, independent copies, and the state a
// pickle holds, which keeps the record's fields and columns exactly.
#include "core.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace zal_python {
namespace {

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

}  // namespace

// ---- Copies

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

// ---- Pickling: the record's fields and columns exactly, not as text.

// The places of the fields of a state and of an axis's state: the order of
// daveda._records.State and AxisState, as a pickle holds them (plain tuples).
enum StateField : std::size_t { kVersion, kFormatVersion, kCertified, kPoints, kAxes, kContext, kStateFields };
enum AxisField : std::size_t {
  kLabel,
  kClassLabel,
  kType,
  kModifiers,
  kRange,
  kExtentMin,
  kExtentMax,
  kCellRadius,
  kColumn,
  kAxisFields
};

// A daveda._records.State (version 1), its axes AxisState records.
py::object get_state(const py::object& self) {
  py::module_ records = py::module_::import("daveda._records");
  py::object axis_state = records.attr("AxisState");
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
    axes.append(
        axis_state(py::arg("label") = py::bytes(s.axis_label), py::arg("class_label") = py::bytes(s.axis_class_label),
                   py::arg("type") = s.axis_type, py::arg("modifiers") = s.axis_type_modifiers,
                   py::arg("range") = range, py::arg("extent_min") = static_cast<double>(s.range_min),
                   py::arg("extent_max") = static_cast<double>(s.range_max),
                   py::arg("cell_radius") = static_cast<double>(s.voronoi_r), py::arg("column") = column(self, a)));
  }
  py::list context;
  for (auto [name, value] : core.set.context_variables()) {
    context.append(py::make_tuple(py::bytes(name.data(), name.size()), py::bytes(value.data(), value.size())));
  }
  return records.attr("State")(
      py::arg("version") = 1, py::arg("format_version") = static_cast<double>(zat.format_version),
      py::arg("certified") = static_cast<int>(zat.certified), py::arg("points") = zat.num_of_points,
      py::arg("axes") = axes, py::arg("context") = context);
}

// ---- Unpickling: every field of the state is checked before the record is
// made, so that a damaged state is refused saying what is wrong (ValueError)
// and never taken in part. No Python code runs meanwhile: only tuples, lists,
// ints, floats, bytes and numpy arrays are taken, by their types.

namespace {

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

}  // namespace

// A state as get_state makes it, or any tuples (or lists) of its fields in
// their places: a pickle holds them so. Each variable is (name, value).
std::unique_ptr<Core> from_state(const py::handle& state) {
  py::tuple fields = fields_of(state, -1, "the state");
  if (fields.empty()) damaged("the state is empty");
  long long version = integer_of(fields[kVersion], LLONG_MIN, LLONG_MAX, "the state's version");
  if (version != 1) damaged("version " + std::to_string(version) + ", which this daveda does not know (it knows 1)");
  if (fields.size() != kStateFields) {
    damaged("the state has " + std::to_string(fields.size()) + " fields, not " + std::to_string(kStateFields));
  }
  float format_version = float_of(fields[kFormatVersion], "the format version");
  bool certified = integer_of(fields[kCertified], 0, 1, "certified") != 0;
  auto points = static_cast<std::size_t>(integer_of(fields[kPoints], 0, INT32_MAX, "the point count"));
  py::tuple axes = fields_of(fields[kAxes], -1, "the axis list");
  py::tuple context = fields_of(fields[kContext], -1, "the context list");
  if (axes.empty()) damaged("it has no axes");
  if (axes.size() > INT32_MAX) damaged("it has more axes than a data set holds");

  std::vector<AxisSpec> declared(axes.size());
  std::vector<py::array> columns;
  columns.reserve(axes.size());
  for (std::size_t a = 0; a < axes.size(); ++a) {
    std::string what = "axis " + std::to_string(a);
    py::tuple t = fields_of(axes[a], kAxisFields, what);
    AxisSpec& s = declared[a];
    copy_field(s.axis_label, name_of(t[kLabel], what + ": the label"));
    copy_field(s.axis_class_label, name_of(t[kClassLabel], what + ": the class label"));
    s.axis_type = int32_of(t[kType], what + ": the type");
    s.axis_type_modifiers = static_cast<std::int32_t>(
        integer_of(t[kModifiers], 0, ZAL_PERIODIC | ZAL_UNIFORM, what + ": the modifier mask"));
    std::string range = what + ": the range";
    if (s.axis_type == ZAL_REAL) {
      py::tuple r = fields_of(t[kRange], 4, range);
      s.range._reals = {float_of(r[0], range), float_of(r[1], range), float_of(r[2], range), float_of(r[3], range)};
    } else if (s.axis_type == ZAL_INTEGER) {
      py::tuple r = fields_of(t[kRange], 4, range);
      s.range._ints = {int32_of(r[0], range), int32_of(r[1], range), int32_of(r[2], range), int32_of(r[3], range)};
    } else if (binned(s.axis_type)) {
      py::tuple r = fields_of(t[kRange], 6, range);
      s.range._bins = {int32_of(r[0], range), int32_of(r[1], range), float_of(r[2], range),
                       float_of(r[3], range), int32_of(r[4], range), int32_of(r[5], range)};
    } else {
      damaged(what + ": type " + std::to_string(s.axis_type) + " is none that a data set holds");
    }
    s.range_min = float_of(t[kExtentMin], what + ": the extent");
    s.range_max = float_of(t[kExtentMax], what + ": the extent");
    s.voronoi_r = float_of(t[kCellRadius], what + ": the cell radius");
    columns.push_back(column_of(t[kColumn], s.axis_type == ZAL_REAL, points, what + ": the column"));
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
  for (std::size_t a = 0; a < declared.size(); ++a) {
    Coordinate* column = zat.axis[a].coordinate;
    zat.axis[a] = declared[a];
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

}  // namespace zal_python
