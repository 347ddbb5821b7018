// The default configuration of notepress and its page template. The page and the
// watermark's style are resources/page.html and resources/watermark.css, compiled in at
// build time.
#include <string>
#include <string_view>

#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/urls.hpp"
#include "tidepool/notepress/notepress.hpp"

namespace notepress {

namespace resources {
std::string_view page_html();
std::string_view watermark_css();
}  // namespace resources

const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  input_path: \"./\"\n"
    "  output_path: \"./\"\n"
    "  embed_images: true\n"
    "  watermark_enable: false\n"
    "  watermark_text: \"CONFIDENTIAL\"\n";

namespace {

// Where the page's scripts come from; TIDEPOOL_CDN_BASE points pages at another
// server that lays npm packages out the same way (an intranet mirror, a test server).
constexpr const char* kDefaultCdnBase = "https://cdn.jsdelivr.net/";

}  // namespace

std::string cdn_base() {
  std::string base = tp::env("TIDEPOOL_CDN_BASE");
  if (base.empty()) return kDefaultCdnBase;
  // The base goes into script addresses (attributes) and a script's import: checked and encoded.
  base = tp::page_address_setting("environment variable TIDEPOOL_CDN_BASE", base);
  if (!tp::ends_with(base, "/")) base += "/";
  // A relative base must read as a path to the browser: "vendor/npm/..." in an import is a
  // bare module name, which browsers refuse; "./vendor/npm/..." is resolved against the page.
  if (!tp::is_web_address(base) && !tp::starts_with(base, "/") && !tp::starts_with(base, "./") &&
      !tp::starts_with(base, "../")) {
    base = "./" + base;
  }
  return base;
}

std::string page_template() {
  // A refused TIDEPOOL_CDN_BASE fails every run (see NotepressConverter::run); the module
  // still loads, with the default server in its template.
  std::string base = kDefaultCdnBase;
  tp::guarded([&] { base = cdn_base(); }, [](const std::string&) {});
  return tp::replace_all(std::string(resources::page_html()), "@CDN@", base);
}

std::string watermark_css_template() { return std::string(resources::watermark_css()); }

}  // namespace notepress
