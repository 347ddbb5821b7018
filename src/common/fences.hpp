// Fenced code blocks of Markdown, opened and closed as CommonMark does it: a run of three or
// more backticks or tildes opens a block, and only a run of the same character at least as
// long, alone on its line, closes it. A "```" line inside a "````" block is code, and an info
// string with attributes ("vue {.line-wrapping}", "js title="a.js"") still opens a block
// whose language is its first word. notepress's code shield and the renderers of the other
// tools read fences by these rules.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tp {

// ---------------------------------------------------------------- the rules (no GIL needed)

// An opening fence: the run, the info string after it, and where the code begins.
struct FenceOpener {
  char mark = '`';        // '`' or '~'
  size_t length = 0;      // of the run, 3 or more
  std::string_view info;  // the rest of the line, without blanks at its ends
  size_t content = 0;     // the byte after the line break that ends the opening line
};

// The opening fence whose run starts at byte `at` of `text` (the first character of the run,
// which no character of the same kind precedes) and whose line ends in a line break; a
// backtick fence's info string holds no backtick. None otherwise.
std::optional<FenceOpener> fence_opener(std::string_view text, size_t at);

// Whether `line` (without its line break; a final "\r" is allowed) closes the block that
// `open` opened: up to three blanks, a run of the same character at least as long, then only
// blanks.
bool closes_fence(std::string_view line, const FenceOpener& open);

// The line that closes the block `open` opened in `text`: the first line after the opening
// line that begins with `indent` and then closes the fence. Its byte range without the line
// break, or nullopt when no line does (the fence is then unclosed).
std::optional<std::pair<size_t, size_t>> closing_fence_line(std::string_view text, const FenceOpener& open,
                                                            std::string_view indent = {});

// The closing lines of many blocks of one text, each found as closing_fence_line finds it, in
// time linear in the text: an opener that finds no closing line tells every later opener of the
// same character and indentation, with a run at least as long, that it finds none either
// (the lines after it are fewer, and fewer of them close a longer run), so a text full of
// unclosed fences ("type ``` to open a block") is not read to its end once per fence. The
// openers are asked for in the order they stand in the text.
class ClosingFences {
 public:
  explicit ClosingFences(std::string_view text) : text_(text) {}
  std::optional<std::pair<size_t, size_t>> find(const FenceOpener& open, std::string_view indent = {});

 private:
  std::string_view text_;
  std::map<std::pair<char, std::string>, size_t> unclosed_;  // shortest run left unclosed, per kind
};

// The language an info string names: its first word; for an attribute block ("{.python
// .numbers}") its first class. Empty when there is none.
std::string fence_language(std::string_view info);

// The text with every fenced block that begins its line written the way Python-Markdown's
// fenced_code extension reads it: the opening line becomes the run and the language alone
// (only the characters that extension takes in a language name), the closing line the same run
// alone. Unclosed openers and all other lines stay as they are.
std::string fences_for_renderer(const std::string& text);

// ---------------------------------------------------------------- the renderer

// The text with the "<" written "&lt;" where a line (after up to three blanks, outside fenced
// code) opens raw markup that never ends: a "<?" with no "?>" after it, a "<![CDATA[" with no
// "]]>", any other "<!" but a comment with no ">". The renderer shows such an opener as text
// anyway, so the page is the same; but Python-Markdown's HTML block parser, meeting one after
// other text, drops the text before it and keeps counting its line starts in what it dropped,
// so it later cuts the text in the wrong place ("a\n\n<?#\n></e\n\nXY>" shows "Y>" alone, and a
// placeholder there loses characters).
std::string endless_markup_as_text(const std::string& text);

// Python-Markdown's markdown() with the extensions named, on the text after
// fences_for_renderer and endless_markup_as_text. Needs the GIL and the package markdown
// importable.
std::string render_markdown(const std::string& text, std::initializer_list<const char*> extensions);

}  // namespace tp
