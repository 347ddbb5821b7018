// DocShelfApp: one run re-points the documents to their newest files, packs the offline
// archive, offers unlisted files for the index, writes the configuration back and renders
// the index page.
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/run_files.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "common/urls.hpp"
#include "tidepool/doc_shelf/doc_shelf.hpp"

using namespace pybind11::literals;

namespace doc_shelf {

bool is_full_url(const std::string& link) { return tp::is_web_address(link); }

std::string local_href(const std::string& path) {
  if (path == "#" || is_full_url(path)) return path;
  // Each segment encoded on its own: "/" is the one character left as it stands.
  return tp::mod("urllib.parse").attr("quote")(py::str(path), "safe"_a = "/").cast<std::string>();
}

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
// site (a "tidedoc" folder) the same page on the site. Path segments are percent-encoded, so
// "C# guide.html" and "50% done?.md" name the whole file, not a fragment or a query.
std::string card_link(const py::object& file) {
  static const tp::Regex site_prefix(R"((?i)^(.*)/tidedoc)");
  std::string file_url = tp::str(file);
  tp::guarded(
      [&] {
        std::string path = file.cast<std::string>();
        if (path == "#" || tp::starts_with(path, "http://") || tp::starts_with(path, "https://")) return;
        file_url = local_href(path);
        std::string abs_posix = tp::abspath(path);
        if (tp::lower(abs_posix).find("tidedoc") == std::string::npos) return;
        py::object m = site_prefix.search(py::str(abs_posix));
        if (m.is_none()) return;
        std::string prefix_to_replace = tp::group(m, 0);
        file_url = tp::str(module_attr("DOC_SITE_BASE_URL")) + local_href(abs_posix.substr(prefix_to_replace.size()));
        log.debug("🔍 自動偵測：成功將 " + tp::shown_name(path) + " 轉換為 " + tp::shown_name(file_url));
      },
      [&](const std::string& err) {
        log.warning("⚠️ 自動偵測 file_url 發生錯誤: " + err + "，將使用原始路徑。");
        file_url = tp::str(file);
      });
  return file_url;
}

// Another program's index.html (a real site's page) is kept as a numbered backup before
// the index replaces it; pages doc-shelf wrote carry its generator mark.
std::string keep_foreign_page(const std::string& path, const py::object& final_html) {
  if (!tp::is_file(path)) return "";
  std::string old = tp::read_bytes(path).cast<std::string>();
  if (old.find(kGeneratorMark) != std::string::npos) return "";
  std::string backup = tp::keep_numbered_backup(path, final_html.attr("encode")("utf-8"));
  if (!backup.empty()) {
    log.warning("⚠️ 現有的 " + tp::shown_name(path) + " 不是 doc-shelf 產生的頁面，已備份為 " + tp::shown_name(backup));
  }
  return backup;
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

// Whether two paths name the same file (by identity, see common/run_files.hpp).
bool same_file(const std::string& a, const std::string& b) { return tp::RunFiles::same_file(a, b); }

py::list DocShelfApp::drop_config_file(const py::list& files) const {
  if (!has_config_file()) return files;
  const std::string config_file = tp::str(config_path);
  py::list kept;
  for (auto f : files) {
    std::string path = tp::str(f);
    std::string origin = tp::numbered_backup_origin(base_name(path));
    if (same_file(path, config_file) ||
        (!origin.empty() && same_file(tp::path_join(tp::dirname(path), origin), config_file))) {
      continue;
    }
    kept.append(f);
  }
  return kept;
}

void DocShelfApp::check_run_files(const std::string& download_link, const std::string& archive,
                                  const std::vector<std::pair<py::object, std::string>>& listed,
                                  const py::list& found_files) const {
  tp::RunFiles files;
  if (has_config_file()) files.reads(tp::str(config_path), "the configuration file");
  const std::string archive_clean = clean_version(base_name(archive));
  for (const auto& [key, file] : listed) {
    if (py::isinstance<py::str>(key) || file.empty() || file == "#" || is_full_url(file)) continue;
    const std::string setting = "the setting 'document" + tp::str(key) + "_file'";
    files.reads(file, setting);
    // The archive joins the versions of a document whose version-free name it shares: it would
    // replace an older version, or pass for the newest one (and leave the document unpacked).
    if (clean_version(base_name(file)) == archive_clean) {
      throw py::value_error("The setting 'download_link' ('" + tp::shown_name(download_link) +
                            "') names a version of " + setting + " ('" + tp::shown_name(file) +
                            "'): the offline archive would replace or hide that document. " +
                            "Nothing was changed; name another file for the archive.");
    }
  }
  // The files of the folder the archive packs; the archive's own name is the archive (an
  // earlier run's), not a file to pack.
  py::object normpath = tp::mod("os").attr("path").attr("normpath");
  for (auto f : found_files) {
    if (!normpath(f).equal(normpath(archive))) files.reads(tp::str(f), "the file '" + base_name(tp::str(f)) + "'");
  }
  files.writes("index.html", "the index page");
  files.writes(archive, "the offline archive of the setting 'download_link'");
  files.check();
}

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
    tp::echo("\n💬 正在為 [" + tp::shown_name(sel_name) + "] 設定索引資訊：");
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
    log.info("✅ 判斷圖示使用 " + icon + ": " + tp::shown_name(file));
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
        tp::html_escape(py::isinstance<py::str>(download_link) ? local_href(tp::str(download_link))
                                                               : tp::str(download_link)) +
        "\" class=\"download-btn\" download>📥 Download Offline Package (.zip)</a>\n"
        "        </div>";
  }
  py::object final_html = module_attr("INDEX_TEMPLATE")
                              .attr("format")("document_title"_a = doc_title, "document_description"_a = doc_desc,
                                              "cards_html"_a = cards_html, "download_section"_a = download_section);

  py::object out_path = fileIO().attr("setup_output_file")("./", "index.html");
  std::string kept_problem;
  if (!tp::guarded([&] { keep_foreign_page(tp::fspath(out_path), final_html); },
                   [&](const std::string& err) { kept_problem = err; })) {
    return py::make_tuple(false,
                          "Failed to generate index file: the existing page could not be kept (" + kept_problem + ")");
  }
  py::tuple saved = fileIO().attr("save_local_file_content")(out_path, final_html, "label"_a = "HTML 索引",
                                                             "logger"_a = log.object());
  if (tp::truthy(saved[0])) return py::make_tuple(true, "Successfully generated Doc Shelf at: " + tp::str(out_path));
  return py::make_tuple(false, "Failed to generate index file: " + tp::str(saved[1]));
}

py::tuple DocShelfApp::run() {
  log.info("✅ 開始 HTML 索引生成程序。");
  // A documentation site address that the page cannot safely link to fails the run first.
  std::string refused;
  tp::guarded([] { checked_doc_site_base_url(); }, [&](const std::string& err) { refused = err; });
  if (!refused.empty()) {
    log.error("❌ " + refused);
    return py::make_tuple(false, refused);
  }
  py::dict before;  // the configuration as loaded, to write back only what the run changes
  for (auto item : config.attr("items")()) before[item[py::int_(0)]] = item[py::int_(1)];
  py::tuple extracted = extract_docs_and_find_actual_files(config);
  py::dict docs = extracted[0];
  // A found file whose name is no UTF-8 is one failed item: neither packed nor offered.
  tp::FailedItems failed;
  py::list usable_files;
  for (auto f : py::list(extracted[1])) {
    if (tp::is_utf8_name(f)) {
      usable_files.append(f);
      continue;
    }
    log.error("❌ 無法處理檔案 " + tp::shown_name(f) + ": " + tp::kNotUtf8Name);
    failed.add(tp::shown_name(tp::mod("os").attr("path").attr("basename")(f)));
  }
  py::list actual_files = drop_config_file(usable_files);
  const size_t bad_names = failed.size(), found_count = py::len(actual_files) + bad_names;
  std::vector<std::pair<py::object, std::string>> listed;  // every document and its file, as configured
  for (auto item : docs)
    listed.emplace_back(py::reinterpret_borrow<py::object>(item.first),
                        tp::str(tp::get(item.second, "file", py::str(""))));

  // The archive's name comes from the download link, also when the page shows no button.
  py::object link = tp::get(config, "download_link", py::str("package.zip"));
  std::string download_link = "package.zip";
  if (tp::truthy(link) && tp::str(link) != "#") download_link = tp::str(link);
  std::string zip_name = base_name(download_link);
  // The archive is written where the link points ("offline/x.zip" into offline/); a web
  // address cannot be written to, so its archive goes into the working folder.
  std::string zip_folder = "./";
  if (!is_full_url(download_link)) {
    std::vector<std::string> parts = path_parts(download_link);
    if (parts.size() >= 2) zip_folder = join_parts(parts, parts.size() - 1);
  }

  // The archive and the page replace whatever has their names: never the configuration, a
  // document or a version of one; refused before anything is touched.
  const std::string archive = zip_folder == "./" ? zip_name : zip_folder + "/" + zip_name;
  std::string clash;
  tp::guarded([&] { check_run_files(download_link, archive, listed, actual_files); },
              [&](const std::string& err) { clash = err; });
  if (!clash.empty()) {
    log.error("❌ " + clash);
    return py::make_tuple(false, clash);
  }

  bool pack_failed = false;
  py::object zip_path = zip_latest_version_files(actual_files, py::str(zip_name), py::str(zip_folder), &pack_failed);
  if (py::isinstance<py::str>(zip_path) && !tp::str(zip_path).empty() &&
      !already_found(actual_files, tp::str(zip_path))) {
    actual_files.append(zip_path);
  }

  // The download link names the archive and is never re-pointed (update_docs_to_latest_versions);
  // a pack that failed keeps it too, whether or not an archive is there.
  py::str link_key("download_link");
  py::object configured_link = py::none();
  if (docs.contains(link_key)) configured_link = docs[link_key].attr("get")("file");
  py::tuple updated = update_docs_to_latest_versions(docs, actual_files);
  if (pack_failed && !configured_link.is_none() && !docs.contains(link_key)) {
    py::dict record;
    record["file"] = configured_link;
    docs[link_key] = record;
  }
  // The archive is the tool's own: it has its button, and is never offered as a document.
  py::list unlisted_files;
  for (auto f : py::list(updated[1])) {
    if (!same_file(tp::str(f), archive)) unlisted_files.append(f);
  }

  if (py::len(unlisted_files) > 0) {
    log.info("💬 偵測到未在 YAML 中記載且非最新版的檔案列表：" + tp::str(py::repr(unlisted_files)));
    if (has_config_file()) add_unlisted_files(docs, unlisted_files);
  }

  sync_config(docs);
  bool saved = true;
  if (has_config_file()) {
    std::vector<std::string> removed;
    for (const auto& [key, file] : listed) {
      bool is_link = py::isinstance<py::str>(key);
      bool gone = is_link ? !tp::truthy(tp::get(config, "download_link", py::none())) : !docs.contains(key);
      if (gone)
        removed.push_back((is_link ? std::string("download_link") : "document" + tp::str(key)) + " (" + file + ")");
    }
    saved = write_back_config(tp::str(config_path), before, config, removed);
  }
  py::tuple page = render_page(docs);

  // The files that could not be taken, the archive, the configuration written back and the
  // page: whichever failed is named in the run's last line, and what was written stays.
  if (failed.empty() && !pack_failed && saved) return page;
  if (pack_failed) failed.add(zip_name);
  if (!saved) failed.add(tp::fspath(config_path));
  if (!tp::truthy(page[0])) failed.add("index.html");
  const size_t outputs = has_config_file() ? 3 : 2;
  if (bad_names == 0) return py::make_tuple(false, failed.line(outputs, "outputs"));
  const bool outputs_failed = failed.size() > bad_names;
  return py::make_tuple(
      false, failed.line(found_count + (outputs_failed ? outputs : 0), outputs_failed ? "files and outputs" : "files"));
}

void bind_app(py::module_& m) {
  py::class_<DocShelfApp>(
      m, "DocShelfApp", py::dynamic_attr(),
      "Keeps the index page and the offline archive in step with the newest version of each document.")
      .def(py::init<tp::Settings, py::object>(), py::arg("config_dict"), py::arg("config_path") = py::none())
      .def_readwrite("config", &DocShelfApp::config)
      .def_readwrite("config_path", &DocShelfApp::config_path)
      .def(
          "run", [](DocShelfApp& self) -> tp::RunResult { return self.run(); },
          "Builds the archive and the page, updating the configuration; returns (success, message).");
}

}  // namespace doc_shelf
