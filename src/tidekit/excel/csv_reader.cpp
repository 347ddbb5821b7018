// CSV exports read from fixed cells: Python's csv module splits the records (quotes, line
// ends of every kind: LF, CR LF and the lone CR of "CSV (Macintosh)"), the separator is
// told from the first lines, and every value is kept as the file wrote it.
#include <array>

#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "tidekit/excel/excel.hpp"

using namespace pybind11::literals;

namespace excel {

using namespace tp;

namespace {

constexpr std::array<const char*, 3> kSeparators = {",", ";", "\t"};
constexpr int kSampleLines = 50;

// The separator of the file from its first lines: the one that splits the most of them into
// the same number (two or more) of fields. A title line above the header, a short first row
// or decimal commas in a semicolon file do not mislead it. A comma when none splits anything.
std::string sniff_separator(const py::list& sample) {
  py::object reader = mod("csv").attr("reader");
  std::string best = ",";
  long best_lines = 0, best_fields = 0;
  for (const char* sep : kSeparators) {
    std::map<long, long> lines_by_fields;
    try {
      for (auto row : reader(sample, "delimiter"_a = sep)) {
        long fields = static_cast<long>(py::len(row));
        if (fields >= 2) ++lines_by_fields[fields];
      }
    } catch (py::error_already_set& e) {
      if (!e.matches(mod("csv").attr("Error"))) throw;
      continue;  // a sample cut inside a quoted field: judged by the other separators
    }
    long lines = 0, fields = 0;
    for (const auto& [f, n] : lines_by_fields) {
      if (n > lines || (n == lines && f > fields)) {
        lines = n;
        fields = f;
      }
    }
    if (lines > best_lines || (lines == best_lines && fields > best_fields)) {
      best = sep;
      best_lines = lines;
      best_fields = fields;
    }
  }
  return best;
}

// A value as the file wrote it, trimmed; blanks are no value. A whole number written plainly
// (no sign but a minus, no leading zero, not "-0", at most 15 digits, which a number keeps
// exactly) becomes a number; every other text ("+4500", "00123", "10.0", long order
// numbers) stays text.
py::object typed_value(PyObject* field) {
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(field, &len);
  if (text == nullptr) throw py::error_already_set();
  py::object value = py::reinterpret_borrow<py::object>(field);
  if (len > 0 &&
      (static_cast<unsigned char>(text[0]) >= 0x80 || static_cast<unsigned char>(text[len - 1]) >= 0x80 ||
       std::isspace(static_cast<unsigned char>(text[0])) || std::isspace(static_cast<unsigned char>(text[len - 1])))) {
    value = value.attr("strip")();  // Python's own rule of blanks
    text = PyUnicode_AsUTF8AndSize(value.ptr(), &len);
    if (text == nullptr) throw py::error_already_set();
  }
  if (len == 0) return py::none();
  const Py_ssize_t d = text[0] == '-' ? 1 : 0;
  const Py_ssize_t digits = len - d;
  bool whole = digits >= 1 && digits <= 15 && (text[d] != '0' || (digits == 1 && d == 0));
  for (Py_ssize_t k = d; whole && k < len; ++k) whole = text[k] >= '0' && text[k] <= '9';
  if (!whole) return value;
  PyObject* num = PyLong_FromString(std::string(text, static_cast<size_t>(len)).c_str(), nullptr, 10);
  if (num == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(num);
}

[[noreturn]] void not_utf8(const std::string& path, const py::error_already_set& e) {
  raise(PyExc_ValueError, "The CSV file " + tp::shown_name(path) + " is not UTF-8 text (" + error_text(e) +
                              "); save it from Excel as 'CSV UTF-8'.");
}

}  // namespace

py::object read_csv_by_cells(const py::object& path_obj, const py::object& cell_mapping) {
  const std::string path = fspath(path_obj);
  const std::vector<Wanted> wanted = parse_mapping(cell_mapping);
  // Without a row above the data, the first line names the columns.
  const long header = std::max(header_row(wanted), 1L);

  // A FIFO or device in place of the file is refused before it is read (it could block or never end).
  py::object f =
      mod("io").attr("TextIOWrapper")(open_regular_binary(path), "encoding"_a = "utf-8-sig", "newline"_a = "");
  Closing closing(f);
  ColumnValues values(wanted.size());
  std::vector<std::string> found;
  long record = 0;
  {
    py::list sample;
    try {
      for (auto line : mod("itertools").attr("islice")(f, kSampleLines)) sample.append(line);
      f.attr("seek")(0);
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_UnicodeDecodeError)) not_utf8(path, e);
      throw;
    }
    const std::string sep = sniff_separator(sample);
    py::object rows = mod("csv").attr("reader")(f, "delimiter"_a = sep);
    py::object csv_error = mod("csv").attr("Error");
    while (true) {
      py::object row;
      try {
        PyObject* next = PyIter_Next(rows.ptr());
        if (next == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          break;
        }
        row = py::reinterpret_steal<py::object>(next);
      } catch (py::error_already_set& e) {
        if (e.matches(PyExc_UnicodeDecodeError)) not_utf8(path, e);
        if (e.matches(csv_error))
          raise(PyExc_ValueError, "The CSV file " + tp::shown_name(path) + " cannot be read after line " +
                                      std::to_string(record) + ": " + error_text(e));
        throw;
      }
      ++record;
      const Py_ssize_t width = PyList_GET_SIZE(row.ptr());
      if (record == header) {
        for (Py_ssize_t c = 0; c < width; ++c) found.push_back(str(PyList_GET_ITEM(row.ptr(), c)));
      }
      for (size_t i = 0; i < wanted.size(); ++i) {
        const long col = wanted[i].cell.col - 1;
        if (record < wanted[i].cell.row || col >= width) continue;
        py::object v = typed_value(PyList_GET_ITEM(row.ptr(), col));
        if (!v.is_none()) values[i].emplace_back(record, std::move(v));
      }
      if ((record & 0xFFFF) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
  py::object table = make_table(wanted, values);
  set_found_columns(table, found);
  return table;
}

}  // namespace excel
