// tidekit.excelTools: tables read from fixed cells of CSV files and workbooks, an exact
// join on key columns, and a workbook writer with bold headers and readable column widths.
//
// Workbooks are read with calamine (python-calamine) and written with XlsxWriter:
// both are several times faster than openpyxl on tables of tens of thousands of rows, and
// the files XlsxWriter writes open in Excel and in openpyxl alike.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

#include <pybind11/numpy.h>

#include "../common/pyutil.hpp"

#ifdef TP_HAVE_LIBXLSXWRITER
#include <xlsxwriter.h>
#endif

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
    if (py::bool_(pd().attr("api").attr("types").attr("is_object_dtype")(col)) &&
        pd().attr("api").attr("types").attr("infer_dtype")(col, "skipna"_a = false).cast<std::string>() == "integer") {
      table[names[i]] = col.attr("astype")("int64");  // whole numbers of texts, once the empty rows are gone
      continue;
    }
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

// The texts of a header line or row, for messages.
void set_found_columns(const py::object& table, const std::vector<std::string>& found) {
  py::list names;
  for (const auto& f : found) {
    std::string t = strip(f);
    if (!t.empty()) names.append(py::str(t));
  }
  table.attr("attrs")["found_columns"] = names;
}

// The separator of a CSV file from its header line: the most frequent of comma, semicolon
// and tab outside quotes (a comma when none occurs).
std::pair<std::string, std::string> header_line_and_separator(const std::string& path) {
  py::object f = mod("builtins").attr("open")(path, "r", "encoding"_a = "utf-8-sig", "newline"_a = "");
  std::string line;
  try {
    line = f.attr("readline")().cast<std::string>();
  } catch (py::error_already_set&) {
    f.attr("close")();
    throw;
  }
  f.attr("close")();
  long comma = 0, semicolon = 0, tab = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',')
      ++comma;
    else if (c == ';')
      ++semicolon;
    else if (c == '\t')
      ++tab;
  }
  std::string sep = ",";
  if (semicolon > comma && semicolon >= tab)
    sep = ";";
  else if (tab > comma && tab > semicolon)
    sep = "\t";
  return {line, sep};
}

// Texts as the file wrote them, trimmed; a text of only blanks is no value. A whole number
// written plainly (no leading zero, at most 15 digits, which a number cell keeps exactly)
// becomes a number; every other text (long order numbers, leading zeros, "10.0") stays text.
py::object typed_text(const py::object& series) {
  py::list values = series.attr("astype")("object").attr("tolist")();
  const Py_ssize_t n = PyList_GET_SIZE(values.ptr());
  py::list out(n);
  bool all_whole = n > 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* o = PyList_GET_ITEM(values.ptr(), i);
    if (!PyUnicode_Check(o)) {  // no value (NaN)
      PyList_SET_ITEM(out.ptr(), i, Py_NewRef(Py_None));
      all_whole = false;
      continue;
    }
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &len);
    if (text == nullptr) throw py::error_already_set();
    py::object value;
    if (len > 0 && (static_cast<unsigned char>(text[0]) >= 0x80 || static_cast<unsigned char>(text[len - 1]) >= 0x80 ||
                    std::isspace(static_cast<unsigned char>(text[0])) ||
                    std::isspace(static_cast<unsigned char>(text[len - 1])))) {
      value = py::reinterpret_borrow<py::object>(o).attr("strip")();  // Python's own rule of blanks
      text = PyUnicode_AsUTF8AndSize(value.ptr(), &len);
      if (text == nullptr) throw py::error_already_set();
    } else {
      value = py::reinterpret_borrow<py::object>(o);
    }
    if (len == 0) {
      PyList_SET_ITEM(out.ptr(), i, Py_NewRef(Py_None));
      all_whole = false;
      continue;
    }
    Py_ssize_t d = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    Py_ssize_t digits = len - d;
    bool whole = digits >= 1 && digits <= 15 && (digits == 1 || text[d] != '0');
    for (Py_ssize_t k = d; whole && k < len; ++k) whole = text[k] >= '0' && text[k] <= '9';
    if (whole) {
      std::string t(text, static_cast<size_t>(len));
      PyObject* num = PyLong_FromString(t.c_str(), nullptr, 10);
      if (num == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(out.ptr(), i, num);
    } else {
      all_whole = false;
      PyList_SET_ITEM(out.ptr(), i, value.release().ptr());
    }
    if ((i & 0xFFFF) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return pd().attr("Series")(out, "index"_a = series.attr("index"), "dtype"_a = all_whole ? "int64" : "object");
}

py::object read_csv_by_cells(const py::object& path_obj, const py::object& cell_mapping) {
  std::string path = tp::fspath(path_obj);
  std::vector<Wanted> wanted = parse_mapping(cell_mapping);
  std::string header, sep;
  try {
    std::tie(header, sep) = header_line_and_separator(path);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
    raise(PyExc_ValueError,
          "The CSV file " + path + " is not UTF-8 text (" + error_text(e) + "); save it from Excel as 'CSV UTF-8'.");
  }
  std::map<long, std::vector<long>> by_row;
  for (const auto& w : wanted) by_row[w.cell.row].push_back(w.cell.col);
  std::map<long, py::object> blocks;
  for (const auto& [row, cols] : by_row) {
    try {
      // Only the columns the file has at the start row (a column it lacks stays empty).
      py::object first =
          pd().attr("read_csv")(path, "header"_a = py::none(), "skiprows"_a = row - 1, "nrows"_a = 1, "sep"_a = sep,
                                "dtype"_a = "str", "keep_default_na"_a = false, "encoding"_a = "utf-8-sig");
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
      py::object block =
          pd().attr("read_csv")(path, "header"_a = py::none(), "skiprows"_a = row - 1, "usecols"_a = py::cast(present),
                                "sep"_a = sep, "dtype"_a = "str", "keep_default_na"_a = false,
                                "na_values"_a = py::make_tuple(""), "encoding"_a = "utf-8-sig", "low_memory"_a = false);
      for (long c : present) block[py::int_(c)] = typed_text(block[py::int_(c)]);
      blocks[row] = block;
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
  py::object table = assemble(wanted, blocks);
  std::vector<std::string> found;
  py::list fields = mod("csv").attr("reader")(py::make_tuple(header), "delimiter"_a = sep).attr("__next__")();
  for (auto f : fields) found.push_back(str(f));
  set_found_columns(table, found);
  return table;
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

// A legacy .xls workbook through calamine (its sheets are small by the format's own limits).
py::object read_xls_by_cells(const std::string& path, const std::vector<Wanted>& wanted) {
  // The first sheet, every cell from A1 on (leading empty rows and columns kept, so the
  // addresses count as in Excel).
  auto unreadable = [&](const py::error_already_set& e) {
    if (!e.matches(PyExc_Exception) || e.matches(PyExc_OSError)) return;  // a missing file says so itself
    raise(PyExc_ValueError, "Cannot read the workbook " + path +
                                ": it is not an Excel workbook or the file is damaged (" + error_text(e) + ")");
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

// ------------------------------------------------------------------ workbook reader
//
// An .xlsx workbook is read member by member from its zip package: the first sheet's XML is
// scanned as a stream and only the cells of the wanted columns are kept, so memory follows
// the cells that exist (a stray cell at XFD1048576 costs nothing) and not the sheet's
// stated size. Legacy .xls files are read with calamine.

// Decodes the XML entities of a text or attribute value.
std::string xml_unescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i];
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "lt")
      out += '<';
    else if (ent == "gt")
      out += '>';
    else if (ent == "amp")
      out += '&';
    else if (ent == "quot")
      out += '"';
    else if (ent == "apos")
      out += '\'';
    else if (!ent.empty() && ent[0] == '#') {
      unsigned long cp = 0;
      bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
      std::string digits(ent.substr(hex ? 2 : 1));
      char* end = nullptr;
      cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (digits.empty() || *end != '\0' || cp > 0x10FFFF) {
        out += s[i];
        continue;
      }
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    } else {
      out += s[i];
      continue;
    }
    i = semi;
  }
  return out;
}

// A workbook that cannot be read as one: the message speaks of the file, not of its parts.
struct BadWorkbook : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One tag of a streamed XML document: its local name (no namespace prefix) and its attributes.
struct Tag {
  std::string_view name;
  std::string_view attrs;
  bool end = false;    // </name>
  bool empty = false;  // <name/>

  // The value of an attribute by its local name, or nullopt.
  std::optional<std::string> attr(std::string_view want) const {
    size_t i = 0;
    while (i < attrs.size()) {
      while (i < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[i]))) ++i;
      size_t eq = attrs.find('=', i);
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view key = attrs.substr(i, eq - i);
      while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
      size_t colon = key.rfind(':');
      if (colon != std::string_view::npos) key = key.substr(colon + 1);
      size_t q = eq + 1;
      while (q < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[q]))) ++q;
      if (q >= attrs.size()) return std::nullopt;
      char quote = attrs[q];
      size_t close = attrs.find(quote, q + 1);
      if (close == std::string_view::npos) return std::nullopt;
      if (key == want) return xml_unescape(attrs.substr(q + 1, close - q - 1));
      i = close + 1;
    }
    return std::nullopt;
  }
};

// Feeds an XML document chunk by chunk and hands each tag and each run of text to a handler.
// Only what the workbook parts use is understood: elements, attributes, text, entities,
// CDATA, comments and processing instructions.
class XmlStream {
 public:
  using OnTag = std::function<void(const Tag&)>;
  using OnText = std::function<void(std::string_view)>;
  XmlStream(OnTag on_tag, OnText on_text) : on_tag_(std::move(on_tag)), on_text_(std::move(on_text)) {}

  void feed(std::string_view chunk) {
    buf_.append(chunk);
    size_t pos = 0;
    while (pos < buf_.size()) {
      if (buf_[pos] != '<') {
        size_t lt = buf_.find('<', pos);
        size_t stop = lt == std::string::npos ? buf_.size() : lt;
        on_text_(std::string_view(buf_).substr(pos, stop - pos));
        pos = stop;
        continue;
      }
      size_t end = tag_end(pos);
      if (end == std::string::npos) break;  // the rest of the tag comes with the next chunk
      handle(std::string_view(buf_).substr(pos, end - pos + 1));
      pos = end + 1;
    }
    buf_.erase(0, pos);
    if (buf_.size() > (64u << 20)) throw BadWorkbook("the file is damaged: an XML tag of it never ends");
  }

 private:
  // Index of the '>' that closes the markup starting at pos, or npos when it is not all here.
  size_t tag_end(size_t pos) const {
    if (buf_.compare(pos, 4, "<!--") == 0) {
      size_t e = buf_.find("-->", pos + 4);
      return e == std::string::npos ? e : e + 2;
    }
    if (buf_.compare(pos, 9, "<![CDATA[") == 0) {
      size_t e = buf_.find("]]>", pos + 9);
      return e == std::string::npos ? e : e + 2;
    }
    char quote = 0;
    for (size_t i = pos + 1; i < buf_.size(); ++i) {
      char c = buf_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      } else if (c == '<') {
        throw BadWorkbook("the file is damaged: a part of it is not well-formed XML");
      }
    }
    return std::string::npos;
  }

  void handle(std::string_view m) {
    if (m.size() >= 2 && (m[1] == '?' || m[1] == '!')) {
      if (m.substr(0, 9) == "<![CDATA[") on_cdata(m.substr(9, m.size() - 12));
      return;
    }
    Tag t;
    size_t i = 1;
    if (m[1] == '/') {
      t.end = true;
      i = 2;
    }
    size_t j = i;
    while (j < m.size() - 1 && !std::isspace(static_cast<unsigned char>(m[j])) && m[j] != '/' && m[j] != '>') ++j;
    t.name = m.substr(i, j - i);
    size_t colon = t.name.rfind(':');
    if (colon != std::string_view::npos) t.name = t.name.substr(colon + 1);
    size_t attr_end = m.size() - 1;
    if (m[attr_end - 1] == '/') {
      t.empty = true;
      --attr_end;
    }
    t.attrs = m.substr(j, attr_end - j);
    on_tag_(t);
  }

  void on_cdata(std::string_view text) {
    // CDATA text is taken as it stands: escape it so the handler's unescaping keeps it.
    std::string escaped;
    for (char c : text) {
      if (c == '&')
        escaped += "&amp;";
      else
        escaped += c;
    }
    on_text_(escaped);
  }

  OnTag on_tag_;
  OnText on_text_;
  std::string buf_;
};

// The workbook package as a zipfile.ZipFile. Every member of the workbook is read through
// the object this returns, so checks of the package as a whole belong here.
py::object open_workbook_package(const std::string& path) {
  tp::check_zip_package(path);
  try {
    return mod("zipfile").attr("ZipFile")(path);
  } catch (py::error_already_set& e) {
    if (e.matches(mod("zipfile").attr("BadZipFile")))
      throw BadWorkbook("it is not an Excel workbook (.xlsx) or the file is damaged");
    throw;
  }
}

// Closes a file or package however the scope is left; an error while closing after another
// error is not the one to tell.
struct Closer {
  py::object obj;
  explicit Closer(py::object o) : obj(std::move(o)) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() {
    if (PyErr_Occurred()) return;  // pybind11 keeps a raised error in the exception object, not here
    try {
      obj.attr("close")();
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("closing a workbook");
    }
  }
};

// Streams one member of the package through an XML handler.
void stream_member(const py::object& zf, const std::string& member, XmlStream& xml) {
  py::object f;
  try {
    f = zf.attr("open")(member);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyError)) throw BadWorkbook("the file is damaged: its part " + member + " is missing");
    throw;
  }
  Closer closer(f);
  try {
    py::object read = f.attr("read");
    long chunks = 0;
    while (true) {
      py::bytes chunk = read(1 << 20);
      char* data = nullptr;
      Py_ssize_t n = 0;
      if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &n) != 0) throw py::error_already_set();
      if (n == 0) break;
      xml.feed(std::string_view(data, static_cast<size_t>(n)));
      if ((++chunks & 7) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  } catch (py::error_already_set& e) {
    if (e.matches(mod("zipfile").attr("BadZipFile")) || e.matches(mod("zlib").attr("error")) ||
        e.matches(PyExc_EOFError))
      throw BadWorkbook("the file is damaged: its part " + member + " cannot be unpacked (" + error_text(e) + ")");
    throw;
  }
}

// A small member parsed whole with ElementTree.
py::object parse_small(const py::object& zf, const std::string& member) {
  py::bytes data;
  try {
    data = zf.attr("read")(member);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyError)) throw BadWorkbook("the file is damaged: its part " + member + " is missing");
    if (e.matches(mod("zipfile").attr("BadZipFile")) || e.matches(mod("zlib").attr("error")))
      throw BadWorkbook("the file is damaged: its part " + member + " cannot be unpacked (" + error_text(e) + ")");
    throw;
  }
  try {
    return mod("xml.etree.ElementTree").attr("fromstring")(data);
  } catch (py::error_already_set& e) {
    if (e.matches(mod("xml.etree.ElementTree").attr("ParseError")))
      throw BadWorkbook("the file is damaged: its part " + member + " is not well-formed XML (" + error_text(e) + ")");
    throw;
  }
}

std::string local_name(const py::handle& elem) {
  std::string tag = str(elem.attr("tag"));
  size_t brace = tag.rfind('}');
  return brace == std::string::npos ? tag : tag.substr(brace + 1);
}

// An attribute of an ElementTree element by its local name.
std::optional<std::string> et_attr(const py::handle& elem, const std::string& want) {
  for (auto item : elem.attr("attrib").attr("items")()) {
    auto pair = item.cast<py::tuple>();
    std::string key = str(pair[0]);
    size_t brace = key.rfind('}');
    if (brace != std::string::npos) key = key.substr(brace + 1);
    if (key == want) return str(pair[1]);
  }
  return std::nullopt;
}

// "worksheets/sheet1.xml" relative to xl/, or "/xl/worksheets/sheet1.xml" absolute.
std::string package_path(const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string out = "xl/" + target;
  // Fold "a/../b".
  size_t up;
  while ((up = out.find("/../")) != std::string::npos) {
    size_t prev = out.rfind('/', up - 1);
    out.erase(prev == std::string::npos ? 0 : prev + 1, up + 4 - (prev == std::string::npos ? 0 : prev + 1));
  }
  return out;
}

// True when an Excel number format shows a date or a time.
bool is_date_format(long id, const std::string& code) {
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58)) return true;
  if (code.empty()) return false;
  std::string plain;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t e = code.find('"', i + 1);
      if (e == std::string::npos) break;
      i = e;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t e = code.find(']', i + 1);
      if (e == std::string::npos) break;
      std::string inner = lower(code.substr(i + 1, e - i - 1));
      if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" || inner == "ss") plain += 'h';
      i = e;
    } else {
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (plain == "general") return false;
  return plain.find_first_of("dmyhs") != std::string::npos;
}

struct RawCell {
  long row;
  char type;  // 's' shared string, 't' text, 'n' number, 'd' date number, 'b' bool, 'i' ISO date text
  std::string text;
};

struct SheetScan {
  std::map<long, std::vector<RawCell>> cols;  // sheet column (0-based) -> its kept cells, in row order
  std::vector<std::string> first_row;         // the texts of the header row (or the first row that has cells)
  long first_row_number = 0;
  bool date1904 = false;
};

long column_of(std::string_view ref) {
  long col = 0;
  size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    ++i;
  }
  return col - 1;
}

long row_of(std::string_view ref) {
  size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
  long row = 0;
  for (; i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])); ++i) row = row * 10 + (ref[i] - '0');
  return row;
}

// The days, seconds of an Excel serial date as a datetime (1900 or 1904 date system).
py::object serial_datetime(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return py::none();
  long days = static_cast<long>(std::floor(serial));
  long secs = std::lround((serial - days) * 86400.0);
  if (secs >= 86400) {
    ++days;
    secs -= 86400;
  }
  // Days since 1970-01-01 of the serial's day.
  long epoch_days;
  if (date1904)
    epoch_days = days - 24107;
  else if (days >= 61)
    epoch_days = days - 25569;
  else
    epoch_days = days - 25568;  // Excel's day 60 (29 Feb 1900) does not exist
  // Civil date from days (Howard Hinnant's algorithm).
  long z = epoch_days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  if (y < 1) return py::none();
  return mod("datetime").attr("datetime")(y, m, d, secs / 3600, (secs / 60) % 60, secs % 60);
}

// A number cell's text as a Python value: whole numbers as int (exact digits when written
// as digits), others as float.
py::object number_value(const std::string& text) {
  std::string t = strip(text);
  if (t.empty()) return py::none();
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  bool digits = i < t.size() && t.find_first_not_of("0123456789", i) == std::string::npos;
  if (digits) return py::reinterpret_steal<py::object>(PyLong_FromString(t.c_str(), nullptr, 10));
  // "10.0", "10.00": whole, written with a fraction of zeros.
  size_t dot = t.find('.');
  if (dot != std::string::npos && dot > i && t.find_first_not_of("0123456789", i) == dot &&
      t.find_first_not_of('0', dot + 1) == std::string::npos) {
    std::string whole = t.substr(0, dot);
    return py::reinterpret_steal<py::object>(PyLong_FromString(whole.c_str(), nullptr, 10));
  }
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0') return py::str(t);
  if (std::isfinite(d) && d == std::floor(d)) return py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
  return py::float_(d);
}

// Reads the first sheet of an .xlsx workbook: the kept cells of the given columns at or
// below their start rows, shared strings resolved.
SheetScan scan_xlsx(const std::string& path, const std::map<long, long>& wanted_cols, long header_row) {
  py::object zf = open_workbook_package(path);
  Closer closer(zf);
  SheetScan scan;
  {
    // The first sheet, through the workbook's relationships.
    py::object wb_xml = parse_small(zf, "xl/workbook.xml");
    std::optional<std::string> rid;
    bool date1904 = false;
    for (auto el : wb_xml.attr("iter")()) {
      std::string name = local_name(el);
      if (name == "workbookPr") {
        auto v = et_attr(el, "date1904");
        date1904 = v && (*v == "1" || lower(*v) == "true");
      } else if (name == "sheet" && !rid) {
        rid = et_attr(el, "id");
      }
    }
    if (!rid) throw BadWorkbook("it has no sheet");
    std::string sheet_member, strings_member = "xl/sharedStrings.xml", styles_member = "xl/styles.xml";
    py::object rels = parse_small(zf, "xl/_rels/workbook.xml.rels");
    for (auto el : rels.attr("iter")()) {
      if (local_name(el) != "Relationship") continue;
      std::string id = et_attr(el, "Id").value_or(""), target = et_attr(el, "Target").value_or("");
      std::string type = et_attr(el, "Type").value_or("");
      if (id == *rid) sheet_member = package_path(target);
      if (ends_with(type, "/sharedStrings")) strings_member = package_path(target);
      if (ends_with(type, "/styles")) styles_member = package_path(target);
    }
    if (sheet_member.empty()) throw BadWorkbook("its first sheet cannot be found in the package");
    py::object names = zf.attr("namelist")();

    // Styles whose number format is a date.
    std::vector<bool> date_style;
    if (py::bool_(names.attr("__contains__")(styles_member))) {
      py::object styles = parse_small(zf, styles_member);
      std::map<long, std::string> codes;
      for (auto el : styles.attr("iter")()) {
        if (local_name(el) != "numFmt") continue;
        auto id = et_attr(el, "numFmtId");
        if (id) codes[std::atol(id->c_str())] = et_attr(el, "formatCode").value_or("");
      }
      for (auto el : styles.attr("iter")()) {
        if (local_name(el) != "cellXfs") continue;
        for (auto xf : el) {
          if (local_name(xf) != "xf") continue;
          long id = std::atol(et_attr(xf, "numFmtId").value_or("0").c_str());
          auto code = codes.find(id);
          date_style.push_back(is_date_format(id, code == codes.end() ? "" : code->second));
        }
        break;
      }
    }

    // The sheet: one pass, keeping only the wanted columns.
    long row = 0, col = -1;
    char type = 'n';
    bool in_value = false, in_cell = false, in_inline = false, want = false, have_value = false;
    bool first_row_done = false;
    long style = 0;
    std::string value;
    std::set<long> needed_strings;
    std::vector<std::pair<long, long>> first_row_strings;  // (position in first_row, string index)
    bool sheet_complete = false;
    XmlStream sheet(
        [&](const Tag& t) {
          if (t.name == "worksheet" && t.end) sheet_complete = true;
          if (t.name == "row") {
            if (t.end) {
              if (!scan.first_row.empty()) first_row_done = true;
              return;
            }
            auto r = t.attr("r");
            row = r ? std::atol(r->c_str()) : row + 1;
            col = -1;
            if (t.empty && !scan.first_row.empty()) first_row_done = true;
          } else if (t.name == "c") {
            if (t.end) {
              in_cell = false;
              bool for_header = have_value && (header_row >= 1 ? row == header_row : !first_row_done);
              if ((want || for_header) && have_value) {
                RawCell cell{row, 'n', value};
                if (type == 's')
                  cell.type = 's';
                else if (type == 'b')
                  cell.type = 'b';
                else if (type == 'e')
                  cell.type = 'e';
                else if (type == 'd')
                  cell.type = 'i';
                else if (type == 't')
                  cell.type = 't';
                else if (style >= 0 && static_cast<size_t>(style) < date_style.size() && date_style[style])
                  cell.type = 'd';
                if (for_header && cell.type != 'e') {
                  if (scan.first_row.empty()) scan.first_row_number = row;
                  if (cell.type == 's') {
                    first_row_strings.push_back({static_cast<long>(scan.first_row.size()), std::atol(value.c_str())});
                    needed_strings.insert(std::atol(value.c_str()));
                    scan.first_row.push_back("");
                  } else {
                    scan.first_row.push_back(cell.type == 't' ? xml_unescape(value) : value);
                  }
                }
                if (want && cell.type != 'e') {
                  if (cell.type == 's') needed_strings.insert(std::atol(value.c_str()));
                  scan.cols[col].push_back(std::move(cell));
                }
              }
              return;
            }
            auto r = t.attr("r");
            col = r ? column_of(*r) : col + 1;
            if (r) {
              long rr = row_of(*r);
              if (rr > 0) row = rr;
            }
            auto w = wanted_cols.find(col);
            want = w != wanted_cols.end() && row >= w->second;
            value.clear();
            have_value = false;
            // Cells of other columns (and rows) are passed over unread.
            bool header = header_row >= 1 ? row == header_row : !first_row_done;
            in_cell = !t.empty && (want || header);
            if (!in_cell) {
              want = false;
              return;
            }
            auto ty = t.attr("t");
            std::string tys = ty.value_or("n");
            type = tys == "s"                             ? 's'
                   : tys == "b"                           ? 'b'
                   : tys == "e"                           ? 'e'
                   : tys == "d"                           ? 'd'
                   : (tys == "str" || tys == "inlineStr") ? 't'
                                                          : 'n';
            auto s = t.attr("s");
            style = s ? std::atol(s->c_str()) : 0;
          } else if (in_cell && (t.name == "v" || (t.name == "t" && in_inline))) {
            in_value = !t.end && !t.empty;
            if (!t.end) have_value = true;
          } else if (in_cell && t.name == "is") {
            in_inline = !t.end && !t.empty;
          } else if (in_cell && t.name == "rPh") {
            in_inline = t.end;  // phonetic runs are no part of the value
          }
        },
        [&](std::string_view text) {
          if (in_value) value.append(text);
        });
    stream_member(zf, sheet_member, sheet);
    if (!sheet_complete) throw BadWorkbook("the file is damaged: its first sheet (" + sheet_member + ") is cut off");

    // Shared strings: only those the kept cells use.
    std::map<long, std::string> strings;
    if (!needed_strings.empty()) {
      long index = -1;
      bool in_t = false, in_phonetic = false;
      std::string current;
      long last_needed = *needed_strings.rbegin();
      bool sst_complete = false;
      XmlStream sst(
          [&](const Tag& t) {
            if (t.name == "sst" && t.end) sst_complete = true;
            if (t.name == "si") {
              if (!t.end) {
                ++index;
                current.clear();
                if (t.empty && needed_strings.count(index)) strings[index] = "";
              } else if (needed_strings.count(index)) {
                strings[index] = xml_unescape(current);
              }
            } else if (t.name == "t") {
              in_t = !t.end && !t.empty;
            } else if (t.name == "rPh") {
              in_phonetic = !t.end && !t.empty;
            }
          },
          [&](std::string_view text) {
            if (in_t && !in_phonetic && index >= 0 && index <= last_needed && needed_strings.count(index))
              current.append(text);
          });
      stream_member(zf, strings_member, sst);
      if (!sst_complete)
        throw BadWorkbook("the file is damaged: its table of texts (" + strings_member + ") is cut off");
    }
    auto resolve = [&](RawCell& c) {
      if (c.type != 's') return;
      auto it = strings.find(std::atol(c.text.c_str()));
      if (it == strings.end())
        throw BadWorkbook("the file is damaged: a cell refers to a text that the workbook does not hold");
      c.text = it->second;
      c.type = 'T';  // resolved text
    };
    for (auto& [_, cells] : scan.cols)
      for (auto& c : cells) resolve(c);
    for (auto [pos, idx] : first_row_strings) {
      auto it = strings.find(idx);
      if (it != strings.end()) scan.first_row[static_cast<size_t>(pos)] = it->second;
    }
    scan.date1904 = date1904;
  }
  return scan;
}

// A kept cell as the table holds it.
py::object cell_value(const RawCell& c, bool date1904) {
  switch (c.type) {
    case 'T':
    case 't':
    case 'i': {
      std::string text = c.type == 'T' ? c.text : xml_unescape(c.text);
      if (text.empty()) return py::none();
      return py::str(text);
    }
    case 'b':
      return py::bool_(strip(c.text) == "1" || lower(strip(c.text)) == "true");
    case 'd': {
      char* end = nullptr;
      double v = std::strtod(c.text.c_str(), &end);
      if (end == c.text.c_str()) return py::none();
      return serial_datetime(v, date1904);
    }
    default:
      return number_value(c.text);
  }
}

// A column of values with no value where it is empty; whole numbers beside gaps or texts
// stay whole numbers (a column of objects), never floats.
py::object value_series(const py::list& values) {
  bool gaps = false;
  for (auto v : values) {
    if (v.is_none()) {
      gaps = true;
      break;
    }
  }
  if (!gaps) return pd().attr("Series")(values);
  return pd().attr("Series")(values, "dtype"_a = "object");
}

py::object read_xlsx_by_cells(const std::string& path, const std::vector<Wanted>& wanted) {
  std::map<long, long> cols;  // sheet column -> lowest start row
  for (const auto& w : wanted) {
    auto it = cols.find(w.cell.col);
    if (it == cols.end() || w.cell.row < it->second) cols[w.cell.col] = w.cell.row;
  }
  long header_row = cols.empty() ? 0 : cols.begin()->second;
  for (const auto& [_, start] : cols) header_row = std::min(header_row, start);
  SheetScan scan = scan_xlsx(path, cols, header_row - 1);
  // Each wanted column by its offset below its start row; rows empty in every wanted
  // column are left out.
  std::vector<std::map<long, py::object>> by_offset(wanted.size());
  std::set<long> offsets;
  for (size_t i = 0; i < wanted.size(); ++i) {
    auto it = scan.cols.find(wanted[i].cell.col);
    if (it == scan.cols.end()) continue;
    for (const auto& c : it->second) {
      if (c.row < wanted[i].cell.row) continue;
      py::object v = cell_value(c, scan.date1904);
      if (v.is_none()) continue;
      long off = c.row - wanted[i].cell.row;
      by_offset[i][off] = v;
      offsets.insert(off);
    }
  }
  py::dict data;
  for (size_t i = 0; i < wanted.size(); ++i) {
    py::list values;
    for (long off : offsets) {
      auto it = by_offset[i].find(off);
      values.append(it == by_offset[i].end() ? py::none() : it->second);
    }
    data[py::str(wanted[i].name)] = value_series(values);
  }
  py::object table = wanted.empty() ? pd().attr("DataFrame")() : pd().attr("DataFrame")(data);
  set_found_columns(table, scan.first_row);
  return table;
}

py::object read_excel_by_cells(const py::object& path_obj, const py::object& cell_mapping) {
  std::string path = tp::fspath(path_obj);
  std::vector<Wanted> wanted = parse_mapping(cell_mapping);
  // An .xlsx package begins like every zip file; a legacy .xls is an OLE compound file.
  std::string magic;
  {
    py::object f = mod("builtins").attr("open")(path, "rb");
    Closer closer(f);
    magic = f.attr("read")(8).cast<std::string>();
  }
  try {
    if (magic.rfind("\xD0\xCF\x11\xE0", 0) == 0) return read_xls_by_cells(path, wanted);
    return read_xlsx_by_cells(path, wanted);
  } catch (BadWorkbook& e) {
    raise(PyExc_ValueError, "Cannot read the workbook " + path + ": " + e.what() + ".");
  }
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

// The join key of one value, compared as text exactly as it was written: a text is itself
// without surrounding blanks ("00123" and "0123" differ, a 17-digit order number stays
// exact); a whole number is its integer digits, never passing through a float (10, 10.0 and
// the text "10" meet; so does the text "10.0", whose fraction holds nothing).
std::string text_key(const py::handle& v) {
  PyObject* o = v.ptr();
  if (PyBool_Check(o)) return str(v);
  if (PyLong_Check(o)) return str(v);
  if (PyFloat_Check(o)) {
    double d = PyFloat_AsDouble(o);
    if (std::isfinite(d) && d == std::floor(d)) {
      return str(py::reinterpret_steal<py::object>(PyLong_FromDouble(d)));
    }
    return number_key(d);
  }
  if (PyUnicode_Check(o)) {
    std::string text = strip(v.cast<std::string>());
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    size_t dot = text.find('.');
    if (dot != std::string::npos && dot > i && text.find_first_not_of("0123456789", i) == dot &&
        dot + 1 < text.size() && text.find_first_not_of('0', dot + 1) == std::string::npos) {
      text.erase(dot);
    }
    return text;
  }
  if (py::isinstance(v, mod("numbers").attr("Integral"))) return str(py::int_(py::reinterpret_borrow<py::object>(v)));
  if (py::isinstance(v, mod("numbers").attr("Real"))) {
    double d = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
    if (std::isfinite(d) && d == std::floor(d)) return str(py::reinterpret_steal<py::object>(PyLong_FromDouble(d)));
    return number_key(d);
  }
  return str(v);
}

py::object text_keys(const py::object& series) {
  py::list values = series.attr("tolist")();
  py::list keys(py::len(values));
  for (size_t i = 0; i < py::len(values); ++i) keys[i] = py::str(text_key(values[i]));
  return pd().attr("Series")(keys, "index"_a = series.attr("index"), "dtype"_a = "object");
}

// Both sides' keys as one kind: columns of whole numbers on both sides compare as they are,
// anything else as text keys.
std::pair<py::object, py::object> comparable(const py::object& left, const py::object& right) {
  if (is_integer_dtype(left) && is_integer_dtype(right)) return {left, right};
  return {text_keys(left), text_keys(right)};
}

// Rows whose every key holds a value; a text of blanks counts as no value.
py::object keyed_rows(const py::object& df, const std::vector<std::string>& keys) {
  py::object mask = py::none();
  for (const auto& k : keys) {
    py::object col = df[py::str(k)];
    py::object ok = col.attr("notna")();
    if (!is_number_dtype(col)) {
      // A value that is present and, when it is a text, not only blanks.
      py::list values = col.attr("tolist")();
      py::array_t<bool> filled(static_cast<py::ssize_t>(PyList_GET_SIZE(values.ptr())));
      auto f = filled.mutable_unchecked<1>();
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
        PyObject* o = PyList_GET_ITEM(values.ptr(), i);
        bool present = true;
        if (PyUnicode_Check(o)) {
          Py_ssize_t n = 0;
          const char* t = PyUnicode_AsUTF8AndSize(o, &n);
          if (t == nullptr) throw py::error_already_set();
          present =
              n > 0 && !(std::isspace(static_cast<unsigned char>(t[0])) || static_cast<unsigned char>(t[0]) >= 0x80)
                  ? true
                  : !strip(std::string(t, static_cast<size_t>(n))).empty();
        }
        f(i) = present;
      }
      ok = ok.attr("__and__")(pd().attr("Series")(filled, "index"_a = col.attr("index")));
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
// columns both tables have get the suffixes. With pair_once, a key that occurs m times on the
// left and n times on the right pairs its k-th left row with its k-th right row (min(m, n)
// pairs in file order) instead of every row with every row.
py::object merge_exact_match(const py::object& df_left, const py::object& df_right, const py::object& num_keys,
                             const std::string& how, const py::object& suffixes, bool pair_once) {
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
  if (pair_once) {
    std::string nth = free_name(left, right, "__occurrence");
    left[py::str(nth)] = left.attr("groupby")(on, "sort"_a = false).attr("cumcount")();
    right[py::str(nth)] = right.attr("groupby")(on, "sort"_a = false).attr("cumcount")();
    on.append(nth);
  }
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
  if (col > kMaxCols)
    raise(PyExc_ValueError, "The table does not fit on a sheet: it would end at column " + std::to_string(col));
  if (p.rows + 1 > kMaxRows) {
    raise(PyExc_ValueError, "The table has " + std::to_string(p.rows) + " rows; a sheet holds at most " +
                                std::to_string(kMaxRows - 1) + " below its header row");
  }
  return p;
}

// The workbook being written: libxlsxwriter (the C library) where the build found it, so
// that cells go from the tables' arrays to the file without Python objects; otherwise the
// XlsxWriter package.
enum class Style { none, header, date, datetime, time };

#ifdef TP_HAVE_LIBXLSXWRITER
class Book {
 public:
  Book(const std::string& path, const std::string& tmpdir) : tmpdir_(tmpdir) {
    lxw_workbook_options options = {0, tmpdir_.data(), 1};
    wb_ = workbook_new_opt(path.c_str(), &options);
    if (wb_ == nullptr) raise(PyExc_OSError, "Cannot create the workbook " + path);
    header_ = workbook_add_format(wb_);
    format_set_bold(header_);
    date_ = workbook_add_format(wb_);
    format_set_num_format(date_, "yyyy-mm-dd");
    datetime_ = workbook_add_format(wb_);
    format_set_num_format(datetime_, "yyyy-mm-dd hh:mm:ss");
    time_ = workbook_add_format(wb_);
    format_set_num_format(time_, "hh:mm:ss");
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
    check(worksheet_write_string(ws_, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), text.c_str(), fmt(style)));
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
  lxw_format* fmt(Style s) const {
    switch (s) {
      case Style::header:
        return header_;
      case Style::date:
        return date_;
      case Style::datetime:
        return datetime_;
      case Style::time:
        return time_;
      default:
        return nullptr;
    }
  }
  std::string tmpdir_;
  lxw_workbook* wb_ = nullptr;
  lxw_worksheet* ws_ = nullptr;
  lxw_format *header_ = nullptr, *date_ = nullptr, *datetime_ = nullptr, *time_ = nullptr;
};
#else
class Book {
 public:
  Book(const std::string& path, const std::string& tmpdir) {
    py::dict options("tmpdir"_a = tmpdir, "constant_memory"_a = false, "strings_to_numbers"_a = false,
                     "strings_to_formulas"_a = false, "strings_to_urls"_a = false, "nan_inf_to_errors"_a = true);
    wb_ = mod("xlsxwriter").attr("Workbook")(path, options);
    header_ = wb_.attr("add_format")(py::dict("bold"_a = true));
    date_ = wb_.attr("add_format")(py::dict("num_format"_a = "yyyy-mm-dd"));
    datetime_ = wb_.attr("add_format")(py::dict("num_format"_a = "yyyy-mm-dd hh:mm:ss"));
    time_ = wb_.attr("add_format")(py::dict("num_format"_a = "hh:mm:ss"));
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
  py::object fmt(Style s) const {
    switch (s) {
      case Style::header:
        return header_;
      case Style::date:
        return date_;
      case Style::datetime:
        return datetime_;
      case Style::time:
        return time_;
      default:
        return py::none();
    }
  }
  py::object wb_, ws_, header_, date_, datetime_, time_, number_, string_, boolean_, datetime_fn_;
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
    return static_cast<long>(number_key(d).size());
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

// A private folder for the writer's temporary parts, removed however the write ends
// (an error, Ctrl-C), so no part of a large workbook is left in the temporary folder.
struct ScratchFolder {
  std::string path = mod("tempfile").attr("mkdtemp")("prefix"_a = "tidekit-xlsx-").cast<std::string>();
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    // Called while an error may be on its way: keep it, and any error of the clean-up apart.
    py::error_scope scope;
    try {
      mod("shutil").attr("rmtree")(path, "ignore_errors"_a = true);
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("removing the workbook writer's temporary folder");
    }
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
        py::arg("how") = "inner", py::arg("suffixes") = py::make_tuple("_x", "_y"), py::arg("pair_once") = false,
        "The join of two tables on equal keys; rows with an empty key take no part. pair_once pairs the k-th\n"
        "row of a key on the left with its k-th row on the right, instead of every row with every row.");
  m.def("write_formatted_excel", &write_formatted_excel, py::arg("file_path"), py::arg("sheets"),
        "Writes a workbook with bold headers and fitted column widths; True when written.");
}
