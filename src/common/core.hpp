// The ground every module stands on: Python modules from C++, errors that pass or are
// handled, console output and the module logger. A declaration says what it needs: the GIL,
// a loaded module, an open package (these lines read "Needs ...").
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tp {

namespace py = pybind11;

// import name. Needs the GIL.
inline py::module_ mod(const char* name) { return py::module_::import(name); }

// The utility library's file layer: configuration files, listings, choosers, text files.
// Needs the GIL.
inline py::module_ fileIO() { return mod("tidekit.fileIO"); }

// Imports an optional package: false when it is not installed (ImportError only;
// any other error while importing it propagates). Needs the GIL.
bool try_import(const char* name);

// Whether a top-level package is installed, found without importing it (a package that is
// installed but broken counts as installed and fails with its own error at first use).
// Needs the GIL.
bool has_package(const char* name);

// Module attributes that are made at their first access (a module-level __getattr__): the
// heavy libraries a tool needs are imported when the tool first uses them, not when the
// module is loaded. Each loader returns the value, which then stays in the module.
// Needs the GIL, as do the loaders when they run.
using LazyAttrs = std::vector<std::pair<std::string, std::function<py::object()>>>;
void lazy_attrs(py::module_& m, LazyAttrs attrs);

// An interrupt: KeyboardInterrupt (Ctrl-C, or a termination signal, see common/signals.hpp),
// also when a click prompt has turned it into click's Abort, which is an Exception.
// Needs the GIL.
bool is_interrupt(const py::error_already_set& e);

// Runs body; an Exception raised in Python (or a C++ error) is handed to on_error
// with its message text. SystemExit, KeyboardInterrupt (an Abort made of one included) and
// other BaseExceptions pass. Needs the GIL.
bool guarded(const std::function<void()>& body, const std::function<void(const std::string&)>& on_error);

// str(e) for the exception that is being handled. Needs the GIL.
std::string error_text(const py::error_already_set& e);

// Raises a Python exception of the given type with the message (for example PyExc_ValueError).
// Needs the GIL.
[[noreturn]] void raise(PyObject* type, const std::string& msg);

// An OSError (or a subclass such as FileNotFoundError) with errno, text and the path it is
// about, as the os functions raise it: str(e) is "[Errno n] text: 'path'". Needs the GIL.
[[noreturn]] void raise_os_error(PyObject* type, int err, const std::string& text, const std::string& path);

// sys.exit(code): raises SystemExit through the callers. Needs the GIL.
[[noreturn]] void exit(int code);

// ---------------------------------------------------------------- console

// click.echo(text, err=err). Needs the GIL.
void echo(const std::string& text, bool err = false);

// The tool's module logger: the module attribute "log" made by app_logging.lazy_logger.
// Holds only the module's name, so it can live in a static.
// Needs the GIL and the module loaded (its attribute "log" set) when a method is called.
class Logger {
 public:
  explicit Logger(const char* module) : module_(module) {}
  void debug(const std::string& msg) const { call("debug", py::str(msg)); }
  void info(const std::string& msg) const { call("info", py::str(msg)); }
  void warning(const std::string& msg) const { call("warning", py::str(msg)); }
  void error(const std::string& msg) const { call("error", py::str(msg)); }
  void debug(const py::handle& obj) const { call("debug", obj); }
  // The logger object itself, for a library call that takes a logger= argument.
  py::object object() const { return py::module_::import(module_).attr("log"); }

 private:
  void call(const char* level, const py::handle& msg) const {
    py::module_::import(module_).attr("log").attr(level)(msg);
  }
  const char* module_;
};

// Closes a file, package or workbook (anything with close()) however the scope is left; an
// error while closing after another error is not the one to tell. Needs the GIL.
class Closing {
 public:
  explicit Closing(py::object o) : obj(std::move(o)) {}
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;
  ~Closing();
  py::object obj;
};

// Logs through the caller's logger when one is given, else through logging.getLogger(fallback).
// Needs the GIL.
void log_to(const py::object& logger, const char* level, const std::string& msg, const char* fallback);

}  // namespace tp
