// The exact join of two tables on key columns, keys compared as they were written.
#include <cmath>

#include <pybind11/numpy.h>

#include "common/text.hpp"
#include "tidekit/excel/excel.hpp"

using namespace pybind11::literals;

namespace excel {

using namespace tp;

namespace {

bool is_number_dtype(const py::object& series) {
  py::object types = pd().attr("api").attr("types");
  return py::bool_(types.attr("is_numeric_dtype")(series)) && !py::bool_(types.attr("is_bool_dtype")(series));
}

bool is_integer_dtype(const py::object& series) {
  return py::bool_(pd().attr("api").attr("types").attr("is_integer_dtype")(series));
}

// The join key of one value, compared as text exactly as it was written: a text is itself
// without surrounding blanks ("00123" and "0123" differ, a 17-digit order number stays
// exact); a whole number is its integer digits, never passing through a float (10, 10.0 and
// the text "10" meet; so does the text "10.0", whose fraction holds nothing).
std::string text_key(const py::handle& v) {
  PyObject* o = v.ptr();
  if (PyBool_Check(o)) return str(v);
  if (PyLong_Check(o)) return str(v);
  if (PyFloat_Check(o)) {
    double d = PyFloat_AsDouble(o);
    if (std::isfinite(d) && d == std::floor(d)) {
      return str(py::reinterpret_steal<py::object>(PyLong_FromDouble(d)));
    }
    return number_text(d);
  }
  if (PyUnicode_Check(o)) {
    std::string text = strip(v.cast<std::string>());
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    size_t dot = text.find('.');
    if (dot != std::string::npos && dot > i && text.find_first_not_of("0123456789", i) == dot &&
        dot + 1 < text.size() && text.find_first_not_of('0', dot + 1) == std::string::npos) {
      text.erase(dot);
    }
    return text;
  }
  if (py::isinstance(v, mod("numbers").attr("Integral"))) return str(py::int_(py::reinterpret_borrow<py::object>(v)));
  if (py::isinstance(v, mod("numbers").attr("Real"))) {
    double d = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
    if (std::isfinite(d) && d == std::floor(d)) return str(py::reinterpret_steal<py::object>(PyLong_FromDouble(d)));
    return number_text(d);
  }
  return str(v);
}

py::object text_keys(const py::object& series) {
  py::list values = series.attr("tolist")();
  py::list keys(py::len(values));
  for (size_t i = 0; i < py::len(values); ++i) keys[i] = py::str(text_key(values[i]));
  return pd().attr("Series")(keys, "index"_a = series.attr("index"), "dtype"_a = "object");
}

// Both sides' keys as one kind: columns of whole numbers on both sides compare as they are,
// anything else as text keys.
std::pair<py::object, py::object> comparable(const py::object& left, const py::object& right) {
  if (is_integer_dtype(left) && is_integer_dtype(right)) return {left, right};
  return {text_keys(left), text_keys(right)};
}

// Rows whose every key holds a value; a text of blanks counts as no value.
py::object keyed_rows(const py::object& df, const std::vector<std::string>& keys) {
  py::object mask = py::none();
  for (const auto& k : keys) {
    py::object col = df[py::str(k)];
    py::object ok = col.attr("notna")();
    if (!is_number_dtype(col)) {
      // A value that is present and, when it is a text, not only blanks.
      py::list values = col.attr("tolist")();
      py::array_t<bool> filled(static_cast<py::ssize_t>(PyList_GET_SIZE(values.ptr())));
      auto f = filled.mutable_unchecked<1>();
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
        PyObject* o = PyList_GET_ITEM(values.ptr(), i);
        bool present = true;
        if (PyUnicode_Check(o)) {
          Py_ssize_t n = 0;
          const char* t = PyUnicode_AsUTF8AndSize(o, &n);
          if (t == nullptr) throw py::error_already_set();
          present =
              n > 0 && !(std::isspace(static_cast<unsigned char>(t[0])) || static_cast<unsigned char>(t[0]) >= 0x80)
                  ? true
                  : !strip(std::string(t, static_cast<size_t>(n))).empty();
        }
        f(i) = present;
      }
      ok = ok.attr("__and__")(pd().attr("Series")(filled, "index"_a = col.attr("index")));
    }
    mask = mask.is_none() ? ok : mask.attr("__and__")(ok);
  }
  return df.attr("loc")[mask];
}

std::string free_name(const py::object& left, const py::object& right, const std::string& base) {
  std::string name = base;
  for (int n = 1; py::bool_(left.attr("columns").attr("__contains__")(name)) ||
                  py::bool_(right.attr("columns").attr("__contains__")(name));
       ++n) {
    name = base + "_" + std::to_string(n);
  }
  return name;
}

}  // namespace

// The join of two tables on equal keys. Rows with an empty key take no part (two empty keys
// are not a match), keys of different kinds are compared as one kind, the key columns appear
// once with the left table's values (the right's where only the right has the row), and other
// columns both tables have get the suffixes. With pair_once, a key that occurs m times on the
// left and n times on the right pairs its k-th left row with its k-th right row (min(m, n)
// pairs in file order) instead of every row with every row.
py::object merge_exact_match(const py::object& df_left, const py::object& df_right, const py::object& num_keys,
                             const std::string& how, const py::object& suffixes, bool pair_once) {
  py::object DataFrame = pd().attr("DataFrame");
  if (!py::isinstance(df_left, DataFrame) || !py::isinstance(df_right, DataFrame)) {
    raise(PyExc_TypeError,
          "merge_exact_match joins two data frames, not " + type_name(df_left) + " and " + type_name(df_right));
  }
  std::vector<std::string> keys;
  if (py::isinstance<py::str>(num_keys)) {
    keys.push_back(num_keys.cast<std::string>());
  } else {
    for (auto k : num_keys) keys.push_back(str(k));
  }
  if (keys.empty()) raise(PyExc_ValueError, "merge_exact_match needs at least one key column");
  for (const auto& k : keys) {
    if (!py::bool_(df_left.attr("columns").attr("__contains__")(k)))
      raise(PyExc_KeyError, "The left table has no key column '" + k + "'");
    if (!py::bool_(df_right.attr("columns").attr("__contains__")(k)))
      raise(PyExc_KeyError, "The right table has no key column '" + k + "'");
  }
  py::object left = keyed_rows(df_left, keys);
  py::object right = keyed_rows(df_right, keys);
  long dropped_left = static_cast<long>(py::len(df_left) - py::len(left));
  long dropped_right = static_cast<long>(py::len(df_right) - py::len(right));
  if (dropped_left || dropped_right) {
    report("info", "Join: left out " + std::to_string(dropped_left) + " left and " + std::to_string(dropped_right) +
                       " right rows with an empty key.");
  }

  py::dict left_keys, right_keys;
  py::list on, key_cols, right_key_names;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string tmp = free_name(left, right, "__join_key_" + std::to_string(i));
    std::string kept = free_name(left, right, "__right_key_" + std::to_string(i));
    auto [l, r] = comparable(left[py::str(keys[i])], right[py::str(keys[i])]);
    left_keys[py::str(tmp)] = l;
    right_keys[py::str(tmp)] = r;
    right_keys[py::str(kept)] = right[py::str(keys[i])];
    on.append(tmp);
    key_cols.append(keys[i]);
    right_key_names.append(kept);
  }
  left = left.attr("assign")(**left_keys);
  right = right.attr("drop")("columns"_a = key_cols).attr("assign")(**right_keys);
  if (pair_once) {
    std::string nth = free_name(left, right, "__occurrence");
    left[py::str(nth)] = left.attr("groupby")(on, "sort"_a = false).attr("cumcount")();
    right[py::str(nth)] = right.attr("groupby")(on, "sort"_a = false).attr("cumcount")();
    on.append(nth);
  }
  py::object merged = left.attr("merge")(right, "on"_a = on, "how"_a = how, "suffixes"_a = py::tuple(suffixes));
  if (how == "right" || how == "outer") {
    // Rows only the right table has: their keys come from the right table.
    for (size_t i = 0; i < keys.size(); ++i) {
      py::str k(keys[i]);
      py::object col = merged[k];
      merged[k] = col.attr("where")(col.attr("notna")(), merged[right_key_names[i]]);
    }
  }
  merged = merged.attr("drop")("columns"_a = on + right_key_names);
  return merged.attr("reset_index")("drop"_a = true);
}

}  // namespace excel
