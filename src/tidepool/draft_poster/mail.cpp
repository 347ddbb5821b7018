// The mail itself: recipient, subject and attachment helpers, the contents summary of an
// attachment and the draft.
#include <map>
#include <string_view>
#include <vector>

#include "common/command.hpp"
#include "common/core.hpp"
#include "common/fences.hpp"
#include "common/images.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "tidepool/draft_poster/draft_poster.hpp"

using namespace pybind11::literals;

namespace draft_poster {

using namespace tp;

namespace {

using tp::fileIO;

// A line whose trimmed text begins with a code fence.
bool is_fence(const std::string& line) { return starts_with(strip(line), "```"); }

// A fence line that can close a block: backticks alone.
bool is_bare_fence(const std::string& line) {
  std::string t = strip(line);
  return t.size() >= 3 && t.find_first_not_of('`') == std::string::npos;
}

// ---- headings of an attachment, as text

// The formulas of a heading as plain text, since a mail has no formula script: "\(\beta\)",
// "\[...\]" and "$$...$$" as a page writes them or, in a Markdown heading, "$\beta$", become "β".
std::string formulas_as_text(const std::string& text, bool markdown) {
  static const Regex page_math(R"(\$\$(.+?)\$\$|\\\((.+?)\\\)|\\\[(.+?)\\\])");
  static const Regex markdown_math(R"(\$\$(.+?)\$\$|\$(?!\s)([^$]+?)(?<!\s)\$(?!\d))");
  if (text.find(markdown ? "$" : "\\") == std::string::npos && text.find("$$") == std::string::npos) return text;
  py::object converter;
  return (markdown ? markdown_math : page_math)
      .sub(
          [&](const py::object& m) {
            if (!converter) {
              converter = mod("pylatexenc.latex2text").attr("LatexNodes2Text")("math_mode"_a = "text");
            }
            for (int n = 1; n <= 3; ++n) {
              if (has_group(m, n)) return strip(str(converter.attr("latex_to_text")(group(m, n))));
            }
            return group(m, 0);
          },
          py::str(text));
}

// Text written into a Markdown list item so that it shows as it is: the characters that
// Python-Markdown reads as inline syntax are escaped, "<", ">" and "&" written as entities,
// and a start that would open a block of its own ("#", "-", "+", "1.") is escaped too.
std::string markdown_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      const bool opens_block =
          (i == 0 && (c == '#' || c == '-' || c == '+')) || (digits > 0 && i == digits && (c == '.' || c == ')'));
      if (opens_block || std::string_view("\\`*_[]()!|").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

// What a Markdown heading's title shows, as text: its formulas as plain text, its inline
// Markdown rendered (emphasis, code, links) and only the text kept; raw HTML goes.
std::string markdown_title_text(const std::string& title) {
  // After a word, the title cannot start a block ("1. Intro" is no list).
  std::string html = mod("markdown").attr("markdown")("x " + formulas_as_text(title, true)).cast<std::string>();
  std::string text = html_text(html);
  return starts_with(text, "x ") ? text.substr(2) : "";
}

// The contents block of a page rebuilt from what it says: its lists, their items, the links
// to the page's own headings ("#...") and the text of every entry (formulas as plain text).
// Pictures, scripts, other links and any other markup of the attachment stay out of the mail.
// The first link's text is marked " - Abstract" unless it mentions abstract.
std::string toc_block_as_text(const std::string& block) {
  std::string out = "<div class=\"toc\">";
  std::string text;  // what the entry says since the last list or link tag
  int links = 0;
  bool in_first_link = false;
  std::vector<bool> open_links;  // per open <a>: whether it was written
  auto flush = [&](bool mark) {
    std::string t = single_spaced(formulas_as_text(text, false));
    text.clear();
    if (mark && lower(t).find("abstract") == std::string::npos) t += " - Abstract";
    if (!t.empty()) out += html_escape(t, false);
  };
  auto structural = [](const std::string& tag) { return tag == "ul" || tag == "ol" || tag == "li"; };
  HtmlWalk walk;
  walk.start = [&](const std::string& tag, const py::list& attrs) {
    if (structural(tag)) {
      flush(false);
      out += "<" + tag + ">";
    } else if (tag == "a") {
      flush(false);
      std::string href;
      for (auto item : attrs) {
        py::tuple attr = py::reinterpret_borrow<py::tuple>(item);
        if (str(attr[0]) == "href" && !attr[1].is_none()) href = str(attr[1]);
      }
      const bool keep = starts_with(href, "#");
      if (keep) out += "<a href=\"" + html_escape(href, true) + "\">";
      open_links.push_back(keep);
      in_first_link = ++links == 1;
    }
  };
  walk.end = [&](const std::string& tag) {
    if (structural(tag)) {
      flush(false);
      out += "</" + tag + ">";
    } else if (tag == "a" && !open_links.empty()) {
      flush(in_first_link);
      in_first_link = false;
      if (open_links.back()) out += "</a>";
      open_links.pop_back();
    }
  };
  walk.text = [&](const std::string& data) { text += data; };
  walk_html(block, walk);
  flush(false);
  for (bool written : open_links) {
    if (written) out += "</a>";
  }
  return out + "</div>";
}

}  // namespace

py::list split_lines(const std::string& text) { return py::str(text).attr("splitlines")(); }

// ------------------------------------------------------------------ recipients

std::string format_recipients(const py::object& recipients) {
  if (py::isinstance<py::list>(recipients)) {
    std::string out;
    bool first = true;
    for (auto item : recipients) {
      if (!truthy(item)) continue;
      if (!first) out += "; ";
      out += strip(str(item));
      first = false;
    }
    return out;
  }
  if (!truthy(recipients)) return "";
  return strip(str(recipients));
}

// ------------------------------------------------------------------ attachments

py::list format_attachments(const py::object& attachments) {
  py::list out;
  if (py::isinstance<py::str>(attachments)) {
    std::string one = strip(attachments.cast<std::string>());
    if (!one.empty()) out.append(one);
    return out;
  }
  if (py::isinstance<py::list>(attachments) || py::isinstance<py::tuple>(attachments)) {
    for (auto item : attachments) {
      if (!truthy(item)) continue;
      std::string one = strip(str(item));
      if (!one.empty()) out.append(one);
    }
  }
  return out;
}

// ------------------------------------------------------------------ subject

py::tuple extract_subject_from_markdown(const py::object& content) {
  static const Regex subject_line(R"(^(?:#+\s*|\*\*)?subject\s*[:：]\s*(.*?)(?:\*\*)?$)", Regex::IGNORECASE());
  if (!truthy(content)) return py::make_tuple("", "");
  std::string raw = py::str(content).attr("lstrip")("\ufeff").cast<std::string>();
  py::list lines = split_lines(raw);
  size_t n = py::len(lines);
  if (n == 0) return py::make_tuple("", "");

  std::vector<std::string> text;
  text.reserve(n);
  for (auto l : lines) text.push_back(l.cast<std::string>());

  // The only candidate is the first line among the first five that is neither blank nor a fence.
  std::optional<size_t> at;
  py::object found;
  for (size_t i = 0; i < std::min<size_t>(5, n); ++i) {
    std::string t = strip(text[i]);
    if (t.empty() || starts_with(t, "```")) continue;
    found = subject_line.match(py::str(t));
    if (!found.is_none()) at = i;
    break;
  }
  if (!at) return py::make_tuple("", raw);

  std::string subject = strip(group(found, 1));

  // Fences above the subject open a block that wraps the text (an agent's or a chat's
  // ```markdown wrapper); they go, and so does the fence that closes that block: the one
  // right after the subject when it wraps the subject alone, else the last line of the text.
  // Every other fence belongs to a code block of the body and stays.
  std::vector<bool> drop(n, false);
  drop[*at] = true;
  bool wrapped = false;
  for (size_t j = 0; j < *at; ++j) {
    if (is_fence(text[j])) drop[j] = wrapped = true;
  }
  if (wrapped) {
    std::optional<size_t> next, last;
    for (size_t j = *at + 1; j < n; ++j) {
      if (strip(text[j]).empty()) continue;
      if (!next) next = j;
      last = j;
    }
    if (next && is_bare_fence(text[*next])) {
      drop[*next] = true;
    } else if (last && is_bare_fence(text[*last])) {
      drop[*last] = true;
    }
  }

  std::string body;
  bool first = true;
  for (size_t j = 0; j < n; ++j) {
    if (drop[j]) continue;
    if (!first) body += "\n";
    body += text[j];
    first = false;
  }
  size_t start = body.find_first_not_of("\r\n");
  body = start == std::string::npos ? "" : body.substr(start);
  return py::make_tuple(subject, body);
}

// ------------------------------------------------------------------ contents summary

std::string DraftPosterApp::extract_toc_summary_from_attachment(const py::object& attachment_path) const {
  static const Regex toc_block(R"((<div[^>]*class=["\']toc["\'][^>]*>[\s\S]*?</div>))", Regex::IGNORECASE());
  static const Regex heading(R"(<(h[1-6])[^>]*>([\s\S]*?)</\1>)", Regex::IGNORECASE());

  if (!truthy(attachment_path)) return "";
  std::string path = tp::fspath(attachment_path);
  if (!path_exists(path)) return "";

  std::string summary;
  guarded(
      [&] {
        std::string file_name = basename(path);
        std::string ext = lower(splitext(file_name).second);
        // Only pages and Markdown files have contents; a PDF or a workbook is not read as
        // text at all, which would only report a decoding error for a sound attachment.
        static const std::vector<std::string> kinds = {".html", ".htm", ".md", ".markdown"};
        if (std::find(kinds.begin(), kinds.end(), ext) == kinds.end()) return;
        py::object loaded =
            fileIO().attr("load_local_file_content")(path, "label"_a = "附件內容", "logger"_a = module_attr("log"));
        if (!truthy(loaded)) return;
        py::str text(loaded);

        // The headings reach the mail as text: the attachment's markup never becomes the body's.
        if (ext == ".html" || ext == ".htm") {
          py::object block = toc_block.search(text);
          if (!block.is_none()) {
            // The first entry is the document's abstract: its link is marked.
            summary = toc_block_as_text(group(block, 1));
            log.info("✅ 成功自附件 [" + shown_name(file_name) +
                     "] 擷取 HTML 格式目錄摘要（已於 Header 加入 Abstract）。");
            return;
          }
          auto headings = heading.finditer(text);
          if (headings.empty()) return;
          std::string items;
          bool first = true;
          for (const auto& h : headings) {
            std::string inner = single_spaced(formulas_as_text(html_text(group(h, 2)), false));
            if (first && lower(inner).find("abstract") == std::string::npos) inner += " - Abstract";
            first = false;
            items += "<li>" + html_escape(inner, false) + "</li>";
          }
          log.info("✅ 成功自附件 [" + shown_name(file_name) + "] 擷取 " + std::to_string(headings.size()) +
                   " 項標題組成 HTML 目錄。");
          summary = "<div class=\"toc\"><ul>" + items + "</ul></div>";
          return;
        }

        if (ext == ".md" || ext == ".markdown") {
          std::vector<std::string> out;
          for (auto l : split_lines(text)) {
            std::string line = strip(l.cast<std::string>());
            if (!starts_with(line, "#")) continue;
            size_t level = line.find_first_not_of('#');
            if (level == std::string::npos) level = line.size();
            std::string title = strip(line.substr(level));
            if (title.empty()) continue;
            title = markdown_title_text(title);
            if (title.empty()) continue;
            if (out.empty() && lower(title).find("abstract") == std::string::npos) title += " - Abstract";
            std::string indent;
            for (size_t k = 1; k < level; ++k) indent += "  ";
            out.push_back(indent + "- " + markdown_text(title));
          }
          if (out.empty()) return;
          log.info("✅ 成功自附件 [" + shown_name(file_name) + "] 擷取 " + std::to_string(out.size()) +
                   " 項目錄摘要。");
          for (size_t k = 0; k < out.size(); ++k) summary += (k ? "\n" : "") + out[k];
        }
      },
      [&](const std::string& err) {
        log.warning("⚠️ 擷取附件目錄摘要失敗: " + err);
        summary.clear();
      });
  return summary;
}

// ------------------------------------------------------------------ pictures of the body

namespace {

// The MAPI property of an attachment's content id (PR_ATTACH_CONTENT_ID, as text).
constexpr const char* kContentIdTag = "http://schemas.microsoft.com/mapi/proptag/0x3712001F";

struct BodyPicture {
  std::string path;  // the file to attach
  std::string content_id;
};

// The body with the pictures it shows from local files turned into parts of the message.
struct InlinedBody {
  py::str html;
  std::vector<BodyPicture> pictures;
  FailedItems failed;  // sources that name no picture file
  size_t local = 0;    // local sources met
};

// Where a local source points, or "" for a source that stays as it is (a web address, a
// data: or cid: source, a protocol-relative address, an empty one).
std::string local_path(const std::string& src, const std::string& base_dir) {
  if (strip(src).empty()) return "";
  py::module_ parse = mod("urllib.parse");
  py::object parts;
  if (!guarded([&] { parts = parse.attr("urlsplit")(src); }, [](const std::string&) {})) return "";  // no address
  std::string scheme = lower(str(parts.attr("scheme")));
  std::string path;
  if (scheme == "file") {
    path = str(mod("urllib.request").attr("url2pathname")(parts.attr("path")));
  } else if (scheme.size() == 1) {
    path = str(parse.attr("unquote")(src));  // a Windows drive ("C:/pictures/a.png")
  } else if (scheme.empty() && str(parts.attr("netloc")).empty()) {
    path = str(parse.attr("unquote")(parts.attr("path")));
  } else {
    return "";
  }
  return path.empty() ? "" : path_join(base_dir, path);
}

// Each <img> of the body whose src names a local file (relative to base_dir, the report's
// folder) is shown from a part of the message: its src becomes "cid:<content id>". The tags
// are found by Python's HTML parser (not in comments, scripts or attribute values) and
// written anew with the other attributes as they were.
InlinedBody inline_local_pictures(const py::str& html, const std::string& base_dir) {
  InlinedBody out;
  out.html = html;
  struct Tag {
    size_t line, column;
    py::str raw;
    py::list attrs;
  };
  std::vector<Tag> tags;
  py::object parser = mod("html.parser").attr("HTMLParser")("convert_charrefs"_a = true);
  parser.attr("handle_starttag") = py::cpp_function([&](const py::str& tag, const py::list& attrs) {
    if (lower(str(tag)) != "img") return;
    py::tuple pos = parser.attr("getpos")();
    tags.push_back({pos[0].cast<size_t>(), pos[1].cast<size_t>(), parser.attr("get_starttag_text")(), attrs});
  });
  parser.attr("feed")(html);
  parser.attr("close")();
  parser.attr("handle_starttag") = py::none();
  if (tags.empty()) return out;

  std::vector<size_t> line_starts = {0};
  for (auto line : html.attr("split")("\n")) line_starts.push_back(line_starts.back() + py::len(line) + 1);

  std::map<std::string, std::string> ids;  // file -> content id, one part per file
  py::list pieces;
  size_t pos = 0;
  py::module_ escape = mod("html");
  for (const Tag& t : tags) {
    if (t.line == 0 || t.line > line_starts.size()) continue;
    const size_t at = line_starts[t.line - 1] + t.column;
    const size_t end = at + py::len(t.raw);
    if (at < pos || !py::object(html[py::slice(at, end, 1)]).equal(t.raw)) continue;
    std::string new_tag = "<img";
    bool changed = false;
    for (auto item : t.attrs) {
      py::tuple attr = py::reinterpret_borrow<py::tuple>(item);
      std::string name = str(attr[0]);
      py::object value = attr[1];
      if (name == "src" && !value.is_none() && !changed) {
        std::string src = str(value);
        std::string path = local_path(src, base_dir);
        if (!path.empty()) {
          ++out.local;
          std::string file = tp::picture_file(path);
          if (file.empty()) {
            log.error(is_file(path) ? "❌ 郵件內文的圖片不是圖片檔案，未能嵌入：" + shown_name(src)
                                    : "❌ 找不到郵件內文中的圖片：" + shown_name(src) + " (" + shown_name(path) + ")");
            out.failed.add(src);
          } else {
            auto [it, fresh] = ids.emplace(file, "");
            if (fresh) {
              it->second = "image" + std::to_string(ids.size()) + "." +
                           str(mod("uuid").attr("uuid4")().attr("hex")).substr(0, 16) + "@draft-poster";
              out.pictures.push_back({file, it->second});
            }
            value = py::str("cid:" + it->second);
            changed = true;
          }
        }
      }
      new_tag += " " + name;
      if (!value.is_none()) new_tag += "=\"" + str(escape.attr("escape")(value, "quote"_a = true)) + "\"";
    }
    if (!changed) continue;
    new_tag += ends_with(str(t.raw), "/>") ? " />" : ">";
    pieces.append(html[py::slice(pos, at, 1)]);
    pieces.append(py::str(new_tag));
    pos = end;
  }
  pieces.append(html[py::slice(pos, py::len(html), 1)]);
  out.html = py::str("").attr("join")(pieces);
  return out;
}

}  // namespace

// ------------------------------------------------------------------ the draft

py::tuple DraftPosterApp::create_and_display_mail(const py::object& md_content, const py::object& subject,
                                                  const py::object& to, const py::object& cc,
                                                  const py::object& attachments, const py::object& base_dir) const {
  py::tuple result;
  bool ok = guarded(
      [&] {
        py::str html_body(
            render_markdown(md_content.cast<std::string>(), {"tables", "fenced_code", "nl2br", "md_in_html"}));
        // The report's own pictures travel inside the mail: a relative src means nothing to
        // the recipient.
        InlinedBody body = inline_local_pictures(html_body, truthy(base_dir) ? tp::fspath(base_dir) : "");
        // One substitution on the template: braces in the body are never read as placeholders.
        py::object page = module_attr("EMAIL_HTML_TEMPLATE").attr("format")("body_content"_a = body.html);

        py::object outlook = module_attr("win32").attr("Dispatch")("Outlook.Application");
        py::object mail = outlook.attr("CreateItem")(0);
        mail.attr("To") = truthy(to) ? to : mail_to;
        mail.attr("CC") = truthy(cc) ? cc : mail_cc;
        mail.attr("Subject") = truthy(subject) ? subject : py::str(kDefaultSubject);
        mail.attr("HTMLBody") = page;

        // Each picture is an attachment with its content id, which the body's "cid:" names.
        for (const auto& picture : body.pictures) {
          py::object attachment = mail.attr("Attachments").attr("Add")(picture.path);
          attachment.attr("PropertyAccessor").attr("SetProperty")(kContentIdTag, picture.content_id);
          log.info("✅ 已將內文圖片嵌入郵件：" + shown_name(picture.path));
        }

        if (truthy(attachments)) {
          for (auto item : attachments) {
            std::string given = str(item);
            if (path_exists(given)) {
              std::string full = absolute_where_possible(given, true);
              mail.attr("Attachments").attr("Add")(full);
              log.info("✅ 已成功加入附加檔案：" + shown_name(full));
            } else {
              log.warning("⚠️ 找不到附加檔案：" + shown_name(given) + "，已略過。");
            }
          }
        }

        mail.attr("Save")();
        mail.attr("Display")();
        // Outlook shows the draft in its window; the .eml writer of a machine without Outlook
        // says where it saved the draft and whether a mail program was started on it.
        py::object saved = py::getattr(mail, "saved_path", py::none());
        if (saved.is_none()) {
          log.info("✅ 郵件草稿已建立並於 Outlook 視窗中開啟。");
          result = py::make_tuple(true, "郵件草稿已成功建立並開啟");
        } else if (truthy(py::getattr(mail, "opened", py::bool_(false)))) {
          log.info("✅ 郵件草稿已儲存於：" + shown_name(saved) + "，並已以郵件程式開啟。");
          result = py::make_tuple(true, "郵件草稿已儲存並開啟：" + shown_name(saved));
        } else {
          log.info("✅ 郵件草稿已儲存於：" + shown_name(saved) +
                   "（未啟動郵件程式：請以郵件程式開啟此檔案，或設定 TIDEPOOL_MAIL_PROGRAM）");
          result = py::make_tuple(true, "郵件草稿已儲存：" + shown_name(saved));
        }
        // The draft stays for the author to mend; the pictures it lacks fail it.
        if (!body.failed.empty()) {
          log.warning("⚠️ 郵件草稿已建立，但內文缺少圖片。");
          result = py::make_tuple(false, body.failed.line(body.local, "images"));
        }
      },
      [&](const std::string& err) {
        log.error("❌ 建立 Outlook 郵件失敗: " + err);
        result = py::make_tuple(false, err);
      });
  (void)ok;
  return result;
}

}  // namespace draft_poster
