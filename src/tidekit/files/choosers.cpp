// The console choosers: numbered lists the user picks from by number, and the scan of a
// folder that offers its files (a single file taken without asking).
#include "common/names.hpp"
#include "common/text.hpp"
#include "tidekit/files/files.hpp"

namespace files {

namespace {

using tp::echo;
using tp::mod;
using tp::str;
using tp::strip;

// Reads one answer; nullopt at end of input.
std::optional<std::string> ask(const std::string& prompt) {
  // A closed standard input (the program started with "<&-") is the end of input too.
  py::object in = mod("sys").attr("stdin");
  if (in.is_none() || tp::truthy(py::getattr(in, "closed", py::bool_(false)))) {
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
    bool ok = tp::guarded([&] { n = mod("builtins").attr("int")(p).cast<int>(); }, [](const std::string&) {});
    if (!ok || n < 1 || static_cast<size_t>(n) > count) return std::nullopt;
    if (std::find(picks.begin(), picks.end(), n) == picks.end()) picks.push_back(n);
  }
  return picks;
}

}  // namespace

Chosen interactive_select_files(const typing::List<py::str>& paths, const typing::List<py::str>& names,
                                const std::string& extension) {
  py::list chosen;
  size_t count = py::len(paths);
  if (count == 0) return chosen;
  // A name that is no UTF-8 is offered too, shown with its bytes escaped.
  for (size_t i = 0; i < count; ++i) echo("  [" + std::to_string(i + 1) + "] " + tp::shown_name(names[i]) + extension);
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

Chosen scan_and_select_files(const tp::PathArg& path, const Extensions& extensions, const PathsToSkip& exclude_paths,
                             const std::string& label, const LoggerArg& logger, bool auto_select_single,
                             bool recursive) {
  py::tuple found = find_files_relative(path, extensions, recursive, exclude_paths, py::none(), logger);
  py::list paths = found[0], names = found[1];
  if (py::len(paths) == 0) {
    report(logger, "warning", "⚠️ 在 " + tp::shown_name(path) + " 中找不到任何" + label + "。");
    return py::list();
  }
  if (py::len(paths) == 1 && auto_select_single) {
    report(logger, "info", "✅ 自動選擇唯一的" + label + "：" + tp::shown_name(names[0]));
    py::list one;
    one.append(py::make_tuple(paths[0], names[0]));
    return one;
  }
  echo("\n--- 💬 請選擇" + label + " (直接按 Enter 取消) ---");
  return interactive_select_files(paths, names, "");
}

py::object select_option(const std::string& prompt_text, const Options& option_array, const Position& default_pos,
                         const tp::OptionalText& title, bool default_at_end) {
  py::list options(option_array);
  size_t count = py::len(options);
  if (count == 0) return py::none();
  if (!title.is_none()) echo(str(title));
  for (size_t i = 0; i < count; ++i) echo("  [" + std::to_string(i + 1) + "] " + tp::shown_name(str(options[i])));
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

}  // namespace files
