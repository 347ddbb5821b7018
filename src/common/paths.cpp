/*
 * Wraps os.path, os.environ and os.fspath through Python, so every function here except
 * fit_file_name needs the GIL. It also fits file names to a byte limit, finds a missing folder
 * that a ".." steps out of, and turns configuration values into folder paths.
 */
#include "common/paths.hpp"

#include "common/core.hpp"
#include "common/names.hpp"
#include "common/text.hpp"

namespace tp {

static py::object ospath() { return mod("os").attr("path"); }

std::string path_join(const std::string& a, const std::string& b) {
  return ospath().attr("join")(a, b).cast<std::string>();
}
std::string basename(const std::string& p) { return ospath().attr("basename")(p).cast<std::string>(); }
std::string dirname(const std::string& p) { return ospath().attr("dirname")(p).cast<std::string>(); }
std::string abspath(const std::string& p) { return path_text(ospath().attr("abspath")(p)); }
std::pair<std::string, std::string> splitext(const std::string& p) {
  auto t = ospath().attr("splitext")(p).cast<py::tuple>();
  return {t[0].cast<std::string>(), t[1].cast<std::string>()};
}
bool path_exists(const std::string& p) { return ospath().attr("exists")(p).cast<bool>(); }
bool is_file(const std::string& p) { return ospath().attr("isfile")(p).cast<bool>(); }
bool is_dir(const std::string& p) { return ospath().attr("isdir")(p).cast<bool>(); }

// When the tail alone reaches max_bytes, head and tail are cut together, so the tail is kept whole
// only when it fits. Otherwise the head gets the bytes left: stem "..report", tail ".pdf", 8 bytes
// gives "repo.pdf".
std::string fit_file_name(const std::string& stem, const std::string& tail, size_t max_bytes) {
  size_t start = stem.find_first_not_of('.');
  std::string head = start == std::string::npos ? "" : stem.substr(start);
  std::string name =
      tail.size() >= max_bytes ? cut_utf8(head + tail, max_bytes) : cut_utf8(head, max_bytes - tail.size()) + tail;
  // Dots are stripped again because an empty head leaves the tail first: stem "..." with tail
  // ".pdf" gives "pdf".
  start = name.find_first_not_of('.');
  return start == std::string::npos ? "" : name.substr(start);
}

// Splits on os.sep and os.altsep. For "./data/none/../a.pdf", at ".." folder is "./data/none",
// which is returned if it does not exist. A leading ".." has an empty folder and is passed over.
std::string missing_folder_stepped_out_of(const std::string& path) {
  py::object os = mod("os");
  const std::string seps = str(os.attr("sep")) + (os.attr("altsep").is_none() ? "" : str(os.attr("altsep")));
  std::string folder;  // the path up to the name looked at
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(seps, start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (name == ".." && !folder.empty() && !path_exists(folder)) return folder;
    folder = path.substr(0, end);
    start = end + 1;
  }
  return "";
}

std::string env(const char* name) { return env_text(name); }
void set_env(const char* name, const std::string& value) { mod("os").attr("environ")[name] = value; }

std::string fspath(const py::handle& path) { return path_text(path); }

std::string folder_setting(const py::handle& value, const char* key) {
  if (py::isinstance<py::str>(value)) return path_text(value);
  // A PathLike counts only when os.fspath gives text; a bytes path falls through to the TypeError.
  if (py::isinstance(value, mod("os").attr("PathLike"))) {
    py::object path = mod("os").attr("fspath")(value);
    if (py::isinstance<py::str>(path)) return path_text(path);
  }
  raise(PyExc_TypeError, std::string("The setting '") + key + "' must be a folder path given as text, not " +
                             type_name(value) + ": " + str(py::repr(value)));
}

}  // namespace tp
