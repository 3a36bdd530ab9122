// Building: a certified data set from columns of values, judged by
// zal::DataSet::build, and the bin centres the package checks values against.
#include "core.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zal_python {
namespace {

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

}  // namespace

// A Real value as a file shows it: four decimals, without the writer's padding.
std::string written_text(float value) {
  char buffer[ZAL_NUMBER_SIZE];
  int n = ZALFormatReal(value, buffer);
  std::string text(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
  text.erase(0, text.find_first_not_of(' '));  // the writer pads inf and nan to a column's width
  return text;
}

// A float as the shortest text that reads back as it (ZALFormatExact): the
// writer's four decimals where those do ("7.3672"), else the fewest digits.
std::string exact_text(float value) {
  char buffer[ZAL_NUMBER_SIZE];
  int n = ZALFormatExact(value, buffer);
  return std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

// columns: a list of daveda._records.ColumnSpec, read by field name;
// context: a list of (name, value). Real values are judged by
// zal::DataSet::build (ZALRealFate): rounding is accepted when round is true,
// and refusals give the two hints. Returns the data set and a
// daveda._records.Rounding for each column that was rounded.
py::tuple build(const py::list& columns, const py::list& context, bool round, const std::string& accept_hint,
                const std::string& scale_hint) {
  std::vector<ColumnInput> inputs;
  inputs.reserve(columns.size());
  for (const py::handle& column : columns) {
    ColumnInput in;
    in.axis.label = bytes_of(column.attr("label"), "an axis label");
    in.axis.class_label = bytes_of(column.attr("class_label"), "a class label");
    in.axis.type = column.attr("type_id").cast<int>();
    in.axis.periodic = column.attr("periodic").cast<bool>();
    in.uniform = column.attr("uniform").cast<bool>();
    in.axis.range = pair_of(column.attr("range"));
    in.axis.box = pair_of(column.attr("box"));
    in.axis.zero = column.attr("zero").cast<float>();
    in.axis.step = column.attr("step").cast<float>();
    py::object values = column.attr("values");
    if (in.axis.type == ZAL_REAL) {
      in.values = real_values(values);
    } else {
      in.values = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(values);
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
      zal::BuildOptions options{
          .round = round, .rounded = &rounded, .accept_hint = accept_hint, .scale_hint = scale_hint};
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
  py::object rounding = py::module_::import("daveda._records").attr("Rounding");
  py::list roundings;
  for (const zal::Rounding& r : rounded) {
    roundings.append(rounding(py::arg("label") = name_text(r.label), py::arg("rounded") = r.count,
                              py::arg("row") = r.point, py::arg("value") = message_text(r.value),
                              py::arg("written") = written_text(r.held), py::arg("change") = r.change));
  }
  return py::make_tuple(py::cast(std::move(core)), roundings);
}

// New values for the column of axis index, judged as a data set is built and
// as the writer judges it, and copied in only when every one is taken.
// values: float32 or float64 on a Real axis, int32 on the others.
void set_column(Core& core, int index, const py::array& values, const std::string& accept_hint,
                const std::string& scale_hint) {
  const AxisSpec& axis = core.axis(index);
  bool real = axis.axis_type == ZAL_REAL;
  if (!real && axis.axis_type != ZAL_INTEGER && !binned(axis.axis_type)) {
    throw py::value_error("axis " + zal::detail::quoted_name(axis.axis_label) + " is of type " +
                          std::string(ZALAxisTypeLabel(axis.axis_type) ? ZALAxisTypeLabel(axis.axis_type) : "unknown") +
                          ": its values cannot be set");
  }
  py::array given;
  if (!real) {
    given = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(values);
  } else {
    given = real_values(values);
  }
  if (!given) throw py::error_already_set();
  std::size_t points = count(core.zat().num_of_points);
  if (given.ndim() != 1 || static_cast<std::size_t>(given.shape(0)) != points) {
    throw py::value_error("the column of axis " + zal::detail::quoted_name(axis.axis_label) + " takes " +
                          std::to_string(points) + " values");
  }
  if (points == 0) return;
  if (axis.coordinate == nullptr)
    throw py::value_error("axis " + zal::detail::quoted_name(axis.axis_label) + " has no column");

  std::vector<Coordinate> held(points);
  std::optional<LibraryFailure> failure;
  {
    py::gil_scoped_release release;
    try {
      AxisSpec target = axis;
      target.coordinate = held.data();
      const void* data = given.data();
      if (!real) {
        std::memcpy(held.data(), data, points * sizeof(std::int32_t));
      } else {
        // The same judgement of each value as DataSet::build's, rounding refused.
        zal::Axis described;
        described.label = axis.axis_label;
        zal::BuildOptions options{
            .round = false, .rounded = nullptr, .accept_hint = accept_hint, .scale_hint = scale_hint};
        if (given.itemsize() == sizeof(float)) {
          zal::detail::hold_reals(
              zal::Column(described, std::span<const float>(static_cast<const float*>(data), points)), target, options);
        } else {
          zal::detail::hold_reals(
              zal::Column(described, std::span<const double>(static_cast<const double*>(data), points)), target,
              options);
        }
      }
      // The writer's checks (ZALCheck) of the axis with its new column. The
      // axes before it stand in as Integer axes whose range and box take every
      // 32-bit integer, so that a refusal can only be this axis's and names it
      // by its own index; they look at the new column alone.
      std::vector<AxisSpec> axes(static_cast<std::size_t>(index) + 1);
      for (int a = 0; a < index; ++a) {
        AxisSpec& stand_in = axes[static_cast<std::size_t>(a)];
        std::memcpy(stand_in.axis_label, "a", 2);
        std::memcpy(stand_in.axis_class_label, "a", 2);
        stand_in.axis_type = ZAL_INTEGER;
        stand_in.range._ints = {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX};
        stand_in.coordinate = held.data();
      }
      axes[static_cast<std::size_t>(index)] = target;
      ZAT probe{};
      probe.certified = 1;
      probe.format_version = core.zat().format_version;
      probe.num_of_dimensions = index + 1;
      probe.num_of_points = core.zat().num_of_points;
      probe.axis = axes.data();
      zal::detail::Quiet quiet;
      if (!ZALCheck(&probe)) throw quiet.error("ZAL error: the column cannot be written");
    } catch (const zal::Error& e) {
      failure = failure_of(e);
    } catch (const std::bad_alloc&) {
      failure = LibraryFailure{"ZAL error: out of memory", ZAL_ERROR_MEMORY, -1};
    }
  }
  if (failure) raise_library(*failure, py::none());
  auto lock = core.edit_lock();
  std::memcpy(axis.coordinate, held.data(), points * sizeof(Coordinate));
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

}  // namespace zal_python
