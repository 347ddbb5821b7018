// The order_match module: the data-frame library at first use, the tool class and the command "order-match".
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/text.hpp"
#include "tidepool/order_match/order_match.hpp"

namespace order_match {
namespace {

using namespace tp;
using namespace pybind11::literals;

constexpr const char* kTemplateFile = "config_order_match_template.json";

// Click calls this with the parsed options; the parameter names match the option names, so
// --generate-config arrives as generate_config.
void cmd_order_match(const py::object& config, bool generate_config, bool debug) {
  py::dict tmpl = default_cfg_template();
  enable_debug(debug, "OrderMatch");

  // The template is written before the -c check below, so --generate-config can be given without a
  // configuration file.
  if (generate_config) write_json_template(tmpl, kTemplateFile, "Template created: ");

  if (config.is_none()) {
    echo("Error: Please provide a JSON config file using -c.");
    tp::exit(1);
  }

  py::object section = load_json_config_section(config);
  // The configuration is one of the files the run must not replace.
  RunFiles files;
  // The path is registered in the form the user typed, so a later clash message can name it as
  // "-c".
  files.reads(fspath(config), "the configuration file '" + fspath(config) + "' (-c)");

  // Not guarded: a section that cannot make a tool object is an error of the invocation.
  py::object job = module_attr("OrderMatch")(section);
  // run() may return any sequence; it is copied into a list so that both its length and its items
  // can be checked.
  py::object result = job.attr("run")();
  py::list pair(result);
  // Anything other than exactly two values raises a ValueError; for example, a 3-tuple gives
  // "run() returned 3 values instead of (success, message)".
  if (py::len(pair) != 2) {
    PyErr_SetString(
        PyExc_ValueError,
        ("run() returned " + std::to_string(py::len(pair)) + " values instead of (success, message)").c_str());
    throw py::error_already_set();
  }
  // The first value decides the outcome by Python truthiness, and the second is printed after
  // "Success: " or "Failed: ". Only a failure ends the process with status 1.
  if (truthy(pair[0])) {
    echo("Success: " + str(pair[1]));
  } else {
    echo("Failed: " + str(pair[1]));
    tp::exit(1);
  }
}

}  // namespace
}  // namespace order_match

PYBIND11_MODULE(order_match, m) {
  using namespace order_match;
  using namespace pybind11::literals;
  m.doc() = "order_match: a system order export and a customer workbook become a matched result workbook.";

  // pandas is imported at its first use.
  tp::lazy_attrs(m, {{"pd", [] { return py::object(mod("pandas")); }}});
  // These modules are imported when the module loads, but module_attr looks each one up by name at
  // call time, so replacing one of these attributes affects later runs.
  m.attr("fileMg") = py::module_::import("tidekit.fileMg");
  m.attr("app_logging") = py::module_::import("tidekit.app_logging");
  m.attr("excelTools") = py::module_::import("tidekit.excelTools");
  m.attr("dataIO") = py::module_::import("tidekit.dataIO");
  // The logger is stored as a module attribute so that log() and module_attr("log") in
  // order_match.cpp find it, or find a replacement.
  m.attr("log") = m.attr("app_logging").attr("lazy_logger")("OrderMatch");

  // The class must be bound before the command is built, because the callback creates it through
  // module_attr("OrderMatch").
  bind_order_match(m);

  py::module_ click = py::module_::import("click");
  py::cpp_function callback(&cmd_order_match, py::arg("config"), py::arg("generate_config"), py::arg("debug"));
  // click.Path(exists=True) makes click reject a -c path that does not exist before the callback
  // runs; without -c the default is None.
  std::vector<py::object> params = {
      tp::click_option({"--config", "-c"}, py::dict("type"_a = click.attr("Path")("exists"_a = true),
                                                    "default"_a = py::none(), "help"_a = "Path to JSON config file")),
      tp::click_option({"--generate-config"}, py::dict("is_flag"_a = true, "default"_a = false,
                                                       "help"_a = "Generate config_order_match_template.json")),
      tp::click_option({"--debug"}, py::dict("is_flag"_a = true, "default"_a = false,
                                             "help"_a = "Show debug lines and the traceback of an error")),
  };
  // A "\b" line tells click not to rewrap the paragraph that follows it, so the examples keep
  // their line breaks.
  m.attr("cmd_order_match") =
      tp::click_command("order-match", callback, params, "Order Match: Data processing and SOP generator.",
                        std::string("\b\n"
                                    "No outside program is used.\n"
                                    "\b\n"
                                    "Environment:\n"
                                    "  TDE=1  also write the two tables as read to debug_data.xlsx\n"
                                    "\b\n"
                                    "Examples:\n"
                                    "  1. Generate config template:\n"
                                    "     tide-pool order-match --generate-config\n"
                                    "\b\n"
                                    "  2. Run with configuration:\n"
                                    "     tide-pool order-match -c config_order_match.json\n"));
}
