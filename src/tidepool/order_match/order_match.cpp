// OrderMatch: the settings of one job and its run: read both inputs by cells, normalise
// their dates, match on purchase order and quantity, order the columns and sort two ways.
#include <cmath>
#include <cstdio>
#include <map>

#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/order_match/order_match.hpp"

namespace order_match {

using namespace tp;
using namespace pybind11::literals;

namespace {

// A section of the configuration; absent means empty.
py::object section(const py::object& config, const char* key) {
  // A missing key yields an empty dict, so every cell of that side falls back to its default. A
  // list, text or number raises a TypeError that names the key and shows the value.
  py::object value = config.attr("get")(key, py::dict());
  if (!is_mapping(value)) {
    raise(PyExc_TypeError, std::string("The setting '") + key + "' must be a JSON object of cell addresses, not " +
                               type_name(value) + ": " + str(py::repr(value)));
  }
  return value;
}

// The logger is fetched on every call, not cached, so a logger replaced on the module is the one
// used.
py::object log() { return module_attr("log"); }
void info(const std::string& msg) { log().attr("info")(py::str(msg)); }

py::list names(std::initializer_list<const char*> items) {
  py::list out;
  for (const char* i : items) out.append(i);
  return out;
}

bool has_column(const py::object& df, const char* name) {
  // The test is against the column labels, not the values.
  return py::bool_(df.attr("columns").attr("__contains__")(name));
}

// True when a row has both a PO and a QTY (a text of blanks is no value).
bool has_usable_key(const py::object& df) {
  if (!has_column(df, "PO") || !has_column(df, "QTY")) return false;
  py::list po = df["PO"].attr("tolist")(), qty = df["QTY"].attr("tolist")();
  // Only None, NaN and text made of blanks count as empty; any other value, 0 included, counts as
  // filled. A row with PO "  " and QTY 5 is therefore not usable.
  auto filled = [](PyObject* o) {
    if (o == Py_None) return false;
    if (PyFloat_Check(o)) return !std::isnan(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o)) return !strip(py::reinterpret_borrow<py::str>(o).cast<std::string>()).empty();
    return true;
  };
  // Both lists come from the same frame, so they have the same length. The scan stops at the first
  // row where both fields are filled.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(po.ptr()); ++i) {
    if (filled(PyList_GET_ITEM(po.ptr(), i)) && filled(PyList_GET_ITEM(qty.ptr(), i))) return true;
  }
  return false;
}

// "the columns it found" of a table read by tidekit: the texts of the file's header line or
// first row.
std::string found_columns(const py::object& df) {
  // A frame without this attrs entry yields an empty list, and the result is then "none".
  py::object found = df.attr("attrs").attr("get")("found_columns", py::list());
  std::string out;
  size_t shown = 0, total = py::len(found);
  for (auto name : found) {
    // At most 12 names are shown; for 15 found columns the text is the first 12, then ", ... (15
    // in all)".
    if (shown == 12) {
      out += ", ... (" + std::to_string(total) + " in all)";
      break;
    }
    out += (shown++ ? ", " : "") + str(name);
  }
  return out.empty() ? "none" : out;
}

// Sort keys that order whole numbers and texts of one column together: numbers first, by
// value, then texts; no value stays last.
py::object mixed_sort_key() {
  // sort_values passes each sort column as a whole Series. A column whose dtype is not object is
  // returned unchanged and sorts natively.
  return py::cpp_function([](const py::object& series) -> py::object {
    if (!py::bool_(mod("pandas").attr("api").attr("types").attr("is_object_dtype")(series))) return series;
    py::cpp_function key([](const py::object& v) -> py::object {
      PyObject* o = v.ptr();
      if (o == Py_None) return py::none();
      if (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o))) return py::none();
      // Ints and floats map to (0, value) and every other value to (1, its text), so ["A7", 12, 3]
      // sorts as 3, 12, "A7". Python bools pass PyLong_Check and sort with the numbers. None keys
      // count as missing and go to the end, which is pandas' default na_position.
      if (PyLong_Check(o) || PyFloat_Check(o)) return py::make_tuple(0, v);
      return py::make_tuple(1, py::str(v));
    });
    return series.attr("map")(key);
  });
}

// After a run without a match: an earlier result.xlsx would look like this run's result. It is
// renamed aside to the first free result.xlsx.bak, result.xlsx.1.bak, ...
void set_aside_old_result(const py::object& output_dir) {
  // Nothing is renamed when no earlier result.xlsx exists.
  std::string path = str(module_attr("fileMg").attr("get_output_file_path")(output_dir, "result.xlsx"));
  if (!is_file(path)) return;
  const std::string aside = move_to_numbered_backup(path);
  module_attr("log").attr("warning")(
      py::str("The result of an earlier run, " + path + ", was renamed to " + aside + ": this run found no match."));
}

}  // namespace

// The values are stored as they come; their types are only checked in run(), where path_of turns a
// value that is not a path into "".
OrderMatch::OrderMatch(const py::object& config) {
  if (!is_mapping(config)) {
    raise(PyExc_TypeError, "The 'config' section must be a JSON object, not " + type_name(config));
  }
  system_data_path = config.attr("get")("system_data_path", "");
  customer_data_path = config.attr("get")("customer_data_path", "");
  output_dir = config.attr("get")("output_dir", "out");
  // The defaults are the first data cells of each column, read downward: the system columns H, I,
  // J, K, L and Q from row 2.
  py::object sys = section(config, "system_data");
  sys_po_cell = sys.attr("get")("po_cell", "H2");
  sys_so_cell = sys.attr("get")("so_cell", "I2");
  sys_so_pos_cell = sys.attr("get")("so_pos_cell", "J2");
  sys_so_suffix_cell = sys.attr("get")("so_suffix_cell", "K2");
  sys_qty_cell = sys.attr("get")("qty_cell", "L2");
  sys_rdd_cell = sys.attr("get")("rdd_cell", "Q2");
  py::object cus = section(config, "customer_data");
  // The customer cells default to row 3 of columns F, O and R.
  po_cell = cus.attr("get")("po_cell", "F3");
  qty_cell = cus.attr("get")("qty_cell", "O3");
  rdd_cell = cus.attr("get")("rdd_cell", "R3");
}

namespace {

// The fields are not checked on construction; valid() decides whether they form a calendar date.
struct Ymd {
  int y = 0, m = 0, d = 0;
};

bool valid(const Ymd& v) {
  // February is listed as 29; the return line lowers it to 28 in years that are not leap years.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Limiting the year to 1..9999 keeps the "%04d" year at exactly four digits.
  if (v.y < 1 || v.y > 9999 || v.m < 1 || v.m > 12 || v.d < 1) return false;
  // 2000 is a leap year and 1900 is not, so 1900-02-29 is rejected.
  bool leap = (v.y % 4 == 0 && v.y % 100 != 0) || v.y % 400 == 0;
  return v.d <= (v.m == 2 && !leap ? 28 : days[v.m - 1]);
}

std::string iso(const Ymd& v) {
  // Room for any three ints: a build without link-time optimisation checks the format's
  // worst case, which a valid date never reaches.
  char buf[40];
  // For example, {2024, 3, 5} becomes "2024-03-05".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.y, v.m, v.d);
  return buf;
}

// The leading digits of text at i (at most max_len of them).
int digits(const std::string& t, size_t& i, size_t max_len, size_t& len) {
  // i is advanced past the digits read and len reports how many there were, so len 0 means no
  // digit at i. The cap also stops a long run: "20240305" with max_len 4 gives 2024 and leaves i
  // at 4.
  int v = 0;
  len = 0;
  while (i < t.size() && len < max_len && std::isdigit(static_cast<unsigned char>(t[i]))) {
    v = v * 10 + (t[i] - '0');
    ++i;
    ++len;
  }
  return v;
}

// A date text of one of the layouts an export writes, split into its three fields:
// "2024-03-05" (ISO; also with / or .), or "05.03.2024", "5/3/24", "03-05-2024" (day and month
// in an order the column decides). A time after the date is allowed and not kept.
struct DateText {
  bool iso = false;
  int a = 0, b = 0, y = 0;
  char sep = 0;
};

std::optional<DateText> split_date(const std::string& t) {
  size_t i = 0, n1 = 0, n2 = 0, n3 = 0;
  int f1 = digits(t, i, 4, n1);
  // After "20240305" the fifth character is a digit, not a separator, so the text is left for
  // pandas.
  if (n1 == 0 || i >= t.size()) return std::nullopt;
  char sep = t[i];
  if (sep != '-' && sep != '/' && sep != '.') return std::nullopt;
  ++i;
  int f2 = digits(t, i, 2, n2);
  if (n2 == 0 || i >= t.size() || t[i] != sep) return std::nullopt;
  ++i;
  int f3 = digits(t, i, 4, n3);
  if (n3 == 0) return std::nullopt;
  // Only a time after a blank or "T" may follow, as in "2024-03-05T10:00", or one final dot in a
  // dotted date. "5/3/24x" is rejected.
  if (i < t.size()) {
    if (t[i] == '.' && sep == '.' && i + 1 == t.size()) {
      // "05.03.2024." as some exports write it
    } else if (t[i] != ' ' && t[i] != 'T') {
      return std::nullopt;
    }
  }
  DateText d;
  d.sep = sep;
  // A four-digit first field means year first, with the same separator rules, as in "2024/03/05".
  // The third field must then be a day of at most two digits.
  if (n1 == 4) {
    if (n3 > 2) return std::nullopt;
    d.iso = true;
    d.y = f1;
    d.a = f2;
    d.b = f3;
    return d;
  }
  // A day-or-month first field of three digits, or a year of one or three digits, is rejected here
  // and left for pandas.
  if (n1 > 2 || (n3 != 4 && n3 != 2)) return std::nullopt;
  d.a = f1;
  d.b = f2;
  // Two-digit years pivot at 70: "5/3/24" gives 2024 and "1/1/85" gives 1985.
  d.y = n3 == 2 ? (f3 < 70 ? 2000 + f3 : 1900 + f3) : f3;
  return d;
}

}  // namespace

void normalise_dates(const py::object& df, const std::string& side) {
  py::module_ pd = mod("pandas");
  py::list values = df["RDD"].attr("tolist")();
  const size_t n = py::len(values);
  // These vectors run parallel to the rows. The first pass sorts each row into empty, done or text
  // and gathers layout evidence; the second pass converts the texts once the layout is known.
  std::vector<std::optional<std::string>> out(n);
  std::vector<std::optional<DateText>> split(n);
  std::vector<std::string> texts(n);
  std::vector<char> kind(n, 0);  // 0 empty, 'd' done, 't' text to read
  py::object datetime_type = mod("datetime").attr("date");
  py::object nat = pd.attr("NaT");
  bool day_first = false, month_first = false;
  for (size_t i = 0; i < n; ++i) {
    py::handle v = values[i];
    PyObject* o = v.ptr();
    // Bools, ints and floats (NaN included) are skipped with kind 0, so they end up empty without
    // being counted as unreadable. A spreadsheet serial number such as 45356 is handled this way.
    if (o == Py_None || PyBool_Check(o) || PyLong_Check(o) || PyFloat_Check(o)) continue;  // bare numbers are no dates
    // pandas' NaT also passes this isinstance test, so it is caught by identity before its year is
    // read. Only the date part of a datetime is kept.
    if (py::isinstance(v, datetime_type)) {
      if (v.ptr() == nat.ptr()) continue;
      Ymd ymd{v.attr("year").cast<int>(), v.attr("month").cast<int>(), v.attr("day").cast<int>()};
      out[i] = iso(ymd);
      kind[i] = 'd';
      continue;
    }
    // A non-text object that pandas calls missing is skipped; any other object is read through its
    // str() text.
    if (!PyUnicode_Check(o)) {
      if (truthy(pd.attr("isna")(v))) continue;
    }
    std::string t = strip(str(v));
    if (t.empty()) continue;
    texts[i] = t;
    kind[i] = 't';
    // The split is kept so that every row can add evidence before any row is converted.
    split[i] = split_date(t);
    if (split[i] && !split[i]->iso) {
      if (split[i]->sep == '.' || split[i]->a > 12) day_first = true;
      if (split[i]->b > 12) month_first = true;
    }
  }
  // One layout for the whole column, chosen from its own values: dotted dates, or a first
  // field above 12 anywhere, make it day-first.
  const bool dayfirst = day_first;
  (void)month_first;
  std::vector<size_t> rest;
  for (size_t i = 0; i < n; ++i) {
    if (kind[i] != 't') continue;
    if (split[i]) {
      const DateText& d = *split[i];
      // With "05/03/2024" and "25/03/2024" in one column, the second value makes the column
      // day-first, so the first becomes 2024-03-05. Without such a value it would become
      // 2024-05-03.
      Ymd ymd = d.iso ? Ymd{d.y, d.a, d.b} : dayfirst ? Ymd{d.y, d.b, d.a} : Ymd{d.y, d.a, d.b};
      // A split that is no real date, such as "31/02/2024", is not passed to pandas. It stays
      // empty and is counted as unreadable below.
      if (valid(ymd)) out[i] = iso(ymd);
    } else {
      rest.push_back(i);
    }
  }
  // Other layouts ("5 March 2024", "20240305", ...) through pandas, each distinct text once.
  if (!rest.empty()) {
    py::list unique;
    std::map<std::string, size_t> seen;
    for (size_t i : rest) {
      // The value stored is seen.size() as it was before the insert, so the indexes are 0, 1, 2…
      // in the order the texts were first seen. A repeated text keeps its first index.
      if (seen.emplace(texts[i], seen.size()).second) unique.append(py::str(texts[i]));
    }
    py::module_ warnings = mod("warnings");
    // The warning filter is changed only inside this guard. The guard is exited on both the error
    // path and the normal path, so the change never outlives the call.
    py::object guard = warnings.attr("catch_warnings")();
    guard.attr("__enter__")();
    py::list parsed;
    try {
      warnings.attr("simplefilter")("ignore");
      // errors="coerce" turns a text that cannot be read into NaT. strftime then gives a non-text
      // missing value, which the type test below leaves empty.
      py::object dates = pd.attr("to_datetime")(pd.attr("Series")(unique, "dtype"_a = "object"), "errors"_a = "coerce",
                                                "format"_a = "mixed", "dayfirst"_a = dayfirst);
      parsed = dates.attr("dt").attr("strftime")("%Y-%m-%d").attr("tolist")();
    } catch (py::error_already_set&) {
      guard.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    for (size_t i : rest) {
      py::handle p = parsed[seen[texts[i]]];
      if (PyUnicode_Check(p.ptr())) out[i] = p.cast<std::string>();
    }
  }
  // Only rows that were texts and got no date are counted; the first three are quoted in the
  // warning. With 5 such rows, three are shown followed by ", ...".
  size_t unreadable = 0;
  std::string shown;
  for (size_t i = 0; i < n; ++i) {
    if (kind[i] != 't' || out[i]) continue;
    if (++unreadable <= 3) shown += (shown.empty() ? "" : ", ") + str(py::repr(py::str(texts[i])));
  }
  if (unreadable > 0) {
    module_attr("log").attr("warning")(
        py::str(std::to_string(unreadable) + " date" + (unreadable == 1 ? "" : "s") + " in the column RDD of the " +
                side + " could not be read and stay empty, such as " + shown + (unreadable > 3 ? ", ..." : "") + "."));
  }
  py::list result(n);
  for (size_t i = 0; i < n; ++i) {
    if (out[i])
      result[i] = py::str(*out[i]);
    else
      result[i] = py::none();
  }
  // The Series takes the frame's own index so that values land on their rows. Object dtype keeps
  // the dates as text and the gaps as None.
  df["RDD"] = pd.attr("Series")(result, "index"_a = df.attr("index"), "dtype"_a = "object");
}

namespace {

// A path setting as text, or "" when it holds no path (the run's own checks say why).
std::string path_of(const py::object& value) {
  // Anything that is neither text nor os.PathLike, such as None or a number, gives "".
  if (!py::isinstance<py::str>(value) && !py::isinstance(value, mod("os").attr("PathLike"))) return "";
  return fspath(value);
}

}  // namespace

void OrderMatch::check_files() const {
  RunFiles files;
  files.reads(path_of(system_data_path), "the setting 'system_data_path'");
  files.reads(path_of(customer_data_path), "the setting 'customer_data_path'");
  const std::string out = path_of(output_dir);
  if (!out.empty()) {
    // The debug workbook is registered only when TDE=1, the same condition under which
    // match_and_write writes it.
    files.writes(path_join(out, "result.xlsx"), "the result workbook in 'output_dir'");
    if (env_is("TDE", "1"))
      files.writes(path_join(out, "debug_data.xlsx"), "the debug workbook (TDE=1) in 'output_dir'");
  }
  files.check();
}

py::tuple OrderMatch::run() {
  py::object fileMg = module_attr("fileMg");
  info("Starting OrderMATCH process on system data: " + shown_name(system_data_path));
  // The result (or the debug workbook) never replaces an input: refused before anything is read.
  std::string clash;
  // A failed check is returned as (False, message) before any file is read.
  guarded([&] { check_files(); }, [&](const std::string& err) { clash = err; });
  if (!clash.empty()) {
    log().attr("error")(py::str(clash));
    return py::make_tuple(false, clash);
  }
  // Only the system file is checked here. The customer file is checked in match_and_write after
  // the system CSV has been read, so its absence is reported later.
  if (!truthy(fileMg.attr("check_file_exists")(system_data_path, "allowed_extensions"_a = names({".csv"})))) {
    return py::make_tuple(false, "System data file not found at: " + shown_name(system_data_path));
  }
  info("Loading System data from: " + shown_name(system_data_path));
  try {
    return match_and_write();
  } catch (py::error_already_set& e) {
    // Only subclasses of Exception become a failed result; KeyboardInterrupt and SystemExit
    // propagate.
    if (!e.matches(PyExc_Exception)) throw;
    // One line for the user; the traceback only in debug mode.
    if (env_is("PYCLI_DEBUG", "1")) {
      log().attr("error")("Error during data processing",
                          "exc_info"_a = py::make_tuple(e.type(), e.value(), e.trace() ? e.trace() : py::none()));
    } else {
      log().attr("error")(py::str("Error during data processing: " + error_text(e)));
    }
    return py::make_tuple(false, error_text(e));
  } catch (std::exception& e) {
    log().attr("error")(py::str(std::string("Error during data processing: ") + e.what()));
    return py::make_tuple(false, std::string(e.what()));
  }
}

py::tuple OrderMatch::match_and_write() {
  py::object fileMg = module_attr("fileMg");
  py::object excelTools = module_attr("excelTools");

  py::dict sys_mapping;
  // The keys of this mapping become the column names of the frame that is read, and the matching
  // below relies on them.
  sys_mapping["PO"] = sys_po_cell;
  sys_mapping["SO"] = sys_so_cell;
  sys_mapping["SO_POS"] = sys_so_pos_cell;
  sys_mapping["SO_SUFFIX"] = sys_so_suffix_cell;
  sys_mapping["QTY"] = sys_qty_cell;
  sys_mapping["RDD"] = sys_rdd_cell;
  system_df = excelTools.attr("read_csv_by_cells")(system_data_path, sys_mapping);
  // Dates and quantities are normalised before matching, so "50.0" on one side can meet 50 on the
  // other.
  if (has_column(system_df, "RDD")) normalise_dates(system_df, "system export");
  if (has_column(system_df, "QTY")) normalise_quantities(system_df, "system export");
  info("Successfully loaded system CSV with " + std::to_string(py::len(system_df)) + " rows.");

  if (!truthy(
          fileMg.attr("check_file_exists")(customer_data_path, "allowed_extensions"_a = names({".xlsx", ".xls"})))) {
    return py::make_tuple(false, "Customer data file not found at: " + shown_name(customer_data_path));
  }
  info("Loading customer data from: " + shown_name(customer_data_path));
  py::dict cell_mapping;
  cell_mapping["PO"] = po_cell;
  cell_mapping["QTY"] = qty_cell;
  cell_mapping["RDD"] = rdd_cell;
  customer_df = excelTools.attr("read_excel_by_cells")(customer_data_path, cell_mapping);
  if (has_column(customer_df, "RDD")) normalise_dates(customer_df, "customer workbook");
  if (has_column(customer_df, "QTY")) normalise_quantities(customer_df, "customer workbook");

  // The debug workbook holds both tables after this normalisation, not the raw cells.
  if (env_is("TDE", "1")) {
    log().attr("debug")("Debug mode is ON. Saving intermediate System & Customer DataFrames...");
    py::object debug_path = fileMg.attr("get_output_file_path")(output_dir, "debug_data.xlsx");
    py::dict sheets;
    sheets["SYS_DATA"] = system_df;
    sheets["CUS_DATA"] = customer_df;
    excelTools.attr("write_formatted_excel")(debug_path, sheets);
    log().attr("debug")(py::str("✅ Debug files saved to " + shown_name(output_dir)));
  }

  // A side without a single usable key cannot match anything: say which file, and what it holds.
  struct Side {
    const py::object& df;
    const char* what;
    const py::object& path;
    std::string po, qty;
  };
  for (const Side& side : {Side{system_df, "system export", system_data_path, str(sys_po_cell), str(sys_qty_cell)},
                           Side{customer_df, "customer workbook", customer_data_path, str(po_cell), str(qty_cell)}}) {
    // The system side is checked first; the first side without a usable key ends the run with a
    // message naming its cells and found columns.
    if (has_usable_key(side.df)) continue;
    std::string msg = std::string("The ") + side.what + " " + shown_name(side.path) +
                      " has no row with both a PO (read from " + side.po + " down) and a QTY (from " + side.qty +
                      " down); the columns it has: " + found_columns(side.df) + ".";
    log().attr("error")(py::str(msg));
    return py::make_tuple(false, msg);
  }

  if (truthy(system_df.attr("empty")) || truthy(customer_df.attr("empty"))) {
    log().attr("error")("System or Customer data is missing/empty. Cannot proceed with matching.");
    return py::make_tuple(false, "Data extraction failed or data is empty.");
  }

  info("Matching System and Customer data by PO and QTY...");
  // PO and QTY are the keys. RDD, the only other shared column, gets the suffixes _SYS and _CUST,
  // which the renames below rely on.
  result_df = excelTools.attr("merge_exact_match")(
      "df_left"_a = system_df, "df_right"_a = customer_df, "num_keys"_a = names({"PO", "QTY"}), "how"_a = "inner",
      "suffixes"_a = py::make_tuple("_SYS", "_CUST"), "pair_once"_a = true);
  // One line pairs with one line: what found no partner on each side.
  long matched = static_cast<long>(py::len(result_df));
  // Each matched row uses up one line from each side. With 120 system lines, 100 customer lines
  // and 90 matches, this logs 30 and 10.
  info(std::to_string(static_cast<long>(py::len(system_df)) - matched) + " system lines and " +
       std::to_string(static_cast<long>(py::len(customer_df)) - matched) + " customer lines found no partner.");
  // A run with no match still counts as a success, but any older result.xlsx is moved aside first.
  if (truthy(result_df.attr("empty"))) {
    log().attr("warning")("Merge resulted in an empty dataframe. No matching records found.");
    set_aside_old_result(output_dir);
    return py::make_tuple(true, "Process completed, but no matching records found.");
  }

  py::dict renames;
  renames["RDD_SYS"] = "SYSTEM_RDD";
  renames["RDD_CUST"] = "CUSTOMER_RDD";
  result_df = result_df.attr("rename")("columns"_a = renames);
  py::list cols_order;
  // This fixed order is kept; columns that are absent are skipped and any others are dropped.
  for (const char* c : {"PO", "SO", "SO_POS", "SO_SUFFIX", "QTY", "SYSTEM_RDD", "CUSTOMER_RDD"}) {
    if (has_column(result_df, c)) cols_order.append(c);
  }
  result_df = result_df[cols_order];

  py::object key = mixed_sort_key();
  // The by-date view sorts an already sorted table with a stable sort, so rows with the same
  // SYSTEM_RDD and PO keep their SO_POS and QTY order. ISO texts sort by date, and missing dates
  // go last.
  result_df =
      result_df.attr("sort_values")("by"_a = names({"PO", "SO_POS", "QTY"}), "kind"_a = "stable", "key"_a = key);
  py::object result_by_rdd =
      result_df.attr("sort_values")("by"_a = names({"SYSTEM_RDD", "PO"}), "kind"_a = "stable", "key"_a = key);
  info("Matching complete. Found " + std::to_string(py::len(result_df)) + " matched records.");

  // The matched table reaches write_result through job.result_df, and the by-date view is passed
  // separately.
  return write_result(*this, result_by_rdd);
}

void bind_order_match(py::module_& m) {
  // dynamic_attr lets Python code set extra attributes on the object. Every field is read-write,
  // so a caller may replace a setting or a table before calling run().
  py::class_<OrderMatch>(m, "OrderMatch", py::dynamic_attr(),
                         "Matches a system order export against a customer workbook on PO and QTY.")
      .def(py::init<const tp::Settings&>(), py::arg("config"))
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
      .def(
          "run", [](OrderMatch& self) -> tp::RunResult { return self.run(); },
          "Runs the job; returns (success, message).");
}

}  // namespace order_match
