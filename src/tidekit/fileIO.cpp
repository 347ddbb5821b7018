// tidekit.fileIO: YAML configuration files, file listings and the console chooser,
// reading and writing text files, output folders and package resources.
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/limits.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace {

using namespace tp;

constexpr const char* kLog = "tidekit";

void report(const py::object& logger, const char* level, const std::string& msg) { log_to(logger, level, msg, kLog); }

// ------------------------------------------------------------------ YAML

// A parsed document must be a mapping; an empty document is an empty mapping.
py::object as_config(const py::object& doc, const std::string& what, const py::object& logger) {
  if (doc.is_none()) return py::dict();
  if (!py::isinstance<py::dict>(doc)) {
    report(
        logger, "error",
        "❌ " + what + " 的內容必須是 YAML 對映 (mapping)，實際是 " + str(py::type::of(doc).attr("__name__")) + "。");
    return py::none();
  }
  return doc;
}

py::object load_yaml_string(const std::string& text, const std::string& label) {
  py::object doc;
  bool ok =
      guarded([&] { doc = yaml_safe_load(text); },
              [&](const std::string& err) { report(py::none(), "error", "❌ 無法解析 YAML (" + label + "): " + err); });
  if (!ok) return py::none();
  return as_config(doc, label.empty() ? "YAML 文字" : label, py::none());
}

py::object load_yaml_config(const py::object& path_obj) {
  std::string path = tp::fspath(path_obj);
  if (!path_exists(path)) {
    report(py::none(), "error", "❌ 找不到設定檔：" + path);
    return py::none();
  }
  if (is_dir(path)) {
    report(py::none(), "error", "❌ 設定檔路徑是資料夾，不是檔案：" + path);
    return py::none();
  }
  if (!is_file(path)) {
    report(py::none(), "error", "❌ 設定檔路徑不是一般檔案：" + path);
    return py::none();
  }
  py::object doc;
  bool ok =
      guarded([&] { doc = yaml_safe_load(read_config_text(path)); },
              [&](const std::string& err) { report(py::none(), "error", "❌ 無法載入設定檔 '" + path + "': " + err); });
  if (!ok) return py::none();
  py::object cfg = as_config(doc, "設定檔 '" + path + "'", py::none());
  if (!cfg.is_none()) report(py::none(), "info", "✅ 已載入設定檔：" + path);
  return cfg;
}

bool save_yaml_config(const py::object& path_obj, const py::object& data, const py::object& logger) {
  std::string path = tp::fspath(path_obj);
  bool ok = guarded(
      [&] {
        std::string text = mod("yaml")
                               .attr("safe_dump")(data, "allow_unicode"_a = true, "sort_keys"_a = false,
                                                  "default_flow_style"_a = false)
                               .cast<std::string>();
        write_text_atomic(path, text);
      },
      [&](const std::string& err) { report(logger, "error", "❌ 無法寫回設定檔 '" + path + "': " + err); });
  if (ok) report(logger, "info", "✅ 已寫回設定檔：" + path);
  return ok;
}

std::string save_yaml_template(const std::string& text, const std::string& file_name) {
  std::string path = abspath(file_name);
  // An existing file with other content may be the user's edited configuration: keep it.
  std::string backup = write_text_keeping_backup(path, text);
  if (!backup.empty()) report(py::none(), "warning", "⚠️ 原有的 " + path + " 內容不同，已備份為 " + backup);
  return path;
}

// ------------------------------------------------------------------ listings

bool matches_extension(const std::string& name, const py::object& extensions) {
  if (extensions.is_none()) return true;
  std::string lname = lower(name);
  for (auto ext : extensions) {
    if (ends_with(lname, lower(str(ext)))) return true;
  }
  return false;
}

bool excluded(const std::string& name, const std::string& rel, const py::object& exclude_paths) {
  if (exclude_paths.is_none()) return false;
  py::object norm = mod("os").attr("path").attr("normpath");
  std::string nrel = str(norm(rel));
  for (auto ex : exclude_paths) {
    std::string e = str(norm(ex));
    if (e == name || e == nrel) return true;
  }
  return false;
}

// (paths, names) of the files the shared listing walker finds (regular files only; hidden
// names and office owner files left out), sorted by name relative to the folder.
py::tuple find_files_with_extensions(const py::object& path_obj, const py::object& extensions, bool recursive,
                                     const py::object& exclude_paths, const py::object& prefix,
                                     const py::object& logger) {
  std::string root = tp::fspath(path_obj);
  py::list paths, names;
  if (!is_dir(root)) {
    report(logger, "warning", "⚠️ 資料夾不存在：" + root);
    return py::make_tuple(paths, names);
  }
  std::string want_prefix = prefix.is_none() ? "" : str(prefix);
  auto keep = [&](const std::string& rel, const std::string& name, bool is_folder) {
    if (excluded(name, rel, exclude_paths)) return false;
    return is_folder || (starts_with(name, want_prefix) && matches_extension(name, extensions));
  };
  for (const auto& f : list_regular_files(root, recursive, keep)) {
    paths.append(f.path);
    names.append(f.rel);
  }
  return py::make_tuple(paths, names);
}

// ------------------------------------------------------------------ choosers

// Reads one answer; nullopt at end of input.
std::optional<std::string> ask(const std::string& prompt) {
  // A closed standard input (the program started with "<&-") is the end of input too.
  py::object in = mod("sys").attr("stdin");
  if (in.is_none() || truthy(py::getattr(in, "closed", py::bool_(false)))) {
    echo(prompt);
    return std::nullopt;
  }
  try {
    return mod("builtins").attr("input")(prompt).cast<std::string>();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_EOFError)) throw;
    echo("");
    return std::nullopt;
  }
}

// "1,3" -> {1, 3}; nullopt when a part is no number from 1 to count.
std::optional<std::vector<int>> parse_numbers(const std::string& answer, size_t count) {
  std::vector<int> picks;
  py::list parts = py::str(answer).attr("replace")("，", ",").attr("split")(",");
  for (auto part : parts) {
    std::string p = strip(str(part));
    if (p.empty()) continue;
    int n = 0;
    bool ok = guarded([&] { n = mod("builtins").attr("int")(p).cast<int>(); }, [](const std::string&) {});
    if (!ok || n < 1 || static_cast<size_t>(n) > count) return std::nullopt;
    if (std::find(picks.begin(), picks.end(), n) == picks.end()) picks.push_back(n);
  }
  return picks;
}

py::list interactive_select_files(const py::list& paths, const py::list& names, const std::string& extension) {
  py::list chosen;
  size_t count = py::len(paths);
  if (count == 0) return chosen;
  for (size_t i = 0; i < count; ++i) echo("  [" + std::to_string(i + 1) + "] " + str(names[i]) + extension);
  while (true) {
    auto answer = ask("請輸入編號 (多個以逗號分隔，例如 1,3；直接按 Enter 取消): ");
    if (!answer || strip(*answer).empty()) return chosen;
    auto picks = parse_numbers(*answer, count);
    if (!picks || picks->empty()) {
      echo("⚠️ 無效的輸入：" + strip(*answer) + "，請輸入 1 到 " + std::to_string(count) + " 之間的編號。");
      continue;
    }
    for (int n : *picks) chosen.append(py::make_tuple(paths[n - 1], names[n - 1]));
    return chosen;
  }
}

py::list scan_and_select_files(const py::object& path, const py::object& extensions, const py::object& exclude_paths,
                               const std::string& label, const py::object& logger, bool auto_select_single,
                               bool recursive) {
  py::tuple found = find_files_with_extensions(path, extensions, recursive, exclude_paths, py::none(), logger);
  py::list paths = found[0], names = found[1];
  if (py::len(paths) == 0) {
    report(logger, "warning", "⚠️ 在 " + str(path) + " 中找不到任何" + label + "。");
    return py::list();
  }
  if (py::len(paths) == 1 && auto_select_single) {
    report(logger, "info", "✅ 自動選擇唯一的" + label + "：" + str(names[0]));
    py::list one;
    one.append(py::make_tuple(paths[0], names[0]));
    return one;
  }
  echo("\n--- 💬 請選擇" + label + " (直接按 Enter 取消) ---");
  return interactive_select_files(paths, names, "");
}

py::object select_option(const std::string& prompt_text, const py::object& option_array, const py::object& default_pos,
                         const py::object& title, bool default_at_end) {
  py::list options(option_array);
  size_t count = py::len(options);
  if (count == 0) return py::none();
  if (!title.is_none()) echo(str(title));
  for (size_t i = 0; i < count; ++i) echo("  [" + std::to_string(i + 1) + "] " + str(options[i]));
  std::string fallback = default_pos.is_none() ? "" : strip(str(default_pos));
  std::string prompt = prompt_text + (fallback.empty() ? "" : " [" + fallback + "]") + ": ";
  while (true) {
    auto answer = ask(prompt);
    // At the end of input nobody chose: the default, unless the caller wants to know.
    if (!answer && !default_at_end) return py::none();
    std::string text = answer ? strip(*answer) : "";
    if (text.empty()) text = fallback;
    if (text.empty()) return py::none();
    auto picks = parse_numbers(text, count);
    if (picks && picks->size() == 1) return options[(*picks)[0] - 1];
    if (!answer) return py::none();
    echo("⚠️ 無效的選擇：" + text + "，請輸入 1 到 " + std::to_string(count) + " 之間的編號。");
  }
}

// ------------------------------------------------------------------ text files

py::object load_local_file_content(const py::object& path_obj, const std::string& label, const py::object& logger) {
  std::string path = tp::fspath(path_obj);
  if (!is_file(path)) {
    report(logger, "error", "❌ 找不到" + label + "：" + path);
    return py::none();
  }
  std::string text;
  bool ok = guarded(
      [&] { text = read_text(path); },
      [&](const std::string& err) { report(logger, "error", "❌ 無法讀取" + label + " (" + path + "): " + err); });
  if (!ok) return py::none();
  if (text.empty()) report(logger, "warning", "⚠️ " + label + " 是空的：" + path);
  return py::str(text);
}

py::tuple save_local_file_content(const py::object& path_obj, const std::string& text, const std::string& label,
                                  const py::object& logger) {
  std::string path = tp::fspath(path_obj);
  std::string error;
  bool ok = guarded([&] { write_text_atomic(path, text); }, [&](const std::string& err) { error = err; });
  if (ok) {
    report(logger, "info", "✅ 已儲存 " + label + " " + path);
  } else {
    report(logger, "error", "❌ 無法儲存 " + label + " " + path + ": " + error);
  }
  return py::make_tuple(ok, error);
}

// ------------------------------------------------------------------ folders

py::object setup_output_dir(const py::object& folder_obj, const py::object& logger) {
  std::string folder = tp::fspath(folder_obj);
  bool ok = guarded(
      [&] { mod("os").attr("makedirs")(folder, "exist_ok"_a = true); },
      [&](const std::string& err) { report(logger, "error", "❌ 無法建立輸出資料夾 '" + folder + "': " + err); });
  return ok ? py::object(py::str(folder)) : py::object(py::none());
}

std::string setup_output_file(const py::object& folder, const std::string& file_name, const py::object& logger) {
  setup_output_dir(folder, logger);
  return path_join(tp::fspath(folder), file_name);
}

py::object get_resource_path(const py::object& package_name, const py::object& resource_name,
                             const py::object& fallback_dir, const py::object& logger) {
  if (resource_name.is_none()) return py::none();
  std::string resource = str(resource_name);
  if (!package_name.is_none()) {
    py::object found = py::none();
    guarded(
        [&] {
          py::object candidate = mod("importlib.resources").attr("files")(package_name).attr("joinpath")(resource);
          if (candidate.attr("exists")().cast<bool>()) found = py::str(candidate);
        },
        [&](const std::string& err) {
          report(logger, "debug", "🔍 套件資源查詢失敗 (" + str(package_name) + "): " + err);
        });
    if (!found.is_none()) return found;
  }
  if (!fallback_dir.is_none()) {
    std::string candidate = path_join(tp::fspath(fallback_dir), resource);
    if (path_exists(candidate)) return py::str(candidate);
  }
  report(logger, "warning", "⚠️ 找不到資源：" + resource);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(fileIO, m) {
  m.doc() = "YAML configuration, file listings, console choosers, text files and folders.";
  m.def("save_yaml_template", &save_yaml_template, py::arg("text"), py::arg("file_name"));
  m.def("load_yaml_string", &load_yaml_string, py::arg("text"), py::arg("label") = "");
  m.def("load_yaml_config", &load_yaml_config, py::arg("path"));
  m.def("save_yaml_config", &save_yaml_config, py::arg("path"), py::arg("data"), py::arg("logger") = py::none());
  m.def("find_files_with_extensions", &find_files_with_extensions, py::arg("path"), py::arg("extensions") = py::none(),
        py::arg("recursive") = false, py::arg("exclude_paths") = py::none(), py::arg("prefix") = py::none(),
        py::arg("logger") = py::none());
  m.def("interactive_select_files", &interactive_select_files, py::arg("paths"), py::arg("names"),
        py::arg("extension") = "");
  m.def("scan_and_select_files", &scan_and_select_files, py::arg("path"), py::arg("extensions") = py::none(),
        py::arg("exclude_paths") = py::none(), py::arg("label") = "檔案", py::arg("logger") = py::none(),
        py::arg("auto_select_single") = true, py::arg("recursive") = false);
  m.def("select_option", &select_option, py::arg("prompt_text") = "請選擇", py::arg("option_array") = py::list(),
        py::arg("default") = py::none(), py::arg("title") = py::none(), py::arg("default_at_end") = true);
  m.def("load_local_file_content", &load_local_file_content, py::arg("path"), py::arg("label") = "檔案",
        py::arg("logger") = py::none());
  m.def("save_local_file_content", &save_local_file_content, py::arg("path"), py::arg("text"),
        py::arg("label") = "檔案", py::arg("logger") = py::none());
  m.def("setup_output_dir", &setup_output_dir, py::arg("folder"), py::arg("logger") = py::none());
  m.def("setup_output_file", &setup_output_file, py::arg("folder"), py::arg("file_name"),
        py::arg("logger") = py::none());
  m.def("get_resource_path", &get_resource_path, py::arg("package_name") = py::none(),
        py::arg("resource_name") = py::none(), py::arg("fallback_dir") = py::none(), py::arg("logger") = py::none());
}
