// The default configuration of doc-shelf, its card and page templates, and the address of
// the documentation site. The card and the page themselves are resources/card.html and
// resources/index.html, compiled in at build time.
#include <string>
#include <string_view>

#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/urls.hpp"
#include "tidepool/doc_shelf/doc_shelf.hpp"

namespace doc_shelf {

namespace resources {
std::string_view card_html();
std::string_view index_html();
}  // namespace resources

namespace {

// Where the documentation site is published; TIDEPOOL_DOC_SITE_BASE_URL points the page
// at another one (an intranet server, a test server).
constexpr const char* kDefaultSiteBase = "https://docs.example.com";

}  // namespace

const char* const DEFAULT_YAML_CONTENT =
    "document_title: \"[Project Name] Documentation\"\n"
    "document_description: \"Welcome to the [Project Name] documentation. Please select a document below to explore "
    "the details.\"\n"
    "download_link: \"package.zip\"\n"
    "\n"
    "document1_title: \"[template_doc]\"\n"
    "document1_file: \"template_doc.html\"\n"
    "document1_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document2_title: \"[template_flow_chart]\"\n"
    "document2_file: \"template_flow_chart.html\"\n"
    "document2_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document3_title: \"[log text file]\"\n"
    "document3_file: \"log.txt\"\n"
    "document3_description: \"Brief description of the log text purpose and contents.\"\n"
    "\n"
    "document4_title: \"log zip file\"\n"
    "document4_file: \"log.zip\"\n"
    "document4_description: \"Brief description of the log zip file purpose and contents.\"\n"
    "\n"
    "document5_title: \"download from R2\"\n"
    "document5_file: \"download/hello.txt\"\n"
    "document5_description: \"Brief description of the document3 purpose and contents.\"\n";

std::string card_template() { return std::string(resources::card_html()); }

std::string checked_doc_site_base_url() {
  std::string base = tp::strip(tp::env("TIDEPOOL_DOC_SITE_BASE_URL"));
  if (base.empty()) return kDefaultSiteBase;
  // The address goes into the page's links: checked and encoded.
  base = tp::page_address_setting("environment variable TIDEPOOL_DOC_SITE_BASE_URL", base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string doc_site_base_url() {
  // A refused TIDEPOOL_DOC_SITE_BASE_URL fails every run (see DocShelfApp::run); the module
  // still loads, with the default address.
  std::string base = kDefaultSiteBase;
  tp::guarded([&] { base = checked_doc_site_base_url(); }, [](const std::string&) {});
  return base;
}

std::string index_template(const std::string& base_url) {
  // The template is filled with str.format: the style sheet's braces are doubled, and so
  // are any braces of the home address, which takes the place of @HOME@.
  std::string home = tp::replace_all(tp::replace_all(tp::html_escape(base_url + "/"), "{", "{{"), "}", "}}");
  return tp::replace_all(std::string(resources::index_html()), "@HOME@", home);
}

}  // namespace doc_shelf
