// The expense side of a receipt: place labels for its addresses, the route description,
// the date and amount in the workbook's forms, and the entries of the expense workbook.
#include <cstdio>
#include <optional>

#include "page_weave.hpp"

namespace page_weave {

using namespace tp;

namespace {

const Regex kYmd(R"((\d{4})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日)");
const Regex kNumericDate(R"((\d{4})[/-](\d{1,2})[/-](\d{1,2}))");
// Ordinary decimal notation: sign, digits with an optional fraction, optional exponent.
const Regex kDecimal(R"(^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$)");
// The relationship openpyxl adds for a macro part, also when the package holds none.
const Regex kVbaRelationship(R"(<Relationship\b[^>]*/vbaProject"[^>]*/>)");

constexpr const char* kXlsxMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr const char* kXlsmMain = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
constexpr const char* kWorkbookRels = "xl/_rels/workbook.xml.rels";
constexpr const char* kVbaPart = "xl/vbaProject.bin";

std::string no_blanks(const std::string& text) { return replace_all(text, " ", ""); }

// The label of the first entry with a keyword that the address holds (blanks ignored).
std::optional<std::string> first_label(const py::object& addr_str, const py::object& mapping_dict) {
  if (!truthy(addr_str) || !truthy(mapping_dict)) return std::nullopt;
  if (!is_mapping(mapping_dict)) {
    raise(PyExc_TypeError, "The address mapping must map place labels to address keywords (a JSON object), not " +
                               type_name(mapping_dict));
  }
  const std::string address = no_blanks(str(addr_str));
  auto hits = [&](const py::handle& keyword) {
    return py::isinstance<py::str>(keyword) && address.find(no_blanks(str(keyword))) != std::string::npos;
  };
  for (auto item : mapping_dict.attr("items")()) {
    py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
    py::object keywords = entry[1];
    bool hit = false;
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
  return truthy(v) ? str(v) : std::string();
}

std::string date_text(long long y, long long m, long long d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld/%02lld/%02lld", y, m, d);
  return buf;
}

long long int_group(const py::object& m, int n) { return py::int_(m.attr("group")(n)).cast<long long>(); }

// After openpyxl's save of a workbook named .xlsm: the package says it is macro-enabled
// (a new workbook is otherwise a plain one under a macro name, which Excel refuses), and
// it names no macro part that it does not hold.
void make_macro_package(const std::string& path) {
  py::module_ zipfile = mod("zipfile");
  py::list infos;
  py::dict data;
  {
    py::object zin = zipfile.attr("ZipFile")(path);
    try {
      infos = zin.attr("infolist")();
      for (auto info : infos) data[info.attr("filename")] = zin.attr("read")(info);
    } catch (py::error_already_set&) {
      zin.attr("close")();
      throw;
    }
    zin.attr("close")();
  }
  bool changed = false;
  py::str ct_name("[Content_Types].xml");
  if (data.contains(ct_name)) {
    std::string ct = str(data[ct_name].attr("decode")("utf-8"));
    std::string fixed = replace_all(ct, kXlsxMain, kXlsmMain);
    if (fixed != ct) {
      data[ct_name] = py::str(fixed).attr("encode")("utf-8");
      changed = true;
    }
  }
  py::str rels_name(kWorkbookRels);
  if (!data.contains(py::str(kVbaPart)) && data.contains(rels_name)) {
    std::string rels = str(data[rels_name].attr("decode")("utf-8"));
    std::string fixed = kVbaRelationship.sub("", rels);
    if (fixed != rels) {
      data[rels_name] = py::str(fixed).attr("encode")("utf-8");
      changed = true;
    }
  }
  if (!changed) return;
  py::object zout = zipfile.attr("ZipFile")(path, "w", zipfile.attr("ZIP_DEFLATED"));
  try {
    for (auto info : infos) zout.attr("writestr")(info, data[info.attr("filename")]);
  } catch (py::error_already_set&) {
    zout.attr("close")();
    throw;
  }
  zout.attr("close")();
}

// A cell of an entry: its value (none leaves the content as it was), then its alignment.
// Text from a receipt is stored as text, never as a formula.
void write_cell(const py::object& ws, long long row, int column, const py::object& value, const py::object& alignment) {
  py::object cell = ws.attr("cell")("row"_a = row, "column"_a = column);
  if (!value.is_none()) {
    cell.attr("value") = value;
    if (py::isinstance<py::str>(value) && starts_with(str(value), "=")) cell.attr("data_type") = "s";
  }
  cell.attr("alignment") = alignment;
}

}  // namespace

// ------------------------------------------------------------------ addresses and description

std::string map_address(const py::object& addr_str, const py::object& mapping_dict) {
  if (!truthy(addr_str)) return "";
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
  py::object suffix_value = get(conf, "description_suffix", py::str("radar support"));
  const std::string suffix = truthy(suffix_value) ? str(suffix_value) : "";

  const std::string pickup = field(info, "pickup_address");
  const std::string dropoff = field(info, "dropoff_address");
  const std::string address = field(info, "address");
  const std::string file_part = truthy(filename) ? "檔案: " + str(filename) + " | " : "";

  if (pickup.empty() && dropoff.empty() && address.empty()) {
    log.error("❌ " + file_part + "未比對到公司名稱且無地址資訊！");
    return "";
  }
  if (!pickup.empty() && dropoff.empty()) log.error("❌ " + file_part + "未找到下車地點！(僅有起點: '" + pickup + "')");
  if (!dropoff.empty() && pickup.empty()) log.error("❌ " + file_part + "未找到上車地點！(僅有迄點: '" + dropoff + "')");

  const std::string mapped_pickup = str(cls.attr("map_address")(pickup, mapping));
  const std::string mapped_dropoff = str(cls.attr("map_address")(dropoff, mapping));
  auto matches = [&](const std::string& addr) { return truthy(cls.attr("check_address_match")(addr, mapping)); };
  if (!pickup.empty() && !matches(pickup))
    log.warning("⚠️ " + file_part + "未找到對應公司名稱 (起點: '" + pickup + "')");
  if (!dropoff.empty() && !matches(dropoff))
    log.warning("⚠️ " + file_part + "未找到對應公司名稱 (迄點: '" + dropoff + "')");
  if (pickup.empty() && dropoff.empty() && !matches(address)) {
    log.warning("⚠️ " + file_part + "未找到對應公司名稱 (地址: '" + address + "')");
  }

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
  if (!suffix.empty() && !route.empty()) return strip(route + " " + suffix);
  return route;
}

// ------------------------------------------------------------------ normalisation

std::string format_date_slash(const py::object& date_str) {
  if (!truthy(date_str)) return "";
  py::str text(date_str);
  py::object m = kYmd.search(text);
  if (m.is_none()) m = kNumericDate.search(text);
  if (m.is_none()) return str(text);
  return date_text(int_group(m, 1), int_group(m, 2), int_group(m, 3));
}

py::object read_number(const std::string& cleaned) {
  py::str text(cleaned);
  if (!kDecimal.contains(text)) return py::none();
  py::object value = py::float_(text);  // float() reads any Unicode decimal digit
  if (!mod("math").attr("isfinite")(value).cast<bool>()) return py::none();
  return value;
}

py::object format_amount_num(const py::object& amount_str) {
  if (!truthy(amount_str)) return py::int_(0);
  const std::string cleaned = strip(replace_all(replace_all(str(amount_str), ",", ""), "$", ""));
  py::object number = read_number(cleaned);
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

  py::module_ openpyxl = mod("openpyxl");
  py::object wb, ws;
  if (path_exists(path)) {
    bool loaded = guarded(
        [&] {
          wb = openpyxl.attr("load_workbook")(path, "keep_vba"_a = is_macro);
          ws = wb.attr("active");
          if (ws.is_none()) throw py::value_error("the workbook has no active sheet");
          log.info("📖 已成功載入現有 Excel 工具: " + path);
        },
        [&](const std::string& err) { log.error("❌ 載入現有 Excel 失敗 " + path + ": " + err); });
    if (!loaded) return false;
  } else {
    wb = openpyxl.attr("Workbook")();
    ws = wb.attr("active");
    ws.attr("title") = "PayList";
    log.warning("⚠️ 找不到現有的 " + path + "，已建立新活頁簿。");
  }

  // The macro parts that openpyxl keeps in memory are released on every way out.
  struct CloseArchive {
    py::object& wb;
    ~CloseArchive() {
      if (!wb || !py::hasattr(wb, "vba_archive")) return;
      py::object archive = wb.attr("vba_archive");
      if (archive.is_none()) return;
      PyObject *type, *value, *trace;
      PyErr_Fetch(&type, &value, &trace);  // an error on its way out stays the one reported
      try {
        archive.attr("close")();
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("closing the macro parts of a workbook");
      }
      PyErr_Restore(type, value, trace);
    }
  } close_archive{wb};

  py::object expense_type = self.attr("default_expense_type");
  py::object Alignment = mod("openpyxl.styles").attr("Alignment");
  long long row = 5;
  for (auto item : receipt_infos) {
    py::object rec = py::reinterpret_borrow<py::object>(item);
    py::object date = self.attr("format_date_slash")(get(rec, "date", py::none()));
    py::object desc = self.attr("build_description")(rec, "conf_dict"_a = self.attr("conf"),
                                                     "filename"_a = get(rec, "filename", py::none()));
    py::object amount = self.attr("format_amount_num")(get(rec, "total", py::none()));
    write_cell(ws, row, 13, date, Alignment("horizontal"_a = "center", "vertical"_a = "center"));
    write_cell(ws, row, 14, expense_type, Alignment("horizontal"_a = "left", "vertical"_a = "center"));
    write_cell(ws, row, 16, desc, Alignment("horizontal"_a = "left", "vertical"_a = "center", "wrap_text"_a = true));
    write_cell(ws, row, 17, amount, Alignment("horizontal"_a = "center", "vertical"_a = "center"));
    row += 3;
  }

  // Written next to the workbook and renamed into place: a failed save leaves the old file whole.
  bool saved = guarded(
      [&] {
        write_atomic(path, [&](const std::string& tmp) {
          wb.attr("save")(tmp);
          if (is_macro) make_macro_package(tmp);
        });
      },
      [&](const std::string& err) { log.error("❌ 儲存 Excel 失敗 " + path + ": " + err); });
  if (!saved) return false;
  log.info("🎉 [EXCEL] 成功更新 Excel 報表: " + path);
  echo("🎉 成功寫入 Excel 報表: " + path + " (自 M5/N5/P5/Q5 依序寫入，間隔 3 列)");
  return true;
}

}  // namespace page_weave
