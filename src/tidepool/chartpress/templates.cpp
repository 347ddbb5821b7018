// The page and index templates of the diagram site.
#include "chartpress.hpp"

namespace chartpress {

// This is the page frame fill_page fills. {title} appears twice, in the head's <title> and in the
// header, and takes the escaped title. {body_content} takes either the Markdown page's HTML or the
// whole SVG text of a drawing, placed inside the .content block. Both back links are the relative
// index.html, which works because run writes every page and index.html into the same output
// folder. The .content rules style what the Markdown renderer produces with fenced_code and
// tables: pre and code blocks, and table cells.
const char* page_template() {
  // The raw string ends only at )TPL", so the HTML and CSS keep their quotes and backslashes as
  // typed. The text starts with the newline after the opening delimiter, before <!DOCTYPE html>. A
  // string literal has static storage, so the returned pointer stays valid for the whole program.
  return R"TPL(
<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <title>{title}</title>
    <style>
        body {
            font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, "Apple Color Emoji", Arial, sans-serif, "Segoe UI Emoji", "Segoe UI Symbol";
            max-width: 900px;
            margin: 0 auto;
            padding: 40px 20px;
            line-height: 1.6;
            color: #37352f;
        }
        header, footer {
            display: flex;
            justify-content: space-between;
            align-items: center;
            padding: 10px 0;
            border-bottom: 1px solid #edece9;
            margin-bottom: 30px;
        }
        footer {
            border-bottom: none;
            border-top: 1px solid #edece9;
            margin-top: 50px;
            padding-top: 20px;
        }
        .back-btn {
            text-decoration: none;
            color: #37352f;
            font-weight: 500;
            border: 1px solid #edece9;
            padding: 6px 16px;
            border-radius: 4px;
            background: #fafafa;
            transition: background 0.1s;
        }
        .back-btn:hover {
            background: #e0e0e0;
        }
        .title-text {
            font-size: 1.5em;
            font-weight: 600;
        }
        .content {
            padding: 10px 0;
            font-size: 16px;
        }
        .content h1, .content h2, .content h3, .content h4 {
            font-weight: 600;
            margin-top: 1.5em;
            margin-bottom: 0.5em;
        }
        .content h1 {
            font-size: 1.875em;
        }
        .content h2 {
            font-size: 1.5em;
            border-bottom: 1px solid #edece9;
            padding-bottom: 0.3em;
        }
        .content h3 {
            font-size: 1.25em;
        }
        .content p {
            margin-top: 0;
            margin-bottom: 1em;
        }
        .content a {
            color: inherit;
            text-decoration: underline;
            text-decoration-color: #d3d3d3;
            text-underline-offset: 2px;
        }
        .content a:hover {
            text-decoration-color: #37352f;
        }
        .content ul, .content ol {
            padding-left: 20px;
            margin-top: 0;
            margin-bottom: 1em;
        }
        .content li {
            margin-bottom: 0.3em;
        }
        .content code {
            background: rgba(135, 131, 120, 0.15);
            color: #eb5757;
            padding: 0.2em 0.4em;
            border-radius: 3px;
            font-family: "SFMono-Regular", Consolas, "Liberation Mono", Menlo, Courier, monospace;
            font-size: 0.9em;
        }
        .content pre {
            background: #f7f6f3;
            padding: 16px;
            border-radius: 4px;
            overflow-x: auto;
            margin-top: 0;
            margin-bottom: 1em;
        }
        .content pre code {
            background: transparent;
            color: #37352f;
            padding: 0;
            border-radius: 0;
            font-size: 0.9em;
        }
        .content blockquote {
            border-left: 3px solid #37352f;
            margin: 0 0 1em 0;
            padding-left: 14px;
            color: #787774;
        }
        .content table {
            border-collapse: collapse;
            width: 100%;
            margin-bottom: 1em;
        }
        .content th, .content td {
            border: 1px solid #edece9;
            padding: 8px 12px;
            text-align: left;
        }
        .content th {
            background: #f7f6f3;
            font-weight: 500;
        }
    </style>
</head>
<body>
    <header>
        <div class="title-text">{title}</div>
        <a href="index.html" class="back-btn">← Back</a>
    </header>
    <div class="content">
        {body_content}
    </div>
    <footer>
        <a href="index.html" class="back-btn">← Back to Index</a>
    </footer>
</body>
</html>
)TPL";
}

// This is the index frame run fills. {index_title}, in <title> and in the h2, takes the escaped
// index_title. {md_section} and {chart_section} take the output of section(), which is an empty
// string when that list has no links, so a run that made only diagram pages shows the Flow Charts
// heading alone. The li, a and .icon rules style the markup link_item builds, <li><a><span
// class="icon">, and the h3 rule styles the headings that section writes.
const char* index_template() {
  // This uses the same raw-string form as the page template. The 📘 and 📊 icons from link_item are
  // drawn at 1.2 times the text size by the .icon rule, with 10px between each icon and its title.
  return R"TPL(
<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <title>{index_title}</title>
    <style>
        body {
            font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, Arial, sans-serif;
            max-width: 800px;
            margin: 0 auto;
            padding: 40px 20px;
            line-height: 1.6;
            color: #37352f;
        }
        ul {
            list-style: none;
            padding: 0;
            margin-bottom: 40px;
        }
        li {
            margin-bottom: 10px;
            padding: 10px;
            border: 1px solid #edece9;
            border-radius: 4px;
            transition: background 0.2s;
        }
        li:hover {
            background: #f7f6f3;
        }
        a {
            text-decoration: none;
            color: #37352f;
            display: block;
        }
        .icon {
            margin-right: 10px;
            font-size: 1.2em;
        }
        h2 {
            border-bottom: 2px solid #edece9;
            padding-bottom: 10px;
        }
        h3 {
            color: #555;
            margin-top: 30px;
            border-bottom: 1px dashed #edece9;
            padding-bottom: 5px;
        }
    </style>
</head>
<body>
    <h2>📁 {index_title}</h2>
    {md_section}
    {chart_section}
</body>
</html>
)TPL";
}

}  // namespace chartpress
