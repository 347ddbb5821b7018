// Text helpers with Python's exact rules: str(), strip, lower, truth, HTML escaping.
#pragma once

#include "common/core.hpp"

namespace tp {

// Python's own rules, through Python: each needs the GIL.
std::string str(const py::handle& obj);                               // str(obj)
std::string strip(const std::string& text);                           // str.strip() with Python's whitespace rules
std::string lower(const std::string& text);                           // str.lower()
bool truthy(const py::handle& obj);                                   // bool(obj)
std::string html_escape(const std::string& text, bool quote = true);  // html.escape
std::string html_unescape(const std::string& text);                   // html.unescape

// Plain C++ on bytes: none needs the GIL.
bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, const std::string& suffix);
std::string replace_all(std::string text, const std::string& from, const std::string& to);
// The longest start of a UTF-8 text that is at most max_bytes bytes long and ends on a
// character boundary (a character is never split).
std::string cut_utf8(const std::string& text, size_t max_bytes);
// Appends one character (a code point) to a UTF-8 text.
void append_utf8(std::string& out, char32_t c);

// The name of a value's type, for messages ("int", "list", ...). Needs the GIL.
std::string type_name(const py::handle& obj);
// isinstance(obj, collections.abc.Mapping). Needs the GIL.
bool is_mapping(const py::handle& obj);

// Getting a setting from a mapping with a default: mapping.get(key, default). Needs the GIL.
py::object get(const py::handle& mapping, const char* key, py::object fallback);

}  // namespace tp
