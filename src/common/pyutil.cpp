/*
 * Wraps Python's standard library and click for C++ callers through pybind11: a Regex compiled on
 * first use with match accessors, a guard that turns exceptions into an error callback, text,
 * HTML, path and environment helpers, click builders, file reads, writes that swap a finished
 * temporary file in, a rename that never replaces, and logging with a fallback logger. Every
 * helper calls into Python, so each needs the GIL. A Python error that a helper does not catch
 * itself comes out as py::error_already_set.
 */
#include "pyutil.hpp"

#include <stdexcept>

namespace tp {

// ---------------------------------------------------------------- regex

Regex::Regex(std::string pattern, int flags) : pattern_(std::move(pattern)), flags_(flags) {}

int Regex::MULTILINE() { return mod("re").attr("MULTILINE").cast<int>(); }
int Regex::IGNORECASE() { return mod("re").attr("IGNORECASE").cast<int>(); }

// Compiles only on the first call and reuses the stored object after that, so a bad pattern raises
// re.error at first use, not in the constructor.
py::object Regex::compiled() const {
  if (compiled_ == nullptr) {
    py::object pat = mod("re").attr("compile")(py::str(pattern_), flags_);
    compiled_ = pat.release().ptr();  // kept for the life of the process
  }
  return py::reinterpret_borrow<py::object>(compiled_);
}

py::object Regex::search(const py::str& text) const { return compiled().attr("search")(text); }
py::object Regex::match(const py::str& text) const { return compiled().attr("match")(text); }

std::vector<py::object> Regex::finditer(const py::str& text) const {
  std::vector<py::object> out;
  // Each handle the iterator yields is borrowed into a new reference, so every match stays alive
  // in the vector after the iteration ends.
  for (auto m : compiled().attr("finditer")(text)) out.push_back(py::reinterpret_borrow<py::object>(m));
  return out;
}

std::string Regex::sub(const std::string& repl, const py::str& text) const {
  return compiled().attr("sub")(py::str(repl), text).cast<std::string>();
}

std::string Regex::sub(const std::function<std::string(const py::object&)>& fn, const py::str& text) const {
  // re.sub calls this wrapper once for each match, passing the match object; fn's text is inserted
  // as it is, with no template expansion.
  py::cpp_function repl([fn](py::object m) { return py::str(fn(m)); });
  return compiled().attr("sub")(repl, text).cast<std::string>();
}

// A group that did not take part gives None, which comes back as empty text; has_group tells that
// apart from a group that matched empty text.
std::string group(const py::object& m, int n) {
  py::object g = m.attr("group")(n);
  return g.is_none() ? std::string() : g.cast<std::string>();
}

bool has_group(const py::object& m, int n) { return !m.attr("group")(n).is_none(); }
py::ssize_t match_start(const py::object& m, int n) { return m.attr("start")(n).cast<py::ssize_t>(); }
py::ssize_t match_end(const py::object& m, int n) { return m.attr("end")(n).cast<py::ssize_t>(); }

// ---------------------------------------------------------------- errors

std::string error_text(const py::error_already_set& e) { return py::str(e.value()).cast<std::string>(); }

// Returns true when body finishes. A Python Exception, a pybind11 builtin exception or any
// std::exception hands its message to on_error and returns false.
bool guarded(const std::function<void()>& body, const std::function<void(const std::string&)>& on_error) {
  try {
    body();
    return true;
  } catch (py::error_already_set& e) {
    // SystemExit and KeyboardInterrupt are not Exception subclasses, so they are rethrown, and
    // exit() and Ctrl-C still end the program.
    if (!e.matches(PyExc_Exception)) throw;
    on_error(error_text(e));
  } catch (py::builtin_exception& e) {
    on_error(e.what());
  } catch (std::exception& e) {
    on_error(e.what());
  }
  return false;
}

void exit(int code) {
  mod("sys").attr("exit")(code);
  throw std::logic_error("sys.exit returned");  // not reached: sys.exit raises SystemExit
}

// ---------------------------------------------------------------- console

void echo(const std::string& text, bool err) { mod("click").attr("echo")(py::str(text), "err"_a = err); }

// ---------------------------------------------------------------- text helpers

std::string str(const py::handle& obj) { return py::str(obj).cast<std::string>(); }
// Python's str.strip and str.lower, so Unicode whitespace and letters are handled, not only ASCII.
std::string strip(const std::string& text) { return py::str(text).attr("strip")().cast<std::string>(); }
std::string lower(const std::string& text) { return py::str(text).attr("lower")().cast<std::string>(); }
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Replaces non-overlapping matches from left to right: replacing "aa" with "b" in "aaa" matches at
// 0, resumes at 2 and appends the last "a", giving "ba".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // An empty from would match at every position without moving on.
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool truthy(const py::handle& obj) { return py::bool_(py::reinterpret_borrow<py::object>(obj)); }

std::string html_escape(const std::string& text, bool quote) {
  return mod("html").attr("escape")(py::str(text), "quote"_a = quote).cast<std::string>();
}

std::string html_unescape(const std::string& text) {
  return mod("html").attr("unescape")(py::str(text)).cast<std::string>();
}

py::object get(const py::handle& mapping, const char* key, py::object fallback) {
  return mapping.attr("get")(key, fallback);
}

// ---------------------------------------------------------------- paths

static py::object ospath() { return mod("os").attr("path"); }

std::string path_join(const std::string& a, const std::string& b) { return ospath().attr("join")(a, b).cast<std::string>(); }
std::string basename(const std::string& p) { return ospath().attr("basename")(p).cast<std::string>(); }
std::string dirname(const std::string& p) { return ospath().attr("dirname")(p).cast<std::string>(); }
std::string abspath(const std::string& p) { return ospath().attr("abspath")(p).cast<std::string>(); }
std::pair<std::string, std::string> splitext(const std::string& p) {
  auto t = ospath().attr("splitext")(p).cast<py::tuple>();
  return {t[0].cast<std::string>(), t[1].cast<std::string>()};
}
bool path_exists(const std::string& p) { return ospath().attr("exists")(p).cast<bool>(); }
bool is_file(const std::string& p) { return ospath().attr("isfile")(p).cast<bool>(); }
bool is_dir(const std::string& p) { return ospath().attr("isdir")(p).cast<bool>(); }

std::string env(const char* name) { return mod("os").attr("environ").attr("get")(name, "").cast<std::string>(); }
void set_env(const char* name, const std::string& value) { mod("os").attr("environ")[name] = value; }

// ---------------------------------------------------------------- click

py::object click_option(const std::vector<std::string>& decls, const py::dict& kwargs) {
  return mod("click").attr("Option")(py::cast(decls), **kwargs);
}

py::object click_command(const std::string& name, const py::cpp_function& callback,
                         const std::vector<py::object>& params, const std::string& help,
                         const std::optional<std::string>& epilog) {
  py::dict kw("callback"_a = callback, "params"_a = py::cast(params), "help"_a = help);
  if (epilog) kw["epilog"] = *epilog;
  return mod("click").attr("Command")(name, **kw);
}

}  // namespace tp

namespace tp {

std::string read_text(const std::string& path) {
  return mod("pathlib").attr("Path")(path).attr("read_text")("encoding"_a = "utf-8").cast<std::string>();
}

py::bytes read_bytes(const std::string& path) { return mod("pathlib").attr("Path")(path).attr("read_bytes")(); }

bool try_import(const char* name) {
  try {
    py::module_::import(name);
    return true;
  } catch (py::error_already_set& e) {
    // Only ImportError and its subclasses mean the module is absent; any other error raised while
    // the module loads propagates.
    if (!e.matches(PyExc_ImportError)) throw;
    return false;
  }
}

// The temporary file sits in path's own folder, so os.replace stays on one file system. Readers
// see either the old file or the complete new one, and path is untouched if write fails.
void write_atomic(const std::string& path, const std::function<void(const std::string& tmp)>& write) {
  py::module_ os = mod("os");
  std::string folder = dirname(abspath(path));
  // The name is a dot, path's name, a dot, random characters, then ".tmp", for example
  // ".report.xlsx.<random>.tmp".
  py::tuple made = mod("tempfile").attr("mkstemp")("dir"_a = folder, "prefix"_a = "." + basename(path) + ".", "suffix"_a = ".tmp");
  os.attr("close")(made[0]);
  std::string tmp = made[1].cast<std::string>();
  try {
    write(tmp);
    // mkstemp creates the file private to the user; give it the usual permissions.
    int mask = os.attr("umask")(0).cast<int>();
    os.attr("umask")(mask);
    os.attr("chmod")(tmp, 0666 & ~mask);
    os.attr("replace")(tmp, path);
  } catch (py::error_already_set&) {
    // Leave no temporary file behind; the original error is the one to report.
    try {
      if (os.attr("path").attr("exists")(tmp).cast<bool>()) os.attr("remove")(tmp);
    } catch (py::error_already_set& cleanup) {
      // A failed cleanup that is an ordinary Exception is swallowed so that the write's own error
      // is rethrown; anything else takes over.
      if (!cleanup.matches(PyExc_Exception)) throw;
    }
    throw;
  }
}

void write_text_atomic(const std::string& path, const std::string& text) {
  write_atomic(path, [&](const std::string& tmp) {
    py::object f = mod("builtins").attr("open")(tmp, "w", "encoding"_a = "utf-8", "newline"_a = "");
    try {
      f.attr("write")(py::str(text));
    } catch (py::error_already_set&) {
      f.attr("close")();
      throw;
    }
    f.attr("close")();
  });
}

void write_bytes_atomic(const std::string& path, const py::bytes& data) {
  write_atomic(path, [&](const std::string& tmp) { mod("pathlib").attr("Path")(tmp).attr("write_bytes")(data); });
}

// Moves src to dest only when dest does not exist: through a hard link and then removal of src,
// or, when linking fails for another reason, through an exclusive copy.
void rename_no_replace(const std::string& src, const std::string& dest) {
  py::module_ os = mod("os");
  try {
    // A hard link fails with FileExistsError when dest exists; then the source name goes.
    os.attr("link")(src, dest, "follow_symlinks"_a = false);
  } catch (py::error_already_set& e) {
    // FileExistsError, FileNotFoundError and errors that are not an OSError propagate; only other
    // OSErrors lead to the copy.
    if (!e.matches(PyExc_OSError) || e.matches(PyExc_FileExistsError) || e.matches(PyExc_FileNotFoundError)) throw;
    // Another file system, or one without hard links: create dest exclusively and copy into it.
    py::object builtins = mod("builtins");
    py::object out = builtins.attr("open")(dest, "xb");
    try {
      py::object in = builtins.attr("open")(src, "rb");
      try {
        mod("shutil").attr("copyfileobj")(in, out);
      } catch (py::error_already_set&) {
        in.attr("close")();
        throw;
      }
      in.attr("close")();
      out.attr("close")();
      mod("shutil").attr("copystat")(src, dest);
    } catch (py::error_already_set&) {
      // dest was made by this call, so any failure removes it, and src stays where it was.
      out.attr("close")();
      os.attr("remove")(dest);
      throw;
    }
  }
  os.attr("remove")(src);
}

}  // namespace tp

namespace tp {

// level names a logger method such as "info"; a None logger falls back to the logger named
// fallback.
void log_to(const py::object& logger, const char* level, const std::string& msg, const char* fallback) {
  if (!logger.is_none()) {
    logger.attr(level)(py::str(msg));
  } else {
    mod("logging").attr("getLogger")(fallback).attr(level)(py::str(msg));
  }
}

}  // namespace tp
