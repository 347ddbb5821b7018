// notepress: Notion-exported Markdown files become self-contained HTML pages.
#pragma once

#include <string>

#include "common/core.hpp"
#include "common/run_files.hpp"
#include "common/text.hpp"

namespace notepress {

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.notepress";
inline const tp::Logger log(kModule);

// The loaded module, for the constants a caller may have replaced (PAGE_TEMPLATE, ALERT_CONFIG, ...).
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

// ---- configuration and page constants
extern const char* const DEFAULT_YAML_CONTENT;
std::string page_template();  // PAGE_TEMPLATE, with the script CDN base filled in
// The server the pages load their scripts from: TIDEPOOL_CDN_BASE, checked (ValueError naming
// a refused value), or the default.
std::string cdn_base();
// The page's watermark style, filled with {watermark_text} and put in place of {watermark_css}.
std::string watermark_css_template();
py::dict alert_config();  // ALERT_CONFIG

// ---- text stages before the renderer (none of them looks inside fenced code blocks)
std::string strip_bom(const std::string& text);
std::string remove_property_lines(const std::string& text);
std::string insert_toc_marker(const std::string& text);
std::string find_version(const std::string& text);

// The source of one file through the text stages, masking its code blocks once: the text
// after the property and table-of-contents steps (for the version and the debug dump),
// the version, and the text after the details, callout and list normalisation.
struct PreparedText {
  std::string after_toc, version, normalised;
};
PreparedText prepare_text(const std::string& md_content);

// ---- stages of one file, in the order the conversion uses them
std::string preprocess_details_and_lists(const std::string& md_content);
py::tuple protect_markdown_code_and_math(const std::string& md_content);
std::string restore_markdown_code_and_math(const std::string& html_body, const py::list& code_placeholders,
                                           const py::list& math_placeholders);
std::string process_mermaid_charts(const std::string& html_body);
std::string process_wavedrom_charts(const std::string& html_body);
std::string process_markdown_alerts(const std::string& html_body);
std::string embed_images_in_html(const std::string& html_body, const std::string& md_file,
                                 const py::object& encode_image_fn, bool is_debug);
std::string generate_final_html(const std::string& md_name, const std::string& html_body,
                                const py::object& watermark_text);

// Data URI of an image file, or None.
py::object encode_image_base64(const std::string& img_path);

// ---- the tool object
class NotepressConverter {
 public:
  explicit NotepressConverter(const py::object& config_dict);
  py::object encode_image(const py::object& img_path) const { return encode_image_base64(tp::str(img_path)); }
  py::tuple run(const py::object& target_file, const py::object& encoder);

  py::object config, input_path, output_path, embed_images, watermark_enable, watermark_text;
  bool is_debug = false;

 private:
  py::list choose_files(const py::object& target_file);
  bool convert_file(const std::string& md_file, const std::string& md_name, const py::object& self_encoder,
                    tp::RunFiles& files);
};

void bind_converter(py::module_& m);

}  // namespace notepress
