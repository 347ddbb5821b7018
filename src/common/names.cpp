#include "common/names.hpp"

#include "common/core.hpp"

using namespace pybind11::literals;

namespace tp {

namespace {

// The text of a path-like value as Python hands it over: text stays text, bytes are decoded
// as the file system does (stray bytes become surrogate escapes), an os.PathLike gives its path.
py::object as_text(const py::handle& name) {
  py::object value = py::reinterpret_borrow<py::object>(name);
  py::module_ os = mod("os");
  if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
      py::isinstance(value, os.attr("PathLike"))) {
    value = os.attr("fspath")(value);
  }
  if (py::isinstance<py::bytes>(value)) value = os.attr("fsdecode")(value);
  return value;
}

bool utf8_text(const py::handle& text) {
  if (PyUnicode_AsUTF8AndSize(text.ptr(), nullptr) != nullptr) return true;
  PyErr_Clear();
  return false;
}

}  // namespace

bool is_utf8_name(const py::handle& name) {
  py::object text = as_text(name);
  return !py::isinstance<py::str>(text) || utf8_text(text);
}

std::string shown_name(const py::handle& name) {
  py::object text = as_text(name);
  if (!py::isinstance<py::str>(text)) return py::str(text).cast<std::string>();
  if (utf8_text(text)) return text.cast<std::string>();
  py::object shown;
  try {
    // The bytes of the name as the file system has them, each stray one as \xNN.
    shown = text.attr("encode")("utf-8", "surrogateescape").attr("decode")("utf-8", "backslashreplace");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeError)) throw;
    // A surrogate that stands for no byte (half of a character): shown as \udXXX.
    shown = text.attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8");
  }
  return shown.cast<std::string>();
}

void refuse_name(const py::handle& name) {
  raise(PyExc_ValueError,
        "The name '" + shown_name(name) + "' is not UTF-8 text (written in another encoding?): give it a UTF-8 name.");
}

std::string path_text(const py::handle& path) {
  py::object text = as_text(path);
  if (!py::isinstance<py::str>(text)) {
    raise(PyExc_TypeError, "A path must be text or an os.PathLike, not " +
                               py::str(py::type::of(text).attr("__name__")).cast<std::string>());
  }
  if (!utf8_text(text)) refuse_name(text);
  return text.cast<std::string>();
}

std::string absolute_where_possible(const std::string& path, bool resolve_links) {
  py::object absolute = mod("os").attr("path").attr(resolve_links ? "realpath" : "abspath")(path);
  return utf8_text(absolute) ? absolute.cast<std::string>() : path;
}

std::string env_text(const char* name) {
  py::object value = mod("os").attr("environ").attr("get")(name, "");
  if (!utf8_text(value)) {
    raise(PyExc_ValueError, std::string("The environment variable ") + name + " holds bytes that are not UTF-8 ('" +
                                shown_name(value) + "'): set it in UTF-8.");
  }
  return value.cast<std::string>();
}

bool env_is(const char* name, const char* value) {
  return mod("os").attr("environ").attr("get")(name, "").equal(py::str(value));
}

}  // namespace tp
