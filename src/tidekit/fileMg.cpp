// tidekit.fileMg: JSON configuration files and their templates, folder and file checks,
// output paths, file listings and the forced move with a backup. The work is done in
// src/tidekit/files/.
#include "tidekit/files/files.hpp"

namespace py = pybind11;

PYBIND11_MODULE(fileMg, m) {
  m.doc() = "JSON configuration files and templates, folder and file checks, listings and the forced move.";
  m.def("generate_json_template", &files::generate_json_template, py::arg("data"), py::arg("file_name"),
        "Write a JSON configuration template into the current folder (other content there is kept as a numbered "
        "backup); returns its path.");
  // Built before the def so that a list holding only "config" becomes the default of
  // required_keys; load_json_file then returns the "config" section alongside the whole document.
  py::list config_only;
  config_only.append("config");
  m.def("load_json_file", &files::load_json_file, py::arg("path"), py::arg("required_keys") = config_only,
        "(section of the first required key, whole document) of a JSON configuration file; None, with the reason "
        "logged, when it cannot be used.");
  // Keeps its camelCase Python name while the C++ function is check_file_or_dir; callers compare
  // the result against the codes 0 to 3 listed in the docstring.
  m.def("checkFileOrDir", &files::check_file_or_dir, py::arg("path"),
        "0 for a folder that can be listed; 1 when it does not exist, 2 when it is no folder, 3 when unreadable.");
  m.def("check_file_exists", &files::check_file_exists, py::arg("path"), py::arg("allowed_extensions") = py::none(),
        "Whether the path is a regular file with one of the extensions (letter case aside).");
  m.def("get_folder_from_path", &files::get_folder_from_path, py::arg("path"),
        "The folder itself for a folder, else the folder that holds the path.");
  m.def("get_output_file_path", &files::get_output_file_path, py::arg("folder"), py::arg("file_name"),
        "The path of a file in a folder, which is created when missing.");
  m.def("generate_output_path", &files::generate_output_path, py::arg("folder"), py::arg("sub_folder"),
        "The path of a sub-folder of a folder; nothing is created.");
  // Shares its Python name with fileIO's binding but calls find_files_bare: the parameter is
  // in_path, there are no exclude_paths, prefix or logger arguments, results are sorted by path,
  // and a single file is accepted in place of a folder.
  m.def("find_files_with_extensions", &files::find_files_bare, py::arg("in_path"), py::arg("extensions") = py::none(),
        py::arg("recursive") = false,
        "(paths, names) of the visible regular files with one of the extensions, sorted by path; a file given in "
        "place of a folder is listed alone.");
  // An existing dest raises FileExistsError rather than being replaced; backup defaults to None.
  m.def("move_file_force", &files::move_file_force, py::arg("src"), py::arg("dest"), py::arg("backup") = py::none(),
        "Move a file, never replacing one at dest (FileExistsError), keeping a copy at backup (a numbered name "
        "when taken); returns dest.");
}
