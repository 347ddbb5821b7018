#include "tidepool/notepress/scan.hpp"

#include <cstring>
#include <utility>

#include "common/fences.hpp"
#include "common/text.hpp"

namespace notepress::scan {

// ---------------------------------------------------------------- UTF-8

char32_t decode(std::string_view s, size_t i, size_t& n) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    n = 1;
    return b;
  }
  size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) {
    n = 1;
    return 0xFFFD;
  }
  char32_t c = len == 4 ? (b & 0x07) : len == 3 ? (b & 0x0F) : (b & 0x1F);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  n = len;
  return c;
}

size_t previous_start(std::string_view s, size_t i) {
  size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
  return j;
}

std::string_view strip(std::string_view s) {
  size_t from = 0, to = s.size();
  while (from < to) {
    size_t n;
    if (!is_space(decode(s, from, n))) break;
    from += n;
  }
  while (to > from) {
    size_t p = previous_start(s, to);
    size_t n;
    if (!is_space(decode(s, p, n))) break;
    to = p;
  }
  return s.substr(from, to - from);
}

size_t Offsets::byte_at(size_t char_index) {
  if (char_index < chars_) chars_ = bytes_ = 0;  // asked backwards: count again from the start
  while (chars_ < char_index && bytes_ < s_.size()) {
    auto b = static_cast<unsigned char>(s_[bytes_]);
    bytes_ += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    ++chars_;
  }
  return bytes_;
}

// ---------------------------------------------------------------- private characters

namespace {

// U+FDD0..U+FDEF are EF B7 90..EF B7 AF in UTF-8.
inline bool private_at(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xB7 &&
         static_cast<unsigned char>(s[i + 2]) >= 0x90 && static_cast<unsigned char>(s[i + 2]) <= 0xAF;
}

}  // namespace

std::string sanitize(const std::string& text) {
  if (text.find("\xEF\xB7") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (private_at(text, i)) {
      out += "\xEF\xBF\xBD";
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool holds_private(std::string_view text) {
  for (size_t i = text.find("\xEF\xB7"); i != std::string_view::npos; i = text.find("\xEF\xB7", i + 1)) {
    if (private_at(text, i)) return true;
  }
  return false;
}

std::string token(char32_t lead, size_t number) {
  std::string out;
  tp::append_utf8(out, lead);
  std::string digits = std::to_string(number);
  for (char d : digits) tp::append_utf8(out, 0xFDE0 + (d - '0'));
  tp::append_utf8(out, 0xFDD2);
  return out;
}

bool read_token(std::string_view s, size_t i, char32_t& lead, size_t& number, size_t& end) {
  if (!private_at(s, i)) return false;
  lead = 0xFD00 + static_cast<unsigned char>(s[i + 2]) - 0x90 + 0xD0;
  if (lead != kCodeLead && lead != kMathLead && lead != kMaskLead) return false;
  size_t p = i + 3;
  size_t digits = 0;
  number = 0;
  while (private_at(s, p)) {
    auto low = static_cast<unsigned char>(s[p + 2]);
    if (low == 0x92) {  // U+FDD2 closes the token
      if (digits == 0 || digits > 18) return false;
      end = p + 3;
      return true;
    }
    if (low < 0xA0 || low > 0xA9) return false;
    number = number * 10 + (low - 0xA0);
    ++digits;
    p += 3;
  }
  return false;
}

// ---------------------------------------------------------------- fenced code and code spans

namespace {

// The code between the opening line and the closing line at close_start, without the line
// break before the closing line; every line loses the prefix `indent` where it carries it.
std::string code_between(std::string_view s, size_t content, size_t close_start, std::string_view indent) {
  if (close_start <= content) return "";
  std::string_view block = s.substr(content, close_start - content - 1);
  if (!block.empty() && block.back() == '\r') block.remove_suffix(1);
  if (indent.empty()) return std::string(block);
  std::string out;
  out.reserve(block.size());
  for (size_t pos = 0;;) {
    size_t nl = block.find('\n', pos);
    std::string_view line = block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.substr(0, indent.size()) == indent) line.remove_prefix(indent.size());
    out += line;
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

// The quote markers ("> ", nested "> > ") that open a line: the number of ">" and the byte
// after the markers; depth 0 when the line holds none.
std::pair<size_t, size_t> quote_markers(std::string_view line, size_t at_most) {
  size_t depth = 0, p = 0;
  while (depth < at_most) {
    size_t q = p;
    while (q < line.size() && (line[q] == ' ' || line[q] == '\t')) ++q;
    if (q >= line.size() || line[q] != '>') break;
    p = q + 1;
    if (p < line.size() && line[p] == ' ') ++p;
    ++depth;
  }
  return {depth, p};
}

// A fence that opens after the quote markers at `ls`: its lines lose their markers, and it
// ends with the first line that carries the markers and a closing fence, or where the quote
// ends. False when the line does not begin with quote markers.
bool quote_fence(std::string_view s, size_t ls, size_t b, const tp::FenceOpener& open, CodeHit& hit) {
  std::string_view prefix = s.substr(ls, b - ls);
  size_t depth = 0;
  for (char c : prefix) {
    if (c == '>') {
      ++depth;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  if (depth == 0) return false;
  std::string code;
  size_t lines = 0;
  size_t end = open.content - 1;  // the end of the last line that belongs to the block
  for (size_t p = open.content; p <= s.size();) {
    size_t nl = s.find('\n', p);
    std::string_view line = s.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
    auto [found, after] = quote_markers(line, depth);
    if (found < depth) break;  // the quote ends here, and the block with it
    std::string_view rest = line.substr(after);
    if (tp::closes_fence(rest, open)) {
      end = p + line.size();
      break;
    }
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    code += (lines++ ? "\n" : "");
    code += rest;
    end = p + line.size();
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  hit = {CodeHit::kQuoteFence, ls, end, b - ls, std::move(code), tp::fence_language(open.info)};
  return true;
}

}  // namespace

std::vector<CodeHit> find_code(std::string_view s, bool with_spans) {
  std::vector<CodeHit> hits;
  tp::ClosingFences closings(s);
  size_t cursor = 0;
  while (cursor < s.size()) {
    size_t b = s.find_first_of("`~", cursor);
    if (b == std::string_view::npos) break;
    if (auto open = tp::fence_opener(s, b)) {
      // What stands before the run on its line: nothing, blanks, or quote markers.
      size_t qs = b;
      while (qs > 0 && (s[qs - 1] == ' ' || s[qs - 1] == '\t' || s[qs - 1] == '>')) --qs;
      const bool begins_line = qs == 0 || s[qs - 1] == '\n';
      // A fence inside a block quote ends inside it.
      CodeHit quoted;
      if (begins_line && qs >= cursor && quote_fence(s, qs, b, *open, quoted)) {
        cursor = quoted.end;
        hits.push_back(std::move(quoted));
        continue;
      }
      // An indented fence opens at its line start and closes with a fence that carries the same
      // indentation; its lines lose that indentation.
      size_t ls = b;
      while (ls > 0 && (s[ls - 1] == ' ' || s[ls - 1] == '\t')) --ls;
      const bool at_line_start = ls == 0 || s[ls - 1] == '\n';
      if (at_line_start && ls >= cursor && ls < b) {
        std::string_view indent = s.substr(ls, b - ls);
        if (auto closing = closings.find(*open, indent)) {
          const auto [cs, ce] = *closing;
          hits.push_back({CodeHit::kIndentedFence, ls, ce, b - ls, code_between(s, open->content, cs, indent),
                          tp::fence_language(open->info)});
          cursor = ce;
          continue;
        }
      }
      // Otherwise a backtick fence may open anywhere in its line, a tilde fence only at its start.
      if (s[b] == '`' || at_line_start) {
        if (auto closing = closings.find(*open)) {
          const auto [cs, ce] = *closing;
          hits.push_back(
              {CodeHit::kFence, b, ce, 0, code_between(s, open->content, cs, ""), tp::fence_language(open->info)});
          cursor = ce;
          continue;
        }
      }
    }
    if (with_spans && s[b] == '`' && b + 1 < s.size()) {
      size_t p = b + 1;
      while (p < s.size() && s[p] != '`' && s[p] != '\n' && s[p] != '\r') ++p;
      if (p < s.size() && s[p] == '`' && p > b + 1) {
        hits.push_back({CodeHit::kSpan, b, p + 1, 0, {}, {}});
        cursor = p + 1;
        continue;
      }
    }
    cursor = b + 1;
  }
  return hits;
}

// ---------------------------------------------------------------- masking

Masked mask_fences(const std::string& text) {
  Masked m;
  std::string clean = sanitize(text);
  auto hits = find_code(clean, false);
  if (hits.empty()) {
    m.text = std::move(clean);
    return m;
  }
  m.text.reserve(clean.size());
  size_t pos = 0;
  for (const auto& h : hits) {
    m.text.append(clean, pos, h.start - pos);
    m.text += token(kMaskLead, m.blocks.size());
    m.blocks.emplace_back(clean, h.start, h.end - h.start);
    pos = h.end;
  }
  m.text.append(clean, pos, std::string::npos);
  return m;
}

std::string unmask(std::string_view text, const std::vector<std::string>& blocks) {
  std::string out;
  if (blocks.empty()) return std::string(text);
  out.reserve(text.size() + 64 * blocks.size());
  size_t pos = 0;
  for (size_t i = text.find("\xEF\xB7\x95"); i != std::string_view::npos; i = text.find("\xEF\xB7\x95", i + 1)) {
    char32_t lead;
    size_t number, end;
    if (!read_token(text, i, lead, number, end) || lead != kMaskLead || number >= blocks.size()) continue;
    out.append(text.substr(pos, i - pos));
    out += blocks[number];
    pos = end;
    i = end - 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace notepress::scan
