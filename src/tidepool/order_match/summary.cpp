// The last stage of a run: the monthly quantity summary and the result workbook.
#include "common/core.hpp"
#include "common/names.hpp"
#include "common/text.hpp"
#include "tidepool/order_match/order_match.hpp"

namespace order_match {

using namespace tp;
using namespace pybind11::literals;

namespace {

// Months of one date column of the matched table; what is no date is no month.
py::object months(const py::object& result_df, const char* column) {
  py::object dates = mod("pandas").attr("to_datetime")(result_df[column], "errors"_a = "coerce");
  return dates.attr("dt").attr("to_period")("M");
}

// Two rows, "SYS_RDD" and "CUS_RDD": the matched quantity per month by the system's and by
// the customer's date, months ascending and labelled like "24-Mar". None when it cannot be
// built at all; a failure half-way keeps what was built (and is logged).
py::object monthly_summary(const py::object& result_df) {
  py::object summary = py::none();
  guarded(
      [&] {
        py::object sys_month = months(result_df, "SYSTEM_RDD");
        py::object cus_month = months(result_df, "CUSTOMER_RDD");
        // Totals are sums of numbers: a quantity that is still text (no number however read)
        // counts as none, whatever kind of column holds it.
        py::object qty = result_df["QTY"];
        if (!py::bool_(mod("pandas").attr("api").attr("types").attr("is_numeric_dtype")(qty)) ||
            py::bool_(mod("pandas").attr("api").attr("types").attr("is_bool_dtype")(qty))) {
          qty = mod("pandas").attr("to_numeric")(qty, "errors"_a = "coerce");
        }
        py::object sys_sum = qty.attr("groupby")(sys_month).attr("sum")();
        py::object cus_sum = qty.attr("groupby")(cus_month).attr("sum")();
        auto undated = [&](const py::object& month) {
          py::object total = qty.attr("where")(month.attr("isna")(), 0).attr("sum")();
          // A total as a person writes it: 65, not 65.0; 72.5 stays.
          return number_text(py::float_(total).cast<double>());
        };
        module_attr("log").attr("info")(py::str("Monthly summary: " + undated(sys_month) +
                                                " matched units have no system date and " + undated(cus_month) +
                                                " no customer date; those are not in it."));
        py::dict sides;
        sides["SYS_RDD"] = sys_sum;
        sides["CUS_RDD"] = cus_sum;
        summary = mod("pandas").attr("DataFrame")(sides).attr("T");
        summary = summary.attr("sort_index")("axis"_a = 1);
        py::object renamed = summary.attr("copy")();
        renamed.attr("columns") = summary.attr("columns").attr("strftime")("%y-%b");
        summary = renamed;
        summary = summary.attr("fillna")(0).attr("infer_objects")();
      },
      [&](const std::string& err) {
        module_attr("log").attr("warning")(py::str("Failed to create summary table: " + err));
      });
  return summary;
}

}  // namespace

py::tuple write_result(const OrderMatch& job, const py::object& result_by_rdd) {
  py::object summary = monthly_summary(job.result_df);

  py::object result_path = module_attr("fileMg").attr("get_output_file_path")(job.output_dir, "result.xlsx");
  py::list bypo_config;
  bypo_config.append(py::dict("df"_a = job.result_df, "index"_a = false, "startcol"_a = 0));
  if (!summary.is_none() && !truthy(summary.attr("empty"))) {
    bypo_config.append(
        py::dict("df"_a = summary, "index"_a = true, "startcol"_a = py::len(job.result_df.attr("columns")) + 2));
  }
  py::dict sheets_data;
  sheets_data["byPO"] = bypo_config;
  sheets_data["byRDD_SYS"] = result_by_rdd;
  if (truthy(module_attr("excelTools").attr("write_formatted_excel")(result_path, sheets_data))) {
    module_attr("log").attr("info")(py::str("✅ Result Excel saved and formatted at: " + shown_name(result_path)));
    return py::make_tuple(true, "Processed System & Customer Data and generated Result successfully.");
  }
  return py::make_tuple(false, "Failed to save result excel file.");
}

}  // namespace order_match
