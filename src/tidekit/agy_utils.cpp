// tidekit.agy_utils: runs the AI agent program on one file and shows what it changed.
//
// The agent program is whatever command the environment variable TIDEPOOL_AGENT holds
// (split like a shell would, but never run through one). It is started as
//   <command...> --model M --file F [--goal G] [--skill S]... --prompt P
// and waited for: the program itself, not its output, so that a child it leaves running in
// the background cannot hold the run up. It runs in a process group of its own, which is
// ended as a whole when the program outlives its time limit (TIDEPOOL_AGENT_TIMEOUT, in
// seconds; 600 by default). TIDEPOOL_AGENT_MODEL replaces the caller's default model.
// The variables' values are never logged: they may carry tokens or private paths.
#include <algorithm>
#include <limits>
#include <memory>

#include "common/children.hpp"
#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace {

using namespace tp;

constexpr const char* kLog = "tidekit";
constexpr const char* kAgentVar = "TIDEPOOL_AGENT";
constexpr const char* kModelVar = "TIDEPOOL_AGENT_MODEL";
constexpr const char* kTimeoutVar = "TIDEPOOL_AGENT_TIMEOUT";
constexpr double kDefaultTimeout = 600;  // ten minutes

void report(const char* level, const std::string& msg) { log_to(py::none(), level, msg, kLog); }

// A single path, or a list of them, as a list of path texts.
std::vector<std::string> paths_of(const py::object& value) {
  std::vector<std::string> out;
  if (!truthy(value)) return out;
  if (py::isinstance<py::str>(value) || py::isinstance(value, mod("os").attr("PathLike"))) {
    out.push_back(fspath(value));
    return out;
  }
  for (auto item : value) {
    if (truthy(item)) out.push_back(fspath(item));
  }
  return out;
}

// The agent's command as an argument list; nullopt (already reported) when there is none to run.
std::optional<py::list> agent_command() {
  std::string command = strip(env(kAgentVar));
  if (command.empty()) {
    report("error", std::string("❌ 未設定 AI agent 程式：請在環境變數 ") + kAgentVar + " 中指定要執行的命令。");
    return std::nullopt;
  }
  py::list argv;
  bool ok =
      guarded([&] { argv = mod("shlex").attr("split")(command, "posix"_a = str(mod("os").attr("name")) != "nt"); },
              [&](const std::string& err) {
                report("error", std::string("❌ 環境變數 ") + kAgentVar + " 的命令無法解析 (" + err + ")。");
              });
  if (!ok) return std::nullopt;
  if (py::len(argv) == 0) {
    report("error", std::string("❌ 未設定 AI agent 程式：請在環境變數 ") + kAgentVar + " 中指定要執行的命令。");
    return std::nullopt;
  }
  py::object program = mod("shutil").attr("which")(argv[0]);
  if (program.is_none()) {
    report("error", std::string("❌ 找不到環境變數 ") + kAgentVar + " 指定的 AI agent 程式 (不在 PATH 中或無法執行)。");
    return std::nullopt;
  }
  argv[0] = program;
  return argv;
}

// The agent's time limit in seconds; nullopt (already reported) when the setting is unusable.
std::optional<double> time_limit() {
  std::string text = strip(env(kTimeoutVar));
  if (text.empty()) return kDefaultTimeout;
  double seconds = 0;
  bool ok = guarded([&] { seconds = py::float_(py::str(text)).cast<double>(); }, [](const std::string&) {});
  if (!ok || !(seconds > 0) || seconds == std::numeric_limits<double>::infinity()) {
    report("error", std::string("❌ 環境變數 ") + kTimeoutVar + " 必須是大於 0 的秒數：" + text);
    return std::nullopt;
  }
  return seconds;
}

// A path handed to the agent as an option's value: one that begins with "-" would read as an
// option of its own, so it goes as an absolute path.
std::string as_operand(const std::string& path) { return starts_with(path, "-") ? abspath(path) : path; }

// What the agent printed is shown only as its last megabyte: an agent that prints without end
// must not fill the memory or the console.
constexpr long long kOutputTailBytes = 1024 * 1024;

// The end of what the agent wrote into one of its output files (at most kOutputTailBytes,
// starting at a whole UTF-8 character), led by a line that says how much was left out.
std::string read_back(const py::object& file) {
  FileTail tail = tail_of_file(file, kOutputTailBytes);
  if (tail.left_out == 0) return tail.text;
  return "…（AI agent 程式的輸出共 " + std::to_string(tail.size) + " 位元組，前 " + std::to_string(tail.left_out) +
         " 位元組未顯示，只顯示最後的部分）\n" + tail.text;
}

// The skill files handed to the agent: one path, several, or none.
using SkillPaths = Typed<"str | os.PathLike[str] | collections.abc.Iterable[str | os.PathLike[str]] | None">;

bool run_agy(const OptionalPath& file_path, const OptionalPath& goal_path, const SkillPaths& skill_path,
             const OptionalText& prompt, const OptionalText& default_model) {
  auto command = agent_command();
  if (!command) return false;
  auto limit = time_limit();
  if (!limit) return false;
  py::list args = *command;

  std::string model = strip(env(kModelVar));
  if (model.empty() && truthy(default_model)) model = str(default_model);
  if (!model.empty()) {
    args.append("--model");
    args.append(model);
  }
  if (truthy(file_path)) {
    args.append("--file");
    args.append(as_operand(fspath(file_path)));
  }
  if (truthy(goal_path)) {
    args.append("--goal");
    args.append(as_operand(fspath(goal_path)));
  }
  for (const auto& skill : paths_of(skill_path)) {
    args.append("--skill");
    args.append(as_operand(skill));
  }
  args.append("--prompt");
  args.append(prompt.is_none() ? std::string() : str(prompt));

  // The agent's output goes to files, not pipes: a background child that keeps them open
  // holds nothing up. A time-out or an interruption ends it with all it started
  // (common/children.hpp).
  std::unique_ptr<Child> agent;
  bool started = guarded([&] { agent = std::make_unique<Child>(args); }, [&](const std::string&) {});
  if (!started) {
    // The error's text names the program; say only what went wrong.
    report("error", "❌ 無法啟動 AI agent 程式。請確認環境變數 " + std::string(kAgentVar) + " 指定的程式可以執行。");
    return false;
  }
  std::optional<int> status = agent->wait(*limit);
  const bool timed_out = !status;
  if (timed_out) agent->end(0);
  const int code = status.value_or(-9);

  // What the agent printed, after it has finished.
  std::string out = read_back(agent->output_file());
  std::string err = read_back(agent->error_file());
  agent.reset();
  if (!strip(out).empty()) echo(py::str(out).attr("rstrip")("\n").cast<std::string>());
  if (!strip(err).empty()) echo(py::str(err).attr("rstrip")("\n").cast<std::string>(), true);

  if (timed_out) {
    std::string seconds = str(py::repr(py::float_(*limit)));
    if (ends_with(seconds, ".0")) seconds.resize(seconds.size() - 2);
    report("error", "❌ AI agent 程式超過時間限制 (" + seconds + " 秒，環境變數 " + std::string(kTimeoutVar) +
                        ") 仍未結束，已終止。");
    return false;
  }
  if (code != 0) {
    report("error", "❌ AI agent 程式結束時回傳代碼 " + std::to_string(code) + "，其輸出不予採用。");
    return false;
  }
  report("info", "✅ AI agent 程式已執行完畢。");
  return true;
}

std::string display_content_diff(const OptionalText& old_content, const OptionalText& new_content,
                                 const OptionalText& from_file, const OptionalText& to_file) {
  py::list old_lines = py::str(old_content.is_none() ? py::str("") : py::str(old_content)).attr("splitlines")();
  py::list new_lines = py::str(new_content.is_none() ? py::str("") : py::str(new_content)).attr("splitlines")();
  // The names as shown_name shows them: the header lines reach the console.
  std::string from = from_file.is_none() ? "" : shown_name(from_file);
  std::string to = to_file.is_none() ? "" : shown_name(to_file);
  py::list diff(mod("difflib").attr("unified_diff")(old_lines, new_lines, "fromfile"_a = from, "tofile"_a = to,
                                                    "lineterm"_a = ""));
  if (py::len(diff) == 0) {
    echo("💬 內容沒有差異：" + from + " 與 " + to + " 相同。");
    return "";
  }
  py::object style = mod("click").attr("style");
  echo("\n--- 🔍 內容差異 (" + from + " → " + to + ") ---");
  std::string text;
  for (auto item : diff) {
    std::string line = str(item);
    text += line + "\n";
    py::object shown = py::str(line);
    if (starts_with(line, "+++") || starts_with(line, "---")) {
      shown = style(line, "bold"_a = true);
    } else if (starts_with(line, "@@")) {
      shown = style(line, "fg"_a = "cyan");
    } else if (starts_with(line, "+")) {
      shown = style(line, "fg"_a = "green");
    } else if (starts_with(line, "-")) {
      shown = style(line, "fg"_a = "red");
    }
    mod("click").attr("echo")(shown);
  }
  return text;
}

}  // namespace

PYBIND11_MODULE(agy_utils, m) {
  m.doc() = "The AI agent runner and a text diff.";
  m.def("run_agy", &run_agy, py::arg("file_path") = py::none(), py::arg("goal_path") = py::none(),
        py::arg("skill_path") = py::none(), py::arg("prompt") = py::none(), py::arg("default_model") = py::none(),
        "Run the AI agent program named by TIDEPOOL_AGENT on a file and wait for it (at most TIDEPOOL_AGENT_TIMEOUT "
        "seconds, 600 by default); false when it could not run, failed or ran out of time.");
  m.def("display_content_diff", &display_content_diff, py::arg("old_content") = "", py::arg("new_content") = "",
        py::arg("from_file") = "", py::arg("to_file") = "",
        "Print the unified difference of two texts (coloured on a terminal); returns it as text.");
}
