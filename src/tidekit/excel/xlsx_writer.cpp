// The result workbook: tables written side by side with bold headers, frozen header rows,
// date formats and column widths fitted to the contents. libxlsxwriter (the C library) writes
// it where the build found it, so that cells go from the tables' arrays to the file without
// Python objects; otherwise the XlsxWriter package does.
#include <array>
#include <cmath>
#include <filesystem>

#include <pybind11/numpy.h>

#include "common/files.hpp"
#include "common/names.hpp"
#include "common/ooxml.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "tidekit/excel/excel.hpp"

#ifdef TP_HAVE_LIBXLSXWRITER
#include <xlsxwriter.h>
#endif

using namespace pybind11::literals;

namespace excel {

using namespace tp;

namespace {

// Width of a text in Excel's character units: wide (CJK) characters count twice.
long display_width(const char* s, Py_ssize_t n) {
  long width = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    width += (c >= 0xE0) ? 2 : 1;
  }
  return width;
}

// One column to write: its header and its values. A column of whole numbers or floats is
// read straight from its array; any other column as Python objects.
struct Column {
  std::string header;
  py::list values;
  py::array_t<int64_t> ints;
  py::array_t<double> floats;
  char kind = 'o';  // 'o' objects, 'i' int64 array, 'f' float64 array
  long col = 0;
  long width = 0;
};

struct Placement {
  std::vector<Column> columns;
  long rows = 0;
};

std::string label_text(const py::handle& label) {
  if (label.is_none()) return "";
  if (py::isinstance<py::tuple>(label)) {
    std::string out;
    for (auto part : label) {
      std::string p = str(part);
      if (p.empty()) continue;
      out += out.empty() ? p : " " + p;
    }
    return out;
  }
  return str(label);
}

Placement prepare(const py::object& df, bool index, long startcol) {
  py::object DataFrame = pd().attr("DataFrame");
  if (!py::isinstance(df, DataFrame))
    raise(PyExc_TypeError, "A sheet's table must be a data frame, not " + type_name(df));
  if (startcol < 0)
    raise(PyExc_ValueError, "A table's start column must be 0 or more, not " + std::to_string(startcol));
  Placement p;
  p.rows = static_cast<long>(py::len(df));
  long col = startcol;
  if (index) {
    py::object idx = df.attr("index");
    py::object names = idx.attr("names");
    std::string header;
    for (auto n : names) {
      std::string t = label_text(n);
      if (!t.empty()) header += header.empty() ? t : " " + t;
    }
    Column c;
    c.header = header;
    c.values = idx.attr("tolist")();
    c.col = col++;
    p.columns.push_back(std::move(c));
  }
  py::list labels = df.attr("columns").attr("tolist")();
  for (size_t i = 0; i < py::len(labels); ++i) {
    py::object series =
        df.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), py::int_(i))];
    Column c;
    c.header = label_text(labels[i]);
    c.col = col++;
    std::string dtype = str(series.attr("dtype"));
    if (dtype == "int64") {
      c.kind = 'i';
      c.ints = py::array_t<int64_t>(series.attr("to_numpy")());
    } else if (dtype == "float64") {
      c.kind = 'f';
      c.floats = py::array_t<double>(series.attr("to_numpy")());
    } else {
      c.values = series.attr("tolist")();
    }
    p.columns.push_back(std::move(c));
  }
  if (col > ooxml::kMaxCols)
    raise(PyExc_ValueError, "The table does not fit on a sheet: it would end at column " + std::to_string(col));
  if (p.rows + 1 > ooxml::kMaxRows) {
    raise(PyExc_ValueError, "The table has " + std::to_string(p.rows) + " rows; a sheet holds at most " +
                                std::to_string(ooxml::kMaxRows - 1) + " below its header row");
  }
  return p;
}

// The workbook being written: libxlsxwriter (the C library) where the build found it, so
// that cells go from the tables' arrays to the file without Python objects; otherwise the
// XlsxWriter package.
enum class Style { none, header, date, datetime, time };
constexpr size_t kStyles = 5;
constexpr size_t index_of(Style s) { return static_cast<size_t>(s); }
// The number formats of the date and time styles.
constexpr std::pair<Style, const char*> kNumberFormats[] = {
    {Style::date, "yyyy-mm-dd"}, {Style::datetime, "yyyy-mm-dd hh:mm:ss"}, {Style::time, "hh:mm:ss"}};

#ifdef TP_HAVE_LIBXLSXWRITER
class Book {
 public:
  Book(const std::string& path, const std::string& tmpdir) : tmpdir_(tmpdir) {
    lxw_workbook_options options = {0, tmpdir_.data(), 1};
    wb_ = workbook_new_opt(path.c_str(), &options);
    if (wb_ == nullptr) raise(PyExc_OSError, "Cannot create the workbook " + tp::shown_name(path));
    lxw_format* header = workbook_add_format(wb_);
    format_set_bold(header);
    formats_[index_of(Style::header)] = header;
    for (const auto& [style, number_format] : kNumberFormats) {
      lxw_format* f = workbook_add_format(wb_);
      format_set_num_format(f, number_format);
      formats_[index_of(style)] = f;
    }
  }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  ~Book() {
    if (wb_ != nullptr) lxw_workbook_free(wb_);  // not closed: nothing is written
  }

  void add_sheet(const std::string& name) {
    lxw_error err = workbook_validate_sheet_name(wb_, name.c_str());
    if (err != LXW_NO_ERROR) raise(PyExc_ValueError, "Invalid sheet name '" + name + "': " + lxw_strerror(err));
    ws_ = workbook_add_worksheet(wb_, name.c_str());
    if (ws_ == nullptr) raise(PyExc_ValueError, "Cannot add the sheet '" + name + "'");
  }
  void number(long r, long c, double v) {
    if (std::isinf(v)) {
      check(worksheet_write_formula(ws_, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), "=1/0", nullptr));
      return;
    }
    check(worksheet_write_number(ws_, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), v, nullptr));
  }
  void string(long r, long c, const std::string& text, Style style = Style::none) {
    // The library writes control characters as _xHHHH_ escapes but leaves a text that looks
    // like one as it is, which readers would then decode: "_x0041_" is written "_x005F_x0041_".
    const std::string kept = ooxml::escape_literal(text);
    check(worksheet_write_string(ws_, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), kept.c_str(), fmt(style)));
  }
  void boolean(long r, long c, bool v) {
    check(worksheet_write_boolean(ws_, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), v ? 1 : 0, nullptr));
  }
  void datetime(long r, long c, int y, int mo, int d, int h, int mi, double sec, Style style) {
    lxw_datetime dt = {y, mo, d, h, mi, sec};
    check(worksheet_write_datetime(ws_, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), &dt, fmt(style)));
  }
  void column_width(long c, double width) {
    check(worksheet_set_column(ws_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr));
  }
  void freeze_header() { worksheet_freeze_panes(ws_, 1, 0); }
  void close() {
    lxw_workbook* wb = wb_;
    wb_ = nullptr;
    lxw_error err = workbook_close(wb);  // frees the workbook whatever the outcome
    if (err != LXW_NO_ERROR)
      raise(PyExc_OSError, std::string("The workbook could not be written: ") + lxw_strerror(err));
  }

 private:
  static void check(lxw_error err) {
    if (err != LXW_NO_ERROR) raise(PyExc_ValueError, std::string("A cell could not be written: ") + lxw_strerror(err));
  }
  lxw_format* fmt(Style s) const { return formats_[index_of(s)]; }
  std::string tmpdir_;
  lxw_workbook* wb_ = nullptr;
  lxw_worksheet* ws_ = nullptr;
  std::array<lxw_format*, kStyles> formats_{};  // by style; none for Style::none
};
#else
class Book {
 public:
  Book(const std::string& path, const std::string& tmpdir) {
    py::dict options("tmpdir"_a = tmpdir, "constant_memory"_a = false, "strings_to_numbers"_a = false,
                     "strings_to_formulas"_a = false, "strings_to_urls"_a = false, "nan_inf_to_errors"_a = true);
    wb_ = mod("xlsxwriter").attr("Workbook")(path, options);
    formats_.fill(py::none());
    formats_[index_of(Style::header)] = wb_.attr("add_format")(py::dict("bold"_a = true));
    for (const auto& [style, number_format] : kNumberFormats)
      formats_[index_of(style)] = wb_.attr("add_format")(py::dict("num_format"_a = number_format));
  }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  ~Book() {
    if (closed_) return;
    // Close quietly over the temporary file (it is removed); the first error is the one to tell.
    py::error_scope scope;
    try {
      wb_.attr("close")();
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("closing an unfinished workbook");
    }
  }
  void add_sheet(const std::string& name) {
    ws_ = wb_.attr("add_worksheet")(name);
    number_ = ws_.attr("write_number");
    string_ = ws_.attr("write_string");
    boolean_ = ws_.attr("write_boolean");
    datetime_fn_ = ws_.attr("write_datetime");
  }
  void number(long r, long c, double v) { number_(r, c, v); }
  void string(long r, long c, const std::string& text, Style style = Style::none) {
    if (style == Style::none)
      string_(r, c, text);
    else
      string_(r, c, text, fmt(style));
  }
  void boolean(long r, long c, bool v) { boolean_(r, c, v); }
  void datetime(long r, long c, int y, int mo, int d, int h, int mi, double sec, Style style) {
    py::module_ dt = mod("datetime");
    int whole = static_cast<int>(sec);
    int micro = static_cast<int>(std::lround((sec - whole) * 1e6));
    py::object v = style == Style::time ? dt.attr("time")(h, mi, whole, micro)
                                        : dt.attr("datetime")(y, mo, d, h, mi, whole, micro);
    datetime_fn_(r, c, v, fmt(style));
  }
  void column_width(long c, double width) { ws_.attr("set_column")(c, c, width); }
  void freeze_header() { ws_.attr("freeze_panes")(1, 0); }
  void close() {
    closed_ = true;
    wb_.attr("close")();
  }

 private:
  py::object fmt(Style s) const { return formats_[index_of(s)]; }
  py::object wb_, ws_, number_, string_, boolean_, datetime_fn_;
  std::array<py::object, kStyles> formats_;  // by style; None for Style::none
  bool closed_ = false;
};
#endif

// Writes one cell; returns its width in characters (0 for an empty cell).
class CellWriter {
 public:
  explicit CellWriter(Book& book) : book_(book) {
    py::module_ dt = mod("datetime");
    datetime_type_ = dt.attr("datetime");
    date_type_ = dt.attr("date");
    time_type_ = dt.attr("time");
    nat_ = pd().attr("NaT");
    na_ = pd().attr("NA");
    real_ = mod("numbers").attr("Real");
  }

  long number(long row, long col, double d) {
    if (std::isnan(d)) return 0;
    book_.number(row, col, d);
    return static_cast<long>(number_text(d).size());
  }

  long whole(long row, long col, long long n) {
    // Excel keeps 15 significant digits: longer whole numbers (order numbers) are kept as text.
    std::string digits = std::to_string(n);
    if (n >= 1000000000000000LL || n <= -1000000000000000LL) {
      book_.string(row, col, digits);
    } else {
      book_.number(row, col, static_cast<double>(n));
    }
    return static_cast<long>(digits.size());
  }

  long write(long row, long col, const py::handle& v) {
    PyObject* o = v.ptr();
    if (o == Py_None || o == nat_.ptr() || o == na_.ptr()) return 0;
    if (PyBool_Check(o)) {
      book_.boolean(row, col, o == Py_True);
      return 5;
    }
    if (PyFloat_Check(o)) return number(row, col, PyFloat_AS_DOUBLE(o));
    if (PyLong_Check(o)) {
      int overflow = 0;
      long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow == 0 && n == -1 && PyErr_Occurred()) throw py::error_already_set();
      if (overflow != 0) return write_text(row, col, v);
      return whole(row, col, n);
    }
    if (PyUnicode_Check(o)) {
      Py_ssize_t n = 0;
      if (PyUnicode_GET_LENGTH(o) > 32767) {
        // A cell holds at most 32,767 characters.
        return write_text(row, col, py::str(v)[py::slice(0, 32767, 1)]);
      }
      const char* s = PyUnicode_AsUTF8AndSize(o, &n);
      if (s == nullptr) throw py::error_already_set();
      if (n == 0) return 0;
      book_.string(row, col, std::string(s, static_cast<size_t>(n)));
      return display_width(s, n);
    }
    if (py::isinstance(v, datetime_type_)) {
      if (!v.attr("tzinfo").is_none()) return write_text(row, col, v);  // Excel has no time zones
      book_.datetime(row, col, v.attr("year").cast<int>(), v.attr("month").cast<int>(), v.attr("day").cast<int>(),
                     v.attr("hour").cast<int>(), v.attr("minute").cast<int>(),
                     v.attr("second").cast<int>() + v.attr("microsecond").cast<int>() / 1e6, Style::datetime);
      return 19;
    }
    if (py::isinstance(v, date_type_)) {
      book_.datetime(row, col, v.attr("year").cast<int>(), v.attr("month").cast<int>(), v.attr("day").cast<int>(), 0, 0,
                     0, Style::date);
      return 10;
    }
    if (py::isinstance(v, time_type_)) {
      if (!v.attr("tzinfo").is_none()) return write_text(row, col, v);
      book_.datetime(row, col, 0, 0, 0, v.attr("hour").cast<int>(), v.attr("minute").cast<int>(),
                     v.attr("second").cast<int>() + v.attr("microsecond").cast<int>() / 1e6, Style::time);
      return 8;
    }
    if (py::isinstance(v, real_)) {
      return number(row, col, py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>());
    }
    return write_text(row, col, v);
  }

 private:
  long write_text(long row, long col, const py::handle& v) {
    std::string s = py::str(v).cast<std::string>();
    book_.string(row, col, s);
    return display_width(s.data(), static_cast<Py_ssize_t>(s.size()));
  }

  Book& book_;
  py::object datetime_type_, date_type_, time_type_, nat_, na_, real_;
};

std::vector<Placement> placements_of(const std::string& sheet, const py::object& content) {
  std::vector<Placement> out;
  if (py::isinstance(content, pd().attr("DataFrame"))) {
    out.push_back(prepare(content, false, 0));
    return out;
  }
  if (!py::isinstance<py::list>(content) && !py::isinstance<py::tuple>(content)) {
    raise(PyExc_TypeError,
          "The sheet '" + sheet + "' must be given a data frame or a list of placements, not " + type_name(content));
  }
  for (auto item : content) {
    if (!py::isinstance<py::dict>(item) || !item.contains("df")) {
      raise(PyExc_TypeError,
            "A placement on the sheet '" + sheet + "' must be a mapping with 'df', 'index' and 'startcol'");
    }
    py::dict placement = py::reinterpret_borrow<py::dict>(item);
    bool index = truthy(placement.attr("get")("index", false));
    py::object start = placement.attr("get")("startcol", 0);
    if (!py::isinstance<py::int_>(start) || PyBool_Check(start.ptr())) {
      raise(PyExc_TypeError, "The start column of a placement on the sheet '" + sheet + "' must be a whole number");
    }
    out.push_back(prepare(placement["df"], index, start.cast<long>()));
  }
  return out;
}

void write_sheet(Book& book, const std::string& name, const py::object& content) {
  std::vector<Placement> placements = placements_of(name, content);
  book.add_sheet(name);
  CellWriter cell(book);
  long rows = 0;
  for (auto& p : placements) {
    rows = std::max(rows, p.rows);
    for (auto& c : p.columns) {
      if (!c.header.empty()) book.string(0, c.col, c.header, Style::header);
      c.width = display_width(c.header.data(), static_cast<Py_ssize_t>(c.header.size()));
    }
  }
  // Row by row across all tables.
  for (long r = 0; r < rows; ++r) {
    for (auto& p : placements) {
      if (r >= p.rows) continue;
      for (auto& c : p.columns) {
        long w = 0;
        if (c.kind == 'i') {
          w = cell.whole(r + 1, c.col, static_cast<long long>(c.ints.at(r)));
        } else if (c.kind == 'f') {
          w = cell.number(r + 1, c.col, c.floats.at(r));
        } else {
          w = cell.write(r + 1, c.col, c.values[static_cast<size_t>(r)]);
        }
        c.width = std::max(c.width, w);
      }
    }
    if ((r & 0x3FFF) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  for (const auto& p : placements) {
    for (const auto& c : p.columns) book.column_width(c.col, static_cast<double>(std::clamp(c.width + 2, 8L, 60L)));
  }
  if (rows > 0) book.freeze_header();
}

// A private folder for the writer's temporary parts, removed however the write ends (an
// error, Ctrl-C). The removal runs no Python, so an interrupt that arrives meanwhile cannot
// cut it short; it is raised afterwards.
struct ScratchFolder {
  std::string path = mod("tempfile").attr("mkdtemp")("prefix"_a = "tidekit-xlsx-").cast<std::string>();
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void write_workbook(const std::string& target, const py::object& sheets) {
  ScratchFolder scratch;
  Book book(target, scratch.path);
  for (auto item : sheets.attr("items")()) {
    auto pair = item.cast<py::tuple>();
    write_sheet(book, str(pair[0]), pair[1]);
  }
  book.close();
  // An interrupt that came while the file was being put together ends the write here, before
  // the workbook takes the place of the old one.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Pauses the cycle collector for a scope (and restores it however the scope is left).
struct GcPause {
  int was_enabled = PyGC_Disable();
  GcPause() = default;
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;
  ~GcPause() {
    if (was_enabled) PyGC_Enable();
  }
};

}  // namespace

// Writes the sheets (name -> a data frame, or a list of placements {"df", "index", "startcol"}
// side by side on one sheet) into a new workbook at path: bold header row, column widths
// fitted to the contents. The file is replaced only by a completely written workbook.
// Returns True when written; otherwise reports why and returns False.
bool write_formatted_excel(const py::object& path_obj, const py::object& sheets) {
  std::string path;
  return guarded(
      [&] {
        path = tp::fspath(path_obj);
        if (!py::isinstance(sheets, mod("collections.abc").attr("Mapping"))) {
          raise(PyExc_TypeError, "The sheets must map sheet names to tables, not " + type_name(sheets));
        }
        // The writer keeps a small object per cell; the cycle collector would walk them again
        // and again while they pile up (about a quarter of the time). It runs again afterwards.
        GcPause pause;
        write_atomic(path, [&](const std::string& tmp) { write_workbook(tmp, sheets); });
      },
      [&](const std::string& err) {
        report("error", "Cannot write the workbook " + tp::shown_name(path) + ": " + err);
      });
}

}  // namespace excel
