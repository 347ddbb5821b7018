/*
 * Text helpers in two groups. str, strip, lower, truth, spacing, HTML escaping and HTML walking go
 * through the running Python so that its rules hold exactly, while prefix and suffix tests,
 * replacement, UTF-8 cutting and encoding, and number printing work on bytes alone. walk_html is
 * the one with state: it hangs three closures on a fresh html.parser.HTMLParser for a single feed,
 * then takes them off again, and html_text builds on it.
 */
#include "common/text.hpp"

#include <charconv>
#include <cmath>

#include "common/core.hpp"
#include "common/names.hpp"

using namespace pybind11::literals;

namespace tp {

std::string str(const py::handle& obj) {
  py::str text(obj);
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to `text` and lives only as long as it does, so it is copied out
  // before returning; the call fails for a str that holds lone surrogates.
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) {
    // A name in another encoding (its stray bytes are surrogate escapes): said with its bytes shown.
    PyErr_Clear();
    raise(PyExc_ValueError, "The text '" + shown_name(text) + "' is not UTF-8 (a name written in another encoding?).");
  }
  return std::string(data, static_cast<size_t>(size));
}
std::string strip(const std::string& text) { return py::str(text).attr("strip")().cast<std::string>(); }
std::string lower(const std::string& text) { return py::str(text).attr("lower")().cast<std::string>(); }
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // An empty `from` would match at every position without moving on, so the text comes back
  // unchanged. Example: ("a-b-c", "-", "+") gives "a+b+c".
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool truthy(const py::handle& obj) { return py::bool_(py::reinterpret_borrow<py::object>(obj)); }

std::string single_spaced(const std::string& text) {
  return py::str(" ").attr("join")(py::str(text).attr("split")()).cast<std::string>();
}

std::string html_escape(const std::string& text, bool quote) {
  return mod("html").attr("escape")(py::str(text), "quote"_a = quote).cast<std::string>();
}

std::string html_unescape(const std::string& text) {
  return mod("html").attr("unescape")(py::str(text)).cast<std::string>();
}

void walk_html(const std::string& html, const HtmlWalk& walk) {
  // A counter, not a flag: nested script or style starts each need their own end, and an end with
  // no start is ignored.
  int raw = 0;  // inside <script> or <style>
  auto is_raw = [](const std::string& tag) { return tag == "script" || tag == "style"; };
  py::object parser = mod("html.parser").attr("HTMLParser")("convert_charrefs"_a = true);
  parser.attr("handle_starttag") = py::cpp_function([&](const py::str& tag_obj, const py::list& attrs) {
    const std::string tag = tag_obj.cast<std::string>();
    if (is_raw(tag)) {
      ++raw;
    } else if (walk.start) {
      walk.start(tag, attrs);
    }
  });
  parser.attr("handle_endtag") = py::cpp_function([&](const py::str& tag_obj) {
    const std::string tag = tag_obj.cast<std::string>();
    if (is_raw(tag)) {
      if (raw > 0) --raw;
    } else if (walk.end) {
      walk.end(tag);
    }
  });
  parser.attr("handle_data") = py::cpp_function([&](const py::str& data) {
    if (raw == 0 && walk.text) walk.text(data.cast<std::string>());
  });
  // The handlers hold references into this frame: they go with it, however it is left.
  struct Unhook {
    py::object& parser;
    ~Unhook() {
      for (const char* handler : {"handle_starttag", "handle_endtag", "handle_data"}) {
        // Runs in a destructor, also while an exception is leaving the frame, so a failure here is
        // cleared rather than raised.
        if (PyObject_SetAttrString(parser.ptr(), handler, Py_None) != 0) PyErr_Clear();
      }
    }
  } unhook{parser};
  parser.attr("feed")(html);
  // close() hands over text the parser still holds back, so a trailing run of text is reported
  // too.
  parser.attr("close")();
}

std::string html_text(const std::string& html) {
  std::string text;
  HtmlWalk walk;
  walk.text = [&](const std::string& data) { text += data; };
  walk_html(html, walk);
  // Pieces are joined with no blank between them, so "<b>a</b><i>b</i>" reads "ab", while
  // "<p>a</p>\n<p>b</p>" reads "a b".
  return single_spaced(text);
}

std::string cut_utf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[max_bytes] exists because the text is longer than max_bytes. Example: "é" (C3 A9) cut to
  // 1 byte: text[1] is A9, a continuation byte, so end steps back to 0 and the result is "".
  size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the first byte of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string number_text(double v) {
  // Below 9e15 every whole double is exact and fits a long long, so it prints with no fraction:
  // 10.0 gives "10", and -0.0 gives "0". Other values go to to_chars, whose shortest form gives
  // "2.5" or "1e+20".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) {
    return std::to_string(static_cast<long long>(v));
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

void append_utf8(std::string& out, char32_t c) {
  // Uses one to four bytes, by the code point's size. U+00E9 takes two: 0xC0|3 and 0x80|0x29, that
  // is C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

py::object get(const py::handle& mapping, const char* key, py::object fallback) {
  return mapping.attr("get")(key, fallback);
}

std::string type_name(const py::handle& obj) { return str(py::type::of(obj).attr("__name__")); }

bool is_mapping(const py::handle& obj) { return py::isinstance(obj, mod("collections.abc").attr("Mapping")); }

}  // namespace tp
