// Workbooks (.xlsx, .xlsm) as Excel means them: the zip package and its parts found through
// their relationships, A1 references, shared strings, styles with their date formats, the
// 1904 date system, and the cells of a sheet, read through the XML parser of common/xml.
// order-match's reader and page-weave's editor both stand on this.
// Names, references, escapes, number formats, dates and numbers are plain C++ (no GIL needed); whatever reads
// the package needs the GIL and the Package open (alive), as its declaration says.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.hpp"
#include "common/xml.hpp"

namespace tp::ooxml {

// The workbook cannot be read as one. The message speaks of the file ("the file is damaged:
// its part xl/styles.xml is cut off"); callers put the file's path in front.
class Damaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- names and references

// The SpreadsheetML namespace (transitional or strict) and the one of relationship ids (r:id).
bool is_main_ns(std::string_view ns);
bool is_relationship_ns(std::string_view ns);
// Whether a name is `local` in the SpreadsheetML namespace, whatever its prefix.
bool is_main(const xml::Name& name, std::string_view local);
// The kind of a relationship: the last segment of its type ("worksheet", "styles", ...).
std::string_view relationship_kind(std::string_view type);

// A part name as zip readers compare them: "\\" read as "/", no leading "/", letter case
// aside ("xl\\Workbook.xml" and "/xl/workbook.xml" name one part).
std::string part_key(std::string_view name);

// Sheets hold at most this many rows and columns.
constexpr long kMaxRows = 1048576;
constexpr long kMaxCols = 16384;

// A cell's place: column 1 is A, row 1 is the first row.
struct CellRef {
  long col = 0, row = 0;
  bool operator==(const CellRef&) const = default;
};
// "M5", "m5", "$M$5" -> (13, 5); nullopt for anything else or a place outside a sheet, with
// the reason in `why` when it is given ("the row number is missing").
std::optional<CellRef> parse_ref(std::string_view text, std::string* why = nullptr);
// "M" for 13; "M5" for (13, 5).
std::string column_name(long col);
std::string ref_text(long col, long row);
// "A1:C3" (or a single "B2") as its first and last cell.
struct Range {
  CellRef first, last;
  bool contains(long col, long row) const {
    return col >= first.col && col <= last.col && row >= first.row && row <= last.row;
  }
};
std::optional<Range> parse_range(std::string_view text);

// The escapes a workbook's strings use for characters XML cannot hold: "_x000D_" is a carriage
// return, "_x005F_" an underscore. decode_escapes resolves them (pairs of surrogates into
// one character); escape_literal writes text so that it reads back as itself ("_x0041_"
// becomes "_x005F_x0041_").
std::string decode_escapes(std::string_view text);
std::string escape_literal(std::string_view text);

// ---------------------------------------------------------------- the package

struct Relationship {
  std::string id, kind, target;  // target: the member it names (resolved), or the external URI
  bool external = false;
};

// The first bytes of a compound file (OLE2): the container of legacy .xls workbooks, and of
// Office documents encrypted with a password.
inline constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// Why a workbook cannot be read when Office has encrypted it with a password: it is then no
// zip package but a compound file holding the encrypted package.
extern const char* const kEncrypted;
// Whether a file (a binary file object, read from its start) is an Office document encrypted
// with a password. Needs the GIL.
bool is_encrypted_office_file(const py::object& file);

// A workbook's zip package, open for reading. Members are found by part name as zip readers
// find them: letter case aside, and with "\" read as "/".
// Needs the GIL: made, used and destroyed with it held (it holds the zipfile.ZipFile).
class Package {
 public:
  // Checks the file first (a regular file, not a zip bomb); Damaged when it is no zip package.
  explicit Package(const std::string& path);
  // A package in memory (a binary file object such as io.BytesIO).
  explicit Package(const py::object& file_object);
  ~Package();
  const std::string& name() const { return name_; }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // The member a part name denotes, or nullopt. Damaged when two members have that name.
  std::optional<std::string> member(std::string_view part) const;
  // The member, or Damaged naming what is missing ("its part ... is missing").
  std::string require(std::string_view part) const;
  // A member's bytes.
  std::string read(const std::string& member) const;
  // A member's XML through a handler; read in pieces, so memory does not follow its size.
  // `what` names the part in messages ("its first sheet (xl/worksheets/sheet1.xml)").
  void parse(const std::string& member, xml::Handler& handler, const std::string& what = "") const;
  // The relationships of a part (from its "_rels/<name>.rels"); empty when it has none.
  std::vector<Relationship> relationships(const std::string& part) const;
  // The workbook part, found through the package's own relationships.
  std::string workbook_part() const;
  // The zipfile.ZipFile (for an editor that copies every member).
  const py::object& zip() const { return zip_; }

 private:
  void open(const py::object& file);
  void close();
  // Damaged when a relationships part names one Id twice.
  void check_relationship_ids() const;
  // Counts bytes as they are unpacked; Damaged past the package limit (common/limits).
  void unpacked(size_t bytes) const;
  std::string name_;
  py::object file_, zip_;
  mutable unsigned long long unpacked_ = 0;
  std::map<std::string, std::vector<std::string>> members_;  // folded name -> members
};

// The encoding a part's bytes declare (a byte-order mark, or the XML declaration), lower
// case; "" for UTF-8 and ASCII, which need nothing. Needs the GIL.
std::string declared_encoding(std::string_view head);
// A part's bytes as UTF-8 with its declaration saying so, when they are in another encoding
// (UTF-16, ISO-8859-1, windows-1252, ...); nullopt when they are UTF-8 already. Damaged, naming
// `what`, when the encoding is unknown or the bytes are not in it. Needs the GIL.
std::optional<std::string> utf8_part(const std::string& bytes, const std::string& what);

// "_rels/<name>.rels" beside a part.
std::string relationships_part(const std::string& part);

// ---------------------------------------------------------------- workbook, styles, strings

struct Sheet {
  std::string name, part, kind;  // kind: "worksheet", "chartsheet", "dialogsheet", "macrosheet", ...
};

struct Workbook {
  std::string part;
  bool date1904 = false;
  bool strict = false;  // "Strict Open XML": its parts in the namespaces of http://purl.oclc.org/ooxml/
  long active_tab = 0;  // index into sheets of the sheet the workbook opens on
  std::vector<Sheet> sheets;
  std::string styles, shared_strings, calc_chain;  // members, "" when the workbook has none
};
// Needs the GIL and the package open.
Workbook read_workbook(const Package& package);

// Whether each cell format (the cell's s attribute) shows a date or time.
class Styles {
 public:
  Styles() = default;
  // Needs the GIL and the package open.
  Styles(const Package& package, const std::string& member);
  bool is_date(long style) const { return style >= 0 && static_cast<size_t>(style) < date_.size() && date_[style]; }

 private:
  std::vector<bool> date_;
};
// True when a number format shows a date or a time: its code decides where the styles part
// defines the id (`defined`), Excel's built-in meaning of the id where it does not (nullptr).
bool is_date_format(long id, const std::string* defined);

// The shared strings whose index `wanted` accepts (all when it is empty), escapes resolved,
// rich-text runs joined and phonetic runs left out. `count` is how many the table holds.
struct SharedStrings {
  std::vector<std::string> text;
  size_t count = 0;
};
// Needs the GIL and the package open.
// The index a shared-string cell's <v> names (blanks around it allowed); nullopt when it names
// none: empty, or no plain whole number. Needs no GIL.
std::optional<size_t> shared_string_index(std::string_view value);

SharedStrings read_shared_strings(const Package& package, const std::string& member,
                                  const std::function<bool(size_t)>& wanted = {});

// ---------------------------------------------------------------- cells

// One cell as a sheet stores it.
struct Cell {
  CellRef ref;
  std::string type;  // the t attribute: "" (a number), "s", "str", "inlineStr", "b", "e", "d"
  long style = 0;
  bool has_value = false;  // a <v> (or, for an inline string, an <is>) was there
  std::string value;       // <v>'s text; for an inline string the text of its runs
  bool has_formula = false;
  std::string formula, formula_type, formula_ref, formula_si;  // <f>'s text and attributes
  long long begin = 0, end = 0;                                // bytes of the <c> element in the part
  long long start_tag_end = 0;                                 // the byte after its start tag (== end for <c .../>)
  long long formula_begin = 0, formula_end = 0;                // bytes of its <f> element
};

// Reads a worksheet part cell by cell. Rows and cells without a reference follow the one
// before; whatever stands outside <sheetData> goes to outside(). Needs the GIL while it
// parses (it lets Ctrl-C through on long sheets).
class SheetReader : public xml::Handler {
 public:
  // Whether the content of the cell at this place is gathered (a cell that is not still
  // reaches cell(), with an empty value).
  virtual bool wants(long /*row*/, long /*col*/) { return true; }
  virtual void cell(const Cell& cell) = 0;
  // The start of a cell, once its place and attributes are read (for an editor that writes
  // the tag anew).
  virtual void cell_started(const Cell& /*cell*/, const xml::Name& /*name*/, const xml::Attrs& /*attrs*/) {}
  virtual void row_started(long /*row*/, const xml::Attrs& /*attrs*/) {}
  virtual void row_ended(long /*row*/) {}
  // Every element that is not a row, a cell or inside one (the root, <sheetData> itself,
  // <dimension>, <mergeCell>, ...), with `depth` 0 for the root.
  virtual void other_start(const xml::Name& /*name*/, const xml::Attrs& /*attrs*/, int /*depth*/) {}
  virtual void other_end(const xml::Name& /*name*/, int /*depth*/) {}
  // Whether the part ended with its root element (read_sheet checks it).
  bool complete() const { return complete_; }

  void start(const xml::Name& name, const xml::Attrs& attrs) override;
  void end(const xml::Name& name) override;
  void text(std::string_view text) override;

 private:
  int depth_ = 0;
  bool in_data_ = false, in_row_ = false, in_cell_ = false, inline_ = false, gather_ = false, complete_ = false;
  int in_v_ = 0, in_f_ = 0, in_is_ = 0, in_t_ = 0, in_phonetic_ = 0;
  long row_ = 0, col_ = 0;
  Cell cell_;
};

// Parses a worksheet member through a SheetReader; Damaged names the part when the XML is
// not well-formed or is cut off. Needs the GIL and the package open.
void read_sheet(const Package& package, const std::string& member, SheetReader& reader);

// ---------------------------------------------------------------- dates

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};
// An Excel serial date of the 1900 or 1904 system, to the millisecond; nullopt before the
// system's first day or after 9999-12-31.
std::optional<DateTime> from_serial(double serial, bool date1904);
// An ISO 8601 date or date and time, as a cell typed "d" holds it; nullopt when it is none.
std::optional<DateTime> from_iso(std::string_view text);

// A number as a cell's <v> holds it, read without the locale; nullopt when it is none.
std::optional<double> parse_number(std::string_view text);

}  // namespace tp::ooxml
