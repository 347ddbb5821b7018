// Code and formulas are put behind numbered HTML-comment placeholders before the
// Markdown renderer runs, and put back afterwards, so the renderer never reads
// Markdown inside them.
#include "notepress.hpp"

namespace notepress {

using tp::Regex;

namespace {

std::string escape_html(const std::string& text) {
  return tp::replace_all(tp::replace_all(tp::replace_all(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
}

// Removes the fence's indentation from the start of every line of an indented block.
std::string dedent(const std::string& block, const std::string& indent) {
  std::string out;
  size_t pos = 0;
  while (pos <= block.size()) {
    size_t nl = block.find('\n', pos);
    std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (tp::starts_with(line, indent)) line.erase(0, indent.size());
    out += line;
    if (nl == std::string::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

struct Placeholders {
  py::list code;  // (placeholder, html)
  py::list math;  // (placeholder, formula, is_block)
};

std::string code_replacer(const py::object& m, Placeholders& ph) {
  static const Regex fenced(R"(```([a-zA-Z0-9_\-\+]*)\r?\n([\s\S]*?)\r?\n```)");
  std::string html_code;
  std::string lead;
  std::string block;
  if (tp::has_group(m, 1) && !tp::group(m, 1).empty()) {
    lead = tp::group(m, 2);  // the indentation stays in the text, before the placeholder
    block = dedent(tp::group(m, 1).substr(lead.size()), lead);
  } else if (tp::has_group(m, 3) && !tp::group(m, 3).empty()) {
    block = tp::group(m, 3);
  }
  if (!block.empty()) {
    py::object inner = fenced.match(py::str(block));
    if (inner.is_none()) return tp::group(m, 0);
    std::string lang = tp::group(inner, 1);
    std::string class_attr = lang.empty() ? "" : " class=\"language-" + lang + "\"";
    html_code = "<pre><code" + class_attr + ">" + escape_html(tp::group(inner, 2)) + "</code></pre>";
  } else if (tp::has_group(m, 4) && !tp::group(m, 4).empty()) {
    std::string span = tp::group(m, 4);
    html_code = "<code>" + escape_html(span.substr(1, span.size() - 2)) + "</code>";
  } else {
    return tp::group(m, 0);
  }
  std::string placeholder = "<!--CODE_PLACEHOLDER_" + std::to_string(py::len(ph.code)) + "-->";
  ph.code.append(py::make_tuple(placeholder, html_code));
  return lead + placeholder;
}

std::string math_replacer(const py::object& m, bool is_block, Placeholders& ph) {
  std::string placeholder = "<!--MATH_PLACEHOLDER_" + std::to_string(py::len(ph.math)) + "-->";
  ph.math.append(py::make_tuple(placeholder, tp::group(m, 1), is_block));
  return placeholder;
}

// Formula text goes into the page HTML-escaped (the browser hands the formula script
// the original characters); code placeholders inside a formula stay intact so the
// code step can still put the code back.
std::string escape_formula(const std::string& formula) {
  static const Regex escaped_code(R"(&lt;!--(CODE_PLACEHOLDER_\d+)--&gt;)");
  return escaped_code.sub(R"(<!--\1-->)", py::str(escape_html(formula)));
}

// The entry a placeholder stands for: entry n carries placeholder n. None when the
// number names no entry of the list.
py::object entry_for(const py::object& slot, const py::list& entries) {
  size_t n = std::stoul(tp::group(slot, 1));
  if (n >= py::len(entries)) return py::none();
  py::object entry = entries[n];
  if (tp::str(entry[py::int_(0)]) != tp::group(slot, 0)) return py::none();
  return entry;
}

}  // namespace

py::tuple protect_markdown_code_and_math(const std::string& md_content) {
  static const Regex code(std::string("(") + kFenceIndented + ")|(" + kFencePlain + ")|(`[^`\\r\\n]+`)");
  static const Regex display(R"(\$\$\s*([\s\S]*?)\s*\$\$)");
  static const Regex environment(R"(\$\r?\n\s*(\\begin\{[a-zA-Z0-9_*]+\}[\s\S]*?\\end\{[a-zA-Z0-9_*]+\})\r?\n\s*\$)");
  static const Regex inline_math(R"(\$(?!\s)([^\$\r\n]+?)(?<!\s)\$)");

  Placeholders ph;
  std::string text = md_content;
  tp::guarded(
      [&] {
        text = code.sub([&](const py::object& m) { return code_replacer(m, ph); }, py::str(text));
        text = display.sub([&](const py::object& m) { return math_replacer(m, true, ph); }, py::str(text));
        text = environment.sub([&](const py::object& m) { return math_replacer(m, true, ph); }, py::str(text));
        text = inline_math.sub([&](const py::object& m) { return math_replacer(m, false, ph); }, py::str(text));
        if (py::len(ph.code) > 0 || py::len(ph.math) > 0) {
          log.info("✅ 成功保護 " + std::to_string(py::len(ph.code)) + " 個程式碼區塊與 " + std::to_string(py::len(ph.math)) +
                   " 個數學公式。");
        }
      },
      [&](const std::string& err) { log.warning("⚠️ 公式或程式碼預處理出錯: " + err); });
  return py::make_tuple(text, ph.code, ph.math);
}

std::string restore_markdown_code_and_math(const std::string& html_body, const py::list& code_placeholders,
                                           const py::list& math_placeholders) {
  static const Regex math_slot(R"(<!--MATH_PLACEHOLDER_(\d+)-->)");
  static const Regex code_slot(R"(<!--CODE_PLACEHOLDER_(\d+)-->)");
  std::string body = html_body;
  tp::guarded(
      [&] {
        if (py::len(code_placeholders) > 0 || py::len(math_placeholders) > 0) {
          log.info("✅ 還原 " + std::to_string(py::len(code_placeholders)) + " 個程式碼區塊與 " +
                   std::to_string(py::len(math_placeholders)) + " 個數學公式。");
        }
        // Formulas first: a formula may hold code placeholders, which the code step then restores.
        body = math_slot.sub(
            [&](const py::object& m) {
              py::object entry = entry_for(m, math_placeholders);
              if (entry.is_none()) return tp::group(m, 0);
              std::string formula = escape_formula(tp::str(entry[py::int_(1)]));
              return tp::truthy(entry[py::int_(2)]) ? "$$" + formula + "$$" : "\\(" + formula + "\\)";
            },
            py::str(body));
        body = code_slot.sub(
            [&](const py::object& m) {
              py::object entry = entry_for(m, code_placeholders);
              return entry.is_none() ? tp::group(m, 0) : tp::str(entry[py::int_(1)]);
            },
            py::str(body));
      },
      [&](const std::string& err) { log.warning("⚠️ 公式或程式碼還原出錯: " + err); });
  return body;
}

}  // namespace notepress
