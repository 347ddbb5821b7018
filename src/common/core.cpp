/*
 * Implements the helpers core.hpp declares. Python errors are sorted into interrupts and ordinary
 * failures, turned into text, raised from C++ or ended with sys.exit. Module attributes are made
 * lazily through a module-level __getattr__.
 */
#include "common/core.hpp"

#include <stdexcept>

using namespace pybind11::literals;

namespace tp {

std::string error_text(const py::error_already_set& e) { return py::str(e.value()).cast<std::string>(); }

bool is_interrupt(const py::error_already_set& e) {
  if (e.matches(PyExc_KeyboardInterrupt)) return true;
  // click.exceptions is looked up in sys.modules rather than imported, so a program that never
  // loaded click does not import it here. An Abort counts only when the exception it replaced (its
  // __context__) is a KeyboardInterrupt.
  py::object exceptions = mod("sys").attr("modules").attr("get")("click.exceptions");
  if (exceptions.is_none() || !e.matches(exceptions.attr("Abort"))) return false;
  py::object context = e.value().attr("__context__");
  return !context.is_none() && py::isinstance(context, py::handle(PyExc_KeyboardInterrupt));
}

bool guarded(const std::function<void()>& body, const std::function<void(const std::string&)>& on_error) {
  try {
    body();
    return true;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception) || is_interrupt(e)) throw;
    on_error(error_text(e));
  } catch (py::builtin_exception& e) {
    on_error(e.what());
  } catch (std::exception& e) {
    on_error(e.what());
  }
  return false;
}

bool has_package(const char* name) {
  try {
    return !mod("importlib.util").attr("find_spec")(name).is_none();
  } catch (py::error_already_set& e) {
    // Already imported, but without an import spec (made by hand, or by a test): it is there.
    if (!e.matches(PyExc_ValueError)) throw;
    return true;
  }
}

void lazy_attrs(py::module_& m, LazyAttrs attrs) {
  std::string module_name = py::str(m.attr("__name__"));
  m.attr("__getattr__") = py::cpp_function(
      [module_name, attrs = std::move(attrs)](const std::string& name) -> py::object {
        for (const auto& [attr, load] : attrs) {
          if (attr != name) continue;
          py::object value = load();
          // The value is stored as a real module attribute, so later accesses find it directly and
          // the loader runs once. The module is looked up again by name, so the closure keeps no
          // reference to the module object.
          mod(module_name.c_str()).attr(attr.c_str()) = value;
          return value;
        }
        throw py::attribute_error("module '" + module_name + "' has no attribute '" + name + "'");
      },
      py::name("__getattr__"), py::arg("name"));
}

void raise(PyObject* type, const std::string& msg) {
  PyErr_SetString(type, msg.c_str());
  throw py::error_already_set();
}

void raise_os_error(PyObject* type, int err, const std::string& text, const std::string& path) {
  py::object exc = py::reinterpret_borrow<py::object>(type)(err, text, path);
  // Calling OSError with an errno may give back a subclass (ENOENT gives FileNotFoundError), so
  // the error is set with the instance's own type, not the type passed in.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

void exit(int code) {
  mod("sys").attr("exit")(code);
  throw std::logic_error("sys.exit returned");  // not reached: sys.exit raises SystemExit
}

// ---------------------------------------------------------------- console

void echo(const std::string& text, bool err) { mod("click").attr("echo")(py::str(text), "err"_a = err); }

bool try_import(const char* name) {
  try {
    py::module_::import(name);
    return true;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    return false;
  }
}

void log_to(const py::object& logger, const char* level, const std::string& msg, const char* fallback) {
  if (!logger.is_none()) {
    logger.attr(level)(py::str(msg));
  } else {
    mod("logging").attr("getLogger")(fallback).attr(level)(py::str(msg));
  }
}

Closing::~Closing() {
  // error_scope sets aside an error already pending and restores it afterwards, so close() runs
  // with a clear error state. A failing close is reported as unraisable because a destructor must
  // not throw.
  py::error_scope keep;
  try {
    obj.attr("close")();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("closing a file");
  }
}

}  // namespace tp
