// Axes and columns: an axis's fields, columns as numpy arrays sharing the
// record's memory, values as floats, and the axis vocabulary.
#include "core.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <shared_mutex>
#include <string>

namespace zal_python {

// ---- Axes

// The axis as a daveda.Axis, its fields given by name.
py::object axis_info(const Core& core, int index) {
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
  py::object axis = py::module_::import("daveda._axis").attr("Axis");
  return axis(py::arg("label") = name_text(a.axis_label), py::arg("class_label") = name_text(a.axis_class_label),
              py::arg("type") = type ? type : "Unknown",
              py::arg("periodic") = (a.axis_type_modifiers & ZAL_PERIODIC) != 0,
              py::arg("uniform") = (a.axis_type_modifiers & ZAL_UNIFORM) != 0, py::arg("range") = range,
              py::arg("box") = box, py::arg("zero") = zero, py::arg("step") = step,
              py::arg("extent") = py::make_tuple(static_cast<double>(a.range_min), static_cast<double>(a.range_max)),
              py::arg("cell_radius") = static_cast<double>(a.voronoi_r));
}

// The index of the first axis with this label in any letter case (ZALGetAxis), or -1.
int axis_index(const Core& core, const py::handle& label) {
  std::string text = bytes_of(label, "an axis label");
  if (text.find('\0') != std::string::npos) return -1;
  return ZALGetAxis(text.c_str(), nullptr, &core.zat());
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

// The id of a type name in any letter case (ZALAxisType), 0 for none.
int type_id(const py::handle& name) {
  std::string text = bytes_of(name, "an axis type");
  return text.find('\0') != std::string::npos ? 0 : ZALAxisType(text.c_str());
}

// The format's name of a type id (ZALAxisTypeLabel), or None.
py::object type_label(int id) {
  const char* label = ZALAxisTypeLabel(id);
  return label != nullptr ? py::object(py::str(label)) : py::object(py::none());
}

// The modifiers as the format writes them (ZALAxisTypeModifierLabel).
std::string modifier_label(bool periodic, bool uniform) {
  char buffer[ZAL_MODIFIER_LABEL_SIZE];
  ZALAxisTypeModifierLabel((periodic ? ZAL_PERIODIC : 0) | (uniform ? ZAL_UNIFORM : 0), buffer);
  return std::string(buffer);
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

}  // namespace zal_python
