// tidekit.fileIO: YAML configuration files, file listings and the console choosers, text
// files, output folders and package resources. The work is done in src/tidekit/files/.
#include "tidekit/files/files.hpp"

namespace py = pybind11;

// Each m.def lists its py::arg names in the C++ parameter order, because pybind11 pairs them with
// the parameters by position; the defaults given here apply only to Python callers.
PYBIND11_MODULE(fileIO, m) {
  m.doc() = "YAML configuration, file listings, console choosers, text files and folders.";
  // Takes the template as ready YAML text, whereas fileMg's generate_json_template takes a data
  // object.
  m.def("save_yaml_template", &files::save_yaml_template, py::arg("text"), py::arg("file_name"),
        "Write a YAML configuration template into the current folder (other content there is kept as a numbered "
        "backup); returns its path.");
  m.def("load_yaml_string", &files::load_yaml_string, py::arg("text"), py::arg("label") = "",
        "The mapping a YAML text holds ({} for an empty one); None, with the reason logged, when it holds none.");
  m.def("load_yaml_config", &files::load_yaml_config, py::arg("path"),
        "The mapping a YAML configuration file holds (a regular file of at most 10 MB); None, with the reason "
        "logged, when it cannot be used.");
  m.def("save_yaml_config", &files::save_yaml_config, py::arg("path"), py::arg("data"), py::arg("logger") = py::none(),
        "Write a configuration back as YAML, keys in their order; False, with the reason logged, when it failed.");
  // Exposed under the same Python name as fileMg's binding, but backed by find_files_relative,
  // which also takes exclude_paths, prefix and logger and returns names relative to the folder;
  // scan_and_select_files calls it positionally with prefix None.
  m.def("find_files_with_extensions", &files::find_files_relative, py::arg("path"), py::arg("extensions") = py::none(),
        py::arg("recursive") = false, py::arg("exclude_paths") = py::none(), py::arg("prefix") = py::none(),
        py::arg("logger") = py::none(),
        "(paths, names relative to the folder) of the visible regular files whose name ends with one of the "
        "extensions, sorted.");
  // Each name is shown with extension appended after its number. An empty answer or the end of
  // input returns the empty list. An answer holding any number outside 1..count is rejected and
  // asked again, so "1,5" with three files prompts once more.
  m.def("interactive_select_files", &files::interactive_select_files, py::arg("paths"), py::arg("names"),
        py::arg("extension") = "",
        "Ask on the console for files by number (\"1,3\"); the chosen (path, name) pairs, empty when none.");
  // label fills the warning and prompt texts; with auto_select_single, a folder holding exactly
  // one matching file returns that pair without reading the console.
  m.def("scan_and_select_files", &files::scan_and_select_files, py::arg("path"), py::arg("extensions") = py::none(),
        py::arg("exclude_paths") = py::none(), py::arg("label") = "檔案", py::arg("logger") = py::none(),
        py::arg("auto_select_single") = true, py::arg("recursive") = false,
        "The files of a folder that the user chooses (a single one taken without asking); (path, name) pairs.");
  // With options ["a","b"] and default 2, an empty Enter uses "2" and returns "b"; at the end of
  // input the default is used only when default_at_end is true, otherwise None comes back.
  m.def("select_option", &files::select_option, py::arg("prompt_text") = "請選擇", py::arg("option_array") = py::list(),
        py::arg("default") = py::none(), py::arg("title") = py::none(), py::arg("default_at_end") = true,
        "Ask on the console for one option by number; the option, or None when none was chosen.");
  m.def("load_local_file_content", &files::load_local_file_content, py::arg("path"), py::arg("label") = "檔案",
        py::arg("logger") = py::none(), "A UTF-8 text file's content; None, with the reason logged, when unreadable.");
  m.def("save_local_file_content", &files::save_local_file_content, py::arg("path"), py::arg("text"),
        py::arg("label") = "檔案", py::arg("logger") = py::none(),
        "Replace a file with UTF-8 text (all or nothing); (written, error text).");
  m.def("setup_output_dir", &files::setup_output_dir, py::arg("folder"), py::arg("logger") = py::none(),
        "Create a folder (and its parents) when missing; the folder, or None when it cannot be made.");
  m.def("setup_output_file", &files::setup_output_file, py::arg("folder"), py::arg("file_name"),
        py::arg("logger") = py::none(), "The path of a file in a folder, which is created when missing.");
  m.def("get_resource_path", &files::get_resource_path, py::arg("package_name") = py::none(),
        py::arg("resource_name") = py::none(), py::arg("fallback_dir") = py::none(), py::arg("logger") = py::none(),
        "The path of a package's resource, else of the file in fallback_dir; None when neither exists.");
}
