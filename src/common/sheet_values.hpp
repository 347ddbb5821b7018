// The values of a sheet's cells as the tools take them: the value each cell was saved with, as
// a Python object. Whole numbers are int (their own digits, never through a float), other
// numbers float, numbers in a date format and ISO date cells datetime, texts str, booleans
// bool; error cells and empty texts hold no value (None). order-match's reader (tidekit) and
// claim-sorter's cells stand on this. Everything here needs the GIL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/core.hpp"
#include "common/ooxml.hpp"

namespace tp::ooxml {

// The kind of value a cell holds: 'n' a number, 'D' a number in a date format, 's' a shared
// string (its <v> is the index), 't' a text, 'b' a boolean, 'i' an ISO date; 0 for an error cell
// (no value).
char value_kind(const Cell& cell, const Styles& styles);

// The value of a cell of any kind but 's' from the text it stores; None for no value. Damaged
// naming the cell when a number cell holds no number.
py::object stored_value(char kind, std::string_view text, bool date1904, long col, long row);
// A text as str; None for an empty text.
py::object text_value(std::string_view text);

// The sheet a workbook opens on: its active tab, or the first sheet when the active tab is gone.
// Damaged when it holds no sheet, or when that sheet is no sheet of cells or cannot be found.
const Sheet& active_sheet(const Workbook& workbook);

// The values of the cells at `refs` on the active sheet of the workbook in `package` (None
// where a cell holds none), in the order of `refs`. Damaged when the workbook cannot be read.
std::vector<py::object> read_active_cells(const Package& package, const std::vector<CellRef>& refs);

}  // namespace tp::ooxml
