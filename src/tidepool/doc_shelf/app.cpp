// DocShelfApp: one run re-points the documents to their newest files, packs the offline
// archive, offers unlisted files for the index, writes the configuration back and renders
// the index page.
#include "doc_shelf.hpp"

namespace doc_shelf {

namespace {

using tp::fileIO;

bool is_int_key(const py::handle& key) { return py::isinstance<py::int_>(key) && !py::isinstance<py::bool_>(key); }

std::string document_key(const py::handle& number, const char* field) {
  return "document" + tp::str(number) + "_" + field;
}

// A card field: the record's value, or the fallback when the field is absent or left empty in the YAML.
py::object field_or(const py::handle& record, const char* field, py::object fallback) {
  py::object value = tp::get(record, field, py::none());
  return value.is_none() ? fallback : value;
}

std::string choose_icon(const std::string& combined) {
  auto has = [&](const char* word) { return combined.find(word) != std::string::npos; };
  if (has("log")) return "📟";
  if (has("zip")) return "📦";
  if (has("readme")) return "📜 ";
  if (has("tool")) return "🧰";
  if (has("flowchart") || has("flow_chart")) return "🔀";
  return "📄";  // manuals and documents, and everything else
}

// The card's link: the file itself, or for a file inside the local copy of the documentation
// site (a "tidedoc" folder) the same page on the site.
std::string card_link(const py::object& file) {
  static const tp::Regex site_prefix(R"((?i)^(.*)/tidedoc)");
  std::string file_url = tp::str(file);
  tp::guarded(
      [&] {
        std::string path = file.cast<std::string>();
        if (path == "#" || tp::starts_with(path, "http://") || tp::starts_with(path, "https://")) return;
        std::string abs_posix = tp::abspath(path);
        if (tp::lower(abs_posix).find("tidedoc") == std::string::npos) return;
        py::object m = site_prefix.search(py::str(abs_posix));
        if (m.is_none()) return;
        std::string prefix_to_replace = tp::group(m, 0);
        file_url = tp::replace_all(abs_posix, prefix_to_replace, tp::str(module_attr("DOC_SITE_BASE_URL")));
        log.debug("🔍 自動偵測：成功將 " + path + " 轉換為 " + file_url);
      },
      [&](const std::string& err) {
        log.warning("⚠️ 自動偵測 file_url 發生錯誤: " + err + "，將使用原始路徑。");
        file_url = tp::str(file);
      });
  return file_url;
}

// True when the list already holds this path (an archive left by an earlier run is found
// in the folder; listing it twice would offer the same file twice).
bool already_found(const py::list& files, const std::string& path) {
  std::vector<std::string> want = path_parts(path);
  for (auto f : files) {
    if (py::isinstance<py::str>(f) && path_parts(tp::str(f)) == want) return true;
  }
  return false;
}

}  // namespace

bool DocShelfApp::has_config_file() const {
  if (!py::isinstance<py::str>(config_path) || tp::str(config_path).empty()) return false;
  return tp::path_exists(tp::str(config_path));
}

void DocShelfApp::add_unlisted_files(const py::dict& docs, const py::list& unlisted_files) {
  tp::echo("\n--- 💬 偵測到未被記載的實體檔案，您可以選擇將其加入索引（可輸入多個編號並依序加入，例如: 2,1） ---");
  py::list names;
  for (auto path : unlisted_files) names.append(base_name(tp::str(path)));
  py::object selected = fileIO().attr("interactive_select_files")(unlisted_files, names, "extension"_a = "");
  if (!tp::truthy(selected)) return;

  py::object prompt = tp::mod("click").attr("prompt");
  py::object builtins = tp::mod("builtins");
  for (auto pair : selected) {
    py::tuple chosen = py::tuple(py::reinterpret_borrow<py::object>(pair));
    if (chosen.size() != 2) throw py::value_error("a chosen file must be a (path, name) pair");
    py::object sel_file = chosen[0];
    std::string sel_name = tp::str(chosen[1]);
    tp::echo("\n💬 正在為 [" + sel_name + "] 設定索引資訊：");
    py::object title = prompt("請輸入顯示標題 (document_title)");
    py::object desc = prompt("請輸入描述 (document_description)");

    py::list existing_indices;
    for (auto item : docs) {
      if (is_int_key(item.first)) existing_indices.append(item.first);
    }
    py::object next_idx =
        py::len(existing_indices) == 0 ? py::object(py::int_(1)) : builtins.attr("max")(existing_indices) + py::int_(1);

    config[py::str(document_key(next_idx, "title"))] = title;
    config[py::str(document_key(next_idx, "file"))] = sel_file;
    config[py::str(document_key(next_idx, "description"))] = desc;
    py::dict record;
    record["title"] = title;
    record["file"] = sel_file;
    record["description"] = desc;
    docs[next_idx] = record;
  }
}

void DocShelfApp::sync_config(const py::dict& docs) {
  // The download link follows its record; a record the update dropped empties the link.
  py::str download_key("download_link");
  if (docs.contains(download_key)) {
    py::object updated_download_link = tp::get(docs[download_key], "file", py::none());
    if (!updated_download_link.equal(tp::get(config, "download_link", py::none())))
      config[download_key] = updated_download_link;
    docs.attr("pop")(download_key);
  } else if (config.contains(download_key) && tp::truthy(config[download_key])) {
    config[download_key] = py::str("");
  }

  // Every kept document's file under its plain key.
  for (auto item : docs) {
    if (!is_int_key(item.first) || !item.second.contains("file")) continue;
    config[py::str(document_key(item.first, "file"))] = item.second[py::str("file")];
  }

  // Every key of a document that is gone, however its number is written.
  py::object to_int = tp::mod("builtins").attr("int");
  py::list keys_to_del_from_config;
  for (auto key : py::list(config.attr("keys")())) {
    py::object m = match_document_key(key);
    if (m.is_none()) continue;
    if (!docs.contains(to_int(tp::group(m, 1)))) keys_to_del_from_config.append(key);
  }
  for (auto key : keys_to_del_from_config) config.attr("__delitem__")(key);
}

py::tuple DocShelfApp::render_page(const py::dict& docs) {
  py::object card_template = module_attr("CARD_TEMPLATE");
  std::string cards_html;
  py::list numbers;
  for (auto item : docs) {
    if (is_int_key(item.first)) numbers.append(item.first);
  }
  numbers.attr("sort")();
  for (auto number : numbers) {
    py::object record = docs[number];
    py::object title = field_or(record, "title", py::str("Document " + tp::str(number)));
    py::object description = field_or(record, "description", py::str(""));
    py::object file = field_or(record, "file", py::str("#"));

    std::string combined = tp::lower(tp::str(title) + " " + tp::str(description) + " " + tp::str(file));
    std::string icon = choose_icon(combined);
    log.info("✅ 判斷圖示使用 " + icon + ": " + tp::str(file));
    std::string file_url = card_link(file);

    // Paths are data, not markup: escaped for the link and the tag. Titles and descriptions are
    // the author's own markup and go in as they are.
    cards_html +=
        card_template
            .attr("format")("file_url"_a = tp::html_escape(file_url), "file"_a = tp::html_escape(tp::str(file)),
                            "icon"_a = icon, "title"_a = title, "description"_a = description)
            .cast<std::string>();
  }

  py::object doc_title = field_or(config, "document_title", py::str("Documentation"));
  py::object doc_desc = field_or(config, "document_description", py::str(""));
  py::object download_link = tp::get(config, "download_link", py::none());
  std::string download_section;
  if (tp::truthy(download_link)) {
    download_section =
        "        <div class=\"download-section\">\n"
        "            <a href=\"" +
        tp::html_escape(tp::str(download_link)) +
        "\" class=\"download-btn\" download>📥 Download Offline Package (.zip)</a>\n"
        "        </div>";
  }
  py::object final_html = module_attr("INDEX_TEMPLATE")
                              .attr("format")("document_title"_a = doc_title, "document_description"_a = doc_desc,
                                              "cards_html"_a = cards_html, "download_section"_a = download_section);

  py::object out_path = fileIO().attr("setup_output_file")("./", "index.html");
  py::tuple saved = fileIO().attr("save_local_file_content")(out_path, final_html, "label"_a = "HTML 索引",
                                                             "logger"_a = log.object());
  if (tp::truthy(saved[0])) return py::make_tuple(true, "Successfully generated Doc Shelf at: " + tp::str(out_path));
  return py::make_tuple(false, "Failed to generate index file: " + tp::str(saved[1]));
}

py::tuple DocShelfApp::run() {
  log.info("✅ 開始 HTML 索引生成程序。");
  py::tuple extracted = extract_docs_and_find_actual_files(config);
  py::dict docs = extracted[0];
  py::list actual_files = extracted[1];

  // The archive's name comes from the download link, also when the page shows no button.
  py::object link = tp::get(config, "download_link", py::str("package.zip"));
  std::string download_link = "package.zip";
  if (tp::truthy(link) && tp::str(link) != "#") download_link = tp::str(link);
  std::string zip_name = base_name(download_link);

  py::object zip_path = zip_latest_version_files(actual_files, py::str(zip_name), py::str("./"));
  if (py::isinstance<py::str>(zip_path) && !tp::str(zip_path).empty() &&
      !already_found(actual_files, tp::str(zip_path))) {
    actual_files.append(zip_path);
  }

  py::tuple updated = update_docs_to_latest_versions(docs, actual_files);
  py::list unlisted_files = updated[1];

  if (py::len(unlisted_files) > 0) {
    log.info("💬 偵測到未在 YAML 中記載且非最新版的檔案列表：" + tp::str(py::repr(unlisted_files)));
    if (has_config_file()) add_unlisted_files(docs, unlisted_files);
  }

  sync_config(docs);
  if (has_config_file()) fileIO().attr("save_yaml_config")(config_path, config, "logger"_a = log.object());
  return render_page(docs);
}

void bind_app(py::module_& m) {
  py::class_<DocShelfApp>(
      m, "DocShelfApp", py::dynamic_attr(),
      "Keeps the index page and the offline archive in step with the newest version of each document.")
      .def(py::init<py::object, py::object>(), py::arg("config_dict"), py::arg("config_path") = py::none())
      .def_readwrite("config", &DocShelfApp::config)
      .def_readwrite("config_path", &DocShelfApp::config_path)
      .def("run", &DocShelfApp::run,
           "Builds the archive and the page, updating the configuration; returns (success, message).");
}

}  // namespace doc_shelf
