// The default configuration of chartpress and its page and index templates. The pages
// themselves are resources/page.html and resources/index.html, compiled in at build time.
#include <string>
#include <string_view>

#include "tidepool/chartpress/chartpress.hpp"

namespace chartpress {

namespace resources {
std::string_view page_html();
std::string_view index_html();
}  // namespace resources

py::dict default_config() {
  py::dict doc_titles;
  doc_titles["README.md"] = "README (v0.1)";
  doc_titles["test.md"] = "Test MarkDown Document (v0.1)";
  py::dict chart_titles;
  chart_titles["ab.mmd"] = "A to B Flow";
  chart_titles["cd.mmd"] = "C to D Flow";
  py::dict section;
  section["input_folder"] = "./data_chartpress";
  section["output_folder"] = "./data_chartpress/html_out";
  section["index_title"] = "Project Documentation";
  section["doc_titles"] = doc_titles;
  section["chart_titles"] = chart_titles;
  py::dict config;
  config["config"] = section;
  return config;
}

std::string page_template() { return std::string(resources::page_html()); }

std::string index_template() { return std::string(resources::index_html()); }

}  // namespace chartpress
