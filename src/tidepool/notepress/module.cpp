// The notepress module: loading it prepares the process (UTF-8 streams, value-less
// -c/-o options), then builds the constants, the stages, the tool class and the command.
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/signals.hpp"
#include "common/text.hpp"
#include "tidepool/notepress/notepress.hpp"

using namespace pybind11::literals;

namespace notepress {

namespace {

constexpr const char* kEpilog =
    "\b\n"
    "Environment:\n"
    "  PYCLI_DEBUG=1       debug mode, as --debug\n"
    "  TIDEPOOL_CDN_BASE   where the pages load their scripts from (default: jsDelivr)\n"
    "No outside program is needed.\n"
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     tide-pool notepress --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     tide-pool notepress -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     tide-pool notepress\n"
    "\b\n"
    "  4. Interactive config selection (when -c is provided without arguments):\n"
    "     tide-pool notepress -c\n"
    "\b\n"
    "  5. Specify the output directory (when -o is provided without arguments, it defaults to current directory):\n"
    "     tide-pool notepress -o\n"
    "\b\n"
    "  6. Specify a custom output directory:\n"
    "     tide-pool notepress -o ./my-outputs\n"
    "\b\n"
    "  7. Process a specific Markdown file (skips interactive selection):\n"
    "     tide-pool notepress -f my_document.md\n";

void cmd_notepress(const py::object& config_opt, bool generate_config, bool debug, const py::object& output_dir,
                   const py::object& file) {
  py::module_ self = tp::mod(kModule);
  py::module_ fileIO = tp::mod("tidekit.fileIO");

  tp::enable_debug(debug, "TideAgy");

  if (!self.attr("HAS_MD").cast<bool>()) {
    log.error("❌ 缺少 Python 套件 'markdown'。請執行：pip install markdown");
    tp::exit(1);
  }

  if (generate_config) tp::write_yaml_template(py::str(DEFAULT_YAML_CONTENT), "config_notepress_template.yaml");

  py::object loaded_cfg;
  tp::RunFiles files;  // the configuration is one of the files the run must not replace
  if (config_opt.is_none()) {
    loaded_cfg = fileIO.attr("load_yaml_string")(DEFAULT_YAML_CONTENT, "label"_a = "預設設定");
  } else {
    std::string config = tp::str(config_opt);
    if (config.empty()) {
      config = tp::choose_yaml_config(false, log);
      if (config.empty()) tp::fail("❌ Error: No configuration file selected or found.");
    }
    if (!tp::path_exists(config)) tp::fail("❌ Error: Config file '" + tp::shown_name(config) + "' does not exist.");
    loaded_cfg = fileIO.attr("load_yaml_config")(config);
    files.reads(config, "the configuration file '" + config + "'");
  }

  // The library has already reported why the configuration cannot be used.
  if (loaded_cfg.is_none()) tp::exit(1);

  // "config:" left empty is an empty section; anything but a mapping cannot be used.
  if (loaded_cfg.contains("config")) {
    py::object section = loaded_cfg[py::str("config")];
    if (section.is_none()) {
      loaded_cfg[py::str("config")] = py::dict();
    } else if (!py::isinstance<py::dict>(section)) {
      tp::fail("❌ Error: The 'config' section of the configuration must be a mapping of settings.");
    }
  }

  if (!output_dir.is_none()) {
    std::string out = tp::str(output_dir);
    if (out.empty()) out = "./";
    if (!loaded_cfg.contains("config")) loaded_cfg[py::str("config")] = py::dict();
    loaded_cfg[py::str("config")][py::str("output_path")] = out;
    log.info("✅ 已手動指定輸出目錄：" + tp::shown_name(out));
  }

  // A setting of the wrong shape is named before anything runs.
  py::object converter;
  try {
    converter = self.attr("NotepressConverter")(loaded_cfg);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    tp::fail("❌ Error: " + tp::error_text(e));
  }
  tp::finish_run(converter.attr("run")("target_file"_a = file), "Done: ", "Error: ");
}

py::object make_command() {
  py::dict config_kw("is_flag"_a = false, "flag_value"_a = "", "default"_a = py::none(),
                     "help"_a =
                         "Specify the YAML config file path. If -c is provided without arguments, it will trigger "
                         "interactive config selection.");
  py::dict generate_kw("is_flag"_a = true, "help"_a = "Generate config_notepress_template.yaml");
  py::dict debug_kw("is_flag"_a = true, "help"_a = "Enable debug mode");
  py::dict output_kw("is_flag"_a = false, "flag_value"_a = "", "default"_a = py::none(),
                     "help"_a = "Specify the output directory for generated files.");
  py::dict file_kw("type"_a = tp::mod("click").attr("Path")("exists"_a = true, "dir_okay"_a = false),
                   "help"_a = "Specify the Markdown file to process. If provided, skips interactive selection.");
  std::vector<py::object> params = {
      tp::click_option({"--config", "-c"}, config_kw), tp::click_option({"--generate-config"}, generate_kw),
      tp::click_option({"--debug"}, debug_kw),         tp::click_option({"--output-dir", "-o"}, output_kw),
      tp::click_option({"--file", "-f"}, file_kw),
  };
  py::cpp_function callback(&cmd_notepress, py::arg("config"), py::arg("generate_config"), py::arg("debug"),
                            py::arg("output_dir"), py::arg("file"));
  return tp::click_command("notepress", callback, params, "Convert Notion exported .md files to HTML pages.", kEpilog);
}

}  // namespace

}  // namespace notepress

PYBIND11_MODULE(notepress, m) {
  namespace py = pybind11;
  using namespace notepress;
  m.doc() = "notepress: Notion-exported Markdown files become self-contained HTML pages.";

  // The command-line package; whether the Markdown renderer is installed (it is imported at first use).
  tp::mod("click");
  m.attr("HAS_MD") = tp::has_package("markdown");  // imported at first use

  // Loading the module changes the process: UTF-8 console streams, and a -c or -o given
  // without a value reaches the option parser as the empty text.
  tp::reencode_streams_utf8();
  tp::give_empty_option_values({"-c", "--config", "-o", "--output-dir"});

  // The utility library and the module logger.
  tp::mod("tidekit.fileIO");
  m.attr("log") = tp::mod("tidekit.app_logging").attr("lazy_logger")("Notepress");

  // The default configuration, the page template, the stages, the tool class and the command.
  m.attr("DEFAULT_YAML_CONTENT") = DEFAULT_YAML_CONTENT;
  m.attr("PAGE_TEMPLATE") = page_template();
  m.def("remove_property_lines", &remove_property_lines, py::arg("md_content"));
  m.def("insert_toc_marker", &insert_toc_marker, py::arg("md_content"));
  m.def("preprocess_details_and_lists", &preprocess_details_and_lists, py::arg("md_content"));
  m.def("protect_markdown_code_and_math", &protect_markdown_code_and_math, py::arg("md_content"));
  m.def("restore_markdown_code_and_math", &restore_markdown_code_and_math, py::arg("html_body"),
        py::arg("code_placeholders"), py::arg("math_placeholders"));
  m.def("process_mermaid_charts", &process_mermaid_charts, py::arg("html_body"));
  m.def("process_wavedrom_charts", &process_wavedrom_charts, py::arg("html_body"));
  m.attr("ALERT_CONFIG") = alert_config();
  m.def("process_markdown_alerts", &process_markdown_alerts, py::arg("html_body"));
  m.def("embed_images_in_html", &embed_images_in_html, py::arg("html_body"), py::arg("md_file"),
        py::arg("encode_image_fn"), py::arg("is_debug") = false);
  m.def("generate_final_html", &generate_final_html, py::arg("md_name"), py::arg("html_body"),
        py::arg("watermark_text") = "");
  bind_converter(m);
  m.attr("cmd_notepress") = make_command();

  // main(): the command on the process's own command line.
  m.def("main", [] {
    tp::run_as_program([] {
      tp::mod("tidekit.app_logging").attr("setup_logging")("TideAgy", "debug"_a = false, "file"_a = py::none());
      module_attr("cmd_notepress")();
    });
  });
}
