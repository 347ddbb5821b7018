// chartpress: the Mermaid diagrams and Markdown files of a folder become static
// HTML pages with an index page.
#pragma once

#include <string>

#include "common/core.hpp"

namespace chartpress {

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.chartpress";
inline const tp::Logger log(kModule);

// The loaded module, for the constants a caller may have replaced (PAGE_TEMPLATE, HAS_MD, ...).
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

// DEFAULT_CONFIG, PAGE_TEMPLATE and INDEX_TEMPLATE.
py::dict default_config();
std::string page_template();
std::string index_template();

// The tool object: one input folder becomes pages, SVG files and an index.
class MermaidConverter {
 public:
  explicit MermaidConverter(const py::object& config_dict);

  bool check_mmdc() const;
  void prepare_output_dir() const;
  py::tuple run() const;

  py::object conf, input_folder, output_folder, index_title, doc_titles, chart_titles;
  std::string puppeteer_config;  // passed to mmdc with -p when not empty
};

void bind_converter(py::module_& m);

}  // namespace chartpress
