// The default configuration of claim_sorter (DEFAULT_CONFIG, the template --generate-config
// writes) and the command's help text, which shows it.
#include "common/core.hpp"
#include "common/text.hpp"
#include "tidepool/claim_sorter/claim_sorter.hpp"

using namespace pybind11::literals;

namespace claim_sorter {

py::dict default_config() {
  py::dict main;
  main["path"] = "./data_claim_sorter";
  main["dry_run"] = false;
  py::dict excel;
  excel["name_cell"] = "D6";
  excel["amount_cell"] = "P56";
  py::dict config;
  config["config"] = main;
  config["excel_in"] = excel;
  return config;
}

// The description, then the default configuration as indented JSON. A line holding only
// "\b" keeps click from re-wrapping the paragraph after it.
std::string help_text(const py::object& config) {
  std::string json = tp::str(tp::mod("json").attr("dumps")(config, "indent"_a = 4, "ensure_ascii"_a = false));
  return "\n"
         "Read information from Excel and auto-renfiles. \n"
         "This tool relies entirely on a JSON configuration file.\n"
         "\n"
         "\b\n"
         "[JSON Parameter Description]:\n"
         "* config.path         : (String) Directory path containing the target Excel files.\n"
         "* config.dry_run      : (Boolean) Set to True to preview renamed files without actually moving them.\n"
         "* excel_in.name_cell  : (String) The exact cell coordinate for the Name (e.g., \"D6\").\n"
         "* excel_in.amount_cell: (String) The exact cell coordinate for the Amount (e.g., \"P56\").\n"
         "\n"
         "\b\n"
         "[Default config.json Template]:\n" +
         json + "\n";
}

}  // namespace claim_sorter
