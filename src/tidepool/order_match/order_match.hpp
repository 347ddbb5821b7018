// order_match: a system order export (CSV) and a customer workbook are matched on purchase
// order and quantity into a result workbook sorted two ways, with a monthly quantity summary.
#pragma once

#include "common/core.hpp"

namespace order_match {

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.order_match";

// A module attribute as it is at call time (fileMg, excelTools, log, ...), so callers and
// tests may replace one.
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

// The template --generate-config writes: the cells and paths of the example export and workbook.
py::dict default_cfg_template();

// The tool object: the settings of one matching job and the tables of its run.
class OrderMatch {
 public:
  explicit OrderMatch(const py::object& config);

  // (success, message) of one run.
  py::tuple run();

  py::object system_data_path, customer_data_path, output_dir;
  py::object sys_po_cell, sys_so_cell, sys_so_pos_cell, sys_so_suffix_cell, sys_qty_cell, sys_rdd_cell;
  py::object po_cell, qty_cell, rdd_cell;
  py::object system_df = py::none(), customer_df = py::none(), result_df = py::none();

 private:
  // The inputs and the workbooks the run writes: an output that is an input (or the
  // configuration) raises a ValueError naming both.
  void check_files() const;
  py::tuple match_and_write();
};

// The last stage of a run: the monthly quantity summary and the result workbook written from
// the matched table, the by-date view and the summary; the run's (success, message).
py::tuple write_result(const OrderMatch& job, const py::object& result_by_rdd);

// Each value of the column "RDD" as a "%Y-%m-%d" text, or no value where it is no date. The
// column's texts are read in one layout chosen from its own values (day-first when any has a
// first field above 12 or is dotted); how many could not be read is logged for the side.
void normalise_dates(const py::object& df, const std::string& side);

// Each value of the column "QTY" as a number where it is one however typed ("50.0", " 7 ",
// "1,234", "7,5" in a decimal-comma column): whole ones as int, others as float. A text that is
// no number stays as written and is logged for the side.
void normalise_quantities(const py::object& df, const std::string& side);

void bind_order_match(py::module_& m);

}  // namespace order_match
