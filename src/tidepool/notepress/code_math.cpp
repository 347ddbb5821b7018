// Code and formulas are put behind numbered placeholders before the Markdown renderer
// runs, and put back afterwards, so the renderer never reads Markdown inside them.
//
// A placeholder is a run of Unicode noncharacters (a lead, the number in private digits,
// an end mark): the renderer treats it as ordinary text, so it stays in its paragraph,
// table cell or heading wherever it stands in the line. Both passes walk the text once in
// C++; only the formula patterns that need Python's rules for whitespace and digits run
// as one regular-expression search over the whole text.
#include <array>
#include <cctype>
#include <string_view>
#include <unordered_map>

#include "common/core.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "tidepool/notepress/notepress.hpp"
#include "tidepool/notepress/scan.hpp"

namespace notepress {

using tp::Regex;

namespace {

std::string unescape_basic(std::string_view text) {
  return tp::replace_all(tp::replace_all(tp::replace_all(std::string(text), "&gt;", ">"), "&lt;", "<"), "&amp;", "&");
}

// The HTML of a fenced block.
std::string fenced_html(const std::string& lang, const std::string& code) {
  std::string class_attr = lang.empty() ? "" : " class=\"language-" + tp::html_escape(lang, true) + "\"";
  return "<pre><code" + class_attr + ">" + tp::html_escape(code, false) + "</code></pre>";
}

// The line that holds byte p is a table row.
bool in_table_row(std::string_view s, size_t p) {
  size_t ls = s.rfind('\n', p);
  ls = ls == std::string_view::npos ? 0 : ls + 1;
  while (ls < s.size() && (s[ls] == ' ' || s[ls] == '\t')) ++ls;
  return ls < s.size() && s[ls] == '|';
}

bool has_blank_line(std::string_view s) {
  for (size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n', nl + 1)) {
    size_t p = nl + 1;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r')) ++p;
    if (p < s.size() && s[p] == '\n') return true;
  }
  return false;
}

struct Shielded {
  std::string text;
  std::vector<std::tuple<std::string, std::string, std::string>> code;  // placeholder, html, source
  std::vector<std::tuple<std::string, std::string, bool>> math;         // placeholder, formula, is_block
};

void code_pass(Shielded& sh) {
  const std::string& s = sh.text;
  auto hits = scan::find_code(s, true);
  if (hits.empty()) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (const auto& h : hits) {
    out.append(s, pos, h.start - pos);
    std::string_view whole(s.data() + h.start, h.end - h.start);
    std::string html;
    if (h.kind == scan::CodeHit::kSpan) {
      html = "<code>" + tp::html_escape(std::string(whole.substr(1, whole.size() - 2)), false) + "</code>";
    } else {
      // The indentation or the quote markers stay in the text, before the placeholder.
      out += whole.substr(0, h.indent);
      html = fenced_html(h.lang, h.code);
    }
    std::string ph = scan::token(scan::kCodeLead, sh.code.size());
    out += ph;
    // What the author wrote, from the indentation or quote markers on (they stay in the text).
    sh.code.emplace_back(ph, std::move(html), std::string(whole));
    pos = h.end;
  }
  out.append(s, pos, std::string::npos);
  sh.text = std::move(out);
}

// The escaped dollars back as the author wrote them.
std::string unmark_dollars(std::string text) {
  return text.find(scan::kEscapedDollarUtf8) == std::string::npos
             ? text
             : tp::replace_all(std::move(text), scan::kEscapedDollarUtf8, "$");
}

// A "$" after an odd number of backslashes is a dollar sign, never a formula delimiter:
// it is marked before the formula passes look for delimiters.
void mark_escaped_dollars(Shielded& sh) {
  const std::string& s = sh.text;
  if (s.find("\\$") == std::string::npos) return;
  std::string out;
  out.reserve(s.size() + 16);
  size_t backslashes = 0;
  for (char c : s) {
    if (c == '$' && backslashes % 2 == 1) {
      out += scan::kEscapedDollarUtf8;
    } else {
      out += c;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  sh.text = std::move(out);
}

std::string add_formula(Shielded& sh, std::string formula, bool is_block) {
  formula = unmark_dollars(std::move(formula));
  std::string ph = scan::token(scan::kMathLead, sh.math.size());
  sh.math.emplace_back(ph, std::move(formula), is_block);
  return ph;
}

// Display formulas between double dollars. A formula that runs over several lines never
// holds a blank line and never opens or closes on a table row: "$$" and "$$$" price tiers
// in a table stay text, and the rows stay rows.
void display_pass(Shielded& sh) {
  const std::string& s = sh.text;
  std::string out;
  size_t pos = 0;
  size_t i = s.find("$$");
  while (i != std::string::npos) {
    size_t j = s.find("$$", i + 2);
    if (j == std::string::npos) break;
    std::string_view inner(s.data() + i + 2, j - i - 2);
    if (inner.find('\n') != std::string_view::npos &&
        (in_table_row(s, i) || in_table_row(s, j) || has_blank_line(inner))) {
      i = s.find("$$", i + 1);
      continue;
    }
    out.append(s, pos, i - pos);
    out += add_formula(sh, std::string(scan::strip(inner)), true);
    pos = j + 2;
    i = s.find("$$", pos);
  }
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  sh.text = std::move(out);
}

// Display environments between lone dollars: a "$", a line break and blanks, then the formula
// from "\begin{name}" to the first "\end{name}" that a line break, blanks and a "$" follow (the
// pattern \$\r?\n\s*(\\begin\{[a-zA-Z0-9_*]+\}[\s\S]*?\\end\{[a-zA-Z0-9_*]+\})\r?\n\s*\$, found
// left to right). Searched as that one pattern, every opening whose "$" stands on its "\end"
// line ("\end{aligned}$") would read the text to its end; here the openings and the closings are
// each found in one pass and paired in order, which gives the same formulas in linear time.
void environment_pass(Shielded& sh) {
  static const Regex opening(R"(\$\r?\n\s*(\\begin\{[a-zA-Z0-9_*]+\}))");
  static const Regex closing(R"((\\end\{[a-zA-Z0-9_*]+\})\r?\n\s*\$)");
  if (sh.text.find('$') == std::string::npos || sh.text.find("\\begin{") == std::string::npos) return;
  py::str text(sh.text);
  auto span = [](const py::object& m, int group) {
    return py::tuple(m.attr("regs"))[group].cast<std::pair<size_t, size_t>>();
  };
  std::vector<py::object> opens = opening.finditer(text);
  if (opens.empty()) return;
  std::vector<py::object> closes = closing.finditer(text);
  std::vector<std::array<size_t, 4>> found;  // whole start, formula start, formula end, whole end
  size_t c = 0, resume = 0;
  for (const py::object& o : opens) {
    auto whole = span(o, 0), begin = span(o, 1);
    if (whole.first < resume) continue;  // inside the formula found before
    while (c < closes.size() && span(closes[c], 0).first < begin.second) ++c;
    if (c == closes.size()) break;  // no "\end" line after it: none after the ones to come either
    found.push_back({whole.first, begin.first, span(closes[c], 1).second, span(closes[c], 0).second});
    resume = found.back()[3];
  }
  if (found.empty()) return;
  scan::Offsets offsets(sh.text);
  std::string out;
  size_t pos = 0;
  for (const auto& [ws_char, gs_char, ge_char, we_char] : found) {
    size_t ws = offsets.byte_at(ws_char), gs = offsets.byte_at(gs_char);
    size_t ge = offsets.byte_at(ge_char), we = offsets.byte_at(we_char);
    out.append(sh.text, pos, ws - pos);
    out += add_formula(sh, sh.text.substr(gs, ge - gs), true);
    pos = we;
  }
  out.append(sh.text, pos, std::string::npos);
  sh.text = std::move(out);
}

// Every match of the pattern that `accept` takes (given the text and the byte range of the
// match) becomes a formula (group 1). A match it refuses is looked for again one character on.
template <class Accept>
void regex_pass(Shielded& sh, const Regex& pattern, bool is_block, Accept accept) {
  if (sh.text.find('$') == std::string::npos) return;
  py::str text(sh.text);
  py::object search = pattern.compiled().attr("search");
  scan::Offsets offsets(sh.text);
  std::string out;
  size_t pos = 0;
  size_t from = 0;  // where the next search starts, in characters
  for (;;) {
    py::object m = search(text, from);
    if (m.is_none()) break;
    py::tuple regs = m.attr("regs");
    auto whole = regs[0].cast<std::pair<size_t, size_t>>();
    auto group = regs[1].cast<std::pair<size_t, size_t>>();
    size_t ws = offsets.byte_at(whole.first), gs = offsets.byte_at(group.first);
    size_t ge = offsets.byte_at(group.second), we = offsets.byte_at(whole.second);
    if (!accept(std::string_view(sh.text), ws, we)) {
      from = whole.first + 1;
      continue;
    }
    out.append(sh.text, pos, ws - pos);
    out += add_formula(sh, sh.text.substr(gs, ge - gs), is_block);
    pos = we;
    from = whole.second;
  }
  if (pos == 0) return;
  out.append(sh.text, pos, std::string::npos);
  sh.text = std::move(out);
}

py::list to_list(const std::vector<std::tuple<std::string, std::string, std::string>>& code) {
  py::list l;
  for (const auto& [ph, html, source] : code) l.append(py::make_tuple(ph, html, source));
  return l;
}

py::list to_list(const std::vector<std::tuple<std::string, std::string, bool>>& math) {
  py::list l;
  for (const auto& [ph, formula, block] : math) l.append(py::make_tuple(ph, formula, block));
  return l;
}

}  // namespace

py::tuple protect_markdown_code_and_math(const std::string& md_content) {
  // An inline formula never holds another formula's placeholder, and a closing "$"
  // directly followed by a digit ends none ("$5K-$50K" is two prices). A paragraph
  // hard-wrapped inside a formula leaves a single line break in it; a blank line, a table
  // row, a quoted line or a code block on the next line ends the formula's chance.
  static const Regex inline_math(
      "\\$(?!\\s)((?:[^\\$\\r\\n\uFDD1]|\\r?\\n(?![ \\t]*(?:[\\r\\n|>\uFDD0]|$)))+?)(?<!\\s)\\$(?!\\d)");
  // A formula over two lines never starts in a table row: the rows must stay rows.
  auto not_from_a_row = [](std::string_view s, size_t ws, size_t we) {
    return s.substr(ws, we - ws).find('\n') == std::string_view::npos || !in_table_row(s, ws);
  };

  Shielded sh;
  sh.text = scan::sanitize(md_content);
  tp::guarded(
      [&] {
        code_pass(sh);
        mark_escaped_dollars(sh);
        display_pass(sh);
        environment_pass(sh);
        regex_pass(sh, inline_math, false, not_from_a_row);
        if (!sh.code.empty() || !sh.math.empty()) {
          log.info("✅ 成功保護 " + std::to_string(sh.code.size()) + " 個程式碼區塊與 " +
                   std::to_string(sh.math.size()) + " 個數學公式。");
        }
      },
      [&](const std::string& err) { log.warning("⚠️ 公式或程式碼預處理出錯: " + err); });
  return py::make_tuple(sh.text, to_list(sh.code), to_list(sh.math));
}

// ---------------------------------------------------------------- restoring

namespace {

struct Entry {
  bool is_code = false;
  std::string html;    // code
  std::string source;  // code: what the author wrote, from its indentation or quote markers on
  bool has_source = false;
  std::string formula;  // math
  bool is_block = false;
};

// The indentation or quote markers at the start of a code entry's source: what stayed in the
// text before its placeholder.
size_t source_prefix(std::string_view source) {
  size_t p = source.find_first_not_of(" \t>");
  return p == std::string_view::npos ? 0 : p;
}

class Restorer {
 public:
  Restorer(const py::list& code, const py::list& math) {
    for (auto item : code) {
      py::tuple t = py::reinterpret_borrow<py::tuple>(item);
      Entry e;
      e.is_code = true;
      e.html = tp::str(t[1]);
      // A pair without the source (made by a caller) is written back from its HTML.
      if (py::len(t) > 2) {
        e.source = tp::str(t[2]);
        e.has_source = true;
      }
      entries_.emplace(tp::str(t[0]), std::move(e));
    }
    for (auto item : math) {
      py::tuple t = py::reinterpret_borrow<py::tuple>(item);
      Entry e;
      e.formula = tp::str(t[1]);
      e.is_block = tp::truthy(t[2]);
      entries_.emplace(tp::str(t[0]), std::move(e));
    }
  }

  std::string run(const std::string& body);

 private:
  enum class Where { kText, kCode, kTag, kRaw };

  const Entry* find(std::string_view ph) const {
    auto it = entries_.find(std::string(ph));
    return it == entries_.end() ? nullptr : &it->second;
  }

  // What the author wrote: the code with its backticks, the formula with its dollars.
  std::string original(const Entry& e) const {
    if (e.is_code && e.has_source) return e.source.substr(source_prefix(e.source));
    if (e.is_code) {
      std::string_view html = e.html;
      if (html.rfind("<code>", 0) == 0) return "`" + unescape_basic(html.substr(6, html.size() - 13)) + "`";
      size_t open_end = html.find('>', 10);  // after "<pre><code"
      std::string lang;
      size_t cls = html.find("class=\"language-");
      if (cls != std::string::npos && cls < open_end)
        lang = tp::html_unescape(std::string(html.substr(cls + 16, open_end - 1 - cls - 16)));
      std::string code = unescape_basic(html.substr(open_end + 1, html.size() - open_end - 1 - 13));
      // A fence longer than any run of backticks in the code.
      size_t longest = 2, run = 0;
      for (char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      const std::string fence(longest + 1, '`');
      return fence + lang + "\n" + code + "\n" + fence;
    }
    std::string formula = replace_placeholders(e.formula, [&](const Entry& inner) { return original(inner); });
    return e.is_block ? "$$" + formula + "$$" : "$" + formula + "$";
  }

  // What the author wrote, in a code block of the renderer's own (an indented code block), where
  // the renderer took the indentation or quote markers before the placeholder down to
  // `leftover`: every later line of the source loses as many of its own.
  std::string in_renderers_code(const Entry& e, std::string_view leftover) const {
    if (!e.is_code || !e.has_source) return original(e);
    std::string_view source = e.source;
    const size_t prefix = source_prefix(source);
    const size_t strip = prefix > leftover.size() ? prefix - leftover.size() : 0;
    std::string out;
    size_t p = prefix;
    for (bool first = true;; first = false) {
      size_t nl = source.find('\n', p);
      std::string_view line = source.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!first) {
        size_t k = 0;
        while (k < strip && k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '>')) ++k;
        line.remove_prefix(k);
        out += '\n';
      }
      out += line;
      if (nl == std::string_view::npos) break;
      p = nl + 1;
    }
    return out;
  }

  // The formula between the page's delimiters, HTML-escaped (the browser hands the
  // formula script the original characters), with the code inside it put back.
  std::string restored_formula(const Entry& e) const {
    std::string formula = replace_placeholders(tp::html_escape(std::string(e.formula), false),
                                               [](const Entry& inner) { return inner.is_code ? inner.html : ""; });
    return e.is_block ? "$$" + formula + "$$" : "\\(" + formula + "\\)";
  }

  template <class Fn>
  std::string replace_placeholders(const std::string& text, Fn fn) const {
    std::string out;
    size_t pos = 0;
    for (size_t i = text.find("\xEF\xB7"); i != std::string::npos; i = text.find("\xEF\xB7", i + 1)) {
      char32_t lead;
      size_t number, end;
      if (!scan::read_token(text, i, lead, number, end)) continue;
      const Entry* e = find(std::string_view(text).substr(i, end - i));
      if (e == nullptr) continue;
      out.append(text, pos, i - pos);
      out += fn(*e);
      pos = end;
      i = end - 1;
    }
    if (pos == 0) return text;
    out.append(text, pos, std::string::npos);
    return out;
  }

  std::unordered_map<std::string, Entry> entries_;
};

bool name_is(std::string_view s, size_t at, std::string_view name) {
  if (at + name.size() > s.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[k]) return false;
  }
  char after = at + name.size() < s.size() ? s[at + name.size()] : '>';
  return !((after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') || (after >= '0' && after <= '9'));
}

// One walk over the body that knows where each placeholder stands: in text, inside a code
// element of the renderer's own (an indented code block), inside a tag (an attribute such
// as an image's alt text), or in a comment, script or style. In text it becomes the code
// or formula; anywhere else the author's original text goes back, escaped for its place.
std::string Restorer::run(const std::string& body) {
  std::string out;
  out.reserve(body.size() + body.size() / 4);
  int pre_depth = 0, code_depth = 0;
  size_t pos = 0, i = 0;
  const size_t n = body.size();
  while (i < n) {
    char c = body[i];
    if (c == '<') {
      if (body.compare(i, 4, "<!--") == 0) {  // a comment: up to "-->"
        size_t end = body.find("-->", i + 4);
        end = end == std::string::npos ? n : end + 3;
        out.append(body, pos, i - pos);
        out +=
            unmark_dollars(replace_placeholders(body.substr(i, end - i), [&](const Entry& e) { return original(e); }));
        pos = i = end;
        continue;
      }
      bool closing = i + 1 < n && body[i + 1] == '/';
      size_t name_at = i + (closing ? 2 : 1);
      if (name_at < n &&
          (std::isalpha(static_cast<unsigned char>(body[name_at])) || body[name_at] == '!' || body[name_at] == '?')) {
        // A tag: up to its ">" outside quoted attribute values.
        size_t end = name_at;
        char quote = 0;
        while (end < n && (quote || body[end] != '>')) {
          if (quote) {
            if (body[end] == quote) quote = 0;
          } else if (body[end] == '"' || body[end] == '\'') {
            quote = body[end];
          }
          ++end;
        }
        end = end < n ? end + 1 : n;
        out.append(body, pos, i - pos);
        out += unmark_dollars(replace_placeholders(
            body.substr(i, end - i), [&](const Entry& e) { return tp::html_escape(std::string(original(e)), true); }));
        pos = i = end;
        int step = closing ? -1 : 1;
        if (name_is(body, name_at, "pre")) pre_depth = std::max(0, pre_depth + step);
        if (name_is(body, name_at, "code")) code_depth = std::max(0, code_depth + step);
        for (std::string_view raw : {std::string_view("script"), std::string_view("style")}) {
          if (closing || !name_is(body, name_at, raw)) continue;
          // Raw text: up to the closing tag, with the original text in place.
          size_t close = std::string::npos;
          for (size_t k = body.find("</", end); k != std::string::npos; k = body.find("</", k + 2)) {
            if (name_is(body, k + 2, raw)) {
              close = k;
              break;
            }
          }
          if (close == std::string::npos) close = n;
          out += unmark_dollars(
              replace_placeholders(body.substr(end, close - end), [&](const Entry& e) { return original(e); }));
          pos = i = close;
        }
        continue;
      }
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) == 0xEF && body.compare(i, 3, scan::kEscapedDollarUtf8) == 0) {
      // An escaped dollar: in text the backslash goes and "$" shows; in the renderer's own
      // code the author's "\$" stays.
      out.append(body, pos, i - pos);
      if (pre_depth == 0 && code_depth == 0 && !out.empty() && out.back() == '\\') out.pop_back();
      out += '$';
      pos = i = i + 3;
      continue;
    }
    char32_t lead;
    size_t number, end;
    if (static_cast<unsigned char>(c) == 0xEF && scan::read_token(body, i, lead, number, end)) {
      const Entry* e = find(std::string_view(body).substr(i, end - i));
      if (e != nullptr) {
        out.append(body, pos, i - pos);
        if (pre_depth > 0 || code_depth > 0) {
          size_t leftover = out.size();
          while (leftover > 0 && (out[leftover - 1] == ' ' || out[leftover - 1] == '\t')) --leftover;
          const std::string blanks(out, leftover);
          out += tp::html_escape(in_renderers_code(*e, blanks), false);
        } else if (e->is_code) {
          // A fenced block on a line of its own comes back as a paragraph of its own:
          // the block takes the paragraph's place.
          bool block = e->html.rfind("<pre>", 0) == 0;
          if (block && tp::ends_with(out, "<p>") && body.compare(end, 4, "</p>") == 0) {
            out.resize(out.size() - 3);
            out += e->html;
            end += 4;
          } else {
            out += e->html;
          }
        } else {
          out += restored_formula(*e);
        }
        pos = i = end;
        continue;
      }
    }
    ++i;
  }
  out.append(body, pos, std::string::npos);
  return out;
}

}  // namespace

std::string restore_markdown_code_and_math(const std::string& html_body, const py::list& code_placeholders,
                                           const py::list& math_placeholders) {
  std::string body = html_body;
  tp::guarded(
      [&] {
        if (py::len(code_placeholders) > 0 || py::len(math_placeholders) > 0) {
          log.info("✅ 還原 " + std::to_string(py::len(code_placeholders)) + " 個程式碼區塊與 " +
                   std::to_string(py::len(math_placeholders)) + " 個數學公式。");
        }
        if (py::len(code_placeholders) == 0 && py::len(math_placeholders) == 0 &&
            html_body.find(scan::kEscapedDollarUtf8) == std::string::npos) {
          return;
        }
        body = Restorer(code_placeholders, math_placeholders).run(html_body);
      },
      [&](const std::string& err) { log.warning("⚠️ 公式或程式碼還原出錯: " + err); });
  return body;
}

}  // namespace notepress
