"""Rules that several tools share, tried on each tool as its user meets them: the fenced code
of the Markdown that notepress, draft-poster and chartpress render, and text from settings and
attachments that chartpress and draft-poster write into pages and mails."""

import email
import email.policy
import html
import os
import re
from html.parser import HTMLParser

import pytest

from renderers import make_exe
from tidepool import chartpress, notepress
from tidepool.draft_poster import DraftPosterApp

# ---------------------------------------------------------------- the three renderers


def notepress_page(folder, doc):
    folder.mkdir()
    (folder / "doc.md").write_text(doc, encoding="utf-8")
    assert notepress.NotepressConverter({"config": {"output_path": str(folder)}}).run(str(folder / "doc.md"))[0]
    return (folder / "doc.html").read_text(encoding="utf-8").split("<article>", 1)[1].split("</article>", 1)[0]


def chartpress_site(folder, monkeypatch, doc, **settings):
    """The page of doc.md and the index, as chartpress writes them (a folder of documents only:
    the renderer, which must be on the PATH, is never started)."""
    (folder / "bin").mkdir(parents=True)
    make_exe(folder / "bin" / "mmdc", "#!/bin/sh\nexit 1\n")
    monkeypatch.setenv("PATH", f"{folder / 'bin'}{os.pathsep}{os.environ['PATH']}")
    (folder / "in").mkdir()
    (folder / "in" / "doc.md").write_text(doc, encoding="utf-8")
    section = {"input_folder": str(folder / "in"), "output_folder": str(folder / "out"), **settings}
    assert chartpress.MermaidConverter(section).run()[0]
    return [(folder / "out" / name).read_text(encoding="utf-8") for name in ("doc.html", "index.html")]


def mail_body(folder, monkeypatch, markdown):
    """The HTML body of the draft that draft-poster makes of the Markdown text."""
    monkeypatch.setenv("TIDEPOOL_DRAFTS_DIR", str(folder))
    monkeypatch.setenv("TIDEPOOL_MAIL_PROGRAM", "")
    app = DraftPosterApp({"config": {"mail_to": "boss@example.com"}}, interactive=False)
    assert app.create_and_display_mail(markdown, subject="Report")[0]
    [draft] = folder.glob("*.eml")
    msg = email.message_from_bytes(draft.read_bytes(), policy=email.policy.default)
    # A mail message ends its lines with CR LF.
    return msg.get_body(("html",)).get_content().replace("\r\n", "\n").split("<body", 1)[1]


# ---------------------------------------------------------------- fenced code

CODE_BLOCK = re.compile(r'<pre><code(?: class="language-([^"]*)")?>(.*?)</code></pre>', re.S)


def code_blocks(page):
    """(language, code as the reader sees it) of each code block, in page order."""
    return [(lang, html.unescape(code).rstrip("\n")) for lang, code in CODE_BLOCK.findall(page)]


FENCES = {
    "a fence inside a longer fence": (
        "````markdown\n```js\nlet x = 1;\n```\n````",
        [("markdown", "```js\nlet x = 1;\n```")],
    ),
    "an info string with attributes": (
        '```vue {.line-wrapping}\n<script setup>\nthrow new Error("ran")\n</script>\n<b>x</b>\n```\n\n'
        '```js title="a.js"\nlet a = 1;\n```',
        [("vue", '<script setup>\nthrow new Error("ran")\n</script>\n<b>x</b>'), ("js", "let a = 1;")],
    ),
    "an attribute block alone": ("``` {.python .numbers}\nx = 1\n```", [("python", "x = 1")]),
    "backticks inside a tilde fence": ("~~~\n```\ninner\n```\n~~~", [("", "```\ninner\n```")]),
    "a longer closing fence": ("```sh\nls\n`````", [("sh", "ls")]),
}


@pytest.mark.parametrize("fence, blocks", FENCES.values(), ids=FENCES.keys())
def test_a_fence_ends_only_at_its_own_closing_fence_in_every_renderer(tmp_path, monkeypatch, fence, blocks):
    doc = f"# Report\n\nIntro.\n\n{fence}\n\n## Next section\n\nAfter it.\n\n```py\nlast = True\n```\n"
    expected = [*blocks, ("py", "last = True")]
    pages = {
        "notepress": notepress_page(tmp_path / "notepress", doc),
        "chartpress": chartpress_site(tmp_path / "chartpress", monkeypatch, doc)[0],
        "draft-poster": mail_body(tmp_path / "drafts", monkeypatch, doc),
    }
    for tool, page in pages.items():
        # Every block is code, the heading after it is a heading and the text after it text.
        assert code_blocks(page) == expected, tool
        assert re.search(r"<h2[^>]*>Next section</h2>", page) and "<p>After it.</p>" in page, tool
    assert '<a href="#next-section">Next section</a>' in pages["notepress"]  # in the table of contents


# ---------------------------------------------------------------- raw markup that never ends


@pytest.mark.parametrize("opener", ["<?", "<![CDATA[", "<!X", "<!--"])
def test_markup_that_never_ends_keeps_the_text_after_it_in_every_renderer(tmp_path, monkeypatch, opener):
    # The renderer shows such an opener as text; after other text it once lost its place in the
    # document and cut what followed (in notepress, characters of a placeholder with the code).
    doc = f"# Report\n\nIntro.\n\n{opener}#\n></e\n\n`c` and $x$ end>\n"
    pages = {
        "notepress": notepress_page(tmp_path / "notepress", doc),
        "chartpress": chartpress_site(tmp_path / "chartpress", monkeypatch, doc)[0],
        "draft-poster": mail_body(tmp_path / "drafts", monkeypatch, doc),
    }
    formula = {"notepress": "\\(x\\)"}
    for tool, page in pages.items():
        shown = f"<p>{html.escape(opener)}#</p>\n<blockquote>\n<p>&lt;/e</p>\n</blockquote>\n"
        shown += f"<p><code>c</code> and {formula.get(tool, '$x$')} end&gt;</p>"
        assert shown in page, tool
        assert not re.search("[\ufdd0-\ufdef]", page), tool


# ---------------------------------------------------------------- text from settings and attachments


def list_items(page):
    """The text a reader sees in each list item, in page order."""
    items, current = [], []

    class Items(HTMLParser):
        def handle_starttag(self, tag, attrs):
            if tag == "li":
                current.append("")

        def handle_endtag(self, tag):
            if tag == "li" and current:
                items.append(" ".join(current.pop().split()))

        def handle_data(self, data):
            if current:
                current[-1] += data

    Items(convert_charrefs=True).feed(page)
    return items


def shown(page, pattern):
    return html.unescape(re.search(pattern, page).group(1))


# (text as a setting or an attachment holds it, what a page shows of it when it is markup)
OUTSIDE_TEXT = [
    ('<img src=x onerror="alert(1)">Plan', "Plan"),
    ("</title><script>alert(1)</script>Docs", "Docs"),
    ("Docs <R&D> 2026", "Docs 2026"),
    ("a & b < c", "a & b < c"),
]


@pytest.mark.parametrize("text, as_markup", OUTSIDE_TEXT)
def test_text_from_settings_and_attachments_reaches_pages_as_text(tmp_path, monkeypatch, text, as_markup):
    # chartpress: a configured title is text, shown as typed wherever it stands.
    page, index = chartpress_site(
        tmp_path / "chartpress", monkeypatch, "# x\n", index_title=text, doc_titles={"doc.md": text}
    )
    assert shown(page, r"<title>(.*?)</title>") == shown(page, r'<div class="title-text">(.*?)</div>') == text
    assert shown(index, r"<title>(.*?)</title>") == text and shown(index, r"<h2>📁 (.*?)</h2>") == text
    assert list_items(index) == [f"📘 {text}"]
    for made in (page, index):
        assert "<img" not in made and "<script" not in made

    # draft-poster: the headings of an attachment reach the mail as the text the attachment
    # shows, whether they come from a page's table of contents, a page's headings or a
    # Markdown file; a formula becomes plain text, since a mail has no formula script.
    attachments = {
        "toc.html": f'<div class="toc"><ul><li><a href="#a">{text}</a></li>'
        '<li><a href="#b">Growth \\(\\beta\\)</a></li></ul></div>',
        "headings.html": f"<h1>{text}</h1><h2>Growth \\(\\beta\\)</h2>",
        "notes.md": f"# {text}\n# Growth $\\beta$\n",
    }
    app = DraftPosterApp({}, interactive=False)
    for name, content in attachments.items():
        (tmp_path / name).write_text(content, encoding="utf-8")
        summary = app.extract_toc_summary_from_attachment(str(tmp_path / name))
        body = mail_body(tmp_path / f"drafts-{name}", monkeypatch, f"The report.\n\n{summary}")
        assert list_items(body) == [f"{as_markup} - Abstract", "Growth β"], name
        assert "<img" not in body and "<script" not in body and "\\(" not in body, name
