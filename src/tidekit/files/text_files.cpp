// Text files read and written whole (UTF-8; written through a temporary file and a rename).
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "tidekit/files/files.hpp"

namespace files {

tp::OptionalText load_local_file_content(const tp::PathArg& path_obj, const std::string& label,
                                         const LoggerArg& logger) {
  std::string path = tp::fspath(path_obj);
  // A folder and a missing path both fail this test, and both are reported as not found.
  if (!tp::is_file(path)) {
    report(logger, "error", "❌ 找不到" + tp::shown_name(label) + "：" + tp::shown_name(path));
    return py::none();
  }
  std::string text;
  // A read failure is logged with the label and path, and the caller gets None rather than an
  // exception.
  bool ok = tp::guarded([&] { text = tp::read_text(path); },
                        [&](const std::string& err) {
                          report(logger, "error",
                                 "❌ 無法讀取" + tp::shown_name(label) + " (" + tp::shown_name(path) + "): " + err);
                        });
  if (!ok) return py::none();
  // An empty file is still returned as an empty string after the warning, so None stays the sign
  // of failure.
  if (text.empty()) report(logger, "warning", "⚠️ " + tp::shown_name(label) + " 是空的：" + tp::shown_name(path));
  return py::str(text);
}

typing::Tuple<bool, py::str> save_local_file_content(const tp::PathArg& path_obj, const std::string& text,
                                                     const std::string& label, const LoggerArg& logger) {
  std::string path = tp::fspath(path_obj);
  std::string error;
  // The error text is kept rather than logged inside guarded, so it can be both logged below and
  // returned.
  bool ok = tp::guarded([&] { tp::write_text_atomic(path, text); }, [&](const std::string& err) { error = err; });
  if (ok) {
    report(logger, "info", "✅ 已儲存 " + tp::shown_name(label) + " " + tp::shown_name(path));
  } else {
    report(logger, "error", "❌ 無法儲存 " + tp::shown_name(label) + " " + tp::shown_name(path) + ": " + error);
  }
  // On success error is still empty, so the result is (True, "").
  return py::make_tuple(ok, error);
}

}  // namespace files
