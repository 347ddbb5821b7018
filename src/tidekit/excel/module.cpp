#include "tidekit/excel/excel.hpp"

namespace py = pybind11;

PYBIND11_MODULE(excelTools, m) {
  m.doc() = "Tables read from fixed cells of CSV files and workbooks, an exact join, a formatted workbook writer.";
  m.def("read_csv_by_cells", &excel::read_csv_by_cells, py::arg("file_path"), py::arg("cell_mapping"),
        "A table whose columns are read from each mapped cell (such as 'H2') down to the end of the CSV file.");
  m.def("read_excel_by_cells", &excel::read_excel_by_cells, py::arg("file_path"), py::arg("cell_mapping"),
        "A table whose columns are read from each mapped cell down to the end of the workbook's first worksheet.");
  m.def("merge_exact_match", &excel::merge_exact_match, py::arg("df_left"), py::arg("df_right"), py::arg("num_keys"),
        py::arg("how") = "inner", py::arg("suffixes") = py::make_tuple("_x", "_y"), py::arg("pair_once") = false,
        "The join of two tables on equal keys; rows with an empty key take no part. pair_once pairs the k-th\n"
        "row of a key on the left with its k-th row on the right, instead of every row with every row.");
  m.def("write_formatted_excel", &excel::write_formatted_excel, py::arg("file_path"), py::arg("sheets"),
        "Writes a workbook with bold headers and fitted column widths; True when written.");
}
