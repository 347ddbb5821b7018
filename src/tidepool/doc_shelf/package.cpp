// The offline package: the newest version of every file of the folder, flat in one zip archive.
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "tidepool/doc_shelf/doc_shelf.hpp"

#include <map>

using namespace pybind11::literals;

namespace doc_shelf {

namespace {

// An existing file of the archive's name is only ever replaced when it is itself a zip
// archive: a download link that names a page or a README must not cost that file.
void check_replaceable(const std::string& out_path) {
  if (!tp::path_exists(out_path)) return;
  if (tp::is_dir(out_path)) throw py::value_error("'" + tp::shown_name(out_path) + "' is a folder, not a zip archive");
  if (!tp::mod("zipfile").attr("is_zipfile")(out_path).cast<bool>()) {
    throw py::value_error("'" + tp::shown_name(out_path) + "' exists and is not a zip archive; it is left as it is");
  }
}

}  // namespace

py::object zip_latest_version_files(const py::object& actual_files, const py::object& zip_name,
                                    const py::object& output_dir, bool* failed) {
  if (failed) *failed = false;
  // A link is packed only when its target lies inside the folder being worked on.
  std::vector<FoundFile> files;
  for (auto& f : describe_files(actual_files)) {
    if (tp::link_stays_inside(f.text, ".")) {
      files.push_back(std::move(f));
    } else {
      log.warning("⚠️ 略過指向資料夾外的連結：" + tp::shown_name(f.text));
    }
  }
  // Group by version-free name (groups in order of first occurrence) and keep the newest of each.
  std::vector<std::vector<size_t>> groups;
  std::map<std::string, size_t> group_of;
  for (size_t i = 0; i < files.size(); ++i) {
    auto [it, fresh] = group_of.try_emplace(files[i].clean, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }

  // The archive's own name is never packed into it.
  std::string zip_basename = base_name(tp::str(zip_name));
  std::string zip_lower = tp::lower(zip_basename);
  std::vector<size_t> files_to_zip;
  for (const auto& group : groups) {
    size_t best = newest_file(files, group);
    if (tp::lower(base_name(files[best].text)) != zip_lower) files_to_zip.push_back(best);
  }

  // Nothing to pack: an existing archive stays as it is.
  if (files_to_zip.empty()) {
    log.warning("⚠️ 沒有任何需要打包的檔案。");
    return py::none();
  }

  // The output folder, with every missing folder above it.
  std::vector<std::string> out_parts = path_parts(tp::str(output_dir) + "/" + zip_basename);
  std::string out_path = join_parts(out_parts, out_parts.size());
  std::string parent = join_parts(out_parts, out_parts.empty() ? 0 : out_parts.size() - 1);
  tp::mod("os").attr("makedirs")(parent, "exist_ok"_a = true);

  // The archive is written beside its final place and renamed over it only when it is
  // complete, so a failed pack leaves the previous archive as it was.
  size_t count = 0;
  bool ok = tp::guarded(
      [&] {
        log.info("📦 正在打包最新檔案至壓縮檔：" + tp::shown_name(out_path) + " ...");
        check_replaceable(out_path);
        py::module_ zipfile = tp::mod("zipfile");
        tp::write_atomic(out_path, [&](const std::string& tmp) {
          // Files dated before 1980 are stored with the earliest date a zip entry can hold.
          py::object archive = zipfile.attr("ZipFile")(tmp, "w", "compression"_a = zipfile.attr("ZIP_DEFLATED"),
                                                       "strict_timestamps"_a = false);
          try {
            for (size_t i : files_to_zip) {
              archive.attr("write")(files[i].path, "arcname"_a = base_name(files[i].text));
              log.info("✅ 已加入壓縮包: " + tp::shown_name(files[i].text));
            }
          } catch (py::error_already_set&) {
            archive.attr("close")();
            throw;
          }
          archive.attr("close")();
        });
        count = files_to_zip.size();
      },
      [&](const std::string& err) { log.error("❌ 打包壓縮檔失敗: " + err); });
  if (!ok) {
    if (failed) *failed = true;
    return py::none();
  }

  log.info("🎉 成功建立壓縮包，共打包 " + std::to_string(count) + " 個檔案！");
  return py::str(out_path);
}

}  // namespace doc_shelf
