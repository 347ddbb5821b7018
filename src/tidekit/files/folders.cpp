// Output folders and paths, folder and file checks, and package resources.
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "tidekit/files/files.hpp"

using namespace pybind11::literals;

namespace files {

using tp::fspath;
using tp::mod;

// An existing folder counts as success (exist_ok); a failure such as a file in the way is logged
// to the caller's logger and becomes None instead of an exception.
tp::OptionalText setup_output_dir(const tp::PathArg& folder_obj, const LoggerArg& logger) {
  std::string folder = fspath(folder_obj);
  bool ok = tp::guarded([&] { mod("os").attr("makedirs")(folder, "exist_ok"_a = true); },
                        [&](const std::string& err) {
                          report(logger, "error", "❌ 無法建立輸出資料夾 '" + tp::shown_name(folder) + "': " + err);
                        });
  return ok ? py::object(py::str(folder)) : py::object(py::none());
}

std::string setup_output_file(const tp::PathArg& folder, const std::string& file_name, const LoggerArg& logger) {
  // The result of setup_output_dir is not checked: the joined path is returned even when the
  // folder could not be made, and only the log shows it.
  setup_output_dir(folder, logger);
  return tp::path_join(fspath(folder), file_name);
}

tp::OptionalText get_resource_path(const tp::Typed<"str | types.ModuleType | None">& package_name,
                                   const tp::OptionalText& resource_name, const tp::OptionalPath& fallback_dir,
                                   const LoggerArg& logger) {
  if (resource_name.is_none()) return py::none();
  std::string resource = tp::str(resource_name);
  if (!package_name.is_none()) {
    py::object found = py::none();
    // A lookup that raises (a package that cannot be imported, say) only gives a debug line, so
    // the fallback folder is still tried.
    tp::guarded(
        [&] {
          py::object candidate = mod("importlib.resources").attr("files")(package_name).attr("joinpath")(resource);
          if (candidate.attr("exists")().cast<bool>()) found = py::str(candidate);
        },
        [&](const std::string& err) {
          report(logger, "debug", "🔍 套件資源查詢失敗 (" + tp::str(package_name) + "): " + err);
        });
    if (!found.is_none()) return found;
  }
  if (!fallback_dir.is_none()) {
    std::string candidate = tp::path_join(fspath(fallback_dir), resource);
    if (tp::path_exists(candidate)) return py::str(candidate);
  }
  // Reached only when neither the package nor the fallback folder holds the resource.
  report(logger, "warning", "⚠️ 找不到資源：" + resource);
  return py::none();
}

int check_file_or_dir(const tp::PathArg& path_obj) {
  std::string path = fspath(path_obj);
  if (!tp::path_exists(path)) return 1;
  if (!tp::is_dir(path)) return 2;
  py::module_ os = mod("os");
  // Listing a folder needs read permission and entering it needs execute, so os.access is asked
  // for both.
  if (!os.attr("access")(path, os.attr("R_OK").cast<int>() | os.attr("X_OK").cast<int>()).cast<bool>()) return 3;
  return 0;
}

bool check_file_exists(const tp::PathArg& path_obj, const Extensions& allowed_extensions) {
  std::string path = fspath(path_obj);
  return tp::is_file(path) && has_extension(tp::basename(path), normalise_extensions(allowed_extensions));
}

std::string get_folder_from_path(const tp::PathArg& path_obj) {
  std::string path = fspath(path_obj);
  if (tp::is_dir(path)) return path;
  std::string folder = tp::dirname(path);
  // For "notes.txt" dirname is empty, giving "."; for "docs/notes.txt" it is "docs". A path that
  // does not exist is treated as a file.
  return folder.empty() ? std::string(".") : folder;
}

std::string get_output_file_path(const tp::PathArg& folder_obj, const std::string& name) {
  std::string folder = fspath(folder_obj);
  // An empty folder means the current one, and makedirs("") would fail, so it is skipped; unlike
  // setup_output_dir, a failure here raises.
  if (!folder.empty()) mod("os").attr("makedirs")(folder, "exist_ok"_a = true);
  return tp::path_join(folder, name);
}

std::string generate_output_path(const tp::PathArg& folder_obj, const std::string& sub) {
  return tp::path_join(fspath(folder_obj), sub);
}

}  // namespace files
