// The default configuration of page_weave (DEFAULT_CONFIG): the template --generate-config
// writes, and the settings --extract-info previews a receipt with.
#include "tidepool/page_weave/page_weave.hpp"

namespace page_weave {

// Builds a fresh nested dict on each call, with a single "config" key holding the section. The
// layout asks for a grid of 2 columns by 2 rows, upright, on A4 with a margin of 20.
py::dict default_config() {
  py::dict layout;
  layout["cols"] = 2;
  layout["rows"] = 2;
  layout["landscape"] = false;

  py::list klw;
  for (const char* k : {"青嶼大道四段", "梧岡北路", "TWQiaolin DistrictWu Gang Zhan", "梧岡車站"}) klw.append(k);
  py::dict mapping;
  // A place label maps either to a list of address keywords or to one keyword string; first_label
  // accepts both shapes, and any keyword found in the address picks the label.
  mapping["KLW(松山)"] = klw;
  mapping["Norveil(內湖)"] = "翠嶠路215";
  mapping["Quenlor(內湖)"] = "柳汀二路341";
  mapping["Salvik(深坑)"] = "雲棧路二段";
  mapping["Trevane(內湖)"] = "翠嶠路938";

  py::dict section;
  section["input_folder"] = "./data_page_weave";
  section["output_folder"] = "./data_page_weave";
  section["layout"] = layout;
  section["page_size"] = "A4";
  section["margin"] = 20;
  section["debug_grid"] = false;
  section["address_mapping"] = mapping;
  section["default_expense_type"] = "Transportation_Taxi_Limo";
  section["description_suffix"] = "radar support";
  py::dict config;
  config["config"] = section;
  return config;
}

}  // namespace page_weave
