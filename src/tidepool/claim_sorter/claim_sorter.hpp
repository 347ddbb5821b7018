// claim_sorter: each expense workbook of a folder is moved into a results folder under a
// name built from its name cell, its amount cell and a time stamp.
#pragma once

#include "common/core.hpp"

namespace claim_sorter {

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.claim_sorter";
inline const tp::Logger log(kModule);

// The loaded module, for the names a caller may have replaced (HAS_OPENPYXL, load_workbook, ...).
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

// The default configuration (DEFAULT_CONFIG), and the help text that shows it (HELP_TEXT).
py::dict default_config();
std::string help_text(const py::object& config);

// The job and its two helpers.
// The names of the workbooks that failed (unreadable name or amount, failed move), in order.
py::list process_expense_rename(const py::object& config_dict);
py::list get_excel_cell_value(const py::object& file_path, const py::object& cell_locations);
std::string sanitize_filename(const py::object& name);

}  // namespace claim_sorter
