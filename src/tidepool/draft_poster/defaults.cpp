// The default configuration of draft-poster and its mail page. The page itself is
// resources/mail.html, compiled in at build time.
#include <string>
#include <string_view>

#include "tidepool/draft_poster/draft_poster.hpp"

namespace draft_poster {

namespace resources {
std::string_view mail_html();
}  // namespace resources

const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  default_group: \"empty\"\n"
    "  groups:\n"
    "    weekly_report_to_boss:\n"
    "      mail_to: \"boss@example.com\"\n"
    "      mail_cc: \n"
    "      mail_content: \"C:/Users/me/Documents/data_draft_poster/weekly_report_to_boss.md\"\n"
    "    radar_issue_to_pvx:\n"
    "      mail_to: \"pvx-lead@example.com\"\n"
    "      mail_cc: \"pvx-team@example.com;alice@example.com;bob@example.com\"\n"
    "      mail_content: \"C:/Users/me/Documents/data_draft_poster/radar_issue_to_pvx.md\"\n"
    "    empty:\n"
    "      mail_to: \"\"\n"
    "      mail_cc: \"\"\n"
    "      mail_content: \"\"\n";

// Filled with str.format(body_content=...): the page's literal braces are doubled.
std::string email_html_template() { return std::string(resources::mail_html()); }

}  // namespace draft_poster
