// Regular expressions in Python's own dialect, run by Python's re.
#pragma once

#include "common/core.hpp"

namespace tp {

// A regular expression in Python's own dialect, compiled once on first use.
// The compiled pattern is deliberately kept alive for the life of the process,
// so that a static Regex never touches Python after the interpreter is gone.
// Making one needs nothing; every method needs the GIL.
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

// The groups of a match object. Each needs the GIL.
// group(n) of a match as text; empty text for a group that did not take part.
std::string group(const py::object& m, int n = 0);
bool has_group(const py::object& m, int n);
py::ssize_t match_start(const py::object& m, int n = 0);
py::ssize_t match_end(const py::object& m, int n = 0);

}  // namespace tp
