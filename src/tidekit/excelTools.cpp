// tidekit.excelTools: tables read from fixed cells of CSV files and workbooks, an exact
// join on key columns, and a workbook writer with bold headers and readable column widths.
//
// Workbooks are read with calamine (python-calamine) and written with XlsxWriter:
// both are several times faster than openpyxl on tables of tens of thousands of rows, and
// the files XlsxWriter writes open in Excel and in openpyxl alike.
#include <charconv>
#include <cmath>
#include <map>

#include "../common/pyutil.hpp"

namespace {

using namespace tp;

constexpr const char* kLog = "tidekit";
constexpr long kMaxRows = 1048576;  // Excel's sheet limits
constexpr long kMaxCols = 16384;

void report(const char* level, const std::string& msg) { log_to(py::none(), level, msg, kLog); }

py::module_ pd() { return mod("pandas"); }

// ------------------------------------------------------------------ cell addresses

struct Cell {
  long col;  // 0-based column
  long row;  // 1-based row, as in the address
};

// "H2", "h2", " AB10 " -> column and row; anything else is refused with the column it was for.
Cell parse_cell(const std::string& column, const py::handle& address) {
  auto refuse = [&](const std::string& why) {
    raise(PyExc_ValueError,
          "Invalid cell address " + str(py::repr(address)) + " for the column '" + column + "': " + why);
  };
  if (!py::isinstance<py::str>(address)) refuse("expected text such as 'H2', not " + type_name(address));
  std::string text = strip(address.cast<std::string>());
  size_t i = 0;
  long col = 0;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
    if (i >= 3) refuse("the column has more than three letters");
    col = col * 26 + (std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
    ++i;
  }
  if (i == 0) refuse("expected a column letter and a row number such as 'H2'");
  if (i == text.size()) refuse("the row number is missing");
  long row = 0;
  for (size_t j = i; j < text.size(); ++j) {
    if (!std::isdigit(static_cast<unsigned char>(text[j])))
      refuse("expected a column letter and a row number such as 'H2'");
    row = row * 10 + (text[j] - '0');
    if (row > kMaxRows) refuse("the row lies beyond the last row of a sheet");
  }
  if (row < 1) refuse("rows are numbered from 1");
  if (col > kMaxCols) refuse("the column lies beyond the last column of a sheet");
  return {col - 1, row};
}

struct Wanted {
  std::string name;
  Cell cell;
};

std::vector<Wanted> parse_mapping(const py::object& cell_mapping) {
  if (!py::isinstance(cell_mapping, mod("collections.abc").attr("Mapping"))) {
    raise(PyExc_TypeError, "The cell mapping must map column names to cell addresses, not " + type_name(cell_mapping));
  }
  std::vector<Wanted> out;
  for (auto item : cell_mapping.attr("items")()) {
    auto pair = item.cast<py::tuple>();
    std::string name = str(pair[0]);
    out.push_back({name, parse_cell(name, pair[1])});
  }
  return out;
}

bool is_number_dtype(const py::object& series) {
  py::object types = pd().attr("api").attr("types");
  return py::bool_(types.attr("is_numeric_dtype")(series)) && !py::bool_(types.attr("is_bool_dtype")(series));
}

bool is_integer_dtype(const py::object& series) {
  return py::bool_(pd().attr("api").attr("types").attr("is_integer_dtype")(series));
}

// The table of the wanted columns from per-start-row blocks: blocks[row] is a frame whose
// column labels are the 0-based sheet columns, its first row being that start row. Columns
// the source does not have are empty; rows empty in every wanted column are left out
// (blank lines, formatted but empty rows at the end of a sheet).
py::object assemble(const std::vector<Wanted>& wanted, const std::map<long, py::object>& blocks) {
  py::module_ pandas = pd();
  py::list columns;
  py::list names;
  for (const auto& w : wanted) {
    const py::object& block = blocks.at(w.cell.row);
    py::object series;
    if (py::bool_(block.attr("columns").attr("__contains__")(w.cell.col))) {
      series = block[py::int_(w.cell.col)].attr("reset_index")("drop"_a = true);
    } else {
      series = pandas.attr("Series")("index"_a = pandas.attr("RangeIndex")(py::len(block)), "dtype"_a = "object");
    }
    columns.append(series.attr("rename")(w.name));
    names.append(w.name);
  }
  if (wanted.empty()) return pandas.attr("DataFrame")();
  py::object table = pandas.attr("concat")(columns, "axis"_a = 1);
  table.attr("columns") = names;
  py::object had_gaps = table.attr("isna")().attr("any")();
  table = table.attr("dropna")("how"_a = "all").attr("reset_index")("drop"_a = true);
  // Empty rows (and the padding of columns that start at different rows) turn a column of
  // whole numbers into floats; where they were all that was empty, the numbers are whole again.
  for (size_t i = 0; i < wanted.size(); ++i) {
    py::object col = table[names[i]];
    if (!py::bool_(had_gaps[names[i]]) || !py::bool_(pd().attr("api").attr("types").attr("is_float_dtype")(col)))
      continue;
    if (py::len(col) == 0 || py::bool_(col.attr("isna")().attr("any")())) continue;
    if (py::bool_(col.attr("mod")(1).attr("eq")(0).attr("all")()) &&
        py::bool_(col.attr("abs")().attr("lt")(9.0e15).attr("all")())) {
      table[names[i]] = col.attr("astype")("int64");
    }
  }
  return table;
}

// The source had nothing at or below the start row.
py::object empty_block() { return pd().attr("DataFrame")(); }

py::object read_csv_by_cells(const py::object& path_obj, const py::object& cell_mapping) {
  std::string path = tp::fspath(path_obj);
  std::vector<Wanted> wanted = parse_mapping(cell_mapping);
  std::map<long, std::vector<long>> by_row;
  for (const auto& w : wanted) by_row[w.cell.row].push_back(w.cell.col);
  std::map<long, py::object> blocks;
  for (const auto& [row, cols] : by_row) {
    try {
      // Only the columns the file has at the start row (a column it lacks stays empty).
      py::object first = pd().attr("read_csv")(path, "header"_a = py::none(), "skiprows"_a = row - 1, "nrows"_a = 1,
                                               "encoding"_a = "utf-8-sig");
      long width = static_cast<long>(py::len(first.attr("columns")));
      std::vector<long> present;
      for (long c : cols) {
        if (c < width && std::find(present.begin(), present.end(), c) == present.end()) present.push_back(c);
      }
      std::sort(present.begin(), present.end());
      if (present.empty()) {
        blocks[row] = empty_block();
        continue;
      }
      blocks[row] =
          pd().attr("read_csv")(path, "header"_a = py::none(), "skiprows"_a = row - 1, "usecols"_a = py::cast(present),
                                "encoding"_a = "utf-8-sig", "low_memory"_a = false);
    } catch (py::error_already_set& e) {
      if (e.matches(pd().attr("errors").attr("EmptyDataError"))) {
        blocks[row] = empty_block();  // nothing at or below the start row
      } else if (e.matches(PyExc_UnicodeDecodeError)) {
        raise(PyExc_ValueError, "The CSV file " + path + " is not UTF-8 text (" + error_text(e) +
                                    "); save it from Excel as 'CSV UTF-8'.");
      } else {
        throw;
      }
    }
  }
  return assemble(wanted, blocks);
}

// One workbook cell as the table holds it: an empty text is no value and a whole number
// read as a float is a whole number (10.0 -> 10), as pandas' own workbook reader does.
py::object sheet_value(PyObject* cell) {
  if (PyUnicode_Check(cell) && PyUnicode_GET_LENGTH(cell) == 0) return py::none();
  if (PyFloat_Check(cell)) {
    double d = PyFloat_AS_DOUBLE(cell);
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return py::int_(static_cast<long long>(d));
  }
  return py::reinterpret_borrow<py::object>(cell);
}

py::object read_excel_by_cells(const py::object& path_obj, const py::object& cell_mapping) {
  std::string path = tp::fspath(path_obj);
  std::vector<Wanted> wanted = parse_mapping(cell_mapping);
  // The first sheet, every cell from A1 on (leading empty rows and columns kept, so the
  // addresses count as in Excel).
  auto unreadable = [&](const py::error_already_set& e) {
    if (!e.matches(PyExc_Exception) || e.matches(PyExc_OSError)) return;  // a missing file says so itself
    raise(PyExc_ValueError, "Cannot read the workbook " + path + ": " + error_text(e));
  };
  py::object wb;
  try {
    tp::check_zip_package(path);
    wb = mod("python_calamine").attr("load_workbook")(path);
  } catch (py::error_already_set& e) {
    unreadable(e);
    throw;
  }
  py::list rows;
  try {
    rows = wb.attr("get_sheet_by_index")(0).attr("to_python")("skip_empty_area"_a = false);
  } catch (py::error_already_set& e) {
    wb.attr("close")();
    unreadable(e);
    throw;
  }
  wb.attr("close")();

  std::map<long, std::vector<long>> by_row;
  for (const auto& w : wanted) by_row[w.cell.row].push_back(w.cell.col);
  const Py_ssize_t height = PyList_GET_SIZE(rows.ptr());
  std::map<long, py::object> blocks;
  for (const auto& [row, cols] : by_row) {
    py::dict block;
    for (long c : cols) {
      if (block.contains(py::int_(c))) continue;
      py::list values;
      for (Py_ssize_t r = row - 1; r < height; ++r) {
        PyObject* cells = PyList_GET_ITEM(rows.ptr(), r);
        if (!PyList_Check(cells) || c >= PyList_GET_SIZE(cells)) {
          values.append(py::none());
        } else {
          values.append(sheet_value(PyList_GET_ITEM(cells, c)));
        }
      }
      block[py::int_(c)] = values;
    }
    // The types of the rows from the start row down alone: a header text above the start
    // row does not turn a column of numbers into text.
    blocks[row] = pd().attr("DataFrame")(block);
  }
  return assemble(wanted, blocks);
}

// ------------------------------------------------------------------ exact join

// A number as the text a person would write: 10.0 -> "10", 2.5 -> "2.5".
std::string number_key(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) {
    return std::to_string(static_cast<long long>(v));
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A text that is a plain decimal number ("10", " 10.0 ", "-3.5e2"), as its number.
std::optional<double> plain_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '+' || ch == 'e' ||
          ch == 'E')) {
      return std::nullopt;
    }
  }
  double v = 0;
  const char* first = text.data();
  if (*first == '+') ++first;
  auto res = std::from_chars(first, text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The join key of one value: numbers and texts that spell a number meet as one number text,
// other texts without surrounding blanks.
std::string text_key(const py::handle& v) {
  if (PyBool_Check(v.ptr())) return str(v);
  if (PyLong_Check(v.ptr())) return str(v);
  if (PyFloat_Check(v.ptr())) return number_key(PyFloat_AsDouble(v.ptr()));
  if (PyUnicode_Check(v.ptr())) {
    std::string text = strip(v.cast<std::string>());
    if (auto n = plain_number(text)) return number_key(*n);
    return text;
  }
  if (py::isinstance(v, mod("numbers").attr("Real")))
    return number_key(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>());
  return str(v);
}

py::object text_keys(const py::object& series) {
  py::list values = series.attr("tolist")();
  py::list keys(py::len(values));
  for (size_t i = 0; i < py::len(values); ++i) keys[i] = py::str(text_key(values[i]));
  return pd().attr("Series")(keys, "index"_a = series.attr("index"), "dtype"_a = "object");
}

// Both sides' keys as one kind: numbers stay numbers (whole numbers on both sides stay
// whole, else both become floats, so 10 meets 10.0); a side that holds text makes both
// sides text keys, in which a number and the text that spells it meet.
std::pair<py::object, py::object> comparable(const py::object& left, const py::object& right) {
  if (is_number_dtype(left) && is_number_dtype(right)) {
    if (is_integer_dtype(left) && is_integer_dtype(right)) return {left, right};
    return {left.attr("astype")("float64"), right.attr("astype")("float64")};
  }
  return {text_keys(left), text_keys(right)};
}

// Rows whose every key holds a value; a text of blanks counts as no value.
py::object keyed_rows(const py::object& df, const std::vector<std::string>& keys) {
  py::object mask = py::none();
  for (const auto& k : keys) {
    py::object col = df[py::str(k)];
    py::object ok = col.attr("notna")();
    if (!is_number_dtype(col)) {
      ok = ok.attr("__and__")(col.attr("astype")("str").attr("str").attr("strip")().attr("__ne__")(""));
    }
    mask = mask.is_none() ? ok : mask.attr("__and__")(ok);
  }
  return df.attr("loc")[mask];
}

std::string free_name(const py::object& left, const py::object& right, const std::string& base) {
  std::string name = base;
  for (int n = 1; py::bool_(left.attr("columns").attr("__contains__")(name)) ||
                  py::bool_(right.attr("columns").attr("__contains__")(name));
       ++n) {
    name = base + "_" + std::to_string(n);
  }
  return name;
}

// The join of two tables on equal keys. Rows with an empty key take no part (two empty keys
// are not a match), keys of different kinds are compared as one kind, the key columns appear
// once with the left table's values (the right's where only the right has the row), and other
// columns both tables have get the suffixes.
py::object merge_exact_match(const py::object& df_left, const py::object& df_right, const py::object& num_keys,
                             const std::string& how, const py::object& suffixes) {
  py::object DataFrame = pd().attr("DataFrame");
  if (!py::isinstance(df_left, DataFrame) || !py::isinstance(df_right, DataFrame)) {
    raise(PyExc_TypeError,
          "merge_exact_match joins two data frames, not " + type_name(df_left) + " and " + type_name(df_right));
  }
  std::vector<std::string> keys;
  if (py::isinstance<py::str>(num_keys)) {
    keys.push_back(num_keys.cast<std::string>());
  } else {
    for (auto k : num_keys) keys.push_back(str(k));
  }
  if (keys.empty()) raise(PyExc_ValueError, "merge_exact_match needs at least one key column");
  for (const auto& k : keys) {
    if (!py::bool_(df_left.attr("columns").attr("__contains__")(k)))
      raise(PyExc_KeyError, "The left table has no key column '" + k + "'");
    if (!py::bool_(df_right.attr("columns").attr("__contains__")(k)))
      raise(PyExc_KeyError, "The right table has no key column '" + k + "'");
  }
  py::object left = keyed_rows(df_left, keys);
  py::object right = keyed_rows(df_right, keys);
  long dropped_left = static_cast<long>(py::len(df_left) - py::len(left));
  long dropped_right = static_cast<long>(py::len(df_right) - py::len(right));
  if (dropped_left || dropped_right) {
    report("info", "Join: left out " + std::to_string(dropped_left) + " left and " + std::to_string(dropped_right) +
                       " right rows with an empty key.");
  }

  py::dict left_keys, right_keys;
  py::list on, key_cols, right_key_names;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string tmp = free_name(left, right, "__join_key_" + std::to_string(i));
    std::string kept = free_name(left, right, "__right_key_" + std::to_string(i));
    auto [l, r] = comparable(left[py::str(keys[i])], right[py::str(keys[i])]);
    left_keys[py::str(tmp)] = l;
    right_keys[py::str(tmp)] = r;
    right_keys[py::str(kept)] = right[py::str(keys[i])];
    on.append(tmp);
    key_cols.append(keys[i]);
    right_key_names.append(kept);
  }
  left = left.attr("assign")(**left_keys);
  right = right.attr("drop")("columns"_a = key_cols).attr("assign")(**right_keys);
  py::object merged = left.attr("merge")(right, "on"_a = on, "how"_a = how, "suffixes"_a = py::tuple(suffixes));
  if (how == "right" || how == "outer") {
    // Rows only the right table has: their keys come from the right table.
    for (size_t i = 0; i < keys.size(); ++i) {
      py::str k(keys[i]);
      py::object col = merged[k];
      merged[k] = col.attr("where")(col.attr("notna")(), merged[right_key_names[i]]);
    }
  }
  merged = merged.attr("drop")("columns"_a = on + right_key_names);
  return merged.attr("reset_index")("drop"_a = true);
}

// ------------------------------------------------------------------ workbook writer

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

struct Formats {
  py::object header, date, datetime, time;
};

// One column to write: its header and its values as Python objects.
struct Column {
  std::string header;
  py::list values;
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
    p.columns.push_back({header, idx.attr("tolist")(), col++});
  }
  py::list labels = df.attr("columns").attr("tolist")();
  for (size_t i = 0; i < py::len(labels); ++i) {
    py::object series =
        df.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), py::int_(i))];
    p.columns.push_back({label_text(labels[i]), series.attr("tolist")(), col++});
  }
  if (col > kMaxCols)
    raise(PyExc_ValueError, "The table does not fit on a sheet: it would end at column " + std::to_string(col));
  if (p.rows + 1 > kMaxRows) {
    raise(PyExc_ValueError, "The table has " + std::to_string(p.rows) + " rows; a sheet holds at most " +
                                std::to_string(kMaxRows - 1) + " below its header row");
  }
  return p;
}

// Writes one cell; returns its width in characters (0 for an empty cell).
class CellWriter {
 public:
  CellWriter(const py::object& ws, const Formats& f)
      : number_(ws.attr("write_number")),
        string_(ws.attr("write_string")),
        boolean_(ws.attr("write_boolean")),
        datetime_(ws.attr("write_datetime")),
        formats_(f) {
    py::module_ dt = mod("datetime");
    datetime_type_ = dt.attr("datetime");
    date_type_ = dt.attr("date");
    time_type_ = dt.attr("time");
    nat_ = pd().attr("NaT");
    na_ = pd().attr("NA");
    real_ = mod("numbers").attr("Real");
  }

  long write(long row, long col, const py::handle& v) {
    PyObject* o = v.ptr();
    if (o == Py_None || o == nat_.ptr() || o == na_.ptr()) return 0;
    if (PyBool_Check(o)) {
      boolean_(row, col, v);
      return 5;
    }
    if (PyFloat_Check(o)) {
      double d = PyFloat_AsDouble(o);
      if (std::isnan(d)) return 0;
      number_(row, col, v);
      return static_cast<long>(number_key(d).size());
    }
    if (PyLong_Check(o)) {
      int overflow = 0;
      long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow == 0 && n == -1 && PyErr_Occurred()) throw py::error_already_set();
      // Excel keeps 15 significant digits: longer whole numbers (order numbers) are kept as text.
      if (overflow != 0 || n >= 1000000000000000LL || n <= -1000000000000000LL) return write_text(row, col, v);
      number_(row, col, v);
      return static_cast<long>(std::to_string(n).size());
    }
    if (PyUnicode_Check(o)) {
      Py_ssize_t n = 0;
      const char* s = PyUnicode_AsUTF8AndSize(o, &n);
      if (s == nullptr) throw py::error_already_set();
      if (n == 0) return 0;
      string_(row, col, v);
      return display_width(s, n);
    }
    if (py::isinstance(v, datetime_type_)) {
      if (!v.attr("tzinfo").is_none()) return write_text(row, col, v);  // Excel has no time zones
      datetime_(row, col, v, formats_.datetime);
      return 19;
    }
    if (py::isinstance(v, date_type_)) {
      datetime_(row, col, v, formats_.date);
      return 10;
    }
    if (py::isinstance(v, time_type_)) {
      if (!v.attr("tzinfo").is_none()) return write_text(row, col, v);
      datetime_(row, col, v, formats_.time);
      return 8;
    }
    if (py::isinstance(v, real_)) {
      py::float_ f(py::reinterpret_borrow<py::object>(v));
      if (std::isnan(f.cast<double>())) return 0;
      number_(row, col, f);
      return static_cast<long>(number_key(f.cast<double>()).size());
    }
    return write_text(row, col, v);
  }

 private:
  long write_text(long row, long col, const py::handle& v) {
    py::str text(v);
    string_(row, col, text);
    std::string s = text.cast<std::string>();
    return display_width(s.data(), static_cast<Py_ssize_t>(s.size()));
  }

  py::object number_, string_, boolean_, datetime_;
  const Formats& formats_;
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

void write_sheet(const py::object& wb, const std::string& name, const py::object& content, const Formats& formats) {
  std::vector<Placement> placements = placements_of(name, content);
  py::object ws = wb.attr("add_worksheet")(name);
  CellWriter cell(ws, formats);
  py::object write_string = ws.attr("write_string");
  long rows = 0;
  for (auto& p : placements) {
    rows = std::max(rows, p.rows);
    for (auto& c : p.columns) {
      if (!c.header.empty()) write_string(0, c.col, c.header, formats.header);
      c.width = display_width(c.header.data(), static_cast<Py_ssize_t>(c.header.size()));
    }
  }
  // Row by row across all tables.
  for (long r = 0; r < rows; ++r) {
    for (auto& p : placements) {
      if (r >= p.rows) continue;
      for (auto& c : p.columns) {
        c.width = std::max(c.width, cell.write(r + 1, c.col, c.values[static_cast<size_t>(r)]));
      }
    }
    if ((r & 0x3FFF) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  for (const auto& p : placements) {
    for (const auto& c : p.columns) {
      long width = std::clamp(c.width + 2, 8L, 60L);
      ws.attr("set_column")(c.col, c.col, width);
    }
  }
  if (rows > 0) ws.attr("freeze_panes")(1, 0);
}

void write_workbook(const std::string& target, const py::object& sheets) {
  py::dict options("constant_memory"_a = false, "strings_to_numbers"_a = false, "strings_to_formulas"_a = false,
                   "strings_to_urls"_a = false, "nan_inf_to_errors"_a = true);
  py::object wb = mod("xlsxwriter").attr("Workbook")(target, options);
  try {
    Formats f{wb.attr("add_format")(py::dict("bold"_a = true)),
              wb.attr("add_format")(py::dict("num_format"_a = "yyyy-mm-dd")),
              wb.attr("add_format")(py::dict("num_format"_a = "yyyy-mm-dd hh:mm:ss")),
              wb.attr("add_format")(py::dict("num_format"_a = "hh:mm:ss"))};
    for (auto item : sheets.attr("items")()) {
      auto pair = item.cast<py::tuple>();
      write_sheet(wb, str(pair[0]), pair[1], f);
    }
  } catch (py::error_already_set&) {
    // Close quietly over the temporary file (it is removed); the first error is the one to tell.
    try {
      wb.attr("close")();
    } catch (py::error_already_set& ignored) {
      if (!ignored.matches(PyExc_Exception)) throw;
    }
    throw;
  }
  wb.attr("close")();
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
      [&](const std::string& err) { report("error", "Cannot write the workbook " + path + ": " + err); });
}

}  // namespace

PYBIND11_MODULE(excelTools, m) {
  m.doc() = "Tables read from fixed cells of CSV files and workbooks, an exact join, a formatted workbook writer.";
  m.def("read_csv_by_cells", &read_csv_by_cells, py::arg("file_path"), py::arg("cell_mapping"),
        "A table whose columns are read from each mapped cell (such as 'H2') down to the end of the CSV file.");
  m.def("read_excel_by_cells", &read_excel_by_cells, py::arg("file_path"), py::arg("cell_mapping"),
        "A table whose columns are read from each mapped cell down to the end of the workbook's first sheet.");
  m.def("merge_exact_match", &merge_exact_match, py::arg("df_left"), py::arg("df_right"), py::arg("num_keys"),
        py::arg("how") = "inner", py::arg("suffixes") = py::make_tuple("_x", "_y"),
        "The join of two tables on equal keys; rows with an empty key take no part.");
  m.def("write_formatted_excel", &write_formatted_excel, py::arg("file_path"), py::arg("sheets"),
        "Writes a workbook with bold headers and fitted column widths; True when written.");
}
