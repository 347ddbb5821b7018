// Shared helpers for the tide-pool extension modules: Python's re from C++,
// click commands and options, console output, error handling, text and paths.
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
using namespace pybind11::literals;

// ---------------------------------------------------------------- imports

inline py::module_ mod(const char* name) { return py::module_::import(name); }

// Imports an optional package: false when it is not installed (ImportError only;
// any other error while importing it propagates).
bool try_import(const char* name);

// ---------------------------------------------------------------- regex

// A regular expression in Python's own dialect, compiled once on first use.
// The compiled pattern is deliberately kept alive for the life of the process,
// so that a static Regex never touches Python after the interpreter is gone.
class Regex {
 public:
  explicit Regex(std::string pattern, int flags = 0);
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  static int MULTILINE();
  static int IGNORECASE();

  py::object compiled() const;
  // First match anywhere, or None.
  py::object search(const py::str& text) const;
  // Match anchored at the start, or None.
  py::object match(const py::str& text) const;
  // Every match, left to right.
  std::vector<py::object> finditer(const py::str& text) const;
  // Substitution with a replacement template (backslash escapes as in re.sub).
  std::string sub(const std::string& repl, const py::str& text) const;
  // Substitution with a function; the returned text is taken literally.
  std::string sub(const std::function<std::string(const py::object&)>& fn, const py::str& text) const;
  bool contains(const py::str& text) const { return !search(text).is_none(); }

 private:
  std::string pattern_;
  int flags_;
  mutable PyObject* compiled_ = nullptr;
};

// group(n) of a match as text; empty text for a group that did not take part.
std::string group(const py::object& m, int n = 0);
bool has_group(const py::object& m, int n);
py::ssize_t match_start(const py::object& m, int n = 0);
py::ssize_t match_end(const py::object& m, int n = 0);

// ---------------------------------------------------------------- errors

// Runs body; an Exception raised in Python (or a C++ error) is handed to on_error
// with its message text. SystemExit, KeyboardInterrupt and other BaseExceptions pass.
bool guarded(const std::function<void()>& body, const std::function<void(const std::string&)>& on_error);

// str(e) for the exception that is being handled.
std::string error_text(const py::error_already_set& e);

// sys.exit(code): raises SystemExit through the callers.
[[noreturn]] void exit(int code);

// ---------------------------------------------------------------- console

void echo(const std::string& text, bool err = false);

// ---------------------------------------------------------------- text helpers

std::string str(const py::handle& obj);          // str(obj)
std::string strip(const std::string& text);      // str.strip() with Python's whitespace rules
std::string lower(const std::string& text);      // str.lower()
bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, const std::string& suffix);
std::string replace_all(std::string text, const std::string& from, const std::string& to);
bool truthy(const py::handle& obj);              // bool(obj)
std::string html_escape(const std::string& text, bool quote = true);  // html.escape
std::string html_unescape(const std::string& text);                   // html.unescape

// Getting a setting from a mapping with a default: mapping.get(key, default).
py::object get(const py::handle& mapping, const char* key, py::object fallback);

// ---------------------------------------------------------------- paths

std::string path_join(const std::string& a, const std::string& b);   // os.path.join
std::string basename(const std::string& path);                         // os.path.basename
std::string dirname(const std::string& path);                          // os.path.dirname
std::string abspath(const std::string& path);                          // os.path.abspath
std::pair<std::string, std::string> splitext(const std::string& path); // os.path.splitext
bool path_exists(const std::string& path);                             // os.path.exists
bool is_file(const std::string& path);                                 // os.path.isfile
bool is_dir(const std::string& path);                                  // os.path.isdir
std::string env(const char* name);                                     // os.environ.get(name, "")
void set_env(const char* name, const std::string& value);              // os.environ[name] = value

// ---------------------------------------------------------------- click

// click.Option(decls, **kwargs)
py::object click_option(const std::vector<std::string>& decls, const py::dict& kwargs);
// click.Command(name, callback=..., params=..., help=..., epilog=...)
py::object click_command(const std::string& name, const py::cpp_function& callback,
                         const std::vector<py::object>& params, const std::string& help,
                         const std::optional<std::string>& epilog = std::nullopt);

// ---------------------------------------------------------------- module logger

// The tool's module logger: the module attribute "log" made by app_logging.lazy_logger.
// Holds only the module's name, so it can live in a static.
class Logger {
 public:
  explicit Logger(const char* module) : module_(module) {}
  void debug(const std::string& msg) const { call("debug", py::str(msg)); }
  void info(const std::string& msg) const { call("info", py::str(msg)); }
  void warning(const std::string& msg) const { call("warning", py::str(msg)); }
  void error(const std::string& msg) const { call("error", py::str(msg)); }
  void debug(const py::handle& obj) const { call("debug", obj); }

 private:
  void call(const char* level, const py::handle& msg) const {
    py::module_::import(module_).attr("log").attr(level)(msg);
  }
  const char* module_;
};

}  // namespace tp

namespace tp {

// ---------------------------------------------------------------- files

// Reads a whole file as UTF-8 text, or as bytes (through pathlib, so errors carry Python's messages).
std::string read_text(const std::string& path);
py::bytes read_bytes(const std::string& path);
// Writes a file through a temporary file in the same folder and a rename, so a failed
// write never leaves a half-written file in place of the old one. `write` is handed the
// temporary path and must write the whole new file there (a library's save(path) fits).
void write_atomic(const std::string& path, const std::function<void(const std::string& tmp)>& write);
// The same for UTF-8 text and for raw bytes.
void write_text_atomic(const std::string& path, const std::string& text);
void write_bytes_atomic(const std::string& path, const py::bytes& data);
// Renames src to dest, failing with FileExistsError when dest exists: the check and the
// rename are one step, so a file that appears in between is never replaced. Works across
// file systems (copy, then the same no-replace step).
void rename_no_replace(const std::string& src, const std::string& dest);

}  // namespace tp

namespace tp {

// Logs through the caller's logger when one is given, else through logging.getLogger(fallback).
void log_to(const py::object& logger, const char* level, const std::string& msg, const char* fallback);

}  // namespace tp

namespace tp {

// Reads a whole file as text, refusing anything but a regular file (a device, a FIFO or a
// folder fail with "Not a regular file" before a byte is read). "utf-8-sig" reads a
// UTF-8 file the same with or without a byte-order mark.
std::string read_regular_text(const std::string& path, const char* encoding = "utf-8-sig");

}  // namespace tp

namespace tp {

// Before a file is replaced by new_content: when a regular file with other content is at
// path, a copy of it is kept at the first free name of path.bak, path.1.bak, path.2.bak, ...
// (an existing backup is never replaced). Returns the backup's path, or "" when nothing
// needed keeping.
std::string keep_numbered_backup(const std::string& path, const py::bytes& new_content);

}  // namespace tp
