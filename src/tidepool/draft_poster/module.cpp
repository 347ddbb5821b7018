// The draft_poster module: loading it prepares the output streams, then builds the
// constants, the helpers, the Markdown file choice, the tool class and the command.
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/signals.hpp"
#include "common/text.hpp"
#include "tidepool/draft_poster/draft_poster.hpp"

using namespace pybind11::literals;

namespace draft_poster {

using namespace tp;

namespace {

// Help text shown after the options; click keeps the line breaks of a paragraph that starts with a
// "\b" line instead of rewrapping it, which keeps the environment and example lists aligned.
constexpr const char* kEpilog =
    "\b\n"
    "Outside programs: Outlook on Windows; elsewhere the drafts are .eml files that\n"
    "TIDEPOOL_MAIL_PROGRAM opens; the AI agent program named by TIDEPOOL_AGENT.\n"
    "\b\n"
    "Environment:\n"
    "  PYCLI_DEBUG=1          debug mode, as --debug\n"
    "  TIDEPOOL_DRAFTS_DIR    folder of the .eml drafts (default: ~/tide-pool-drafts)\n"
    "  TIDEPOOL_MAIL_PROGRAM  mail program that opens a draft (e.g. xdg-open, thunderbird)\n"
    "  TIDEPOOL_AGENT         command of the AI agent program\n"
    "  TIDEPOOL_AGENT_MODEL   model the agent program is asked to use\n"
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     tide-pool draft-poster --generate-config\n"
    "\b\n"
    "  2. List all available recipient groups:\n"
    "     tide-pool draft-poster -l\n"
    "     tide-pool draft-poster -c config.yaml -l\n"
    "\b\n"
    "  3. Run with configuration:\n"
    "     tide-pool draft-poster -c config.yaml\n"
    "\b\n"
    "  4. Run with specified group:\n"
    "     tide-pool draft-poster -c config.yaml -g management\n"
    "\b\n"
    "  5. Specify a Markdown file directly:\n"
    "     tide-pool draft-poster -f ./data_draft_poster/report.md\n"
    "\b\n"
    "  6. Specify attachment file(s):\n"
    "     tide-pool draft-poster -f ./data_draft_poster/report.md -a ./data_draft_poster/attachment.pdf\n"
    "\b\n"
    "  7. Interactive config selection (when -c is provided without arguments):\n"
    "     tide-pool draft-poster -c\n"
    "\b\n"
    "  8. Run without AI polishing:\n"
    "     tide-pool draft-poster -f ./data_draft_poster/report.md --no-ai\n"
    "\n"
    "\b\n"
    "Features: DraftPoster - Convert Markdown content to Outlook email draft.\n"
    "  - Converts Markdown content to formatted HTML email body.\n"
    "  - Automatically creates Outlook draft and displays it for review.\n"
    "  - Supports configurable recipient groups (mail_to, mail_cc) and mail_content.\n"
    "  - Subject: the report's first line that is neither blank nor a ``` fence, when it is\n"
    "    one of the first five lines and reads `Subject: ...` (also `# Subject: ...` or\n"
    "    `**Subject: ...**`); that line leaves the body. Otherwise the subject is 草稿.\n"
    "    A polished text is read the same way.\n";

using tp::fileIO;

// Folder names given as exclude_paths to both searches in resolve_markdown_file, so the
// newest-file pick and the interactive scan skip the same folders; a new list is built on each
// call.
py::list excluded_folders() {
  py::list names;
  for (const char* n : {".venv", "build", "dist", "__pycache__", ".agents"}) names.append(n);
  return names;
}

// The click callback: each argument arrives under the name bound at the py::cpp_function in
// make_command. It turns on debug, may write the template, loads and checks the configuration,
// then either lists the groups or runs the tool.
void cmd_draft_poster(const py::object& config_opt, const py::object& input_file, const py::object& attachments,
                      const py::object& group, bool list_groups_flag, bool generate_config, bool no_ai, bool debug) {
  tp::enable_debug(debug, "TideAgy");

  // The template comes from the same DEFAULT_YAML_CONTENT that is loaded below when no -c is
  // given.
  if (generate_config)
    tp::write_yaml_template(module_attr("DEFAULT_YAML_CONTENT"), "config_draft_poster_template.yaml");

  py::object loaded_cfg;
  tp::RunFiles files;  // the configuration is one of the files the run must not replace
  // None means -c was absent, so the built-in YAML is used; an empty string is taken as -c given
  // without a path and leads to the interactive choice, which must yield a file or the run fails.
  if (config_opt.is_none()) {
    loaded_cfg = fileIO().attr("load_yaml_string")(module_attr("DEFAULT_YAML_CONTENT"), "label"_a = "預設設定");
  } else {
    std::string config = str(config_opt);
    if (config.empty()) {
      config = tp::choose_yaml_config(false, log);
      if (config.empty()) tp::fail("❌ Error: No configuration file selected or found.");
    }
    if (!path_exists(config)) tp::fail("❌ Error: Config file '" + tp::shown_name(config) + "' does not exist.");
    loaded_cfg = fileIO().attr("load_yaml_config")(config);
    // Only a configuration read from disk is registered; the built-in default has no file to
    // protect.
    files.reads(config, "the configuration file '" + config + "'");
  }

  // The library has already said why the configuration cannot be used.
  if (loaded_cfg.is_none()) tp::exit(1);

  // Anything but a mapping (or nothing) under "config" cannot hold recipient groups.
  py::object section = get(loaded_cfg, "config", py::none());
  // A missing "config" key passes; only a present value that is not a Mapping (a list or a string,
  // say) is refused.
  if (!section.is_none() && !py::isinstance(section, mod("collections.abc").attr("Mapping"))) {
    tp::fail("❌ Error: The 'config' section of the configuration must be a mapping of settings.");
  }

  // Empty values become None, so `-g ""` or an empty -f reach the app the same way as an option
  // that was never given.
  py::object group_name = truthy(group) ? group : py::object(py::none());
  py::object file = truthy(input_file) ? input_file : py::object(py::none());

  // Listing builds the app with interactive=false, so it prompts for nothing, and exits with
  // status 0 at once: a run is never started, even when -f or -a were also given.
  if (list_groups_flag) {
    py::object app = module_attr("DraftPosterApp")(loaded_cfg, "group_name"_a = group_name, "interactive"_a = false);
    app.attr("list_groups")();
    tp::exit(0);
  }

  // The run's result goes to finish_run together with the "Done: " and "Error: " prefixes it
  // reports with.
  py::object app = module_attr("DraftPosterApp")(loaded_cfg, "group_name"_a = group_name, "interactive"_a = true);
  tp::finish_run(app.attr("run")("input_file"_a = file, "attachments"_a = attachments, "no_ai"_a = no_ai),
                 "Done: ", "Error: ");
}

// Builds the click command. Every path option uses exists=false, so click checks no existence and
// a missing file is reported by this module's own messages; only --config accepts a directory.
py::object make_command() {
  py::object click = mod("click");
  auto path_type = [&](bool dir_okay) {
    return click.attr("Path")("exists"_a = false, "dir_okay"_a = dir_okay, "readable"_a = true);
  };
  // A name without dashes, such as "input_file", is the parameter click passes the value under,
  // and it must match a py::arg name at the callback.
  std::vector<py::object> params = {
      click_option(
          {"--config", "-c"},
          py::dict("type"_a = path_type(true), "default"_a = py::none(),
                   "help"_a = "Specify the YAML config file path. If -c is provided without arguments, it will "
                              "trigger interactive config selection.")),
      click_option({"--file", "-f", "input_file"}, py::dict("type"_a = path_type(false), "default"_a = py::none(),
                                                            "help"_a = "Specify the Markdown file path directly.")),
      click_option({"--attach", "-a", "attachments"},
                   py::dict("type"_a = path_type(false), "multiple"_a = true,
                            "help"_a = "Specify attachment file path(s). Can be used multiple times.")),
      click_option({"--group", "-g"}, py::dict("default"_a = py::none(),
                                               "help"_a = "Specify the recipient group defined in YAML config.")),
      click_option(
          {"--list-groups", "-l", "list_groups_flag"},
          py::dict("is_flag"_a = true, "help"_a = "List all available recipient groups defined in configuration.")),
      click_option({"--generate-config"},
                   py::dict("is_flag"_a = true, "help"_a = "Generate config_draft_poster_template.yaml")),
      click_option({"--no-ai"}, py::dict("is_flag"_a = true,
                                         "help"_a = "Disable AI polishing and skip interactive AI option selection.")),
      click_option({"--debug"}, py::dict("is_flag"_a = true, "help"_a = "Enable debug mode")),
  };
  // These names must match the option destinations in order to bind: "config" from --config,
  // "group" from --group, and so on; --attach with multiple=true gives a tuple, empty when never
  // used.
  py::cpp_function callback(&cmd_draft_poster, py::arg("config"), py::arg("input_file"), py::arg("attachments"),
                            py::arg("group"), py::arg("list_groups_flag"), py::arg("generate_config"), py::arg("no_ai"),
                            py::arg("debug"));
  return click_command("draft-poster", callback, params, "Convert Markdown content to Outlook email draft.", kEpilog);
}

}  // namespace

// ------------------------------------------------------------------ Markdown file choice

py::tuple resolve_markdown_file(const py::object& input_file, const py::object& default_file,
                                const py::object& scan_dir, const py::object& extensions_arg,
                                const py::object& logger_arg) {
  // The result is a (path, error) pair with one of the two None. The choice goes in this order:
  // the command-line file, then the YAML file, then the newest file found, then an interactive
  // scan.
  py::object logger = truthy(logger_arg) ? logger_arg : module_attr("log");
  py::object extensions = extensions_arg;
  // Only None falls back to [".md"]; an empty list passed in is kept as given.
  if (extensions.is_none()) {
    py::list md;
    md.append(".md");
    extensions = md;
  }
  py::object Path = mod("pathlib").attr("Path");
  auto say = [&](const char* level, const std::string& msg) { logger.attr(level)(py::str(msg)); };

  // A given file that does not exist is an error with no fallback, unlike the YAML file, which
  // falls through to the search.
  if (truthy(input_file)) {
    py::object path = Path(input_file);
    if (!path_exists(str(path))) {
      say("error", "❌ 指定的 Markdown 檔案不存在: " + tp::shown_name(path));
      return py::make_tuple(py::none(), "指定的檔案不存在: " + tp::shown_name(path));
    }
    say("info", "✅ 使用命令列指定的 Markdown 檔案：" + tp::shown_name(path));
    return py::make_tuple(path, py::none());
  }

  if (truthy(default_file)) {
    py::object path = Path(default_file);
    if (path_exists(str(path))) {
      say("info", "✅ 使用 YAML 設定檔指定的 Markdown 檔案：" + tp::shown_name(path));
      return py::make_tuple(path, py::none());
    }
    say("warning", "⚠️ YAML 指定的檔案不存在：" + tp::shown_name(path) + "，將嘗試互動式選擇。");
  }

  say("info", "🔎 正在搜尋 Markdown 檔案 (搜尋目錄: " + tp::shown_name(scan_dir) + ")...");
  py::object choice = py::list();

  // A failure here is only a warning: choice stays an empty list and the scan below takes over, as
  // it does when the user declines the newest file.
  guarded(
      [&] {
        py::tuple found =
            fileIO().attr("find_files_with_extensions")(scan_dir, "extensions"_a = extensions, "recursive"_a = false,
                                                        "exclude_paths"_a = excluded_folders(), "logger"_a = logger);
        // The search returns a tuple whose first item is the list of found paths.
        py::list paths = found[0];
        if (py::len(paths) == 0) return;
        // The newest file; among equal times the one listed first.
        py::object getmtime = mod("os").attr("path").attr("getmtime");
        py::object newest = paths[0];
        py::object newest_time = getmtime(newest);
        for (auto p : paths) {
          py::object t = getmtime(p);
          // Only a strictly later time replaces the pick: with times 5, 7, 7 the second file is
          // chosen.
          if (t.attr("__gt__")(newest_time).cast<bool>()) {
            newest_time = t;
            newest = py::reinterpret_borrow<py::object>(p);
          }
        }
        std::string name = basename(tp::fspath(newest));
        bool use = mod("click")
                       .attr("confirm")("💬 偵測到最新 Markdown 檔案：" + tp::shown_name(name) + "，是否直接使用？",
                                        "default"_a = true)
                       .cast<bool>();
        if (use) {
          py::list one;
          // Shaped like the scan's result, a list of (path, name) pairs, so the last step reads
          // both the same way.
          one.append(py::make_tuple(newest, name));
          choice = one;
          say("info", "✅ 使用者確認使用最新 Markdown 檔案：" + tp::shown_name(name));
        }
      },
      [&](const std::string& err) { say("warning", "⚠️ 偵測最新 Markdown 檔案時發生異常: " + err); });

  py::tuple result;
  guarded(
      [&] {
        // The scan runs only when no newest file was confirmed; with auto_select_single, a single
        // match is taken without a prompt.
        if (!truthy(choice)) {
          choice = fileIO().attr("scan_and_select_files")(
              scan_dir, "extensions"_a = extensions, "exclude_paths"_a = excluded_folders(),
              "label"_a = "Markdown 檔案", "logger"_a = logger, "auto_select_single"_a = true);
        }
        if (!truthy(choice)) {
          say("warning", "⚠️ 未選取任何檔案或掃描失敗。");
          result = py::make_tuple(py::none(), "未選取任何檔案。");
          return;
        }
        // The first pair's path becomes a pathlib.Path; the name is not used.
        result = py::make_tuple(Path(choice[py::int_(0)][py::int_(0)]), py::none());
      },
      [&](const std::string& err) {
        say("error", "❌ 選取檔案過程發生錯誤: " + err);
        result = py::make_tuple(py::none(), "選取檔案失敗: " + err);
      });
  return result;
}

}  // namespace draft_poster

// Loading imports the dependencies at once, so a missing one fails at import time rather than in
// the middle of a run.
PYBIND11_MODULE(draft_poster, m) {
  namespace py = pybind11;
  using namespace draft_poster;
  m.doc() = "draft_poster: a Markdown report becomes a mail draft for a recipient group.";

  // What the tool needs: the command line, PyYAML, the mail client (Outlook through COM where
  // it exists, our draft writer elsewhere) and the utility library. The Markdown renderer is
  // imported when a mail is first rendered.
  tp::mod("click");
  tp::mod("yaml");
  // create_and_display_mail reaches the mail client through module_attr("win32").Dispatch, so this
  // binding decides which client builds every draft.
  m.attr("win32") = tp::mod("tidepool._outlook");
  tp::mod("tidekit.fileIO");
  tp::mod("tidekit.agy_utils");

  // Whole-process effect of loading this module.
  tp::reencode_streams_utf8();

  // The logger, the constants, the helpers, the tool class and the command.
  m.attr("log") = tp::mod("tidekit.app_logging").attr("lazy_logger")("DraftPoster");
  m.attr("DEFAULT_YAML_CONTENT") = DEFAULT_YAML_CONTENT;
  // create_and_display_mail fills this template's body_content through str.format.
  m.attr("EMAIL_HTML_TEMPLATE") = email_html_template();
  // The leading underscore marks the mail helpers as internal while keeping them callable from
  // Python.
  m.def("_format_recipients", &format_recipients, py::arg("recipients"));
  m.def("_format_attachments", &format_attachments, py::arg("attachments"));
  m.def("_extract_subject_from_markdown", &extract_subject_from_markdown, py::arg("content"));
  // Every argument may be omitted; the search then scans the working directory "./" for .md files.
  m.def("resolve_markdown_file", &resolve_markdown_file, py::arg("input_file") = py::none(),
        py::arg("default_file") = py::none(), py::arg("scan_dir") = "./", py::arg("extensions") = py::none(),
        py::arg("logger") = py::none());
  bind_app(m);
  m.attr("cmd_draft_poster") = make_command();

  // main(): the command on the process's own command line.
  m.def("main", [] {
    tp::run_as_program([] {
      tp::mod("tidekit.app_logging").attr("setup_logging")("DraftPoster", "debug"_a = false, "file"_a = py::none());
      module_attr("cmd_draft_poster")();
    });
  });
}
