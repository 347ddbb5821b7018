/*
 * Exposes the excel functions as the Python module excelTools. Each binding is a lambda that
 * passes its arguments on unchanged to the matching excel function, which does all checking and
 * raising. The tp::Typed aliases give each parameter and result a Python type text for the
 * module's signatures, while the values arrive as Python objects.
 */
#include "common/stub_types.hpp"
#include "tidekit/excel/excel.hpp"

namespace py = pybind11;

namespace {

using DataFrame = tp::Typed<"pandas.DataFrame">;
// Column names, each mapped to the cell its values start at ("H2").
using CellMapping = tp::Typed<"collections.abc.Mapping[str, str]">;

}  // namespace

PYBIND11_MODULE(excelTools, m) {
  m.doc() = "Tables read from fixed cells of CSV files and workbooks, an exact join, a formatted workbook writer.";
  m.def(
      "read_csv_by_cells",
      [](const tp::PathArg& file_path, const CellMapping& cell_mapping) -> DataFrame {
        return excel::read_csv_by_cells(file_path, cell_mapping);
      },
      py::arg("file_path"), py::arg("cell_mapping"),
      "A table whose columns are read from each mapped cell (such as 'H2') down to the end of the CSV file.");
  m.def(
      "read_excel_by_cells",
      [](const tp::PathArg& file_path, const CellMapping& cell_mapping) -> DataFrame {
        return excel::read_excel_by_cells(file_path, cell_mapping);
      },
      py::arg("file_path"), py::arg("cell_mapping"),
      "A table whose columns are read from each mapped cell down to the end of the workbook's first worksheet.");
  // how goes to pandas merge as given. For "right" and "outer", the keys of rows only the right
  // table has are taken from the right table. pair_once adds an occurrence number to the join
  // keys.
  m.def(
      "merge_exact_match",
      [](const DataFrame& df_left, const DataFrame& df_right,
         const tp::Typed<"str | collections.abc.Iterable[str]">& num_keys, const std::string& how,
         const tp::Typed<"tuple[str, str]">& suffixes, bool pair_once) -> DataFrame {
        return excel::merge_exact_match(df_left, df_right, num_keys, how, suffixes, pair_once);
      },
      py::arg("df_left"), py::arg("df_right"), py::arg("num_keys"), py::arg("how") = "inner",
      py::arg("suffixes") = py::make_tuple("_x", "_y"), py::arg("pair_once") = false,
      "The join of two tables on equal keys (rows with an empty key take no part); pair_once pairs the k-th rows "
      "of a key on each side instead of every row with every row.");
  m.def(
      "write_formatted_excel",
      [](const tp::PathArg& file_path, const tp::Typed<"collections.abc.Mapping[str, typing.Any]">& sheets) {
        // Failures are reported to the tidekit log and come back as False, not as an exception.
        return excel::write_formatted_excel(file_path, sheets);
      },
      py::arg("file_path"), py::arg("sheets"),
      "Writes a workbook with bold headers and fitted column widths; True when written.");
}
