// The forced move of fileMg: a file moved to its new place with a copy kept aside, never
// replacing what is there.
#include "common/files.hpp"
#include "common/paths.hpp"
#include "tidekit/files/files.hpp"

using namespace pybind11::literals;

namespace files {

namespace {

// A free name for a backup: the name itself, else "stem (1).ext", "stem (2).ext", ...
std::string free_backup_name(const std::string& path) {
  if (!tp::path_exists(path)) return path;
  auto [stem, ext] = tp::splitext(path);
  for (int n = 1;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!tp::path_exists(candidate)) return candidate;
  }
}

}  // namespace

std::string move_file_force(const tp::PathArg& src_obj, const tp::PathArg& dest_obj,
                            const tp::OptionalPath& backup_obj) {
  std::string src = tp::fspath(src_obj), dest = tp::fspath(dest_obj);
  py::module_ os = tp::mod("os");
  if (!tp::is_file(src)) {
    // raises the usual FileNotFoundError / IsADirectoryError
    tp::mod("builtins").attr("open")(src, "rb").attr("close")();
  }
  std::string dest_dir = tp::dirname(dest);
  if (!dest_dir.empty()) os.attr("makedirs")(dest_dir, "exist_ok"_a = true);
  if (tp::path_exists(dest) || os.attr("path").attr("islink")(dest).cast<bool>()) {
    PyErr_SetObject(PyExc_FileExistsError,
                    py::make_tuple(tp::mod("errno").attr("EEXIST"), "Destination already exists", dest).ptr());
    throw py::error_already_set();
  }
  std::string backup;
  if (!backup_obj.is_none()) {
    std::string wanted = tp::fspath(backup_obj);
    std::string backup_dir = tp::dirname(wanted);
    if (!backup_dir.empty()) os.attr("makedirs")(backup_dir, "exist_ok"_a = true);
    backup = free_backup_name(wanted);
    tp::copy_exclusive(src, backup);  // a backup that appears meanwhile is never overwritten
  }
  try {
    tp::rename_no_replace(src, dest);
  } catch (py::error_already_set&) {
    if (!backup.empty()) os.attr("remove")(backup);
    throw;
  }
  return dest;
}

}  // namespace files
