// Hand-written scanners for the hot paths of one conversion: fenced code blocks and code
// spans, placeholder and mask tokens, whitespace by Python's rules, and the mapping from
// Python's character offsets to UTF-8 byte offsets. They walk the text once in C++
// instead of calling back into Python per match, per line or per character.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notepress::scan {

// ---------------------------------------------------------------- UTF-8

// Decodes the code point that starts at byte i; n receives its length in bytes.
char32_t decode(std::string_view s, size_t i, size_t& n);
// The start of the code point that ends right before byte i (i > 0).
size_t previous_start(std::string_view s, size_t i);

// Python's whitespace (str.isspace and \s of re) and word characters (\w of re).
inline bool is_space(char32_t c) { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)); }
inline bool is_word(char32_t c) { return c == U'_' || Py_UNICODE_ISALNUM(static_cast<Py_UCS4>(c)); }

// str.strip() of a byte range, as the byte range that remains.
std::string_view strip(std::string_view s);

// Byte offsets for Python character offsets, asked in non-decreasing order.
class Offsets {
 public:
  explicit Offsets(std::string_view s) : s_(s) {}
  size_t byte_at(size_t char_index);

 private:
  std::string_view s_;
  size_t chars_ = 0, bytes_ = 0;
};

// ---------------------------------------------------------------- private characters

// The noncharacters U+FDD0 to U+FDEF never occur in real text; notepress builds its
// placeholders and masks from them. Any that the input holds become U+FFFD first.
std::string sanitize(const std::string& text);
// Whether the text holds one of them (after sanitize: one of ours).
bool holds_private(std::string_view text);

// A token: a lead character, the number written in the digits U+FDE0..U+FDE9, U+FDD2.
inline constexpr char32_t kCodeLead = 0xFDD0;
inline constexpr char32_t kMathLead = 0xFDD1;
inline constexpr char32_t kMaskLead = 0xFDD5;
// A dollar sign that a backslash escapes ("\$"): it stands in for the "$" from the formula
// passes until the page is restored, where it shows as "$".
inline constexpr char32_t kEscapedDollar = 0xFDD3;
inline constexpr const char* kEscapedDollarUtf8 = "\xEF\xB7\x93";
std::string token(char32_t lead, size_t number);
// When a token starts at byte i: its lead and number, and the byte after its end.
bool read_token(std::string_view s, size_t i, char32_t& lead, size_t& number, size_t& end);

// ---------------------------------------------------------------- fenced code and code spans

// One fenced block or code span. Fences open and close by the rules of common/fences.hpp.
// A fenced block either opens inside a block quote ("> ```") and ends inside it (its closing
// fence carries as many quote markers, or the quote ends first), or opens at the start of a
// line after some indentation and closes with a fence carrying the same indentation (code
// inside list items), or closes with a fence that begins its line; a backtick fence of that
// last kind may open anywhere in a line. An unclosed fence is no block. A code span is one
// backtick, one or more characters that are neither backticks nor line breaks, and a
// backtick. At each position the fenced forms come first.
struct CodeHit {
  enum Kind { kQuoteFence, kIndentedFence, kFence, kSpan } kind;
  size_t start, end;  // byte range of the whole hit
  size_t indent = 0;  // length of the indentation (or quote markers) before the fence
  std::string code;   // a fence: its lines, without the fence lines, indentation and quote markers
  std::string lang;   // a fence: the language its info string names
};
std::vector<CodeHit> find_code(std::string_view s, bool with_spans);

// ---------------------------------------------------------------- masking

// Fenced blocks replaced by mask tokens, so that the text stages see only prose.
struct Masked {
  std::string text;
  std::vector<std::string> blocks;
};
Masked mask_fences(const std::string& text);
std::string unmask(std::string_view text, const std::vector<std::string>& blocks);

}  // namespace notepress::scan
