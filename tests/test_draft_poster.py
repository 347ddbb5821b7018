"""draft-poster: recipient groups, the mail run, the AI polishing step, the draft and the command."""

import builtins
import email
import email.policy
import json
import logging
import os
import re
import signal
import sys
import textwrap
import time

import click
import pytest

from conftest import SIGNAL_STATUS, run_and_signal
from tidekit import fileIO
from tidepool import _outlook, draft_poster
from tidepool.draft_poster import DraftPosterApp

PDF_BYTES = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n"
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cf"
    "c0f01f0005000201a5f1b3a20000000049454e44ae426082"
)
CONTENT_ID = "http://schemas.microsoft.com/mapi/proptag/0x3712001F"


def write(path, text):
    path.write_text(textwrap.dedent(text), encoding="utf-8")
    return path


def drafts(folder):
    """The .eml drafts of a folder, parsed, by file name."""
    return {
        p.name: email.message_from_bytes(p.read_bytes(), policy=email.policy.default)
        for p in sorted(folder.glob("*.eml"))
    }


def html_of(msg):
    # Drafts are written with the standard CRLF line ends of a mail message.
    return msg.get_body(("html",)).get_content().replace("\r\n", "\n")


@pytest.fixture
def answers(monkeypatch):
    """answers("2", ...) feeds the console menus; after the last one, end of input."""

    def feed(*lines):
        pending = list(lines)

        def fake_input(prompt=""):
            if not pending:
                raise EOFError
            return pending.pop(0)

        monkeypatch.setattr(builtins, "input", fake_input)

    return feed


@pytest.fixture
def mail_env(tmp_path, monkeypatch):
    """Drafts go to tmp_path/drafts; no agent and no mail program unless a test sets one."""
    folder = tmp_path / "drafts"
    monkeypatch.setenv("TIDEPOOL_DRAFTS_DIR", str(folder))
    monkeypatch.delenv("TIDEPOOL_MAIL_PROGRAM", raising=False)
    monkeypatch.delenv("TIDEPOOL_AGENT", raising=False)
    monkeypatch.delenv("TIDEPOOL_AGENT_MODEL", raising=False)
    return folder


# ---------------------------------------------------------------- subject and body


@pytest.mark.parametrize(
    "content, subject, body",
    [
        ("Subject: Weekly report\n\nHello", "Weekly report", "Hello"),
        ("\ufeff\n\n# Subject：週報\nBody", "週報", "Body"),
        ("**Subject: Weekly**\nx", "Weekly", "x"),
        ("SUBJECT : x\nbody", "x", "body"),
        ("**Subject:** x\nbody", "** x", "body"),
        ("## subject:   spaced out   \nb", "spaced out", "b"),
        ("Subjects: x\nbody", "", "Subjects: x\nbody"),
        ("Hello\nSubject: X", "", "Hello\nSubject: X"),
        ("\n\n\n\n\nSubject: late\nbody", "", "\n\n\n\n\nSubject: late\nbody"),
        ("Subject:\nBody", "", "Body"),
        ("Subject: a\r\nline 1\r\nline 2\r\n", "a", "line 1\nline 2"),
        ("\ufeff\ufeffNo subject\r\nhere\r\n", "", "No subject\r\nhere\r\n"),
        ("Subject: a\x1cb\u2028c", "a", "b\nc"),
        ("", "", ""),
        (None, "", ""),
        ("```\n```\n\n\n```", "", "```\n```\n\n\n```"),
    ],
)
def test_subject_extraction(content, subject, body):
    assert draft_poster._extract_subject_from_markdown(content) == (subject, body)


@pytest.mark.parametrize(
    "content, body",
    [
        # An agent's wrapper around the whole text goes; the code block inside keeps its fences.
        ("```markdown\nSubject: S\n\nHi\n```python\nx = 1\n```\nBye\n```\n", "Hi\n```python\nx = 1\n```\nBye"),
        # Fences that wrap the subject line alone go; later code blocks stay whole.
        ("```\nSubject: S\n```\nBody\n```\ncode\n```", "Body\n```\ncode\n```"),
        # No wrapper: every fence belongs to the body.
        ("Subject: S\n```\ncode\n```", "```\ncode\n```"),
        # An opening fence with no closing one goes alone.
        ("```\nSubject: S\nBody", "Body"),
    ],
)
def test_subject_extraction_keeps_the_code_blocks_of_the_body(content, body):
    assert draft_poster._extract_subject_from_markdown(content) == ("S", body)


@pytest.mark.parametrize(
    "given, expected",
    [
        ((" a.pdf ", "", None, "  "), ["a.pdf"]),
        (["b.html", 0, " c.md"], ["b.html", "c.md"]),
        ("  x.pdf ", ["x.pdf"]),
        ("   ", []),
        (None, []),
        (42, []),
    ],
)
def test_attachment_normalisation(given, expected):
    assert draft_poster._format_attachments(given) == expected


@pytest.mark.parametrize(
    "given, expected",
    [
        ([" r1 ", "", None, "r2"], "r1; r2"),
        ("  r1;r2  ", "r1;r2"),
        (["r1", " ", "r2"], "r1; ; r2"),
        (None, ""),
        ("", ""),
        (7, "7"),
    ],
)
def test_recipient_formatting(given, expected):
    assert draft_poster._format_recipients(given) == expected


# ---------------------------------------------------------------- recipient groups


def built_in():
    return fileIO.load_yaml_string(draft_poster.DEFAULT_YAML_CONTENT)


def test_built_in_configuration_and_its_menu(monkeypatch):
    assert "      mail_cc: \n" in draft_poster.DEFAULT_YAML_CONTENT
    assert list(built_in()["config"]["groups"]) == ["weekly_report_to_boss", "radar_issue_to_pvx", "empty"]

    offered = []

    def menu(**kwargs):
        offered.append(kwargs)
        return "radar_issue_to_pvx"

    monkeypatch.setattr(fileIO, "select_option", menu)
    app = DraftPosterApp(built_in())
    assert offered == [
        {
            "prompt_text": "請選擇群組編號",
            "option_array": ["weekly_report_to_boss", "radar_issue_to_pvx", "empty"],
            "default": "3",
            "title": "📧 請選擇郵件收件人群組 (Recipient Group)",
            "default_at_end": False,
        }
    ]
    assert app.selected_group == "radar_issue_to_pvx"
    assert app.mail_cc == "pvx-team@example.com;alice@example.com;bob@example.com"

    quiet = DraftPosterApp(built_in(), interactive=False)
    assert (quiet.selected_group, quiet.mail_to, quiet.mail_cc, quiet.mail_content) == ("empty", "", "", None)


def test_group_fallbacks(monkeypatch, caplog):
    monkeypatch.setattr(fileIO, "select_option", lambda **kw: pytest.fail("no menu expected"))
    cfg = {
        "config": {
            "default_group": "nope",
            "mail_to": ["top@example.com", " second@example.com "],
            "mail_cc": "cc@example.com",
            "mail_content": "top.md",
            "groups": {
                "first": {"mail_to": "first@example.com", "mail_cc": None, "mail_content": ""},
                "second": {"mail_to": "", "mail_cc": ["a@x", "b@x"], "mail_content": "second.md"},
            },
        }
    }
    # A default that is no group: the first group, its own values first, then the configuration's.
    app = DraftPosterApp(cfg, interactive=False)
    assert (app.selected_group, app.mail_to, app.mail_cc, app.mail_content) == (
        "first",
        "first@example.com",
        "cc@example.com",
        "top.md",
    )
    app = DraftPosterApp(cfg, group_name="second")
    assert (app.mail_to, app.mail_cc, app.mail_content) == (
        "top@example.com; second@example.com",
        "a@x; b@x",
        "second.md",
    )

    # A group that does not exist: the configuration's values alone.
    with caplog.at_level(logging.INFO):
        app = DraftPosterApp(cfg, group_name="ghost")
    assert "⚠️ 找不到指定的群組 [ghost]，將使用預設設定。" in caplog.messages
    assert (app.selected_group, app.mail_to, app.mail_content) == (
        "ghost",
        "top@example.com; second@example.com",
        "top.md",
    )

    # One group is taken without a menu; no groups at all leave the configured default name.
    single = {"config": {"groups": {"only": {"mail_to": "o@x"}}}}
    assert DraftPosterApp(single).selected_group == "only"
    assert DraftPosterApp({"config": {"default_group": "d"}}).selected_group == "d"
    assert DraftPosterApp({}).selected_group is None
    assert DraftPosterApp({"config": None}).mail_to == ""


def test_a_failing_group_menu_falls_back_to_the_default(monkeypatch, caplog):
    def broken(**kwargs):
        raise RuntimeError("console gone")

    monkeypatch.setattr(fileIO, "select_option", broken)
    with caplog.at_level(logging.INFO):
        app = DraftPosterApp(built_in())
    assert app.selected_group == "empty"
    assert "⚠️ 選擇群組過程異常 (console gone)，自動採用預設群組。" in caplog.messages
    assert "✅ 已選用郵件群組：[empty]" in caplog.messages


def test_group_listing(capsys):
    cfg = {
        "config": {
            "default_group": "b",
            "mail_cc": "top-cc@x",
            "groups": {
                "a": {"mail_to": ["r1@x", "r2@x"], "mail_content": "a.md"},
                "skipped": "not a mapping",
                "b": {"mail_to": "", "mail_cc": ""},
            },
        }
    }
    DraftPosterApp(cfg, interactive=False).list_groups()
    line = "-" * 60
    assert capsys.readouterr().out == "\n".join(
        [
            "",
            "📋 可用的郵件群組清單 (Available Recipient Groups):",
            line,
            "  🔹 群組名稱: a",
            "     - 收件人 (To): ['r1@x', 'r2@x']",
            "     - 副本 (CC): top-cc@x",
            "     - 內容路徑 (Content): a.md",
            line,
            "  🔹 群組名稱: b (預設)",
            "     - 收件人 (To): (未設定)",
            "     - 副本 (CC): top-cc@x",
            "     - 內容路徑 (Content): (未設定)",
            line,
            "",
        ]
    )
    DraftPosterApp({"config": {"groups": {}}}, interactive=False).list_groups()
    assert capsys.readouterr().out == "⚠️ 設定檔中未定義任何群組 (groups 為空)。\n"


# ---------------------------------------------------------------- contents summary

TOC_PAGE = """<html><body>
<div id="t" class='toc'>
  <ul>
    <li><a href="#intro">Intro</a>
      <ul><li><a href="#goals">Goals</a></li></ul>
    </li>
  </ul>
</div>
<h1>Intro</h1><h2>Goals</h2>
</body></html>"""


@pytest.mark.parametrize(
    "name, content, summary",
    [
        (
            "page.html",
            TOC_PAGE,
            '<div class="toc"><ul><li><a href="#intro">Intro - Abstract</a><ul><li>'
            '<a href="#goals">Goals</a></li></ul></li></ul></div>',
        ),
        # What the page's entries say reaches the mail as text: no picture, script or link of
        # the attachment's own, and a formula as plain text (a mail has no formula script).
        (
            "hostile.html",
            '<div class="toc"><ul><li><a href="#a">Growth \\(\\beta\\) <img src=x onerror="alert(1)"></a></li>'
            '<li><a href="javascript:alert(1)">Run <b>now</b></a><script>alert(2)</script></li>'
            '<li><a href="#c">a &amp; b &lt;c&gt;</a></li></ul></div>',
            '<div class="toc"><ul><li><a href="#a">Growth β - Abstract</a></li><li>Run now</li>'
            '<li><a href="#c">a &amp; b &lt;c&gt;</a></li></ul></div>',
        ),
        (
            "abs.HTM",
            '<div class="toc"><ul><li><a href="#a">Abstract</a></li><li><a href="#b">Next</a></li></ul></div>',
            '<div class="toc"><ul><li><a href="#a">Abstract</a></li><li><a href="#b">Next</a></li></ul></div>',
        ),
        (
            "two-classes.html",
            '<div class="toc wide"><a href="#x">x</a></div><h1>Intro</h1><h2 id="g">Goals</h2><h3> <em>Plan</em> </h3>',
            '<div class="toc"><ul><li>Intro - Abstract</li><li>Goals</li><li>Plan</li></ul></div>',
        ),
        (
            "headings.html",
            "<h1>Rate \\(\\alpha\\)<script>alert(1)</script></h1><h2><img src=x onerror=y>Next &amp; last</h2>",
            '<div class="toc"><ul><li>Rate α - Abstract</li><li>Next &amp; last</li></ul></div>',
        ),
        ("plain.html", "<p>no headings</p>", ""),
        ("notes.md", "# Title\ntext\n## Part A\n### Detail\n", "- Title - Abstract\n  - Part A\n    - Detail"),
        ("abs.markdown", "###\n# Abstract\n## Next\n", "- Abstract\n  - Next"),
        ("code.md", "```c\n#include <x.h>\n```\n", "- include - Abstract"),
        (
            "hostile.md",
            "# Growth $\\beta$ <img src=x onerror=alert(1)>\n## 1. [Run](javascript:alert(1)) **now**\n## a_b * c\n",
            "- Growth β - Abstract\n  - 1\\. Run now\n  - a\\_b \\* c",
        ),
        ("none.md", "no headings here", ""),
        ("data.txt", "# looks like a heading", ""),
    ],
)
def test_contents_summary(tmp_path, name, content, summary):
    path = tmp_path / name
    path.write_text(content, encoding="utf-8")
    assert DraftPosterApp({}, interactive=False).extract_toc_summary_from_attachment(str(path)) == summary


def test_contents_summary_of_what_cannot_be_summarised(tmp_path, caplog):
    app = DraftPosterApp({}, interactive=False)
    pdf = tmp_path / "a.pdf"
    pdf.write_bytes(PDF_BYTES)
    assert app.extract_toc_summary_from_attachment(str(pdf)) == ""
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]  # a sound PDF is no error
    broken = tmp_path / "latin1.html"
    broken.write_bytes(b"<h1>caf\xe9</h1>")
    assert app.extract_toc_summary_from_attachment(str(broken)) == ""
    assert app.extract_toc_summary_from_attachment(str(tmp_path / "missing.html")) == ""
    assert app.extract_toc_summary_from_attachment("") == ""


# ---------------------------------------------------------------- the draft


def test_the_draft_is_an_unsent_eml_message(tmp_path, mail_env, caplog):
    (tmp_path / "a.pdf").write_bytes(PDF_BYTES)
    (tmp_path / "b.html").write_text("<p>b</p>", encoding="utf-8")
    app = DraftPosterApp(
        {"config": {"mail_to": "boss@example.com; 王小明 <ming@example.com>", "mail_cc": "cc@example.com"}}
    )
    body = "Hello {body_content} {x}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```"
    with caplog.at_level(logging.INFO):
        ok = app.create_and_display_mail(
            body,
            subject="",
            attachments=[str(tmp_path / "a.pdf"), str(tmp_path / "gone.pdf"), str(tmp_path / "b.html")],
        )
    [(name, msg)] = drafts(mail_env).items()
    assert name == "草稿.eml"
    # Without Outlook the log and the result say where the draft was saved, not that a window opened.
    assert ok == (True, f"郵件草稿已儲存：{mail_env / name}")
    assert f"⚠️ 找不到附加檔案：{tmp_path / 'gone.pdf'}，已略過。" in caplog.messages
    assert (
        f"✅ 郵件草稿已儲存於：{mail_env / name}（未啟動郵件程式：請以郵件程式開啟此檔案，或設定 TIDEPOOL_MAIL_PROGRAM）"
        in caplog.messages
    )
    assert not any("Outlook 視窗" in m for m in caplog.messages)
    assert msg["X-Unsent"] == "1"
    assert msg["Subject"] == "草稿"
    assert [a.addr_spec for a in msg["To"].addresses] == ["boss@example.com", "ming@example.com"]
    assert msg["To"].addresses[1].display_name == "王小明"
    assert msg["Cc"] == "cc@example.com"
    html = html_of(msg)
    assert html.startswith('<!DOCTYPE html>\n<html>\n<head>\n<meta charset="UTF-8">\n<style>\n')
    assert "body, p, div, table, td, th, li, span {\n    font-family:" in html and "{{" not in html
    assert "<p>Hello {body_content} {x}</p>" in html
    assert "<table>" in html and "<pre><code>code\n</code></pre>" in html
    parts = [(a.get_filename(), a.get_content_type(), a.get_payload(decode=True)) for a in msg.iter_attachments()]
    assert parts == [("a.pdf", "application/pdf", PDF_BYTES), ("b.html", "text/html", b"<p>b</p>")]

    # Arguments replace the group's recipients; a second draft never replaces the first.
    assert app.create_and_display_mail("x", subject="S", to="t@x", cc="c@x")[0]
    assert app.create_and_display_mail("y", subject="S")[0]
    made = drafts(mail_env)
    assert sorted(made) == ["S (2).eml", "S.eml", "草稿.eml"]
    assert (made["S.eml"]["To"], made["S.eml"]["Cc"]) == ("t@x", "c@x")


@pytest.mark.parametrize("field", ["To", "CC", "Subject"])
@pytest.mark.parametrize(
    "value, message",
    [
        ("a@example.com\nBcc: everyone@example.com", "換行"),
        ("a@example.com\u2028Bcc: everyone@example.com", "換行"),
        ("a@example.com\x00", "控制字元 (U+0000)"),
        ("a\x1b[31m@example.com", "控制字元 (U+001B)"),
        ("a@example.com\tb", "控制字元 (U+0009)"),
        ("a@example.com\x85", "換行"),
        ("a@example.com\x9b", "控制字元 (U+009B)"),
    ],
)
def test_header_values_with_control_characters_are_refused(mail_env, field, value, message):
    item = _outlook.Dispatch("Outlook.Application").CreateItem(0)
    with pytest.raises(ValueError, match=re.escape(message)):
        setattr(item, field, value)
    assert not mail_env.exists()


# An RFC 2047 encoded word passes a check of the text as typed and decodes, where the mail layer
# reads it, to a line break: "x\r\nBcc: evil@x.com" would become a header of the draft.
ENCODED_BREAK = "=?utf-8?q?x=0D=0ABcc:_evil@x.com?="
LONE_QUOTE_BREAK = '", =?utf-8?q?x=0D=0A?='


@pytest.mark.parametrize("field", ["To", "CC", "Subject"])
@pytest.mark.parametrize(
    "value, message",
    [
        (f"{ENCODED_BREAK} <a@example.com>", "解碼後不可包含換行字元"),
        (f'"{ENCODED_BREAK}" <a@example.com>', "解碼後不可包含換行字元"),
        ("=?utf-8?q?Joe=C2=85?= <a@example.com>", "解碼後不可包含換行字元"),  # U+0085, a line break
        ("=?utf-8?q?Joe=1B?= <a@example.com>", "解碼後不可包含控制字元 (U+001B)"),
        # A lone quote before the encoded word: the mail library writes the name decoded, line break and all.
        (f"{LONE_QUOTE_BREAK} <c@example.com>", "解碼後不可包含換行字元"),
    ],
)
def test_encoded_words_that_decode_to_control_characters_are_refused(mail_env, field, value, message):
    item = _outlook.Dispatch("Outlook.Application").CreateItem(0)
    with pytest.raises(ValueError, match=re.escape(f"郵件欄位 {field} {message}")):
        setattr(item, field, value)
    assert not mail_env.exists()


def test_attachment_names_are_checked_as_the_draft_carries_them(mail_env, tmp_path):
    evil = tmp_path / f"{ENCODED_BREAK}.pdf"
    evil.write_bytes(PDF_BYTES)
    fine = tmp_path / "=?utf-8?q?Caf=C3=A9?=.pdf"  # an encoded word that decodes to plain text is fine
    fine.write_bytes(PDF_BYTES)
    item = _outlook.Dispatch("Outlook.Application").CreateItem(0)
    for name, display in ((evil, None), (fine, ENCODED_BREAK), (fine, "a\x85b.pdf"), (fine, LONE_QUOTE_BREAK + ".pdf")):
        with pytest.raises(ValueError, match="郵件欄位 附件檔名 (解碼後)?不可包含換行字元"):
            item.Attachments.Add(str(name), DisplayName=display)
    item.Attachments.Add(str(fine))
    item.To = "=?utf-8?q?Caf=C3=A9?= <a@example.com>"
    item.Save()
    [msg] = drafts(mail_env).values()
    assert "Bcc" not in msg and msg["To"].addresses[0].display_name == "Café"
    assert [a.get_filename() for a in msg.iter_attachments()] == ["Café.pdf"]


@pytest.mark.parametrize("setting", ["mail_to", "mail_cc"])
@pytest.mark.parametrize("name", [ENCODED_BREAK, LONE_QUOTE_BREAK])
def test_a_recipient_whose_name_decodes_to_a_line_break_fails_the_run(run_cli, desk, setting, name):
    write(desk / "evil.yaml", f"config:\n  {setting}: '{name} <c@example.com>'\n")
    result = run_cli("draft-poster", "-c", "evil.yaml", "-f", "report.md", "--no-ai", env=cli_env(desk))
    assert result.returncode == 1, result
    assert f"Error: 設定 {setting} 解碼後不可包含換行字元。" in result.stderr
    assert not (desk / "drafts").exists() or not list((desk / "drafts").iterdir())


def test_every_recipient_is_an_address_object(mail_env):
    app = DraftPosterApp(
        {
            "config": {
                "mail_to": ["Smith, John <john.smith@example.com>", "王小明 <ming@example.com>"],
                "mail_cc": '"Lee, Ann (QA)" <ann@example.com>, bob@example.com; O\'Brien <ob@example.com>',
            }
        }
    )
    assert app.create_and_display_mail("body", subject="Status")[0]
    [raw] = [p.read_bytes() for p in mail_env.glob("*.eml")]
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    assert [(a.display_name, a.addr_spec) for a in msg["To"].addresses] == [
        ("Smith, John", "john.smith@example.com"),
        ("王小明", "ming@example.com"),
    ]
    assert [(a.display_name, a.addr_spec) for a in msg["Cc"].addresses] == [
        ("Lee, Ann (QA)", "ann@example.com"),
        ("", "bob@example.com"),
        ("O'Brien", "ob@example.com"),
    ]
    header = raw.split(b"\r\n\r\n", 1)[0]
    assert b'To: "Smith, John" <john.smith@example.com>,' in header  # the name quoted
    assert b"=?utf-8?" in header and raw.isascii()  # the Chinese name encoded


TWO_QUOTED = '"Smith, John" <john@example.com> "Doe, Jane" <jane@example.com>'


@pytest.mark.parametrize(
    "recipients, named",
    [
        ("Smith, John", "Smith, John"),
        ("boss@example.com; not an address", "not an address"),
        ("Ann <ann@>", "Ann <ann@>"),
        ("a@b@example.com", "a@b@example.com"),
        ("a@example.com Bob <b@example.com>", "a@example.com Bob <b@example.com>"),
        # Two quoted names and no ";": read as one recipient, John would be dropped.
        (TWO_QUOTED, TWO_QUOTED),
    ],
)
def test_a_recipient_that_cannot_be_parsed_is_named(mail_env, recipients, named):
    item = _outlook.Dispatch("Outlook.Application").CreateItem(0)
    with pytest.raises(ValueError, match=re.escape(f"「{named}」")):
        item.To = recipients
    ok, message = DraftPosterApp({"config": {"mail_to": recipients}}).create_and_display_mail("body")
    assert not ok and f"「{named}」" in message
    assert not mail_env.exists()


def test_long_subjects_give_names_of_at_most_255_bytes(mail_env):
    app = DraftPosterApp({"config": {"mail_to": "a@example.com"}})
    subject = "📈" * 80 + "é"
    for _ in range(2):
        assert app.create_and_display_mail("body", subject=subject)[0]
    names = sorted(p.name for p in mail_env.glob("*.eml"))
    assert len(names) == 2
    for name in names:
        assert len(name.encode("utf-8")) <= 255 and name.encode("utf-8").decode("utf-8") == name
    assert names[0].endswith(" (2).eml") and names[1].endswith("📈.eml")
    assert drafts(mail_env)[names[1]]["Subject"] == subject


def test_a_failing_mail_client_is_a_failed_draft(mail_env, monkeypatch, caplog):
    class NoOutlook:
        @staticmethod
        def Dispatch(prog_id):
            raise OSError("Outlook is not installed")

    monkeypatch.setattr(draft_poster, "win32", NoOutlook)
    app = DraftPosterApp({"config": {"mail_to": "x@example.com\r\nBcc: y@example.com"}})
    assert app.create_and_display_mail("body") == (False, "Outlook is not installed")
    assert "❌ 建立 Outlook 郵件失敗: Outlook is not installed" in caplog.messages
    monkeypatch.setattr(draft_poster, "win32", _outlook)
    ok, message = app.create_and_display_mail("body")
    assert not ok and "換行" in message
    assert not mail_env.exists()


def test_the_stand_in_client_refuses_what_outlook_would(tmp_path, mail_env):
    app = _outlook.Dispatch("Outlook.Application")
    with pytest.raises(ValueError):
        app.CreateItem(1)
    with pytest.raises(OSError):
        _outlook.Dispatch("PowerPoint.Application")
    item = app.CreateItem(0)
    with pytest.raises(IsADirectoryError):
        item.Attachments.Add(str(tmp_path))
    with pytest.raises(FileNotFoundError):
        item.Attachments.Add(str(tmp_path / "nothing.pdf"))
    assert item.Attachments.Count == 0


def test_local_pictures_of_the_body_travel_inside_the_draft(tmp_path, mail_env, caplog):
    (tmp_path / "img").mkdir()
    (tmp_path / "img" / "chart.png").write_bytes(PNG)
    (tmp_path / "pic one.png").write_bytes(PNG + b"2")
    (tmp_path / "a.pdf").write_bytes(PDF_BYTES)
    body = (
        "![chart](img/chart.png) twice ![again](img/chart.png)\n\n![p](pic%20one.png)\n\n"
        "![web](https://example.com/x.png) ![inline](data:image/png;base64,AA==)\n\n"
        '<img src=\'img/chart.png\' width=100 alt="a &amp; b">\n\n`<img src="img/chart.png">` stays code\n'
    )
    app = DraftPosterApp({"config": {"mail_to": "x@example.com"}})
    ok = app.create_and_display_mail(body, subject="S", attachments=[str(tmp_path / "a.pdf")], base_dir=str(tmp_path))
    assert ok[0], ok
    [msg] = drafts(mail_env).values()
    # The body and its pictures make one multipart/related part; the attachment follows it.
    related, attachment = msg.iter_parts()
    assert related.get_content_type() == "multipart/related"
    html_part, *pictures = related.iter_parts()
    ids = {p.get_filename(): p["Content-ID"].strip("<>") for p in pictures}
    assert [(p.get_content_type(), p.get_content_disposition(), p.get_content()) for p in pictures] == [
        ("image/png", "inline", PNG),
        ("image/png", "inline", PNG + b"2"),
    ]
    assert sorted(ids) == ["chart.png", "pic one.png"]
    html = html_part.get_content()
    srcs = re.findall(r'<img [^>]*src="([^"]*)"', html)
    cid = f"cid:{ids['chart.png']}"
    assert srcs == [
        cid,
        cid,
        f"cid:{ids['pic one.png']}",
        "https://example.com/x.png",
        "data:image/png;base64,AA==",
        cid,
    ]
    assert f'<img src="{cid}" width="100" alt="a &amp; b">' in html
    assert '<code>&lt;img src="img/chart.png"&gt;</code>' in html
    assert (attachment.get_filename(), attachment.get_content_disposition()) == ("a.pdf", "attachment")


def test_missing_or_non_picture_sources_fail_the_draft_but_it_stays(tmp_path, mail_env, caplog):
    (tmp_path / "here.png").write_bytes(PNG)
    (tmp_path / "notes.txt").write_text("not a picture", encoding="utf-8")
    (tmp_path / "shadow.png").symlink_to(tmp_path / "notes.txt")
    app = DraftPosterApp({"config": {"mail_to": "x@example.com"}})
    body = "![a](here.png) ![b](gone.png) ![c](notes.txt) ![d](shadow.png)"
    ok = app.create_and_display_mail(body, subject="S", base_dir=str(tmp_path))
    assert ok == (False, "3 of 4 images failed: gone.png, notes.txt, shadow.png")
    assert f"❌ 找不到郵件內文中的圖片：gone.png ({tmp_path / 'gone.png'})" in caplog.messages
    assert "❌ 郵件內文的圖片不是圖片檔案，未能嵌入：notes.txt" in caplog.messages
    [msg] = drafts(mail_env).values()
    assert [p.get_filename() for p in msg.walk() if p.get("Content-ID")] == ["here.png"]
    assert b"not a picture" not in msg.as_bytes()


def test_the_stand_in_client_takes_a_content_id_as_outlook_does(tmp_path, mail_env):
    (tmp_path / "p.png").write_bytes(PNG)
    item = _outlook.Dispatch("Outlook.Application").CreateItem(0)
    attachment = item.Attachments.Add(str(tmp_path / "p.png"))
    assert attachment.FileName == "p.png"
    attachment.PropertyAccessor.SetProperty(CONTENT_ID, "pic@x")
    assert attachment.PropertyAccessor.GetProperty(CONTENT_ID.lower()) == "pic@x"
    for bad in ("", "a b", "<a>", "a\r\nBcc: y@x"):
        with pytest.raises(ValueError):
            attachment.PropertyAccessor.SetProperty(CONTENT_ID, bad)
    with pytest.raises(ValueError, match="不支援"):
        attachment.PropertyAccessor.SetProperty("http://schemas.microsoft.com/mapi/proptag/0x7FFE000B", True)


# ---------------------------------------------------------------- the mail run (command line)

REPORT = """\
Subject: 週報 W51

## 本週
- 完成 **A**

```python
print("kept")
```
"""


@pytest.fixture
def desk(tmp_path):
    """A working folder with a report, a page with a table of contents and a PDF."""
    write(tmp_path / "report.md", REPORT)
    (tmp_path / "a.pdf").write_bytes(PDF_BYTES)
    write(tmp_path / "b.html", TOC_PAGE)
    write(tmp_path / "c.md", "# Never read\n")
    write(
        tmp_path / "config_mail.yaml",
        """\
        config:
          mail_cc: cc@example.com
          groups:
            weekly_report_to_boss:
              mail_to: [boss@example.com, "王小明 <ming@example.com>"]
              mail_content: report.md
        """,
    )
    return tmp_path


def cli_env(tmp_path, **extra):
    env = {"TIDEPOOL_DRAFTS_DIR": str(tmp_path / "drafts"), "TIDEPOOL_AGENT": "", "TIDEPOOL_MAIL_PROGRAM": ""}
    env.update(extra)
    return env


def test_full_run_to_an_eml_draft(run_cli, desk):
    result = run_cli(
        "draft-poster",
        "-c",
        "config_mail.yaml",
        "--no-ai",
        "-a",
        "a.pdf",
        "-a",
        "b.html",
        "-a",
        "c.md",
        env=cli_env(desk),
    )
    assert result.returncode == 0, result
    assert result.stdout.strip() == "Done: 成功建立郵件草稿: report.md"
    assert "💬 依參數設定跳過 AI 校正，直接選擇不使用 AI。" in result.stderr
    assert "✅ 已將附件 [b.html] 的目錄摘要附加至郵件內文。" in result.stderr
    assert "[c.md]" not in result.stderr  # the first summary ends the search
    [(name, msg)] = drafts(desk / "drafts").items()
    assert name == "週報 W51.eml"
    assert f"✅ 郵件草稿已儲存於：{desk / 'drafts' / name}（未啟動郵件程式" in result.stderr
    assert "Outlook 視窗" not in result.stderr
    assert msg["Subject"] == "週報 W51" and msg["X-Unsent"] == "1"
    assert msg["To"] == "boss@example.com, 王小明 <ming@example.com>"
    assert msg["Cc"] == "cc@example.com"
    html = html_of(msg)
    assert "Subject" not in html
    assert '<pre><code class="language-python">print(&quot;kept&quot;)' in html
    assert '<a href="#intro">Intro - Abstract</a>' in html
    assert html.index("<h2>本週</h2>") < html.index('class="toc"')
    assert [(a.get_filename(), a.get_payload(decode=True)) for a in msg.iter_attachments()] == [
        ("a.pdf", PDF_BYTES),
        ("b.html", TOC_PAGE.encode()),
        ("c.md", b"# Never read\n"),
    ]


def test_a_report_with_a_missing_picture_ends_the_run_naming_it(run_cli, desk):
    (desk / "img").mkdir()
    (desk / "img" / "chart.png").write_bytes(PNG)
    write(desk / "report.md", REPORT + "\n![chart](img/chart.png)\n\n![lost](img/lost.png)\n")
    other = desk / "elsewhere"
    other.mkdir()
    result = run_cli(
        "draft-poster",
        "-c",
        "../config_mail.yaml",
        "-f",
        "../report.md",
        "--no-ai",
        "-a",
        "gone.pdf",
        cwd=other,
        env=cli_env(desk),
    )
    assert result.returncode == 1, result
    assert result.stderr.rstrip().splitlines()[-1] == (
        "Error: 1 of 2 images failed: img/lost.png; 1 of 1 attachments failed: gone.pdf"
    )
    # The draft stays, with the picture it could find (relative to the report, not to here).
    [msg] = drafts(desk / "drafts").values()
    assert [p.get_filename() for p in msg.walk() if p.get("Content-ID")] == ["chart.png"]


def test_other_groups_get_no_contents_summary(run_cli, desk):
    result = run_cli(
        "draft-poster",
        "-c",
        "config_mail.yaml",
        "-g",
        "other",
        "-f",
        "report.md",
        "--no-ai",
        "-a",
        "b.html",
        env=cli_env(desk),
    )
    assert result.returncode == 0, result
    assert "目錄摘要" not in result.stderr
    [msg] = drafts(desk / "drafts").values()
    assert "toc" not in html_of(msg).split("<body", 1)[1]
    assert msg["To"] is None and msg["Cc"] == "cc@example.com"


def test_display_opens_the_draft_with_the_configured_mail_program(run_cli, desk):
    seen = desk / "opened.txt"
    viewer = desk / "viewer.py"
    viewer.write_text(
        f"#!{sys.executable}\nimport sys, pathlib\npathlib.Path({str(seen)!r}).write_text(sys.argv[-1], encoding='utf-8')\n",
        encoding="utf-8",
    )
    viewer.chmod(0o755)
    result = run_cli(
        "draft-poster",
        "-c",
        "config_mail.yaml",
        "--no-ai",
        env=cli_env(desk, TIDEPOOL_MAIL_PROGRAM=f"'{viewer}' --compose"),
    )
    assert result.returncode == 0, result
    deadline = time.time() + 20
    while not seen.exists() and time.time() < deadline:
        time.sleep(0.1)
    assert seen.read_text(encoding="utf-8") == str(desk / "drafts" / "週報 W51.eml")
    assert f"✅ 郵件草稿已儲存於：{desk / 'drafts' / '週報 W51.eml'}，並已以郵件程式開啟。" in result.stderr
    assert str(viewer) not in result.stderr  # the setting's value is not logged

    missing = run_cli(
        "draft-poster",
        "-c",
        "config_mail.yaml",
        "--no-ai",
        env=cli_env(desk, TIDEPOOL_MAIL_PROGRAM="no-such-mail-program"),
    )
    assert missing.returncode == 1
    assert "週報 W51 (2).eml" in missing.stderr  # the saved draft is not lost from sight


def test_a_mail_program_that_fails_fails_the_run_and_the_draft_stays(run_cli, desk):
    failing = desk / "failing-mail.py"
    failing.write_text(f"#!{sys.executable}\nimport sys\nprint('cannot open', file=sys.stderr)\nsys.exit(3)\n")
    failing.chmod(0o755)
    result = run_cli(
        "draft-poster", "-c", "config_mail.yaml", "--no-ai", env=cli_env(desk, TIDEPOOL_MAIL_PROGRAM=str(failing))
    )
    assert result.returncode == 1, result
    draft = desk / "drafts" / "週報 W51.eml"
    assert (
        f"TIDEPOOL_MAIL_PROGRAM 指定的郵件程式結束時回傳代碼 3，未能開啟郵件草稿；郵件草稿已儲存於：{draft}"
        in result.stderr
    )
    assert "並已以郵件程式開啟" not in result.stderr and "Done" not in result.stdout
    assert draft.is_file()


def test_no_group_chosen_at_the_end_of_input_makes_no_draft(run_cli, desk):
    # The built-in configuration offers three groups; nobody answers the menu.
    result = run_cli("draft-poster", "-f", "report.md", "--no-ai", input="", env=cli_env(desk))
    assert result.returncode == 1, result
    assert "⚠️ 未選擇郵件群組 (輸入已結束)。" in result.stderr
    assert result.stderr.rstrip().endswith("Error: 未選擇郵件群組，未建立郵件草稿。")
    assert not (desk / "drafts").exists()
    # An empty answer takes the default group.
    result = run_cli("draft-poster", "-f", "report.md", "--no-ai", input="\n", env=cli_env(desk))
    assert result.returncode == 0, result


def test_a_report_that_is_not_utf8_fails_with_its_decode_error_once(run_cli, desk):
    (desk / "gbk.md").write_bytes("Subject: 週報\n\n內容\n".encode("gbk"))
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "gbk.md", "--no-ai", env=cli_env(desk))
    assert result.returncode == 1, result
    last = result.stderr.rstrip().splitlines()[-1]
    assert last.startswith("Error: 無法讀取 gbk.md: 'utf-8' codec can't decode byte")
    assert result.stderr.count("codec can't decode") == 1
    assert "檔案內容為空" not in result.stderr
    assert not (desk / "drafts").exists()


def test_header_with_a_line_break_ends_the_run(run_cli, desk):
    write(desk / "evil.yaml", 'config:\n  mail_to: "a@example.com\\nBcc: all@example.com"\n')
    result = run_cli("draft-poster", "-c", "evil.yaml", "-f", "report.md", "--no-ai", env=cli_env(desk))
    assert result.returncode == 1
    assert "Error: 設定 mail_to 的收件人無法解析：「a@example.com\nBcc: all@example.com」" in result.stderr
    assert not (desk / "drafts").exists() or not list((desk / "drafts").iterdir())


@pytest.mark.parametrize("setting", ["mail_to", "mail_cc"])
@pytest.mark.parametrize("recipients", ["Ann <a@example.com> Bob <b@example.com>", TWO_QUOTED])
def test_a_missing_semicolon_between_recipients_is_refused_by_the_settings_name(run_cli, desk, setting, recipients):
    # Read as one recipient, the first address would become part of a name and be dropped.
    write(desk / "two.yaml", f"config:\n  {setting}: '{recipients}'\n")
    result = run_cli("draft-poster", "-c", "two.yaml", "-f", "report.md", "--no-ai", env=cli_env(desk))
    assert result.returncode == 1, result
    assert f"Error: 設定 {setting} 的收件人「{recipients}」的名稱中含有地址" in result.stderr
    assert not (desk / "drafts").exists() or not list((desk / "drafts").iterdir())


def test_a_quoted_name_may_hold_an_address_and_escaped_quotes(run_cli, desk):
    write(
        desk / "quoted.yaml",
        """\
        config:
          mail_to: '"a@example.com" <a@example.com>; "Lee \\"Ann\\" Wu" <ann@example.com>'
          mail_cc: '"Smith, John" <john@example.com>, "Doe, Jane" <jane@example.com>'
        """,
    )
    result = run_cli("draft-poster", "-c", "quoted.yaml", "-f", "report.md", "--no-ai", env=cli_env(desk))
    assert result.returncode == 0, result
    [msg] = drafts(desk / "drafts").values()
    assert [(a.display_name, a.addr_spec) for a in msg["To"].addresses] == [
        ("a@example.com", "a@example.com"),
        ('Lee "Ann" Wu', "ann@example.com"),
    ]
    assert [a.display_name for a in msg["Cc"].addresses] == ["Smith, John", "Doe, Jane"]


def header_block(raw):
    return raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n")


def test_long_addresses_are_written_whole_and_the_headers_after_them_stay_headers(run_cli, desk):
    # The mail library folds these at 78 characters with an empty line inside To:, which would end
    # the headers there: Subject, Date, X-Unsent and Content-Type would fall into the body.
    long_to = ["a" * 80 + "@example.com", "b" * 80 + "@example.com"]
    long_cc = ["c" * 80 + "@example.com", "陳大文" * 12 + " <" + "d" * 80 + "@example.com>"]
    write(desk / "long.yaml", f"config:\n  mail_to: '{'; '.join(long_to)}'\n  mail_cc: '{'; '.join(long_cc)}'\n")
    result = run_cli("draft-poster", "-c", "long.yaml", "-f", "report.md", "--no-ai", env=cli_env(desk))
    assert result.returncode == 0, result
    [path] = (desk / "drafts").glob("*.eml")
    raw = path.read_bytes()
    lines = header_block(raw)
    assert all(line.strip() for line in lines) and all(len(line) <= 998 for line in raw.split(b"\r\n"))
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    assert [h for h in msg.keys() if h != "Content-Transfer-Encoding"] == [
        "To", "Cc", "Subject", "Date", "X-Unsent", "Content-Type", "MIME-Version"
    ]  # fmt: skip
    assert [a.addr_spec for a in msg["To"].addresses] == long_to
    assert [(a.display_name, a.addr_spec) for a in msg["Cc"].addresses] == [
        ("", long_cc[0]),
        ("陳大文" * 12, "d" * 80 + "@example.com"),
    ]
    assert msg["Subject"] == "週報 W51" and msg["X-Unsent"] == "1"
    assert "<h2>本週</h2>" in html_of(msg)


def test_a_long_subject_reads_back_with_every_space(mail_env):
    # Folded at 78 characters, the mail library moves the spaces between its encoded words out of
    # them, and every mail program drops them there.
    subject = " ".join(["週報 第 51 週 進度與風險"] * 6)
    item = _outlook.Dispatch("Outlook.Application").CreateItem(0)
    item.To, item.Subject = "a@example.com", subject
    item.Save()
    [msg] = drafts(mail_env).values()
    assert msg["Subject"] == subject


def test_an_address_no_line_can_hold_is_refused_by_its_name(run_cli, desk, mail_env):
    # Longer than a mail line may be (998 characters): no folding writes it soundly.
    huge = "x" * 1000 + "@example.com"
    item = _outlook.Dispatch("Outlook.Application").CreateItem(0)
    with pytest.raises(ValueError, match="郵件欄位 CC 寫入郵件草稿後讀回的內容與原本不同"):
        item.CC = huge
    write(desk / "huge.yaml", f"config:\n  mail_cc: 'ok@example.com; {huge}'\n")
    result = run_cli("draft-poster", "-c", "huge.yaml", "-f", "report.md", "--no-ai", env=cli_env(desk))
    assert result.returncode == 1, result
    assert "Error: 設定 mail_cc 寫入郵件草稿後讀回的內容與原本不同" in result.stderr
    assert not (desk / "drafts").exists() or not list((desk / "drafts").iterdir())


# ---------------------------------------------------------------- AI polishing

AGENT = """\
#!{python}
import json, os, pathlib, re, sys
args = sys.argv[1:]
prompt = args[args.index("--prompt") + 1]
pathlib.Path({log!r}).write_text(json.dumps(args), encoding="utf-8")
out = pathlib.Path(re.search("目標輸出路徑：`([^`]*)`", prompt).group(1))
mode = {mode!r}
if mode == "polish":
    src = pathlib.Path(args[args.index("--file") + 1]).read_text(encoding="utf-8")
    out.write_text("```markdown\\nSubject: Polished W51\\n\\n" + src.split("\\n", 1)[1] + "```\\n", encoding="utf-8")
elif mode == "blank":
    out.write_text("  \\n\\n\\t\\n", encoding="utf-8")
elif mode == "half":
    out.write_text("Subject: Half\\n\\nhalf-writ", encoding="utf-8")
    sys.exit(3)
elif mode == "flood":  # 3 MB on each stream, then the polished text
    for i in range(60000):
        print(f"agent line {{i:05d}} " + "x" * 40)
        print(f"agent complaint {{i:05d}} " + "y" * 40, file=sys.stderr)
    out.write_text("Subject: Flooded\\n\\nbody\\n", encoding="utf-8")
elif mode in ("background", "hang"):
    import subprocess
    out.write_text("Subject: Bg\\n\\nbody\\n", encoding="utf-8")
    child = subprocess.Popen(["sleep", "30"])  # holds the agent's output open
    pathlib.Path({log!r} + ".child").write_text(str(child.pid), encoding="utf-8")
    if mode == "hang":
        child.wait()
print("agent done")
"""


@pytest.fixture
def agent(desk):
    """agent(mode) writes a fake agent program and returns the environment that names it."""

    def make(mode):
        script = desk / "fake agent.py"
        script.write_text(
            AGENT.format(python=sys.executable, log=str(desk / "agent_args.json"), mode=mode), encoding="utf-8"
        )
        script.chmod(0o755)
        return cli_env(desk, TIDEPOOL_AGENT=f"'{script}' --yes")

    return make


def agent_args(desk):
    return json.loads((desk / "agent_args.json").read_text(encoding="utf-8"))


def test_polishing_success(run_cli, desk, agent):
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "report.md", input="4\n", env=agent("polish"))
    assert result.returncode == 0, result
    assert result.stdout.rstrip().endswith("Done: 成功建立郵件草稿: report_ai.md")
    assert "🤖 是否使用 AI 校正郵件內容？" in result.stdout and "[5] 排版+語法檢查++emoji+中翻英" in result.stdout
    assert "+Subject: Polished W51" in result.stdout  # the difference is shown
    assert "agent done" in result.stdout
    assert "fake agent" not in result.stderr  # the agent's command is not logged

    args = agent_args(desk)
    assert args[:5] == ["--yes", "--model", "gemini-3.7-flash-medium", "--file", "report.md"]
    skills = [os.path.basename(args[i + 1]) for i, a in enumerate(args) if a == "--skill"]
    assert skills == ["mail_translate_en.yaml", "mail_formatting.yaml", "mail_grammar.yaml"]
    assert os.path.basename(args[args.index("--goal") + 1]) == "mail_polish.yaml"
    prompt = args[args.index("--prompt") + 1]
    source = os.path.realpath(desk / "report.md")
    target = os.path.realpath(desk / "report_ai.md")
    assert prompt == (
        "請依據 Goal 目標 (mail_polish.yaml) 與 Skill 規範 (mail_translate_en, mail_formatting, mail_grammar)，"
        f"對來源 Email 檔案進行【排版+語法檢查+中翻英】處理。\n- 來源檔案路徑：`{source}`\n- 目標輸出路徑：`{target}`\n"
        "請讀取來源檔案並使用 `write_to_file` 工具將校正完成的完整 Markdown 寫入目標檔案。"
    )

    [msg] = drafts(desk / "drafts").values()
    assert msg["Subject"] == "Polished W51"
    html = html_of(msg)
    assert "```" not in html and '<code class="language-python">' in html
    assert (desk / "report.md").read_text(encoding="utf-8") == REPORT


@pytest.mark.parametrize(
    "mode, stale, message",
    [
        ("nothing", False, "AI 校正未產生目標檔案: report_ai.md"),
        ("blank", False, "AI 產出檔案為空: report_ai.md"),
        ("nothing", True, "AI 校正未產生目標檔案: report_ai.md"),
    ],
)
def test_polishing_that_produces_nothing_ends_the_run(run_cli, desk, agent, mode, stale, message):
    if stale:
        write(desk / "report_ai.md", "Subject: from an earlier run\n\nold text\n")
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "report.md", input="2\n", env=agent(mode))
    assert result.returncode == 1
    assert result.stderr.rstrip().endswith("Error: " + message)
    assert not (desk / "drafts").exists()
    if stale:
        assert "⚠️ [report_ai.md] 是先前執行留下的檔案，本次 AI 並未寫入或更新它。" in result.stderr
        assert (desk / "report_ai.md").read_text(encoding="utf-8").startswith("Subject: from an earlier run")


def test_polishing_without_an_agent_writes_nothing(run_cli, desk):
    for command in ("", "no-such-agent --flag", "broken 'quote"):
        result = run_cli(
            "draft-poster",
            "-c",
            "config_mail.yaml",
            "-f",
            "report.md",
            input="3\n",
            env=cli_env(desk, TIDEPOOL_AGENT=command),
        )
        assert result.returncode == 1
        assert "TIDEPOOL_AGENT" in result.stderr
        assert result.stderr.rstrip().endswith("Error: AI 校正失敗 (AI agent 程式未能順利執行)，未建立郵件草稿。")
        if command:
            assert command.split()[0] not in result.stderr
    assert not (desk / "report_ai.md").exists() and not (desk / "drafts").exists()


def test_an_agent_that_fails_after_writing_half_its_text_makes_no_draft(run_cli, desk, agent):
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "report.md", input="2\n", env=agent("half"))
    assert result.returncode == 1, result
    assert "❌ AI agent 程式結束時回傳代碼 3，其輸出不予採用。" in result.stderr
    assert result.stderr.rstrip().endswith("Error: AI 校正失敗 (AI agent 程式未能順利執行)，未建立郵件草稿。")
    assert "Done" not in result.stdout
    assert not (desk / "drafts").exists()


def child_gone(pid_file):
    """Whether the process whose id pid_file holds has ended (waits for it a little)."""
    stat = f"/proc/{pid_file.read_text(encoding='utf-8')}/stat"
    for _ in range(100):
        try:
            with open(stat, encoding="utf-8") as f:
                if f.read().rsplit(")", 1)[1].split()[0] in "ZX":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.1)
    return False


def test_a_background_child_of_the_agent_holds_nothing_up(run_cli, desk, agent):
    env = agent("background")
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "report.md", input="2\n", env=env, timeout=25)
    assert result.returncode == 0, result
    assert result.stdout.rstrip().endswith("Done: 成功建立郵件草稿: report_ai.md")
    assert [m["Subject"] for m in drafts(desk / "drafts").values()] == ["Bg"]
    assert child_gone(desk / "agent_args.json.child")  # what it left in its process group ended with it


def test_an_agent_that_prints_without_end_is_shown_by_its_last_megabyte(run_cli, desk, agent):
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "report.md", input="2\n", env=agent("flood"))
    assert result.returncode == 0, result
    assert [m["Subject"] for m in drafts(desk / "drafts").values()] == ["Flooded"]
    for shown, last in ((result.stdout, "agent line 59999"), (result.stderr, "agent complaint 59999")):
        assert len(shown.encode("utf-8")) < 1.2 * 1024 * 1024  # printed: more than 3 MB on each stream
        told = re.search(r"AI agent 程式的輸出共 (\d+) 位元組，前 (\d+) 位元組未顯示", shown)
        assert told and int(told[1]) > 3_000_000 and int(told[1]) - int(told[2]) <= 1024 * 1024
        assert last in shown
        assert "agent line 00000" not in shown and "agent complaint 00000" not in shown


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_while_the_agent_runs_ends_the_agent_and_its_children(desk, agent, sig):
    status, _, err = run_and_signal(
        ["draft-poster", "-c", "config_mail.yaml", "-f", "report.md"],
        desk,
        lambda _: (desk / "agent_args.json.child").exists(),
        sig,
        env=agent("hang"),
        input="2\n",
    )
    assert status == SIGNAL_STATUS[sig], err
    assert child_gone(desk / "agent_args.json.child")  # the agent's whole process group was ended
    assert not (desk / "drafts").exists()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_at_a_question_ends_the_run_there(desk, sig):
    # The question about the newest file is asked inside a step that catches its own errors:
    # the interrupt must still end the run, not lead on to the next question.
    write(desk / "ask.yaml", "config:\n  groups:\n    g:\n      mail_to: boss@example.com\n")
    status, out, err = run_and_signal(
        ["draft-poster", "-c", "ask.yaml", "-g", "g", "--no-ai"],
        desk,
        lambda seen: "是否直接使用" in seen,
        sig,
        env=cli_env(desk),
        input=None,
    )
    assert status == SIGNAL_STATUS[sig], err
    assert "Aborted!" in err and "偵測最新 Markdown 檔案時發生異常" not in err
    assert "請輸入編號" not in out
    assert not (desk / "drafts").exists()


def test_an_agent_past_its_time_limit_is_ended_with_its_children(run_cli, desk, agent):
    env = dict(agent("hang"), TIDEPOOL_AGENT_TIMEOUT="1")
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "report.md", input="2\n", env=env, timeout=25)
    assert result.returncode == 1, result
    assert "❌ AI agent 程式超過時間限制 (1 秒，環境變數 TIDEPOOL_AGENT_TIMEOUT) 仍未結束，已終止。" in result.stderr
    assert not (desk / "drafts").exists()
    assert child_gone(desk / "agent_args.json.child")

    for bad in ("0", "-5", "soon", "nan"):
        result = run_cli(
            "draft-poster",
            "-c",
            "config_mail.yaml",
            "-f",
            "report.md",
            input="2\n",
            env=dict(env, TIDEPOOL_AGENT_TIMEOUT=bad),
        )
        assert result.returncode == 1
        assert f"❌ 環境變數 TIDEPOOL_AGENT_TIMEOUT 必須是大於 0 的秒數：{bad}" in result.stderr


def test_a_path_that_begins_with_a_dash_never_reads_as_an_option(run_cli, desk, agent):
    write(desk / "-x.md", REPORT)
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "./-x.md", input="2\n", env=agent("polish"))
    assert result.returncode == 0, result
    args = agent_args(desk)
    given = args[args.index("--file") + 1]
    assert not given.startswith("-")
    assert os.path.samefile(given, desk / "-x.md")


def test_accepting_the_default_mode_means_no_ai(run_cli, desk, agent):
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-f", "report.md", input="\n", env=agent("polish"))
    assert result.returncode == 0, result
    assert "Done: 成功建立郵件草稿: report.md" in result.stdout
    assert not (desk / "agent_args.json").exists()
    assert "Goal" not in result.stderr


# ---------------------------------------------------------------- the command


def test_help_lists_the_options_and_examples(run_cli):
    result = run_cli("draft-poster", "--help")
    assert result.returncode == 0
    out = result.stdout
    assert "Convert Markdown content to Outlook email draft." in out
    order = [
        out.index(o)
        for o in (
            "--config",
            "--file",
            "--attach",
            "--group",
            "--list-groups",
            "--generate-config",
            "--no-ai",
            "--debug",
        )
    ]
    assert order == sorted(order)
    lines = out.splitlines()
    at = lines.index("    6. Specify attachment file(s):")
    assert lines[at + 1] == (
        "       tide-pool draft-poster -f ./data_draft_poster/report.md -a ./data_draft_poster/attachment.pdf"
    )
    assert lines[-4:] == [
        "    - Subject: the report's first line that is neither blank nor a ``` fence, when it is",
        "      one of the first five lines and reads `Subject: ...` (also `# Subject: ...` or",
        "      `**Subject: ...**`); that line leaves the body. Otherwise the subject is 草稿.",
        "      A polished text is read the same way.",
    ]


def test_listing_from_the_command(run_cli, desk):
    result = run_cli("draft-poster", "-l")
    assert result.returncode == 0
    assert "  🔹 群組名稱: empty (預設)" in result.stdout
    result = run_cli("draft-poster", "-c", "config_mail.yaml", "-l", "-g", "ghost")
    assert result.returncode == 0
    assert "⚠️ 找不到指定的群組 [ghost]，將使用預設設定。" in result.stderr
    assert "     - 收件人 (To): ['boss@example.com', '王小明 <ming@example.com>']" in result.stdout


@pytest.mark.parametrize(
    "args, files, status, out, err",
    [
        (
            ["-c", "", "-l"],
            {"config.yaml": "config: {}\n"},
            1,
            "偵測到現有設定檔",
            "❌ Error: No configuration file selected or found.",
        ),
        (
            ["-c", "", "-l"],
            {"other.yaml": "config: {}\n"},
            1,
            None,
            "❌ Error: No configuration file selected or found.",
        ),
        (["-c", "missing.yaml"], {}, 1, None, "❌ Error: Config file 'missing.yaml' does not exist."),
        (["-c", "bad.yaml", "-l"], {"bad.yaml": "config: [\n"}, 1, None, "無法載入設定檔"),
        (["-c", "list.yaml", "-l"], {"list.yaml": "config: [a, b]\n"}, 1, None, "'config' section"),
        (["-f", "."], {}, 2, None, "is a directory"),
        (["-a", "."], {}, 2, None, "is a directory"),
        (["-g", "empty", "-f", "missing.md", "--no-ai"], {}, 1, None, "Error: 指定的檔案不存在: missing.md"),
    ],
)
def test_command_errors(run_cli, tmp_path, args, files, status, out, err):
    for name, text in files.items():
        write(tmp_path / name, text)
    result = run_cli("draft-poster", *args, env=cli_env(tmp_path))
    assert result.returncode == status, result
    if out:
        assert out in result.stdout
    else:
        assert "偵測到現有設定檔" not in result.stdout
    assert err in result.stderr


def test_debug_switches_debug_output_on(run_cli, desk):
    for args, env in ((["--debug"], {}), ([], {"PYCLI_DEBUG": "1"})):
        result = run_cli("draft-poster", "-c", "config_mail.yaml", "--no-ai", *args, env=cli_env(desk, **env))
        assert result.returncode == 0, result
        # Debug lines carry a time stamp.
        assert re.search(
            r"^\d\d:\d\d:\d\d \[INFO\] DraftPoster: ✅ 🚀 開始 DraftPoster 處理程序。$", result.stderr, re.M
        )


# ---------------------------------------------------------------- choosing the Markdown file


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    now = time.time()
    for name in ("a.md", "b.md", "c.md"):
        write(tmp_path / name, f"# {name}\n")
        os.utime(tmp_path / name, (now, now - 100 + (10 if name == "b.md" else 0)))
    for hidden in (".venv", "build", "dist", "__pycache__", ".agents"):
        (tmp_path / hidden).mkdir()
        write(tmp_path / hidden / "newest.md", "x")
    return tmp_path


def test_the_newest_file_is_offered_first(folder, monkeypatch, caplog):
    asked = []
    monkeypatch.setattr(click, "confirm", lambda text, default: asked.append((text, default)) or True)
    with caplog.at_level(logging.INFO):
        path, error = draft_poster.resolve_markdown_file(default_file="gone.md")
    assert (path.resolve(), error) == (folder / "b.md", None)
    assert asked == [("💬 偵測到最新 Markdown 檔案：b.md，是否直接使用？", True)]
    assert "⚠️ YAML 指定的檔案不存在：gone.md，將嘗試互動式選擇。" in caplog.messages
    assert "🔎 正在搜尋 Markdown 檔案 (搜尋目錄: ./)..." in caplog.messages

    # Equal times: the first one listed.
    now = time.time()
    for name in ("a.md", "b.md", "c.md"):
        os.utime(folder / name, (now, now))
    asked.clear()
    assert draft_poster.resolve_markdown_file()[0].resolve() == folder / "a.md"


def test_declining_the_newest_file_leads_to_the_list(folder, monkeypatch, answers, caplog):
    monkeypatch.setattr(click, "confirm", lambda text, default: False)
    answers("3")
    assert draft_poster.resolve_markdown_file()[0].resolve() == folder / "c.md"
    answers("")
    with caplog.at_level(logging.INFO):
        assert draft_poster.resolve_markdown_file() == (None, "未選取任何檔案。")
    assert "⚠️ 未選取任何檔案或掃描失敗。" in caplog.messages

    # A confirmation that cannot be answered is a warning, then the list.
    def closed(text, default):
        raise click.Abort()

    monkeypatch.setattr(click, "confirm", closed)
    answers("1")
    with caplog.at_level(logging.INFO):
        assert draft_poster.resolve_markdown_file()[0].resolve() == folder / "a.md"
    assert any(m.startswith("⚠️ 偵測最新 Markdown 檔案時發生異常") for m in caplog.messages)


def test_named_files_come_first(folder, caplog):
    with caplog.at_level(logging.INFO):
        assert draft_poster.resolve_markdown_file(input_file="nope.md", default_file="a.md") == (
            None,
            "指定的檔案不存在: nope.md",
        )
    assert "❌ 指定的 Markdown 檔案不存在: nope.md" in caplog.messages
    assert str(draft_poster.resolve_markdown_file(input_file="", default_file="a.md")[0]) == "a.md"
    assert str(draft_poster.resolve_markdown_file(input_file="c.md", default_file="a.md")[0]) == "c.md"


def test_value_less_config_option_chooses_a_file_here(run_cli, desk):
    # tide-pool loads notepress first, whose argument rewrite gives a bare -c the empty value.
    result = run_cli("draft-poster", "-c", "-l", input="1\n")
    assert result.returncode == 0, result
    assert "--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---" in result.stdout
    assert "  🔹 群組名稱: weekly_report_to_boss" in result.stdout
