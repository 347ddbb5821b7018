// The expense side of a receipt: place labels for its addresses, the route description,
// the date and amount in the workbook's forms, and the entries of the expense workbook.
#include <cstdio>
#include <optional>

#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "tidepool/page_weave/page_weave.hpp"

using namespace pybind11::literals;

namespace page_weave {

using namespace tp;

namespace {

// Ordinary decimal notation: sign, digits with an optional fraction, optional exponent.
const Regex kDecimal(R"(^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$)");

// Only the plain ASCII space is dropped, on both sides of a comparison, so a keyword "Road 215" is
// found in an address written "Road215"; tabs and other blank characters stay.
std::string no_blanks(const std::string& text) { return replace_all(text, " ", ""); }

// The label of the first entry with a keyword that the address holds (blanks ignored).
std::optional<std::string> first_label(const py::object& addr_str, const py::object& mapping_dict) {
  // An empty address or an empty mapping gives no label before the type check, so an empty value
  // of any type passes without an error.
  if (!truthy(addr_str) || !truthy(mapping_dict)) return std::nullopt;
  if (!is_mapping(mapping_dict)) {
    raise(PyExc_TypeError, "The address mapping must map place labels to address keywords (a JSON object), not " +
                               type_name(mapping_dict));
  }
  const std::string address = no_blanks(str(addr_str));
  auto hits = [&](const py::handle& keyword) {
    return py::isinstance<py::str>(keyword) && address.find(no_blanks(str(keyword))) != std::string::npos;
  };
  // Entries are tried in the mapping's own order, and the first one with a hit wins; when keywords
  // of two labels both occur in the address, the earlier entry's label is returned.
  for (auto item : mapping_dict.attr("items")()) {
    py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
    py::object keywords = entry[1];
    bool hit = false;
    // Inside a list, items that are not strings never hit. A keyword value that is neither a list
    // nor a string matches nothing.
    if (py::isinstance<py::list>(keywords)) {
      for (auto keyword : keywords) {
        if (hits(keyword)) {
          hit = true;
          break;
        }
      }
    } else if (py::isinstance<py::str>(keywords)) {
      hit = hits(keywords);
    }
    if (hit) return str(entry[0]);
  }
  return std::nullopt;
}

// A receipt field as text: the empty text when absent, no value or empty.
std::string field(const py::object& info, const char* key) {
  py::object v = get(info, key, py::none());
  // Any falsy value, such as None, 0 or "", becomes the empty text, so callers only test for
  // emptiness.
  return truthy(v) ? str(v) : std::string();
}

std::string date_text(long long y, long long m, long long d) {
  char buf[64];
  // Zero-padded to a fixed form: year 2024, month 7, day 7 gives "2024/07/07".
  std::snprintf(buf, sizeof buf, "%04lld/%02lld/%02lld", y, m, d);
  return buf;
}

// Entry k goes to row 5 + 3k (rows 5, 8, 11, ...) in columns M, N, P and Q; column O is never
// written.
constexpr long long kFirstRow = 5, kRowStep = 3;
constexpr long long kEntryColumns[] = {13, 14, 16, 17};  // M, N, P, Q
const ExpensePackage::Alignment kCentred = {{"horizontal", "center"}, {"vertical", "center"}};
const ExpensePackage::Alignment kLeft = {{"horizontal", "left"}, {"vertical", "center"}};
const ExpensePackage::Alignment kLeftWrapped = {{"horizontal", "left"}, {"vertical", "center"}, {"wrapText", "1"}};

// The first target cell of `count` entries that a merged block or an array formula covers,
// as a message; "".
std::string hidden_target(const ExpensePackage& pkg, const std::string& path, long long count) {
  // Every cell the `count` entries will write is checked, row by row, before anything is written.
  // The first blocked cell stops the search: with count 2, rows 5 and 8 are checked.
  for (long long k = 0; k < count; ++k) {
    const long long row = kFirstRow + kRowStep * k;
    for (long long col : kEntryColumns) {
      const std::string block = pkg.blocked(row, col);
      if (!block.empty()) {
        return "The expense workbook '" + path + "' cannot take the entries: cell " +
               ExpensePackage::cell_ref(row, col) + " lies inside " + block + ".";
      }
    }
  }
  return "";
}

}  // namespace

// ------------------------------------------------------------------ addresses and description

std::string map_address(const py::object& addr_str, const py::object& mapping_dict) {
  if (!truthy(addr_str)) return "";
  // An address with no matching keyword comes back unchanged, so it still appears in the
  // description.
  if (auto label = first_label(addr_str, mapping_dict)) return *label;
  return str(addr_str);
}

bool check_address_match(const py::object& /*cls*/, const py::object& addr_str, const py::object& mapping_dict) {
  return first_label(addr_str, mapping_dict).has_value();
}

std::string build_description(const py::object& cls, const py::object& info, const py::object& conf_dict,
                              const py::object& filename) {
  py::object conf = truthy(conf_dict) ? conf_dict : py::object(module_attr("DEFAULT_CONFIG")[py::str("config")]);
  py::object mapping = get(conf, "address_mapping", py::dict());
  // The fallback "radar support" applies only when the key is absent. A key that is present but
  // empty gives no suffix at all.
  py::object suffix_value = get(conf, "description_suffix", py::str("radar support"));
  const std::string suffix = truthy(suffix_value) ? str(suffix_value) : "";

  const std::string pickup = field(info, "pickup_address");
  const std::string dropoff = field(info, "dropoff_address");
  const std::string address = field(info, "address");
  const std::string file_part = truthy(filename) ? "檔案: " + shown_name(filename) + " | " : "";

  // With no address of any kind, the description is empty, and an error is logged for that file.
  if (pickup.empty() && dropoff.empty() && address.empty()) {
    log.error("❌ " + file_part + "未比對到公司名稱且無地址資訊！");
    return "";
  }
  if (!pickup.empty() && dropoff.empty()) log.error("❌ " + file_part + "未找到下車地點！(僅有起點: '" + pickup + "')");
  if (!dropoff.empty() && pickup.empty())
    log.error("❌ " + file_part + "未找到上車地點！(僅有迄點: '" + dropoff + "')");

  // Mapping and matching are looked up on cls, not called directly. An unmatched address comes
  // back as written, so each mapped side is empty only when its address is.
  const std::string mapped_pickup = str(cls.attr("map_address")(pickup, mapping));
  const std::string mapped_dropoff = str(cls.attr("map_address")(dropoff, mapping));
  auto matches = [&](const std::string& addr) { return truthy(cls.attr("check_address_match")(addr, mapping)); };
  if (!pickup.empty() && !matches(pickup))
    log.warning("⚠️ " + file_part + "未找到對應公司名稱 (起點: '" + pickup + "')");
  if (!dropoff.empty() && !matches(dropoff))
    log.warning("⚠️ " + file_part + "未找到對應公司名稱 (迄點: '" + dropoff + "')");
  // The lone "address" field is checked only when the receipt has neither a pickup nor a dropoff
  // address.
  if (pickup.empty() && dropoff.empty() && !matches(address)) {
    log.warning("⚠️ " + file_part + "未找到對應公司名稱 (地址: '" + address + "')");
  }

  // Both sides give "A->B"; one side gives that side alone; neither side falls back to the raw
  // address field.
  std::string route;
  if (!mapped_pickup.empty() && !mapped_dropoff.empty()) {
    route = mapped_pickup + "->" + mapped_dropoff;
  } else if (!mapped_pickup.empty()) {
    route = mapped_pickup;
  } else if (!mapped_dropoff.empty()) {
    route = mapped_dropoff;
  } else {
    route = address;
  }
  // For example, "A->B" becomes "A->B radar support"; an empty route stays empty and gets no
  // suffix.
  if (!suffix.empty() && !route.empty()) return strip(route + " " + suffix);
  return route;
}

// ------------------------------------------------------------------ normalisation

std::string format_date_slash(const py::object& date_str) {
  if (!truthy(date_str)) return "";
  py::str text(date_str);
  auto d = find_full_date(text);
  // Only a date with a year is reformatted. Text holding no full date, even one with a month and
  // day, is returned as written.
  if (!d) return str(text);
  return date_text(d->year, d->month, d->day);
}

py::object read_number(const std::string& cleaned) {
  py::str text(cleaned);
  // The pattern keeps out words such as "inf" or "nan", and thousands separators, which callers
  // must remove first.
  if (!kDecimal.contains(text)) return py::none();
  py::object value = py::float_(text);  // float() reads any Unicode decimal digit
  // An exponent can still overflow: "1e999" reads as infinity and is refused here.
  if (!mod("math").attr("isfinite")(value).cast<bool>()) return py::none();
  return value;
}

py::object format_amount_num(const py::object& amount_str) {
  // A missing or empty amount counts as the integer 0.
  if (!truthy(amount_str)) return py::int_(0);
  // Commas and dollar signs go before stripping, so " $1,234.00 " becomes "1234.00", which becomes
  // the whole number 1234, while "12.5" stays a float.
  const std::string cleaned = strip(replace_all(replace_all(str(amount_str), ",", ""), "$", ""));
  py::object number = read_number(cleaned);
  // Text that is still no number is returned as the original object, so the cell shows it as
  // written.
  if (number.is_none()) return amount_str;
  if (number.attr("is_integer")().cast<bool>()) return py::int_(number);
  return number;
}

// ------------------------------------------------------------------ the expense workbook

bool export_receipts_to_excel(const py::object& self, const py::object& receipt_infos,
                              const py::object& output_excel_path) {
  if (!truthy(module_attr("HAS_EXCEL_LIBS"))) {
    log.error("❌ 缺少 openpyxl 套件，無法輸出 Excel。請執行: pip install openpyxl");
    return false;
  }
  py::object path_value = truthy(output_excel_path) ? output_excel_path : py::object(self.attr("output_excel"));
  const std::string path = tp::fspath(path_value);
  const std::string folder = dirname(path);
  if (!folder.empty() && !path_exists(folder)) mod("os").attr("makedirs")(folder);  // not caught
  const bool is_macro = ends_with(lower(path), ".xlsm");

  // The receipt count is needed before any write, so hidden_target can refuse a workbook where any
  // entry would land in a merged block or an array formula.
  const long long count = static_cast<long long>(py::len(receipt_infos));
  std::optional<ExpensePackage> pkg;
  if (path_exists(path)) {
    std::string problem;
    bool loaded = guarded(
        [&] {
          pkg.emplace(py::str(path));
          problem = hidden_target(*pkg, path, count);
          if (problem.empty()) log.info("📖 已成功載入現有 Excel 工具: " + shown_name(path));
        },
        [&](const std::string& err) { log.error("❌ 載入現有 Excel 失敗 " + shown_name(path) + ": " + err); });
    // A workbook that fails to load, or has a blocked target cell, is left untouched, and false is
    // returned.
    if (!loaded) return false;
    if (!problem.empty()) {
      log.error("❌ " + problem);
      return false;
    }
  } else {
    // A new workbook is built in memory, with its sheet titled "PayList", and passed to the
    // package through a buffer. A path ending in ".xlsm" makes it macro-enabled first.
    py::object wb = mod("openpyxl").attr("Workbook")();
    wb.attr("active").attr("title") = "PayList";
    py::object buffer = mod("io").attr("BytesIO")();
    wb.attr("save")(buffer);
    buffer.attr("seek")(0);
    pkg.emplace(buffer);
    if (is_macro) pkg->make_macro_enabled();
    log.warning("⚠️ 找不到現有的 " + shown_name(path) + "，已建立新活頁簿。");
  }

  py::object expense_type = self.attr("default_expense_type");
  long long row = kFirstRow;
  for (auto item : receipt_infos) {
    py::object rec = py::reinterpret_borrow<py::object>(item);
    // The formatting and the description are called on self, and each receipt uses the object's
    // own conf and default expense type.
    py::object date = self.attr("format_date_slash")(get(rec, "date", py::none()));
    py::object desc = self.attr("build_description")(rec, "conf_dict"_a = self.attr("conf"),
                                                     "filename"_a = get(rec, "filename", py::none()));
    py::object amount = self.attr("format_amount_num")(get(rec, "total", py::none()));
    pkg->write(row, 13, date, kCentred);
    pkg->write(row, 14, expense_type, kLeft);
    pkg->write(row, 16, desc, kLeftWrapped);
    pkg->write(row, 17, amount, kCentred);
    row += kRowStep;
  }
  // Entries of an earlier, longer run would be added to this claim: they go, block by block,
  // up to the first block that holds no such entry. A total below the entries, a label or a
  // formula is never cleared.
  for (; pkg->holds_entry(row); row += kRowStep) {
    // Cells inside a merged block or an array formula are skipped, never cleared.
    for (long long col : kEntryColumns) {
      if (pkg->blocked(row, col).empty()) pkg->clear(row, col);
    }
  }

  // Written next to the workbook and renamed into place: a failed save leaves the old file whole.
  bool saved =
      guarded([&] { pkg->save(path); },
              [&](const std::string& err) { log.error("❌ 儲存 Excel 失敗 " + shown_name(path) + ": " + err); });
  // When saving fails, the error is logged and false is returned.
  if (!saved) return false;
  log.info("🎉 [EXCEL] 成功更新 Excel 報表: " + shown_name(path));
  echo("🎉 成功寫入 Excel 報表: " + shown_name(path) + " (自 M5/N5/P5/Q5 依序寫入，間隔 3 列)");
  return true;
}

// Checks the workbook before a run: this returns quietly when the Excel libraries are missing or
// no workbook exists yet. It raises ValueError when a target cell is blocked or the workbook
// cannot be opened.
void check_expense_workbook(const py::object& self, long long count) {
  if (!truthy(module_attr("HAS_EXCEL_LIBS"))) return;
  const std::string path = tp::fspath(self.attr("output_excel"));
  if (!path_exists(path)) return;
  std::string problem;
  guarded(
      [&] {
        ExpensePackage pkg{py::str(path)};
        problem = hidden_target(pkg, path, count);
      },
      [&](const std::string& err) {
        // A workbook that cannot be read is reported with the same ValueError as a blocked cell,
        // with the reading error appended.
        problem = "The expense workbook '" + shown_name(path) + "' cannot take the entries from cell M5 on: " + err;
      });
  if (!problem.empty()) raise(PyExc_ValueError, problem);
}

}  // namespace page_weave
