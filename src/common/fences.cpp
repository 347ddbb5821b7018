/*
 * Carries out the fence rules and the two passes that Markdown text goes through before
 * Python-Markdown renders it. fence_opener and closes_fence judge single lines, closing_fence_line
 * scans forward for a closer, and ClosingFences remembers which kinds found none.
 * fences_for_renderer and endless_markup_as_text each try an opener at every line start, jump over
 * closed blocks and copy the text piecewise into a new string. render_markdown chains them:
 * fences, then markup, then the renderer.
 */
#include "common/fences.hpp"

#include "common/core.hpp"

using namespace pybind11::literals;

namespace tp {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Carriage returns are stripped too, so the info string of a CRLF opener carries no "\r".
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The characters fenced_code takes in a language name ([\w#.+-], here in ASCII).
bool renderer_lang_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#' ||
         c == '.' || c == '+' || c == '-';
}

}  // namespace

std::optional<FenceOpener> fence_opener(std::string_view text, size_t at) {
  if (at >= text.size()) return std::nullopt;
  const char mark = text[at];
  if (mark != '`' && mark != '~') return std::nullopt;
  // This keeps "````" from also being read as a three-character run starting at its second
  // backtick.
  if (at > 0 && text[at - 1] == mark) return std::nullopt;  // inside a run, not at its start
  size_t p = at;
  while (p < text.size() && text[p] == mark) ++p;
  const size_t length = p - at;
  if (length < 3) return std::nullopt;
  const size_t nl = text.find('\n', p);
  // An opener on the last line, with no line feed after it, has no following line to hold code or
  // a closer.
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(p, nl - p);
  if (mark == '`' && rest.find('`') != std::string_view::npos) return std::nullopt;
  return FenceOpener{mark, length, trim_blanks(rest), nl + 1};
}

bool closes_fence(std::string_view line, const FenceOpener& open) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t p = 0;
  while (p < line.size() && p < 4 && line[p] == ' ') ++p;
  // Only spaces are counted here, not tabs. Four leading spaces leave p at 4, and the line is
  // refused.
  if (p > 3) return false;
  const size_t run_start = p;
  while (p < line.size() && line[p] == open.mark) ++p;
  // Example: an opener of length 4 is not closed by "```" (3 < 4) but is closed by "`````".
  if (p - run_start < open.length) return false;
  for (; p < line.size(); ++p) {
    if (!is_blank(line[p])) return false;
  }
  return true;
}

std::optional<std::pair<size_t, size_t>> closing_fence_line(std::string_view text, const FenceOpener& open,
                                                            std::string_view indent) {
  // The scan starts at the line after the opener, so the opener can never close itself. A line
  // shorter than indent fails the prefix test.
  for (size_t p = open.content; p < text.size();) {
    const size_t nl = text.find('\n', p);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(p, end - p);
    if (line.substr(0, indent.size()) == indent && closes_fence(line.substr(indent.size()), open))
      return std::pair{p, end};
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  return std::nullopt;
}

std::optional<std::pair<size_t, size_t>> ClosingFences::find(const FenceOpener& open, std::string_view indent) {
  const std::pair<char, std::string> kind{open.mark, std::string(indent)};
  auto known = unclosed_.find(kind);
  // Example: after a "````" (length 4) found no closer, a later "`````" returns nothing at once. A
  // later "```" still scans, and if it fails too, the stored length drops to 3.
  if (known != unclosed_.end() && open.length >= known->second) return std::nullopt;
  auto closing = closing_fence_line(text_, open, indent);
  if (!closing) {
    if (known == unclosed_.end()) {
      unclosed_.emplace(kind, open.length);
    } else {
      known->second = open.length;  // shorter than the one known: fewer fences find none
    }
  }
  return closing;
}

std::string fence_language(std::string_view info) {
  info = trim_blanks(info);
  if (info.empty()) return "";
  if (info.front() != '{') {
    size_t end = 0;
    while (end < info.size() && !is_blank(info[end])) ++end;
    return std::string(info.substr(0, end));
  }
  // An attribute block: its first class, else its first bare word ("{r, echo=FALSE}").
  std::string_view inner = info.substr(1);
  // With no "}", find gives npos, and the whole rest of the string is kept.
  inner = inner.substr(0, inner.find('}'));
  std::string first_word;
  size_t p = 0;
  while (p < inner.size()) {
    while (p < inner.size() && (is_blank(inner[p]) || inner[p] == ',')) ++p;
    size_t end = p;
    while (end < inner.size() && !is_blank(inner[end]) && inner[end] != ',') ++end;
    std::string_view token = inner.substr(p, end - p);
    p = end;
    if (token.empty()) continue;
    // A class wins even after a bare word: "{r .x}" gives "x". Tokens with "=" or a leading "#"
    // are never taken as the bare word.
    if (token.front() == '.') return std::string(token.substr(1));
    if (first_word.empty() && token.find('=') == std::string_view::npos && token.front() != '#')
      first_word = std::string(token);
  }
  return first_word;
}

std::string fences_for_renderer(const std::string& text) {
  std::string_view s = text;
  std::string out;
  out.reserve(text.size());
  ClosingFences closings(s);
  size_t pos = 0;  // copied up to here
  size_t ls = 0;   // start of the line looked at
  while (ls < s.size()) {
    // Openers are tried only at line starts, so a fence with any indentation is left as it is.
    std::optional<FenceOpener> open = fence_opener(s, ls);
    if (!open) {
      size_t nl = s.find('\n', ls);
      if (nl == std::string_view::npos) break;
      ls = nl + 1;
      continue;
    }
    const auto closing = closings.find(*open);
    if (!closing) {  // unclosed: no block, the line stays
      // The opener's line is not copied here; it goes out later, unchanged, with the text between
      // pos and the next block.
      ls = open->content;
      continue;
    }
    const auto [close_start, close_end] = *closing;
    const std::string run(open->length, open->mark);
    std::string lang = fence_language(open->info);
    size_t keep = 0;
    while (keep < lang.size() && renderer_lang_char(lang[keep])) ++keep;
    lang.resize(keep);
    const size_t opener_end = open->content - 1;  // its line feed
    // A CRLF opener keeps its "\r", so the line endings survive the rewrite while the rest of the
    // info string is dropped.
    const size_t opener_cr = opener_end > ls && s[opener_end - 1] == '\r' ? 1 : 0;
    out.append(s.substr(pos, ls - pos));
    out += run + lang;
    if (opener_cr) out += '\r';
    out.append(s.substr(opener_end, close_start - opener_end));  // the line feed and the code
    out += run;
    // The closer keeps its "\r" but loses its indentation and trailing blanks, and it gets the
    // opener's run length. Example: a "````js x" block closed by "  `````" is rewritten to
    // "````js" and "````".
    if (close_end > close_start && s[close_end - 1] == '\r') out += '\r';
    pos = close_end;
    // A closer on the last line, with no line feed, ends the scan; otherwise the scan resumes
    // after its line feed.
    if (close_end >= s.size()) break;
    ls = close_end + 1;
  }
  out.append(s.substr(pos));
  return out;
}

std::string endless_markup_as_text(const std::string& text) {
  std::string_view s = text;
  if (s.find("<?") == std::string_view::npos && s.find("<!") == std::string_view::npos) return text;
  // Where the last of each end mark stands: an opener after it never ends.
  const size_t last_pi_end = s.rfind("?>"), last_cdata_end = s.rfind("]]>"), last_gt = s.rfind('>');
  auto ends_after = [](size_t last, size_t from) { return last != std::string_view::npos && last >= from; };
  ClosingFences closings(s);
  std::string out;
  size_t pos = 0;  // copied up to here
  for (size_t ls = 0; ls < s.size();) {
    if (auto open = fence_opener(s, ls)) {
      // If the closer is the last line and has no line feed, the new ls passes the end and the
      // loop stops.
      if (auto closing = closings.find(*open)) {  // fenced code: the renderer's own
        ls = closing->second + 1;
        continue;
      }
    }
    size_t p = ls;
    while (p < s.size() && p < ls + 3 && is_blank(s[p])) ++p;
    if (s.compare(p, 2, "<?") == 0 || (s.compare(p, 2, "<!") == 0 && s.compare(p, 4, "<!--") != 0)) {
      bool ends;
      // s[p + 1] exists because the two-character compare above matched.
      if (s[p + 1] == '?') {
        ends = ends_after(last_pi_end, p + 2);
      } else if (s.compare(p, 9, "<![CDATA[") == 0) {
        ends = ends_after(last_cdata_end, p + 9);
      } else {
        ends = ends_after(last_gt, p + 2);
      }
      if (!ends) {
        out.append(s.substr(pos, p - pos));
        out += "&lt;";
        // pos skips the original "<", so only that character is replaced.
        pos = p + 1;
      }
    }
    const size_t nl = s.find('\n', ls);
    if (nl == std::string_view::npos) break;
    ls = nl + 1;
  }
  // pos stays 0 only when nothing was escaped, and then the input is returned without a copy.
  if (pos == 0) return text;
  out.append(s.substr(pos));
  return out;
}

std::string render_markdown(const std::string& text, std::initializer_list<const char*> extensions) {
  py::list names;
  for (const char* name : extensions) names.append(name);
  return mod("markdown")
      .attr("markdown")(endless_markup_as_text(fences_for_renderer(text)), "extensions"_a = names)
      .cast<std::string>();
}

}  // namespace tp
