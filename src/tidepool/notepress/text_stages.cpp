// Text stages on the Markdown source: property lines, the table-of-contents marker,
// the version line, and the details, callout and list normalisation. None of them looks
// inside fenced code blocks, so code samples reach the page exactly as written: the
// blocks are masked once, every stage runs over the whole masked text in one pass, and
// the blocks are put back at the end.
#include "common/regex.hpp"
#include "common/text.hpp"
#include "tidepool/notepress/notepress.hpp"
#include "tidepool/notepress/scan.hpp"

namespace notepress {

using tp::Regex;

namespace {

size_t line_end(std::string_view s, size_t p) {
  size_t e = s.find('\n', p);
  return e == std::string_view::npos ? s.size() : e;
}

size_t next_line(std::string_view s, size_t p) {
  size_t e = s.find('\n', p);
  return e == std::string_view::npos ? s.size() : e + 1;
}

bool blank_line(std::string_view s, size_t p) { return scan::strip(s.substr(p, line_end(s, p) - p)).empty(); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Finds a lower-case ASCII needle that starts with "<", ignoring the case of the text.
size_t find_nocase(std::string_view s, std::string_view needle, size_t from = 0) {
  for (size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (i + needle.size() > s.size()) break;
    size_t k = 1;
    while (k < needle.size() && ascii_lower(s[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

size_t rfind_nocase(std::string_view s, std::string_view needle, size_t from, size_t before) {
  for (size_t i = before; i-- > from;) {
    if (i + needle.size() > s.size()) continue;
    size_t k = 0;
    while (k < needle.size() && ascii_lower(s[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// ---------------------------------------------------------------- property lines

// The property block of a Notion export: the "Key: value" lines at the top of the page,
// directly under its title (blank lines between them allowed). Byte range [start, end).
std::pair<size_t, size_t> property_block(std::string_view s) {
  static const Regex shape(R"(^[^\s:][^:\n]{0,59}:(?:\s.*)?$)");
  size_t pos = 0;
  while (pos < s.size() && blank_line(s, pos)) pos = next_line(s, pos);
  if (pos + 1 < s.size() && s[pos] == '#') {
    size_t n;
    if (scan::is_space(scan::decode(s, pos + 1, n))) {
      pos = next_line(s, pos);
      while (pos < s.size() && blank_line(s, pos)) pos = next_line(s, pos);
    }
  }
  size_t start = pos;
  while (pos < s.size()) {
    std::string line(s.substr(pos, line_end(s, pos) - pos));
    if (!shape.contains(py::str(line))) break;
    pos = next_line(s, pos);
  }
  return {start, pos};
}

std::string remove_properties_masked(const std::string& s) {
  // A known key as a whole word at the start of the line, then a colon somewhere on it.
  static const Regex prop(R"(^(?:(?:Person|Created|Updated|language|Tags|Status|Assignee)\b|version\.).*?:.*$)",
                          Regex::MULTILINE() | Regex::IGNORECASE());
  static const Regex blank_run(R"(\n{3,})");
  auto [start, end] = property_block(s);
  if (start == end) return s;
  // The blank lines after the block belong to the head, so that the gap the removed
  // lines leave is closed up; the body keeps every line.
  size_t head_end = end;
  while (head_end < s.size() && blank_line(s, head_end)) head_end = next_line(s, head_end);
  std::string head = blank_run.sub("\n\n", py::str(prop.sub("", py::str(s.substr(0, head_end)))));
  return head + s.substr(head_end);
}

// ---------------------------------------------------------------- table of contents

std::string toc_masked(const std::string& s, const std::vector<std::string>& blocks) {
  static const Regex author(R"((?m)^(\*\*Author:\*\*.*)$)");
  static const Regex heading(R"(^#\s+.*$)", Regex::MULTILINE());
  py::str text(s);
  for (const Regex* rule : {&author, &heading}) {
    if (rule == &author && s.find("**Author:**") == std::string::npos) continue;
    py::object m = rule->search(text);
    if (m.is_none()) continue;
    py::ssize_t end = tp::match_end(m);
    return text[py::slice(0, end, 1)].cast<std::string>() + "\n\n[TOC]\n\n" +
           text[py::slice(end, py::len(text), 1)].cast<std::string>();
  }
  bool hash = s.find('#') != std::string::npos;
  for (size_t i = 0; !hash && i < blocks.size(); ++i) hash = blocks[i].find('#') != std::string::npos;
  return hash ? "[TOC]\n\n" + s : s;
}

// ---------------------------------------------------------------- details, callouts and lists

// A <summary> that does not stand directly (whitespace between allowed) behind a details
// opener gets one: the whitespace before it becomes "\n<details markdown="1">\n".
std::string give_summaries_an_opener(const std::string& s) {
  constexpr std::string_view open = "<summary>", close = "</summary>", details = "<details";
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = find_nocase(s, open, pos);
    if (at == std::string::npos) break;
    size_t close_at = find_nocase(s, close, at + open.size());
    if (close_at == std::string::npos) break;
    size_t end = close_at + close.size();
    size_t ws = at;  // start of the whitespace before the summary
    while (ws > pos) {
      size_t p = scan::previous_start(s, ws), n;
      if (!scan::is_space(scan::decode(s, p, n))) break;
      ws = p;
    }
    bool has_opener = false;
    if (ws > pos && s[ws - 1] == '>') {
      size_t d = rfind_nocase(s, details, pos, ws - 1);
      if (d != std::string::npos && s.find('>', d) == ws - 1) {
        size_t after = d + details.size(), n;
        has_opener = after == ws - 1 || !scan::is_word(scan::decode(s, after, n));
      }
    }
    if (has_opener) {
      out.append(s, pos, end - pos);
    } else {
      out.append(s, pos, ws - pos);
      out += "\n<details markdown=\"1\">\n";
      out.append(s, at, end - at);
    }
    pos = end;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// Every opener "<name" (any case) whose tag carries no markdown= attribute becomes
// "<name markdown="1"" in lower case; the rest of the tag stays behind it. With
// `whole_word`, "<name" must not run on into a longer name.
std::string mark_openers(const std::string& s, std::string_view name, bool whole_word) {
  std::string out;
  size_t pos = 0;
  for (size_t at = find_nocase(s, name); at != std::string::npos; at = find_nocase(s, name, at + 1)) {
    size_t after = at + name.size(), n;
    if (whole_word && after < s.size() && scan::is_word(scan::decode(s, after, n))) continue;
    size_t tag_end = s.find('>', after);
    std::string_view rest(s.data() + after, (tag_end == std::string::npos ? s.size() : tag_end) - after);
    constexpr std::string_view attribute = "markdown=";
    bool marked = false;
    for (size_t i = 0; !marked && i + attribute.size() <= rest.size(); ++i) {
      size_t k = 0;
      while (k < attribute.size() && ascii_lower(rest[i + k]) == attribute[k]) ++k;
      marked = k == attribute.size();
    }
    if (marked) continue;
    out.append(s, pos, at - pos);
    out += name;
    out += " markdown=\"1\"";
    pos = after;
  }
  if (pos == 0) return s;
  out.append(s, pos, std::string::npos);
  return out;
}

// Two details openers with only whitespace between them become one.
std::string collapse_doubled_openers(const std::string& s) {
  constexpr std::string_view opener = "<details markdown=\"1\">";
  std::string out;
  size_t pos = 0;
  for (size_t at = find_nocase(s, opener); at != std::string::npos; at = find_nocase(s, opener, pos)) {
    size_t p = at + opener.size(), n;
    while (p < s.size() && scan::is_space(scan::decode(s, p, n))) p += n;
    if (p < s.size() && find_nocase(s, opener, p) == p) {
      out.append(s, pos, at - pos);
      out += opener;
      pos = p + opener.size();
    } else {
      out.append(s, pos, at + opener.size() - pos);
      pos = at + opener.size();
    }
  }
  if (pos == 0) return s;
  out.append(s, pos, std::string::npos);
  return out;
}

std::string details_masked(const std::string& s) {
  static const Regex list_item(R"(([^\n])\n([ \t]*[-*+]|\d+\.) )");
  std::string text = mark_openers(s, "<details", false);
  // Notion's callouts: Markdown inside them is rendered like that of a details block.
  text = mark_openers(text, "<aside", true);
  if (find_nocase(text, "<summary>") != std::string::npos)
    text = collapse_doubled_openers(give_summaries_an_opener(text));
  return list_item.sub("\\1\\n\\n\\2 ", py::str(text));
}

}  // namespace

std::string strip_bom(const std::string& text) { return tp::starts_with(text, "\xEF\xBB\xBF") ? text.substr(3) : text; }

PreparedText prepare_text(const std::string& md_content) {
  scan::Masked m = scan::mask_fences(strip_bom(md_content));
  m.text = toc_masked(remove_properties_masked(m.text), m.blocks);
  PreparedText out;
  out.after_toc = scan::unmask(m.text, m.blocks);
  out.version = find_version(out.after_toc);
  out.normalised = scan::unmask(details_masked(m.text), m.blocks);
  return out;
}

std::string remove_property_lines(const std::string& text) {
  scan::Masked m = scan::mask_fences(text);
  return scan::unmask(remove_properties_masked(m.text), m.blocks);
}

std::string insert_toc_marker(const std::string& text) {
  scan::Masked m = scan::mask_fences(text);
  return scan::unmask(toc_masked(m.text, m.blocks), m.blocks);
}

std::string find_version(const std::string& text) {
  static const Regex version(R"(\*\*Version:\*\*\s*\[?`?([^\]\s<&|`]+)`?\]?)");
  py::object m = version.search(py::str(text));
  return m.is_none() ? std::string() : tp::group(m, 1);
}

std::string preprocess_details_and_lists(const std::string& md_content) {
  scan::Masked m = scan::mask_fences(md_content);
  return scan::unmask(details_masked(m.text), m.blocks);
}

}  // namespace notepress
