// Text stages on the Markdown source: property lines, the table-of-contents marker,
// the version line, and the details and list normalisation. None of them looks
// inside fenced code blocks, so code samples reach the page exactly as written.
#include "notepress.hpp"

namespace notepress {

using tp::Regex;

namespace {

const Regex& fence_re() {
  static const Regex re(std::string("(") + kFenceIndented + ")|(" + kFencePlain + ")");
  return re;
}

}  // namespace

std::string outside_code(const std::string& text, const std::function<std::string(const std::string&)>& fn) {
  py::str s(text);
  std::string out;
  out.reserve(text.size() + 64);
  py::ssize_t pos = 0;
  for (const auto& m : fence_re().finditer(s)) {
    py::ssize_t start = tp::match_start(m), end = tp::match_end(m);
    out += fn(s[py::slice(pos, start, 1)].cast<std::string>());
    out += tp::group(m, 0);
    pos = end;
  }
  out += fn(s[py::slice(pos, py::len(s), 1)].cast<std::string>());
  return out;
}

std::string remove_property_lines(const std::string& text) {
  // Notion's property lines: a known key as a whole word, then a colon somewhere on the line.
  static const Regex prop(R"(^(?:(?:Person|Created|Updated|language|Tags|Status|Assignee)\b|version\.).*?:.*$)",
                          Regex::MULTILINE() | Regex::IGNORECASE());
  static const Regex blank_run(R"(\n{3,})");
  return outside_code(text, [](const std::string& gap) { return blank_run.sub("\n\n", py::str(prop.sub("", py::str(gap)))); });
}

std::string insert_toc_marker(const std::string& text) {
  static const Regex author(R"((?m)^(\*\*Author:\*\*.*)$)");
  static const Regex heading(R"(^#\s+.*$)", Regex::MULTILINE());
  for (const Regex* rule : {&author, &heading}) {
    bool placed = false;
    std::string result = outside_code(text, [&](const std::string& gap) {
      if (placed) return gap;
      py::str g(gap);
      py::object m = rule->search(g);
      if (m.is_none()) return gap;
      placed = true;
      py::ssize_t end = tp::match_end(m);
      return g[py::slice(0, end, 1)].cast<std::string>() + "\n\n[TOC]\n\n" + g[py::slice(end, py::len(g), 1)].cast<std::string>();
    });
    if (placed) return result;
  }
  if (text.find('#') != std::string::npos) return "[TOC]\n\n" + text;
  return text;
}

std::string find_version(const std::string& text) {
  static const Regex version(R"(\*\*Version:\*\*\s*\[?`?([^\]\s<&|`]+)`?\]?)");
  py::object m = version.search(py::str(text));
  return m.is_none() ? std::string() : tp::group(m, 1);
}

std::string preprocess_details_and_lists(const std::string& md_content) {
  static const Regex opener(R"(<details(?![^>]*markdown=))", Regex::IGNORECASE());
  // A summary directly behind a details opener (whatever its attributes) already has one.
  static const Regex summary(R"((<details\b[^>]*>)?\s*(<summary>[\s\S]*?</summary>))", Regex::IGNORECASE());
  static const Regex doubled(R"(<details markdown="1">\s*<details markdown="1">)", Regex::IGNORECASE());
  static const Regex list_item(R"(([^\n])\n([ \t]*[-*+]|\d+\.) )");
  return outside_code(md_content, [](const std::string& gap) {
    std::string text = opener.sub(R"(<details markdown="1")", py::str(gap));
    text = summary.sub(
        [](const py::object& m) {
          if (tp::has_group(m, 1)) return tp::group(m, 0);
          return "\n<details markdown=\"1\">\n" + tp::group(m, 2);
        },
        py::str(text));
    text = doubled.sub(R"(<details markdown="1">)", py::str(text));
    return list_item.sub("\\1\\n\\n\\2 ", py::str(text));
  });
}

}  // namespace notepress
