// The page_weave module: its flags, constants, the tool class and the command "page-weave".
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/signals.hpp"
#include "common/text.hpp"
#include "tidepool/page_weave/page_weave.hpp"

using namespace pybind11::literals;

namespace page_weave {

using namespace tp;

namespace {

constexpr const char* kTemplateFile = "config_page_weave_template.json";

// --extract-info: what one receipt says, its description and the name it would get.
void preview(const std::string& pdf_path) {
  // The receipt is read once, here: something that cannot be read as a file (a folder, a FIFO,
  // a device, no access) fails the preview, and no name is proposed for it.
  RunReceipts receipts;
  std::string why;
  if (!guarded([&] { receipts.load(py::str(pdf_path)); }, [&](const std::string& err) { why = err; })) {
    log.error("❌ 擷取收據資訊失敗 " + shown_name(pdf_path) + ": " + why);
    tp::exit(1);
  }
  py::object cls = module_attr("PageWeaver");
  const std::string base = basename(pdf_path);
  py::object info = cls.attr("extract_receipt_info")(pdf_path);
  // The name the run would give it: a receipt that says nothing keeps its own.
  std::string name = proposed_receipt_name(cls, info, base);
  if (name.empty()) name = base + "（" + kKeepsItsName + "）";
  py::object section = module_attr("DEFAULT_CONFIG")[py::str("config")];
  py::object desc = cls.attr("build_description")(info, "conf_dict"_a = section, "filename"_a = base);
  auto value = [&](const char* key) { return get(info, key, py::none()); };
  py::object slash = cls.attr("format_date_slash")(value("date"));

  echo("📄 檔案: " + shown_name(pdf_path));
  echo("📅 日期: " + str(value("date")) + " (標準化: " + str(slash) + ")");
  if (truthy(value("time"))) echo("⏰ 時間: " + str(value("time")));
  if (truthy(value("datetime"))) echo("🕒 完整日期時間: " + str(value("datetime")));
  echo("💰 總計金額: $" + str(value("total")));
  if (truthy(value("address"))) echo("📍 行程地址: " + str(value("address")));
  if (truthy(value("pickup_address"))) echo("  └ 起點: " + str(value("pickup_address")));
  if (truthy(value("dropoff_address"))) echo("  └ 迄點: " + str(value("dropoff_address")));
  echo("📝 報表說明 (Description): " + str(desc));
  echo("🏷️ 建議檔名: " + shown_name(name));
}

void cmd_page_weave(const py::object& config, bool generate_config, const py::object& extract_info) {
  if (!truthy(module_attr("HAS_PDF_LIBS"))) {
    log.error("Missing required packages for PDF processing.");
    log.error("Please reinstall with the correct dependencies or run: pip install pypdf");
    tp::exit(1);
  }

  if (!extract_info.is_none()) {
    preview(str(extract_info));
    tp::exit(0);
  }

  if (generate_config)
    write_json_template(module_attr("DEFAULT_CONFIG"), kTemplateFile, "Success! Template file created at: ");

  if (config.is_none()) {
    echo("Error: Please provide a JSON file path using --config or -c.");
    echo("Hint: Run 'tide-pool page-weave --generate-config' to get a template.");
    tp::exit(1);
  }

  py::object section = load_json_config_section(config);
  // The configuration is one of the files the run must not replace.
  RunFiles files;
  files.reads(fspath(config), "the configuration file '" + fspath(config) + "' (-c)");

  // Not guarded: an error that leaves the job ends the command with its message (exit 1).
  py::object weaver = module_attr("PageWeaver")(section);
  py::object result = weaver.attr("run")();
  // The run says itself what went wrong; a failed run must not end as a success.
  if (result.is(py::bool_(false))) tp::exit(1);
}

py::object make_command() {
  py::object path_type = mod("click").attr("Path")("exists"_a = true, "file_okay"_a = true, "dir_okay"_a = true);
  std::vector<py::object> params = {
      click_option({"--config", "-c"}, py::dict("type"_a = path_type, "default"_a = py::none(),
                                                "help"_a = "Specify the JSON config file path")),
      click_option({"--generate-config"},
                   py::dict("is_flag"_a = true, "default"_a = false,
                            "help"_a = "Generate a config_page_weave_template.json in the current directory")),
      click_option({"--extract-info", "-i"},
                   py::dict("type"_a = path_type, "default"_a = py::none(),
                            "help"_a = "Extract and print receipt date, time, and total amount from a PDF file")),
  };
  py::cpp_function callback(&cmd_page_weave, py::arg("config"), py::arg("generate_config"), py::arg("extract_info"));
  return click_command("page-weave", callback, params, "Merge multiple PDF files into a single layout report.",
                       std::string("\b\n"
                                   "No outside program and no environment variable is used.\n"
                                   "\b\n"
                                   "Examples:\n"
                                   "  1. Generate config template:\n"
                                   "     tide-pool page-weave --generate-config\n"
                                   "\b\n"
                                   "  2. Run with configuration:\n"
                                   "     tide-pool page-weave -c config_page_weave.json\n"
                                   "\b\n"
                                   "  3. Print the date, time and total of one receipt:\n"
                                   "     tide-pool page-weave -i receipt.pdf\n"));
}

}  // namespace
}  // namespace page_weave

PYBIND11_MODULE(page_weave, m) {
  using namespace page_weave;
  m.doc() = "page_weave: ride receipts are renamed, laid out on A4 report pages and written into the expense workbook.";

  // Standard facilities and the command-line layer.
  for (const char* name : {"os", "sys", "re", "click"}) py::module_::import(name);

  // Optional packages: a missing one only clears its flag. pypdf and openpyxl are imported at
  // their first use, so an installed but broken one fails there with its own error.
  m.attr("HAS_PDF_LIBS") = py::bool_(tp::has_package("pypdf"));
  m.attr("HAS_EXCEL_LIBS") = py::bool_(tp::has_package("openpyxl"));
  m.attr("HAS_YAML_LIBS") = py::bool_(tp::try_import("yaml"));

  // The utility library and the module logger.
  py::module_::import("tidekit.fileMg");
  m.attr("log") = py::module_::import("tidekit.app_logging").attr("lazy_logger")("PageWeave");

  // The default configuration, the tool class and the command.
  m.attr("DEFAULT_CONFIG") = default_config();
  py::class_<PageWeaver> cls(
      m, "PageWeaver", py::dynamic_attr(),
      "Renames the receipts of a folder, lays them out on report pages and fills the expense workbook.");
  bind_weaver(m, cls);
  m.attr("cmd_page_weave") = make_command();

  // main(): the command on the process's own command line.
  m.def(
      "main", [] { tp::run_as_program([] { module_attr("cmd_page_weave")(); }); },
      "Run the command page-weave on the process's own command line.");
}
