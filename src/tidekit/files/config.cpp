// Configuration files: YAML (fileIO) and JSON (fileMg) read through one set of checks, a YAML
// configuration written back, and the templates of both.
#include "common/files.hpp"
#include "common/limits.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "tidekit/files/files.hpp"

using namespace pybind11::literals;

namespace files {

namespace {

using tp::guarded;
using tp::mod;

// A configuration format: how its text is parsed, and what its loader says about a file it
// cannot use (each loader speaks to its own tools, in their language).
struct Format {
  // Raises on text that is not the format, and on a text no file can hold (a NUL or half of a
  // character, refused before a tool sees it).
  py::object (*parse)(const std::string& text);
  bool empty_is_mapping;  // a document of nothing (None) is {}
  std::string (*missing)(const std::string& path);
  std::string (*folder)(const std::string& path);
  std::string (*not_regular)(const std::string& path);
  std::string (*unreadable)(const std::string& path, const std::string& error);
  std::string (*not_mapping)(const std::string& path, const std::string& type);
};

std::string yaml_not_mapping(const std::string& what, const std::string& type) {
  return "❌ " + what + " 的內容必須是 YAML 對映 (mapping)，實際是 " + type + "。";
}

const Format kYaml{
    // Checked as composed: also the value of a key given twice, which the built mapping leaves out.
    [](const std::string& text) { return tp::yaml_safe_load(text, tp::check_setting_nodes); },
    true,
    [](const std::string& path) { return "❌ 找不到設定檔：" + path; },
    [](const std::string& path) { return "❌ 設定檔路徑是資料夾，不是檔案：" + path; },
    [](const std::string& path) { return "❌ 設定檔路徑不是一般檔案：" + path; },
    [](const std::string& path, const std::string& error) { return "❌ 無法載入設定檔 '" + path + "': " + error; },
    [](const std::string& path, const std::string& type) { return yaml_not_mapping("設定檔 '" + path + "'", type); },
};

const Format kJson{
    [](const std::string& text) {
      py::object doc = mod("json").attr("loads")(py::str(text));
      tp::check_setting_texts(doc);
      return doc;
    },
    false,
    [](const std::string& path) { return "JSON file not found: " + path; },
    [](const std::string& path) { return "Expected a JSON file but found a folder: " + path; },
    [](const std::string& path) {
      return "Expected a JSON file but found something that is not a regular file: " + path;
    },
    [](const std::string& path, const std::string& error) { return "Cannot read JSON file " + path + ": " + error; },
    [](const std::string& path, const std::string&) {
      return "JSON file " + path + " must hold an object at the top level.";
    },
};

// A parsed document as a configuration mapping, or None after `refusal` (given the name of
// the document's type) has said why it is none.
py::object as_mapping(const py::object& doc, bool empty_is_mapping,
                      const std::function<std::string(const std::string& type)>& refusal) {
  if (doc.is_none() && empty_is_mapping) return py::dict();
  if (!py::isinstance<py::dict>(doc)) {
    report(py::none(), "error", refusal(tp::type_name(doc)));
    return py::none();
  }
  return doc;
}

// The checks every configuration file passes: it exists, is a regular file (no folder, FIFO
// or device) of at most 10 MB, is text in UTF-8 (a byte-order mark read as absent) and holds
// a mapping. Returns the mapping, or None after the loader has said what is wrong.
py::object load_config_file(const std::string& path, const Format& format) {
  const std::string shown = tp::shown_name(path);
  if (!tp::path_exists(path)) {
    report(py::none(), "error", format.missing(shown));
    return py::none();
  }
  if (tp::is_dir(path)) {
    report(py::none(), "error", format.folder(shown));
    return py::none();
  }
  if (!tp::is_file(path)) {
    report(py::none(), "error", format.not_regular(shown));
    return py::none();
  }
  py::object doc;
  bool ok = guarded([&] { doc = format.parse(tp::read_config_text(path)); },
                    [&](const std::string& err) { report(py::none(), "error", format.unreadable(shown, err)); });
  if (!ok) return py::none();
  return as_mapping(doc, format.empty_is_mapping,
                    [&](const std::string& type) { return format.not_mapping(shown, type); });
}

// Writes a template into the current folder; other content there is kept as a numbered backup
// first, and `kept` says so. Returns the template's absolute path as Python has it. In a
// current folder whose name is not UTF-8 the file is written by its own name, which names it
// from there, and messages show the folder with its bytes escaped.
py::str write_template(const std::string& text, const std::string& file_name,
                       std::string (*kept)(const std::string& path, const std::string& backup)) {
  py::object abspath = mod("os").attr("path").attr("abspath");
  // An existing file with other content may be the user's edited configuration: keep it.
  std::string backup = tp::write_text_keeping_backup(tp::absolute_where_possible(file_name), text);
  py::str path = abspath(file_name);
  if (!backup.empty()) report(py::none(), "warning", kept(tp::shown_name(path), tp::shown_name(abspath(backup))));
  return path;
}

}  // namespace

void report(const py::object& logger, const char* level, const std::string& msg) {
  tp::log_to(logger, level, msg, "tidekit");
}

// ------------------------------------------------------------------ YAML

Config load_yaml_string(const std::string& text, const std::string& label) {
  py::object doc;
  bool ok =
      guarded([&] { doc = tp::yaml_safe_load(text); },
              [&](const std::string& err) { report(py::none(), "error", "❌ 無法解析 YAML (" + label + "): " + err); });
  if (!ok) return py::none();
  return as_mapping(
      doc, true, [&](const std::string& type) { return yaml_not_mapping(label.empty() ? "YAML 文字" : label, type); });
}

Config load_yaml_config(const tp::PathArg& path_obj) {
  std::string path = tp::fspath(path_obj);
  py::object cfg = load_config_file(path, kYaml);
  if (!cfg.is_none()) report(py::none(), "info", "✅ 已載入設定檔：" + tp::shown_name(path));
  return cfg;
}

bool save_yaml_config(const tp::PathArg& path_obj, const tp::Settings& data, const LoggerArg& logger) {
  std::string path = tp::fspath(path_obj);
  bool ok = guarded(
      [&] {
        std::string text = mod("yaml")
                               .attr("safe_dump")(data, "allow_unicode"_a = true, "sort_keys"_a = false,
                                                  "default_flow_style"_a = false)
                               .cast<std::string>();
        tp::write_text_atomic(path, text);
      },
      [&](const std::string& err) {
        report(logger, "error", "❌ 無法寫回設定檔 '" + tp::shown_name(path) + "': " + err);
      });
  if (ok) report(logger, "info", "✅ 已寫回設定檔：" + tp::shown_name(path));
  return ok;
}

py::str save_yaml_template(const std::string& text, const std::string& file_name) {
  return write_template(text, file_name, [](const std::string& path, const std::string& backup) {
    return "⚠️ 原有的 " + path + " 內容不同，已備份為 " + backup;
  });
}

// ------------------------------------------------------------------ JSON

JsonSections load_json_file(const tp::PathArg& path_obj, const Keys& required_keys) {
  std::string path = tp::fspath(path_obj);
  py::object data = load_config_file(path, kJson);
  if (data.is_none()) return py::none();
  py::list keys = required_keys.is_none() ? py::list() : py::list(required_keys);
  for (auto key : keys) {
    if (!data.contains(key)) {
      report(py::none(), "error",
             "JSON file " + tp::shown_name(path) + " is missing the required key '" + tp::str(key) + "'.");
      return py::none();
    }
  }
  py::object section = py::len(keys) > 0 ? py::object(data[keys[0]]) : data;
  return py::make_tuple(section, data);
}

py::str generate_json_template(const tp::Settings& data, const std::string& file_name) {
  std::string text =
      mod("json").attr("dumps")(data, "indent"_a = 4, "ensure_ascii"_a = false).cast<std::string>() + "\n";
  return write_template(text, file_name, [](const std::string& path, const std::string& backup) {
    return "The existing " + path + " had other content; it was kept as " + backup;
  });
}

}  // namespace files
