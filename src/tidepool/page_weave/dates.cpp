// The dates a receipt prints: "2024年7月7日", "2024/07/07" or "2024-7-7", and "July 14, 2024".
// The receipt's date, its standard name and its workbook entry all read them from here.
#include "common/regex.hpp"
#include "common/text.hpp"
#include "tidepool/page_weave/page_weave.hpp"

namespace page_weave {

using namespace tp;

namespace {

constexpr const char* kYear = R"((\d{4}))";
constexpr const char* kCjkMonthDay = R"((\d{1,2})\s*月\s*(\d{1,2})\s*日)";
constexpr const char* kNumericMonthDay = R"((\d{1,2})[/-](\d{1,2}))";

const Regex kCjkFull(std::string(kYear) + R"(\s*年\s*)" + kCjkMonthDay);
const Regex kCjkAnyYear(std::string("(?:") + kYear + R"(\s*年\s*)?)" + kCjkMonthDay);
const Regex kNumericFull(std::string(kYear) + "[/-]" + kNumericMonthDay);
const Regex kNumericAnyYear(std::string("(?:") + kYear + "[/-])?" + kNumericMonthDay);
const Regex kEnglish(
    R"(\b(Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|June?|July?|Aug(?:ust)?|Sep(?:t(?:ember)?)?|Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)\.?\s+(\d{1,2}),?\s+(\d{4})\b)",
    Regex::IGNORECASE());

long long int_group(const py::object& m, int n) { return py::int_(m.attr("group")(n)).cast<long long>(); }

long long month_number(const std::string& name) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string head = lower(name).substr(0, 3);
  for (long long i = 0; i < 12; ++i) {
    if (head == kMonths[i]) return i + 1;
  }
  return 0;
}

std::optional<ReceiptDate> from_groups(const py::object& m) {
  ReceiptDate d;
  d.text = group(m, 0);
  d.year = has_group(m, 1) ? int_group(m, 1) : -1;
  d.month = int_group(m, 2);
  d.day = int_group(m, 3);
  return d;
}

std::optional<ReceiptDate> english(const py::str& text) {
  py::object m = kEnglish.search(text);
  if (m.is_none()) return std::nullopt;
  return ReceiptDate{group(m, 0), int_group(m, 3), month_number(group(m, 1)), int_group(m, 2)};
}

}  // namespace

std::optional<ReceiptDate> find_full_date(const py::str& text) {
  py::object m = kCjkFull.search(text);
  if (m.is_none()) m = kNumericFull.search(text);
  if (!m.is_none()) return from_groups(m);
  return english(text);
}

std::optional<ReceiptDate> find_month_day(const py::str& text) {
  py::object m = kCjkAnyYear.search(text);
  if (m.is_none()) m = kNumericAnyYear.search(text);
  if (!m.is_none()) return from_groups(m);
  return english(text);
}

}  // namespace page_weave
