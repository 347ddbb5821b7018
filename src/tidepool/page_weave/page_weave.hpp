// page_weave: ride receipts (PDF) are read, renamed to standard names, laid out several
// to a sheet on A4 report pages and written into the expense workbook.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>

#include "common/core.hpp"

namespace page_weave {

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.page_weave";
inline const tp::Logger log(kModule);

// The loaded module, for its flags and constants (HAS_PDF_LIBS, DEFAULT_CONFIG, PageWeaver, ...).
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

using tp::raise;

// ---- module constants
py::dict default_config();  // DEFAULT_CONFIG

// ---- the tool object: the settings the constructor builds; the operations read them
// through the Python object, so a subclass or a caller may replace any of them.
struct PageWeaver {
  py::object conf, input_folder, output_folder, output_file, output_excel;
  py::object cols, rows, is_landscape, margin, draw_grid;
  py::object page_width, page_height, default_expense_type, writer;
};
void bind_weaver(py::module_& m, py::class_<PageWeaver>& cls);

// ---- input listing and the report run
py::tuple get_file_list(const py::object& self);
py::object run(const py::object& self);
bool save_file(const py::object& self);

// ---- grid layout and page placement
py::tuple calculate_cell_layout(const py::object& self);
py::object get_layout_params(const py::object& self, const py::object& source_page, const py::object& target_rect);
py::object create_red_frame_page(const py::object& self, const py::object& x, const py::object& y, const py::object& w,
                                 const py::object& h);
// The transformation that draws a page into its cell, from its fit parameters.
py::object placement_transform(const py::object& params);
// Draws a receipt page onto a report sheet with the placement transformation; its form
// fields (and, on a turned page, its other annotations with an appearance) become part of
// the drawing. Returns the other annotations, copied into the writer with their geometry
// transformed, to be added to the sheet once the writer holds it.
py::list place_page(const py::object& sheet, const py::object& source_page, const py::object& transformation,
                    const py::object& writer);
// Checks cols, rows and margin; raises a ValueError that names the setting.
void check_layout(const py::object& self);
// Checks the layout and the other settings the run relies on; raises a ValueError or a
// TypeError that names the setting.
void check_settings(const py::object& self);

// ---- dates as receipts print them
struct ReceiptDate {
  std::string text;  // as printed
  long long year;    // -1 when the text gives none
  long long month, day;
};
// The first date that carries its year (year-month-day forms first, then English ones).
std::optional<ReceiptDate> find_full_date(const py::str& text);
// The first date, with or without its year.
std::optional<ReceiptDate> find_month_day(const py::str& text);

// ---- receipts: text, names, renaming
// What one report run has read of its receipts, so that each file is read, parsed and its
// text extracted once: keyed by the file (device and inode, so a renamed receipt is found
// under its new name) and valid while its size and modification time are unchanged.
// Active from construction to destruction; extract_receipt_info uses it while it is.
class RunReceipts {
 public:
  struct Receipt {
    py::bytes data;
    py::object reader;       // PdfReader over data, made on first use
    py::object info;         // what extract_receipt_info found, once it has run
    std::string read_error;  // why extract_receipt_info could not read it all, or ""
    std::string sha256;
    py::object pdf();
    std::string digest();
  };
  RunReceipts();
  ~RunReceipts();
  RunReceipts(const RunReceipts&) = delete;
  RunReceipts& operator=(const RunReceipts&) = delete;
  static RunReceipts* active();
  // The receipt as read before, or nullptr.
  Receipt* find(const py::object& pdf_path);
  // The receipt as read before, or read now (errors of the read pass).
  Receipt& load(const py::object& pdf_path);
  // The receipts the run could not rename, by their names, in order (a name that another
  // receipt holds already is no failure: the receipt keeps its own).
  std::vector<std::string> failed_renames;

 private:
  RunReceipts* outer_;
  std::map<std::array<long long, 4>, Receipt> receipts_;
};

py::dict extract_receipt_info(const py::object& pdf_path);
// What the receipt says, as extract_receipt_info finds it; a failure to read it is logged when
// the file is read (once in a run, which keeps what it read) and given in `error` each time.
py::dict read_receipt_info(const py::object& pdf_path, std::string& error);
// The standard name the renaming will give the receipt, or "" when it keeps its own.
std::string planned_receipt_name(const py::object& pdf_path);
std::string generate_receipt_filename(const py::object& info, const py::object& fallback_name);
// The name the renaming gives a receipt (generate_receipt_filename through the class), or ""
// when its information holds no date, time or total: such a receipt keeps its own name.
std::string proposed_receipt_name(const py::object& cls, const py::object& info, const std::string& old_name);
inline constexpr const char* kKeepsItsName = "讀不出日期、時間與金額，保留原檔名";
py::tuple rename_receipt_file(const py::object& cls, const py::object& pdf_path, bool dry_run);
void rename_input_folder_files(const py::object& self, bool dry_run);

// ---- addresses, description, normalisation and the workbook
std::string map_address(const py::object& addr_str, const py::object& mapping_dict);
bool check_address_match(const py::object& cls, const py::object& addr_str, const py::object& mapping_dict);
std::string build_description(const py::object& cls, const py::object& info, const py::object& conf_dict,
                              const py::object& filename);
std::string format_date_slash(const py::object& date_str);
py::object format_amount_num(const py::object& amount_str);
// The cleaned amount text read as a finite decimal number, or None.
py::object read_number(const std::string& cleaned);
bool export_receipts_to_excel(const py::object& self, const py::object& receipt_infos,
                              const py::object& output_excel_path);
// Before a run touches anything: an existing expense workbook that cannot take `count`
// entries (not a workbook, no active sheet, a target cell inside a merged block) raises a
// ValueError naming the workbook and the cell.
void check_expense_workbook(const py::object& self, long long count);

// ---- the expense workbook as a package of members, edited where the entries go
// Reads the package once (through the workbook layer) and keeps every member's bytes; the
// cells of the entries are written by replacing or inserting those <c> elements in the text
// of the active sheet, and every other byte of every member stays as it was.
class ExpensePackage {
 public:
  // Reads the package from a path or a binary file object; fails with a reason when it is
  // not a workbook, its active sheet cannot be found or is no worksheet.
  explicit ExpensePackage(const py::object& source);
  ~ExpensePackage();
  ExpensePackage(const ExpensePackage&) = delete;
  ExpensePackage& operator=(const ExpensePackage&) = delete;
  const std::string& sheet_name() const;
  // What keeps the cell from taking a value ("the merged block L1:P7", "the array formula
  // Q5:Q9"), or "" when it can take one.
  std::string blocked(long long row, long long col) const;
  // Whether the block starting at `row` holds an entry of an earlier run: a date in M and a
  // number in Q, and no formula among M, N, P and Q.
  bool holds_entry(long long row) const;
  // The attributes of an <alignment> element: horizontal="center", vertical="center", ...
  using Alignment = std::vector<std::pair<std::string, std::string>>;
  // Writes a value (None keeps the content) with the cell's own format plus the alignment.
  void write(long long row, long long col, const py::object& value, const Alignment& alignment);
  // Removes the cell's value, keeping its format.
  void clear(long long row, long long col);
  // A package saved under a macro name says that it is macro-enabled and names no macro
  // part it does not hold.
  void make_macro_enabled();
  // Writes the package atomically; the workbook recalculates its formulas when opened.
  void save(const std::string& path);
  static std::string cell_ref(long long row, long long col);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace page_weave
