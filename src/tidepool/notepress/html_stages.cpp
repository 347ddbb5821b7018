// Passes over the rendered HTML body: Mermaid and WaveDrom blocks, GitHub-style
// alerts, and local images embedded as data URIs.
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/images.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/run_files.hpp"
#include "common/text.hpp"
#include "tidepool/notepress/notepress.hpp"
#include "tidepool/notepress/octicons.hpp"

namespace notepress {

using tp::Regex;

// ------------------------------------------------------------------ alert table

py::dict alert_config() {
  // Each row holds the key the entry is stored under, the title shown by default, the CSS class of
  // the alert's div, the octicon name used in the svg's class, and the icon's path data.
  struct Alert {
    const char *type, *title, *cls, *icon, *path;
  };
  const Alert alerts[] = {
      {"note", "Note", "markdown-alert-note", "info", octicons::kInfo},
      {"tip", "Tip", "markdown-alert-tip", "light-bulb", octicons::kLightBulb},
      {"important", "Important", "markdown-alert-important", "report", octicons::kReport},
      {"warning", "Warning", "markdown-alert-warning", "alert", octicons::kAlert},
      {"caution", "Caution", "markdown-alert-caution", "stop", octicons::kStop},
  };
  py::dict table;
  for (const auto& a : alerts) {
    // The icon is a 16 by 16 SVG filled with currentColor, so it takes the colour of the text
    // around it; aria-hidden keeps screen readers from reading it.
    std::string svg = std::string("<svg class=\"octicon octicon-") + a.icon +
                      "\" viewBox=\"0 0 16 16\" width=\"16\" height=\"16\" fill=\"currentColor\" aria-hidden=\"true\">"
                      "<path d=\"" +
                      a.path + "\"></path></svg>";
    py::dict entry;
    entry["title"] = a.title;
    entry["class"] = a.cls;
    entry["svg"] = svg;
    // Keys are lower case, matching the type that process_markdown_alerts lowers before its
    // lookup.
    table[a.type] = entry;
  }
  return table;
}

// ------------------------------------------------------------------ diagrams

namespace {

// Script text that cannot end its script element: "</" becomes "<\/" and "<!--" becomes
// "<\!--", which mean the same inside the JavaScript strings where they stand.
std::string script_safe(const std::string& text) {
  // For example "</script>" becomes "<\/script>" and "<!-- x" becomes "<\!-- x".
  return tp::replace_all(tp::replace_all(text, "</", "<\\/"), "<!--", "<\\!--");
}

}  // namespace

std::string process_mermaid_charts(const std::string& html_body) {
  // The lazy body ends each match at the first "</code></pre>" after its opening, so two blocks in
  // one body stay two matches.
  static const Regex block(R"(<pre><code class="language-mermaid">([\s\S]*?)</code></pre>)");
  // A plain substring test skips the regular-expression work when no Mermaid block is present.
  if (html_body.find("<pre><code class=\"language-mermaid\">") == std::string::npos) return html_body;
  std::string result = html_body;
  tp::guarded(
      [&] {
        py::str body(html_body);
        // This search only counts blocks for the log; sub searches again to replace them.
        size_t found = block.finditer(body).size();
        if (found > 0) log.info("✅ 發現 " + std::to_string(found) + " 個 Mermaid 區塊進行轉換。");
        // The diagram text stays HTML-escaped inside the element: Mermaid decodes the
        // entities itself, and a label holding markup cannot end the element early.
        result = block.sub(
            [](const py::object& m) {
              // Unescaping and then escaping again gives one uniform escaped form, whatever
              // entities the renderer used.
              return "<div class=\"mermaid\">" + tp::html_escape(tp::html_unescape(tp::group(m, 1)), false) + "</div>";
            },
            body);
      },
      [&](const std::string& err) {
        log.warning("⚠️ Mermaid 轉換出錯: " + err);
        // On any error the body goes back unchanged, so no block is left half converted.
        result = html_body;
      });
  return result;
}

std::string process_wavedrom_charts(const std::string& html_body) {
  static const Regex block(R"(<pre><code class="language-wavedrom">([\s\S]*?)</code></pre>)");
  if (html_body.find("<pre><code class=\"language-wavedrom\">") == std::string::npos) {
    log.debug("🔍 未在 HTML 中找到 WaveDrom 區塊");
    return html_body;
  }
  std::string result = html_body;
  tp::guarded(
      [&] {
        py::str body(html_body);
        size_t found = block.finditer(body).size();
        if (found > 0) {
          log.info("✅ 發現 " + std::to_string(found) + " 個 WaveDrom 區塊進行轉換。");
        } else {
          log.debug("🔍 未在 HTML 中找到 WaveDrom 區塊");
        }
        result = block.sub(
            [](const py::object& m) {
              // Script contents are raw text whose entities the browser never decodes, so the
              // source is fully unescaped here and only made script-safe.
              py::str source(tp::html_unescape(tp::group(m, 1)));
              // The slice counts characters of the Python string, so the logged excerpt never cuts
              // a multi-byte character.
              log.debug("🔍 正在處理 WaveDrom 內容 (前 100 字): " + source[py::slice(0, 100, 1)].cast<std::string>() +
                        "...");
              return "<script type=\"WaveDrom\">" + script_safe(source.cast<std::string>()) + "</script>";
            },
            body);
      },
      [&](const std::string& err) {
        log.warning("⚠️ WaveDrom 轉換出錯: " + err);
        result = html_body;
      });
  return result;
}

// ------------------------------------------------------------------ alerts

std::string process_markdown_alerts(const std::string& html_body) {
  // Each match runs from a "<blockquote>" to the first "</blockquote>" after it.
  static const Regex quote(R"(<blockquote>([\s\S]*?)</blockquote>)");
  // Anchored at the start of the trimmed quote: an optional "<p>", the marker "[!TYPE]" in any
  // letter case, an optional custom title up to a line break or "<", then an optional "<br>" and
  // "</p>".
  static const Regex marker(
      R"(^(?:<p>\s*)?\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\]([^\n<]*)(?:<br\s*/?>)?\s*(?:</p>)?)",
      Regex::IGNORECASE());
  if (html_body.find("<blockquote>") == std::string::npos) return html_body;
  std::string result = html_body;
  tp::guarded(
      [&] {
        py::dict table = module_attr("ALERT_CONFIG");
        int alert_count = 0;
        std::string converted = quote.sub(
            [&](const py::object& m) {
              py::str inner(tp::strip(tp::group(m, 1)));
              py::object hit = marker.match(inner);
              // A quote without a marker is returned exactly as matched.
              if (hit.is_none()) return tp::group(m, 0);
              ++alert_count;
              std::string alert_type = tp::lower(tp::group(hit, 1));
              std::string custom_title = tp::strip(tp::group(hit, 2));
              // A type missing from the table falls back to the note entry.
              py::object cfg = table.contains(alert_type) ? table[py::str(alert_type)] : table["note"];
              std::string title_text = custom_title.empty() ? tp::str(cfg["title"]) : custom_title;
              std::string inner_text = inner.cast<std::string>();
              std::string remainder =
                  tp::strip(inner[py::slice(tp::match_end(hit), py::len(inner), 1)].cast<std::string>());
              // Example: inner "<p>[!WARNING] Heads up<br />\nText</p>" gives type "warning",
              // title "Heads up" and remainder "Text</p>"; since inner opened with "<p>" and the
              // remainder does not, it becomes "<p>Text</p>".
              if (tp::starts_with(inner_text, "<p>") && !tp::starts_with(remainder, "<p>") && !remainder.empty()) {
                remainder = "<p>" + remainder;
              }
              std::string title_html = "<p class=\"markdown-alert-title\">" + tp::str(cfg["svg"]) + title_text + "</p>";
              // A marker with nothing after it yields an alert holding only its title.
              std::string content_html = remainder.empty() ? title_html : title_html + "\n" + remainder;
              return "<div class=\"markdown-alert " + tp::str(cfg["class"]) + "\">" + content_html + "</div>";
            },
            py::str(html_body));
        if (alert_count > 0) log.info("✅ 成功轉換 " + std::to_string(alert_count) + " 個 GitHub Alert 區塊。");
        result = converted;
      },
      [&](const std::string& err) {
        log.warning("⚠️ Alert 轉換出錯: " + err);
        result = html_body;
      });
  return result;
}

// ------------------------------------------------------------------ images

namespace {

// Sources with these prefixes are already self-contained or remote and are never read from disk.
const char* const kSkippedPrefixes[] = {"http://", "https://", "data:"};

bool skipped(const std::string& src) {
  for (const char* prefix : kSkippedPrefixes) {
    if (tp::starts_with(src, prefix)) return true;
  }
  return false;
}

// The extension arrives lower-cased, so ".JPG" maps to image/jpeg; any extension not listed,
// ".png" included, is labelled image/png.
std::string mime_type(const std::string& ext) {
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".svg") return "image/svg+xml";
  return "image/png";
}

}  // namespace

py::object encode_image_base64(const std::string& img_path) {
  // A missing file returns None without a warning here; the caller then keeps the original src.
  if (!tp::path_exists(img_path)) return py::none();
  std::string ext = tp::lower(tp::splitext(tp::basename(img_path)).second);
  // Only picture files are embedded: a reference to any other file stays a reference. A
  // symbolic link is judged by what it points at.
  std::string target = tp::picture_file(img_path);
  if (target.empty()) {
    log.warning("⚠️ 不是圖片檔案，不嵌入: " + tp::shown_name(img_path));
    return py::none();
  }
  // Stays None if reading or encoding fails, which the caller treats like a missing picture.
  py::object uri = py::none();
  tp::guarded(
      [&] {
        std::string encoded =
            tp::mod("base64").attr("b64encode")(tp::read_bytes(target)).attr("decode")("ascii").cast<std::string>();
        uri = py::str("data:" + mime_type(ext) + ";base64," + encoded);
      },
      [&](const std::string& err) {
        log.warning("⚠️ 無法將圖片 " + tp::shown_name(img_path) + " 編碼為 Base64: " + err);
      });
  return uri;
}

std::string embed_images_in_html(const std::string& html_body, const std::string& md_file,
                                 const py::object& encode_image_fn, bool is_debug) {
  // Only a double-quoted src is matched; the src may follow any other attributes inside the tag.
  static const Regex image(R"re(<img[^>]+src="([^">]+)")re");
  if (html_body.find("<img") == std::string::npos) return html_body;
  py::str body(html_body);
  size_t local_images = 0;
  // This pass only counts local images for the log; sub below does the replacing.
  for (const auto& m : image.finditer(body)) {
    if (!skipped(tp::group(m, 1))) ++local_images;
  }
  if (local_images > 0) log.info("✅ 發現 " + std::to_string(local_images) + " 張本地圖片進行 Base64 嵌入。");

  std::string md_dir = tp::dirname(md_file);
  return image.sub(
      [&](const py::object& m) {
        std::string src = tp::group(m, 1);
        if (skipped(src)) return tp::group(m, 0);
        // The src is percent-decoded and joined to the Markdown file's directory, so
        // "img/my%20pic.png" beside "doc/a.md" is looked for at "doc/img/my pic.png".
        std::string decoded_src = tp::mod("urllib.parse").attr("unquote")(src).cast<std::string>();
        std::string abs_img_path = tp::path_join(md_dir, decoded_src);
        py::object b64_src = encode_image_fn(abs_img_path);
        // Only a non-empty string counts as success; None or "" leaves the tag as written.
        if (py::isinstance<py::str>(b64_src) && !tp::str(b64_src).empty()) {
          // A file the run has read: no page of the run may replace it.
          if (tp::RunFiles* run = tp::RunFiles::current()) {
            run->reads(abs_img_path, "the picture '" + decoded_src + "' of '" + tp::basename(md_file) + "'");
          }
          if (is_debug) log.debug("已嵌入 Base64 圖片: " + tp::shown_name(abs_img_path));
          // Only the src value is replaced; the alt text and other attributes stay as written.
          py::str whole = m.attr("group")(0);
          // Group offsets are made relative to the match: a match starting at 100 whose src value
          // spans 118 to 123 gives from 18 and to 23, and only that slice is swapped for the data
          // URI.
          py::ssize_t from = tp::match_start(m, 1) - tp::match_start(m, 0);
          py::ssize_t to = tp::match_end(m, 1) - tp::match_start(m, 0);
          return whole[py::slice(0, from, 1)].cast<std::string>() + tp::str(b64_src) +
                 whole[py::slice(to, py::len(whole), 1)].cast<std::string>();
        }
        log.warning("⚠️ 轉換過程中找不到圖片: " + tp::shown_name(abs_img_path));
        return tp::group(m, 0);
      },
      body);
}

}  // namespace notepress
