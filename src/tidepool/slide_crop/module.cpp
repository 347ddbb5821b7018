// The slide_crop module: loading it switches the console streams to UTF-8, then binds the
// default configuration, the stages, the tool class and the command "slide-crop".
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/signals.hpp"
#include "common/text.hpp"
#include "tidepool/slide_crop/slide_crop.hpp"

using namespace pybind11::literals;

namespace slide_crop {

namespace {

constexpr const char* kTemplateFile = "config_slide_crop_template.yaml";

constexpr const char* kEpilog =
    "\b\n"
    "Outside programs: PowerPoint on Windows; elsewhere LibreOffice Impress (soffice)\n"
    "and pdftoppm (poppler-utils) render the slides.\n"
    "\b\n"
    "Environment:\n"
    "  PYCLI_DEBUG=1  debug mode, as --debug\n"
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     tide-pool slide-crop --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     tide-pool slide-crop -c config.yaml\n"
    "\b\n"
    "  3. Specify scan directory:\n"
    "     tide-pool slide-crop -d ./presentations\n"
    "\b\n"
    "  4. Interactive config selection (when -c is provided without arguments):\n"
    "     tide-pool slide-crop -c\n"
    "\b\n"
    "  5. Run with default settings (Direct mode):\n"
    "     tide-pool slide-crop\n";

// The configuration file named by -c: the given path, or for an empty value the one
// config*.yaml / config*.yml file here, or the one the user picks of several.
std::string choose_config_file(const std::string& given) {
  if (!given.empty()) return given;
  std::string path = tp::choose_yaml_config(true, log);
  if (path.empty()) tp::fail("Error: Please provide a YAML file path using --config or choose one from the list.");
  return path;
}

void cmd_slide_crop(const py::object& config, const py::object& scan_dir, bool generate_config, bool debug) {
  py::module_ fileIO = tp::mod("tidekit.fileIO");

  tp::enable_debug(debug, "TidePool");

  if (generate_config) tp::write_yaml_template(module_attr("DEFAULT_YAML_CONTENT"), kTemplateFile);

  py::object loaded;
  tp::RunFiles files;  // the configuration is one of the files the run must not replace
  if (config.is_none()) {
    loaded = fileIO.attr("load_yaml_string")(module_attr("DEFAULT_YAML_CONTENT"), "label"_a = "預設設定");
  } else {
    std::string path = choose_config_file(tp::str(config));
    if (!tp::path_exists(path)) tp::fail("Error: Config file '" + tp::shown_name(path) + "' does not exist.");
    loaded = fileIO.attr("load_yaml_config")(path);
    files.reads(path, "the configuration file '" + path + "'");
  }

  // The library has already said why the configuration cannot be used.
  if (loaded.is_none()) tp::exit(1);
  if (!py::isinstance<py::dict>(loaded)) {
    tp::fail("Error: The configuration must be a mapping of settings, not " + tp::type_name(loaded) + ".");
  }
  if (!loaded.contains("config")) {
    loaded[py::str("config")] = py::dict();
  } else {
    py::object section = loaded[py::str("config")];
    if (section.is_none()) {
      tp::fail(
          "Error: The 'config' section of the configuration is empty; give it settings (see --generate-config) "
          "or remove it.");
    }
    if (!py::isinstance<py::dict>(section)) {
      tp::fail("Error: The 'config' section of the configuration must be a mapping of settings, not " +
               tp::type_name(section) + ".");
    }
  }
  if (!scan_dir.is_none()) loaded[py::str("config")][py::str("scan_dir")] = scan_dir;

  py::object app = module_attr("SlideCropApp")(loaded);
  tp::finish_run(app.attr("run")(), "✅ Done: ", "❌ Error: ");
}

py::object make_command() {
  py::object click = tp::mod("click");
  std::vector<py::object> params = {
      tp::click_option({"--config", "-c"},
                       py::dict("default"_a = py::none(),
                                "help"_a = "Specify the YAML config file path. If -c is provided without arguments, it "
                                           "will trigger interactive config selection.")),
      tp::click_option(
          {"--dir", "-d", "--scan-dir", "scan_dir"},
          py::dict("type"_a = click.attr("Path")("exists"_a = true, "file_okay"_a = false, "dir_okay"_a = true),
                   "default"_a = py::none(),
                   "help"_a = "Specify the directory to scan for PowerPoint files (default: ./)")),
      tp::click_option({"--generate-config"},
                       py::dict("is_flag"_a = true, "help"_a = "Generate config_slide_crop_template.yaml")),
      tp::click_option({"--debug"}, py::dict("is_flag"_a = true, "help"_a = "Enable debug mode")),
  };
  py::cpp_function callback(&cmd_slide_crop, py::arg("config"), py::arg("scan_dir"), py::arg("generate_config"),
                            py::arg("debug"));
  return tp::click_command("slide-crop", callback, params,
                           "Convert PPTX slides containing target keyword into cropped GIF/images.", kEpilog);
}

}  // namespace

}  // namespace slide_crop

PYBIND11_MODULE(slide_crop, m) {
  namespace py = pybind11;
  using namespace slide_crop;
  m.doc() =
      "slide_crop: the regions that keyword shapes mark on chosen slides become GIF images with a Markdown preview.";

  // Packages, all required: the presentation application (PowerPoint through COM where it
  // exists), python-pptx and Pillow; the last two are imported at their first use.
  for (const char* name : {"os", "pathlib", "click"}) tp::mod(name);
  m.attr("client") = tp::mod("tidepool._powerpoint");
  tp::lazy_attrs(m, {{"Presentation", [] { return tp::mod("pptx").attr("Presentation"); }},
                     {"Image", [] { return py::object(tp::mod("PIL.Image")); }}});

  // Loading the module switches the console streams of the process to UTF-8.
  tp::reencode_streams_utf8();

  // The utility library and the module logger.
  tp::mod("tidekit.fileIO");
  m.attr("log") = tp::mod("tidekit.app_logging").attr("lazy_logger")("SlideCrop");

  // The default configuration, the stages, the tool class and the command.
  m.attr("DEFAULT_YAML_CONTENT") = DEFAULT_YAML_CONTENT;
  m.def("crop_slide_targets", &crop_slide_targets, py::arg("full_slide_png"), py::arg("targets"), py::arg("output_dir"),
        py::arg("padding"), py::arg("start_img_idx"), py::arg("slide_idx"), py::arg("logger") = py::none(),
        "Cuts the regions out of a slide image into numbered GIF files: (paths written, next image number).");
  m.def("generate_preview_content", &generate_preview_content, py::arg("cropped_images"),
        "The lines of the Markdown preview of the crop images.");
  bind_app(m);
  m.attr("cmd_slide_crop") = make_command();

  // main(): the command on the process's own command line.
  m.def(
      "main",
      [] {
        tp::run_as_program([] {
          tp::mod("tidekit.app_logging").attr("setup_logging")("TidePool", "debug"_a = false, "file"_a = py::none());
          module_attr("cmd_slide_crop")();
        });
      },
      "Run the command slide-crop on the process's own command line.");
}
