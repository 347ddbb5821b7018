// page_weave: ride receipts (PDF) are read, renamed to standard names, laid out several
// to a sheet on A4 report pages and written into the expense workbook.
#pragma once

#include "../../common/pyutil.hpp"

namespace page_weave {

namespace py = pybind11;
using namespace pybind11::literals;

inline constexpr const char* kModule = "tidepool.page_weave";
inline const tp::Logger log(kModule);

// The loaded module, for its flags and constants (HAS_PDF_LIBS, DEFAULT_CONFIG, PageWeaver, ...).
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

using tp::raise;

// ---- module constants
py::dict default_config();  // DEFAULT_CONFIG

// ---- the tool object: the settings the constructor builds; the operations read them
// through the Python object, so a subclass or a caller may replace any of them.
struct PageWeaver {
  py::object conf, input_folder, output_folder, output_file, output_excel;
  py::object cols, rows, is_landscape, margin, draw_grid;
  py::object page_width, page_height, default_expense_type, writer;
};
void bind_weaver(py::module_& m, py::class_<PageWeaver>& cls);

// ---- input listing and the report run
py::tuple get_file_list(const py::object& self);
py::object run(const py::object& self);
bool save_file(const py::object& self);

// ---- grid layout and page placement
py::tuple calculate_cell_layout(const py::object& self);
py::object get_layout_params(const py::object& self, const py::object& source_page, const py::object& target_rect);
py::object create_red_frame_page(const py::object& self, const py::object& x, const py::object& y, const py::object& w,
                                 const py::object& h);
// The transformation that draws a page into its cell, from its fit parameters.
py::object placement_transform(const py::object& params);
// Checks cols, rows and margin; raises a ValueError that names the setting.
void check_layout(const py::object& self);
// Checks the layout and the other settings the run relies on; raises a ValueError or a
// TypeError that names the setting.
void check_settings(const py::object& self);

// ---- receipts: text, names, renaming
py::dict extract_receipt_info(const py::object& pdf_path);
std::string generate_receipt_filename(const py::object& info, const py::object& fallback_name);
py::tuple rename_receipt_file(const py::object& cls, const py::object& pdf_path, bool dry_run);
void rename_input_folder_files(const py::object& self, bool dry_run);

// ---- addresses, description, normalisation and the workbook
std::string map_address(const py::object& addr_str, const py::object& mapping_dict);
bool check_address_match(const py::object& cls, const py::object& addr_str, const py::object& mapping_dict);
std::string build_description(const py::object& cls, const py::object& info, const py::object& conf_dict,
                              const py::object& filename);
std::string format_date_slash(const py::object& date_str);
py::object format_amount_num(const py::object& amount_str);
// The cleaned amount text read as a finite decimal number, or None.
py::object read_number(const std::string& cleaned);
bool export_receipts_to_excel(const py::object& self, const py::object& receipt_infos,
                              const py::object& output_excel_path);

}  // namespace page_weave
