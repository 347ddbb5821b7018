// The expense workbook as a package: the cells of the entries are written by replacing or
// inserting those `<c>` elements in the text of the active sheet, found by the workbook
// layer's XML parser, and every other byte of the package is kept as it was (form controls,
// drawings, cross-sheet validations, printer settings, cached results, macros). Only the
// written cells, the formats their alignment needs, the sheet's stated size, the shared
// formulas whose first cell is overwritten, the workbook's recalculation flag and (when a
// formula is overwritten) the calculation chain change.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/core.hpp"
#include "common/files.hpp"
#include "common/ooxml.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/sheet_values.hpp"
#include "common/text.hpp"
#include "common/xml.hpp"
#include "tidepool/page_weave/page_weave.hpp"

using namespace pybind11::literals;

namespace page_weave {

using namespace tp;
namespace ox = tp::ooxml;

namespace {

// Characters that an XML document (and so a workbook) cannot hold.
const Regex kIllegalXmlChars(R"([\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff])");
const Regex kDateText(R"(^\s*\d{4}[/.-]\d{1,2}[/.-]\d{1,2}\s*$)");

constexpr const char* kXlsxMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr const char* kXlsmMain = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";

// Elements that follow <calcPr> in a workbook part, in schema order.
const char* const kAfterCalcPr[] = {"oleSize",        "customWorkbookViews", "pivotCaches",
                                    "smartTagPr",     "smartTagTypes",       "webPublishing",
                                    "fileRecoveryPr", "webPublishObjects",   "extLst"};

constexpr long long kFirstEntryRow = 5, kEntryStep = 3, kLastEntryColumn = 17;  // entries fill M..Q

bool entry_row(long long row) { return row >= kFirstEntryRow && (row - kFirstEntryRow) % kEntryStep == 0; }

// One change of a member's text: the bytes [begin, end) give way to `text` (begin == end inserts).
struct Edit {
  long long begin, end;
  std::string text;
};

std::string spliced(const std::string& text, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
  std::string out;
  out.reserve(text.size() + 4096);
  long long at = 0;
  for (const auto& e : edits) {
    if (e.begin < at) throw std::logic_error("overlapping edits of a workbook part");
    out.append(text, static_cast<size_t>(at), static_cast<size_t>(e.begin - at));
    out += e.text;
    at = e.end;
  }
  out.append(text, static_cast<size_t>(at), std::string::npos);
  return out;
}

// The qualified name of an element in the part's main namespace: "c" or "x:c".
std::string qualified(const std::string& prefix, const char* local) {
  return prefix.empty() ? std::string(local) : prefix + ":" + local;
}

// A handler that keeps the namespace declarations of the next start tag.
struct Declaring : xml::Handler {
  std::vector<std::pair<std::string, std::string>> declared;
  void namespace_declared(std::string_view prefix, std::string_view uri) override {
    declared.emplace_back(std::string(prefix), std::string(uri));
  }
  void text(std::string_view) override {}
};

// ------------------------------------------------------------------ the active sheet

struct RowInfo {
  long long number, begin, start_end, close_begin, end;
  bool empty;  // written <row .../>
  std::vector<std::pair<long long, long long>>
      cells;  // entry rows: (column, begin) of its cells up to Q and the one after
};

struct CellInfo {
  ox::Cell cell;
  xml::StartTag tag;
};

struct SharedMember {
  long long row, col, begin, f_begin, f_end;
  std::string si;
};

// What the editor needs of the sheet, read in one pass: the rows, the cells of the entries'
// rows, merged blocks, array formulas, the shared formulas and <dimension>.
class SheetIndex : public ox::SheetReader {
 public:
  std::vector<RowInfo> rows;
  std::map<std::pair<long long, long long>, CellInfo> cells;  // (row, column) of entry-row cells up to Q
  // Blocks no entry may write into: merged cells, and array formulas and data tables (by
  // what they are called: "the array formula A1:B2", "the data table C3:D9").
  std::vector<std::pair<std::string, ox::Range>> merged, arrays;
  std::vector<SharedMember> shared;
  std::string prefix;  // of the main namespace, as <sheetData> is written
  long long data_begin = -1, data_start_end = 0, data_close_begin = 0, data_end = 0;
  bool data_empty = false;
  long long dimension_begin = -1, dimension_end = 0;
  xml::StartTag dimension;

  bool wants(long row, long col) override { return entry_row(row) && col <= kLastEntryColumn; }

  void row_started(long row, const xml::Attrs&) override {
    rows.push_back({row, tag_begin(), tag_end(), 0, 0, false, {}});
  }
  void row_ended(long) override {
    RowInfo& r = rows.back();
    r.empty = tag_begin() == tag_end();
    r.close_begin = r.empty ? r.start_end : tag_begin();
    r.end = tag_end();
  }
  void cell_started(const ox::Cell& c, const xml::Name& name, const xml::Attrs& attrs) override {
    if (wants(c.ref.row, c.ref.col)) tag_ = xml::StartTag::of(name, attrs, {});
  }
  void cell(const ox::Cell& c) override {
    const long long row = c.ref.row, col = c.ref.col;
    if (c.formula_type == "array" || c.formula_type == "dataTable") {
      if (auto range = ox::parse_range(c.formula_ref))
        arrays.emplace_back((c.formula_type == "array" ? "the array formula " : "the data table ") + c.formula_ref,
                            *range);
    }
    if (c.formula_type == "shared" && !c.formula_si.empty())
      shared.push_back({row, col, c.begin, c.formula_begin, c.formula_end, c.formula_si});
    if (!entry_row(row) || rows.empty()) return;
    auto& row_cells = rows.back().cells;
    if (col <= kLastEntryColumn) {
      row_cells.emplace_back(col, c.begin);
      cells[{row, col}] = {c, tag_};
    } else if (row_cells.empty() || row_cells.back().first <= kLastEntryColumn) {
      row_cells.emplace_back(col, c.begin);  // the first cell after Q: where new ones go before
    }
  }
  void other_start(const xml::Name& name, const xml::Attrs& attrs, int depth) override {
    if (depth == 1 && ox::is_main(name, "sheetData")) {
      prefix = std::string(name.prefix());
      data_begin = tag_begin();
      data_start_end = tag_end();
    } else if (depth == 1 && ox::is_main(name, "dimension")) {
      dimension_begin = tag_begin();
      dimension = xml::StartTag::of(name, attrs, declared_);
    } else if (ox::is_main(name, "mergeCell")) {
      const char* ref = attrs.get("ref");
      if (ref) {
        if (auto range = ox::parse_range(ref)) merged.emplace_back(ref, *range);
      }
    }
    declared_.clear();
  }
  void other_end(const xml::Name& name, int depth) override {
    if (depth == 1 && ox::is_main(name, "sheetData")) {
      data_empty = tag_begin() == tag_end();
      data_close_begin = data_empty ? data_start_end : tag_begin();
      data_end = tag_end();
    } else if (depth == 1 && ox::is_main(name, "dimension")) {
      dimension_end = tag_end();
    }
  }
  void namespace_declared(std::string_view p, std::string_view uri) override {
    declared_.emplace_back(std::string(p), std::string(uri));
  }

  const CellInfo* find(long long row, long long col) const {
    auto it = cells.find({row, col});
    return it == cells.end() ? nullptr : &it->second;
  }

 private:
  xml::StartTag tag_;
  std::vector<std::pair<std::string, std::string>> declared_;
};

// ------------------------------------------------------------------ styles

// The cell formats (<cellXfs>) of the styles part: each <xf> as its start tag, its <alignment>
// attributes and the bytes of its other children.
struct Xf {
  xml::StartTag tag;
  std::vector<std::pair<std::string, std::string>> alignment;
  std::string rest;
  bool same(const Xf& o) const {
    auto sorted = [](std::vector<std::pair<std::string, std::string>> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    return sorted(tag.attributes) == sorted(o.tag.attributes) && sorted(alignment) == sorted(o.alignment) &&
           rest == o.rest;
  }
};

struct StyleIndex : Declaring {
  const std::string& text;
  std::vector<Xf> xfs;
  xml::StartTag cell_xfs;
  std::string prefix;
  long long xfs_begin = -1, xfs_start_end = 0, xfs_close_begin = 0;
  bool xfs_empty = false;
  int depth = 0;
  long long xf_content = 0, child_begin = 0;
  bool in_xfs = false, in_alignment = false;
  explicit StyleIndex(const std::string& t) : text(t) {}

  void start(const xml::Name& name, const xml::Attrs& attrs) override {
    ++depth;
    if (depth == 2 && ox::is_main(name, "cellXfs")) {
      in_xfs = true;
      prefix = std::string(name.prefix());
      cell_xfs = xml::StartTag::of(name, attrs, declared);
      xfs_begin = tag_begin();
      xfs_start_end = tag_end();
    } else if (in_xfs && depth == 3) {
      xfs.push_back({xml::StartTag::of(name, attrs, declared), {}, {}});
      xf_content = tag_end();
    } else if (in_xfs && depth == 4) {
      child_begin = tag_begin();
      in_alignment = ox::is_main(name, "alignment");
      if (in_alignment) {
        for (size_t i = 0, n = attrs.size(); i < n; ++i)
          xfs.back().alignment.emplace_back(attrs.name(i).qualified(), attrs.value(i));
      }
    }
    declared.clear();
  }
  void end(const xml::Name& name) override {
    if (in_xfs && depth == 4 && !in_alignment) {
      xfs.back().rest += text.substr(static_cast<size_t>(child_begin), static_cast<size_t>(tag_end() - child_begin));
    } else if (depth == 2 && in_xfs && ox::is_main(name, "cellXfs")) {
      in_xfs = false;
      xfs_empty = tag_begin() == tag_end();
      xfs_close_begin = xfs_empty ? xfs_start_end : tag_begin();
    }
    --depth;
  }
};

// ------------------------------------------------------------------ small parts

// The span of every element of a part for which `pick` says yes.
std::vector<std::pair<long long, long long>> element_spans(
    const std::string& text, const std::function<bool(const xml::Name&, const xml::Attrs&)>& pick) {
  struct Finder : Declaring {
    const std::function<bool(const xml::Name&, const xml::Attrs&)>& pick;
    std::vector<std::pair<long long, long long>> spans;
    std::vector<long long> open;  // begins of picked elements still open (-1 for the others)
    explicit Finder(const std::function<bool(const xml::Name&, const xml::Attrs&)>& p) : pick(p) {}
    void start(const xml::Name& name, const xml::Attrs& attrs) override {
      open.push_back(pick(name, attrs) ? tag_begin() : -1);
    }
    void end(const xml::Name&) override {
      if (open.back() >= 0) spans.emplace_back(open.back(), tag_end());
      open.pop_back();
    }
  } finder(pick);
  xml::parse(text, finder);
  return finder.spans;
}

// The part without the elements `pick` says yes to.
std::string without_elements(const std::string& text,
                             const std::function<bool(const xml::Name&, const xml::Attrs&)>& pick) {
  std::vector<Edit> edits;
  for (const auto& [b, e] : element_spans(text, pick)) edits.push_back({b, e, ""});
  return spliced(text, edits);
}

// Picks the relationships of one kind ("vbaProject", "calcChain").
std::function<bool(const xml::Name&, const xml::Attrs&)> relationship_of_kind(std::string_view kind) {
  return [kind](const xml::Name& name, const xml::Attrs& attrs) {
    const char* type = attrs.get("Type");
    return name.local() == "Relationship" && type && ox::relationship_kind(type) == kind;
  };
}

}  // namespace

// ------------------------------------------------------------------ the package

struct ExpensePackage::Impl {
  struct Member {
    py::object info;
    std::string data;
    std::string key;  // the part name as compared (ox::part_key)
    bool removed = false;
    // A part the editor may change that is not in UTF-8: data holds it as UTF-8 (changes are
    // spliced into that), original its own bytes, written back when nothing changed.
    std::optional<std::string> original, converted;
  };
  std::vector<Member> members;
  py::object comment;
  ox::Workbook workbook;
  std::string sheet_member, sheet_name;
  SheetIndex sheet;
  ox::Styles formats;
  std::map<size_t, std::string> strings;  // the shared strings the entry cells use
  // What the run changes: (row, column) -> the new <c> element, or the cell's new start tag
  // before its content as it stands.
  struct Written {
    std::string element;
    bool keep_content = false;
    xml::StartTag tag;
  };
  std::map<std::pair<long long, long long>, Written> written;
  std::set<std::pair<long long, long long>> formula_gone;  // cells whose formula is overwritten
  std::vector<Xf> new_xfs;
  std::unique_ptr<StyleIndex> style_index;  // the styles part as read, parsed at first use
  std::map<std::string, long long> style_cache;
  long long min_col = 0, min_row = 0, max_col = 0, max_row = 0;  // the cells written

  // A member by part name, as the package finds it (letter case aside, "\\" as "/").
  Member* find(const std::string& name) {
    const std::string key = ox::part_key(name);
    for (auto& m : members)
      if (!m.removed && m.key == key) return &m;
    return nullptr;
  }
  std::string& text(const std::string& name) {
    Member* m = find(name);
    if (m == nullptr) throw std::runtime_error("its part " + name + " is missing");
    return m->data;
  }
  std::string value_text(const CellInfo& c) const;
  long long aligned_style(long long base, const Alignment& alignment);
  // The cell formats of the styles part as read; nullptr when the workbook has none.
  const StyleIndex* styles_index();
  std::string sheet_text();
  std::string styles_text();
  void recalculate_on_load();
  void drop_calc_chain();
};

ExpensePackage::ExpensePackage(const py::object& source) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  std::unique_ptr<ox::Package> package;
  try {
    package = py::isinstance<py::str>(source) || py::isinstance(source, mod("os").attr("PathLike"))
                  ? std::make_unique<ox::Package>(fspath(source))
                  : std::make_unique<ox::Package>(source);
    d.workbook = ox::read_workbook(*package);
    // The sheet it opens on is the one edited.
    const ox::Sheet& active = ox::active_sheet(d.workbook);
    d.sheet_name = active.name;
    d.sheet_member = active.part;
    d.comment = package->zip().attr("comment");
    for (auto info : package->zip().attr("infolist")()) {
      const std::string name = str(info.attr("filename"));
      d.members.push_back(
          {py::reinterpret_borrow<py::object>(info), package->read(name), ox::part_key(name), false, {}, {}});
    }
    // Changes are spliced into a part at byte offsets, in UTF-8: a part the editor may change
    // that is written in another encoding (UTF-16, ISO-8859-1, ...) is edited as UTF-8.
    for (const std::string& part : {d.sheet_member, d.workbook.part, d.workbook.styles,
                                    std::string("[Content_Types].xml"), ox::relationships_part(d.workbook.part)}) {
      Impl::Member* m = part.empty() ? nullptr : d.find(part);
      if (m == nullptr || m->original) continue;
      if (auto utf8 = ox::utf8_part(m->data, "its part " + str(m->info.attr("filename")))) {
        m->original = std::move(m->data);
        m->data = *utf8;
        m->converted = *utf8;
      }
    }
  } catch (const ox::Damaged& e) {
    throw std::runtime_error(e.what());
  }

  const std::string& sheet = d.text(d.sheet_member);
  try {
    xml::parse(sheet, d.sheet);
  } catch (const xml::Error& e) {
    throw std::runtime_error("the file is damaged: its active sheet (" + d.sheet_member + ") is " +
                             (e.cut_off() ? "cut off" : std::string("not well-formed XML (") + e.what() + ")"));
  } catch (const ox::Damaged& e) {
    throw std::runtime_error(e.what());
  }
  if (d.sheet.data_begin < 0) throw std::runtime_error("its active sheet '" + d.sheet_name + "' has no cells part");

  // The formats (for telling dates) and the texts the entries' cells refer to.
  d.formats = ox::Styles(*package, d.workbook.styles);
  std::set<size_t> needed;
  for (const auto& [place, c] : d.sheet.cells) {
    if (c.cell.type != "s") continue;
    if (auto index = ox::shared_string_index(c.cell.value)) needed.insert(*index);
  }
  if (!needed.empty() && !d.workbook.shared_strings.empty()) {
    auto sst =
        ox::read_shared_strings(*package, d.workbook.shared_strings, [&](size_t i) { return needed.count(i) != 0; });
    for (size_t i : needed)
      if (i < sst.count) d.strings[i] = sst.text[i];
  }
}

ExpensePackage::~ExpensePackage() = default;

const std::string& ExpensePackage::sheet_name() const { return impl_->sheet_name; }

std::string ExpensePackage::cell_ref(long long row, long long col) {
  return ox::ref_text(static_cast<long>(col), static_cast<long>(row));
}

std::string ExpensePackage::blocked(long long row, long long col) const {
  for (const auto& [ref, range] : impl_->sheet.merged) {
    const bool inside = range.contains(static_cast<long>(col), static_cast<long>(row));
    if (inside && !(col == range.first.col && row == range.first.row)) return "the merged block " + ref;
  }
  for (const auto& [what, range] : impl_->sheet.arrays) {
    if (range.contains(static_cast<long>(col), static_cast<long>(row))) return what;
  }
  return "";
}

std::string ExpensePackage::Impl::value_text(const CellInfo& c) const {
  if (c.cell.type != "s") return c.cell.value;
  auto index = ox::shared_string_index(c.cell.value);
  auto it = index ? strings.find(*index) : strings.end();
  return it == strings.end() ? std::string() : it->second;
}

bool ExpensePackage::holds_entry(long long row) const {
  const Impl& d = *impl_;
  for (long long col : {13LL, 14LL, 16LL, 17LL}) {
    const CellInfo* c = d.sheet.find(row, col);
    if (c && c->cell.has_formula) return false;
  }
  const CellInfo* date = d.sheet.find(row, 13);
  const CellInfo* amount = d.sheet.find(row, 17);
  if (!date || !amount || !date->cell.has_value || !amount->cell.has_value) return false;
  const bool is_number = [](const CellInfo* c) {
    return (c->cell.type.empty() || c->cell.type == "n") && ox::parse_number(c->cell.value).has_value();
  }(amount);
  bool is_date = false;
  if (date->cell.type.empty() || date->cell.type == "n") {
    is_date = d.formats.is_date(date->cell.style) && ox::parse_number(date->cell.value).has_value();
  } else if (date->cell.type == "d") {
    is_date = ox::from_iso(date->cell.value).has_value();
  } else if (date->cell.type == "s" || date->cell.type == "inlineStr" || date->cell.type == "str") {
    is_date = kDateText.contains(py::str(d.value_text(*date)));
  }
  return is_date && is_number;
}

long long ExpensePackage::Impl::aligned_style(long long base, const Alignment& alignment) {
  std::string key = std::to_string(base);
  for (const auto& [n, v] : alignment) key += "|" + n + "=" + v;
  if (auto it = style_cache.find(key); it != style_cache.end()) return it->second;
  const StyleIndex* parsed = styles_index();
  if (parsed == nullptr || parsed->xfs_begin < 0) return -1;
  const StyleIndex& index = *parsed;
  std::vector<Xf> all = index.xfs;
  all.insert(all.end(), new_xfs.begin(), new_xfs.end());
  if (base < 0 || base >= static_cast<long long>(all.size())) base = 0;
  Xf made;
  if (all.empty()) {
    made.tag.name = qualified(index.prefix, "xf");
    made.tag.attributes = {{"numFmtId", "0"}, {"fontId", "0"}, {"fillId", "0"}, {"borderId", "0"}, {"xfId", "0"}};
  } else {
    made = all[static_cast<size_t>(base)];
  }
  made.tag.set("applyAlignment", "1");
  made.alignment = alignment;
  long long found = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].same(made)) {
      found = static_cast<long long>(i);
      break;
    }
  }
  if (found < 0) {
    found = static_cast<long long>(all.size());
    new_xfs.push_back(made);
  }
  style_cache[key] = found;
  return found;
}

namespace {

// The text of an element for a cell format, in the styles part's own prefix.
std::string xf_text(const Xf& xf, const std::string& prefix) {
  xml::StartTag alignment{qualified(prefix, "alignment"), xf.alignment};
  return xf.tag.text() + alignment.text(true) + xf.rest + "</" + xf.tag.name + ">";
}

}  // namespace

const StyleIndex* ExpensePackage::Impl::styles_index() {
  if (workbook.styles.empty()) return nullptr;
  if (!style_index) {
    style_index = std::make_unique<StyleIndex>(text(workbook.styles));
    xml::parse(style_index->text, *style_index);
  }
  return style_index.get();
}

std::string ExpensePackage::Impl::styles_text() {
  const std::string& styles = text(workbook.styles);
  if (new_xfs.empty()) return styles;
  const StyleIndex* index = styles_index();
  std::string added;
  for (const auto& xf : new_xfs) added += xf_text(xf, index->prefix);
  xml::StartTag tag = index->cell_xfs;
  tag.set("count", std::to_string(index->xfs.size() + new_xfs.size()));
  if (index->xfs_empty) {
    return spliced(styles, {{index->xfs_begin, index->xfs_start_end, tag.text() + added + "</" + tag.name + ">"}});
  }
  return spliced(styles, {{index->xfs_begin, index->xfs_start_end, tag.text()},
                          {index->xfs_close_begin, index->xfs_close_begin, added}});
}

void ExpensePackage::write(long long row, long long col, const py::object& value, const Alignment& alignment) {
  Impl& d = *impl_;
  const std::string ref = cell_ref(row, col);
  const CellInfo* old = d.sheet.find(row, col);
  const long long own = old ? old->cell.style : 0;
  const long long style = d.aligned_style(own, alignment);
  const long long s = style >= 0 ? style : own;
  const std::string s_attr = s != 0 ? " s=\"" + std::to_string(s) + "\"" : "";
  const std::string c = qualified(d.sheet.prefix, "c"), v = qualified(d.sheet.prefix, "v");
  std::string cell;
  if (value.is_none()) {
    // No value: the content stays, the alignment is set all the same.
    if (!old) {
      cell = "<" + c + " r=\"" + ref + "\"" + s_attr + "/>";
    } else {
      Impl::Written kept{"", true, old->tag};
      kept.tag.set("s", std::to_string(s));
      d.written[{row, col}] = kept;
      return;
    }
  } else if (py::isinstance<py::bool_>(value)) {
    cell = "<" + c + " r=\"" + ref + "\"" + s_attr + " t=\"b\"><" + v + ">" + (value.cast<bool>() ? "1" : "0") + "</" +
           v + "></" + c + ">";
  } else if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) {
    if (py::isinstance<py::float_>(value) && !std::isfinite(value.cast<double>()))
      raise(PyExc_ValueError, "The cell " + ref + " cannot hold the number " + str(py::repr(value)));
    cell = "<" + c + " r=\"" + ref + "\"" + s_attr + "><" + v + ">" + str(py::repr(value)) + "</" + v + "></" + c + ">";
  } else {
    // Half a surrogate pair names no character: it is written as U+FFFD.
    py::str text =
        mod("builtins").attr("str")(py::str(value).attr("encode")("utf-16", "surrogatepass"), "utf-16", "replace");
    const std::string clean = ox::escape_literal(kIllegalXmlChars.sub("", text));
    if (clean.empty()) {
      cell = "<" + c + " r=\"" + ref + "\"" + s_attr + "/>";
    } else {
      const std::string t = qualified(d.sheet.prefix, "t"), is = qualified(d.sheet.prefix, "is");
      auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
      const bool keep_space = blank(clean.front()) || blank(clean.back());
      cell = "<" + c + " r=\"" + ref + "\"" + s_attr + " t=\"inlineStr\"><" + is + "><" + t +
             (keep_space ? " xml:space=\"preserve\"" : "") + ">" + xml::escape(clean) + "</" + t + "></" + is + "></" +
             c + ">";
    }
  }
  if (old && old->cell.has_formula) d.formula_gone.insert({row, col});
  d.written[{row, col}] = {cell, false, {}};
  if (d.max_row == 0) {
    d.min_row = d.max_row = row;
    d.min_col = d.max_col = col;
  } else {
    d.min_row = std::min(d.min_row, row);
    d.max_row = std::max(d.max_row, row);
    d.min_col = std::min(d.min_col, col);
    d.max_col = std::max(d.max_col, col);
  }
}

void ExpensePackage::clear(long long row, long long col) {
  Impl& d = *impl_;
  const CellInfo* old = d.sheet.find(row, col);
  if (!old || (!old->cell.has_value && !old->cell.has_formula)) return;
  if (old->cell.has_formula) d.formula_gone.insert({row, col});
  const long long s = old->cell.style;
  d.written[{row, col}] = {"<" + qualified(d.sheet.prefix, "c") + " r=\"" + cell_ref(row, col) + "\"" +
                               (s ? " s=\"" + std::to_string(s) + "\"" : "") + "/>",
                           false,
                           {}};
}

std::string ExpensePackage::Impl::sheet_text() {
  const std::string& text = this->text(sheet_member);
  if (written.empty()) return text;
  std::vector<Edit> edits;

  // A shared formula whose first cell is overwritten: each other cell of the group gets the
  // formula written out for its own place, so none loses it.
  std::map<std::pair<long long, long long>, std::pair<const SharedMember*, std::string>> translated;
  const std::string f = qualified(sheet.prefix, "f");
  for (const auto& master : sheet.shared) {
    const CellInfo* c = sheet.find(master.row, master.col);
    if (!formula_gone.count({master.row, master.col}) || !c || c->cell.formula_ref.empty()) continue;
    py::object translator =
        mod("openpyxl.formula.translate")
            .attr("Translator")("=" + c->cell.formula, "origin"_a = ExpensePackage::cell_ref(master.row, master.col));
    for (const auto& m : sheet.shared) {
      if (m.si != master.si || &m == &master || formula_gone.count({m.row, m.col})) continue;
      std::string formula =
          translator.attr("translate_formula")(ExpensePackage::cell_ref(m.row, m.col)).cast<std::string>();
      if (!formula.empty() && formula[0] == '=') formula.erase(0, 1);
      translated[{m.row, m.col}] = {&m, "<" + f + ">" + xml::escape(formula) + "</" + f + ">"};
    }
  }
  for (const auto& [place, t] : translated) {
    if (!written.count(place)) edits.push_back({t.first->f_begin, t.first->f_end, t.second});
  }

  // The element of a written cell.
  auto element_of = [&](long long row, long long col, const Written& w) {
    if (!w.keep_content) return w.element;
    const CellInfo* old = sheet.find(row, col);
    if (old->cell.end == old->cell.start_tag_end) return w.tag.text(true);
    std::string inner = text.substr(static_cast<size_t>(old->cell.start_tag_end),
                                    static_cast<size_t>(old->cell.end - old->cell.start_tag_end));
    if (auto t = translated.find({row, col}); t != translated.end()) {
      const SharedMember* m = t->second.first;
      inner.replace(static_cast<size_t>(m->f_begin - old->cell.start_tag_end),
                    static_cast<size_t>(m->f_end - m->f_begin), t->second.second);
    }
    return w.tag.text() + inner;
  };

  // By row: an existing row has its cells replaced or inserted in column order; a new row is
  // inserted before the first row numbered after it.
  std::map<long long, std::map<long long, std::string>> by_row;
  for (const auto& [place, w] : written) by_row[place.first][place.second] = element_of(place.first, place.second, w);
  std::map<long long, const RowInfo*> row_of;  // by number; of two rows with one number, the later
  for (const auto& r : sheet.rows) row_of[r.number] = &r;
  std::vector<Edit> new_rows;
  for (const auto& [row, cols] : by_row) {
    auto found = row_of.find(row);
    const RowInfo* info = found == row_of.end() ? nullptr : found->second;
    if (info == nullptr) {
      auto next = row_of.upper_bound(row);
      const long long at = next != row_of.end() ? next->second->begin : sheet.data_close_begin;
      const std::string name = qualified(sheet.prefix, "row");
      std::string element = "<" + name + " r=\"" + std::to_string(row) + "\">";
      for (const auto& [col, cell] : cols) element += cell;
      new_rows.push_back({at, at, element + "</" + name + ">"});
      continue;
    }
    std::map<long long, std::string> inserts;  // position -> the new cells that go there
    for (const auto& [col, cell] : cols) {
      if (const CellInfo* old = sheet.find(row, col)) {
        edits.push_back({old->cell.begin, old->cell.end, cell});
        continue;
      }
      long long at = info->close_begin;
      for (const auto& [c, begin] : info->cells) {
        if (c > col) {
          at = begin;
          break;
        }
      }
      inserts[at] += cell;
    }
    if (inserts.empty()) continue;
    if (info->empty) {
      // <row .../> opens to take its cells.
      std::string open =
          text.substr(static_cast<size_t>(info->begin), static_cast<size_t>(info->start_end - info->begin - 2));
      const std::string name = open.substr(1, open.find_first_of(" \t\r\n", 1) - 1);
      edits.push_back({info->begin, info->end, open + ">" + inserts.begin()->second + "</" + name + ">"});
      continue;
    }
    for (const auto& [at, cells] : inserts) edits.push_back({at, at, cells});
  }
  if (!new_rows.empty() && sheet.data_empty) {
    // <sheetData/> opens to take the rows.
    std::string open = text.substr(static_cast<size_t>(sheet.data_begin),
                                   static_cast<size_t>(sheet.data_start_end - sheet.data_begin - 2));
    std::string rows;
    for (const auto& e : new_rows) rows += e.text;
    edits.push_back(
        {sheet.data_begin, sheet.data_end, open + ">" + rows + "</" + qualified(sheet.prefix, "sheetData") + ">"});
  } else {
    edits.insert(edits.end(), new_rows.begin(), new_rows.end());
  }

  // The sheet's stated size takes in the written cells.
  if (sheet.dimension_begin >= 0) {
    if (const std::string* ref = sheet.dimension.get("ref")) {
      if (auto range = ox::parse_range(*ref)) {
        ox::Range wide = *range;
        wide.first.col = std::min<long>(wide.first.col, static_cast<long>(min_col));
        wide.first.row = std::min<long>(wide.first.row, static_cast<long>(min_row));
        wide.last.col = std::max<long>(wide.last.col, static_cast<long>(max_col));
        wide.last.row = std::max<long>(wide.last.row, static_cast<long>(max_row));
        if (!(wide.first == range->first && wide.last == range->last)) {
          xml::StartTag tag = sheet.dimension;
          tag.set("ref",
                  ox::ref_text(wide.first.col, wide.first.row) + ":" + ox::ref_text(wide.last.col, wide.last.row));
          edits.push_back({sheet.dimension_begin, sheet.dimension_end, tag.text(true)});
        }
      }
    }
  }
  return spliced(text, edits);
}

void ExpensePackage::make_macro_enabled() {
  Impl& d = *impl_;
  if (Impl::Member* ct = d.find("[Content_Types].xml")) ct->data = replace_all(ct->data, kXlsxMain, kXlsmMain);
  const std::string rels = ox::relationships_part(d.workbook.part);
  Impl::Member* m = d.find(rels);
  bool has_vba = false;
  for (const auto& member : d.members) {
    if (!member.removed && member.key == "xl/vbaproject.bin") has_vba = true;
  }
  if (m == nullptr || has_vba) return;
  m->data = without_elements(m->data, relationship_of_kind("vbaProject"));
}

void ExpensePackage::Impl::recalculate_on_load() {
  std::string& wb = text(workbook.part);
  struct Finder : Declaring {
    int depth = 0;
    std::string prefix;
    long long calc_begin = -1, calc_start_end = 0, insert_at = -1, close_begin = 0;
    bool calc_empty = false;
    xml::StartTag calc;
    void start(const xml::Name& name, const xml::Attrs& attrs) override {
      ++depth;
      if (depth == 1) prefix = std::string(name.prefix());
      if (depth == 2 && ox::is_main(name, "calcPr")) {
        calc = xml::StartTag::of(name, attrs, declared);
        calc_begin = tag_begin();
        calc_start_end = tag_end();
      } else if (depth == 2 && insert_at < 0 && calc_begin < 0) {
        for (const char* after : kAfterCalcPr) {
          if (name.local() == after) insert_at = tag_begin();
        }
      }
      declared.clear();
    }
    void end(const xml::Name& name) override {
      if (depth == 2 && ox::is_main(name, "calcPr")) calc_empty = tag_begin() == tag_end();
      if (depth == 1) close_begin = tag_begin();
      --depth;
    }
  } finder;
  xml::parse(wb, finder);
  if (finder.calc_begin >= 0) {
    const std::string* now = finder.calc.get("fullCalcOnLoad");
    if (now && (*now == "1" || *now == "true")) return;
    finder.calc.set("fullCalcOnLoad", "1");
    wb = spliced(wb, {{finder.calc_begin, finder.calc_start_end, finder.calc.text(finder.calc_empty)}});
    return;
  }
  const long long at = finder.insert_at >= 0 ? finder.insert_at : finder.close_begin;
  wb = spliced(wb, {{at, at, "<" + qualified(finder.prefix, "calcPr") + " fullCalcOnLoad=\"1\"/>"}});
}

void ExpensePackage::Impl::drop_calc_chain() {
  // The chain lists the cells that hold formulas; one whose formula is gone would make Excel
  // repair the file. Excel builds the chain anew when it is missing.
  if (workbook.calc_chain.empty()) return;
  Member* chain = find(workbook.calc_chain);
  if (chain == nullptr) return;
  chain->removed = true;
  const std::string part_name = ox::part_key(workbook.calc_chain);
  if (Member* types = find("[Content_Types].xml")) {
    types->data = without_elements(types->data, [&](const xml::Name& name, const xml::Attrs& attrs) {
      const char* part = attrs.get("PartName");
      return name.local() == "Override" && part && ox::part_key(part) == part_name;
    });
  }
  if (Member* rels = find(ox::relationships_part(workbook.part)))
    rels->data = without_elements(rels->data, relationship_of_kind("calcChain"));
}

void ExpensePackage::save(const std::string& path) {
  Impl& d = *impl_;
  const std::string sheet = d.sheet_text();
  const std::string styles = d.workbook.styles.empty() ? std::string() : d.styles_text();
  d.text(d.sheet_member) = sheet;
  if (!d.workbook.styles.empty()) d.text(d.workbook.styles) = styles;
  d.new_xfs.clear();
  d.style_index.reset();
  d.written.clear();
  d.recalculate_on_load();
  if (!d.formula_gone.empty()) d.drop_calc_chain();
  py::module_ zipfile = mod("zipfile");
  write_atomic(path, [&](const std::string& tmp) {
    py::object zout = zipfile.attr("ZipFile")(tmp, "w", zipfile.attr("ZIP_DEFLATED"));
    const int stored = zipfile.attr("ZIP_STORED").cast<int>(), deflated = zipfile.attr("ZIP_DEFLATED").cast<int>();
    try {
      zout.attr("comment") = d.comment;
      for (const auto& m : d.members) {
        if (m.removed) continue;
        const bool unchanged = m.original && m.data == *m.converted;
        // Office reads members stored or deflated only: one packed another way (bzip2, lzma,
        // which are also slow to pack) is written deflated.
        if (m.info.attr("compress_type").cast<int>() != stored) m.info.attr("compress_type") = deflated;
        zout.attr("writestr")(m.info, py::bytes(unchanged ? *m.original : m.data));
      }
    } catch (py::error_already_set&) {
      zout.attr("close")();
      throw;
    }
    zout.attr("close")();
  });
}

}  // namespace page_weave
