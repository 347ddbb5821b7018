/*
 * Reads the requested cells of a workbook package's active sheet as Python values. The sheet part
 * is parsed once, for those references only, and a first pass gathers the shared-string indices
 * they use so that only those texts are loaded. Each cell becomes None, str, bool, int, float or
 * datetime by its type and date style: value_kind chooses the kind, stored_value converts the
 * stored text, and malformed content raises Damaged naming the cell.
 */
#include "common/sheet_values.hpp"

#include <cmath>
#include <map>
#include <set>

#include "common/text.hpp"

// After the Python headers (pulled in above), which it needs.
#include <datetime.h>

namespace tp::ooxml {

namespace {

// PyDateTime_IMPORT fills PyDateTimeAPI on first use; a failed import leaves it null, and its
// Python error is rethrown.
py::object datetime_value(const DateTime& d) {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
  PyObject* o = PyDateTime_FromDateAndTime(d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond);
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// A number cell's <v> as a Python value: whole numbers as int (their own digits, never through
// a float), others as float. Damaged when it is no number.
py::object number_value(std::string_view text, long col, long row) {
  auto d = parse_number(text);
  if (!d) {
    // The message shows at most 40 characters of the cell, then "...", so a long value stays
    // readable.
    std::string shown(text.substr(0, 40));
    if (text.size() > 40) shown += "...";
    throw Damaged("the file is damaged: its cell " + ref_text(col, row) + " holds '" + shown +
                  "' where a number belongs");
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // sign is 1 after a leading minus, so the digit test starts past it; a plus was stripped above.
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t end = text.size();
  // "10.0", "10.00": whole, written with a fraction of zeros.
  if (size_t dot = text.find('.');
      dot != std::string_view::npos && text.find_first_not_of('0', dot + 1) == std::string_view::npos)
    end = dot;
  // Digit-only text goes through PyLong_FromString, keeping every digit. "-10.00" has only zeros
  // after its dot, so end stops at the dot and "-10" becomes the int -10, and a 20-digit whole
  // number stays exact instead of rounding through a double.
  if (end > sign && text.substr(sign, end - sign).find_first_not_of("0123456789") == std::string_view::npos) {
    PyObject* o = PyLong_FromString(std::string(text.substr(0, end)).c_str(), nullptr, 10);
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
  }
  // A whole number that the digit test misses, such as one written with an exponent, becomes an
  // int through the double.
  if (*d == std::floor(*d)) return py::reinterpret_steal<py::object>(PyLong_FromDouble(*d));
  return py::float_(*d);
}

}  // namespace

// Kinds: 's' shared-string index, 't' text, 'b' boolean, 'i' ISO date text, 'D' date-styled
// number, 'n' number, 0 no value.
char value_kind(const Cell& c, const Styles& styles) {
  if (c.type == "s") return 's';
  if (c.type == "inlineStr" || c.type == "str") return 't';
  if (c.type == "b") return 'b';
  if (c.type == "e") return 0;  // #N/A and the other errors: no value
  if (c.type == "d") return 'i';
  // Any other type, an absent one included, is a number, and a date style on it makes it a date.
  return styles.is_date(c.style) ? 'D' : 'n';
}

py::object text_value(std::string_view text) {
  if (text.empty()) return py::none();
  PyObject* o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

py::object stored_value(char kind, std::string_view text, bool date1904, long col, long row) {
  switch (kind) {
    case 't':
      return text_value(text);
    case 'b':
      // Only "1" and "true" are true; anything else, "0" included, is false.
      return py::bool_(text == "1" || text == "true");
    case 'i': {
      // ISO text that from_iso does not read is kept as text.
      if (auto d = from_iso(text)) return datetime_value(*d);
      return text_value(text);
    }
    case 'D': {
      if (text.find_first_not_of(" ") == std::string_view::npos) return py::none();
      if (auto serial = parse_number(text)) {
        if (auto d = from_serial(*serial, date1904)) return datetime_value(*d);
      }
      // Before the first day of the calendar or after the last: the number as it is.
      return number_value(text, col, row);
    }
    case 'n':
      if (text.find_first_not_of(" ") == std::string_view::npos) return py::none();
      return number_value(text, col, row);
    default:
      return py::none();
  }
}

const Sheet& active_sheet(const Workbook& wb) {
  if (wb.sheets.empty()) throw Damaged("it holds no sheet");
  // A workbook whose sheets were deleted by a program that left the view alone names an active
  // sheet that is gone: it opens on its first sheet.
  const size_t tab = wb.active_tab >= 0 && static_cast<size_t>(wb.active_tab) < wb.sheets.size()
                         ? static_cast<size_t>(wb.active_tab)
                         : 0;
  // An active_tab of -1, or of 5 in a workbook of three sheets, opens sheet 0.
  const Sheet& active = wb.sheets[tab];
  if (active.kind != "worksheet" && !active.kind.empty())
    throw Damaged("its active sheet '" + active.name + "' is a " +
                  (active.kind == "chartsheet" ? std::string("chart") : active.kind) + ", not a sheet of cells");
  if (active.part.empty())
    throw Damaged("the file is damaged: the part of its active sheet '" + active.name +
                  "' cannot be found (the workbook's relationships name none)");
  return active;
}

std::vector<py::object> read_active_cells(const Package& package, const std::vector<CellRef>& refs) {
  // Held by value here so that the sheet reference taken next stays valid.
  const Workbook wb = read_workbook(package);
  const Sheet& sheet = active_sheet(wb);
  const Styles styles(package, wb.styles);

  // The cells asked for, as the sheet stores them (a later copy of a cell wins).
  struct Reader : SheetReader {
    std::set<std::pair<long, long>> wanted;
    std::map<std::pair<long, long>, Cell> found;
    bool wants(long row, long col) override { return wanted.count({row, col}) != 0; }
    void cell(const Cell& c) override {
      if (c.has_value && wants(c.ref.row, c.ref.col)) found[{c.ref.row, c.ref.col}] = c;
    }
  } reader;
  for (const auto& ref : refs) reader.wanted.insert({ref.row, ref.col});
  const std::string what = "its active sheet (" + sheet.part + ")";
  package.parse(sheet.part, reader, what);
  if (!reader.complete()) throw Damaged("the file is damaged: " + what + " is cut off");

  // A first pass collects just the shared-string indices the found cells use, so only those texts
  // are read.
  std::set<size_t> needed;
  for (const auto& [place, c] : reader.found) {
    if (value_kind(c, styles) != 's') continue;
    auto n = shared_string_index(c.value);
    // An 's' cell whose value is blank gives None below; any other value that is not an index is
    // damage.
    if (!n && c.value.find_first_not_of(" \t\n") != std::string::npos)
      throw Damaged("the file is damaged: its cell " + ref_text(c.ref.col, c.ref.row) + " refers to the text '" +
                    c.value + "'");
    if (n) needed.insert(*n);
  }
  SharedStrings strings;
  if (!needed.empty()) {
    if (wb.shared_strings.empty())
      throw Damaged("the file is damaged: its cells refer to texts, and it holds no table of texts");
    strings = read_shared_strings(package, wb.shared_strings, [&](size_t i) { return needed.count(i) != 0; });
  }

  std::vector<py::object> values;
  // One value per ref, in the order of refs: None for a cell that was not found or holds no value,
  // and a ref listed twice gets its value twice.
  for (const auto& ref : refs) {
    auto it = reader.found.find({ref.row, ref.col});
    if (it == reader.found.end()) {
      values.push_back(py::none());
      continue;
    }
    const Cell& c = it->second;
    const char kind = value_kind(c, styles);
    if (kind != 's') {
      values.push_back(stored_value(kind, c.value, wb.date1904, c.ref.col, c.ref.row));
      continue;
    }
    auto n = shared_string_index(c.value);  // <v/>: no value, not the first string
    // An index at or past strings.count points beyond the table that was read.
    if (n && *n >= strings.count)
      throw Damaged("the file is damaged: its cell " + ref_text(c.ref.col, c.ref.row) +
                    " refers to a text that the workbook does not hold");
    values.push_back(n ? text_value(strings.text[*n]) : py::none());
  }
  return values;
}

}  // namespace tp::ooxml
