// Cell mappings ("PO" -> "H2") and the table that the values read from them make.
#include <algorithm>

#include "common/text.hpp"
#include "tidekit/excel/excel.hpp"

using namespace pybind11::literals;

namespace excel {

using namespace tp;

py::module_ pd() { return mod("pandas"); }

void report(const char* level, const std::string& msg) { log_to(py::none(), level, msg, "tidekit"); }

std::vector<Wanted> parse_mapping(const py::object& cell_mapping) {
  if (!is_mapping(cell_mapping)) {
    raise(PyExc_TypeError, "The cell mapping must map column names to cell addresses, not " + type_name(cell_mapping));
  }
  std::vector<Wanted> out;
  for (auto item : cell_mapping.attr("items")()) {
    auto pair = item.cast<py::tuple>();
    const std::string name = str(pair[0]);
    const py::handle address = pair[1];
    auto refuse = [&](const std::string& why) {
      raise(PyExc_ValueError,
            "Invalid cell address " + str(py::repr(address)) + " for the column '" + name + "': " + why);
    };
    if (!py::isinstance<py::str>(address)) refuse("expected text such as 'H2', not " + type_name(address));
    std::string why;
    auto cell = ooxml::parse_ref(strip(address.cast<std::string>()), &why);
    if (!cell) refuse(why);
    out.push_back({name, *cell});
  }
  return out;
}

// Returns the row just above the topmost wanted cell. With H2 and B5, the topmost row is 2, so the
// header is row 1; with A1 it is 0, meaning no header row. Zero also marks "no row yet", since
// cell rows start at 1.
long header_row(const std::vector<Wanted>& wanted) {
  long first = 0;
  for (const auto& w : wanted) first = first == 0 ? w.cell.row : std::min(first, w.cell.row);
  return first > 1 ? first - 1 : 0;
}

// Each values[i] holds (row, value) pairs in rising row order, which the merge below needs. Rows
// are aligned by their distance from the column's own first cell. For example, PO at H2 with rows
// 2 and 3, and Qty at B5 with rows 5 and 7, give offsets {0,1,2}; PO becomes [v2,v3,None] and Qty
// becomes [v5,None,v7].
py::object make_table(const std::vector<Wanted>& wanted, const ColumnValues& values) {
  if (wanted.empty()) return pd().attr("DataFrame")();
  std::vector<long> offsets;
  for (size_t i = 0; i < wanted.size(); ++i)
    for (const auto& [row, _] : values[i]) offsets.push_back(row - wanted[i].cell.row);
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());

  py::object Series = pd().attr("Series");
  py::dict columns;
  for (size_t i = 0; i < wanted.size(); ++i) {
    // Every slot is filled by PyList_SET_ITEM before the list is used.
    py::list out(static_cast<py::ssize_t>(offsets.size()));
    bool gaps = false;
    auto it = values[i].begin();
    for (size_t k = 0; k < offsets.size(); ++k) {
      const long row = offsets[k] + wanted[i].cell.row;
      while (it != values[i].end() && it->first < row) ++it;
      if (it != values[i].end() && it->first == row) {
        // PyList_SET_ITEM steals a reference, so the value is released to hand over a new one.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), py::object(it->second).release().ptr());
      } else {
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), Py_NewRef(Py_None));
        gaps = true;
      }
    }
    // With gaps, object dtype keeps None and whole numbers as they are, where pandas would
    // otherwise turn them into NaN and floats.
    columns[py::str(wanted[i].name)] = gaps ? Series(out, "dtype"_a = "object") : Series(out);
  }
  return pd().attr("DataFrame")(columns);
}

// Stores the header texts, trimmed and without blanks, in the table's attrs under found_columns.
void set_found_columns(const py::object& table, const std::vector<std::string>& found) {
  py::list names;
  for (const auto& f : found) {
    std::string t = strip(f);
    if (!t.empty()) names.append(py::str(t));
  }
  table.attr("attrs")["found_columns"] = names;
}

}  // namespace excel
