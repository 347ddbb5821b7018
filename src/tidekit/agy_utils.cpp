// tidekit.agy_utils: runs the AI agent program on one file and shows what it changed.
//
// The agent program is whatever command the environment variable TIDEPOOL_AGENT holds
// (split like a shell would, but never run through one). It is started as
//   <command...> --model M --file F [--goal G] [--skill S]... --prompt P
// and waited for. TIDEPOOL_AGENT_MODEL replaces the caller's default model.
// The variables' values are never logged: they may carry tokens or private paths.
#include "../common/pyutil.hpp"

namespace {

using namespace tp;

constexpr const char* kLog = "tidekit";
constexpr const char* kAgentVar = "TIDEPOOL_AGENT";
constexpr const char* kModelVar = "TIDEPOOL_AGENT_MODEL";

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

bool run_agy(const py::object& file_path, const py::object& goal_path, const py::object& skill_path,
             const py::object& prompt, const py::object& default_model) {
  auto command = agent_command();
  if (!command) return false;
  py::list args = *command;

  std::string model = strip(env(kModelVar));
  if (model.empty() && truthy(default_model)) model = str(default_model);
  if (!model.empty()) {
    args.append("--model");
    args.append(model);
  }
  if (truthy(file_path)) {
    args.append("--file");
    args.append(fspath(file_path));
  }
  if (truthy(goal_path)) {
    args.append("--goal");
    args.append(fspath(goal_path));
  }
  for (const auto& skill : paths_of(skill_path)) {
    args.append("--skill");
    args.append(skill);
  }
  args.append("--prompt");
  args.append(prompt.is_none() ? std::string() : str(prompt));

  py::module_ subprocess = mod("subprocess");
  py::object done;
  bool started = guarded(
      [&] {
        done = subprocess.attr("run")(args, "stdin"_a = subprocess.attr("DEVNULL"), "capture_output"_a = true,
                                      "text"_a = true, "encoding"_a = "utf-8", "errors"_a = "replace");
      },
      [&](const std::string&) {});
  if (!started) {
    // The error's text names the program; say only what went wrong.
    report("error", "❌ 無法啟動 AI agent 程式。請確認環境變數 " + std::string(kAgentVar) + " 指定的程式可以執行。");
    return false;
  }

  // What the agent printed, after it has finished.
  std::string out = str(done.attr("stdout"));
  std::string err = str(done.attr("stderr"));
  if (!strip(out).empty()) echo(py::str(out).attr("rstrip")("\n").cast<std::string>());
  if (!strip(err).empty()) echo(py::str(err).attr("rstrip")("\n").cast<std::string>(), true);

  int code = done.attr("returncode").cast<int>();
  if (code != 0) {
    report("warning", "⚠️ AI agent 程式結束時回傳代碼 " + std::to_string(code) + "。");
    return false;
  }
  report("info", "✅ AI agent 程式已執行完畢。");
  return true;
}

std::string display_content_diff(const py::object& old_content, const py::object& new_content,
                                 const py::object& from_file, const py::object& to_file) {
  py::list old_lines = py::str(old_content.is_none() ? py::str("") : py::str(old_content)).attr("splitlines")();
  py::list new_lines = py::str(new_content.is_none() ? py::str("") : py::str(new_content)).attr("splitlines")();
  std::string from = from_file.is_none() ? "" : str(from_file);
  std::string to = to_file.is_none() ? "" : str(to_file);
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
        "Run the AI agent program named by TIDEPOOL_AGENT on a file and wait for it; false when it could not run or "
        "failed.");
  m.def("display_content_diff", &display_content_diff, py::arg("old_content") = "", py::arg("new_content") = "",
        py::arg("from_file") = "", py::arg("to_file") = "",
        "Print the unified difference of two texts (coloured on a terminal); returns it as text.");
}
