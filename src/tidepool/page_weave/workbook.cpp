// The expense workbook as a package: the cells of the entries are written by editing the
// `<c>` elements of the sheet's XML, and every other member of the package is kept as it
// was (form controls, drawings, cross-sheet validations, printer settings, cached results,
// macros). Only the written cells, the formats their alignment needs and the workbook's
// recalculation flag change.
#include <array>
#include <map>
#include <memory>
#include <stdexcept>

#include "common/core.hpp"
#include "common/files.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "tidepool/page_weave/page_weave.hpp"

namespace page_weave {

using namespace tp;

namespace {

// Characters that an XML document (and so a workbook) cannot hold.
const Regex kIllegalXmlChars(R"([\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff])");

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the start tag that opens at `open` (the position of '<'): the index of its '>'.
size_t tag_end(const std::string& xml, size_t open) {
  char quote = 0;
  for (size_t i = open + 1; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  throw std::runtime_error("unterminated tag");
}

// The next element called `name` (no prefix) at or after `from`, or npos.
size_t find_element(const std::string& xml, const std::string& name, size_t from, size_t until = std::string::npos) {
  const std::string open = "<" + name;
  for (size_t at = xml.find(open, from); at != std::string::npos && at < until; at = xml.find(open, at + 1)) {
    const size_t after = at + open.size();
    if (after < xml.size() && (is_space(xml[after]) || xml[after] == '>' || xml[after] == '/')) return at;
  }
  return std::string::npos;
}

// Attributes of a start tag; names with their prefix as written.
std::optional<std::string> attr(const std::string& tag, const std::string& name) {
  size_t i = tag.find_first_of(" \t\r\n/>");
  while (i < tag.size()) {
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') break;
    const size_t name_start = i;
    while (i < tag.size() && tag[i] != '=' && !is_space(tag[i])) ++i;
    const std::string attr_name = tag.substr(name_start, i - name_start);
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '=')) ++i;
    if (i >= tag.size()) break;
    const char quote = tag[i];
    const size_t value_end = tag.find(quote, i + 1);
    if (value_end == std::string::npos) break;
    if (attr_name == name) return tag.substr(i + 1, value_end - i - 1);
    i = value_end + 1;
  }
  return std::nullopt;
}

// The same start tag with one attribute set (replaced in place, or added at the end).
std::string set_attr(const std::string& tag, const std::string& name, const std::string& value) {
  const std::string probe = " " + name + "=\"";
  size_t at = tag.find(probe);
  if (at != std::string::npos) {
    const size_t start = at + probe.size();
    const size_t end = tag.find('"', start);
    return tag.substr(0, start) + value + tag.substr(end);
  }
  size_t close = tag.size() - 1;  // the '>'
  if (close > 0 && tag[close - 1] == '/') --close;
  return tag.substr(0, close) + " " + name + "=\"" + value + "\"" + tag.substr(close);
}

std::string without_attr(const std::string& tag, const std::string& name) {
  const std::string probe = " " + name + "=\"";
  size_t at = tag.find(probe);
  if (at == std::string::npos) return tag;
  const size_t end = tag.find('"', at + probe.size());
  return tag.substr(0, at) + tag.substr(end + 1);
}

std::string column_letters(long long col) {
  std::string out;
  while (col > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    col = (col - 1) / 26;
  }
  return out;
}

// "M5" -> (13, 5); (0, 0) when the text is no cell reference.
std::pair<long long, long long> parse_ref(const std::string& ref) {
  long long col = 0, row = 0;
  size_t i = 0;
  while (i < ref.size() && ref[i] == '$') ++i;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
  }
  while (i < ref.size() && ref[i] == '$') ++i;
  for (; i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])); ++i) row = row * 10 + (ref[i] - '0');
  if (i != ref.size()) return {0, 0};
  return {col, row};
}

// An element from its start tag to the end of its content: (start, end) with end past the
// closing tag, or past "/>" for an empty element.
std::pair<size_t, size_t> element_span(const std::string& xml, size_t open, const std::string& name) {
  const size_t gt = tag_end(xml, open);
  if (xml[gt - 1] == '/') return {open, gt + 1};
  const std::string close = "</" + name + ">";
  const size_t end = xml.find(close, gt);
  if (end == std::string::npos) throw std::runtime_error("<" + name + "> is not closed");
  return {open, end + close.size()};
}

// A member path relative to a part's folder ("worksheets/sheet1.xml" from "xl/"), or absolute.
std::string resolve_target(const std::string& folder, const std::string& target) {
  std::string path = starts_with(target, "/") ? target.substr(1) : folder + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

std::string folder_of(const std::string& member) {
  const size_t slash = member.rfind('/');
  return slash == std::string::npos ? "" : member.substr(0, slash + 1);
}

std::string rels_of(const std::string& member) {
  const size_t slash = member.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : member.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? member : member.substr(slash + 1);
  return folder + "_rels/" + name + ".rels";
}

// (Id, Type, Target) of every relationship of a .rels part.
std::vector<std::array<std::string, 3>> relationships(const std::string& xml) {
  std::vector<std::array<std::string, 3>> out;
  for (size_t at = find_element(xml, "Relationship", 0); at != std::string::npos;
       at = find_element(xml, "Relationship", at + 1)) {
    const std::string tag = xml.substr(at, tag_end(xml, at) - at + 1);
    out.push_back({attr(tag, "Id").value_or(""), attr(tag, "Type").value_or(""), attr(tag, "Target").value_or("")});
  }
  return out;
}

constexpr const char* kXlsxMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr const char* kXlsmMain = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
const Regex kVbaRelationship(R"(<Relationship\b[^>]*/vbaProject"[^>]*/>)");

// Elements that follow <calcPr> in a workbook part, in schema order.
const char* const kAfterCalcPr[] = {
    "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
    "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst",     "x:extLst"};

}  // namespace

// ------------------------------------------------------------------ the sheet's rows and cells

// The rows of <sheetData>, each kept as the text it was read from until one of its cells changes.
struct ExpensePackage::Sheet {
  struct Cell {
    long long col;
    std::string xml;
  };
  struct Row {
    long long number;
    std::string start_tag;  // "<row ...>" (from a self-closing row: without the '/')
    std::vector<Cell> cells;
    std::string raw;  // the row as read; used while the row is unchanged
    bool changed = false;
  };
  std::string head, tail;  // before the first row (through <sheetData>), after the last one
  std::vector<Row> rows;
  bool changed = false;

  explicit Sheet(const std::string& xml) {
    size_t open = find_element(xml, "sheetData", 0);
    if (open == std::string::npos) throw std::runtime_error("the sheet has no <sheetData>");
    size_t gt = tag_end(xml, open);
    if (xml[gt - 1] == '/') {  // <sheetData/>: no rows yet
      head = xml.substr(0, open) + "<sheetData>";
      tail = "</sheetData>" + xml.substr(gt + 1);
      return;
    }
    head = xml.substr(0, gt + 1);
    const size_t data_end = xml.find("</sheetData>", gt);
    if (data_end == std::string::npos) throw std::runtime_error("<sheetData> is not closed");
    tail = xml.substr(data_end);
    size_t pos = gt + 1;
    long long last_row = 0;
    for (size_t r = find_element(xml, "row", pos, data_end); r != std::string::npos;
         r = find_element(xml, "row", pos, data_end)) {
      // Text between rows (white space) belongs to the row that follows.
      auto [start, end] = element_span(xml, r, "row");
      Row row;
      row.raw = xml.substr(pos, end - pos);
      const size_t row_gt = tag_end(xml, r);
      std::string tag = xml.substr(r, row_gt - r + 1);
      const bool empty = tag[tag.size() - 2] == '/';
      if (empty) tag = tag.substr(0, tag.size() - 2) + ">";
      row.start_tag = tag;
      row.number = std::stoll(attr(tag, "r").value_or(std::to_string(last_row + 1)));
      last_row = row.number;
      if (!empty) {
        long long last_col = 0;
        size_t cpos = row_gt + 1;
        const size_t row_close = end - std::string("</row>").size();
        for (size_t c = find_element(xml, "c", cpos, row_close); c != std::string::npos;
             c = find_element(xml, "c", cpos, row_close)) {
          auto [cs, ce] = element_span(xml, c, "c");
          std::string cell_xml = xml.substr(c, ce - c);
          const std::string cell_tag = xml.substr(c, tag_end(xml, c) - c + 1);
          long long col = last_col + 1;
          if (auto ref = attr(cell_tag, "r")) col = parse_ref(*ref).first;
          last_col = col;
          row.cells.push_back({col, cell_xml});
          cpos = ce;
        }
      }
      rows.push_back(std::move(row));
      pos = end;
    }
    tail = xml.substr(pos, data_end - pos) + tail;
  }

  Row& row(long long number) {
    auto it =
        std::lower_bound(rows.begin(), rows.end(), number, [](const Row& r, long long n) { return r.number < n; });
    if (it != rows.end() && it->number == number) return *it;
    Row fresh;
    fresh.number = number;
    fresh.start_tag = "<row r=\"" + std::to_string(number) + "\">";
    fresh.changed = true;
    return *rows.insert(it, std::move(fresh));
  }

  const Cell* find(long long number, long long col) const {
    auto it =
        std::lower_bound(rows.begin(), rows.end(), number, [](const Row& r, long long n) { return r.number < n; });
    if (it == rows.end() || it->number != number) return nullptr;
    for (const auto& cell : it->cells) {
      if (cell.col == col) return &cell;
    }
    return nullptr;
  }

  void put(long long number, long long col, const std::string& cell_xml) {
    Row& r = row(number);
    auto it = std::find_if(r.cells.begin(), r.cells.end(), [&](const Cell& c) { return c.col >= col; });
    if (it != r.cells.end() && it->col == col) {
      if (it->xml == cell_xml) return;
      it->xml = cell_xml;
    } else {
      r.cells.insert(it, {col, cell_xml});
    }
    r.changed = true;
    changed = true;
  }

  std::string xml() const {
    std::string out = head;
    for (const auto& r : rows) {
      if (!r.changed) {
        out += r.raw;
        continue;
      }
      // The white space that stood before the row stays in front of it.
      const size_t lead = r.raw.find('<');
      if (lead != std::string::npos) out += r.raw.substr(0, lead);
      out += r.start_tag;
      for (const auto& c : r.cells) out += c.xml;
      out += "</row>";
    }
    return out + tail;
  }
};

// ------------------------------------------------------------------ the package

ExpensePackage::ExpensePackage(const py::object& source) {
  py::module_ zipfile = mod("zipfile");
  py::object zin = zipfile.attr("ZipFile")(source);
  try {
    comment_ = zin.attr("comment");
    for (auto info : zin.attr("infolist")()) {
      members_.push_back({py::reinterpret_borrow<py::object>(info), zin.attr("read")(info)});
    }
  } catch (py::error_already_set&) {
    zin.attr("close")();
    throw;
  }
  zin.attr("close")();

  // The workbook part, its relationships and its active sheet.
  workbook_member_ = "xl/workbook.xml";
  if (auto root = text_of("_rels/.rels")) {
    for (const auto& rel : relationships(*root)) {
      if (ends_with(rel[1], "/officeDocument")) workbook_member_ = resolve_target("", rel[2]);
    }
  }
  auto workbook = text_of(workbook_member_);
  if (!workbook) throw std::runtime_error("it holds no workbook part (" + workbook_member_ + ")");
  auto rels = text_of(rels_of(workbook_member_));
  if (!rels) throw std::runtime_error("it holds no relationships of its workbook part");

  long long active = 0;
  if (size_t view = find_element(*workbook, "workbookView", 0); view != std::string::npos) {
    const std::string tag = workbook->substr(view, tag_end(*workbook, view) - view + 1);
    if (auto tab = attr(tag, "activeTab")) active = std::stoll(*tab);
  }
  std::vector<std::pair<std::string, std::string>> sheets;  // (name, relationship id)
  for (size_t at = find_element(*workbook, "sheet", 0); at != std::string::npos;
       at = find_element(*workbook, "sheet", at + 1)) {
    const std::string tag = workbook->substr(at, tag_end(*workbook, at) - at + 1);
    std::string rid;
    for (const char* key : {"r:id", "relationships:id"}) {
      if (auto v = attr(tag, key)) rid = *v;
    }
    sheets.emplace_back(attr(tag, "name").value_or(""), rid);
  }
  if (active < 0 || active >= static_cast<long long>(sheets.size()))
    throw std::runtime_error("its active sheet (number " + std::to_string(active + 1) + ") cannot be found");
  sheet_name_ = sheets[active].first;
  const std::string folder = folder_of(workbook_member_);
  for (const auto& rel : relationships(*rels)) {
    if (rel[0] == sheets[active].second && ends_with(rel[1], "/worksheet")) {
      sheet_member_ = resolve_target(folder, rel[2]);
    }
    if (ends_with(rel[1], "/styles")) styles_member_ = resolve_target(folder, rel[2]);
  }
  if (sheet_member_.empty() || !text_of(sheet_member_))
    throw std::runtime_error("its active sheet '" + sheet_name_ + "' cannot be found");
  sheet_ = std::make_shared<Sheet>(*text_of(sheet_member_));

  const std::string& sheet_xml = *text_of(sheet_member_);
  for (size_t at = find_element(sheet_xml, "mergeCell", 0); at != std::string::npos;
       at = find_element(sheet_xml, "mergeCell", at + 1)) {
    const std::string tag = sheet_xml.substr(at, tag_end(sheet_xml, at) - at + 1);
    const std::string ref = attr(tag, "ref").value_or("");
    const size_t colon = ref.find(':');
    if (colon == std::string::npos) continue;
    auto a = parse_ref(ref.substr(0, colon)), b = parse_ref(ref.substr(colon + 1));
    merged_.push_back({ref, a.first, a.second, b.first, b.second});
  }
}

std::optional<std::string> ExpensePackage::text_of(const std::string& member) const {
  for (const auto& m : members_) {
    if (str(m.info.attr("filename")) == member) return m.data.cast<std::string>();
  }
  return std::nullopt;
}

void ExpensePackage::set_member(const std::string& member, const std::string& text) {
  for (auto& m : members_) {
    if (str(m.info.attr("filename")) == member) {
      m.data = py::bytes(text);
      return;
    }
  }
  throw std::runtime_error("no member " + member);
}

std::string ExpensePackage::merged_block(long long row, long long col) const {
  for (const auto& m : merged_) {
    const bool inside = col >= m.col1 && col <= m.col2 && row >= m.row1 && row <= m.row2;
    if (inside && !(col == m.col1 && row == m.row1)) return m.ref;
  }
  return "";
}

std::string ExpensePackage::cell_ref(long long row, long long col) { return column_letters(col) + std::to_string(row); }

bool ExpensePackage::is_empty(long long row, long long col) const {
  const Sheet::Cell* cell = sheet_->find(row, col);
  if (!cell) return true;
  const std::string& x = cell->xml;
  return x.find("<v") == std::string::npos && x.find("<f") == std::string::npos && x.find("<is") == std::string::npos;
}

long long ExpensePackage::style_of(long long row, long long col) const {
  const Sheet::Cell* cell = sheet_->find(row, col);
  if (!cell) return 0;
  const std::string tag = cell->xml.substr(0, cell->xml.find('>') + 1);
  auto s = attr(tag, "s");
  return s ? std::stoll(*s) : 0;
}

// A format like the cell's own with the given alignment: an existing one that is the same,
// or a new one appended to the table. -1 when the package has no table of cell formats.
long long ExpensePackage::aligned_style(long long base, const std::string& alignment) {
  const std::string key = std::to_string(base) + "|" + alignment;
  if (auto it = style_cache_.find(key); it != style_cache_.end()) return it->second;
  if (styles_member_.empty()) return -1;
  auto styles = text_of(styles_member_);
  if (!styles) return -1;
  std::string xml = *styles;
  const size_t open = find_element(xml, "cellXfs", 0);
  if (open == std::string::npos) return -1;
  auto [start, end] = element_span(xml, open, "cellXfs");
  const size_t content = tag_end(xml, open) + 1;
  std::vector<std::string> xfs;
  for (size_t at = find_element(xml, "xf", content, end); at != std::string::npos;
       at = find_element(xml, "xf", at + 1, end)) {
    auto span = element_span(xml, at, "xf");
    xfs.push_back(xml.substr(span.first, span.second - span.first));
    at = span.second - 1;
  }
  if (base < 0 || base >= static_cast<long long>(xfs.size())) base = 0;
  std::string made;
  if (xfs.empty()) {
    made = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">" + alignment +
           "</xf>";
  } else {
    const std::string& xf = xfs[base];
    const size_t gt = xf.find('>');  // xf attributes hold no '>'
    std::string tag = xf.substr(0, gt + 1);
    std::string inner;
    if (tag[tag.size() - 2] == '/') {
      tag = tag.substr(0, tag.size() - 2) + ">";
    } else {
      inner = xf.substr(gt + 1, xf.size() - gt - 1 - std::string("</xf>").size());
      if (size_t a = find_element(inner, "alignment", 0); a != std::string::npos) {
        auto span = element_span(inner, a, "alignment");
        inner.erase(span.first, span.second - span.first);
      }
    }
    made = set_attr(tag, "applyAlignment", "1") + alignment + inner + "</xf>";
  }
  long long index = -1;
  for (size_t i = 0; i < xfs.size(); ++i) {
    if (xfs[i] == made) index = static_cast<long long>(i);
  }
  if (index < 0) {
    index = static_cast<long long>(xfs.size());
    const size_t close = end - std::string("</cellXfs>").size();
    if (xml[tag_end(xml, open) - 1] == '/') {
      // <cellXfs/>: the table gets its first format.
      const size_t gt = tag_end(xml, open);
      xml = xml.substr(0, gt - 1) + ">" + made + "</cellXfs>" + xml.substr(gt + 1);
    } else {
      xml.insert(close, made);
    }
    const size_t tag_close = tag_end(xml, open);
    const std::string tag = xml.substr(open, tag_close - open + 1);
    xml.replace(open, tag.size(), set_attr(tag, "count", std::to_string(index + 1)));
    set_member(styles_member_, xml);
  }
  style_cache_[key] = index;
  return index;
}

void ExpensePackage::write(long long row, long long col, const py::object& value, const std::string& alignment) {
  const std::string ref = cell_ref(row, col);
  const long long style = aligned_style(style_of(row, col), alignment);
  const Sheet::Cell* old = sheet_->find(row, col);
  std::string s_attr;
  if (style >= 0) {
    s_attr = " s=\"" + std::to_string(style) + "\"";
  } else if (long long s = style_of(row, col); s != 0) {
    s_attr = " s=\"" + std::to_string(s) + "\"";
  }
  std::string cell;
  if (value.is_none()) {
    // No value: the content stays, the alignment is set all the same.
    if (!old) {
      cell = "<c r=\"" + ref + "\"" + s_attr + "/>";
    } else {
      const size_t gt = old->xml.find('>');
      std::string tag = without_attr(old->xml.substr(0, gt + 1), "s");
      if (style >= 0) tag = set_attr(tag, "s", std::to_string(style));
      cell = tag + old->xml.substr(gt + 1);
    }
  } else if (py::isinstance<py::bool_>(value)) {
    cell = "<c r=\"" + ref + "\"" + s_attr + " t=\"b\"><v>" + (value.cast<bool>() ? "1" : "0") + "</v></c>";
  } else if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) {
    cell = "<c r=\"" + ref + "\"" + s_attr + "><v>" + str(py::repr(value)) + "</v></c>";
  } else {
    const std::string text = kIllegalXmlChars.sub("", py::str(value));
    if (text.empty()) {
      cell = "<c r=\"" + ref + "\"" + s_attr + "/>";
    } else {
      const bool keep_space = is_space(text.front()) || is_space(text.back());
      cell = "<c r=\"" + ref + "\"" + s_attr + " t=\"inlineStr\"><is><t" +
             (keep_space ? " xml:space=\"preserve\"" : "") + ">" + html_escape(text, false) + "</t></is></c>";
    }
  }
  sheet_->put(row, col, cell);
}

void ExpensePackage::clear(long long row, long long col) {
  if (is_empty(row, col)) return;
  const long long s = style_of(row, col);
  sheet_->put(row, col, "<c r=\"" + cell_ref(row, col) + "\"" + (s ? " s=\"" + std::to_string(s) + "\"" : "") + "/>");
}

void ExpensePackage::make_macro_enabled() {
  if (auto ct = text_of("[Content_Types].xml")) {
    std::string fixed = replace_all(*ct, kXlsxMain, kXlsmMain);
    if (fixed != *ct) set_member("[Content_Types].xml", fixed);
  }
  const std::string rels_name = rels_of(workbook_member_);
  if (!text_of("xl/vbaProject.bin")) {
    if (auto rels = text_of(rels_name)) {
      std::string fixed = kVbaRelationship.sub("", py::str(*rels));
      if (fixed != *rels) set_member(rels_name, fixed);
    }
  }
}

void ExpensePackage::recalculate_on_load() {
  std::string xml = *text_of(workbook_member_);
  if (size_t at = find_element(xml, "calcPr", 0); at != std::string::npos) {
    const size_t gt = tag_end(xml, at);
    const std::string tag = xml.substr(at, gt - at + 1);
    const std::string fixed = set_attr(tag, "fullCalcOnLoad", "1");
    if (fixed == tag) return;
    xml.replace(at, tag.size(), fixed);
  } else {
    size_t insert_at = xml.rfind("</workbook>");
    if (insert_at == std::string::npos) throw std::runtime_error("the workbook part is not closed");
    for (const char* name : kAfterCalcPr) {
      size_t found = find_element(xml, name, 0);
      if (found != std::string::npos && found < insert_at) insert_at = found;
    }
    xml.insert(insert_at, "<calcPr fullCalcOnLoad=\"1\"/>");
  }
  set_member(workbook_member_, xml);
}

void ExpensePackage::save(const std::string& path) {
  if (sheet_->changed) set_member(sheet_member_, sheet_->xml());
  recalculate_on_load();
  py::module_ zipfile = mod("zipfile");
  write_atomic(path, [&](const std::string& tmp) {
    py::object zout = zipfile.attr("ZipFile")(tmp, "w", zipfile.attr("ZIP_DEFLATED"));
    try {
      zout.attr("comment") = comment_;
      for (const auto& m : members_) zout.attr("writestr")(m.info, m.data);
    } catch (py::error_already_set&) {
      zout.attr("close")();
      throw;
    }
    zout.attr("close")();
  });
}

}  // namespace page_weave
