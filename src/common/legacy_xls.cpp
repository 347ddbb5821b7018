#include "common/legacy_xls.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/limits.hpp"
#include "common/ooxml.hpp"
#include "common/text.hpp"

namespace tp {

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kReserved = 0xFFFFFFFA;  // this and above: no sector (end, free, table marks)
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr size_t kMiniSector = 64;
constexpr uint64_t kMiniCutoff = 4096;  // smaller streams lie in the mini stream
// A legacy sheet holds 65,536 rows and 256 columns.
constexpr uint64_t kSheetRows = 65536;
constexpr uint64_t kSheetCols = 256;
// What calamine keeps for each place of a sheet's range of values and of formulas, and for each
// cell it sets aside room for from the sheet's stated size (its cell type is 32 bytes, a text 24,
// a placed cell 40).
constexpr uint64_t kValueBytes = 32, kFormulaBytes = 24, kPlacedBytes = 40;

// What is wrong, said of the file; thrown inside the check, returned by it.
struct Refused {
  std::string why;
};
[[noreturn]] void damaged(const std::string& what) { throw Refused{"the file is damaged: " + what}; }

uint16_t u16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
}
uint32_t u32(std::string_view d, size_t at) { return u16(d, at) | static_cast<uint32_t>(u16(d, at + 2)) << 16; }
uint64_t u64(std::string_view d, size_t at) { return u32(d, at) | static_cast<uint64_t>(u32(d, at + 4)) << 32; }

std::string count(uint64_t n) { return thousands(static_cast<long long>(std::min<uint64_t>(n, INT64_MAX))); }

// The sectors of a compound file, and the chains through its tables.
class Container {
 public:
  Container(std::string_view file, size_t sector) : file_(file), size_(sector) {}

  // Whether sector `id` begins inside the file (the header takes the place of sector -1).
  bool holds(uint32_t id) const { return (static_cast<uint64_t>(id) + 1) * size_ < file_.size(); }
  // Its bytes; the last one may be cut short by the end of the file.
  std::string_view sector(uint32_t id) const {
    const uint64_t at = (static_cast<uint64_t>(id) + 1) * size_;
    return file_.substr(at, std::min<uint64_t>(size_, file_.size() - at));
  }
  size_t sector_size() const { return size_; }
  uint64_t sectors() const { return file_.size() / size_; }

  // The bytes of the chain that begins at `start`, as calamine gathers them: sector after sector
  // through `table` until the end mark or until `cap` bytes are there. `what` names the chain.
  // Damaged when it leads to a sector the file (or `units`, for mini sectors) does not hold, past
  // the table, or back to a sector it passed.
  std::string chain(uint32_t start, const std::vector<uint32_t>& table, uint64_t cap, const std::string& what,
                    std::string_view units = {}, size_t unit = 0) const {
    const bool mini = unit != 0;
    std::vector<bool> seen;
    std::string out;
    for (uint32_t id = start; id != kEndOfChain;) {
      std::string_view bytes;
      if (mini) {
        if (static_cast<uint64_t>(id) * unit >= units.size())
          damaged("the chain of " + what + " leads to mini sector " + count(id) +
                  ", which its mini stream does not hold");
        bytes = units.substr(static_cast<size_t>(id) * unit, std::min<size_t>(unit, units.size() - id * unit));
      } else {
        if (!holds(id))
          damaged("the sector chain of " + what + " leads to sector " + count(id) + ", which the file does not hold");
        bytes = sector(id);
      }
      if (seen.size() <= id) seen.resize(static_cast<size_t>(id) + 1, false);
      if (seen[id]) damaged("the sector chain of " + what + " runs in a loop");
      seen[id] = true;
      out.append(bytes.substr(0, static_cast<size_t>(std::min<uint64_t>(bytes.size(), cap - out.size()))));
      if (out.size() >= cap) break;
      if (id >= table.size())
        damaged("the sector chain of " + what + " leads to " + (mini ? "mini sector " : "sector ") + count(id) +
                ", which its " + (mini ? "mini sector table" : "sector table") + " does not cover");
      id = table[id];
    }
    return out;
  }

 private:
  std::string_view file_;
  size_t size_;
};

// A directory entry as calamine reads it: the name up to its first NUL, the first sector and the
// size (the low 32 bits only in a file of 512-byte sectors).
struct Entry {
  std::u16string name;
  uint32_t start;
  uint64_t size;
};

bool named(const Entry& e, std::string_view name) {
  if (e.name.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = e.name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    char n = name[i];
    if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
    if (c != static_cast<char16_t>(n)) return false;
  }
  return true;
}

// The workbook stream's records as calamine walks them: a record, then any CONTINUE records that
// follow it (part of it). nullopt at the end of the bytes or at a record cut off (where calamine
// stops with an error).
struct Record {
  uint16_t type;
  std::string_view data;
};
class Records {
 public:
  Records(std::string_view stream, size_t at) : stream_(stream), at_(at) {}
  std::optional<Record> next() {
    if (at_ + 4 > stream_.size()) return std::nullopt;
    const uint16_t type = u16(stream_, at_);
    const size_t len = u16(stream_, at_ + 2);
    if (at_ + 4 + len > stream_.size()) return std::nullopt;
    Record r{type, stream_.substr(at_ + 4, len)};
    at_ += 4 + len;
    while (at_ + 4 < stream_.size() && u16(stream_, at_) == 0x003C) {
      const size_t more = u16(stream_, at_ + 2);
      if (at_ + 4 + more > stream_.size()) return std::nullopt;
      at_ += 4 + more;
    }
    return r;
  }
  size_t at() const { return at_; }

 private:
  std::string_view stream_;
  size_t at_;
};

// A sheet's name as its BoundSheet8 record holds it (8-bit or UTF-16 characters), as UTF-8.
std::string sheet_name(std::string_view data) {
  if (data.size() < 8) return "?";
  const size_t chars = static_cast<unsigned char>(data[6]);
  const bool wide = (data[7] & 1) != 0;
  std::string out;
  for (size_t i = 0; i < chars; ++i) {
    const size_t at = 8 + i * (wide ? 2 : 1);
    if (at + (wide ? 2 : 1) > data.size()) break;
    char32_t c = wide ? u16(data, at) : static_cast<unsigned char>(data[at]);
    if (c >= 0xD800 && c < 0xE000) c = '?';
    append_utf8(out, c);
  }
  return out;
}

// The places a sheet's records fill, as calamine's range of them will span.
struct Span {
  bool any = false;
  uint32_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
  void add(uint32_t row, uint32_t col) {
    if (!any) {
      first_row = last_row = row;
      first_col = last_col = col;
      any = true;
      return;
    }
    first_row = std::min(first_row, row);
    last_row = std::max(last_row, row);
    first_col = std::min(first_col, col);
    last_col = std::max(last_col, col);
  }
  uint64_t places() const {
    return any ? (static_cast<uint64_t>(last_row) - first_row + 1) * (static_cast<uint64_t>(last_col) - first_col + 1)
               : 0;
  }
};

// Walks one sheet's records from `at` as calamine does (nested substreams, such as an embedded
// chart, skipped) and adds what calamine keeps for it to `kept`; returns where the walk ended.
size_t walk_sheet(std::string_view stream, size_t at, const std::string& name, uint64_t& kept) {
  const std::string sheet = "its sheet '" + name + "'";
  Records records(stream, at);
  Span values, formulas;
  bool seen_bof = false;
  size_t depth = 0;
  auto cell = [&](uint32_t row, uint32_t col, Span& span) {
    if (col >= kSheetCols)
      damaged(sheet + " has a cell in column " + count(col + 1ULL) + " (row " + count(row + 1ULL) +
              "), beyond the 256 columns of a legacy sheet");
    span.add(row, col);
  };
  while (auto r = records.next()) {
    const std::string_view d = r->data;
    if (depth > 0) {
      if (r->type == 0x0809) ++depth;
      if (r->type == 0x000A) --depth;
      continue;
    }
    if (r->type == 0x000A) break;
    switch (r->type) {
      case 0x0809:
        if (seen_bof) ++depth;
        seen_bof = true;
        break;
      case 0x0200: {  // DIMENSIONS: calamine sets aside room for every place it states
        uint32_t first_row, last_row, first_col, last_col;
        if (d.size() == 10) {
          first_row = u16(d, 0), last_row = u16(d, 2), first_col = u16(d, 4), last_col = u16(d, 6);
        } else if (d.size() == 14 || d.size() == 16) {
          first_row = u32(d, 0), last_row = u32(d, 4), first_col = u16(d, 8), last_col = u16(d, 10);
        } else {
          return records.at();  // calamine stops there with an error
        }
        if (first_col > 0xFF || last_col < first_col) first_col = 0;
        uint32_t rows = 1, cols = 1;  // calamine's own arithmetic, in 32 bits
        if (last_row >= 1 && last_col >= 1) {
          rows = last_row - 1 - first_row + 1;
          cols = last_col - 1 - first_col + 1;
        }
        if (static_cast<uint64_t>(rows) * cols > kSheetRows * kSheetCols)
          damaged(sheet + " states a size of " + count(rows) + " rows and " + count(cols) +
                  " columns, more than a legacy sheet has (65,536 rows and 256 columns)");
        break;
      }
      case 0x0203:  // NUMBER
      case 0x0204:  // LABEL
      case 0x00D6:  // RSTRING
      case 0x0205:  // BOOLERR
      case 0x027E:  // RK
      case 0x00FD:  // LABELSST
        if (d.size() >= 4) cell(u16(d, 0), u16(d, 2), values);
        break;
      case 0x0006:  // FORMULA: its value, and the formula's text
        if (d.size() >= 20) {
          cell(u16(d, 0), u16(d, 2), values);
          formulas.add(u16(d, 0), u16(d, 2));
        }
        break;
      case 0x00BD: {  // MULRK: one row, a run of columns
        if (d.size() < 6) break;
        const uint32_t first = u16(d, 2), last = u16(d, d.size() - 2);
        if (last < first || d.size() != 6 + 6 * (static_cast<size_t>(last) - first + 1)) break;
        cell(u16(d, 0), first, values);
        cell(u16(d, 0), last, values);
        break;
      }
      default:
        break;
    }
  }
  kept += values.places() * kValueBytes + formulas.places() * kFormulaBytes;
  return records.at();
}

// The workbook stream: its sheets, where they begin and how much calamine keeps of them.
void check_workbook_stream(std::string_view stream) {
  struct Sheet {
    size_t at;
    std::string name;
  };
  std::vector<Sheet> sheets;
  Records globals(stream, 0);
  while (auto r = globals.next()) {
    if (r->type == 0x000A) break;
    // FILEPASS: the workbook is encrypted; calamine reads no further.
    if (r->type == 0x002F && r->data.size() >= 2 && u16(r->data, 0) != 0) throw Refused{ooxml::kEncrypted};
    if (r->type == 0x0085 && r->data.size() >= 4) sheets.push_back({u32(r->data, 0), sheet_name(r->data)});
  }
  // Sound sheets lie one after another; each is walked once (two that share their records would
  // have calamine keep them twice, and walk them again for every sheet that points there).
  std::vector<Sheet> by_place = sheets;
  std::stable_sort(by_place.begin(), by_place.end(), [](const Sheet& a, const Sheet& b) { return a.at < b.at; });
  uint64_t kept = 0;
  for (size_t i = 0; i < by_place.size(); ++i) {
    const Sheet& s = by_place[i];
    if (s.at > stream.size())
      damaged("its sheet '" + s.name + "' begins at byte " + count(s.at) + ", beyond the end of its workbook stream (" +
              count(stream.size()) + " bytes)");
    if (i + 1 < by_place.size() && by_place[i + 1].at == s.at)
      damaged("its sheets '" + s.name + "' and '" + by_place[i + 1].name + "' begin at one place");
    const size_t end = walk_sheet(stream, s.at, s.name, kept);
    if (i + 1 < by_place.size() && end > by_place[i + 1].at)
      damaged("its sheet '" + s.name + "' runs into its sheet '" + by_place[i + 1].name + "'");
    if (kept > kPackageMaxBytes)
      throw Refused{"looks like a workbook bomb and is not opened: its sheets span more than " +
                    megabytes(static_cast<long long>(kPackageMaxBytes)) + " of cells in total"};
  }
}

}  // namespace

std::string legacy_workbook_problem(std::string_view file) {
  try {
    const std::string_view magic = ooxml::kCompoundFileMagic;
    if (file.size() < 512 || file.substr(0, 8) != magic) {
      if (file.substr(0, 4) == magic.substr(0, 4))
        damaged("its compound-file header is " + std::string(file.size() < 512 ? "cut off" : "not one"));
      return "";  // no compound file: calamine says what it is not
    }
    const uint16_t shift = u16(file, 30);
    if (shift != 9 && shift != 12)
      damaged("its compound-file header gives a sector size of 2^" + std::to_string(shift) +
              " bytes (only 512 and 4,096 are known)");
    if (u16(file, 32) != 6) damaged("its compound-file header gives a mini sector size other than 64 bytes");
    const size_t size = size_t{1} << shift;
    if (file.size() < size) damaged("its compound-file header is cut off");
    const Container c(file, size);

    // The table of sector tables (DIFAT): 109 places in the header, then a chain of sectors
    // whose last entry leads to the next one.
    std::vector<uint32_t> difat;
    for (size_t at = 76; at < 512; at += 4) difat.push_back(u32(file, at));
    std::vector<bool> passed;
    for (uint32_t id = u32(file, 68); id < kReserved;) {
      if (!c.holds(id))
        damaged("its table of sector tables (DIFAT) leads to sector " + count(id) + ", which the file does not hold");
      if (passed.size() <= id) passed.resize(static_cast<size_t>(id) + 1, false);
      if (passed[id]) damaged("its table of sector tables (DIFAT) runs in a loop");
      passed[id] = true;
      const std::string_view s = c.sector(id);
      if (s.size() < 4) damaged("its table of sector tables (DIFAT) is cut off");
      for (size_t at = 0; at + 4 <= s.size(); at += 4) difat.push_back(u32(s, at));
      id = difat.back();
      difat.pop_back();
    }
    // The sector table (FAT), from the sectors the DIFAT lists, inside the file. A sector listed
    // again is read again: at most as many as the file has sectors (and the header's 109
    // places, which some writers fill with zeros) are read.
    std::vector<uint32_t> fat;
    uint64_t listed = 0;
    for (uint32_t id : difat) {
      if (id >= kDifSect) continue;
      if (!c.holds(id))
        damaged("its sector table (FAT) lies in sector " + count(id) + ", which the file does not hold");
      if (++listed > c.sectors() + 109)
        damaged("its sector table (FAT) is said to span more sectors than the file has (" + count(c.sectors()) + ")");
      const std::string_view s = c.sector(id);
      for (size_t at = 0; at + 4 <= s.size(); at += 4) fat.push_back(u32(s, at));
    }

    // The directory, read to its end.
    const std::string dir = c.chain(u32(file, 48), fat, UINT64_MAX, "its directory");
    std::vector<Entry> entries;
    for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
      Entry e;
      for (size_t i = 0; i < 64; i += 2) {
        const char16_t ch = u16(dir, at + i);
        if (ch == 0) break;
        e.name += ch;
      }
      e.start = u32(dir, at + 116);
      e.size = size == 512 ? u32(dir, at + 120) : u64(dir, at + 120);
      entries.push_back(std::move(e));
    }
    if (entries.empty()) damaged("its directory is empty");
    auto too_large = [&](const Entry& e, const std::string& what) {
      if (e.size > file.size())
        damaged(what + " declares " + count(e.size / 1024) + " KB, more than the whole file holds");
    };

    // The mini stream (in the root entry's chain) and its table, when the file has one.
    std::string mini;
    std::vector<uint32_t> mini_fat;
    if (u32(file, 64) > 0) {
      too_large(entries[0], "its mini stream");
      mini = c.chain(entries[0].start, fat, entries[0].size, "its mini stream");
      const std::string table =
          c.chain(u32(file, 60), fat, static_cast<uint64_t>(u32(file, 64)) * size, "its mini sector table");
      for (size_t at = 0; at + 4 <= table.size(); at += 4) mini_fat.push_back(u32(table, at));
    }

    // The workbook stream (named "Workbook", or "Book" in Excel 95 files).
    const Entry* book = nullptr;
    for (const char* name : {"Workbook", "Book"}) {
      for (const auto& e : entries) {
        if (named(e, name)) {
          book = &e;
          break;
        }
      }
      if (book != nullptr) break;
    }
    if (book == nullptr) return "";  // calamine says it finds no workbook in it
    const std::string what = "its workbook stream";
    too_large(*book, what);
    const std::string stream = book->size < kMiniCutoff
                                   ? c.chain(book->start, mini_fat, book->size, what, mini, kMiniSector)
                                   : c.chain(book->start, fat, book->size, what);
    check_workbook_stream(stream);
    return "";
  } catch (const Refused& r) {
    return r.why;
  }
}

}  // namespace tp
