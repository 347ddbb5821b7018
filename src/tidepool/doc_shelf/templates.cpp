// The built-in configuration, the card and the page templates, and the documentation site address.
#include "doc_shelf.hpp"

namespace doc_shelf {

namespace {

// Where the documentation site is published; TIDEPOOL_DOC_SITE_BASE_URL points the page
// at another one (an intranet server, a test server).
constexpr const char* kDefaultSiteBase = "https://docs.example.com";

}  // namespace

// The starting configuration: a title, a description, a download link, and numbered
// documentN_title, documentN_file and documentN_description keys. Keys that share the number N
// describe one document, so the page's documents are grouped by that number. The download link
// names the archive that a run writes. A file value may also lie in a subfolder, as document5
// does.
const char* const DEFAULT_YAML_CONTENT =
    "document_title: \"[Project Name] Documentation\"\n"
    "document_description: \"Welcome to the [Project Name] documentation. Please select a document below to explore "
    "the details.\"\n"
    "download_link: \"package.zip\"\n"
    "\n"
    "document1_title: \"[template_doc]\"\n"
    "document1_file: \"template_doc.html\"\n"
    "document1_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document2_title: \"[template_flow_chart]\"\n"
    "document2_file: \"template_flow_chart.html\"\n"
    "document2_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document3_title: \"[log text file]\"\n"
    "document3_file: \"log.txt\"\n"
    "document3_description: \"Brief description of the log text purpose and contents.\"\n"
    "\n"
    "document4_title: \"log zip file\"\n"
    "document4_file: \"log.zip\"\n"
    "document4_description: \"Brief description of the log zip file purpose and contents.\"\n"
    "\n"
    "document5_title: \"download from R2\"\n"
    "document5_file: \"download/hello.txt\"\n"
    "document5_description: \"Brief description of the document3 purpose and contents.\"\n";

// One card of the page: a link to {file_url} whose tag shows {file} and whose heading shows {icon}
// and {title} above {description}. Its classes are the ones the page's style sheet styles (card,
// file-tag, card-content). Its 12-space indent and closing newline fit the {cards_html} slot,
// which the closing div's own indent follows directly.
const char* const CARD_TEMPLATE =
    "            <!-- Document Card -->\n"
    "            <a href=\"{file_url}\" class=\"card\">\n"
    "                <span class=\"file-tag\">@{file}</span>\n"
    "                <div class=\"card-content\">\n"
    "                    <h2>{icon} {title}</h2>\n"
    "                    <p>{description}</p>\n"
    "                </div>\n"
    "            </a>\n";

// Builds the site address from the environment variable, or from kDefaultSiteBase when the
// variable is unset or blank, and never leaves a trailing slash on it.
std::string doc_site_base_url() {
  // Surrounding whitespace is stripped first, so a value made only of spaces counts as unset and
  // falls back to the default.
  std::string base = tp::strip(tp::env("TIDEPOOL_DOC_SITE_BASE_URL"));
  // The default is taken before the slashes are trimmed, so it goes through the same trimming as a
  // configured value.
  if (base.empty()) base = kDefaultSiteBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are removed so that index_template can append exactly one. A value ending in
  // "//" loses both slashes. A value made only of slashes comes back empty, and the Home link then
  // points at "/".
  return base;
}

// Returns the page template with the home address already spliced in. The template keeps the
// placeholders {document_title}, {document_description}, {cards_html} and {download_section} for
// str.format to fill.
std::string index_template(const std::string& base_url) {
  // The template is filled with str.format: the style sheet's braces are doubled, and so
  // are any braces of the home address.
  std::string home = tp::replace_all(tp::replace_all(tp::html_escape(base_url + "/"), "{", "{{"), "}", "}}");
  // The raw literal is cut in two around the home link's href so that the escaped address sits
  // between the two halves. Every CSS brace is doubled so that str.format outputs a single brace.
  // The download section and the cards take no wrapper of their own here; they arrive already
  // indented in their placeholders.
  return R"TPL(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <meta name="generator" content="tide-pool doc-shelf">
    <title>{document_title}</title>
    <style>
        body {{
            font-family: 'Segoe UI', Roboto, Helvetica, Arial, sans-serif;
            background-color: #f8f9fa;
            color: #333333;
            margin: 0;
            padding: 0;
            line-height: 1.6;
        }}
        .container {{
            max-width: 900px;
            margin: 0 auto;
            padding: 40px;
        }}
        header {{
            display: flex;
            justify-content: space-between;
            align-items: flex-start;
            margin-bottom: 20px;
            flex-wrap: wrap;
            gap: 10px;
        }}
        header > div {{
            min-width: 0;
            overflow-wrap: anywhere;
        }}
        header h1 {{
            font-size: 2.5rem;
            color: #212529;
            margin: 0 0 10px 0;
        }}
        header p {{
            color: #6c757d;
            margin: 0;
            font-size: 1.1rem;
        }}
        .home-btn {{
            text-decoration: none;
            color: #333333;
            font-weight: 600;
            border: 1px solid #dee2e6;
            padding: 8px 16px;
            border-radius: 6px;
            background-color: #ffffff;
            transition: all 0.2s ease;
            box-shadow: 0 2px 4px rgba(0,0,0,0.02);
            white-space: nowrap;
        }}
        .home-btn:hover {{
            border-color: #007bff;
            color: #007bff;
            transform: translateY(-2px);
            box-shadow: 0 4px 8px rgba(0, 123, 255, 0.1);
        }}
        .card-container {{
            display: flex;
            flex-direction: column;
            gap: 10px;
        }}
        .card {{
            display: flow-root;
            text-decoration: none;
            background-color: #ffffff;
            border: 1px solid #dee2e6;
            border-radius: 12px;
            padding: 10px 25px;
            min-height: 50px;
            color: inherit;
            position: relative;
            transition: transform 0.2s ease, border-color 0.2s ease, box-shadow 0.2s ease;
        }}
        .card:hover {{
            transform: translateY(-4px);
            border-color: #007bff;
            box-shadow: 0 6px 16px rgba(0, 123, 255, 0.12);
        }}
        .card-content h2 {{
            margin-top: 0;
            margin-bottom: 8px;
            color: #007bff;
            font-size: 1.25rem;
            padding-right: 100px;
            overflow-wrap: anywhere;
        }}
        /* Lines 1.3 high, pulled up and down by half the extra height: a one-line
           description sits where a 0.3-high line put it, and longer ones do not overlap. */
        .card-content p {{
            margin: -0.5em 0;
            color: #6c757d;
            line-height: 1.3;
            padding-left: 32px;
            overflow-wrap: anywhere;
        }}
        .card-content p:empty {{
            margin: 0;
        }}
        /* On a phone the title takes the whole width; it still wraps around the tag. */
        @media (max-width: 600px) {{
            .card-content h2 {{
                padding-right: 0;
            }}
        }}
        /* Floated into the corner the card's padding leaves, so a long title wraps around
           the tag instead of running under it. */
        .file-tag {{
            float: right;
            margin: 2px -1px 0 8px;
            max-width: 100%;
            box-sizing: border-box;
            overflow-wrap: anywhere;
            background-color: #e9ecef;
            padding: 4px 12px;
            border-radius: 20px;
            font-size: 0.85rem;
            color: #6c757d;
            font-family: 'Consolas', 'Courier New', monospace;
        }}
        .download-section {{
            text-align: center;
            margin-top: 20px;
        }}
        .download-btn {{
            display: inline-block;
            margin-top: 15px;
            padding: 10px 20px;
            background-color: #28a745;
            color: white;
            text-decoration: none;
            border-radius: 8px;
            font-weight: bold;
            box-shadow: 0 4px 6px rgba(0,0,0,0.1);
            transition: background-color 0.2s ease, transform 0.2s ease;
        }}
        .download-btn:hover {{
            background-color: #218838;
            transform: translateY(-2px);
            box-shadow: 0 6px 12px rgba(0,0,0,0.15);
        }}
        footer {{
            margin-top: 60px;
            padding-top: 20px;
            border-top: 1px solid #dee2e6;
            text-align: center;
            color: #6c757d;
            font-size: 0.9rem;
        }}
    </style>
</head>
<body>
    <div class="container">
        <header>
            <div>
                <h1>{document_title}</h1>
                <p>{document_description}</p>
            </div>
            <a href=")TPL" +
         home + R"TPL(" class="home-btn">🏠 Home</a>
        </header>
        
        <div class="card-container">
{cards_html}        </div>
        
{download_section}
        
        <footer>
            Built with tide-pool doc-shelf from the newest version of every document in this folder.
        </footer>
    </div>
</body>
</html>
)TPL";
}

}  // namespace doc_shelf
