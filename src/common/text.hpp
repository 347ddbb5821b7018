// Text helpers with Python's exact rules: str(), strip, lower, truth, HTML escaping.
#pragma once

#include "common/core.hpp"

namespace tp {

// Python's own rules, through Python: each needs the GIL.
std::string str(const py::handle& obj);                               // str(obj)
std::string strip(const std::string& text);                           // str.strip() with Python's whitespace rules
std::string lower(const std::string& text);                           // str.lower()
bool truthy(const py::handle& obj);                                   // bool(obj)
std::string single_spaced(const std::string& text);                   // " ".join(text.split())
std::string html_escape(const std::string& text, bool quote = true);  // html.escape
std::string html_unescape(const std::string& text);                   // html.unescape
// Walks an HTML fragment with Python's HTML parser (character references decoded): start
// tags with their attributes ((name, value) pairs), end tags and text, in order. The content
// of a script or style element is no text and is not reported. Needs the GIL.
struct HtmlWalk {
  std::function<void(const std::string& tag, const py::list& attrs)> start = nullptr;
  std::function<void(const std::string& tag)> end = nullptr;
  std::function<void(const std::string& text)> text = nullptr;
};
void walk_html(const std::string& html, const HtmlWalk& walk);
// The text that an HTML fragment shows: its text as walk_html reports it, every run of white
// space one blank, no blanks at the ends. Markup from a page or a setting reaches another page
// as text through it (then html_escape). Needs the GIL.
std::string html_text(const std::string& html);

// Plain C++ on bytes: none needs the GIL.
bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, const std::string& suffix);
std::string replace_all(std::string text, const std::string& from, const std::string& to);
// The longest start of a UTF-8 text that is at most max_bytes bytes long and ends on a
// character boundary (a character is never split).
std::string cut_utf8(const std::string& text, size_t max_bytes);
// Appends one character (a code point) to a UTF-8 text.
void append_utf8(std::string& out, char32_t c);
// A number as a person writes it: 10.0 -> "10", 2.5 -> "2.5" (the shortest text that reads
// back as the same double).
std::string number_text(double v);

// The name of a value's type, for messages ("int", "list", ...). Needs the GIL.
std::string type_name(const py::handle& obj);
// isinstance(obj, collections.abc.Mapping). Needs the GIL.
bool is_mapping(const py::handle& obj);

// Getting a setting from a mapping with a default: mapping.get(key, default). Needs the GIL.
py::object get(const py::handle& mapping, const char* key, py::object fallback);

}  // namespace tp
