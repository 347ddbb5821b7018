// draft_poster: a Markdown report becomes a mail draft for a recipient group,
// optionally polished by an AI agent first.
#pragma once

#include <optional>
#include <string>

#include "common/core.hpp"

namespace draft_poster {

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.draft_poster";
inline const tp::Logger log(kModule);

// The loaded module, for what a caller may have replaced (EMAIL_HTML_TEMPLATE, win32, log, ...).
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

inline constexpr const char* kWeeklyGroup = "weekly_report_to_boss";
inline constexpr const char* kDefaultSubject = "草稿";

// ---- constants
extern const char* const DEFAULT_YAML_CONTENT;
std::string email_html_template();  // EMAIL_HTML_TEMPLATE

// ---- module-level helpers
std::string format_recipients(const py::object& recipients);
py::list format_attachments(const py::object& attachments);
py::tuple extract_subject_from_markdown(const py::object& content);
py::tuple resolve_markdown_file(const py::object& input_file, const py::object& default_file,
                                const py::object& scan_dir, const py::object& extensions, const py::object& logger);

// Python's str.splitlines(): every line boundary Python knows, breaks not kept.
py::list split_lines(const std::string& text);

// ---- the tool object
class DraftPosterApp {
 public:
  DraftPosterApp(const py::object& config_dict, const py::object& group_name, bool interactive);

  void list_groups() const;
  std::string extract_toc_summary_from_attachment(const py::object& attachment_path) const;
  // base_dir: the folder that the body's relative picture paths start from (the report's).
  py::tuple create_and_display_mail(const py::object& md_content, const py::object& subject, const py::object& to,
                                    const py::object& cc, const py::object& attachments,
                                    const py::object& base_dir) const;
  // The mail run; self is the Python object, so that a subclass or a test can replace a step.
  static py::tuple run(const py::object& self, const py::object& input_file, const py::object& attachments, bool no_ai);

  py::object config, groups, selected_group, mail_to, mail_cc, mail_content;
  bool group_unchosen = false;  // the group menu got no answer (end of input)
};

// The AI polishing step of the run. On success content and name hold the polished text and
// the output file's name; on failure `failure` holds the run's result.
struct PolishResult {
  bool polished = false;
  std::string content;
  std::string name;
  std::optional<py::tuple> failure;
};
PolishResult polish_with_ai(const py::object& target_path, const std::string& target_name,
                            const std::string& current_content, bool no_ai);

void bind_app(py::module_& m);

}  // namespace draft_poster
