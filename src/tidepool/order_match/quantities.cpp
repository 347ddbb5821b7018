// The column "QTY" as numbers. An export keeps its values as typed (the keys must stay so:
// "+4500", "0066837"), but a quantity is a number whatever way it was written: "50.0",
// "50.000000", " 7 ", "1,234", "7,5" in a decimal-comma export. Whole quantities become
// whole numbers (never passing through a float), others floats; so the result holds number
// cells and every total is a sum.
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "common/core.hpp"
#include "common/text.hpp"
#include "tidepool/order_match/order_match.hpp"

namespace order_match {

using namespace tp;
using namespace pybind11::literals;

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A quantity read with `decimal` as the decimal mark; the other of '.' and ',' may group
// thousands, as may a blank, a no-break space, a narrow no-break space or an apostrophe.
// The integer digits and the fraction's, or nullopt when the text is no such number.
struct Reading {
  bool negative = false;
  std::string whole, fraction;
};

std::optional<Reading> read_quantity(std::string_view t, char decimal) {
  const char group = decimal == '.' ? ',' : '.';
  Reading r;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    r.negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // The length of a group mark at the start of t (UTF-8), 0 for none.
  auto group_mark = [&](std::string_view s) -> size_t {
    if (s.empty()) return 0;
    if (s[0] == group || s[0] == ' ' || s[0] == '\'') return 1;
    if (s.substr(0, 2) == "\xC2\xA0") return 2;      // no-break space
    if (s.substr(0, 3) == "\xE2\x80\xAF") return 3;  // narrow no-break space
    return 0;
  };
  size_t i = 0;
  while (i < t.size() && digit(t[i])) r.whole += t[i++];
  // Groups of three after the first one to three digits.
  if (!r.whole.empty() && r.whole.size() <= 3) {
    while (true) {
      const size_t mark = group_mark(t.substr(i));
      if (mark == 0) break;
      const size_t at = i + mark;
      if (at + 3 > t.size() || !digit(t[at]) || !digit(t[at + 1]) || !digit(t[at + 2]) ||
          (at + 3 < t.size() && digit(t[at + 3])))
        return std::nullopt;
      r.whole.append(t.substr(at, 3));
      i = at + 3;
    }
  }
  if (i < t.size() && t[i] == decimal) {
    ++i;
    while (i < t.size() && digit(t[i])) r.fraction += t[i++];
    if (r.fraction.empty()) return std::nullopt;
  }
  if (i != t.size() || (r.whole.empty() && r.fraction.empty())) return std::nullopt;
  return r;
}

py::object number_of(const Reading& r) {
  std::string whole = r.whole.empty() ? "0" : r.whole;
  if (r.fraction.find_first_not_of('0') == std::string::npos) {
    PyObject* o = PyLong_FromString(((r.negative ? "-" : "") + whole).c_str(), nullptr, 10);
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
  }
  const std::string text = (r.negative ? "-" : "") + whole + "." + r.fraction;
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return py::float_(v);
}

}  // namespace

void normalise_quantities(const py::object& df, const std::string& side) {
  py::list values = df["QTY"].attr("tolist")();
  const size_t n = py::len(values);
  std::vector<std::string> texts(n);
  std::vector<char> is_text(n, 0);
  // The column's decimal mark, from its own values: a comma when some value reads only with a
  // decimal comma ("7,5", "1.234,5") and none only with a decimal point ("7.5", "1,234.5").
  size_t only_comma = 0, only_point = 0;
  for (size_t i = 0; i < n; ++i) {
    PyObject* o = values[i].ptr();
    if (!PyUnicode_Check(o)) continue;
    texts[i] = strip(py::reinterpret_borrow<py::str>(o).cast<std::string>());
    is_text[i] = 1;
    const bool point = read_quantity(texts[i], '.').has_value(), comma = read_quantity(texts[i], ',').has_value();
    if (comma && !point) ++only_comma;
    if (point && !comma) ++only_point;
  }
  const char decimal = only_comma > 0 && only_point == 0 ? ',' : '.';

  py::list out(n);
  bool objects = false;  // a gap or a text: the column holds objects, so whole numbers stay whole
  size_t unreadable = 0;
  std::string shown;
  for (size_t i = 0; i < n; ++i) {
    py::object v = values[i];
    PyObject* o = v.ptr();
    if (is_text[i]) {
      if (texts[i].empty()) {
        v = py::none();
      } else if (auto r = read_quantity(texts[i], decimal)) {
        v = number_of(*r);
      } else if (++unreadable <= 3) {
        shown += (shown.empty() ? "" : ", ") + str(py::repr(py::str(texts[i])));
      }
    } else if (PyFloat_Check(o)) {
      const double d = PyFloat_AS_DOUBLE(o);
      if (std::isnan(d)) {
        v = py::none();
      } else if (d == std::floor(d) && std::fabs(d) < 9.0e15) {
        v = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
      }
    }
    if (v.is_none() || PyUnicode_Check(v.ptr())) objects = true;
    out[i] = v;
  }
  if (unreadable > 0) {
    const bool one = unreadable == 1;
    module_attr("log").attr("warning")(
        py::str(std::to_string(unreadable) + (one ? " quantity" : " quantities") + " in the column QTY of the " + side +
                (one ? " is no number and stays as written: " : " are no numbers and stay as written, such as ") +
                shown + (unreadable > 3 ? ", ..." : "") + "."));
  }
  py::module_ pd = mod("pandas");
  df["QTY"] = objects ? pd.attr("Series")(out, "index"_a = df.attr("index"), "dtype"_a = "object")
                      : pd.attr("Series")(out, "index"_a = df.attr("index"));
}

}  // namespace order_match
