/*
 * Implements Regex on Python's re: compiled() builds the pattern on first use, and every search,
 * match, finditer and sub call goes through it. The free functions read a match object's groups
 * and spans by index.
 */
#include "common/regex.hpp"
#include "common/core.hpp"

namespace tp {

Regex::Regex(std::string pattern, int flags) : pattern_(std::move(pattern)), flags_(flags) {}

int Regex::MULTILINE() { return mod("re").attr("MULTILINE").cast<int>(); }
int Regex::IGNORECASE() { return mod("re").attr("IGNORECASE").cast<int>(); }

// A null compiled_ means the pattern is not built yet; a bad pattern raises re.error here, at
// first use, rather than in the constructor.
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
  for (auto m : compiled().attr("finditer")(text)) out.push_back(py::reinterpret_borrow<py::object>(m));
  return out;
}

std::string Regex::sub(const std::string& repl, const py::str& text) const {
  return compiled().attr("sub")(py::str(repl), text).cast<std::string>();
}

// The wrapper turns fn's result into a Python str for each match that re.sub hands it.
std::string Regex::sub(const std::function<std::string(const py::object&)>& fn, const py::str& text) const {
  py::cpp_function repl([fn](py::object m) { return py::str(fn(m)); });
  return compiled().attr("sub")(repl, text).cast<std::string>();
}

std::string group(const py::object& m, int n) {
  py::object g = m.attr("group")(n);
  return g.is_none() ? std::string() : g.cast<std::string>();
}

bool has_group(const py::object& m, int n) { return !m.attr("group")(n).is_none(); }
// A group that did not take part gives -1 for start and end.
py::ssize_t match_start(const py::object& m, int n) { return m.attr("start")(n).cast<py::ssize_t>(); }
py::ssize_t match_end(const py::object& m, int n) { return m.attr("end")(n).cast<py::ssize_t>(); }

}  // namespace tp
