// tidekit.fileMg: JSON configuration files and their templates, folder and file checks,
// output paths, file listings and the forced move with a backup.
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace {

using namespace tp;

constexpr const char* kLog = "tidekit";

void report(const char* level, const std::string& msg) { log_to(py::none(), level, msg, kLog); }

std::string generate_json_template(const py::object& data, const std::string& file_name) {
  std::string text =
      mod("json").attr("dumps")(data, "indent"_a = 4, "ensure_ascii"_a = false).cast<std::string>() + "\n";
  std::string path = abspath(file_name);
  // An existing file with other content may be the user's edited configuration: keep it.
  std::string backup = write_text_keeping_backup(path, text);
  if (!backup.empty()) report("warning", "The existing " + path + " had other content; it was kept as " + backup);
  return path;
}

// (section of the first required key, whole document), or None after reporting why not.
py::object load_json_file(const py::object& path_obj, const py::object& required_keys) {
  std::string path = tp::fspath(path_obj);
  if (!path_exists(path)) {
    report("error", "JSON file not found: " + path);
    return py::none();
  }
  if (is_dir(path)) {
    report("error", "Expected a JSON file but found a folder: " + path);
    return py::none();
  }
  if (!is_file(path)) {
    report("error", "Expected a JSON file but found something that is not a regular file: " + path);
    return py::none();
  }
  py::object data;
  bool ok = guarded([&] { data = mod("json").attr("loads")(py::str(read_config_text(path))); },
                    [&](const std::string& err) { report("error", "Cannot read JSON file " + path + ": " + err); });
  if (!ok) return py::none();
  if (!py::isinstance<py::dict>(data)) {
    report("error", "JSON file " + path + " must hold an object at the top level.");
    return py::none();
  }
  py::list keys = required_keys.is_none() ? py::list() : py::list(required_keys);
  for (auto key : keys) {
    if (!data.contains(key)) {
      report("error", "JSON file " + path + " is missing the required key '" + str(key) + "'.");
      return py::none();
    }
  }
  py::object section = py::len(keys) > 0 ? py::object(data[keys[0]]) : data;
  return py::make_tuple(section, data);
}

// ------------------------------------------------------------------ folders and files

// 0 when the path is a folder that can be listed; 1 when it does not exist, 2 when it is
// not a folder, 3 when it cannot be read.
int checkFileOrDir(const py::object& path_obj) {
  std::string path = fspath(path_obj);
  if (!path_exists(path)) return 1;
  if (!is_dir(path)) return 2;
  py::module_ os = mod("os");
  if (!os.attr("access")(path, os.attr("R_OK").cast<int>() | os.attr("X_OK").cast<int>()).cast<bool>()) return 3;
  return 0;
}

// ".pdf", "pdf" and ".PDF" name the same ending.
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
  std::string ext = lower(splitext(name).second);
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

// A regular file with one of the endings (the extension compared without case).
bool check_file_exists(const py::object& path_obj, const py::object& allowed_extensions) {
  std::string path = fspath(path_obj);
  return is_file(path) && has_extension(basename(path), normalise_extensions(allowed_extensions));
}

// The folder itself for a folder, the folder that holds it for anything else.
std::string get_folder_from_path(const py::object& path_obj) {
  std::string path = fspath(path_obj);
  if (is_dir(path)) return path;
  std::string folder = dirname(path);
  return folder.empty() ? std::string(".") : folder;
}

// folder/name; the folder is created when it is missing.
std::string get_output_file_path(const py::object& folder_obj, const std::string& name) {
  std::string folder = fspath(folder_obj);
  if (!folder.empty()) mod("os").attr("makedirs")(folder, "exist_ok"_a = true);
  return path_join(folder, name);
}

// folder/sub as text; nothing is created (the move creates what it needs), so a dry run
// leaves the folder as it was.
std::string generate_output_path(const py::object& folder_obj, const std::string& sub) {
  return path_join(fspath(folder_obj), sub);
}

// (paths, names) of the regular files directly in the folder (or below it with recursive)
// whose ending is one of extensions, through the shared listing walker (dangling links,
// FIFOs, sockets, devices, hidden files and folders and office owner files "~$..." left
// out), sorted by path. A file given in place of a folder is listed alone when its ending matches.
py::tuple find_files_with_extensions(const py::object& in_path, const py::object& extensions, bool recursive) {
  std::string root = fspath(in_path);
  std::vector<std::string> exts = normalise_extensions(extensions);
  py::list paths, names;
  if (is_file(root)) {
    std::string name = basename(root);
    if (!listing_leaves_out(name) && has_extension(name, exts)) {
      paths.append(root);
      names.append(name);
    }
    return py::make_tuple(paths, names);
  }
  if (!is_dir(root)) return py::make_tuple(paths, names);
  auto keep = [&](const std::string&, const std::string& name, bool is_folder) {
    return is_folder || has_extension(name, exts);
  };
  for (const auto& f : list_regular_files(root, recursive, keep)) {
    paths.append(f.path);
    names.append(basename(f.path));
  }
  return py::make_tuple(paths, names);
}

// A free name for a backup: the name itself, else "stem (1).ext", "stem (2).ext", ...
std::string free_backup_name(const std::string& path) {
  if (!path_exists(path)) return path;
  auto [stem, ext] = splitext(path);
  for (int n = 1;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!path_exists(candidate)) return candidate;
  }
}

// Moves src to dest, creating dest's folder. A file already at dest is never replaced
// (FileExistsError, src stays). With a backup path, a copy of src is kept there first,
// under a numbered name when an earlier backup holds that name; the copy is removed again
// when the move fails. Returns dest.
std::string move_file_force(const py::object& src_obj, const py::object& dest_obj, const py::object& backup_obj) {
  std::string src = fspath(src_obj), dest = fspath(dest_obj);
  py::module_ os = mod("os");
  if (!is_file(src)) {
    mod("builtins").attr("open")(src, "rb").attr("close")();  // raises the usual FileNotFoundError / IsADirectoryError
  }
  std::string dest_dir = dirname(dest);
  if (!dest_dir.empty()) os.attr("makedirs")(dest_dir, "exist_ok"_a = true);
  if (path_exists(dest) || os.attr("path").attr("islink")(dest).cast<bool>()) {
    PyErr_SetObject(PyExc_FileExistsError,
                    py::make_tuple(mod("errno").attr("EEXIST"), "Destination already exists", dest).ptr());
    throw py::error_already_set();
  }
  std::string backup;
  if (!backup_obj.is_none()) {
    std::string wanted = fspath(backup_obj);
    std::string backup_dir = dirname(wanted);
    if (!backup_dir.empty()) os.attr("makedirs")(backup_dir, "exist_ok"_a = true);
    backup = free_backup_name(wanted);
    copy_exclusive(src, backup);  // a backup that appears meanwhile is never overwritten
  }
  try {
    rename_no_replace(src, dest);
  } catch (py::error_already_set&) {
    if (!backup.empty()) os.attr("remove")(backup);
    throw;
  }
  return dest;
}

}  // namespace

PYBIND11_MODULE(fileMg, m) {
  m.doc() = "JSON configuration files and their templates.";
  m.def("generate_json_template", &generate_json_template, py::arg("data"), py::arg("file_name"));
  py::list config_only;
  config_only.append("config");
  m.def("load_json_file", &load_json_file, py::arg("path"), py::arg("required_keys") = config_only);
  m.def("checkFileOrDir", &checkFileOrDir, py::arg("path"));
  m.def("check_file_exists", &check_file_exists, py::arg("path"), py::arg("allowed_extensions") = py::none());
  m.def("get_folder_from_path", &get_folder_from_path, py::arg("path"));
  m.def("get_output_file_path", &get_output_file_path, py::arg("folder"), py::arg("file_name"));
  m.def("generate_output_path", &generate_output_path, py::arg("folder"), py::arg("sub_folder"));
  m.def("find_files_with_extensions", &find_files_with_extensions, py::arg("in_path"),
        py::arg("extensions") = py::none(), py::arg("recursive") = false);
  m.def("move_file_force", &move_file_force, py::arg("src"), py::arg("dest"), py::arg("backup") = py::none());
}
