// The page around one converted body: the page template filled with the title, the body
// and the optional tiled watermark.
#include <string>
#include "common/names.hpp"

#include "common/core.hpp"
#include "common/placeholders.hpp"
#include "common/text.hpp"
#include "tidepool/notepress/notepress.hpp"

using namespace pybind11::literals;

namespace notepress {

namespace {

// The watermark text inside the SVG of a CSS url("..."): XML-escaped for the SVG,
// then percent-encoded so that "#", "%" and quotes cannot end the data early.
std::string watermark_text_for_svg(const std::string& text) {
  std::string xml = tp::html_escape(text, true);
  return tp::mod("urllib.parse").attr("quote")(xml, "safe"_a = "").cast<std::string>();
}

}  // namespace

std::string generate_final_html(const std::string& md_name, const std::string& html_body,
                                const py::object& watermark_text) {
  log.info("✅ 生成最終 HTML 頁面：" + tp::shown_name(md_name));
  std::string watermark_css;
  if (tp::truthy(watermark_text)) {
    watermark_css = tp::fill_placeholders(watermark_css_template(),
                                          {{"watermark_text", watermark_text_for_svg(tp::str(watermark_text))}});
  }
  // Each placeholder is filled once; the inserted values are never scanned again.
  const std::string tmpl = module_attr("PAGE_TEMPLATE").cast<std::string>();
  return tp::fill_placeholders(
      tmpl, {{"title", tp::html_escape(md_name)}, {"watermark_css", watermark_css}, {"content", html_body}});
}

}  // namespace notepress
