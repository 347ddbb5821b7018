// The doc_shelf module: loading it prepares the process (UTF-8 streams, a value-less -c),
// then builds the constants, the operations, the tool class and the command "doc-shelf".
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/signals.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/doc_shelf/doc_shelf.hpp"

using namespace pybind11::literals;

namespace doc_shelf {

namespace {

// The template's file name, written by --generate-config and quoted in that option's help text.
constexpr const char* kTemplateFile = "config_doc_shelf_template.yaml";

// Click reflows help paragraphs, but a paragraph that begins with "\b" is printed line for line,
// so each block of examples keeps its layout.
constexpr const char* kEpilog =
    "\b\n"
    "Environment:\n"
    "  PYCLI_DEBUG=1               debug mode, as --debug\n"
    "  TIDEPOOL_DOC_SITE_BASE_URL  where the documentation site the page links to is published\n"
    "No outside program is needed.\n"
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     tide-pool doc-shelf --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     tide-pool doc-shelf -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     tide-pool doc-shelf\n"
    "\b\n"
    "  4. Interactive config selection (when -c is provided without arguments):\n"
    "     tide-pool doc-shelf -c\n";

// The command's callback. config_opt is None when -c is absent and the empty text when -c comes
// without a value; anything else is taken as a path. The template option does not end the run: the
// tool still runs on the chosen configuration.
void cmd_doc_shelf(const py::object& config_opt, bool generate_config, bool debug) {
  py::module_ fileIO = tp::mod("tidekit.fileIO");

  tp::enable_debug(debug, "TidePool");

  // Read through the module attribute, so a replaced DEFAULT_YAML_CONTENT is the one written.
  if (generate_config) tp::write_yaml_template(module_attr("DEFAULT_YAML_CONTENT"), kTemplateFile);

  py::object loaded_cfg;
  py::object config_path = py::none();
  // Without -c the run uses the built-in defaults, and config_path stays None: the app then finds
  // no configuration file and writes nothing back.
  if (config_opt.is_none()) {
    loaded_cfg = fileIO.attr("load_yaml_string")(module_attr("DEFAULT_YAML_CONTENT"), "label"_a = "預設設定");
  } else {
    std::string config = tp::str(config_opt);
    // The empty text is a bare -c, which opens the interactive choice of a YAML file.
    if (config.empty()) {
      config = tp::choose_yaml_config(true, log);
      if (config.empty()) tp::fail("❌ Error: No configuration file selected or found.");
    }
    // This check also covers a file picked interactively.
    if (!tp::path_exists(config)) tp::fail("❌ Error: Config file '" + tp::shown_name(config) + "' does not exist.");
    loaded_cfg = fileIO.attr("load_yaml_config")(config);
    // A path is set only when a file was loaded, which is what lets the run write its changes
    // back.
    config_path = py::str(config);
  }

  // The library has already reported why the configuration cannot be used.
  if (loaded_cfg.is_none()) tp::exit(1);

  // Looked up on the module, so a replaced DocShelfApp is used. run() returns (success, message),
  // and finish_run reports it with the matching prefix.
  py::object app = module_attr("DocShelfApp")(loaded_cfg, "config_path"_a = config_path);
  tp::finish_run(py::tuple(app.attr("run")()), "Done: ", "Error: ");
}

py::object make_command() {
  // is_flag false with flag_value "" lets -c stand without a value and yield the empty text; the
  // None default keeps an absent -c apart from it.
  py::dict config_kw("is_flag"_a = false, "flag_value"_a = "", "default"_a = py::none(),
                     "help"_a =
                         "Specify the YAML config file path. If -c is provided without arguments, it will trigger "
                         "interactive config selection.");
  py::dict generate_kw("is_flag"_a = true, "help"_a = std::string("Generate ") + kTemplateFile);
  py::dict debug_kw("is_flag"_a = true, "help"_a = "Enable debug mode");
  std::vector<py::object> params = {
      tp::click_option({"--config", "-c"}, config_kw),
      tp::click_option({"--generate-config"}, generate_kw),
      tp::click_option({"--debug"}, debug_kw),
  };
  // The argument names are the names click derives from the options, such as --generate-config to
  // generate_config.
  py::cpp_function callback(&cmd_doc_shelf, py::arg("config"), py::arg("generate_config"), py::arg("debug"));
  return tp::click_command("doc-shelf", callback, params, "Generate an Doc Shelf page from a YAML configuration file.",
                           kEpilog);
}

}  // namespace

}  // namespace doc_shelf

PYBIND11_MODULE(doc_shelf, m) {
  namespace py = pybind11;
  using namespace doc_shelf;
  m.doc() =
      "doc_shelf: an index page of document cards kept in step with the newest version of each file, "
      "and an offline zip archive.";

  // Standard facilities, the command-line package and the utility library.
  for (const char* name : {"os", "sys", "re", "pathlib", "zipfile", "click", "tidekit.app_logging", "tidekit.fileIO"}) {
    py::module_::import(name);
  }

  // Loading the module changes the process: UTF-8 console streams, and a -c given without
  // a value reaches the option parser as the empty text.
  tp::reencode_streams_utf8();
  // Works together with the option's flag_value: a trailing -c reaches the parser as "" instead of
  // failing for a missing value.
  tp::give_empty_option_values({"-c", "--config"});

  // The module logger.
  m.attr("log") = tp::mod("tidekit.app_logging").attr("lazy_logger")("DocShelf");

  // The default configuration, the page templates, the operations, the tool class and the command.
  m.attr("DEFAULT_YAML_CONTENT") = DEFAULT_YAML_CONTENT;
  // A refused TIDEPOOL_DOC_SITE_BASE_URL still gives the default here; run() checks it again and
  // fails.
  m.attr("DOC_SITE_BASE_URL") = doc_site_base_url();
  // The home link is fixed into INDEX_TEMPLATE at load. Card links read DOC_SITE_BASE_URL on each
  // run, so changing that attribute later moves the cards but not the home link.
  m.attr("INDEX_TEMPLATE") = index_template(doc_site_base_url());
  m.attr("CARD_TEMPLATE") = card_template();
  m.def("clean_version", &clean_version, py::arg("name"), "The version-free, lower-case name of a file name or path.");
  m.def("get_version_key", &version_key_list, py::arg("name"),
        "The version key of a name: the numbers of its first _v/-v marker, or [0].");
  m.def(
      "zip_latest_version_files",
      [](const py::object& actual_files, const py::object& zip_name, const py::object& output_dir) {
        // The wrapper drops the failed flag, so Python callers get only the archive path or None.
        return zip_latest_version_files(actual_files, zip_name, output_dir);
      },
      py::arg("actual_files"), py::arg("zip_name"), py::arg("output_dir") = "./",
      "Packs the newest version of every file into one zip archive; returns its path or None.");
  m.def(
      "extract_docs_and_find_actual_files",
      [](const tp::Settings& config_dict) { return extract_docs_and_find_actual_files(config_dict); },
      py::arg("config_dict"), "The document table of a configuration and the files of the working folder.");
  m.def("update_docs_to_latest_versions", &update_docs_to_latest_versions, py::arg("docs"), py::arg("actual_files"),
        "Re-points every document to its newest file, drops the missing ones; returns (docs, unlisted_files).");
  bind_app(m);
  m.attr("cmd_doc_shelf") = make_command();

  // main(): the command on the process's own command line.
  m.def("main", [] {
    tp::run_as_program([] {
      tp::mod("tidekit.app_logging").attr("setup_logging")("TidePool", "debug"_a = false, "file"_a = py::none());
      // Looked up on the module, so a replaced command runs. Called with no arguments, click
      // parses the process's own command line.
      module_attr("cmd_doc_shelf")();
    });
  });
}
