// The files of a folder, as fileIO and fileMg list them: both through the shared listing
// walker (regular files only; hidden names and office owner files left out), sorted. A name
// that is no UTF-8 is listed as Python has it (with surrogate escapes), so a Python caller
// opens it like any other, and a tool makes it one failed item (common/names.hpp).
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "tidekit/files/files.hpp"

namespace files {

namespace {

using tp::lower;
using tp::str;

// fileIO's endings: the name ends with one of them, letter case aside.
bool matches_extension(const std::string& name, const py::object& extensions) {
  if (extensions.is_none()) return true;
  std::string lname = lower(name);
  for (auto ext : extensions) {
    if (tp::ends_with(lname, lower(str(ext)))) return true;
  }
  return false;
}

bool excluded(const std::string& name, const std::string& rel, const py::object& exclude_paths) {
  if (exclude_paths.is_none()) return false;
  py::object norm = tp::mod("os").attr("path").attr("normpath");
  std::string nrel = str(norm(rel));
  for (auto ex : exclude_paths) {
    std::string e = str(norm(ex));
    if (e == name || e == nrel) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> normalise_extensions(const py::object& extensions) {
  std::vector<std::string> out;
  if (extensions.is_none()) return out;
  for (auto ext : extensions) {
    std::string e = lower(str(ext));
    if (!e.empty() && e[0] != '.') e = "." + e;
    out.push_back(e);
  }
  return out;
}

bool has_extension(const std::string& name, const std::vector<std::string>& exts) {
  if (exts.empty()) return true;
  std::string ext = lower(tp::splitext(name).second);
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

Listing find_files_relative(const tp::PathArg& path_obj, const Extensions& extensions, bool recursive,
                            const PathsToSkip& exclude_paths, const tp::OptionalText& prefix, const LoggerArg& logger) {
  std::string root = tp::fspath(path_obj);
  py::list paths, names;
  if (!tp::is_dir(root)) {
    report(logger, "warning", "⚠️ 資料夾不存在：" + tp::shown_name(root));
    return py::make_tuple(paths, names);
  }
  std::string want_prefix = prefix.is_none() ? "" : str(prefix);
  auto keep = [&](const std::string& rel, const std::string& name, bool is_folder) {
    if (excluded(name, rel, exclude_paths)) return false;
    return is_folder || (tp::starts_with(name, want_prefix) && matches_extension(name, extensions));
  };
  for (const auto& f : tp::list_regular_files(root, recursive, keep)) {
    paths.append(f.py_path);
    names.append(f.py_rel);
  }
  return py::make_tuple(paths, names);
}

Listing find_files_bare(const tp::PathArg& in_path, const Extensions& extensions, bool recursive) {
  std::string root = tp::fspath(in_path);
  std::vector<std::string> exts = normalise_extensions(extensions);
  py::list paths, names;
  if (tp::is_file(root)) {
    std::string name = tp::basename(root);
    if (!tp::listing_leaves_out(name) && has_extension(name, exts)) {
      paths.append(root);
      names.append(name);
    }
    return py::make_tuple(paths, names);
  }
  if (!tp::is_dir(root)) return py::make_tuple(paths, names);
  auto keep = [&](const std::string&, const std::string& name, bool is_folder) {
    return is_folder || has_extension(name, exts);
  };
  for (const auto& f : tp::list_regular_files(root, recursive, keep)) {
    paths.append(f.py_path);
    names.append(tp::mod("os").attr("path").attr("basename")(f.py_path));
  }
  return py::make_tuple(paths, names);
}

}  // namespace files
