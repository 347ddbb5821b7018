// Version keys, version-free names, and the document table kept pointed at the newest
// version of each file of the working folder.
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/run_files.hpp"
#include "common/text.hpp"
#include "tidepool/doc_shelf/doc_shelf.hpp"

#include <map>
#include <set>

using namespace pybind11::literals;

namespace doc_shelf {

namespace {

const tp::Regex marker_removal(R"((?i)[-_]v\d+(?:\.\d+)*)");
const tp::Regex marker_reading(R"((?i)[-_]v(\d+(?:\.\d+)*))");
const tp::Regex document_key(R"(document(\d+)_(title|file|description))");

using tp::fileIO;

bool is_text(const py::handle& obj) { return py::isinstance<py::str>(obj); }

// A value that counts as not set: None, False, 0, "", [], {}.
bool is_empty(const py::handle& obj) { return !tp::truthy(obj); }

}  // namespace

// ------------------------------------------------------------------ paths

std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && path[0] == '/') parts.emplace_back("/");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

std::string base_name(const std::string& path) {
  std::vector<std::string> parts = path_parts(path);
  if (parts.empty() || parts.back() == "/") return "";
  return parts.back();
}

std::pair<std::string, std::string> split_suffix(const std::string& base) {
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return {base, ""};
  return {base.substr(0, dot), base.substr(dot)};
}

std::string join_parts(const std::vector<std::string>& parts, size_t count) {
  if (count == 0) return ".";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i == 0 && parts[0] == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

// ------------------------------------------------------------------ version keys

bool VersionKey::operator<(const VersionKey& other) const {
  auto number_less = [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  return std::lexicographical_compare(parts.begin(), parts.end(), other.parts.begin(), other.parts.end(), number_less);
}

VersionKey version_key(const std::string& name) {
  VersionKey key{{"0"}};
  py::object m = marker_reading.search(py::str(name));
  if (m.is_none()) return key;
  py::object to_int = tp::mod("builtins").attr("int");
  VersionKey read;
  bool ok = tp::guarded(
      [&] {
        // int() takes the digits of every script; a run too long for it leaves the key at 0.
        for (auto part : py::str(tp::group(m, 1)).attr("split")(".")) read.parts.push_back(tp::str(to_int(part)));
      },
      [](const std::string&) {});
  return ok ? read : key;
}

py::list version_key_list(const std::string& name) {
  py::list out;
  py::object to_int = tp::mod("builtins").attr("int");
  for (const std::string& part : version_key(name).parts) out.append(to_int(part));
  return out;
}

std::string clean_version(const std::string& name) {
  auto [stem, suffix] = split_suffix(base_name(name));
  return tp::lower(marker_removal.sub("", py::str(stem)) + suffix);
}

// ------------------------------------------------------------------ extraction

py::object match_document_key(const py::handle& key) {
  if (!is_text(key)) return py::none();  // a number or a date as key is never a document key
  return document_key.match(py::reinterpret_borrow<py::str>(key));
}

py::tuple extract_docs_and_find_actual_files(const py::object& config_dict) {
  py::dict docs;
  py::object to_int = tp::mod("builtins").attr("int");
  for (auto item : config_dict.attr("items")()) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    py::object m = match_document_key(kv[0]);
    if (m.is_none()) continue;
    std::string field = tp::group(m, 2);
    py::object value = kv[1];
    if (field == "file" && !is_empty(value) && !is_text(value)) {
      throw py::type_error("The setting '" + tp::shown_name(kv[0]) + "' must be a path or a web address (text), not " +
                           tp::str(py::type::of(value).attr("__name__")) + ": " + tp::str(py::repr(value)));
    }
    py::object number = to_int(tp::group(m, 1));
    if (!docs.contains(number)) docs[number] = py::dict();
    docs[number][py::str(field)] = value;
  }

  py::list actual_files;
  tp::guarded(
      [&] {
        py::list exclude;
        exclude.append("index.html");
        py::object found =
            fileIO().attr("find_files_with_extensions")("./", "extensions"_a = py::none(), "recursive"_a = false,
                                                        "exclude_paths"_a = exclude, "logger"_a = log.object());
        py::object paths = found[py::int_(0)];
        if (!tp::truthy(paths)) return;
        py::list kept;
        for (auto p : paths) {
          // A name that is no UTF-8 is kept as found: the run makes it one failed item.
          if (!tp::is_utf8_name(p)) {
            kept.append(p);
            continue;
          }
          // The tool's own files are never documents: the page, the YAML descriptions, and the
          // numbered backups the tool keeps of them (index.html.bak, config.yaml.1.bak).
          std::string base = base_name(tp::str(p));
          std::string origin = tp::numbered_backup_origin(base);
          std::string own = origin.empty() ? base : origin;
          std::string suffix = tp::lower(split_suffix(own).second);
          if (suffix == ".yaml" || suffix == ".yml" || own == "index.html") continue;
          if (!tp::link_stays_inside(tp::str(p), "./")) {
            log.warning("⚠️ 略過指向資料夾外的連結：" + tp::shown_name(p));
            continue;
          }
          kept.append(p);
        }
        actual_files = kept;
      },
      [&](const std::string& err) { log.warning("⚠️ 尋找實體檔案失敗: " + err); });

  py::object download_link = tp::get(config_dict, "download_link", py::str(""));
  if (!is_empty(download_link)) {
    if (!is_text(download_link)) {
      throw py::type_error("The setting 'download_link' must be a path or a web address (text), not " +
                           tp::str(py::type::of(download_link).attr("__name__")) + ": " +
                           tp::str(py::repr(download_link)));
    }
    py::dict record;
    record["file"] = download_link;
    docs["download_link"] = record;
  }
  return py::make_tuple(docs, actual_files);
}

// ------------------------------------------------------------------ update

std::vector<FoundFile> describe_files(const py::object& files) {
  std::vector<FoundFile> out;
  for (auto item : files) {
    if (!is_text(item)) {
      throw py::type_error("a found file must be a path text, not " + tp::str(py::type::of(item).attr("__name__")));
    }
    FoundFile f;
    f.path = py::reinterpret_borrow<py::object>(item);
    f.text = tp::str(item);
    std::string base = base_name(f.text);
    f.clean = clean_version(base);
    f.key = version_key(base);
    out.push_back(std::move(f));
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return out;
}

// The newest of the given files (indices into `files`); the first one wins a tie.
size_t newest_file(const std::vector<FoundFile>& files, const std::vector<size_t>& group) {
  size_t best = group.front();
  for (size_t i : group) {
    if (files[best].key < files[i].key) best = i;
  }
  return best;
}

py::tuple update_docs_to_latest_versions(const py::object& docs, const py::object& actual_files) {
  std::vector<FoundFile> files = describe_files(actual_files);
  std::map<std::string, std::vector<size_t>> by_clean;  // version-free name -> found files, in order
  for (size_t i = 0; i < files.size(); ++i) by_clean[files[i].clean].push_back(i);

  std::set<std::string> yaml_cleans;
  for (auto item : docs.attr("items")()) {
    py::object value = tp::get(item[py::int_(1)], "file", py::none());
    if (is_empty(value) || tp::str(value) == "#") continue;
    yaml_cleans.insert(clean_version(base_name(tp::str(value))));
  }

  std::set<std::string> used_best_files;  // paths chosen as newest

  // The newest found file for a configured value: a new value, the value itself, or None. The
  // download link names the archive the run writes: it is matched (its versions are no
  // unlisted files) but never re-pointed, or the next run's archive would take the name of
  // another file.
  auto find_best_matching_file = [&](const std::string& original_path, const std::string& label,
                                     bool keep_value) -> py::object {
    if (original_path.empty() || original_path == "#" || tp::starts_with(original_path, "http://") ||
        tp::starts_with(original_path, "https://")) {
      return py::str(original_path);
    }
    std::string target_clean = clean_version(base_name(original_path));
    auto hit = by_clean.find(target_clean);
    if (hit != by_clean.end()) {
      size_t best = newest_file(files, hit->second);
      used_best_files.insert(files[best].text);
      if (keep_value) return py::str(original_path);
      std::vector<std::string> parts = path_parts(original_path);
      std::string best_name = base_name(files[best].text);
      std::string new_value = best_name;
      if (parts.size() >= 2) {
        // The configured folder stays where the newest version lies in it (a link to the
        // working folder, the working folder written in full); else the value points at the
        // newest version where it really is.
        std::string parent = join_parts(parts, parts.size() - 1);
        std::string in_folder = parent + (parent.back() == '/' ? "" : "/") + best_name;
        if (tp::RunFiles::same_file(in_folder, files[best].text)) new_value = in_folder;
      }
      if (new_value != original_path) {
        log.info("✅ 自動匹配" + label + "：將 " + tp::shown_name(original_path) + " 更新為最新版本 " +
                 tp::shown_name(new_value));
      }
      return py::str(new_value);
    }
    if (tp::path_exists(original_path)) {
      log.info("✅ 保留已存在的實體" + label + "路徑：" + tp::shown_name(original_path));
      return py::str(original_path);
    }
    log.warning("⚠️ 找不到與 " + tp::shown_name(original_path) + " 匹配的實體檔案，將其自索引中移除。");
    return py::none();
  };

  py::list to_remove;
  for (auto item : py::list(docs.attr("items")())) {
    py::object key = item[py::int_(0)];
    py::object record = item[py::int_(1)];
    py::object value = tp::get(record, "file", py::none());
    if (is_empty(value)) continue;
    const bool is_link = is_text(key) && tp::str(key) == "download_link";
    std::string label = is_link ? "下載檔案" : "檔案";
    std::string original = tp::str(value);
    py::object found = find_best_matching_file(original, label, is_link);
    if (found.is_none()) {
      to_remove.append(key);
    } else if (tp::str(found) != original) {
      record[py::str("file")] = found;
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  for (auto key : to_remove) docs.attr("pop")(key);

  py::list unlisted_files;
  for (size_t i = 0; i < files.size(); ++i) {
    if (yaml_cleans.count(files[i].clean) == 0 && used_best_files.count(files[i].text) == 0)
      unlisted_files.append(files[i].path);
  }
  return py::make_tuple(docs, unlisted_files);
}

}  // namespace doc_shelf
