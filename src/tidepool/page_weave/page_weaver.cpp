// PageWeaver: the settings, the input listing, the report run and the class binding.
#include <algorithm>
#include <cmath>
#include <map>

#include "common/command.hpp"
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/page_weave/page_weave.hpp"

using namespace pybind11::literals;

namespace page_weave {

using namespace tp;

namespace {

constexpr const char* kDefaultFolder = "./data_page_weave";

bool is_path(const py::handle& v) {
  return py::isinstance<py::str>(v) || py::isinstance(v, mod("os").attr("PathLike"));
}

// A path setting as text; a value of another kind is an error that names the setting.
std::string path_setting(const py::object& self, const char* attr, const char* what) {
  py::object v = self.attr(attr);
  if (!is_path(v)) {
    raise(PyExc_TypeError, std::string("The setting '") + attr + "' must be a " + what + " path given as text, not " +
                               type_name(v) + ": " + str(py::repr(v)));
  }
  return fspath(v);
}

bool is_number(const py::handle& v) {
  return !py::isinstance<py::bool_>(v) && (py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v));
}

PageWeaver construct(const py::object& config_dict) {
  if (!is_mapping(config_dict)) {
    raise(PyExc_TypeError,
          "The 'config' section must be a mapping of settings (a JSON object), not " + type_name(config_dict));
  }
  PageWeaver w;
  w.conf = config_dict;
  w.input_folder = get(w.conf, "input_folder", py::str(kDefaultFolder));
  w.output_folder = get(w.conf, "output_folder", w.input_folder);
  auto in_output_folder = [&](const char* key, const char* name) -> py::object {
    if (w.conf.contains(key)) return w.conf[py::str(key)];
    if (!is_path(w.output_folder)) {
      // Without its own output_folder the value is input_folder's, and that is the setting to name.
      const std::string setting = w.conf.contains("output_folder") ? "output_folder" : "input_folder";
      raise(PyExc_TypeError, "The setting '" + setting + "' must be a folder path given as text, not " +
                                 type_name(w.output_folder) + ": " + str(py::repr(w.output_folder)));
    }
    return py::str(path_join(fspath(w.output_folder), name));
  };
  w.output_file = in_output_folder("output_file", "taxi_receipt.pdf");
  w.output_excel = in_output_folder("output_excel", "payList_tool.xlsm");

  py::object layout = get(w.conf, "layout", py::dict());
  if (!is_mapping(layout)) {
    raise(PyExc_TypeError, "The setting 'layout' must be a mapping with 'cols', 'rows' and 'landscape', not " +
                               type_name(layout) + ": " + str(py::repr(layout)));
  }
  w.cols = get(layout, "cols", py::int_(2));
  w.rows = get(layout, "rows", py::int_(1));
  w.is_landscape = get(layout, "landscape", py::bool_(false));
  w.margin = get(w.conf, "margin", py::int_(20));
  w.draw_grid = get(w.conf, "debug_grid", py::bool_(false));

  py::object a4 = mod("pypdf").attr("PaperSize").attr("A4");
  if (truthy(w.is_landscape)) {
    w.page_width = a4.attr("height");
    w.page_height = a4.attr("width");
  } else {
    w.page_width = a4.attr("width");
    w.page_height = a4.attr("height");
  }
  w.default_expense_type = get(w.conf, "default_expense_type", py::str("Transportation_Taxi_Limo"));
  w.writer = mod("pypdf").attr("PdfWriter")();
  log.info("[INIT] Layout: " + str(w.cols) + "x" + str(w.rows) + ", Landscape=" + str(w.is_landscape));
  return w;
}

// Whether info[key] holds a value: no value and the empty text count as absent.
bool present(const py::object& info, const char* key) {
  py::object v = get(info, key, py::none());
  return !v.is_none() && !(py::isinstance<py::str>(v) && py::len(v) == 0);
}

}  // namespace

// ------------------------------------------------------------------ settings check

void check_layout(const py::object& self) {
  for (const char* key : {"cols", "rows"}) {
    py::object v = self.attr(key);
    if (!py::isinstance<py::int_>(v) || py::isinstance<py::bool_>(v) || v.cast<long long>() < 1) {
      raise(PyExc_ValueError, std::string("Invalid layout: '") + key + "' must be a whole number of at least 1, not " +
                                  str(py::repr(v)) + ".");
    }
  }
  py::object margin = self.attr("margin");
  if (!is_number(margin) || !std::isfinite(margin.cast<double>())) {
    raise(PyExc_ValueError, "Invalid layout: 'margin' must be a number of points, not " + str(py::repr(margin)) + ".");
  }
  const double m = margin.cast<double>();
  const double pw = py::float_(self.attr("page_width")).cast<double>();
  const double ph = py::float_(self.attr("page_height")).cast<double>();
  if (m < 0 || 2 * m >= pw || 2 * m >= ph) {
    raise(PyExc_ValueError, "Invalid layout: 'margin' " + str(margin) + " leaves no room on a page of " +
                                str(self.attr("page_width")) + " x " + str(self.attr("page_height")) +
                                " points; it must be at least 0 and less than half of the shorter side.");
  }
}

namespace {

// A value that goes into a workbook cell: a number must be finite, and a text must consist of
// characters (a JSON "\ud800" is half of a surrogate pair, which no file can hold).
void check_cell_value(const py::handle& value, const std::string& setting) {
  if (py::isinstance<py::float_>(value) && !std::isfinite(value.cast<double>())) {
    raise(PyExc_ValueError, "The setting '" + setting + "' must be a text or a finite number, not " +
                                str(py::repr(value)) + ": a workbook cell cannot hold it.");
  }
  if (py::isinstance<py::str>(value)) {
    try {
      value.attr("encode")("utf-8");
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_UnicodeEncodeError)) throw;
      raise(PyExc_ValueError, "The setting '" + setting + "' holds " + str(py::repr(value)) +
                                  ", which is half of a character (a lone surrogate); write the whole character.");
    }
  }
}

// An output path that steps back with ".." out of a folder that does not exist reaches its file
// only once that folder is made: refused, naming the setting it came from.
void check_steps_back(const py::object& self, const char* key) {
  const std::string path = path_setting(self, key, "file");
  const std::string missing = missing_folder_stepped_out_of(path);
  if (missing.empty()) return;
  py::object conf = self.attr("conf");
  std::string setting = key, value = path;
  if (!is_mapping(conf) || !conf.contains(key)) {  // the file's name in the output folder
    setting = is_mapping(conf) && conf.contains("output_folder") ? "output_folder" : "input_folder";
    value = fspath(self.attr("output_folder"));
  }
  raise(PyExc_ValueError, "The setting '" + setting + "' ('" + shown_name(value) + "') steps back with '..' out of '" +
                              shown_name(missing) +
                              "', a folder that does not exist: name the folder without it. Nothing was changed.");
}

}  // namespace

void check_settings(const py::object& self) {
  check_layout(self);
  path_setting(self, "input_folder", "folder");
  check_steps_back(self, "output_file");
  check_steps_back(self, "output_excel");
  check_cell_value(self.attr("default_expense_type"), "default_expense_type");
  py::object conf = self.attr("conf");
  if (is_mapping(conf)) {
    check_cell_value(get(conf, "description_suffix", py::none()), "description_suffix");
    py::object mapping = get(conf, "address_mapping", py::none());
    if (!mapping.is_none() && !is_mapping(mapping)) {
      raise(PyExc_TypeError,
            "The setting 'address_mapping' must map place labels to address keywords (a JSON object), not " +
                type_name(mapping) + ".");
    }
    if (!mapping.is_none()) {
      for (auto label : mapping.attr("keys")()) check_cell_value(label, "address_mapping");
    }
  }
}

// ------------------------------------------------------------------ input listing

namespace {

constexpr const char* kReportCreator = "tide-pool page-weave";

// A report that an earlier run wrote: its document information names this tool. Read through
// the run's receipts when a run is on, so that each file is read once.
bool is_our_report(const py::object& path) {
  bool ours = false;
  guarded(
      [&] {
        RunReceipts* run = RunReceipts::active();
        py::object reader = run ? run->load(path).pdf() : mod("pypdf").attr("PdfReader")(path);
        py::object meta = reader.attr("metadata");
        ours = !meta.is_none() && str(get(meta, "/Creator", py::str(""))) == kReportCreator;
      },
      [](const std::string&) {});
  return ours;
}

}  // namespace

py::tuple get_file_list(const py::object& self) {
  py::object input = self.attr("input_folder");
  py::module_ fileMg = mod("tidekit.fileMg");
  if (!fileMg.attr("checkFileOrDir")(input).equal(py::int_(0))) {
    log.error("Error: Input folder not found: " + shown_name(input));
    return py::make_tuple(py::list(), py::list());
  }
  py::list exts;
  exts.append("pdf");
  py::object found =
      fileMg.attr("find_files_with_extensions")("in_path"_a = input, "extensions"_a = exts, "recursive"_a = false);
  py::list paths(found[py::int_(0)]), names(found[py::int_(1)]);
  if (py::len(paths) == 0) return py::make_tuple(py::list(), py::list());

  // The reports are never receipts: the configured one (the file itself, wherever it lies),
  // the two standard report names, and any report this tool wrote (its own mark).
  const std::string report = path_text(self.attr("output_file"));
  py::list kept;  // (name, path)
  const size_t n = std::min(py::len(paths), py::len(names));
  for (size_t i = 0; i < n; ++i) {
    const std::string name = shown_name(names[i]);
    if (name == "taxi_receipt.pdf" || name == "merged_report.pdf") continue;
    if (is_utf8_name(paths[i])) {
      const std::string path = str(paths[i]);
      if (RunFiles::same_file(path, report) || is_our_report(paths[i])) continue;
    }
    kept.append(py::make_tuple(names[i], paths[i]));
  }
  // By name, character by character (code points); equal names keep the library's order.
  kept = mod("builtins").attr("sorted")(kept, "key"_a = mod("operator").attr("itemgetter")(0));
  py::list out_paths, out_names;
  for (auto pair : kept) {
    out_paths.append(pair[py::int_(1)]);
    out_names.append(pair[py::int_(0)]);
  }
  return py::make_tuple(out_paths, out_names);
}

// ------------------------------------------------------------------ the report run

namespace {

// The report replaces whatever is at its path: only a report an earlier run wrote may be
// there, or a file of the standard report names (which are never taken for receipts). A folder,
// a receipt or any other file of the user is refused before anything is touched, and so is a
// workbook path that the next run would read as a receipt or that names a folder.
void check_outputs(const py::object& self, const std::string& output_file, const std::string& output_excel) {
  py::module_ os = mod("os");
  const std::string input = fspath(self.attr("input_folder"));
  auto in_input_folder = [&](const std::string& path) {
    return is_dir(input) && RunFiles::same_file(dirname(path).empty() ? "." : dirname(path), input);
  };
  if (is_dir(output_excel)) {
    raise(PyExc_ValueError, "The setting 'output_excel' names '" + shown_name(output_excel) +
                                "', which is a folder. Name a workbook file (.xlsm or .xlsx).");
  }
  if (ends_with(lower(output_excel), ".pdf") && in_input_folder(output_excel)) {
    raise(PyExc_ValueError, "The setting 'output_excel' names '" + shown_name(output_excel) +
                                "', a PDF name in the input folder: the next run would read the workbook as a "
                                "receipt. Name a workbook file (.xlsm or .xlsx).");
  }
  if (!os.attr("path").attr("lexists")(output_file).cast<bool>()) return;
  if (is_dir(output_file)) {
    raise(PyExc_ValueError, "The setting 'output_file' names '" + shown_name(output_file) +
                                "', which is a folder. Name a file for the report.");
  }
  if (!is_file(output_file)) {  // a FIFO, a device, a dangling link
    raise(PyExc_ValueError, "The setting 'output_file' names '" + shown_name(output_file) +
                                "', which is not a regular file. Name a file for the report.");
  }
  const std::string name = basename(output_file);
  if (name == "taxi_receipt.pdf" || name == "merged_report.pdf") return;  // never listed as receipts
  if (is_our_report(py::str(output_file))) return;
  if (in_input_folder(output_file) && ends_with(lower(name), ".pdf")) {
    raise(PyExc_ValueError, "The setting 'output_file' names '" + shown_name(output_file) +
                                "', a PDF in the input folder that is not a report of this tool: the run would delete "
                                "it. Name another file for the report.");
  }
  raise(PyExc_ValueError, "The setting 'output_file' names '" + shown_name(output_file) +
                              "', an existing file that is not a report of this tool: the run would replace it. Name "
                              "another file for the report, or move that file away.");
}

// The files of the run: the receipts under their names and the names the renaming will give
// them, and the report and the workbook it writes. An output that is one of them (or the
// configuration) is refused before anything is touched.
void check_run_files(const py::object& self, const std::string& output_file, const std::string& output_excel) {
  RunFiles files;
  if (mod("tidekit.fileMg").attr("checkFileOrDir")(self.attr("input_folder")).cast<int>() == 0) {
    py::tuple listed = self.attr("get_file_list")();
    py::list paths(listed[0]), names(listed[1]);
    for (size_t i = 0; i < std::min(py::len(paths), py::len(names)); ++i) {
      if (!is_utf8_name(paths[i])) continue;  // never read: one failed item of the run
      const std::string path = str(paths[i]), name = str(names[i]);
      files.reads(path, "the receipt '" + name + "' in 'input_folder'");
      const std::string planned = planned_receipt_name(paths[i]);
      if (!planned.empty()) {
        files.reads(path_join(dirname(path), planned), "the new name of the receipt '" + name + "' in 'input_folder'");
      }
    }
  }
  files.writes(output_file, "the setting 'output_file'");
  files.writes(output_excel, "the setting 'output_excel'");
  files.check();
}

// A finished sheet goes into the report with the annotations of its receipts.
void add_sheet(const py::object& writer, const py::object& sheet, const py::list& annotations) {
  py::object added = writer.attr("add_page")(sheet);
  for (auto annotation : annotations) writer.attr("add_annotation")(added, annotation);
}

}  // namespace

py::object run(const py::object& self) {
  // A layout or setting that cannot work stops the run before any file is touched.
  check_settings(self);
  const std::string output_file = fspath(self.attr("output_file"));
  const std::string output_excel = fspath(self.attr("output_excel"));
  py::module_ os = mod("os");
  // Each receipt is read once: the checks, the renaming, the summary and the placement share
  // what was read.
  RunReceipts receipts;
  check_run_files(self, output_file, output_excel);
  check_outputs(self, output_file, output_excel);
  if (mod("tidekit.fileMg").attr("checkFileOrDir")(self.attr("input_folder")).cast<int>() == 0) {
    py::tuple before = self.attr("get_file_list")();
    const auto count = static_cast<long long>(py::len(before[0]));
    if (count > 0) check_expense_workbook(self, count);
  }

  if (path_exists(output_file)) {
    guarded(
        [&] {
          os.attr("remove")(output_file);
          log.info("🗑️ 已先移除舊有的合併檔案: " + shown_name(output_file));
        },
        [&](const std::string& err) { log.warning("⚠️ 移除舊檔案失敗 " + shown_name(output_file) + ": " + err); });
  }

  self.attr("rename_input_folder_files")();

  py::tuple listed = self.attr("get_file_list")();
  py::list pdf_paths(listed[0]), pdf_names(listed[1]);
  if (py::len(pdf_paths) == 0) {
    log.warning("No PDF files found to merge.");
    // An empty folder has nothing to do; a folder that cannot be used is a failed run.
    bool usable = mod("tidekit.fileMg").attr("checkFileOrDir")(self.attr("input_folder")).cast<int>() == 0;
    return py::bool_(usable);
  }

  py::tuple cell = self.attr("calculate_cell_layout")();
  const double cell_w = py::float_(cell[0]).cast<double>();
  const double cell_h = py::float_(cell[1]).cast<double>();
  const long long cols = self.attr("cols").cast<long long>();
  const long long rows = self.attr("rows").cast<long long>();
  const double margin = self.attr("margin").cast<double>();
  py::object page_width = self.attr("page_width"), page_height = self.attr("page_height");
  const double ph = py::float_(page_height).cast<double>();
  const bool draw_grid = truthy(self.attr("draw_grid"));
  py::object writer = self.attr("writer");
  py::object PageObject = mod("pypdf").attr("PageObject");

  py::object current_output_page = py::none();
  py::list sheet_annotations;                     // the annotations of the receipts on the current sheet
  bool sheet_used = false;                        // a receipt page is drawn on the current sheet
  std::map<std::string, std::string> first_with;  // content digest -> the receipt that had it first
  long long item_index = 0;
  const long long items_per_page = cols * rows;
  long long placed = 0;  // receipt pages drawn onto a sheet

  log.info("[STEP 1] Processing " + std::to_string(py::len(pdf_paths)) + " files...");
  py::list receipt_infos;

  const size_t n = std::min(py::len(pdf_paths), py::len(pdf_names));
  FailedItems failed;
  for (size_t i = 0; i < n; ++i) {
    py::object f_path = pdf_paths[i];
    const std::string f_name = shown_name(pdf_names[i]);
    if (!is_utf8_name(f_path)) {
      // Never read (and not renamed either): one failed receipt, named with its bytes escaped.
      failed.add(f_name);
      continue;
    }
    bool unread = false;  // its text could not be read: placed, but a failed item
    const bool read = guarded(
        [&] {
          // A second copy of a receipt (the same bytes) is left out of the claim; both files stay.
          std::string digest;
          guarded([&] { digest = receipts.load(f_path).digest(); }, [](const std::string&) {});
          if (!digest.empty()) {
            auto [it, first] = first_with.emplace(digest, f_name);
            if (!first) {
              log.warning("⚠️ 重複的收據: " + f_name + " 與 " + it->second +
                          " 內容完全相同，只列入一次 (兩個檔案都保留)");
              return;
            }
          }
          py::object info = self.attr("extract_receipt_info")(f_path);
          if (RunReceipts::Receipt* r = receipts.find(f_path)) unread = !r->read_error.empty();
          info[py::str("filename")] = f_name;
          receipt_infos.append(info);
          std::string dt_text = present(info, "datetime") ? str(info[py::str("datetime")])
                                : present(info, "date")   ? str(info[py::str("date")])
                                                          : std::string("未知");
          std::string addr_text = present(info, "address") ? " | 地址: " + str(info[py::str("address")]) : "";
          const std::string summary = "檔案: " + f_name + " | 日期時間: " + dt_text + " | 總計: $" +
                                      str(get(info, "total", py::none())) + addr_text;
          log.info("✅ " + summary);
          echo("[收據資訊] " + summary);

          py::object reader = receipts.load(f_path).pdf();
          for (auto source_page : reader.attr("pages")) {
            if (item_index % items_per_page == 0) {
              if (sheet_used) add_sheet(writer, current_output_page, sheet_annotations);
              current_output_page =
                  PageObject.attr("create_blank_page")("width"_a = page_width, "height"_a = page_height);
              sheet_annotations = py::list();
              sheet_used = false;
              item_index = 0;
            }
            const long long col = item_index % cols;
            const long long row = item_index / cols;
            const double x_pos = margin + static_cast<double>(col) * cell_w;
            const double y_pos = ph - margin - static_cast<double>(row + 1) * cell_h;
            py::object params =
                self.attr("_get_layout_params")(source_page, py::make_tuple(x_pos, y_pos, cell_w, cell_h));
            if (!params.is_none()) {
              for (auto annotation : place_page(current_output_page, py::reinterpret_borrow<py::object>(source_page),
                                                placement_transform(params), writer)) {
                sheet_annotations.append(annotation);
              }
              ++placed;
              sheet_used = true;
            }
            if (draw_grid) {
              py::object grid_page = self.attr("_create_red_frame_page")(x_pos, y_pos, cell_w, cell_h);
              current_output_page.attr("merge_page")(grid_page);
            }
            ++item_index;
          }
        },
        [&](const std::string& err) { log.error("Failed " + f_name + ": " + err); });
    if (!read || unread) failed.add(f_name);
  }

  bool ok = true;
  if (placed == 0) {
    // An empty report would pass for a finished one: write none and say so.
    log.error("❌ 沒有任何收據頁面可放入報表，未寫入報表: " + shown_name(output_file));
    echo("Failed: no receipt page could be placed; no report was written.");
    ok = false;
  } else {
    if (sheet_used) add_sheet(writer, current_output_page, sheet_annotations);
    if (self.attr("_save_file")().is(py::bool_(false))) ok = false;
  }

  if (py::len(receipt_infos) > 0) {
    if (self.attr("export_receipts_to_excel")(receipt_infos).is(py::bool_(false))) ok = false;
  }
  // What was written stays; the receipts that could not be renamed or read fail the run,
  // named last.
  FailedItems all;
  for (const std::string& name : receipts.failed_renames) all.add(name);
  for (const std::string& name : failed.names()) {
    const auto& named = all.names();
    if (std::find(named.begin(), named.end(), name) == named.end()) all.add(name);
  }
  if (!all.empty()) {
    echo("Failed: " + all.line(n, "receipts"));
    ok = false;
  }
  return py::bool_(ok);
}

bool save_file(const py::object& self) {
  const std::string output_file = fspath(self.attr("output_file"));
  const std::string output_dir = dirname(output_file);
  if (!output_dir.empty() && !path_exists(output_dir))
    mod("os").attr("makedirs")(output_dir);  // not caught: ends the run
  py::object writer = self.attr("writer");
  return guarded(
      [&] {
        py::dict meta;
        meta["/Creator"] = kReportCreator;
        writer.attr("add_metadata")(meta);
        write_atomic(output_file, [&](const std::string& tmp) { writer.attr("write")(tmp); });
        log.info("[DONE] Successfully saved merged report: " + shown_name(output_file));
        echo("Success: " + shown_name(output_file));
      },
      [&](const std::string& err) { log.error("Save failed: " + err); });
}

// ------------------------------------------------------------------ binding

void bind_weaver(py::module_& m, py::class_<PageWeaver>& cls) {
  cls.def(py::init([](const tp::Settings& config_dict) { return construct(config_dict); }), py::arg("config_dict"));
  cls.def_readwrite("conf", &PageWeaver::conf)
      .def_readwrite("input_folder", &PageWeaver::input_folder)
      .def_readwrite("output_folder", &PageWeaver::output_folder)
      .def_readwrite("output_file", &PageWeaver::output_file)
      .def_readwrite("output_excel", &PageWeaver::output_excel)
      .def_readwrite("cols", &PageWeaver::cols)
      .def_readwrite("rows", &PageWeaver::rows)
      .def_readwrite("is_landscape", &PageWeaver::is_landscape)
      .def_readwrite("margin", &PageWeaver::margin)
      .def_readwrite("draw_grid", &PageWeaver::draw_grid)
      .def_readwrite("page_width", &PageWeaver::page_width)
      .def_readwrite("page_height", &PageWeaver::page_height)
      .def_readwrite("default_expense_type", &PageWeaver::default_expense_type)
      .def_readwrite("writer", &PageWeaver::writer);

  // Instance operations take the Python object, so they reach the others through it.
  cls.def(
      "get_file_list", [](py::object self) { return get_file_list(self); },
      "(paths, names) of the receipt PDFs of the input folder, sorted by name, without the report files.");
  cls.def(
      "run", [](py::object self) -> py::bool_ { return run(self); },
      "Renames the receipts, lays them out into the report PDF and fills the expense workbook; false when it failed.");
  cls.def(
      "_save_file", [](py::object self) { return save_file(self); }, "Writes the report PDF; false when it could not.");
  cls.def(
      "calculate_cell_layout", [](py::object self) { return calculate_cell_layout(self); },
      "(cell width, cell height) of the grid in points.");
  cls.def(
      "_get_layout_params",
      [](py::object self, py::object page, py::object rect) { return get_layout_params(self, page, rect); },
      py::arg("source_page"), py::arg("target_rect"),
      "The fit of a receipt page into a cell, or None for a page of zero size.");
  cls.def(
      "_create_red_frame_page",
      [](py::object self, py::object x, py::object y, py::object w, py::object h) {
        return create_red_frame_page(self, x, y, w, h);
      },
      py::arg("x"), py::arg("y"), py::arg("w"), py::arg("h"),
      "A sheet-sized page holding a red frame around the cell.");
  cls.def(
      "rename_input_folder_files", [](py::object self, bool dry_run) { rename_input_folder_files(self, dry_run); },
      py::arg("dry_run") = false, "Renames every receipt of the input folder to its standard name.");
  cls.def(
      "export_receipts_to_excel",
      [](py::object self, py::object infos, py::object path) { return export_receipts_to_excel(self, infos, path); },
      py::arg("receipt_infos"), py::arg("output_excel_path") = py::none(),
      "Writes one entry per receipt into the expense workbook; true when it was saved.");

  cls.def_static("extract_receipt_info", &extract_receipt_info, py::arg("pdf_path"),
                 "Date, time, total and addresses read from a receipt PDF.");
  cls.def_static("generate_receipt_filename", &generate_receipt_filename, py::arg("info"),
                 py::arg("fallback_name") = py::none(), "The standard file name receipt_MMDD_HHMM_amount.pdf.");
  cls.def_static("map_address", &map_address, py::arg("addr_str"), py::arg("mapping_dict"),
                 "The label of the first mapping entry whose keyword the address holds, else the address.");
  cls.def_static("format_date_slash", &format_date_slash, py::arg("date_str"), "The date as YYYY/MM/DD.");
  cls.def_static("format_amount_num", &format_amount_num, py::arg("amount_str"), "The amount as a number.");

  // Class operations: they receive the class and reach the other operations through it.
  py::object classmethod = mod("builtins").attr("classmethod");
  cls.attr("rename_receipt_file") = classmethod(py::cpp_function(
      [](py::object c, py::object pdf_path, bool dry_run) { return rename_receipt_file(c, pdf_path, dry_run); },
      py::name("rename_receipt_file"), py::arg("cls"), py::arg("pdf_path"), py::arg("dry_run") = false,
      "Renames one receipt to its standard name; returns (renamed, path)."));
  cls.attr("check_address_match") = classmethod(py::cpp_function(
      [](py::object c, py::object addr, py::object mapping) { return check_address_match(c, addr, mapping); },
      py::name("check_address_match"), py::arg("cls"), py::arg("addr_str"), py::arg("mapping_dict"),
      "True when a keyword of the mapping hits the address."));
  cls.attr("build_description") = classmethod(py::cpp_function(
      [](py::object c, py::object info, py::object conf, py::object filename) {
        return build_description(c, info, conf, filename);
      },
      py::name("build_description"), py::arg("cls"), py::arg("info"), py::arg("conf_dict") = py::none(),
      py::arg("filename") = py::none(), "The route description of a receipt for the expense workbook."));
  (void)m;
}

}  // namespace page_weave
