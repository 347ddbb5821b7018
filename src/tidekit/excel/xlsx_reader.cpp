// Workbooks read from fixed cells. An .xlsx workbook is read through the workbook layer: its
// first worksheet is streamed once and only the cells of the wanted columns (and the header
// row) are kept, so memory follows the cells that exist, not the sheet's stated size (a stray
// cell at XFD1048576 costs nothing). Legacy .xls files are read with calamine.
#include <algorithm>
#include <cmath>

#include "common/files.hpp"
#include "common/legacy_xls.hpp"
#include "common/names.hpp"
#include "common/ooxml.hpp"
#include "common/paths.hpp"
#include "common/sheet_values.hpp"
#include "common/text.hpp"
#include "tidekit/excel/excel.hpp"

using namespace pybind11::literals;

namespace excel {

using namespace tp;
namespace ox = tp::ooxml;

namespace {

// ------------------------------------------------------------------ the first worksheet

// A kept cell: its row, what kind of value it holds and where its text lies in the arena
// (for a shared string, `at` is the string's index).
struct Kept {
  long row;
  long col;
  char kind;  // 'n' number, 'D' number in a date format, 's' shared string, 't' text, 'b' bool, 'i' ISO date
  size_t at, len;
};

class FirstSheet : public ox::SheetReader {
 public:
  FirstSheet(const std::vector<Wanted>& wanted, const ox::Styles& styles)
      : styles_(styles), start_(ox::kMaxCols + 1, 0) {
    for (const auto& w : wanted) {
      long& s = start_[static_cast<size_t>(w.cell.col)];
      s = s == 0 ? w.cell.row : std::min(s, w.cell.row);
    }
    header_row_ = header_row(wanted);
  }

  bool wants(long row, long col) override { return kept_col(row, col) || header(row); }

  void cell(const ox::Cell& c) override {
    const long row = c.ref.row, col = c.ref.col;
    const bool keep = kept_col(row, col), head = header(row);
    if (!(keep || head) || !c.has_value) return;
    const char kind = ox::value_kind(c, styles_);
    if (kind == 0) return;  // #N/A and the other errors: no value
    Kept k{row, col, kind, arena_.size(), c.value.size()};
    if (kind == 's') {
      if (c.value.find_first_not_of(" \t\n") == std::string::npos) return;  // <v/>: no value, not the first string
      auto n = ox::shared_string_index(c.value);
      if (!n)
        throw ox::Damaged("the file is damaged: its cell " + ox::ref_text(col, row) + " refers to the text '" +
                          c.value + "'");
      k.at = *n;
      k.len = 0;
      needed_.push_back(*n);
    } else {
      if (c.value.empty() && kind != 'n' && kind != 'D') return;  // an empty text is no value
      arena_ += c.value;
    }
    if (head) {
      if (header_row_ == 0 && header_at_ == 0) header_at_ = row;
      header_.push_back(k);
    }
    if (keep) kept_.push_back(k);
  }

  void row_ended(long row) override {
    if (header_row_ == 0 && header_at_ != 0 && row >= header_at_) header_done_ = true;
  }

  // The kept cells' values for the wanted columns, and the header row's texts.
  void values(const ox::Package& package, const std::string& strings_member, const std::vector<Wanted>& wanted,
              bool date1904, ColumnValues& out, std::vector<std::string>& found) {
    std::vector<bool> need;
    for (size_t n : needed_) {
      if (need.size() <= n) need.resize(n + 1, false);
      need[n] = true;
    }
    ox::SharedStrings strings;
    if (!needed_.empty()) {
      if (strings_member.empty())
        throw ox::Damaged("the file is damaged: its cells refer to texts, and it holds no table of texts");
      strings = ox::read_shared_strings(package, strings_member, [&](size_t i) { return i < need.size() && need[i]; });
    }
    std::vector<py::object> string_objects(need.size());
    auto value_of = [&](const Kept& k) -> py::object {
      if (k.kind == 's') {
        if (k.at >= strings.count)
          throw ox::Damaged("the file is damaged: its cell " + ox::ref_text(k.col, k.row) +
                            " refers to a text that the workbook does not hold");
        py::object& o = string_objects[k.at];
        if (!o) o = ox::text_value(strings.text[k.at]);
        return o;
      }
      return ox::stored_value(k.kind, std::string_view(arena_.data() + k.at, k.len), date1904, k.col, k.row);
    };

    std::stable_sort(kept_.begin(), kept_.end(),
                     [](const Kept& a, const Kept& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
    std::map<long, std::vector<std::pair<long, py::object>>> by_col;
    for (size_t i = 0; i < kept_.size(); ++i) {
      const Kept& k = kept_[i];
      if (i + 1 < kept_.size() && kept_[i + 1].col == k.col && kept_[i + 1].row == k.row)
        continue;  // a later copy wins
      py::object v = value_of(k);
      if (!v.is_none()) by_col[k.col].emplace_back(k.row, std::move(v));
      if ((i & 0xFFFF) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    out.assign(wanted.size(), {});
    for (size_t i = 0; i < wanted.size(); ++i) {
      auto it = by_col.find(wanted[i].cell.col);
      if (it == by_col.end()) continue;
      for (const auto& [row, v] : it->second)
        if (row >= wanted[i].cell.row) out[i].emplace_back(row, v);
    }
    std::stable_sort(header_.begin(), header_.end(), [](const Kept& a, const Kept& b) { return a.col < b.col; });
    for (const auto& k : header_) {
      py::object v = k.kind == 's' && k.at >= strings.count ? py::none() : value_of(k);
      if (!v.is_none()) found.push_back(str(v));
    }
  }

 private:
  bool kept_col(long row, long col) const {
    const long s = start_[static_cast<size_t>(col)];
    return s != 0 && row >= s;
  }
  bool header(long row) const {
    if (header_row_ != 0) return row == header_row_;
    return !header_done_ && (header_at_ == 0 || row == header_at_);
  }

  const ox::Styles& styles_;
  std::vector<long> start_;  // by column: the first row a wanted column starts at, 0 for none
  long header_row_ = 0, header_at_ = 0;
  bool header_done_ = false;
  std::vector<Kept> kept_, header_;
  std::vector<size_t> needed_;
  std::string arena_;
};

py::object read_xlsx_by_cells(const std::string& path, const std::vector<Wanted>& wanted) {
  ox::Package package(path);
  const ox::Workbook wb = ox::read_workbook(package);
  const ox::Sheet* sheet = nullptr;
  for (const auto& s : wb.sheets) {
    if (s.kind == "worksheet") {
      sheet = &s;
      break;
    }
  }
  if (sheet == nullptr) {
    if (wb.sheets.empty()) throw ox::Damaged("it holds no sheet");
    const ox::Sheet& first = wb.sheets.front();
    if (first.kind.empty())
      throw ox::Damaged("the file is damaged: the part of its first sheet '" + first.name +
                        "' cannot be found (the workbook's relationships name none)");
    throw ox::Damaged("it holds no worksheet to read: its first sheet '" + first.name + "' is a " +
                      (first.kind == "chartsheet" ? std::string("chart") : first.kind));
  }
  if (sheet->part.empty()) throw ox::Damaged("the file is damaged: its sheet '" + sheet->name + "' is missing");
  const ox::Styles styles(package, wb.styles);
  FirstSheet reader(wanted, styles);
  const std::string what = "its first sheet (" + sheet->part + ")";
  package.parse(sheet->part, reader, what);
  if (!reader.complete()) throw ox::Damaged("the file is damaged: " + what + " is cut off");
  ColumnValues values;
  std::vector<std::string> found;
  reader.values(package, wb.shared_strings, wanted, wb.date1904, values, found);
  py::object table = make_table(wanted, values);
  set_found_columns(table, found);
  return table;
}

// ------------------------------------------------------------------ legacy .xls

// One calamine cell as the table holds it: an empty text is no value and a whole number
// read as a float is a whole number (10.0 -> 10).
py::object xls_value(PyObject* cell) {
  if (PyUnicode_Check(cell) && PyUnicode_GET_LENGTH(cell) == 0) return py::none();
  if (PyFloat_Check(cell)) {
    double d = PyFloat_AS_DOUBLE(cell);
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return py::int_(static_cast<long long>(d));
  }
  return py::reinterpret_borrow<py::object>(cell);
}

py::object read_xls_by_cells(const std::string& path, const std::vector<Wanted>& wanted) {
  // calamine gives up on some damaged files with a PanicException, which is no Exception: it
  // is told like any other unreadable file (an interrupt still passes).
  auto unreadable = [&](const py::error_already_set& e) {
    const bool panic = str(e.type().attr("__name__")) == "PanicException";
    if (!panic && (!e.matches(PyExc_Exception) || e.matches(PyExc_OSError))) return;
    raise(PyExc_ValueError, "Cannot read the workbook " + tp::shown_name(path) +
                                ": it is not an Excel workbook or the file is damaged (" + error_text(e) + ")");
  };
  py::list rows;
  try {
    Closing file(open_regular_binary(path));
    py::object wb = mod("python_calamine").attr("load_workbook")(file.obj);
    Closing closing(wb);
    rows = wb.attr("get_sheet_by_index")(0).attr("to_python")("skip_empty_area"_a = false);
  } catch (py::error_already_set& e) {
    unreadable(e);
    throw;
  }
  const Py_ssize_t height = PyList_GET_SIZE(rows.ptr());
  ColumnValues values(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    const long c = wanted[i].cell.col - 1;
    for (Py_ssize_t r = wanted[i].cell.row - 1; r < height; ++r) {
      PyObject* cells = PyList_GET_ITEM(rows.ptr(), r);
      if (!PyList_Check(cells) || c >= PyList_GET_SIZE(cells)) continue;
      py::object v = xls_value(PyList_GET_ITEM(cells, c));
      if (!v.is_none()) values[i].emplace_back(static_cast<long>(r + 1), std::move(v));
    }
  }
  std::vector<std::string> found;
  // The row above the data (0-based), or the first row when the data starts there.
  const Py_ssize_t header = std::max(header_row(wanted), 1L) - 1;
  if (header < height && PyList_Check(PyList_GET_ITEM(rows.ptr(), header))) {
    for (auto cell : py::reinterpret_borrow<py::list>(PyList_GET_ITEM(rows.ptr(), header))) {
      py::object v = xls_value(cell.ptr());
      if (!v.is_none()) found.push_back(str(v));
    }
  }
  py::object table = make_table(wanted, values);
  set_found_columns(table, found);
  return table;
}

}  // namespace

py::object read_excel_by_cells(const py::object& path_obj, const py::object& cell_mapping) {
  const std::string path = fspath(path_obj);
  const std::vector<Wanted> wanted = parse_mapping(cell_mapping);
  // An .xlsx package begins like every zip file; a legacy .xls is an OLE compound file.
  std::string legacy_problem;
  bool legacy = false, encrypted = false;
  {
    Closing f(open_regular_binary(path));
    legacy = f.obj.attr("read")(4).cast<std::string>() == ox::kCompoundFileMagic.substr(0, 4);
    // Office encrypts a workbook into a compound file, the container of .xls files too.
    encrypted = ox::is_encrypted_office_file(f.obj);
    // A legacy workbook is checked whole before calamine reads it: a damaged one can make
    // calamine ask for gigabytes and abort the process.
    if (legacy && !encrypted) {
      f.obj.attr("seek")(0);
      py::bytes whole = f.obj.attr("read")();
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(whole.ptr(), &data, &size) != 0) throw py::error_already_set();
      legacy_problem = legacy_workbook_problem(std::string_view(data, static_cast<size_t>(size)));
    }
  }
  try {
    if (encrypted) throw ox::Damaged(ox::kEncrypted);
    if (!legacy_problem.empty()) throw ox::Damaged(legacy_problem);
    if (legacy) return read_xls_by_cells(path, wanted);
    return read_xlsx_by_cells(path, wanted);
  } catch (const ox::Damaged& e) {
    raise(PyExc_ValueError, "Cannot read the workbook " + tp::shown_name(path) + ": " + e.what() + ".");
  }
}

}  // namespace excel
