// The renaming job: read the name and amount cells of each listed workbook, build the new
// name and move the workbook into the results folder (or only log the move in a dry run).
#include "tidepool/claim_sorter/claim_sorter.hpp"

#include <optional>

#include "common/command.hpp"
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/ooxml.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/run_files.hpp"
#include "common/sheet_values.hpp"
#include "common/text.hpp"

namespace claim_sorter {
namespace {

using namespace tp;
using namespace pybind11::literals;

// A section of the configuration: an empty mapping when absent, refused when it is no mapping.
py::object section(const py::object& config_dict, const char* key) {
  py::object value = get(config_dict, key, py::dict());
  if (!is_mapping(value)) {
    throw py::type_error(std::string("The configuration section '") + key + "' must be a JSON object, not " +
                         type_name(value));
  }
  return value;
}

// Month, day, "_", hour, minute, second, then the hundredths of a second (cut, not rounded).
std::string datecode() {
  py::object now = mod("datetime").attr("datetime").attr("now")();
  std::string micro = std::to_string(now.attr("microsecond").cast<int>());
  micro.insert(0, 6 - micro.size(), '0');
  return str(now.attr("strftime")("%m%d_%H%M%S")) + micro.substr(0, 2);
}

// Closes a workbook on the way out of a failure; an error while closing must not hide the first one.
void close_quietly(const py::object& wb) {
  if (wb.is_none()) return;
  try {
    wb.attr("close")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
}

// Why the last workbook could not be read, by its path: the job tells a workbook it could not
// read (damaged, gone meanwhile) from one whose cells are empty.
struct ReadFailure {
  std::string path, why;
};
ReadFailure last_read_failure;

}  // namespace

// A number as a person would type it: a floating sum cached by the spreadsheet
// (164.64000000000001) is rounded to 10 significant digits before its shortest form is taken.
py::str number_text(const py::object& value) {
  if (!py::isinstance<py::float_>(value)) return py::str(value);
  py::object builtins = mod("builtins");
  py::object rounded = builtins.attr("float")(builtins.attr("format")(value, ".10g"));
  return py::str(rounded);
}

namespace {

// A line break typed into a cell (Alt+Enter), a tab or any other control character never
// reaches a file name: each run of them and of blanks becomes one blank, then the ends go.
std::string single_blanks(const py::str& text) {
  static const Regex kBlanks("[\\s\\x00-\\x1f\\x7f-\\x9f]+");
  return strip(kBlanks.sub(" ", text));
}

}  // namespace

std::string sanitize_filename(const py::object& name) {
  static const Regex kForbidden(R"([\\/*?:"<>|])");
  if (name.is_none()) return "Unknown";
  return single_blanks(py::str(kForbidden.sub("", number_text(name))));
}

namespace {

// The cell references as the workbook layer takes them; ValueError for one that is none.
std::vector<ooxml::CellRef> cell_refs(const py::list& locations) {
  std::vector<ooxml::CellRef> refs;
  for (auto location : locations) {
    std::string why = "it is no text";
    std::optional<ooxml::CellRef> ref;
    if (py::isinstance<py::str>(location)) ref = ooxml::parse_ref(str(location), &why);
    if (!ref) raise(PyExc_ValueError, str(py::repr(location)) + " names no cell: " + why);
    refs.push_back(*ref);
  }
  return refs;
}

}  // namespace

py::list get_excel_cell_value(const py::object& file_path, const py::object& cell_locations) {
  py::list locations(cell_locations);
  py::list values;
  py::object wb = py::none();
  try {
    // The package is checked as every workbook reader here checks it (a regular file, sizes
    // and zip bombs, encryption) before openpyxl reads the two cells.
    const std::string path = path_text(file_path);
    std::optional<ooxml::Package> checked;  // the workbook layer reads it below where openpyxl cannot
    bool strict = false;
    try {
      checked.emplace(path);
      // openpyxl knows only the transitional namespaces. (A workbook part the layer cannot
      // read is left to openpyxl first, as before.)
      try {
        strict = ooxml::read_workbook(*checked).strict;
      } catch (const ooxml::Damaged&) {
      }
    } catch (const ooxml::Damaged& e) {
      raise(PyExc_ValueError, e.what());
    }
    if (!strict) {
      try {
        // openpyxl reads from a file this function owns: a workbook it fails on half-way leaves
        // no file open behind.
        Closing file(open_regular_binary(path));
        wb = module_attr("load_workbook")(file.obj, "data_only"_a = true, "read_only"_a = true);
        py::object sheet = wb.attr("active");
        for (auto location : locations) values.append(sheet[location].attr("value"));
        py::object opened = wb;
        wb = py::none();
        opened.attr("close")();
        return values;
      } catch (py::error_already_set& e) {
        close_quietly(wb);
        wb = py::none();
        if (!e.matches(PyExc_Exception) || e.matches(PyExc_OSError)) throw;
      }
    }
    // A workbook openpyxl cannot read (Strict Open XML, parts named in other letter case, a
    // style table it refuses, an active chart sheet) is read by the workbook layer, as the
    // other tools read it; where that cannot read it either, it says why in words.
    const std::vector<ooxml::CellRef> refs = cell_refs(locations);
    values = py::list();
    try {
      for (auto& value : ooxml::read_active_cells(*checked, refs)) values.append(value);
    } catch (const ooxml::Damaged& e) {
      raise(PyExc_ValueError, e.what());
    }
    return values;
  } catch (py::error_already_set& e) {
    close_quietly(wb);
    if (!e.matches(PyExc_Exception)) throw;
    log.error("Error reading excel " + shown_name(file_path) + ": " + error_text(e));
    last_read_failure = {shown_name(file_path), error_text(e)};
  }
  py::list nothing;
  for (size_t i = 0; i < py::len(locations); ++i) nothing.append(py::none());
  return nothing;
}

py::list process_expense_rename(const py::object& config_dict) {
  if (!is_mapping(config_dict)) {
    throw py::type_error("The configuration must be a JSON object (a mapping of sections), not " +
                         type_name(config_dict));
  }
  if (!truthy(module_attr("HAS_OPENPYXL"))) {
    log.error("Missing required package 'openpyxl'. Please run: " + install_command("openpyxl"));
    return py::list();
  }

  py::object cfg_main = section(config_dict, "config");
  py::object cfg_excel = section(config_dict, "excel_in");
  py::object input_path = get(cfg_main, "path", py::str("./data_claim_sorter"));
  bool dry_run = lower(str(get(cfg_main, "dry_run", py::str("False")))) == "true";
  py::object name_cell = get(cfg_excel, "name_cell", py::str("D6"));
  py::object amount_cell = get(cfg_excel, "amount_cell", py::str("P56"));

  py::module_ fileMg = mod("tidekit.fileMg");
  py::object target_dir = fileMg.attr("get_folder_from_path")(input_path);
  std::string output_folder = str(fileMg.attr("generate_output_path")(target_dir, "results"));
  std::string backup_folder = str(fileMg.attr("generate_output_path")(target_dir, "backup"));

  // A path that does not exist is a mistake in the configuration, not an empty folder.
  if (!path_exists(tp::fspath(input_path))) {
    PyErr_SetObject(PyExc_FileNotFoundError,
                    py::make_tuple(mod("errno").attr("ENOENT"), "Input path not found", input_path).ptr());
    throw py::error_already_set();
  }
  // Macro-enabled workbooks are read and moved like the others (two cells are read, the
  // file is moved byte for byte); other spreadsheets are listed only to say they are skipped.
  py::list exts;
  for (const char* ext : {".xlsx", ".xlsm", ".xls", ".xlsb", ".ods"}) exts.append(ext);
  py::object listing = fileMg.attr("find_files_with_extensions")(input_path, exts);
  py::object paths = listing[py::int_(0)];

  log.info("Starting expense processing in: " + shown_name(input_path));

  // The workbooks it reads; each new name is checked against them (and the configuration) as
  // it is made. A move never replaces a file, so this only tells such a clash by its name.
  RunFiles files;
  for (auto item : paths) {
    if (is_utf8_name(item)) files.reads(str(item), "the workbook '" + basename(str(item)) + "'");
  }
  py::list failed;  // the workbooks that were not (or, in a dry run, could not be) moved
  py::list cells;
  cells.append(name_cell);
  cells.append(amount_cell);
  for (auto item : paths) {
    py::object file_path = py::reinterpret_borrow<py::object>(item);
    if (!is_utf8_name(file_path)) {
      // One failed workbook, named with its bytes escaped; the others are sorted.
      const std::string shown = shown_name(mod("os").attr("path").attr("basename")(file_path));
      log.error("---> Skipping " + shown + ": " + kNotUtf8Name);
      failed.append(py::str(shown));
      continue;
    }
    std::string file_name = basename(tp::fspath(file_path));
    std::string ext = lower(splitext(file_name).second);
    if (ext != ".xlsx" && ext != ".xlsm") {
      log.warning("---> Skipping " + shown_name(file_name) + ": " + shown_name(ext) +
                  " workbooks cannot be read; save it as .xlsx or .xlsm to have it sorted");
      continue;
    }

    last_read_failure = {};
    py::list values = module_attr("get_excel_cell_value")(file_path, cells);
    if (py::len(values) != 2) {
      throw py::value_error("get_excel_cell_value returned " + std::to_string(py::len(values)) + " values for 2 cells");
    }
    py::object name = values[0], amount = values[1];
    // A cell that holds only blanks (line breaks and other control characters count as
    // blanks) is as empty as an empty cell.
    auto blank = [](const py::object& v) { return py::isinstance<py::str>(v) && single_blanks(py::str(v)).empty(); };
    if (name.is_none() || amount.is_none() || blank(name) || blank(amount)) {
      if (!last_read_failure.path.empty() && last_read_failure.path == shown_name(file_path)) {
        log.error("---> Skipping " + shown_name(file_name) + ": Cannot read it: " + last_read_failure.why);
      } else {
        log.error("---> Skipping " + shown_name(file_name) + ": Cannot find Name or Amount in " + str(name_cell) +
                  " or " + str(amount_cell));
      }
      failed.append(py::str(file_name));
      continue;
    }

    std::string safe_name = sanitize_filename(name);
    std::string safe_amount = sanitize_filename(amount);
    // Within the name limit and never hidden. The name part gives way first: the amount, the
    // time stamp and the extension always stay (an amount too long for any name is itself cut,
    // on a character boundary).
    auto name_at_now = [&] {
      const std::string tail = "_" + datecode() + ext;
      const std::string amount_part = cut_utf8(safe_amount, kMaxNameBytes - tail.size() - 2);
      return fit_file_name(safe_name, "_" + amount_part + tail);
    };
    std::string new_filename = name_at_now();
    std::string dest_path = path_join(output_folder, new_filename);
    // Two claims of the same name and amount filed within one hundredth of a second would get
    // the same name: the later one waits for the next time stamp rather than failing its move.
    for (int tries = 0; !dry_run && path_exists(dest_path) && tries < 100; ++tries) {
      mod("time").attr("sleep")(0.01);
      new_filename = name_at_now();
      dest_path = path_join(output_folder, new_filename);
    }
    std::string backup_path = path_join(backup_folder, file_name);

    if (dry_run) {
      log.info("[Dry-Run] Would move: " + shown_name(file_name) + " -> " + shown_name(new_filename));
      continue;
    }
    bool moved = guarded(
        [&] {
          files.check_write(dest_path, "the new name of '" + file_name + "'");
          log.info("Processing: " + shown_name(file_name) + " -> " + shown_name(new_filename));
          fileMg.attr("move_file_force")("src"_a = file_path, "dest"_a = dest_path, "backup"_a = backup_path);
        },
        [&](const std::string& err) { log.error("Failed to move " + shown_name(file_path) + ": " + err); });
    if (!moved) failed.append(py::str(file_name));
  }
  // The workbooks moved stay moved; the run's last line names the ones that failed.
  if (py::len(failed) > 0) {
    FailedItems items;
    for (auto name : failed) items.add(str(name));
    echo(items.line(py::len(paths), "workbooks"));
  }
  return failed;
}

}  // namespace claim_sorter
