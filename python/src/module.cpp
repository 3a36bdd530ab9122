// daveda._zal: the library's records for Python. The package's Python modules
// (python/daveda/) build the public interface on this one; see _zal.pyi. This
// file defines the module; the calls live in the files of their concern
// (core.hpp lists them).
#include "core.hpp"

#include <exception>
#include <string>

using namespace zal_python;

// Runs once, at import. The translator is registered before any call exists, and Core is bound
// ahead of ChunkSource and ChunkSink, so that their generated signatures can show Core by its
// Python name.
PYBIND11_MODULE(_zal, m) {
  m.doc() = "The daveda library's records; the public interface is the daveda package.";
  // A zal::Error that escapes a call is a refusal like any other.
  py::register_exception_translator([](std::exception_ptr pointer) {
    // pybind11 tries the translator registered last first. Whatever is not a zal::Error leaves
    // this handler by the rethrow and goes on to the next translator.
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const zal::Error& e) {
      try {
        // raise_library always ends by throwing error_already_set, even when importing the
        // exception class fails, so one catch serves both cases.
        raise_library(failure_of(e), py::none());
      } catch (py::error_already_set& raised) {
        // A translator has to return with the Python error set; restore() puts back the one that
        // the C++ exception had taken out of the interpreter.
        raised.restore();
      }
    }
  });
  m.attr("library_version") = DAVEDA_VERSION_STRING;

  // No init is bound, so Core() raises TypeError in Python: instances come from calls such as
  // read_path, build or copy. The free functions become methods through their first parameter;
  // get_state takes the Python object rather than a Core&, as it passes that object on to column.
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
      .def("set_column", &set_column, py::arg("index"), py::arg("values"), py::arg("accept_hint"),
           py::arg("scale_hint"))
      .def("get_state", &get_state);

  // Reading header gives a new copy each time, so edits made to it in Python never reach the Core
  // that the source owns.
  py::class_<ChunkSource>(m, "ChunkSource")
      .def(
          py::init([](const py::bytes& path, int max_points, int threads, const py::object& start, std::int64_t limit) {
            // The path comes as bytes and is passed on unchanged, so a file name that is not valid
            // UTF-8 still works.
            return std::make_unique<ChunkSource>(std::string(path), max_points, threads, start, limit);
          }),
          py::arg("path"), py::arg("max_points"), py::arg("threads"), py::arg("start") = py::none(),
          py::arg("limit") = -1)
      .def("starts", &ChunkSource::starts, py::arg("points_apart"), py::arg("bytes_apart"))
      .def_property_readonly("header", [](const ChunkSource& s) { return copy_of(s.header()); })
      .def_property_readonly("declared", &ChunkSource::declared)
      .def_property_readonly("trailing", &ChunkSource::trailing)
      .def("next", &ChunkSource::next);

  // The default first of -1 writes a whole data set; 0 already means a part, the one that starts
  // at the first point.
  py::class_<ChunkSink>(m, "ChunkSink")
      .def(py::init([](const py::bytes& path, const Core& header, std::int32_t points, const std::string& message,
                       int threads, std::int32_t first) {
             return std::make_unique<ChunkSink>(std::string(path), header, points, message, threads, first);
           }),
           py::arg("path"), py::arg("header"), py::arg("points"), py::arg("message"), py::arg("threads"),
           py::arg("first") = -1)
      .def_property_readonly("open", &ChunkSink::open)
      .def("write", &ChunkSink::write, py::arg("chunk"))
      .def(
          "join",
          [](ChunkSink& sink, const py::bytes& path, std::int32_t points) { sink.join(std::string(path), points); },
          py::arg("path"), py::arg("points"))
      .def("close", &ChunkSink::close)
      .def("abandon", &ChunkSink::abandon);

  // Returns a tuple of the Core and the trailing flag. shown is used for ZALError alone; an
  // OSError names path itself.
  m.def("read_path", &read_path, py::arg("path"), py::arg("shown"), py::arg("threads"));
  m.def("read_buffer", &read_buffer, py::arg("data"), py::arg("shown"), py::arg("threads"));
  // Passes -1 to ZALSetThreads, which changes nothing and returns the present setting.
  m.def("threads", &thread_setting, "The calling thread's setting for the library's threads.");
  m.def("build", &build, py::arg("columns"), py::arg("context"), py::arg("round"), py::arg("accept_hint"),
        py::arg("scale_hint"));
  m.def("from_state", &from_state, py::arg("state"));
  // A refused name is no exception here: the reason comes back as a str, or None when the name is
  // accepted.
  m.def("check_name", &check_name);
  m.def("format_real", &written_text);
  m.def("format_exact", &exact_text);
  m.def("type_id", &type_id);
  m.def("modifier_label", &modifier_label);
  m.def("type_label", &type_label);
  // With a NUL byte in either name the bytes must match exactly, so "a\0b" and "A\0b" differ.
  m.def("same_name", &same_name);
  m.def("escape_controls", &escape_controls);
  m.def("real_refusal", &zal::real_refusal, py::arg("fate"), py::arg("text"), py::arg("held"), py::arg("accept_hint"),
        py::arg("scale_hint"));
  // An array of another dtype is converted to int32 first, even with loss: an id of 1.7 becomes 1.
  m.def("bin_centres", &bin_centres, py::arg("ids"), py::arg("zero"), py::arg("step"));
  // The casts give Python plain ints, so no enum type has to be registered.
  m.attr("REAL_ROUNDED") = static_cast<int>(ZAL_REAL_ROUNDED);
  m.attr("REAL_ZEROED") = static_cast<int>(ZAL_REAL_ZEROED);
  m.attr("REAL_TOO_LARGE") = static_cast<int>(ZAL_REAL_TOO_LARGE);
}
