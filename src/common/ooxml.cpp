/*
 * Reads spreadsheet packages (.xlsx), which are zip files of XML parts linked by relationship
 * parts, with zipfile doing the unpacking. A Package is opened first: it indexes members by a
 * case-folded key and refuses encrypted, ambiguous or damaged packages. Every later read or parse
 * goes through it and adds to one running count of unpacked bytes, which is how zip bombs are
 * stopped. read_workbook finds the workbook, its sheets and its styles and texts parts; Styles and
 * read_shared_strings read those, and read_sheet streams a sheet into a SheetReader, which tracks
 * depth and hands on each row and cell.
 */
#include "common/ooxml.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "common/files.hpp"
#include "common/limits.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace tp::ooxml {

namespace {

// ASCII-only tests that ignore the C locale, so no letter outside A-Z or a-z can ever count as a
// column letter or a digit.
bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool hex_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A whole number written as plain digits (no sign, no blanks), or nullopt.
std::optional<long long> plain_whole(std::string_view text) {
  // from_chars accepts a leading '-', so the check that the first character is a digit is what
  // refuses "-5". Any value too big for long long fails with result_out_of_range, and "12a" stops
  // before the 'a'; both give nullopt.
  long long v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || !ascii_digit(text[0]))
    return std::nullopt;
  return v;
}

// "%20" and friends of a relationship target, as the part name holds them.
std::string percent_decoded(std::string_view text) {
  // Returns the text unchanged when there is no '%', so Python is called only when there is
  // something to decode; unquote reads the escapes as UTF-8, so "a%20b" gives "a b".
  if (text.find('%') == std::string_view::npos) return std::string(text);
  return mod("urllib.parse").attr("unquote")(py::str(std::string(text))).cast<std::string>();
}

// The folder of a part ("xl/" for "xl/workbook.xml", "" for a part at the top).
std::string folder_of(const std::string& part) {
  // Both slash kinds count, so "xl/worksheets/sheet1.xml" gives "xl/worksheets/", including the
  // slash, which resolve simply prepends.
  const size_t slash = part.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of the part that names it.
std::string resolve(const std::string& folder, std::string target) {
  // Backslashes are made '/' first. A target starting with '/' is taken from the package root, and
  // any other target from the folder. Segments are then walked: ".." drops the last kept one and
  // is ignored at the root, while empty and "." segments vanish. Example: folder "xl/worksheets/"
  // and target "../drawings/d1.xml" keep xl, drop worksheets, add drawings and d1.xml, giving
  // "xl/drawings/d1.xml".
  for (char& c : target)
    if (c == '\\') c = '/';
  std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
  std::vector<std::string> parts;
  size_t start = 0;
  // The condition is <= so the segment after the last '/' is still taken; after a trailing '/'
  // start becomes size + 1 and the loop ends.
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

// Whether expat reads a part in this encoding (as declared_encoding names it) by itself.
bool expat_reads(const std::string& encoding) {
  // The empty name is what declared_encoding returns for UTF-8, ASCII, a UTF-8 mark or no
  // declaration at all. Any other name makes parse convert the part with utf8_part first.
  return encoding.empty() || encoding == "utf-16" || encoding == "utf-16-be" || encoding == "utf-16-le" ||
         encoding == "utf-16be" || encoding == "utf-16le" || encoding == "iso-8859-1";
}

// Whether zipfile failed on the file's bytes: a bad checksum or header, a broken stream of any
// method (bzip2 and lzma report theirs as OSError and LZMAError), a cut-off file, a method or
// version zipfile does not know, a directory pointing outside the file, sizes and names it
// cannot decode. Everything of the kind Exception but a want of memory.
bool unpack_error(const py::error_already_set& e) {
  // MemoryError and RecursionError are left out so they pass on as they are instead of being
  // reported as a damaged file.
  return e.matches(PyExc_Exception) && !e.matches(PyExc_MemoryError) && !e.matches(PyExc_RecursionError);
}

// An element's local name when it is in the SpreadsheetML namespace, else "".

bool true_flag(const char* v) {
  // An absent attribute is false, and the test is case-sensitive: only "1", "true" and "on" count,
  // so "TRUE" is false.
  if (v == nullptr) return false;
  std::string_view s(v);
  return s == "1" || s == "true" || s == "on";
}

}  // namespace

// ---------------------------------------------------------------- names and references

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// The Strict-conformance namespace; every element test in this file accepts it as well as the
// transitional one.
constexpr std::string_view kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";

bool is_main_ns(std::string_view ns) { return ns == kMainNs || ns == kStrictMainNs; }

bool is_main(const xml::Name& name, std::string_view local) {
  return name.is(kMainNs, local) || name.is(kStrictMainNs, local);
}

namespace {

// An element's local name when it is in the SpreadsheetML namespace, else "".
std::string_view main_local(const xml::Name& name) {
  // local_in gives "" for a name outside the namespace, so one empty result means trying the
  // Strict namespace before giving up.
  std::string_view local = name.local_in(kMainNs);
  return local.empty() ? name.local_in(kStrictMainNs) : local;
}

}  // namespace

// The r: namespace in both its transitional and Strict forms, used to find a sheet's r:id.
bool is_relationship_ns(std::string_view ns) {
  return ns == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
         ns == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}

// The type is a URI, and its last segment is the kind: ".../relationships/worksheet" gives
// "worksheet". A type with no '/' is returned whole.
std::string_view relationship_kind(std::string_view type) {
  const size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// Folds backslashes to '/', ASCII upper case to lower case and drops leading slashes, so
// "/XL\Workbook.xml" and "xl/workbook.xml" share the key "xl/workbook.xml"; a name of slashes
// alone gives "".
std::string part_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  size_t lead = out.find_first_not_of('/');
  return lead == std::string::npos ? std::string() : out.substr(lead);
}

// A '$' may stand before the letters and before the digits. Letters give a base-26 column from 1,
// so "$AB$12" gives 1*26+2 = 28 and row 12. The reason is written to why only when why is given.
std::optional<CellRef> parse_ref(std::string_view text, std::string* why) {
  auto refuse = [&](const char* reason) -> std::optional<CellRef> {
    if (why) *why = reason;
    return std::nullopt;
  };
  constexpr const char* kShape = "expected a column letter and a row number such as 'H2'";
  size_t i = 0;
  if (i < text.size() && text[i] == '$') ++i;
  long col = 0;
  const size_t letters = i;
  for (; i < text.size() && ascii_alpha(text[i]); ++i) {
    // This fires on the fourth letter, so "ABCD1" is refused before its column can grow further.
    if (i - letters >= 3) return refuse("the column has more than three letters");
    col = col * 26 + (ascii_upper(text[i]) - 'A' + 1);
  }
  if (i == letters) return refuse(kShape);
  if (i < text.size() && text[i] == '$') ++i;
  if (i == text.size()) return refuse("the row number is missing");
  long row = 0;
  for (; i < text.size(); ++i) {
    if (!ascii_digit(text[i])) return refuse(kShape);
    row = row * 10 + (text[i] - '0');
    // Checked after every digit, so a long run of digits is refused before row can overflow.
    if (row > kMaxRows) return refuse("the row lies beyond the last row of a sheet");
  }
  // An all-zero row such as "A0" or "A00" reaches here.
  if (row < 1) return refuse("rows are numbered from 1");
  // Checked only after the row, so three letters beyond the sheet's width are refused here and not
  // in the letter loop.
  if (col > kMaxCols) return refuse("the column lies beyond the last column of a sheet");
  return CellRef{col, row};
}

// Bijective base 26, with no zero digit. 28: (27 % 26) = 1 gives 'B' and col becomes 27 / 26 = 1,
// then 0 % 26 gives 'A', so the result is "AB". Zero or less gives "".
std::string column_name(long col) {
  std::string out;
  while (col > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    col = (col - 1) / 26;
  }
  return out;
}

std::string ref_text(long col, long row) { return column_name(col) + std::to_string(row); }

// A single reference becomes a one-cell range. Two corners are put in order, so "C5:A1" and
// "A1:C5" give the same range. An empty side or a second colon ("A1:B2:C3") fails parse_ref and
// gives nullopt.
std::optional<Range> parse_range(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    auto one = parse_ref(text);
    if (!one) return std::nullopt;
    return Range{*one, *one};
  }
  auto a = parse_ref(text.substr(0, colon)), b = parse_ref(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return Range{{std::min(a->col, b->col), std::min(a->row, b->row)},
               {std::max(a->col, b->col), std::max(a->row, b->row)}};
}

// Decodes the _xHHHH_ escapes that stand for characters in spreadsheet text. A high surrogate
// followed by a low one is joined: "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. A surrogate half on its own becomes U+FFFD. Text with no "_x" is returned as it is.
std::string decode_escapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  auto escape_at = [&](size_t i) -> std::optional<char32_t> {
    // The bounds test comes first, so the reads at i+1 to i+6 never run past the end.
    if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return std::nullopt;
    for (size_t k = i + 2; k < i + 6; ++k)
      if (!hex_digit(text[k])) return std::nullopt;
    // Four hex digits always fit, so the value lies in 0..0xFFFF.
    return static_cast<char32_t>(std::strtoul(std::string(text.substr(i + 2, 4)).c_str(), nullptr, 16));
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = escape_at(i);
    if (!c) {
      out += text[i++];
      continue;
    }
    i += 7;
    if (*c >= 0xD800 && *c <= 0xDBFF) {
      auto low = escape_at(i);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((*c - 0xD800) << 10) + (*low - 0xDC00));
        i += 7;
        continue;
      }
      append_utf8(out, 0xFFFD);  // half a pair names no character
    } else if (*c >= 0xDC00 && *c <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, *c);
    }
  }
  return out;
}

// The inverse for text that is meant literally. Each underscore that starts something shaped like
// an escape is itself written as "_x005F_": "_x0041_" becomes "_x005F_x0041_", which
// decode_escapes turns back into "_x0041_", because after the decoded underscore the rest begins
// with 'x' and is no escape.
std::string escape_literal(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 12);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_' && hex_digit(text[i + 2]) &&
        hex_digit(text[i + 3]) && hex_digit(text[i + 4]) && hex_digit(text[i + 5])) {
      out += "_x005F";  // the underscore itself, escaped
    }
    out += text[i];
  }
  return out;
}

// ---------------------------------------------------------------- the package

const char* const kEncrypted =
    "it is encrypted (protected by a password) and cannot be read; save a copy without the password and use that";

// Encrypted Office files are compound files, not zips, which is why zipfile rejects them. This
// checks the 8-byte compound-file signature, then scans the rest in 1 MiB pieces for the UTF-16
// stream name. It returns false at the end of the file and leaves the file position moved.
bool is_encrypted_office_file(const py::object& file) {
  // A compound file (the container of legacy .xls files too) whose directory names the stream
  // "EncryptedPackage", in UTF-16 as directory entries hold names.
  static const std::string kStream = [] {
    std::string out;
    // Appends each character followed by a zero byte, which is the little-endian UTF-16 form of
    // these ASCII letters.
    for (char c : std::string_view("EncryptedPackage")) out += {c, '\0'};
    return out;
  }();
  file.attr("seek")(0);
  std::string head = file.attr("read")(8).cast<std::string>();
  if (head != kCompoundFileMagic) return false;
  std::string window;
  while (true) {
    py::bytes piece = file.attr("read")(1 << 20);
    if (PyBytes_GET_SIZE(piece.ptr()) == 0) return false;
    window += std::string(piece);
    if (window.find(kStream) != std::string::npos) return true;
    // Keeps the tail of the window, so a name split between two pieces is still found and the
    // window never grows past one piece plus the name.
    window.erase(0, window.size() > kStream.size() ? window.size() - kStream.size() : 0);
    // Checked once per piece, so an interrupt stops a scan of a large file.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// name_ holds the path for messages; open_regular_binary supplies the file object that open takes
// over.
Package::Package(const std::string& path) : name_(path) { open(open_regular_binary(path)); }

Package::Package(const py::object& file_object) : name_("<workbook>") { open(file_object); }

// file_ is set before anything can fail, so the close in the catch below also closes the file.
// BadZipFile or EOFError means the bytes are not a zip, and the encryption test tells the two
// messages apart. Other unpacking errors become Damaged, and everything else passes on unchanged.
void Package::open(const py::object& file) {
  file_ = file;
  try {
    try {
      zip_ = mod("zipfile").attr("ZipFile")(file_);
    } catch (py::error_already_set& e) {
      if (e.matches(mod("zipfile").attr("BadZipFile")) || e.matches(PyExc_EOFError)) {
        if (is_encrypted_office_file(file_)) throw Damaged(kEncrypted);
        throw Damaged("it is not an Excel workbook (.xlsx) or the file is damaged");
      }
      // A directory that points outside the file, a version zipfile does not know, and the like.
      if (unpack_error(e))
        throw Damaged("the file is damaged: its zip directory cannot be read (" + error_text(e) + ")");
      throw;
    }
    // Any non-empty text from zip_members_problem refuses the whole package before a member is
    // read.
    if (std::string problem = zip_members_problem(zip_); !problem.empty()) throw Damaged("the file " + problem);
    // Flag bit 0 is the zip encryption bit. Every name is kept under its key, so two members that
    // fold to one key both stay and member() can refuse the ambiguity.
    for (auto info : zip_.attr("infolist")()) {
      const std::string name = str(info.attr("filename"));
      // Members encrypted by the zip itself (not Office's encryption): nothing here can read them.
      if (info.attr("flag_bits").cast<long long>() & 1) throw Damaged(kEncrypted);
      members_[part_key(name)].push_back(name);
    }
    // Runs after members_ is filled, because it finds and parses the .rels parts through it.
    check_relationship_ids();
  } catch (...) {  // closes what was opened; the error goes on as it is
    close();
    throw;
  }
}

// Parses the first member of every key ending ".rels"; keys are lower case, so ".RELS" names count
// too. These parses add to the unpacked-bytes count like any other. The handler records the first
// Id seen twice, whatever the element's namespace.
void Package::check_relationship_ids() const {
  // Within one relationships part each Id names one relationship. A part that repeats one is
  // damaged, and readers that follow every copy (openpyxl parses a chart sheet's drawing once
  // for each) would spend time that follows the copies, not the file.
  struct Ids : xml::Handler {
    std::set<std::string> seen;
    std::string repeated;
    void start(const xml::Name& name, const xml::Attrs& attrs) override {
      const char* id = attrs.get("Id");
      // insert(...).second is false when the Id was already in the set; only the first repeat is
      // kept for the message.
      if (name.local() == "Relationship" && id && !seen.insert(id).second && repeated.empty()) repeated = id;
    }
    void end(const xml::Name&) override {}
    void text(std::string_view) override {}
  };
  for (const auto& [key, names] : members_) {
    if (key.size() < 5 || key.compare(key.size() - 5, 5, ".rels") != 0) continue;
    Ids ids;
    try {
      parse(names.front(), ids);
    } catch (const Damaged&) {
      continue;  // a part that cannot be read is told by whoever needs it
    }
    if (!ids.repeated.empty())
      throw Damaged("the file is damaged: its part " + names.front() + " names the relationship " + ids.repeated +
                    " more than once");
  }
}

// Closing in the destructor releases the zip and file of a package that opened fully.
Package::~Package() { close(); }

// error_scope fetches any pending Python error and restores it on return, so closing cannot
// replace it. A failure while closing is reported as unraisable instead of thrown, because close
// runs from the destructor. If closing the zip raises, the file close in the same try is skipped.
void Package::close() {
  // May run while an error is on its way: keep it, and any error of closing apart.
  py::error_scope keep;
  try {
    if (zip_) zip_.attr("close")();
    if (file_) file_.attr("close")();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("closing a workbook");
  }
}

// The lookup goes by folded key, so case and slash kind do not matter. Only when that misses and
// percent-decoding changes the text is the decoded form tried: "xl/work%20book.xml" then finds
// "xl/work book.xml". The name returned is the one stored in the zip. A key shared by several
// members is Damaged.
std::optional<std::string> Package::member(std::string_view part) const {
  auto it = members_.find(part_key(part));
  if (it == members_.end()) {
    std::string decoded = percent_decoded(part);
    if (decoded == part) return std::nullopt;
    it = members_.find(part_key(decoded));
    if (it == members_.end()) return std::nullopt;
  }
  if (it->second.size() > 1)
    throw Damaged("the file is damaged: it holds " + std::to_string(it->second.size()) + " parts named " +
                  it->second.front() + ", and readers do not agree on which one counts");
  return it->second.front();
}

// Like member, but a part that is absent becomes Damaged naming it as written.
std::string Package::require(std::string_view part) const {
  auto m = member(part);
  if (!m) throw Damaged("the file is damaged: its part " + std::string(part) + " is missing");
  return *m;
}

// One counter for the whole package, changed from const methods, adds up what every read and parse
// unpacks. The limit is tested after each addition, so the piece that crosses it has already been
// unpacked.
void Package::unpacked(size_t bytes) const {
  unpacked_ += bytes;
  if (unpacked_ > kPackageMaxBytes) throw Damaged("it looks like a zip bomb and is not read: " + zip_bomb_reason());
}

// Reads the whole member into memory and counts it. Any Python error except a want of memory or
// recursion becomes Damaged, including KeyError for an absent name.
std::string Package::read(const std::string& member) const {
  try {
    py::bytes data = zip_.attr("read")(member);
    std::string bytes(data);
    unpacked(bytes.size());
    return bytes;
  } catch (py::error_already_set& e) {
    if (unpack_error(e))
      throw Damaged("the file is damaged: its part " + member + " cannot be unpacked (" + error_text(e) + ")");
    throw;
  }
}

// Streams a member in 1 MiB pieces into the XML parser; what, when given, names the part in
// messages. KeyError on open is tested before unpack_error, which would also match it, so an
// absent part reads "is missing". Closing closes the member stream on every way out.
void Package::parse(const std::string& member, xml::Handler& handler, const std::string& what) const {
  const std::string named = what.empty() ? "its part " + member : what;
  py::object f;
  try {
    f = zip_.attr("open")(member);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyError)) throw Damaged("the file is damaged: " + named + " is missing");
    if (unpack_error(e)) throw Damaged("the file is damaged: " + named + " cannot be unpacked (" + error_text(e) + ")");
    throw;
  }
  Closing closing(f);
  xml::Parser parser(handler);
  py::object read = f.attr("read");
  auto next_piece = [&]() -> py::bytes {
    try {
      return read(1 << 20);
    } catch (py::error_already_set& e) {
      if (unpack_error(e))
        throw Damaged("the file is damaged: " + named + " cannot be unpacked (" + error_text(e) + ")");
      throw;
    }
  };
  try {
    for (long pieces = 1;; ++pieces) {
      py::bytes chunk = next_piece();
      char* data = nullptr;
      Py_ssize_t n = 0;
      if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &n) != 0) throw py::error_already_set();
      unpacked(static_cast<size_t>(n));
      // Only the first piece is checked for a declaration. For an encoding expat cannot read, the
      // rest is gathered, still counted piece by piece, and the whole part is converted and fed at
      // once. utf8_part sees the same start and so returns a value here.
      if (pieces == 1 && !expat_reads(declared_encoding(std::string_view(data, static_cast<size_t>(n))))) {
        // An encoding the parser does not know (windows-1252, Shift_JIS, ...): the part is
        // read whole and parsed as UTF-8.
        std::string whole(data, static_cast<size_t>(n));
        for (py::bytes rest = next_piece(); PyBytes_GET_SIZE(rest.ptr()) > 0; rest = next_piece()) {
          unpacked(static_cast<size_t>(PyBytes_GET_SIZE(rest.ptr())));
          whole += std::string(rest);
        }
        parser.feed(*utf8_part(whole, named), true);
        break;
      }
      // An empty piece marks the end of the member; feeding it with the final flag lets the parser
      // report a part that stops inside an element.
      parser.feed(std::string_view(data, static_cast<size_t>(n)), n == 0);
      if (n == 0) break;
      // Checks for signals every 8 pieces, that is every 8 MiB, so Ctrl-C can stop a large sheet.
      if ((pieces & 7) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  } catch (const xml::Error& e) {
    if (e.cut_off()) throw Damaged("the file is damaged: " + named + " is cut off");
    throw Damaged("the file is damaged: " + named + " is not well-formed XML (" + e.what() + ")");
  }
}

// Byte-order marks decide first: UTF-8's gives "", UTF-16's "utf-16". A zero byte next to '<'
// tells unmarked UTF-16 and its byte order. Otherwise the first 512 bytes are decoded as Latin-1,
// which never fails and maps each byte to one character, so the regex sees the raw bytes.
// encoding="Windows-1252" gives "windows-1252"; names of UTF-8 or ASCII give "".
std::string declared_encoding(std::string_view head) {
  auto starts = [&](std::string_view p) { return head.substr(0, p.size()) == p; };
  using namespace std::string_view_literals;
  if (starts("\xEF\xBB\xBF")) return "";
  if (starts("\xFE\xFF") || starts("\xFF\xFE")) return "utf-16";
  // UTF-16 without a mark: as the parser tells it, from the first "<" alone.
  if (starts("\0<"sv)) return "utf-16-be";
  if (starts("<\0"sv)) return "utf-16-le";
  static const Regex kDeclared(R"(<\?xml[^>]*?\sencoding\s*=\s*["']([^"']*)["'])");
  head = head.substr(0, 512);
  PyObject* text = PyUnicode_DecodeLatin1(head.data(), static_cast<Py_ssize_t>(head.size()), nullptr);
  if (text == nullptr) throw py::error_already_set();
  py::object m = kDeclared.match(py::reinterpret_steal<py::str>(text));
  if (m.is_none()) return "";
  std::string encoding = lower(strip(group(m, 1)));
  if (encoding == "utf-8" || encoding == "utf8" || encoding == "us-ascii" || encoding == "ascii") return "";
  return encoding;
}

// Returns nullopt when declared_encoding finds nothing to convert. Otherwise the bytes are decoded
// with Python's codec of that name. UnicodeError means the bytes do not match the declaration, and
// LookupError or ValueError means the name is unknown. The declaration is then rewritten to UTF-8
// with its own quote kept, so encoding='Shift_JIS' becomes encoding='UTF-8', and a leading U+FEFF
// is dropped.
std::optional<std::string> utf8_part(const std::string& bytes, const std::string& what) {
  const std::string encoding = declared_encoding(bytes);
  if (encoding.empty()) return std::nullopt;
  py::object text;
  try {
    text = py::bytes(bytes).attr("decode")(encoding);
  } catch (py::error_already_set& e) {
    const std::string shown = str(py::repr(py::str(encoding)));  // the name may hold anything
    if (e.matches(PyExc_UnicodeError))
      throw Damaged("the file is damaged: " + what + " is not in the encoding " + shown + " it declares");
    if (e.matches(PyExc_LookupError) || e.matches(PyExc_ValueError))
      throw Damaged("the file is damaged: " + what + " is written in the encoding " + shown + ", which is unknown");
    throw;
  }
  // The declaration says UTF-8 from now on; a byte-order mark goes with the old encoding.
  static const Regex kDeclaration(R"(^\ufeff?(<\?xml[^>]*?\sencoding\s*=\s*)(["'])[^"']*\2)");
  return kDeclaration.sub(R"(\1\2UTF-8\2)", py::str(text));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the package itself, "", gives
// "_rels/.rels".
std::string relationships_part(const std::string& part) {
  const std::string folder = folder_of(part);
  return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

// A part with no relationships part gives an empty list. Every Relationship element counts,
// whatever its namespace. Internal targets are resolved against the folder of the part that names
// them, while external ones (links) are kept as written. Absent attributes become "".
std::vector<Relationship> Package::relationships(const std::string& part) const {
  std::vector<Relationship> out;
  auto rels = member(relationships_part(part));
  if (!rels) return out;
  struct Reader : xml::Handler {
    std::vector<Relationship>& out;
    std::string folder;
    Reader(std::vector<Relationship>& o, std::string f) : out(o), folder(std::move(f)) {}
    void start(const xml::Name& name, const xml::Attrs& attrs) override {
      if (name.local() != "Relationship") return;
      Relationship r;
      const char* id = attrs.get("Id");
      const char* type = attrs.get("Type");
      const char* target = attrs.get("Target");
      const char* mode = attrs.get("TargetMode");
      r.id = id ? id : "";
      r.kind = std::string(relationship_kind(type ? type : ""));
      r.external = mode != nullptr && std::string_view(mode) == "External";
      r.target = target ? (r.external ? std::string(target) : resolve(folder, target)) : "";
      out.push_back(std::move(r));
    }
    void end(const xml::Name&) override {}
    void text(std::string_view) override {}
  } reader(out, folder_of(part));
  parse(*rels, reader);
  return out;
}

// Takes the first internal officeDocument relationship of the package root; require turns a named
// but absent target into Damaged. Only when there is no such relationship is the usual
// "xl/workbook.xml" tried.
std::string Package::workbook_part() const {
  for (const auto& rel : relationships("")) {
    if (rel.kind == "officeDocument" && !rel.external) return require(rel.target);
  }
  if (auto fallback = member("xl/workbook.xml")) return *fallback;
  throw Damaged("it is not an Excel workbook: the package names no workbook part");
}

// ---------------------------------------------------------------- workbook, styles, strings

Workbook read_workbook(const Package& package) {
  // The root element decides strict, because of which namespace it is in. workbookPr directly
  // under the root gives date1904, and the first workbookView gives activeTab. A missing activeTab
  // reads as "0", and one that is no plain number leaves the default. Each sheet keeps its name
  // and an r:id from either relationship namespace, in document order.
  Workbook wb;
  wb.part = package.workbook_part();
  struct Reader : xml::Handler {
    Workbook& wb;
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
    bool view_seen = false;
    int depth = 0;
    explicit Reader(Workbook& w) : wb(w) {}
    void start(const xml::Name& name, const xml::Attrs& attrs) override {
      ++depth;
      std::string_view local = main_local(name);
      if (depth == 1) {
        wb.strict = !name.local_in(kStrictMainNs).empty();
      } else if (local == "workbookPr" && depth == 2) {
        wb.date1904 = true_flag(attrs.get("date1904"));
      } else if (local == "workbookView" && !view_seen) {
        view_seen = true;
        if (auto tab = plain_whole(attrs.get("activeTab") ? attrs.get("activeTab") : "0"))
          wb.active_tab = static_cast<long>(*tab);
      } else if (local == "sheet") {
        const char* n = attrs.get("name");
        const char* id = nullptr;
        for (size_t i = 0; i < attrs.size(); ++i) {
          xml::Name an = attrs.name(i);
          if (an.local() == "id" && is_relationship_ns(an.ns())) id = attrs.value(i);
        }
        sheets.emplace_back(n ? n : "", id ? id : "");
      }
    }
    void end(const xml::Name&) override { --depth; }
    void text(std::string_view) override {}
  } reader(wb);
  package.parse(wb.part, reader, "its workbook part (" + wb.part + ")");

  // The first relationship of each kind sets styles, texts and the calculation chain; a target
  // absent from the zip leaves "". emplace keeps the first of an Id given twice.
  std::map<std::string, Relationship> by_id;
  for (auto& rel : package.relationships(wb.part)) {
    if (rel.external) continue;
    if (rel.kind == "styles" && wb.styles.empty()) wb.styles = package.member(rel.target).value_or("");
    if (rel.kind == "sharedStrings" && wb.shared_strings.empty())
      wb.shared_strings = package.member(rel.target).value_or("");
    if (rel.kind == "calcChain" && wb.calc_chain.empty()) wb.calc_chain = package.member(rel.target).value_or("");
    by_id.emplace(rel.id, rel);
  }
  // A sheet whose id matches no relationship stays in the list with an empty kind and part, so tab
  // positions still count it.
  for (const auto& [name, id] : reader.sheets) {
    Sheet sheet{name, "", ""};
    auto it = by_id.find(id);
    if (it != by_id.end()) {
      sheet.kind = it->second.kind;
      sheet.part = package.member(it->second.target).value_or("");
    }
    wb.sheets.push_back(std::move(sheet));
  }
  return wb;
}

// A workbook-defined code is judged by its first section, with the parts that show no date left
// out. Quoted text is skipped, and so is the character after \, _ or *. Bracketed elapsed-time
// tokens such as [h] or [mm] count as 'h', while other brackets ([Red], conditions, locales) are
// dropped. "yyyy-mm-dd" and "[h]:mm" are dates; "[Red]0.00", "0.0 \"days\"" and "General" are not.
// An unclosed quote or bracket ends the scan.
bool is_date_format(long id, const std::string* defined) {
  // The ids Excel keeps for its own formats (14-22, and 27-36 and 50-58 for East-Asian dates)
  // mean a date only where the workbook does not define them: generators that number their
  // own formats from low ids put "00000" or "0.0" there.
  if (defined == nullptr)
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
  const std::string& code = *defined;
  if (code.empty()) return false;
  std::string plain;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t e = code.find('"', i + 1);
      if (e == std::string::npos) break;
      i = e;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const size_t e = code.find(']', i + 1);
      if (e == std::string::npos) break;
      std::string inner = code.substr(i + 1, e - i - 1);
      for (char& ch : inner) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" || inner == "ss") plain += 'h';
      i = e;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (plain == "general") return false;
  return plain.find_first_of("dmyhs") != std::string::npos;
}

// numFmt at depth 3 maps a format id to its code, and a later definition of the same id wins. Each
// xf at depth 3 inside cellXfs adds one format id, 0 when absent or not a plain number. date_ then
// holds one flag per cell format, in the order a cell's s index counts them. An empty member
// leaves date_ empty.
Styles::Styles(const Package& package, const std::string& member) {
  struct Reader : xml::Handler {
    std::map<long, std::string> codes;
    std::vector<long> xf_formats;
    int depth = 0;
    bool in_cell_xfs = false;
    void start(const xml::Name& name, const xml::Attrs& attrs) override {
      ++depth;
      std::string_view local = main_local(name);
      if (local == "numFmt" && depth == 3) {
        auto id = plain_whole(attrs.get("numFmtId") ? attrs.get("numFmtId") : "");
        const char* code = attrs.get("formatCode");
        if (id && code) codes[static_cast<long>(*id)] = code;
      } else if (local == "cellXfs" && depth == 2) {
        in_cell_xfs = true;
      } else if (local == "xf" && in_cell_xfs && depth == 3) {
        auto id = plain_whole(attrs.get("numFmtId") ? attrs.get("numFmtId") : "0");
        xf_formats.push_back(id ? static_cast<long>(*id) : 0);
      }
    }
    void end(const xml::Name& name) override {
      // Tested before depth is lowered, so depth here still matches the depth the start tag had.
      if (main_local(name) == "cellXfs" && depth == 2) in_cell_xfs = false;
      --depth;
    }
    void text(std::string_view) override {}
  } reader;
  if (member.empty()) return;
  package.parse(member, reader, "its table of formats (" + member + ")");
  date_.reserve(reader.xf_formats.size());
  for (long id : reader.xf_formats) {
    auto code = reader.codes.find(id);
    date_.push_back(is_date_format(id, code == reader.codes.end() ? nullptr : &code->second));
  }
}

// Trims spaces, tabs and line feeds. Nine digits at most keep the value below 10^9, so it never
// overflows: " 42\n" gives 42, while "-1" and "4 2" give nullopt.
std::optional<size_t> shared_string_index(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\n'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n'))
    value.remove_suffix(1);
  if (value.empty() || value.size() > 9) return std::nullopt;  // a table holds fewer than 10^9 texts
  size_t n = 0;
  for (char c : value) {
    if (!ascii_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// Joins every t inside each si at depth 2, plain or in rich-text runs, leaving out phonetic rPh
// text, and decodes escapes. wanted, when set, picks which indexes are kept. The others stay "",
// but count still counts them, so the index of each kept text is its position in the part.
SharedStrings read_shared_strings(const Package& package, const std::string& member,
                                  const std::function<bool(size_t)>& wanted) {
  struct Reader : xml::Handler {
    SharedStrings& out;
    const std::function<bool(size_t)>& wanted;
    int depth = 0, in_t = 0, in_phonetic = 0;
    bool keep = false;
    std::string current;
    Reader(SharedStrings& o, const std::function<bool(size_t)>& w) : out(o), wanted(w) {}
    void start(const xml::Name& name, const xml::Attrs&) override {
      ++depth;
      std::string_view local = main_local(name);
      if (local == "si" && depth == 2) {
        keep = !wanted || wanted(out.count);
        current.clear();
      } else if (local == "t" && depth > 2) {
        ++in_t;
      } else if (local == "rPh" && depth > 2) {
        ++in_phonetic;
      }
    }
    void end(const xml::Name& name) override {
      std::string_view local = main_local(name);
      if (local == "si" && depth == 2) {
        if (keep) {
          if (out.text.size() <= out.count) out.text.resize(out.count + 1);
          out.text[out.count] = decode_escapes(current);
        }
        ++out.count;
        // Checks for signals every 65536 entries.
        if ((out.count & 0xFFFF) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
      } else if (local == "t" && depth > 2) {
        --in_t;
      } else if (local == "rPh" && depth > 2) {
        --in_phonetic;
      }
      --depth;
    }
    void text(std::string_view t) override {
      if (keep && in_t > 0 && in_phonetic == 0) current.append(t);
    }
  };
  SharedStrings out;
  Reader reader(out, wanted);
  package.parse(member, reader, "its table of texts (" + member + ")");
  // Grows the list to the full count so every index named by a cell exists, even an unwanted one
  // at the end.
  out.text.resize(out.count);
  return out;
}

// ---------------------------------------------------------------- cells

void SheetReader::start(const xml::Name& name, const xml::Attrs& attrs) {
  // The depths are: root 1, sheetData 2, row 3, c 4, and v, f or is 5. Inside a cell, v counts
  // only for cells that are not inline strings, and is only for inline ones. f records where it
  // starts and its t, ref and si attributes. t and rPh inside is are tracked at any depth below
  // it.
  ++depth_;
  const std::string_view local = main_local(name);
  if (in_cell_) {
    if (depth_ == 5 && local == "v") {
      ++in_v_;
      if (!inline_) cell_.has_value = true;
    } else if (depth_ == 5 && local == "f") {
      ++in_f_;
      cell_.has_formula = true;
      cell_.formula_begin = tag_begin();
      const char* t = attrs.get("t");
      const char* ref = attrs.get("ref");
      const char* si = attrs.get("si");
      cell_.formula_type = t ? t : "";
      cell_.formula_ref = ref ? ref : "";
      cell_.formula_si = si ? si : "";
    } else if (depth_ == 5 && local == "is") {
      ++in_is_;
      if (inline_) cell_.has_value = true;
    } else if (in_is_ && local == "t") {
      ++in_t_;
    } else if (in_is_ && local == "rPh") {
      ++in_phonetic_;
    }
    return;
  }
  // Only <row> holds cells: anything else in <sheetData> is passed over with its content.
  if (in_data_ && depth_ >= 3 && !in_row_ && (depth_ > 3 || local != "row")) return;
  // A row's r must be a plain number from 1 to kMaxRows, or the file is Damaged. With no r, the
  // row follows the previous one (after row 5 comes 6). col_ restarts so cells without r count
  // from column 1.
  if (in_data_ && depth_ == 3 && local == "row") {
    in_row_ = true;
    const char* r = attrs.get("r");
    auto number = r ? plain_whole(r) : std::nullopt;
    if (r && (!number || *number < 1 || *number > kMaxRows))
      throw Damaged("the file is damaged: a row of it is numbered '" + std::string(r) + "'");
    row_ = number ? static_cast<long>(*number) : row_ + 1;
    col_ = 0;
    row_started(row_, attrs);
    return;
  }
  if (in_data_ && depth_ == 4 && local == "c") {
    // cell_ is reused from cell to cell, so every field is reset here before the attributes are
    // read.
    in_cell_ = true;
    cell_.type.clear();
    cell_.value.clear();
    cell_.formula.clear();
    cell_.formula_type.clear();
    cell_.formula_ref.clear();
    cell_.formula_si.clear();
    cell_.style = 0;
    cell_.formula_begin = cell_.formula_end = 0;
    cell_.has_value = cell_.has_formula = false;
    const char *r = nullptr, *t = nullptr, *s = nullptr;
    // Only attributes whose raw name is exactly one character count as r, t or s.
    for (size_t i = 0, n = attrs.size(); i < n; ++i) {
      const char* attr = attrs.raw_name(i);
      if (attr[0] != '\0' && attr[1] == '\0') {
        if (attr[0] == 'r') r = attrs.value(i);
        if (attr[0] == 't') t = attrs.value(i);
        if (attr[0] == 's') s = attrs.value(i);
      }
    }
    // A parseable r sets both column and row, the row overriding the row element's number. A
    // missing or unreadable r takes the next column: after C2, a cell with no r is D2.
    std::optional<CellRef> ref = r ? parse_ref(r) : std::nullopt;
    if (ref) {
      col_ = ref->col;
      if (ref->row != row_) row_ = ref->row;
    } else {
      if (++col_ > kMaxCols) throw Damaged("the file is damaged: a row of it holds more than 16,384 cells");
    }
    cell_.ref = {col_, row_};
    if (t) cell_.type = t;
    inline_ = cell_.type == "inlineStr";
    // The limit keeps the index within a long on any platform, since long has at least 32 bits.
    if (s && *s != '\0') {  // s="" is the default format, as s absent
      auto style = plain_whole(s);
      if (!style || *style > 0x7FFFFFFF)
        throw Damaged("the file is damaged: its cell " + ref_text(col_, row_) + " names the format '" + std::string(s) +
                      "'");
      cell_.style = static_cast<long>(*style);
    }
    cell_.begin = tag_begin();
    cell_.start_tag_end = tag_end();
    // Decided once per cell, before its content: text is gathered only for wanted cells. cell() is
    // still called for every cell, so unwanted ones arrive with their flags set and no text.
    gather_ = wants(row_, col_);
    cell_started(cell_, name, attrs);
    return;
  }
  if (depth_ == 2 && local == "sheetData") in_data_ = true;
  // Elements outside sheetData, and sheetData itself, go to other_start with depth counted from 0
  // at the root.
  if (!in_data_ || depth_ == 2) other_start(name, attrs, depth_ - 1);
}

void SheetReader::end(const xml::Name& name) {
  // depth holds the depth before this end tag, the same value start saw for the matching tag.
  const int depth = depth_--;
  if (in_cell_) {
    if (depth == 4) {
      in_cell_ = false;
      cell_.end = tag_end();
      // Only inline strings and "str" results can hold escapes; other values are numbers, flags or
      // shared-string indexes and are left as they are.
      if ((inline_ || cell_.type == "str") && cell_.value.find("_x") != std::string::npos)
        cell_.value = decode_escapes(cell_.value);
      cell(cell_);
      return;
    }
    const std::string_view local = main_local(name);
    if (depth == 5 && local == "v") {
      --in_v_;
    } else if (depth == 5 && local == "f") {
      --in_f_;
      cell_.formula_end = tag_end();
    } else if (depth == 5 && local == "is") {
      --in_is_;
    } else if (in_is_ && local == "t") {
      --in_t_;
    } else if (in_is_ && local == "rPh") {
      --in_phonetic_;
    }
    return;
  }
  if (in_data_ && depth >= 3 && !in_row_) return;  // inside an element that is no row
  if (in_data_ && depth == 3) {
    in_row_ = false;
    row_ended(row_);
    // Checks for signals when the row number is a multiple of 16384.
    if ((row_ & 0x3FFF) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    return;
  }
  if (depth == 2 && in_data_ && is_main(name, "sheetData")) in_data_ = false;
  // Set only when the root element's end tag is seen; read_sheet refuses a sheet that never
  // reached it.
  if (depth == 1) complete_ = true;
  if (!in_data_ || depth == 2) other_end(name, depth - 1);
}

void SheetReader::text(std::string_view text) {
  // Text of unwanted cells and text outside cells is dropped here; a v inside an inline-string
  // cell is ignored too.
  if (!in_cell_ || !gather_) return;
  if (in_v_ > 0 && !inline_) {
    cell_.value.append(text);
  } else if (in_f_ > 0) {
    cell_.formula.append(text);
  } else if (in_t_ > 0 && in_phonetic_ == 0) {
    cell_.value.append(text);
  }
}

void read_sheet(const Package& package, const std::string& member, SheetReader& reader) {
  package.parse(member, reader, "its sheet (" + member + ")");
  if (!reader.complete()) throw Damaged("the file is damaged: its sheet (" + member + ") is cut off");
}

// ---------------------------------------------------------------- dates

namespace {

// The civil date of a count of days since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(long long z, int& y, int& m, int& d) {
  // Shifts the count so day 0 is the first of March in year 0, so the leap day falls at the end of
  // the year. It then splits off 400-year eras of 146097 days, finds the year within the era and
  // the day within the year, and turns that day into a month counted from March. For z = 0 this
  // gives era 4, doy 306, mp 10, so month 1, day 1, year 1970.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: every fourth year, except centuries not divisible by 400.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

std::optional<DateTime> from_serial(double serial, bool date1904) {
  // The serial must be finite and not negative. Values of 3.0e6 or more are refused before the
  // count of days can grow large; the year test below covers the rest.
  if (!std::isfinite(serial) || serial < 0 || serial >= 3.0e6) return std::nullopt;
  // Excel keeps times to the millisecond: 23:59:59.999 stays on its day.
  const long long total_ms = std::llround(serial * 86400000.0);
  // total_ms is never negative here, so / and % give the whole day and the time of day.
  long long days = total_ms / 86400000;
  long long ms = total_ms % 86400000;
  long long epoch_days;
  // 24107 and 25569 are the days from each system's day 0 to the Unix epoch. Serials 60 and 61
  // both give epoch_days -25508, so 60 reads as the following day. Serial 0 in the 1904 system is
  // its own epoch day.
  if (date1904)
    epoch_days = days - 24107;
  else if (days >= 61)
    epoch_days = days - 25569;
  else
    epoch_days = days - 25568;  // Excel's day 60 (29 February 1900) never was
  DateTime dt;
  civil_from_days(epoch_days, dt.year, dt.month, dt.day);
  if (dt.year < 1 || dt.year > 9999) return std::nullopt;
  // 0.5 gives 43200000 ms, which is 12:00:00.000.
  dt.hour = static_cast<int>(ms / 3600000);
  dt.minute = static_cast<int>(ms / 60000 % 60);
  dt.second = static_cast<int>(ms / 1000 % 60);
  dt.microsecond = static_cast<int>(ms % 1000 * 1000);
  return dt;
}

std::optional<DateTime> from_iso(std::string_view text) {
  // Reads exactly len digits at at; a text too short or with a non-digit gives false and leaves
  // out unchanged.
  auto number = [&](size_t at, size_t len, int& out) {
    if (at + len > text.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (!ascii_digit(text[i])) return false;
      v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
  };
  DateTime dt;
  // YYYY-MM-DD must come first, with a day that exists in that month: the 29th of February is
  // valid only in a leap year.
  if (!number(0, 4, dt.year) || text.size() < 10 || text[4] != '-' || !number(5, 2, dt.month) || text[7] != '-' ||
      !number(8, 2, dt.day))
    return std::nullopt;
  if (dt.year < 1 || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month))
    return std::nullopt;
  size_t i = 10;
  // An optional T or space brings HH:MM, then optionally :SS and a fraction after '.' or ','. The
  // first six fraction digits are kept and padded, so ".5" gives 500000, while a bare '.' is
  // refused.
  if (i < text.size() && (text[i] == 'T' || text[i] == ' ')) {
    if (!number(i + 1, 2, dt.hour) || i + 3 >= text.size() || text[i + 3] != ':' || !number(i + 4, 2, dt.minute))
      return std::nullopt;
    i += 6;
    if (i < text.size() && text[i] == ':') {
      if (!number(i + 1, 2, dt.second)) return std::nullopt;
      i += 3;
      if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        size_t digits = 0;
        int micro = 0;
        for (++i; i < text.size() && ascii_digit(text[i]); ++i, ++digits) {
          if (digits < 6) micro = micro * 10 + (text[i] - '0');
        }
        if (digits == 0) return std::nullopt;
        for (size_t k = digits; k < 6; ++k) micro *= 10;
        dt.microsecond = micro;
      }
    }
    if (dt.hour > 23 || dt.minute > 59 || dt.second > 59) return std::nullopt;
    // A zone (Z, +01:00) is left aside: a workbook's times have none.
    if (i < text.size() && text[i] == 'Z')
      ++i;
    else if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      i = text.size();
  }
  // Anything left over that is not a zone, such as trailing text, makes the whole text invalid.
  if (i != text.size()) return std::nullopt;
  return dt;
}

std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  // from_chars does not accept '+', so one leading '+' is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The first character must be a digit, '-' or '.', which turns away "inf" and "nan" that
  // from_chars would read.
  if (text.empty() || !(ascii_digit(text.front()) || text.front() == '-' || text.front() == '.')) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used: " +1.5e3 " gives 1500, "1,5" stops at the comma and gives
  // nullopt, and "1e999" overflows and gives nullopt.
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace tp::ooxml
