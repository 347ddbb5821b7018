// The claim_sorter module: the workbook reader if it is installed, the module logger, the
// default configuration with the help text built from it, the job and the command "claim-sorter".
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/claim_sorter/claim_sorter.hpp"

namespace claim_sorter {
namespace {

using namespace tp;
using namespace pybind11::literals;

constexpr const char* kTemplateFile = "config_expense_template.json";

void cmd_claim_sorter(const py::object& config, bool generate_config) {
  if (generate_config)
    write_json_template(module_attr("DEFAULT_CONFIG"), kTemplateFile, "Success! Template file created at: ");

  if (config.is_none()) {
    echo("Error: Please provide a JSON file path using --config or -c.");
    echo("Hint: Run 'tide-pool claim-sorter --help' to see the template.");
    tp::exit(1);
  }

  std::string path = tp::fspath(config);
  py::object cfg_data;
  std::string problem;
  bool ok = guarded(
      [&] {
        cfg_data = mod("json").attr("loads")(py::str(read_config_text(path, "utf-8")));
        check_setting_texts(cfg_data);
      },
      [&](const std::string& err) { problem = err; });
  if (!ok) {
    echo("Error: Cannot read the JSON config file '" + shown_name(path) + "': " + problem);
    tp::exit(1);
  }

  // The configuration is one of the files the run must not replace.
  RunFiles files;
  files.reads(path, "the configuration file '" + path + "' (-c)");
  py::object failed = module_attr("process_expense_rename")(cfg_data);

  // The job has logged that the workbook reader is missing; nothing was done.
  if (!truthy(module_attr("HAS_OPENPYXL"))) tp::exit(1);
  // The job's last line has named the workbooks that failed.
  if (truthy(failed)) tp::exit(1);
}

py::object make_command(const std::string& help) {
  py::object path_type =
      mod("click").attr("Path")("exists"_a = true, "file_okay"_a = true, "dir_okay"_a = true, "readable"_a = false);
  std::vector<py::object> params = {
      click_option({"--config", "-c"}, py::dict("type"_a = path_type, "default"_a = py::none(),
                                                "help"_a = "Specify the JSON config file path")),
      click_option({"--generate-config"},
                   py::dict("is_flag"_a = true, "default"_a = false,
                            "help"_a = "Generate a config_expense_template.json in the current directory")),
  };
  py::cpp_function callback(&cmd_claim_sorter, py::arg("config"), py::arg("generate_config"),
                            py::doc("Command entry point for Claim Sorter"));
  return click_command("claim-sorter", callback, params, help,
                       std::string("\b\n"
                                   "No outside program and no environment variable is used.\n"
                                   "\b\n"
                                   "Examples:\n"
                                   "  1. Generate config template:\n"
                                   "     tide-pool claim-sorter --generate-config\n"
                                   "\b\n"
                                   "  2. Run with configuration:\n"
                                   "     tide-pool claim-sorter -c config_expense.json\n"));
}

}  // namespace
}  // namespace claim_sorter

PYBIND11_MODULE(claim_sorter, m) {
  namespace py = pybind11;
  using namespace claim_sorter;
  m.doc() =
      "claim_sorter: expense workbooks are moved to a results folder under a name built from their name and amount "
      "cells.";

  // Standard facilities and the command-line layer.
  for (const char* name : {"os.path", "re", "sys", "json", "click", "datetime", "pathlib"}) py::module_::import(name);

  // The workbook reader is optional at load and imported at its first use; the job refuses
  // to run without it.
  bool has_openpyxl = tp::has_package("openpyxl");
  m.attr("HAS_OPENPYXL") = has_openpyxl;
  if (has_openpyxl) tp::lazy_attrs(m, {{"load_workbook", [] { return tp::mod("openpyxl").attr("load_workbook"); }}});

  // The utility library and the module logger.
  py::module_::import("tidekit.fileMg");
  m.attr("log") = py::module_::import("tidekit.app_logging").attr("lazy_logger")("ClaimSorter");

  // The default configuration and the help text that shows it.
  m.attr("DEFAULT_CONFIG") = default_config();
  m.attr("HELP_TEXT") = help_text(m.attr("DEFAULT_CONFIG"));

  // The command and the job with its two helpers.
  m.attr("cmd_claim_sorter") = make_command(m.attr("HELP_TEXT").cast<std::string>());
  m.def("get_excel_cell_value", &get_excel_cell_value, py::arg("file_path"), py::arg("cell_locations"),
        "The cached values of the cells at the coordinates, from the workbook's active sheet; all None when it cannot "
        "be read.");
  m.def("sanitize_filename", &sanitize_filename, py::arg("name"),
        "A cell value as a piece of a file name: \\ / * ? : \" < > | removed, white space stripped, a number "
        "rounded to 10 significant digits; None gives 'Unknown'.");
  m.def(
      "process_expense_rename", [](const tp::Settings& config_dict) { return process_expense_rename(config_dict); },
      py::arg("config_dict"),
      "Move every workbook of the configured path into its results folder under <name>_<amount>_<time stamp>.xlsx "
      "(or .xlsm); returns the names of the workbooks that failed.");
}
