// Failures raised as Python exceptions, and text between the library and
// Python: names keep their bytes, messages show odd bytes as escapes.
#include "core.hpp"

#include <string>
#include <string_view>

namespace zal_python {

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
    throw py::type_error(std::string(what) + " must be a str, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  PyObject* b = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
  if (b == nullptr) throw py::error_already_set();
  auto owned = py::reinterpret_steal<py::bytes>(b);
  return std::string(owned);
}

// Raises daveda.ZALError; path (may be None) goes in front of str(error).
// The C++ layer begins its own messages with "zal: ", as a program's are
// begun with its name; a Python exception names no program, so the prefix
// goes here, where every refusal passes.
[[noreturn]] void raise_library(const LibraryFailure& failure, const py::object& path) {
  py::object cls = py::module_::import("daveda._errors").attr("ZALError");
  py::object line = failure.line >= 0 ? py::object(py::int_(failure.line)) : py::object(py::none());
  std::string_view message = failure.message;
  constexpr std::string_view kProgram = "zal: ";
  if (message.starts_with(kProgram)) message.remove_prefix(kProgram.size());
  py::object error = cls(message_text(message), zal::kind_name(failure.kind), line, path);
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

// ---- Names as the library judges them

py::object check_name(const py::handle& name) {
  std::string text = bytes_of(name, "a name");
  if (text.find('\0') != std::string::npos) return py::str("it holds a NUL byte");
  const char* reason = ZALCheckName(text.c_str());
  return reason ? py::object(py::str(reason)) : py::object(py::none());
}

bool same_name(const py::handle& a, const py::handle& b) {
  std::string x = bytes_of(a, "a name"), y = bytes_of(b, "a name");
  // ZALSameName sees no further than a NUL byte, which no name holds.
  if (x.find('\0') != std::string::npos || y.find('\0') != std::string::npos) return x == y;
  return ZALSameName(x.c_str(), y.c_str()) == 1;
}

py::str escape_controls(const py::handle& text) {
  std::string bytes = bytes_of(text, "a text");
  std::string out(ZALEscapeControls(bytes.data(), bytes.size(), nullptr, 0) + 1, '\0');
  out.resize(ZALEscapeControls(bytes.data(), bytes.size(), out.data(), out.size()));
  return message_text(out);
}

}  // namespace zal_python
