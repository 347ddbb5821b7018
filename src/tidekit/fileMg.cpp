// tidekit.fileMg: JSON configuration files and their templates.
#include "../common/pyutil.hpp"

namespace {

using namespace tp;

constexpr const char* kLog = "tidekit";

void report(const char* level, const std::string& msg) { log_to(py::none(), level, msg, kLog); }

std::string generate_json_template(const py::object& data, const std::string& file_name) {
  std::string text = mod("json").attr("dumps")(data, "indent"_a = 4, "ensure_ascii"_a = false).cast<std::string>() + "\n";
  std::string path = abspath(file_name);
  write_text_atomic(path, text);
  return path;
}

// (section of the first required key, whole document), or None after reporting why not.
py::object load_json_file(const py::object& path_obj, const py::object& required_keys) {
  std::string path = str(mod("os").attr("fspath")(path_obj));
  if (!path_exists(path)) {
    report("error", "JSON file not found: " + path);
    return py::none();
  }
  if (is_dir(path)) {
    report("error", "Expected a JSON file but found a folder: " + path);
    return py::none();
  }
  py::object data;
  bool ok = guarded([&] { data = mod("json").attr("loads")(py::str(read_text(path))); },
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

}  // namespace

PYBIND11_MODULE(fileMg, m) {
  m.doc() = "JSON configuration files and their templates.";
  m.def("generate_json_template", &generate_json_template, py::arg("data"), py::arg("file_name"));
  py::list config_only;
  config_only.append("config");
  m.def("load_json_file", &load_json_file, py::arg("path"), py::arg("required_keys") = config_only);
}
