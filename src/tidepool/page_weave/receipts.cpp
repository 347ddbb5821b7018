// Receipts: what the text of a receipt PDF says, the standard name built from it, and
// the renaming of the receipts of the input folder.
#include <array>
#include <utility>
#include <vector>

#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "tidepool/page_weave/page_weave.hpp"

using namespace pybind11::literals;

namespace page_weave {

using namespace tp;

namespace {

// A time, like a date, stands between non-digits ("31:20" inside "en16931:2017" is none) and
// exists (see first_time).
const Regex kTimeSameLine(R"(((?:上午|下午|AM|PM)?\s*(?<!\d)\d{1,2}:\d{2}(?!\d)(?:\s*(?:AM|PM))?))");
const Regex kTimeNextLine(R"(^((?:上午|下午|AM|PM)?\s*(?<!\d)\d{1,2}:\d{2}(?!\d)(?:\s*(?:AM|PM))?)$)");
const Regex kTimeText(R"(((?:上午|下午|AM|PM)\s*(?<!\d)\d{1,2}:\d{2}(?!\d)|(?<!\d)\d{1,2}:\d{2}(?!\d)\s*(?:AM|PM)?))");
const Regex kTotal(R"(總計\s*[:：]?\s*[\$NT\$￥]*\s*([\d,]+(?:\.\d{1,2})?))");
const Regex kDollar(R"([\$]([\d,]+(?:\.\d{1,2})?))");
// A line that says it holds the date.
const Regex kDateLabel(R"(\bdate[ds]?\b|日期)", Regex::IGNORECASE());
const Regex kShortTime(R"(((?:上午|下午|AM|PM)?\s*(?<!\d)\d{1,2}:\d{2}(?!\d)))");
const Regex kRegion(
    R"((?:Taiwan|台灣|臺北|台北|新北|桃園|台中|臺中|台南|臺南|高雄|基隆|新竹|苗栗|彰化|南投|雲林|嘉義|屏東|宜蘭|花蓮|台東|臺東))");

const char* const kRoadWords[] = {"路", "街", "大道", "巷", "弄", "號", "段", "Station", "Zhan", "District"};
const char* const kExcludeAddrKws[] = {"由",   "車輛年份", "駕駛執業",  "想查看", "行程詳細資訊",
                                       "Uber", "感謝",     "Apple Pay", "款項",   "審查"};

// The hour and minute of the file name.
const Regex kNameTime(R"((\d{1,2}):(\d{2}))");

bool contains_any(const std::string& text, const char* const* words, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text.find(words[i]) != std::string::npos) return true;
  }
  return false;
}

// int(group) with Python's rules (any Unicode decimal digit).
long long int_group(const py::object& m, int n) { return py::int_(m.attr("group")(n)).cast<long long>(); }

std::string two_digits(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

// The first match of the pattern (group 1 the time) whose time exists: hours 0 to 23,
// minutes 0 to 59. None when there is none.
py::object first_time(const Regex& pattern, const py::str& text) {
  for (const py::object& m : pattern.finditer(text)) {
    py::object hm = kNameTime.search(py::str(group(m, 1)));
    if (!hm.is_none() && int_group(hm, 1) <= 23 && int_group(hm, 2) <= 59) return m;
  }
  return py::none();
}

// The text of a page as UTF-8: what cannot be encoded (a lone surrogate that the PDF library
// returns for a glyph it cannot map) becomes "?", and the rest of the page is read.
std::string page_text(const py::handle& text) {
  return py::bytes(py::str(text).attr("encode")("utf-8", "replace")).cast<std::string>();
}

// A key with a value: neither no value nor the empty text.
py::object value_of(const py::object& info, const char* key) {
  py::object v = get(info, key, py::none());
  if (v.is_none() || (py::isinstance<py::str>(v) && py::len(v) == 0)) return py::none();
  return v;
}

// The run in progress, whose receipts are read once; null outside a run.
RunReceipts* active_run = nullptr;

// (device, inode, size, modification time) of a stat result.
std::array<long long, 4> identity(const py::object& st) {
  return {st.attr("st_dev").cast<long long>(), st.attr("st_ino").cast<long long>(),
          st.attr("st_size").cast<long long>(), st.attr("st_mtime_ns").cast<long long>()};
}

// A copy that the caller may change without touching what the run keeps.
py::dict copy_info(const py::object& info) {
  py::dict out(info);
  if (out.contains("addresses")) out["addresses"] = py::list(out["addresses"]);
  return out;
}

}  // namespace

// ------------------------------------------------------------------ reading a receipt

RunReceipts::RunReceipts() : outer_(active_run) { active_run = this; }
RunReceipts::~RunReceipts() { active_run = outer_; }
RunReceipts* RunReceipts::active() { return active_run; }

RunReceipts::Receipt* RunReceipts::find(const py::object& pdf_path) {
  py::object st;
  try {
    st = mod("os").attr("stat")(pdf_path);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    return nullptr;
  }
  auto it = receipts_.find(identity(st));
  return it == receipts_.end() ? nullptr : &it->second;
}

RunReceipts::Receipt& RunReceipts::load(const py::object& pdf_path) {
  if (Receipt* known = find(pdf_path)) return *known;
  auto [data, st] = tp::read_bytes_with_stat(tp::fspath(pdf_path));
  Receipt& r = receipts_[identity(st)];
  r.data = data;
  return r;
}

py::object RunReceipts::Receipt::pdf() {
  if (!reader) reader = mod("pypdf").attr("PdfReader")(mod("io").attr("BytesIO")(data));
  return reader;
}

std::string RunReceipts::Receipt::digest() {
  if (sha256.empty()) sha256 = str(mod("hashlib").attr("sha256")(data).attr("hexdigest")());
  return sha256;
}

// ------------------------------------------------------------------ extraction

py::dict read_receipt_info(const py::object& pdf_path, std::string& error) {
  py::dict info;
  for (const char* key : {"date", "time", "datetime", "total", "pickup_address", "dropoff_address", "address"}) {
    info[key] = py::none();
  }
  info["addresses"] = py::list();

  RunReceipts* run = RunReceipts::active();
  RunReceipts::Receipt* kept = nullptr;
  guarded(
      [&] {
        py::object reader;
        if (run) {
          kept = &run->load(pdf_path);
          if (kept->info) {
            info = copy_info(kept->info);
            error = kept->read_error;  // told when it was read
            return;
          }
          reader = kept->pdf();
        } else {
          reader = mod("pypdf").attr("PdfReader")(mod("io").attr("BytesIO")(tp::read_bytes(tp::fspath(pdf_path))));
        }
        std::string full_text;
        bool first = true;
        for (auto page : reader.attr("pages")) {
          py::object text = page.attr("extract_text")();
          if (!first) full_text += "\n";
          first = false;
          if (!text.is_none()) full_text += page_text(text);
        }
        const py::str full(full_text);

        std::vector<std::string> lines;
        for (auto piece : full.attr("splitlines")()) {
          std::string line = str(py::reinterpret_borrow<py::str>(piece).attr("strip")());
          if (!line.empty()) lines.push_back(line);
        }

        // The date, and the time beside it: from the first line that holds a date, unless a
        // later line says it is the date ("Invoice Date: ...", "日期", or such a label alone on
        // the line above it) while the first does not.
        std::vector<std::pair<size_t, ReceiptDate>> candidates;
        for (size_t i = 0; i < lines.size(); ++i) {
          if (auto found = find_full_date(py::str(lines[i]))) candidates.emplace_back(i, *found);
        }
        auto says_date = [&](size_t i) {
          if (kDateLabel.contains(lines[i])) return true;
          return i > 0 && kDateLabel.contains(lines[i - 1]) && !find_full_date(py::str(lines[i - 1]));
        };
        py::object date = py::none(), time = py::none();
        if (!candidates.empty()) {
          auto chosen = candidates.front();
          for (const auto& c : candidates) {
            if (says_date(c.first)) {
              chosen = c;
              break;
            }
          }
          const size_t i = chosen.first;
          date = py::str(strip(chosen.second.text));
          py::object t = first_time(kTimeSameLine, py::str(lines[i]));
          if (t.is_none() && i + 1 < lines.size()) t = first_time(kTimeNextLine, py::str(lines[i + 1]));
          if (!t.is_none()) time = py::str(strip(group(t, 1)));
        }
        if (time.is_none()) {
          py::object t = first_time(kTimeText, full);
          if (!t.is_none()) time = py::str(strip(group(t, 1)));
        }
        info["date"] = date;
        info["time"] = time;
        if (!date.is_none()) info["datetime"] = time.is_none() ? date : py::str(str(date) + " " + str(time));

        py::object total = kTotal.search(full);
        if (total.is_none()) total = kDollar.search(full);
        if (!total.is_none()) info["total"] = py::str(strip(group(total, 1)));

        // Address lines: right after a short time line, or naming a place and a road.
        std::vector<std::string> addresses;
        for (size_t i = 0; i < lines.size(); ++i) {
          const std::string& line = lines[i];
          bool is_after_time =
              i > 0 && !first_time(kShortTime, py::str(lines[i - 1])).is_none() && py::len(py::str(lines[i - 1])) <= 14;
          bool has_addr_kw = kRegion.contains(line);
          bool has_road_kw = contains_any(line, kRoadWords, std::size(kRoadWords));
          bool is_excluded = contains_any(line, kExcludeAddrKws, std::size(kExcludeAddrKws)) ||
                             starts_with(line, "Thanks") || starts_with(line, "Thank you");
          if (is_excluded) continue;
          if (!(is_after_time || (has_addr_kw && has_road_kw))) continue;
          if (std::find(addresses.begin(), addresses.end(), line) == addresses.end()) addresses.push_back(line);
        }
        info["addresses"] = py::cast(addresses);
        if (addresses.size() >= 2) {
          info["pickup_address"] = addresses[0];
          info["dropoff_address"] = addresses[1];
          info["address"] = addresses[0] + " -> " + addresses[1];
        } else if (addresses.size() == 1) {
          info["pickup_address"] = addresses[0];
          info["address"] = addresses[0];
        }
        if (kept) kept->info = copy_info(info);
      },
      [&](const std::string& err) {
        error = err;
        log.error("❌ 擷取收據資訊失敗 " + shown_name(pdf_path) + ": " + err);
        // The run counts the receipt as failed; what was read before the error is kept.
        if (kept) {
          kept->read_error = err;
          kept->info = copy_info(info);
        }
      });
  return info;
}

py::dict extract_receipt_info(const py::object& pdf_path) {
  std::string error;
  return read_receipt_info(pdf_path, error);
}

std::string planned_receipt_name(const py::object& pdf_path) {
  std::string error;
  py::dict info = read_receipt_info(pdf_path, error);
  return proposed_receipt_name(module_attr("PageWeaver"), info, basename(path_text(pdf_path)));
}

// ------------------------------------------------------------------ file name

std::string generate_receipt_filename(const py::object& info, const py::object& /*fallback_name*/) {
  std::string mmdd = "0000";
  if (py::object date = value_of(info, "date"); !date.is_none()) {
    if (auto d = find_month_day(py::str(date))) mmdd = two_digits(d->month) + two_digits(d->day);
  }

  std::string hhmm = "0000";
  if (py::object time = value_of(info, "time"); !time.is_none()) {
    py::str t(time);
    const std::string text = str(t), upper = str(t.attr("upper")());
    const bool is_pm = text.find("下午") != std::string::npos || upper.find("PM") != std::string::npos;
    const bool is_am = text.find("上午") != std::string::npos || upper.find("AM") != std::string::npos;
    py::object m = kNameTime.search(t);
    if (!m.is_none()) {
      long long hour = int_group(m, 1), minute = int_group(m, 2);
      if (is_pm && hour < 12) {
        hour += 12;
      } else if (is_am && hour == 12) {
        hour = 0;
      }
      hhmm = two_digits(hour) + two_digits(minute);
    }
  }

  std::string amt = "0";
  if (py::object total = value_of(info, "total"); !total.is_none()) {
    const std::string cleaned = strip(replace_all(replace_all(str(total), ",", ""), "$", ""));
    py::object number = read_number(cleaned);
    if (number.is_none()) {
      amt = cleaned;
    } else if (number.attr("is_integer")().cast<bool>()) {
      amt = str(py::int_(number));
    } else {
      amt = replace_all(str(py::repr(number)), ".", "_");
    }
  }
  return "receipt_" + mmdd + "_" + hhmm + "_" + amt + ".pdf";
}

std::string proposed_receipt_name(const py::object& cls, const py::object& info, const std::string& old_name) {
  // A name made of nothing would hide which file this was.
  if (value_of(info, "date").is_none() && value_of(info, "time").is_none() && value_of(info, "total").is_none())
    return "";
  return str(cls.attr("generate_receipt_filename")(info, "fallback_name"_a = old_name));
}

// ------------------------------------------------------------------ renaming

py::tuple rename_receipt_file(const py::object& cls, const py::object& pdf_path, bool dry_run) {
  const std::string path = tp::fspath(pdf_path);
  if (!path_exists(path)) {
    log.error("❌ 檔案不存在: " + shown_name(path));
    return py::make_tuple(false, pdf_path);
  }
  py::object info = cls.attr("extract_receipt_info")(pdf_path);
  const std::string old_name = basename(path);
  const std::string new_filename = proposed_receipt_name(cls, info, old_name);
  if (new_filename.empty()) {
    log.warning(std::string("⚠️ ") + kKeepsItsName + ": " + shown_name(old_name));
    return py::make_tuple(false, pdf_path);
  }
  const std::string new_filepath = path_join(dirname(path), new_filename);

  if (absolute_where_possible(path) == absolute_where_possible(new_filepath)) {
    log.info("ℹ️ 檔名已相符，無需更名: " + shown_name(new_filename));
    return py::make_tuple(false, pdf_path);
  }
  if (dry_run) {
    log.info("🔍 [預覽更名] " + shown_name(old_name) + " -> " + shown_name(new_filename));
    return py::make_tuple(true, new_filepath);
  }
  // One step that fails when the target exists: a file that holds the name is never replaced.
  bool taken = false;
  bool ok = guarded(
      [&] {
        try {
          rename_no_replace(path, new_filepath);
        } catch (py::error_already_set& e) {
          taken = e.matches(PyExc_FileExistsError);
          throw;
        }
      },
      [&](const std::string& err) {
        log.error("❌ 更名失敗 " + shown_name(path) + " -> " + shown_name(new_filepath) + ": " + err);
      });
  if (!ok) {
    // A name taken by another receipt (the same ride twice) keeps this one's name, as it
    // should; any other failure fails the run, which names the receipt last.
    if (!taken && RunReceipts::active()) RunReceipts::active()->failed_renames.push_back(old_name);
    return py::make_tuple(false, pdf_path);
  }
  log.info("🎉 更名成功: " + shown_name(old_name) + " -> " + shown_name(new_filename));
  return py::make_tuple(true, new_filepath);
}

void rename_input_folder_files(const py::object& self, bool dry_run) {
  py::tuple listed = self.attr("get_file_list")();
  py::list pdf_paths(listed[0]);
  if (py::len(pdf_paths) == 0) {
    log.warning("⚠️ 找不到可更名的 PDF 檔案。");
    return;
  }
  echo("🔄 開始批次更名 (" + std::to_string(py::len(pdf_paths)) + " 個檔案)...");
  for (auto f : pdf_paths) {
    py::object f_path = py::reinterpret_borrow<py::object>(f);
    const std::string old_base = shown_name(mod("os").attr("path").attr("basename")(f_path));
    if (!is_utf8_name(f_path)) {
      // Not renamed, and not read later either: the run names it among its failed receipts.
      log.error("❌ 更名失敗 " + shown_name(f_path) + ": " + kNotUtf8Name);
      if (RunReceipts::active()) RunReceipts::active()->failed_renames.push_back(old_base);
      echo("  ℹ️ " + old_base + " (略過或未變更)");
      continue;
    }
    py::tuple result = self.attr("rename_receipt_file")(f_path, "dry_run"_a = dry_run);
    if (truthy(result[0])) {
      echo("  ✅ " + old_base + " -> " + shown_name(basename(tp::fspath(result[1]))));
    } else {
      echo("  ℹ️ " + old_base + " (略過或未變更)");
    }
  }
}

}  // namespace page_weave
