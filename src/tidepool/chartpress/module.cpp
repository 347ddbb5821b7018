// The chartpress module: its constants, the tool class and the command "chartpress".
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/signals.hpp"
#include "common/text.hpp"
#include "tidepool/chartpress/chartpress.hpp"

namespace chartpress {
namespace {

using namespace tp;
using namespace pybind11::literals;

// The file name write_json_template is given for --generate-config; the option's help text below
// repeats the same name as its own literal, so a rename must change both.
constexpr const char* kTemplateFile = "config_chartpress_template.json";

// The click callback checks for the Markdown package, writes the template when asked, loads the
// section, builds the converter through the module attribute looked up at call time, and runs it,
// turning its result or error into one console line.
void cmd_chartpress(const py::object& config, bool generate_config) {
  // HAS_MD is set once at import, so the module loads without markdown and only this command
  // refuses to go on.
  if (!truthy(module_attr("HAS_MD"))) {
    log.error("Missing Python package 'markdown'. Please run: pip install markdown");
    tp::exit(1);
  }

  // This runs before the --config check, so a call with --generate-config and no -c writes the
  // template and then still reaches the missing-configuration message below.
  if (generate_config)
    write_json_template(module_attr("DEFAULT_CONFIG"), kTemplateFile, "Success! Template file created at: ");

  if (config.is_none()) {
    echo("Error: Please provide a JSON file path using --config or -c.");
    echo("Hint: Run 'tide-pool chartpress --generate-config' to get a template.");
    tp::exit(1);
  }

  py::object section = load_json_config_section(config);
  // The configuration is one of the files the run must not replace.
  RunFiles files;
  files.reads(fspath(config), "the configuration file '" + fspath(config) + "' (-c)");

  // Not guarded: a section that cannot make a tool object is an error of the invocation.
  py::object converter = module_attr("MermaidConverter")(section);

  std::string line;
  // run() may raise, for example the RuntimeError for files that failed. The handler keeps that
  // text as one [ERROR] line, which is echoed and followed by tp::exit(1) only after guarded
  // returns.
  bool ok = guarded(
      [&] {
        // py::list takes any iterable, so both the tuple run() returns and a two-item list pass
        // the length check.
        py::list result(converter.attr("run")());
        if (py::len(result) != 2) {
          throw py::value_error("run() returned " + std::to_string(py::len(result)) +
                                " values instead of (success, message)");
        }
        // A false flag is the (false, message) pair run returns when the input folder holds no .md
        // or .mmd file; it is printed as [WARNING] and does not exit with 1.
        echo(std::string("\n[") + (truthy(result[0]) ? "DONE" : "WARNING") + "] " + str(result[1]));
      },
      [&](const std::string& err) { line = "\n[ERROR] " + err; });
  if (!ok) {
    echo(line);
    tp::exit(1);
  }
}

}  // namespace
}  // namespace chartpress

PYBIND11_MODULE(chartpress, m) {
  using namespace chartpress;
  using namespace pybind11::literals;
  m.doc() = "chartpress: Mermaid diagrams and Markdown files of a folder become static HTML pages with an index.";

  // Standard facilities and the command-line layer.
  for (const char* name : {"os", "shutil", "subprocess", "sys", "click"}) py::module_::import(name);

  // The Markdown renderer is optional at load; the command refuses to run without it.
  m.attr("HAS_MD") = py::bool_(tp::has_package("markdown"));  // imported at first use

  py::module_::import("tidekit.fileMg");
  py::module_ app_logging = py::module_::import("tidekit.app_logging");
  m.attr("log") = app_logging.attr("lazy_logger")("ChartPress");

  // These are module attributes because fill_page and run fetch PAGE_TEMPLATE and INDEX_TEMPLATE
  // by name at each render, so both must be set before run is called.
  m.attr("PAGE_TEMPLATE") = page_template();
  m.attr("INDEX_TEMPLATE") = index_template();
  m.attr("DEFAULT_CONFIG") = default_config();
  bind_converter(m);

  py::module_ click = py::module_::import("click");
  // The parameter names match the names click derives from --config and --generate-config, which
  // is how click hands the option values to the callback.
  py::cpp_function callback(&cmd_chartpress, py::arg("config"), py::arg("generate_config"));
  // click checks that the path exists and is readable before the callback runs, and the default
  // None lets the callback print its own hint.
  std::vector<py::object> params = {
      tp::click_option({"--config", "-c"},
                       py::dict("type"_a = click.attr("Path")("exists"_a = true, "readable"_a = true,
                                                              "file_okay"_a = true, "dir_okay"_a = true),
                                "default"_a = py::none(), "help"_a = "Specify the JSON config file path")),
      tp::click_option({"--generate-config"},
                       py::dict("is_flag"_a = true, "default"_a = false,
                                "help"_a = "Generate " + std::string("config_chartpress_template.json"))),
  };
  // In click help text, a paragraph opened by \b is printed without rewrapping, which keeps these
  // indented lines as they are laid out.
  m.attr("cmd_chartpress") =
      tp::click_command("chartpress", callback, params, "Convert .mmd and markdown files into static HTML pages.",
                        std::string("\b\n"
                                    "Outside programs: mmdc (npm @mermaid-js/mermaid-cli) with a Chromium.\n"
                                    "\b\n"
                                    "Environment:\n"
                                    "  TIDEPOOL_PUPPETEER_CONFIG  puppeteer configuration file passed to mmdc with -p\n"
                                    "                             (when the configuration names none)\n"
                                    "\b\n"
                                    "Examples:\n"
                                    "  1. Generate config template:\n"
                                    "     tide-pool chartpress --generate-config\n"
                                    "\b\n"
                                    "  2. Run with configuration:\n"
                                    "     tide-pool chartpress -c config_chartpress.json\n"));

  // A click command called without arguments takes them from sys.argv.
  m.def(
      "main", [] { tp::run_as_program([] { module_attr("cmd_chartpress")(); }); },
      "Run the command chartpress on the process's own command line.");
}
