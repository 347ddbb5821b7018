// OrderMatch: the settings of one job and its run: read both inputs by cells, normalise
// their dates, match on purchase order and quantity, order the columns and sort two ways.
#include "order_match.hpp"

namespace order_match {

using namespace tp;
using namespace pybind11::literals;

namespace {

// A section of the configuration; absent means empty.
py::object section(const py::object& config, const char* key) {
  // An absent section becomes an empty dict, so every cell lookup falls back to its default. A
  // present value that is no mapping, such as a list or a string, raises TypeError naming the key
  // and showing its repr.
  py::object value = config.attr("get")(key, py::dict());
  if (!is_mapping(value)) {
    raise(PyExc_TypeError, std::string("The setting '") + key + "' must be a JSON object of cell addresses, not " +
                               type_name(value) + ": " + str(py::repr(value)));
  }
  return value;
}

// The logger is looked up on the module at each call rather than held.
py::object log() { return module_attr("log"); }
void info(const std::string& msg) { log().attr("info")(py::str(msg)); }

// Turns C strings into a Python list for keyword arguments such as allowed_extensions, sort keys
// and merge keys.
py::list names(std::initializer_list<const char*> items) {
  py::list out;
  for (const char* i : items) out.append(i);
  return out;
}

// Checked before touching RDD and when choosing output columns, so an absent column is skipped
// instead of raising KeyError.
bool has_column(const py::object& df, const char* name) {
  return py::bool_(df.attr("columns").attr("__contains__")(name));
}

}  // namespace

// Each setting is read with get and a default and stored as the Python object given. Nothing here
// checks the paths or cell addresses; run reports a missing file.
OrderMatch::OrderMatch(const py::object& config) {
  if (!is_mapping(config)) {
    raise(PyExc_TypeError, "The 'config' section must be a JSON object, not " + type_name(config));
  }
  system_data_path = config.attr("get")("system_data_path", "");
  customer_data_path = config.attr("get")("customer_data_path", "");
  output_dir = config.attr("get")("output_dir", "out");
  py::object sys = section(config, "system_data");
  sys_po_cell = sys.attr("get")("po_cell", "H2");
  sys_so_cell = sys.attr("get")("so_cell", "I2");
  sys_so_pos_cell = sys.attr("get")("so_pos_cell", "J2");
  sys_so_suffix_cell = sys.attr("get")("so_suffix_cell", "K2");
  sys_qty_cell = sys.attr("get")("qty_cell", "L2");
  sys_rdd_cell = sys.attr("get")("rdd_cell", "Q2");
  py::object cus = section(config, "customer_data");
  po_cell = cus.attr("get")("po_cell", "F3");
  qty_cell = cus.attr("get")("qty_cell", "O3");
  rdd_cell = cus.attr("get")("rdd_cell", "R3");
}

// Replaces the RDD column in place with "%Y-%m-%d" strings. A numeric column becomes all NaT. In
// an object column, cells holding bool, int or float become None and the rest pass through. Any
// other dtype goes to to_datetime unchanged, and errors="coerce" turns what it cannot parse into
// NaT instead of raising.
void normalise_dates(const py::object& df) {
  py::module_ pd = mod("pandas");
  py::object types = pd.attr("api").attr("types");
  py::object col = df["RDD"];
  py::object values = col;
  if (py::bool_(types.attr("is_numeric_dtype")(col))) {
    // Bare numbers are no dates (read as dates they would all fall on 1 January 1970).
    values = pd.attr("Series")(pd.attr("NaT"), "index"_a = col.attr("index"), "dtype"_a = "datetime64[ns]");
  } else if (py::bool_(types.attr("is_object_dtype")(col))) {
    // For example, a cell holding 45000 becomes None, while a text cell reaches to_datetime as
    // written.
    py::cpp_function no_numbers([](const py::object& v) -> py::object {
      PyObject* o = v.ptr();
      if (PyBool_Check(o) || PyLong_Check(o) || PyFloat_Check(o)) return py::none();
      return v;
    });
    values = col.attr("map")(no_numbers);
  }
  // Values are read one by one when their layout cannot be told from the first; that is the
  // rule here, not a problem worth a warning on the console.
  py::module_ warnings = mod("warnings");
  // The guard is entered by hand, so __exit__ is called on the error path before rethrowing and
  // again on the normal path. Either way the warning filter set inside is undone.
  py::object guard = warnings.attr("catch_warnings")();
  guard.attr("__enter__")();
  py::object parsed;
  try {
    warnings.attr("filterwarnings")("ignore", "message"_a = "Could not infer format",
                                    "category"_a = mod("builtins").attr("UserWarning"));
    parsed = pd.attr("to_datetime")(values, "errors"_a = "coerce");
  } catch (py::error_already_set&) {
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  guard.attr("__exit__")(py::none(), py::none(), py::none());
  // This runs after the guard has closed, so warnings from strftime are not filtered.
  df["RDD"] = parsed.attr("dt").attr("strftime")("%Y-%m-%d");
}

// Returns (success, message). A missing system CSV fails before anything is loaded. Python errors
// derived from Exception, and std::exception, are logged and become (False, text). Other Python
// exceptions, such as KeyboardInterrupt, propagate.
py::tuple OrderMatch::run() {
  py::object fileMg = module_attr("fileMg");
  info("Starting OrderMATCH process on system data: " + str(system_data_path));
  if (!truthy(fileMg.attr("check_file_exists")(system_data_path, "allowed_extensions"_a = names({".csv"})))) {
    return py::make_tuple(false, "System data file not found at: " + str(system_data_path));
  }
  info("Loading System data from: " + str(system_data_path));
  try {
    return match_and_write();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    log().attr("exception")("Error during data processing", "exc_info"_a = e.value());
    return py::make_tuple(false, error_text(e));
  } catch (std::exception& e) {
    log().attr("error")(py::str(std::string("Error during data processing: ") + e.what()));
    return py::make_tuple(false, std::string(e.what()));
  }
}

// The system data is read and normalised before the customer file is checked, so system_df is
// already set when that check fails. The debug workbook is written when TDE is "1", before the
// emptiness check, so empty frames are saved too.
py::tuple OrderMatch::match_and_write() {
  py::object fileMg = module_attr("fileMg");
  py::object excelTools = module_attr("excelTools");

  py::dict sys_mapping;
  sys_mapping["PO"] = sys_po_cell;
  sys_mapping["SO"] = sys_so_cell;
  sys_mapping["SO_POS"] = sys_so_pos_cell;
  sys_mapping["SO_SUFFIX"] = sys_so_suffix_cell;
  sys_mapping["QTY"] = sys_qty_cell;
  sys_mapping["RDD"] = sys_rdd_cell;
  system_df = excelTools.attr("read_csv_by_cells")(system_data_path, sys_mapping);
  if (has_column(system_df, "RDD")) normalise_dates(system_df);
  info("Successfully loaded system CSV with " + std::to_string(py::len(system_df)) + " rows.");

  if (!truthy(
          fileMg.attr("check_file_exists")(customer_data_path, "allowed_extensions"_a = names({".xlsx", ".xls"})))) {
    return py::make_tuple(false, "Customer data file not found at: " + str(customer_data_path));
  }
  info("Loading customer data from: " + str(customer_data_path));
  py::dict cell_mapping;
  cell_mapping["PO"] = po_cell;
  cell_mapping["QTY"] = qty_cell;
  cell_mapping["RDD"] = rdd_cell;
  customer_df = excelTools.attr("read_excel_by_cells")(customer_data_path, cell_mapping);
  if (has_column(customer_df, "RDD")) normalise_dates(customer_df);

  if (env("TDE") == "1") {
    log().attr("debug")("Debug mode is ON. Saving intermediate System & Customer DataFrames...");
    py::object debug_path = fileMg.attr("get_output_file_path")(output_dir, "debug_data.xlsx");
    py::dict sheets;
    sheets["SYS_DATA"] = system_df;
    sheets["CUS_DATA"] = customer_df;
    excelTools.attr("write_formatted_excel")(debug_path, sheets);
    log().attr("debug")(py::str("✅ Debug files saved to " + str(output_dir)));
  }

  // Either frame being empty is a failure. An empty merge, below, still counts as success.
  if (truthy(system_df.attr("empty")) || truthy(customer_df.attr("empty"))) {
    log().attr("error")("System or Customer data is missing/empty. Cannot proceed with matching.");
    return py::make_tuple(false, "Data extraction failed or data is empty.");
  }

  info("Matching System and Customer data by PO and QTY...");
  // The inner merge keeps only rows whose PO and QTY appear in both frames.
  result_df = excelTools.attr("merge_exact_match")("df_left"_a = system_df, "df_right"_a = customer_df,
                                                   "num_keys"_a = names({"PO", "QTY"}), "how"_a = "inner",
                                                   "suffixes"_a = py::make_tuple("_SYS", "_CUST"));
  if (truthy(result_df.attr("empty"))) {
    log().attr("warning")("Merge resulted in an empty dataframe. No matching records found.");
    return py::make_tuple(true, "Process completed, but no matching records found.");
  }

  // The renames act only on columns the merge actually produced under these names. Absent ones
  // leave the frame unchanged.
  py::dict renames;
  renames["RDD_SYS"] = "SYSTEM_RDD";
  renames["RDD_CUST"] = "CUSTOMER_RDD";
  result_df = result_df.attr("rename")("columns"_a = renames);
  py::list cols_order;
  // Keeps the listed columns that exist, in this order. Any other merged columns are dropped.
  for (const char* c : {"PO", "SO", "SO_POS", "SO_SUFFIX", "QTY", "SYSTEM_RDD", "CUSTOMER_RDD"}) {
    if (has_column(result_df, c)) cols_order.append(c);
  }
  result_df = result_df[cols_order];

  // Both sorts are stable. result_by_rdd re-sorts the frame already ordered by PO, SO_POS and QTY,
  // so rows with the same SYSTEM_RDD and PO keep that order. If SYSTEM_RDD is absent, sort_values
  // raises, and run turns that into (False, ...).
  result_df = result_df.attr("sort_values")("by"_a = names({"PO", "SO_POS", "QTY"}), "kind"_a = "stable");
  py::object result_by_rdd = result_df.attr("sort_values")("by"_a = names({"SYSTEM_RDD", "PO"}), "kind"_a = "stable");
  info("Matching complete. Found " + std::to_string(py::len(result_df)) + " matched records.");

  // write_result gets the job, whose result_df is in PO order, along with the by-RDD frame. Its
  // tuple becomes run's result.
  return write_result(*this, result_by_rdd);
}

// dynamic_attr lets Python attach extra attributes. The read-write fields let callers change paths
// or cells after construction and inspect the three frames after run.
void bind_order_match(py::module_& m) {
  py::class_<OrderMatch>(m, "OrderMatch", py::dynamic_attr(),
                         "Matches a system order export against a customer workbook on PO and QTY.")
      .def(py::init<const py::object&>(), py::arg("config"))
      .def_readwrite("system_data_path", &OrderMatch::system_data_path)
      .def_readwrite("customer_data_path", &OrderMatch::customer_data_path)
      .def_readwrite("output_dir", &OrderMatch::output_dir)
      .def_readwrite("sys_po_cell", &OrderMatch::sys_po_cell)
      .def_readwrite("sys_so_cell", &OrderMatch::sys_so_cell)
      .def_readwrite("sys_so_pos_cell", &OrderMatch::sys_so_pos_cell)
      .def_readwrite("sys_so_suffix_cell", &OrderMatch::sys_so_suffix_cell)
      .def_readwrite("sys_qty_cell", &OrderMatch::sys_qty_cell)
      .def_readwrite("sys_rdd_cell", &OrderMatch::sys_rdd_cell)
      .def_readwrite("po_cell", &OrderMatch::po_cell)
      .def_readwrite("qty_cell", &OrderMatch::qty_cell)
      .def_readwrite("rdd_cell", &OrderMatch::rdd_cell)
      .def_readwrite("system_df", &OrderMatch::system_df)
      .def_readwrite("customer_df", &OrderMatch::customer_df)
      .def_readwrite("result_df", &OrderMatch::result_df)
      .def("run", &OrderMatch::run, "Runs the job; returns (success, message).");
}

}  // namespace order_match
