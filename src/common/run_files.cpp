#include "common/run_files.hpp"

#include "common/core.hpp"
#include "common/names.hpp"

namespace tp {

namespace {

// The run whose files are being gathered; null outside a run.
RunFiles* open_run = nullptr;

// What makes a file the file it is: its device and inode when it exists (links followed).
// A path that does not exist is taken as the run will reach it once the folders it names are
// made: its real path (links of the folders that exist followed, a ".." after a folder that
// does not exist stepping back by name, as it will once that folder is made), which may be an
// existing file ("out/new/../result.xlsx" is "out/result.xlsx"); else its nearest existing
// folder (by identity) and the names below it; else its normalised real path.
py::object identity(const std::string& path) {
  py::module_ os = mod("os");
  py::object ospath = os.attr("path");
  auto stat_of = [&](const py::object& p) -> py::object {
    try {
      return os.attr("stat")(p);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError)) throw;
    }
    return py::none();
  };
  py::object st = stat_of(py::str(path));
  if (!st.is_none()) return py::make_tuple("file", st.attr("st_dev"), st.attr("st_ino"));
  py::object real = ospath.attr("realpath")(path);
  py::list below;  // the names under `here`, nearest first
  for (py::object here = real;;) {
    st = stat_of(here);
    if (!st.is_none()) {
      if (below.empty()) return py::make_tuple("file", st.attr("st_dev"), st.attr("st_ino"));
      below.attr("reverse")();
      return py::make_tuple("name", st.attr("st_dev"), st.attr("st_ino"), py::tuple(below));
    }
    py::tuple parts = ospath.attr("split")(here);
    py::object folder = parts[0], name = parts[1];
    if (folder.equal(here) || py::len(name) == 0) break;
    below.append(name);
    here = folder;
  }
  return py::make_tuple("path", ospath.attr("normpath")(real));
}

}  // namespace

RunFiles::RunFiles() : outer_(open_run) {
  if (outer_) entries_ = outer_->entries_;
  open_run = this;
}

RunFiles::~RunFiles() { open_run = outer_; }

void RunFiles::reads(const std::string& path, std::string what) {
  if (!path.empty()) entries_.push_back({path, std::move(what), false});
}

void RunFiles::writes(const std::string& path, std::string what) {
  if (!path.empty()) entries_.push_back({path, std::move(what), true});
}

std::string RunFiles::clash(const Entry& output, const Entry& other) {
  std::string text = output.what + " ('" + output.path + "') and " + other.what + " ('" + other.path +
                     "') are one file: " + (other.output ? "one would replace the other" : "the run would replace it") +
                     ". Nothing was changed.";
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return shown_name(text);  // the names in it with their control characters escaped
}

void RunFiles::check() const {
  // Each file's identity once; the entries of one identity side by side.
  py::dict first_with;  // identity -> index of the first entry that has it
  std::vector<py::object> ids;
  ids.reserve(entries_.size());
  for (const Entry& e : entries_) ids.push_back(identity(e.path));
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!first_with.contains(ids[i])) {
      first_with[ids[i]] = py::int_(i);
      continue;
    }
    // Every entry of this identity seen so far: an output among them and another entry clash.
    for (size_t j = 0; j < i; ++j) {
      if (!ids[j].equal(ids[i])) continue;
      const Entry &a = entries_[j], &b = entries_[i];
      if (a.what == b.what) continue;  // one file registered twice under the same words
      if (!a.output && !b.output) continue;
      raise(PyExc_ValueError, a.output ? clash(a, b) : clash(b, a));
    }
  }
}

void RunFiles::check_write(const std::string& path, const std::string& what) {
  if (path.empty()) return;
  py::object id = identity(path);
  for (const Entry& e : entries_) {
    if (e.what == what) continue;
    if (identity(e.path).equal(id)) raise(PyExc_ValueError, clash({path, what, true}, e));
  }
  entries_.push_back({path, what, true});
}

RunFiles* RunFiles::current() { return open_run; }

bool RunFiles::same_file(const std::string& a, const std::string& b) { return identity(a).equal(identity(b)); }

}  // namespace tp
