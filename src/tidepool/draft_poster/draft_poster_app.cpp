// DraftPosterApp: the recipient group, the group listing, the mail run and its AI polishing step.
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/mail_draft.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/recipients.hpp"
#include "common/run_files.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/draft_poster/draft_poster.hpp"

using namespace pybind11::literals;

namespace draft_poster {

using namespace tp;

namespace {

using tp::fileIO;

// mapping.get(key) when the key is there with a value that is not empty.
py::object given(const py::object& mapping, const char* key) {
  // A value that is present but falsy ("", an empty list, 0, False or None) counts as absent, so
  // callers treat it the same as a missing key.
  py::object value = get(mapping, key, py::none());
  return truthy(value) ? value : py::object(py::none());
}

// The group's own value when it has one, else the configuration's when it names the key at all.
py::object with_fallback(const py::object& entry, const py::object& config, const char* key, py::object absent) {
  py::object own = given(entry, key);
  if (!own.is_none()) return own;
  // The configuration's value is returned as it stands, even when it is empty or None, as long as
  // the key exists; only a missing key gives `absent`. Example: a group with mail_cc "" and a
  // config with mail_cc None yields None, not "".
  if (config.contains(py::str(key))) return config[py::str(key)];
  return absent;
}

std::string hyphens() { return std::string(60, '-'); }

py::object pathlib_path(const py::object& p) { return mod("pathlib").attr("Path")(p); }

}  // namespace

// ------------------------------------------------------------------ recipient group

DraftPosterApp::DraftPosterApp(const py::object& config_dict, const py::object& group_name, bool interactive) {
  // A config_dict that is not a mapping, or one with no "config" key, leaves an empty section, so
  // every setting falls back to its `absent` value.
  py::object section = is_mapping(config_dict) ? get(config_dict, "config", py::dict()) : py::object(py::dict());
  if (section.is_none()) section = py::dict();  // "config:" left empty
  // Any other non-mapping section, such as a list or string, is a TypeError that names the actual
  // type.
  if (!is_mapping(section)) {
    throw py::type_error("The 'config' section of the configuration must be a mapping of settings, not " +
                         str(py::type::of(section).attr("__name__")) + ".");
  }
  config = section;
  // `groups` may hold any value; each later use checks is_mapping before indexing it.
  groups = get(config, "groups", py::dict());
  // An explicit name is kept even when no group has it; entry then stays empty and every setting
  // comes from the config level.
  selected_group = group_name;
  py::object entry = py::dict();

  // There are three paths: a named group, a choice among a non-empty group mapping, or no groups
  // at all, where the config's default_group is recorded without any settings of its own.
  if (truthy(group_name)) {
    std::string name = str(group_name);
    if (is_mapping(groups) && groups.contains(group_name)) {
      entry = groups[group_name];
      log.info("✅ 使用指定的郵件群組設定：[" + shown_name(name) + "]");
    } else {
      log.warning("⚠️ 找不到指定的群組 [" + shown_name(name) + "]，將使用預設設定。");
    }
  } else if (is_mapping(groups) && truthy(groups)) {
    // Names keep the mapping's order, and default_index is the 1-based menu position of
    // default_group. Example: groups a, b, c with default_group "b" give "2"; a default that names
    // no group leaves "1".
    py::list names(groups.attr("keys")());
    py::object default_group = get(config, "default_group", py::none());
    std::string default_index = "1";
    if (truthy(default_group)) {
      for (size_t i = 0; i < py::len(names); ++i) {
        if (default_group.equal(names[i])) {
          default_index = std::to_string(i + 1);
          break;
        }
      }
    }
    // Returns default_group when it names a group, else the first group. Example: default_group
    // "zzz" with groups a, b gives "a".
    auto fallback_choice = [&] {
      bool is_name = truthy(default_group) && names.contains(default_group);
      return is_name ? default_group : py::object(names[0]);
    };
    // The menu appears only when interactive and there are at least two groups; a single group is
    // taken without asking.
    if (interactive && py::len(names) >= 2) {
      // guarded returns false when the callback raised, and then the fallback group is used;
      // group_unchosen is set only when select_option returned None.
      bool ok = guarded(
          [&] {
            // At the end of input nobody chose a group: no draft goes to the default one.
            selected_group = fileIO().attr("select_option")(
                "prompt_text"_a = "請選擇群組編號", "option_array"_a = names, "default"_a = default_index,
                "title"_a = "📧 請選擇郵件收件人群組 (Recipient Group)", "default_at_end"_a = false);
            group_unchosen = selected_group.is_none();
          },
          [&](const std::string& err) { log.warning("⚠️ 選擇群組過程異常 (" + err + ")，自動採用預設群組。"); });
      if (!ok) selected_group = fallback_choice();
    } else {
      selected_group = fallback_choice();
    }
    // groups.get is called only with a hashable choice; any other value leaves entry as {} and
    // config-level settings apply.
    bool hashable = py::isinstance(selected_group, mod("collections.abc").attr("Hashable"));
    if (hashable) entry = groups.attr("get")(selected_group, py::dict());
    if (group_unchosen) {
      log.warning("⚠️ 未選擇郵件群組 (輸入已結束)。");
    } else {
      log.info("✅ 已選用郵件群組：[" + str(selected_group) + "]");
    }
  } else {
    selected_group = get(config, "default_group", py::none());
  }

  // A group written with no settings ("name:" alone) has none of its own.
  if (entry.is_none()) entry = py::dict();
  // A group whose settings are, say, a plain string is treated as having none of its own.
  if (!is_mapping(entry)) {
    log.warning("⚠️ 群組 [" + str(selected_group) + "] 的設定不是對映 (mapping)，將使用預設設定。");
    entry = py::dict();
  }

  // mail_to and mail_cc always end up as Python str, while mail_content keeps its raw value or
  // None.
  mail_to = py::str(format_recipients(with_fallback(entry, config, "mail_to", py::str(""))));
  mail_cc = py::str(format_recipients(with_fallback(entry, config, "mail_cc", py::str(""))));
  mail_content = with_fallback(entry, config, "mail_content", py::none());
}

void DraftPosterApp::list_groups() const {
  // Groups that are not a mapping are reported the same way as an empty mapping.
  if (!is_mapping(groups) || !truthy(groups)) {
    echo("⚠️ 設定檔中未定義任何群組 (groups 為空)。");
    return;
  }
  py::object default_group = get(config, "default_group", py::none());
  echo("\n📋 可用的郵件群組清單 (Available Recipient Groups):");
  echo(hyphens());
  for (auto item : groups.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    py::object name = pair[0], entry = pair[1];
    // Entries that are not mappings are skipped without a message.
    if (!is_mapping(entry)) continue;
    // When default_group is None, or matches no name, no group gets the default mark.
    std::string mark = name.equal(default_group) ? " (預設)" : "";
    py::object to = with_fallback(entry, config, "mail_to", py::str("(未設定)"));
    py::object cc = with_fallback(entry, config, "mail_cc", py::str(""));
    py::object content = with_fallback(entry, config, "mail_content", py::str("(未設定)"));
    echo("  🔹 群組名稱: " + shown_name(name) + mark);
    echo("     - 收件人 (To): " + str(to));
    if (truthy(cc)) echo("     - 副本 (CC): " + str(cc));
    echo("     - 內容路徑 (Content): " + shown_name(content));
    echo(hyphens());
  }
}

// ------------------------------------------------------------------ AI polishing

namespace {

// This is the first menu option, so the menu's default "1" means no polishing.
constexpr const char* kNoAi = "不使用AI";
constexpr const char* kGoalFile = "mail_polish.yaml";
constexpr const char* kDefaultModel = "gemini-3.7-flash-medium";

// The label is both shown in the menu and matched against the answer, and skills lists resource
// file names in the order they are handed to the agent.
struct Mode {
  const char* label;
  std::vector<const char*> skills;
};

const std::vector<Mode>& modes() {
  static const std::vector<Mode> table = {
      {"排版+語法檢查", {"mail_formatting.yaml", "mail_grammar.yaml"}},
      {"排版+語法檢查+emoji", {"mail_formatting.yaml", "mail_grammar.yaml", "mail_emoji.yaml"}},
      {"排版+語法檢查+中翻英", {"mail_translate_en.yaml", "mail_formatting.yaml", "mail_grammar.yaml"}},
      {"排版+語法檢查++emoji+中翻英",
       {"mail_translate_en.yaml", "mail_formatting.yaml", "mail_grammar.yaml", "mail_emoji.yaml"}},
  };
  return table;
}

// The resource from the installed package, else from the folder beside the module file.
py::object find_resource(const char* package, const char* fallback, const char* name) {
  // The module's __file__ is looked up on each call; the fallback is the folder named by
  // `fallback` beside the module file.
  py::object module_dir = pathlib_path(module_attr("__file__")).attr("resolve")().attr("parent");
  return fileIO().attr("get_resource_path")("package_name"_a = package, "resource_name"_a = name,
                                            "fallback_dir"_a = str(module_dir.attr("__truediv__")(fallback)),
                                            "logger"_a = module_attr("log"));
}

// What the output file looked like before the agent ran, to tell a fresh result from a stale one.
struct Snapshot {
  bool existed = false;
  py::object mtime_ns;
  py::object data;  // bytes of a regular file
};

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  if (!path_exists(path)) return s;
  s.existed = true;
  s.mtime_ns = mod("os").attr("stat")(path).attr("st_mtime_ns");
  // data stays a null object for anything that is not a regular file, such as a directory.
  if (is_file(path)) s.data = read_bytes(path);
  return s;
}

// True only when the path existed before and after, the nanosecond mtime is identical, and the
// bytes match. A file that did not exist before always counts as fresh.
bool unchanged(const Snapshot& before, const std::string& path) {
  if (!before.existed || !path_exists(path)) return false;
  Snapshot after = snapshot(path);
  if (!after.mtime_ns.equal(before.mtime_ns)) return false;
  // If one side has bytes and the other has none (a file swapped for a directory), the path has
  // changed; if neither has bytes, the equal mtime decides.
  if (!before.data || !after.data) return !before.data && !after.data;
  return after.data.equal(before.data);
}

}  // namespace

PolishResult polish_with_ai(const py::object& target_path, const std::string& target_name,
                            const std::string& current_content, bool no_ai) {
  PolishResult result;
  py::object chosen;
  if (no_ai) {
    chosen = py::str(kNoAi);
    log.info("💬 依參數設定跳過 AI 校正，直接選擇不使用 AI。");
  } else {
    py::list options;
    options.append(kNoAi);
    for (const auto& m : modes()) options.append(m.label);
    chosen = fileIO().attr("select_option")("prompt_text"_a = "請選擇校正模式", "option_array"_a = options,
                                            "default"_a = "1", "title"_a = "🤖 是否使用 AI 校正郵件內容？");
  }

  // The answer is matched by label. kNoAi, None or any non-string leaves mode null, so the result
  // is returned untouched (not polished, no failure) and the run goes on with the original text.
  const Mode* mode = nullptr;
  if (py::isinstance<py::str>(chosen)) {
    std::string label = chosen.cast<std::string>();
    for (const auto& m : modes()) {
      if (label == m.label) mode = &m;
    }
  }
  if (mode == nullptr) return result;
  std::string label = mode->label;

  // A missing goal only triggers a warning; whatever find_resource returned is still passed to
  // run_agy.
  py::object goal = find_resource("tidepool.goal", "goal", kGoalFile);
  std::string goal_name = kGoalFile;
  if (truthy(goal)) {
    goal_name = str(pathlib_path(goal).attr("name"));
    log.info("✅ 成功載入 Goal: " + goal_name);
  } else {
    log.warning(std::string("⚠️ 未找到 Goal 設定檔: ") + kGoalFile);
  }

  py::list skills;
  std::string skill_names;
  // Skills that cannot be found are skipped. skill_names joins the stems of the ones found, e.g.
  // "mail_formatting, mail_grammar".
  for (const char* skill : mode->skills) {
    py::object found = find_resource("tidepool.skill", "skill", skill);
    if (!truthy(found)) {
      log.warning(std::string("⚠️ 未找到 Skill 設定檔: ") + skill);
      continue;
    }
    skills.append(found);
    py::object p = pathlib_path(found);
    log.info("✅ 成功載入 Skill: " + str(p.attr("name")));
    skill_names += (skill_names.empty() ? "" : ", ") + str(p.attr("stem"));
  }

  py::object source = pathlib_path(target_path);
  // The output is "<stem>_ai.md" beside the source, as an absolute path. Example: notes/report.md
  // gives notes/report_ai.md.
  py::object output = source.attr("parent").attr("__truediv__")(str(source.attr("stem")) + "_ai.md").attr("resolve")();
  std::string output_path = str(output);
  std::string output_name = str(output.attr("name"));
  std::string source_text = str(source.attr("resolve")());

  std::string prompt = "請依據 Goal 目標 (" + goal_name + ") 與 Skill 規範 (" + skill_names +
                       ")，對來源 Email 檔案進行【" + label + "】處理。\n- 來源檔案路徑：`" + source_text +
                       "`\n- 目標輸出路徑：`" + output_path +
                       "`\n請讀取來源檔案並使用 `write_to_file` 工具將校正完成的完整 Markdown 寫入目標檔案。";

  // The agent writes its copy over whatever has that name: never over a file the run reads.
  std::string clash;
  // Any error raised while registering or checking becomes `clash`, and the run ends before the
  // agent starts.
  guarded(
      [&] {
        RunFiles files;
        files.writes(output_path, "the polished copy '" + output_name + "'");
        files.check();
      },
      [&](const std::string& err) { clash = err; });
  if (!clash.empty()) {
    log.error("❌ " + clash);
    result.failure = py::make_tuple(false, clash);
    return result;
  }

  log.info("⌛ 正在調用 AI (run_agy) 進行【" + label + "】校正處理 (目標輸出：" + shown_name(output_name) + ")...");
  // The snapshot is taken just before the agent runs, so a copy left by an earlier run can be told
  // apart from a new one.
  Snapshot before = snapshot(output_path);
  bool ran = truthy(mod("tidekit.agy_utils")
                        .attr("run_agy")("file_path"_a = target_path, "goal_path"_a = goal, "skill_path"_a = skills,
                                         "prompt"_a = prompt, "default_model"_a = kDefaultModel));
  // An agent that failed (or ran out of time) may have written half its text: none of it is used.
  if (!ran) {
    result.failure = py::make_tuple(false, "AI 校正失敗 (AI agent 程式未能順利執行)，未建立郵件草稿。");
    return result;
  }

  // A file an earlier run left there, untouched by this agent, is no result of this run.
  bool stale = unchanged(before, output_path);
  if (stale) log.warning("⚠️ [" + shown_name(output_name) + "] 是先前執行留下的檔案，本次 AI 並未寫入或更新它。");
  // The run also fails when the agent reported success but no file exists at the output path.
  if (stale || !path_exists(output_path)) {
    log.error("❌ AI 校正未順利產生目標檔案 [" + shown_name(output_name) + "]。");
    result.failure = py::make_tuple(false, "AI 校正未產生目標檔案: " + shown_name(output_name));
    return result;
  }

  py::object loaded = fileIO().attr("load_local_file_content")(output_path, "label"_a = "AI 校正後檔案",
                                                               "logger"_a = module_attr("log"));
  // A falsy load, or text that is only whitespace, fails the run.
  if (!truthy(loaded) || strip(str(loaded)).empty()) {
    log.error("❌ AI 產出之檔案 [" + shown_name(output_name) + "] 內容為空。");
    result.failure = py::make_tuple(false, "AI 產出檔案為空: " + shown_name(output_name));
    return result;
  }
  std::string polished = str(loaded);
  log.info("✅ AI【" + label + "】校正完成！產出檔案：" + shown_name(output_name));
  // The diff compares the original text with the unstripped polished text.
  mod("tidekit.agy_utils")
      .attr("display_content_diff")("old_content"_a = current_content, "new_content"_a = polished,
                                    "from_file"_a = target_name, "to_file"_a = output_name);

  result.polished = true;
  // The name switches to the polished copy, so the run's later messages refer to that file.
  result.content = strip(polished);
  result.name = output_name;
  return result;
}

// ------------------------------------------------------------------ the mail run

py::tuple DraftPosterApp::run(const py::object& self, const py::object& input_file, const py::object& attachments,
                              bool no_ai) {
  log.info("✅ 🚀 開始 DraftPoster 處理程序。");
  // The cast requires self to be a DraftPosterApp or a subclass. group_unchosen is not exposed to
  // Python, so only the constructor can set it.
  if (self.cast<DraftPosterApp&>().group_unchosen) return py::make_tuple(false, "未選擇郵件群組，未建立郵件草稿。");

  // Every recipient of the settings is an address that a draft holds whole, refused by the
  // setting's name before anything runs: a ";" left out between two of them would drop one
  // silently, and a name that decodes to a line break would break the draft's headers.
  for (const char* setting : {"mail_to", "mail_cc"}) {
    // Both settings are checked in order, and the first problem ends the run with that message.
    std::string problem;
    guarded(
        [&] {
          const std::string label = std::string("設定 ") + setting;
          py::tuple recipients = parse_recipients(label, str(self.attr(setting)));
          // An empty recipient list is not checked. Both settings are checked as a "To" header.
          if (py::len(recipients) > 0) check_draft_header(label, "To", recipients);
        },
        [&](const std::string& err) { problem = err; });
    if (!problem.empty()) {
      log.error("❌ " + problem);
      return py::make_tuple(false, problem);
    }
  }

  py::list md_ext;
  md_ext.append(".md");
  // resolve_markdown_file is looked up through the module, so a replaced function is the one that
  // runs. Its first item is the path; when that is falsy, the second item becomes the failure
  // message.
  py::tuple resolved = module_attr("resolve_markdown_file")(
      "input_file"_a = input_file, "default_file"_a = self.attr("mail_content"), "scan_dir"_a = "./",
      "extensions"_a = md_ext, "logger"_a = module_attr("log"));
  py::object target_path = resolved[0];
  if (!truthy(target_path)) return py::make_tuple(false, resolved[1]);

  std::string target_name = basename(tp::fspath(target_path));
  // A file that cannot be read (not UTF-8, say) fails the run with the reason, said once.
  std::string current_content, read_error;
  // guarded returns false when reading raised, and the error text goes into the run's result.
  if (!guarded([&] { current_content = read_text(tp::fspath(target_path)); },
               [&](const std::string& err) { read_error = err; })) {
    return py::make_tuple(false, "無法讀取 " + shown_name(target_name) + ": " + read_error);
  }
  // Only a file that is exactly empty stops the run; whitespace-only content goes on.
  if (current_content.empty()) {
    log.warning("⚠️ 檔案內容為空，無法建立郵件。");
    return py::make_tuple(false, "檔案內容為空。");
  }

  // What the run reads: the polished copy the agent writes must be none of it.
  RunFiles files;
  // The report and each attachment are registered as read before the polishing step runs.
  files.reads(tp::fspath(target_path), "the report '" + target_name + "'");
  for (auto item : format_attachments(attachments)) files.reads(str(item), "the attachment '" + str(item) + "'");
  PolishResult polish = polish_with_ai(target_path, target_name, current_content, no_ai);
  // A failure ends the run. A result that is not polished and has no failure means no AI was used.
  if (polish.failure) return *polish.failure;
  if (polish.polished) {
    current_content = polish.content;
    target_name = polish.name;
  }

  // The pair is (subject, body); the body is all later work's mail text.
  py::tuple parts = extract_subject_from_markdown(py::str(current_content));
  std::string subject = parts[0].cast<std::string>();
  std::string body = parts[1].cast<std::string>();
  if (!subject.empty()) {
    log.info("✅ 成功自 Markdown 內文第一行擷取主旨：" + subject);
  } else {
    // An empty subject falls back to kDefaultSubject.
    subject = kDefaultSubject;
    log.info("💬 Markdown 未提供主旨或為主旨為空，預設使用主旨：草稿");
  }

  // A missing attachment does not stop the draft, but it fails the run, named in its last line.
  py::list named_attachments = format_attachments(attachments);
  py::list final_attachments;
  FailedItems missing;
  for (auto item : named_attachments) {
    std::string given = str(item);
    // Anything that is not a regular file, including a directory, counts as missing.
    if (is_file(given)) {
      final_attachments.append(item);
    } else {
      log.error("❌ 找不到附加檔案：" + shown_name(given));
      missing.add(given);
    }
  }

  py::object group = self.attr("selected_group");
  // Only a selected_group that is exactly the str kWeeklyGroup counts; any other type is never
  // weekly.
  bool weekly = py::isinstance<py::str>(group) && group.cast<std::string>() == kWeeklyGroup;
  // Only the first attachment with a non-empty summary is appended. Example: a.docx gives "" and
  // b.docx gives text, so the body becomes the stripped body, "\n\n", then b's summary.
  if (weekly && py::len(final_attachments) > 0) {
    for (auto item : final_attachments) {
      // The call goes through self, so an override on a subclass or instance is used.
      std::string summary = str(self.attr("extract_toc_summary_from_attachment")(item));
      if (summary.empty()) continue;
      body = strip(body) + "\n\n" + summary;
      log.info("✅ 已將附件 [" + shown_name(basename(str(item))) + "] 的目錄摘要附加至郵件內文。");
      break;
    }
  }

  // Relative pictures of the report start from its folder (a polished copy lies beside it).
  py::object report_dir = py::str(dirname(tp::absolute_where_possible(tp::fspath(target_path))));
  // to and cc are left at their defaults.
  py::tuple drafted = self.attr("create_and_display_mail")(
      "md_content"_a = body, "subject"_a = subject, "attachments"_a = final_attachments, "base_dir"_a = report_dir);
  if (truthy(drafted[0])) {
    if (!missing.empty()) {
      log.warning("⚠️ 郵件草稿已建立 (" + shown_name(target_name) + ")，但缺少附加檔案。");
      // A draft that was made but lacks attachments still fails the run.
      return py::make_tuple(false, missing.line(py::len(named_attachments), "attachments"));
    }
    log.info("🎉 成功完成處理！已根據檔案建立郵件草稿：" + shown_name(target_name));
    return py::make_tuple(true, "成功建立郵件草稿: " + shown_name(target_name));
  }
  // A draft without some of its pictures (or no draft at all) fails the run; missing
  // attachments are named in the same last line.
  std::string why = str(drafted[1]);
  // The draft's own failure reason comes first, followed by the missing-attachment line.
  if (!missing.empty()) why += "; " + missing.line(py::len(named_attachments), "attachments");
  return py::make_tuple(false, why);
}

// ------------------------------------------------------------------ binding

void bind_app(py::module_& m) {
  // dynamic_attr lets instances hold extra Python attributes, so the self.attr lookups in run can
  // reach replaced steps.
  py::class_<DraftPosterApp>(m, "DraftPosterApp", py::dynamic_attr(),
                             "A mail draft for one recipient group from a Markdown report.")
      .def(py::init([](const tp::Settings& config_dict, const py::object& group_name, const py::object& interactive) {
             // interactive accepts any Python value and is reduced to its truthiness.
             return DraftPosterApp(config_dict, group_name, truthy(interactive));
           }),
           py::arg("config_dict"), py::arg("group_name") = py::none(), py::arg("interactive") = true)
      .def("list_groups", &DraftPosterApp::list_groups)
      .def("extract_toc_summary_from_attachment", &DraftPosterApp::extract_toc_summary_from_attachment,
           py::arg("attachment_path"))
      .def(
          "create_and_display_mail",
          [](const DraftPosterApp& self, const py::object& md_content, const py::object& subject, const py::object& to,
             const py::object& cc, const py::object& attachments, const py::object& base_dir) -> tp::RunResult {
            return self.create_and_display_mail(md_content, subject, to, cc, attachments, base_dir);
          },
          py::arg("md_content"), py::arg("subject") = py::none(), py::arg("to") = py::none(),
          py::arg("cc") = py::none(), py::arg("attachments") = py::none(), py::arg("base_dir") = py::none())
      .def(
          "run",
          [](const py::object& self, const py::object& input_file, const py::object& attachments,
             const py::object& no_ai) -> tp::RunResult {
            // run receives the Python object, not the C++ instance, so lookups through self see
            // overrides.
            return DraftPosterApp::run(self, input_file, attachments, truthy(no_ai));
          },
          py::arg("input_file") = py::none(), py::arg("attachments") = py::none(), py::arg("no_ai") = false)
      .def_readwrite("config", &DraftPosterApp::config)
      .def_readwrite("groups", &DraftPosterApp::groups)
      .def_readwrite("selected_group", &DraftPosterApp::selected_group)
      .def_readwrite("mail_to", &DraftPosterApp::mail_to)
      .def_readwrite("mail_cc", &DraftPosterApp::mail_cc)
      .def_readwrite("mail_content", &DraftPosterApp::mail_content);
}

}  // namespace draft_poster
