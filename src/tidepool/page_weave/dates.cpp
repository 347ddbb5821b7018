// The dates a receipt prints: "2024年7月7日", "2024/07/07" or "2024-7-7", "July 14, 2024" (also
// "August 3 , 2014"), and "03/20/2023" where the day cannot be taken for the month. The
// receipt's date, its standard name and its workbook entry all read them from here.
//
// A date is bounded by non-digits (the "2023/03/00" inside the invoice number
// "INV/2023/03/0008" is none) and must exist in the calendar (no 13th month, no 30 February).
#include "common/regex.hpp"
#include "common/text.hpp"
#include "tidepool/page_weave/page_weave.hpp"

namespace page_weave {

using namespace tp;

namespace {

constexpr const char* kYear = R"((?<!\d)(\d{4}))";
constexpr const char* kCjkMonthDay = R"((?<!\d)(\d{1,2})\s*月\s*(\d{1,2})\s*日)";
constexpr const char* kNumericMonthDay = R"((?<!\d)(\d{1,2})[/-](\d{1,2})(?!\d))";

const Regex kCjkFull(std::string(kYear) + R"(\s*年\s*)" + kCjkMonthDay);
const Regex kCjkAnyYear(std::string("(?:") + kYear + R"(\s*年\s*)?)" + kCjkMonthDay);
const Regex kNumericFull(std::string(kYear) + "[/-]" + kNumericMonthDay);
const Regex kNumericAnyYear(std::string("(?:") + kYear + "[/-])?" + kNumericMonthDay);
// Day and month before the year ("03/20/2023", "20.03.2023"): taken only where one of the two
// is above 12 (or both are the same), so that which is the month is never a guess.
const Regex kYearLast(R"((?<!\d)(\d{1,2})([/.-])(\d{1,2})\2(\d{4})(?!\d))");
const Regex kEnglish(
    R"(\b(Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|June?|July?|Aug(?:ust)?|Sep(?:t(?:ember)?)?|Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)\.?\s+(\d{1,2})(?!\d)\s*,?\s*(\d{4})(?!\d))",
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

// The date is one of the calendar; without a year, 29 February counts.
bool exists(const ReceiptDate& d) {
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.day > kDays[d.month - 1]) return false;
  if (d.month == 2 && d.day == 29 && d.year >= 0) {
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (!leap) return false;
  }
  return d.year != 0;
}

ReceiptDate from_groups(const py::object& m) {
  return ReceiptDate{group(m, 0), has_group(m, 1) ? int_group(m, 1) : -1, int_group(m, 2), int_group(m, 3)};
}

ReceiptDate from_english(const py::object& m) {
  return ReceiptDate{group(m, 0), int_group(m, 3), month_number(group(m, 1)), int_group(m, 2)};
}

// Day and month in either order; none when both could be the month.
std::optional<ReceiptDate> from_year_last(const py::object& m) {
  const long long a = int_group(m, 1), b = int_group(m, 3), year = int_group(m, 4);
  if (a <= 12 && b <= 12 && a != b) return std::nullopt;
  return a > 12 ? ReceiptDate{group(m, 0), year, b, a} : ReceiptDate{group(m, 0), year, a, b};
}

// The first match of the pattern that reads as a date of the calendar.
template <class Read>
std::optional<ReceiptDate> first_date(const Regex& pattern, const py::str& text, Read read) {
  for (const py::object& m : pattern.finditer(text)) {
    std::optional<ReceiptDate> d = read(m);
    if (d && exists(*d)) return d;
  }
  return std::nullopt;
}

std::optional<ReceiptDate> groups_of(const py::object& m) { return from_groups(m); }
std::optional<ReceiptDate> english_of(const py::object& m) { return from_english(m); }

}  // namespace

std::optional<ReceiptDate> find_full_date(const py::str& text) {
  if (auto d = first_date(kCjkFull, text, groups_of)) return d;
  if (auto d = first_date(kNumericFull, text, groups_of)) return d;
  if (auto d = first_date(kEnglish, text, english_of)) return d;
  return first_date(kYearLast, text, from_year_last);
}

std::optional<ReceiptDate> find_month_day(const py::str& text) {
  if (auto d = find_full_date(text)) return d;
  if (auto d = first_date(kCjkAnyYear, text, groups_of)) return d;
  return first_date(kNumericAnyYear, text, groups_of);
}

}  // namespace page_weave
