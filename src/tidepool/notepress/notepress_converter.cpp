// NotepressConverter: chooses the Markdown files and turns each into one page.
#include "common/core.hpp"
#include "common/fences.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/run_files.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/notepress/notepress.hpp"
#include "tidepool/notepress/scan.hpp"

using namespace pybind11::literals;

namespace notepress {

namespace {

using tp::fileIO;

py::list excluded_folders() {
  py::list names;
  for (const char* n : {".venv", "build", "dist", "__pycache__", ".agents"}) names.append(n);
  return names;
}

py::list md_extension() {
  py::list exts;
  exts.append(".md");
  return exts;
}

// A file name of at most 255 bytes: the part before `tail` is cut on a character boundary.
std::string within_name_limit(const std::string& head, const std::string& tail) {
  return tp::cut_utf8(head, tp::kMaxNameBytes - tail.size()) + tail;
}

// The file name of the page: stem, version, watermark text, joined with "_".
std::string output_name(const std::string& md_name, const std::string& version, bool watermark_on,
                        const py::object& wm_text) {
  static const tp::Regex non_word(R"(\W+)");
  std::string name = tp::splitext(tp::basename(md_name)).first;
  if (!version.empty()) name += "_" + tp::replace_all(tp::replace_all(version, "/", "_"), "\\", "_");
  if (watermark_on && tp::truthy(wm_text)) {
    std::string part = py::str(non_word.sub("_", py::str(tp::str(wm_text)))).attr("strip")("_").cast<std::string>();
    if (!part.empty()) name += "_" + part;
  }
  return within_name_limit(name, ".html");
}

[[noreturn]] void type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw py::error_already_set();
}

// How a wrong value is named in a message: its YAML kind, and a short text quoted.
std::string kind_of(const py::handle& value) {
  if (value.is_none()) return "null";
  if (py::isinstance<py::bool_>(value)) return "a true/false value";
  if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) return "a number (" + tp::str(value) + ")";
  if (py::isinstance<py::str>(value)) {
    std::string text = tp::str(py::repr(value));
    return "the text " + (text.size() > 60 ? text.substr(0, 57) + "..." : text);
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) return "a list";
  if (tp::is_mapping(value)) return "a mapping";
  return tp::str(py::type::of(value).attr("__name__"));
}

// A folder setting: a path given as text; "~" at its start is the home folder.
py::object path_setting(const py::object& section, const char* key) {
  py::object value = tp::get(section, key, py::str("./"));
  if (py::isinstance(value, tp::mod("os").attr("PathLike"))) value = tp::mod("os").attr("fspath")(value);
  if (!py::isinstance<py::str>(value)) {
    type_error(std::string("The setting '") + key + "' must be a folder path given as text, not " + kind_of(value) +
               ".");
  }
  return tp::expand_home(value);
}

// A switch: true or false (a number counts by its value, null as false).
py::object switch_setting(const py::object& section, const char* key, bool fallback) {
  py::object value = tp::get(section, key, py::bool_(fallback));
  if (!value.is_none() && !py::isinstance<py::int_>(value)) {
    type_error(std::string("The setting '") + key + "' must be true or false, not " + kind_of(value) + ".");
  }
  return value;
}

// click.confirm with yes as default. End of input stays an error of the question (the
// caller goes on as if the answer were no); an interrupt ends the whole run, as click's
// own "Aborted!", before anything is converted or written.
bool confirm(const std::string& question) {
  py::module_ click = tp::mod("click");
  try {
    return click.attr("confirm")(question, "default"_a = true).cast<bool>();
  } catch (py::error_already_set& e) {
    if (!e.matches(click.attr("exceptions").attr("Abort").ptr())) throw;
    py::object cause = e.value().attr("__context__");
    if (!cause.is_none() && py::isinstance(cause, py::handle(PyExc_KeyboardInterrupt))) {
      PyErr_SetObject(PyExc_KeyboardInterrupt, cause.ptr());
      throw py::error_already_set();
    }
    throw;
  }
}

}  // namespace

NotepressConverter::NotepressConverter(const py::object& config_dict) {
  if (!config_dict.is_none() && !tp::is_mapping(config_dict)) {
    type_error("The configuration must be a mapping with a 'config' section, not " + kind_of(config_dict) + ".");
  }
  py::object section = config_dict.is_none() ? py::dict() : tp::get(config_dict, "config", py::dict());
  if (section.is_none()) section = py::dict();  // "config:" left empty
  if (!tp::is_mapping(section)) {
    type_error("The 'config' section of the configuration must be a mapping of settings, not " + kind_of(section) +
               ".");
  }
  config = section;
  // Each setting is checked here, before anything uses it: a wrong shape is named at once.
  input_path = path_setting(section, "input_path");
  output_path = path_setting(section, "output_path");
  embed_images = switch_setting(section, "embed_images", true);
  watermark_enable = switch_setting(section, "watermark_enable", false);
  watermark_text = tp::get(section, "watermark_text", py::str("CONFIDENTIAL"));
  if (!watermark_text.is_none() && !py::isinstance<py::str>(watermark_text) &&
      !py::isinstance<py::int_>(watermark_text) && !py::isinstance<py::float_>(watermark_text)) {
    type_error("The setting 'watermark_text' must be a text, not " + kind_of(watermark_text) + ".");
  }
  is_debug = tp::env_is("PYCLI_DEBUG", "1");
}

py::list NotepressConverter::choose_files(const py::object& target_file) {
  py::list selected;
  if (tp::truthy(target_file)) {
    std::string target = tp::fspath(target_file);
    selected.append(py::make_tuple(tp::absolute_where_possible(target), tp::basename(target)));
    log.info("✅ 已手動指定處理單一檔案：" + tp::shown_name(target));
    return selected;
  }

  // Offer the newest Markdown file of the input folder first.
  tp::guarded(
      [&] {
        py::tuple found = fileIO().attr("find_files_with_extensions")(
            input_path, "extensions"_a = md_extension(), "recursive"_a = false, "exclude_paths"_a = excluded_folders(),
            "logger"_a = log.object());
        py::list paths = found[0];
        if (py::len(paths) == 0) return;
        py::object getmtime = tp::mod("os").attr("path").attr("getmtime");
        py::object newest = paths[0];
        double newest_time = getmtime(newest).cast<double>();
        for (auto p : paths) {
          double t = getmtime(p).cast<double>();
          if (t > newest_time) {
            newest_time = t;
            newest = py::reinterpret_borrow<py::object>(p);
          }
        }
        std::string name = tp::name_text(tp::mod("os").attr("path").attr("basename")(newest));
        bool use = confirm("💬 偵測到最新 Markdown 檔案：" + tp::shown_name(name) + "，是否直接使用？");
        if (use) {
          selected.append(py::make_tuple(newest, name));
          log.info("✅ 使用者確認使用最新 Markdown 檔案：" + tp::shown_name(name));
        }
      },
      [](const std::string& err) {
        log.warning("⚠️ 偵測最新 Markdown 檔案時發生異常: " + (err.empty() ? "EOFError" : err));
      });

  if (py::len(selected) == 0) {
    py::object chosen = fileIO().attr("scan_and_select_files")(
        input_path, "extensions"_a = md_extension(), "exclude_paths"_a = excluded_folders(),
        "label"_a = "Markdown 檔案", "logger"_a = log.object(), "auto_select_single"_a = true);
    if (tp::truthy(chosen)) selected = py::list(chosen);
  }
  return selected;
}

bool NotepressConverter::convert_file(const std::string& md_file, const std::string& md_name, const py::object& encoder,
                                      tp::RunFiles& files) {
  log.info("✅ 正在處理: " + tp::shown_name(md_file));
  py::object loaded = fileIO().attr("load_local_file_content")(md_file, "label"_a = "Markdown 檔案: " + md_name,
                                                               "logger"_a = log.object());
  if (!tp::truthy(loaded)) return false;  // unreadable or empty: the library has said why

  PreparedText prepared = prepare_text(tp::str(loaded));
  const std::string& version_str = prepared.version;

  if (is_debug) {
    std::string debug_md_path =
        fileIO()
            .attr("setup_output_file")(output_path, within_name_limit(md_name, "_debug.md"), "logger"_a = log.object())
            .cast<std::string>();
    files.check_write(debug_md_path, "the debug copy of '" + md_name + "'");
    fileIO().attr("save_local_file_content")(debug_md_path, prepared.after_toc,
                                             "label"_a = "Markdown 偵錯檔: " + md_name, "logger"_a = log.object());
    log.debug("[" + tp::shown_name(md_name) + "] 已儲存預處理之 Markdown 至 " + tp::shown_name(debug_md_path));
  }

  std::string md_content = std::move(prepared.normalised);
  py::tuple protected_parts = protect_markdown_code_and_math(md_content);
  py::list code_placeholders = protected_parts[1];
  py::list math_placeholders = protected_parts[2];

  py::list extensions;
  for (const char* ext : {"fenced_code", "tables", "toc", "md_in_html", "sane_lists", "nl2br"}) extensions.append(ext);
  std::string html_body =
      tp::mod("markdown")
          .attr("markdown")(tp::endless_markup_as_text(tp::str(protected_parts[0])), "extensions"_a = extensions)
          .cast<std::string>();

  html_body = restore_markdown_code_and_math(html_body, code_placeholders, math_placeholders);
  // No character of the placeholders ever reaches a page: one the renderer cut could not be put
  // back, and the code or formula it stood for would be missing.
  if (scan::holds_private(html_body)) {
    tp::raise(PyExc_ValueError, "Markdown 轉換器截斷了程式碼或公式的佔位字元，頁面無法完整還原，未寫入 HTML 頁面。");
  }
  html_body = process_mermaid_charts(html_body);
  html_body = process_wavedrom_charts(html_body);
  html_body = process_markdown_alerts(html_body);
  if (tp::truthy(embed_images)) html_body = embed_images_in_html(html_body, md_file, encoder, is_debug);

  bool watermark_on = tp::truthy(watermark_enable);
  py::object page_watermark = watermark_on ? watermark_text : py::object(py::str(""));
  std::string page = generate_final_html(md_name, html_body, page_watermark);

  if (!version_str.empty()) {
    log.info("✅ 成功找到版本號碼: " + version_str);
  } else {
    log.info("🔍 未在 Markdown 中找到版本號碼");
  }

  std::string out_path =
      fileIO()
          .attr("setup_output_file")(output_path, output_name(md_name, version_str, watermark_on, watermark_text))
          .cast<std::string>();
  // A page never replaces a file the run reads, nor a page written before it in this run.
  files.check_write(out_path, "the page of '" + md_name + "'");
  py::tuple saved = fileIO().attr("save_local_file_content")(out_path, page, "label"_a = "HTML 頁面:");
  return tp::truthy(saved[0]);
}

py::tuple NotepressConverter::run(const py::object& target_file, const py::object& encoder) {
  log.info("✅ 開始 Notepress 轉換程序。輸入路徑：" + tp::shown_name(input_path));
  // A script server that a page cannot safely load from fails the run before any page is made.
  std::string refused;
  tp::guarded([] { cdn_base(); }, [&](const std::string& err) { refused = err; });
  if (!refused.empty()) {
    log.error("❌ " + refused);
    return py::make_tuple(false, refused);
  }
  fileIO().attr("setup_output_dir")(output_path, "logger"_a = log.object());

  py::list selected_files = choose_files(target_file);
  if (py::len(selected_files) == 0) {
    log.error("❌ 使用者未選擇任何 Markdown 檔案，或該路徑下無檔案。");
    return py::make_tuple(false, "使用者取消或未找到檔案");
  }
  if (is_debug)
    log.debug("偵錯模式已開啟。找到並選擇了 " + std::to_string(py::len(selected_files)) + " 個 Markdown 檔案。");

  tp::RunFiles files;
  for (auto pair : selected_files) {
    py::tuple item = py::reinterpret_borrow<py::tuple>(pair);
    if (tp::is_utf8_name(item[0])) files.reads(tp::str(item[0]), "the Markdown file '" + tp::str(item[1]) + "'");
  }
  std::vector<std::string> failed;
  for (auto pair : selected_files) {
    py::tuple item = py::reinterpret_borrow<py::tuple>(pair);
    const std::string md_name = tp::name_text(item[1]);
    bool ok = false;
    if (!tp::is_utf8_name(item[0])) {
      // One failed file, named with its bytes escaped; the others are done.
      log.error("❌ 處理 " + tp::shown_name(item[0]) + " 失敗: " + tp::kNotUtf8Name);
    } else {
      const std::string md_file = tp::str(item[0]);
      tp::guarded([&] { ok = convert_file(md_file, md_name, encoder, files); },
                  [&](const std::string& err) { log.error("❌ 處理 " + tp::shown_name(md_file) + " 失敗: " + err); });
    }
    if (!ok) failed.push_back(md_name);
  }
  if (!failed.empty()) {
    // Only the files without a page are counted and named; the pages written stay.
    std::string names;
    for (const auto& name : failed) names += (names.empty() ? "" : "、") + tp::shown_name(name);
    return py::make_tuple(false, "共 " + std::to_string(py::len(selected_files)) + " 個檔案中有 " +
                                     std::to_string(failed.size()) + " 個未產生 HTML 頁面：" + names);
  }
  return py::make_tuple(true, "notepress 執行成功。");
}

void bind_converter(py::module_& m) {
  py::class_<NotepressConverter>(m, "NotepressConverter",
                                 "Turns Notion-exported Markdown files into self-contained HTML pages.")
      .def(py::init<const tp::Settings&>(), py::arg("config_dict"))
      .def("_encode_image_base64", &NotepressConverter::encode_image, py::arg("img_path"))
      .def(
          "run",
          [](py::object self, const py::object& target_file) -> tp::RunResult {
            return self.cast<NotepressConverter&>().run(target_file, self.attr("_encode_image_base64"));
          },
          py::arg("target_file") = py::none())
      .def_readwrite("config", &NotepressConverter::config)
      .def_readwrite("input_path", &NotepressConverter::input_path)
      .def_readwrite("output_path", &NotepressConverter::output_path)
      .def_readwrite("embed_images", &NotepressConverter::embed_images)
      .def_readwrite("watermark_enable", &NotepressConverter::watermark_enable)
      .def_readwrite("watermark_text", &NotepressConverter::watermark_text)
      .def_readwrite("is_debug", &NotepressConverter::is_debug);
}

}  // namespace notepress
