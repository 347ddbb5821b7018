// tidekit.excelTools: tables read from fixed cells of CSV files and workbooks, an exact join
// on key columns, and a workbook writer with bold headers and readable column widths. One
// file per job: cells.cpp (cell mappings and the table they make), csv_reader.cpp,
// xlsx_reader.cpp (.xlsx through the workbook layer, legacy .xls through calamine),
// join.cpp, xlsx_writer.cpp, module.cpp (the module's functions).
// Everything here needs the GIL.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/core.hpp"
#include "common/ooxml.hpp"

namespace excel {

namespace py = pybind11;

// pandas, imported at first use.
py::module_ pd();
// A line of the library's own log ("tidekit").
void report(const char* level, const std::string& msg);

using tp::Closing;

// ---- cell mappings and tables (cells.cpp)

// One column to read: its name and the cell its values start at.
struct Wanted {
  std::string name;
  tp::ooxml::CellRef cell;
};
// The mapping of column names to cell addresses ("H2"); an address that is not one raises a
// ValueError naming the column.
std::vector<Wanted> parse_mapping(const py::object& cell_mapping);

// The values read for the wanted columns: for each, its non-empty values by row (1-based,
// ascending, each row once).
using ColumnValues = std::vector<std::vector<std::pair<long, py::object>>>;
// The row above the first row any column starts at (its texts name the columns in messages),
// or 0 when the data starts in the first row.
long header_row(const std::vector<Wanted>& wanted);

// The table: column i holds column i's values from its start row down, lined up by their
// distance from the start row; rows empty in every column are left out. A column without a
// gap keeps the type pandas infers; one with gaps holds objects (a whole number never turns
// into a float beside an empty cell).
py::object make_table(const std::vector<Wanted>& wanted, const ColumnValues& values);
// Keeps the texts of the source's header row with the table (attrs["found_columns"]), for
// messages about what the source holds.
void set_found_columns(const py::object& table, const std::vector<std::string>& found);

// ---- the readers and the rest of the module's functions

py::object read_csv_by_cells(const py::object& path, const py::object& cell_mapping);
py::object read_excel_by_cells(const py::object& path, const py::object& cell_mapping);
py::object merge_exact_match(const py::object& df_left, const py::object& df_right, const py::object& num_keys,
                             const std::string& how, const py::object& suffixes, bool pair_once);
bool write_formatted_excel(const py::object& path, const py::object& sheets);

}  // namespace excel
