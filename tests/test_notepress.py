"""notepress: the command line, the conversion run and the stages of one page."""
import logging
import os
import subprocess
import sys
import textwrap

import pytest

from tidepool import notepress

PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cf"
    "c0f01f0005000201a5f1b3a20000000049454e44ae426082"
)


def write(path, text):
    path.write_text(textwrap.dedent(text), encoding="utf-8")
    return path


def pages(folder):
    return sorted(p.name for p in folder.glob("*.html"))


# ---------------------------------------------------------------- command line


def test_help_shows_options_and_examples(run_cli):
    result = run_cli("notepress", "--help")
    assert result.returncode == 0
    out = result.stdout
    assert "Convert Notion exported .md files to HTML pages." in out
    for option in ("--config", "--generate-config", "--debug", "--output-dir", "--file"):
        assert option in out
    # The examples keep their own line breaks and indentation.
    lines = out.splitlines()
    at = lines.index("    7. Process a specific Markdown file (skips interactive selection):")
    assert lines[at + 1] == "       tide-pool notepress -f my_document.md"
    assert lines.index("    1. Generate config template:") == lines.index("  Examples:") + 1


def test_generate_config_writes_the_built_in_configuration(run_cli, tmp_path):
    result = run_cli("notepress", "--generate-config", "-c", "nowhere.yaml")
    assert result.returncode == 0
    template = tmp_path / "config_notepress_template.yaml"
    assert result.stdout.strip() == f"✅ Success! Template file created at: {template}"
    assert template.read_text(encoding="utf-8") == notepress.DEFAULT_YAML_CONTENT
    assert notepress.DEFAULT_YAML_CONTENT.count("\n") == 6


def test_without_the_markdown_package_nothing_is_written(run_cli, tmp_path):
    blocker = tmp_path / "blocker"
    blocker.mkdir()
    (blocker / "markdown.py").write_text("raise ImportError('no markdown here')\n")
    result = run_cli("notepress", "--generate-config", env={"PYTHONPATH": str(blocker)})
    assert result.returncode == 1
    assert "❌ 缺少 Python 套件 'markdown'。請執行：pip install markdown" in result.stderr
    assert not (tmp_path / "config_notepress_template.yaml").exists()


@pytest.mark.parametrize(
    "argv, expected",
    [
        (["prog", "-c"], ["prog", "-c", ""]),
        (["prog", "-c", "-o"], ["prog", "-c", "", "-o", ""]),
        (["prog", "-c", "-", "x"], ["prog", "-c", "", "-", "x"]),
        (["prog", "--output-dir", "--debug"], ["prog", "--output-dir", "", "--debug"]),
        (["prog", "--config=a.yaml", "-cfoo"], ["prog", "--config=a.yaml", "-cfoo"]),
        (["prog", "-o", "out", "-f", "a.md"], ["prog", "-o", "out", "-f", "a.md"]),
        (["-c"], ["-c", ""]),
    ],
)
def test_loading_rewrites_value_less_config_and_output_options(argv, expected):
    code = f"import sys; sys.argv = {argv!r}; import tidepool.notepress; print(repr(sys.argv))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == repr(expected)


def test_config_without_value_always_offers_the_chooser(run_cli, tmp_path):
    write(tmp_path / "config.yaml", "config:\n  output_path: ./out\n")
    result = run_cli("notepress", "-c", input="\n")
    assert "偵測到現有設定檔" in result.stdout and "config.yaml" in result.stdout
    assert result.returncode == 1
    assert "❌ Error: No configuration file selected or found." in result.stderr


def test_config_and_output_without_values_choose_interactively_and_write_here(run_cli, tmp_path):
    write(tmp_path / "config_b.yml", "config:\n  output_path: ./elsewhere\n")
    write(tmp_path / "config_a.yaml", "config:\n  output_path: ./elsewhere\n")
    write(tmp_path / "note.md", "# Note\n")
    result = run_cli("notepress", "-c", "-o", "-f", "note.md", input="2\n")
    assert result.returncode == 0, result
    assert "✅ 已手動指定輸出目錄：./" in result.stderr
    assert pages(tmp_path) == ["note.html"]
    assert not (tmp_path / "elsewhere").exists()


def test_glued_config_value_is_loaded(run_cli, tmp_path):
    write(tmp_path / "my.yaml", "config:\n  output_path: ./site\n")
    write(tmp_path / "a.md", "text\n")
    result = run_cli("notepress", "--config=my.yaml", "-f", "a.md")
    assert result.returncode == 0, result
    assert pages(tmp_path / "site") == ["a.html"]


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["-c", "missing.yaml"], 1, "❌ Error: Config file 'missing.yaml' does not exist."),
        (["-c", "-"], 2, "Got unexpected extra argument (-)"),
        (["-f", "missing.md"], 2, "does not exist"),
        (["-f", "."], 2, "is a directory"),
        (["--bogus"], 2, "No such option '--bogus'"),
        (["-c"], 1, "❌ Error: No configuration file selected or found."),
    ],
)
def test_usage_errors(run_cli, args, status, message):
    result = run_cli("notepress", *args)
    assert result.returncode == status, result
    assert message in result.stderr


@pytest.mark.parametrize(
    "content, message",
    [
        ("config: [unclosed\n", "無法載入設定檔"),
        ("- just\n- a list\n", "必須是 YAML 對映"),
        ("config: 42\n", "The 'config' section of the configuration must be a mapping"),
    ],
)
def test_unusable_configuration_ends_with_status_1(run_cli, tmp_path, content, message):
    write(tmp_path / "config.yaml", content)
    write(tmp_path / "a.md", "text\n")
    result = run_cli("notepress", "-c", "config.yaml", "-f", "a.md")
    assert result.returncode == 1, result
    assert message in result.stderr
    assert "Traceback" not in result.stderr
    assert pages(tmp_path) == []


def test_empty_config_section_and_section_less_file_use_defaults(run_cli, tmp_path):
    write(tmp_path / "empty.yaml", "config:\n")
    write(tmp_path / "other.yaml", "something: else\n")
    write(tmp_path / "a.md", "text\n")
    assert run_cli("notepress", "-c", "empty.yaml", "-f", "a.md").returncode == 0
    assert pages(tmp_path) == ["a.html"]
    # A file without a config section gets one holding only the output folder.
    result = run_cli("notepress", "-c", "other.yaml", "-o", "out", "-f", "a.md")
    assert result.returncode == 0, result
    assert pages(tmp_path / "out") == ["a.html"]


@pytest.mark.parametrize("value, debug", [("1", True), ("true", False)])
def test_debug_follows_pycli_debug_exactly(run_cli, tmp_path, value, debug):
    write(tmp_path / "notes.md", "# Notes\nStatus: draft\n")
    result = run_cli("notepress", "-f", "notes.md", env={"PYCLI_DEBUG": value})
    assert result.returncode == 0, result
    dump = tmp_path / "notes.md_debug.md"
    assert dump.exists() is debug
    if debug:
        assert dump.read_text(encoding="utf-8") == "# Notes\n\n[TOC]\n\n\n\n"
        assert "[notes.md] 已儲存預處理之 Markdown 至" in result.stderr


def test_debug_flag_switches_debug_on(run_cli, tmp_path):
    write(tmp_path / "notes.md", "text\n")
    result = run_cli("notepress", "--debug", "-f", "notes.md")
    assert result.returncode == 0
    assert (tmp_path / "notes.md_debug.md").exists()
    assert "偵錯模式已開啟。找到並選擇了 1 個 Markdown 檔案。" in result.stderr


# ---------------------------------------------------------------- file choice and run result


def test_no_markdown_file_is_an_error_and_the_output_folder_exists(run_cli, tmp_path):
    result = run_cli("notepress", "-o", "out")
    assert result.returncode == 1
    assert "Error: 使用者取消或未找到檔案" in result.stderr
    assert (tmp_path / "out").is_dir()


@pytest.mark.parametrize("answer", ["y\n", "n\n", ""])
def test_newest_file_question_and_single_file_fallback(run_cli, tmp_path, answer):
    write(tmp_path / "only.md", "# Only\n")
    result = run_cli("notepress", input=answer)
    assert result.returncode == 0, result
    assert "偵測到最新 Markdown 檔案：only.md，是否直接使用？" in result.stdout
    assert pages(tmp_path) == ["only.html"]


def test_newest_file_is_offered_and_declining_shows_the_chooser(run_cli, tmp_path):
    old = write(tmp_path / "a_old.md", "old\n")
    write(tmp_path / "b_new.md", "new\n")
    os.utime(old, (1_000_000, 1_000_000))
    result = run_cli("notepress", input="n\n1\n")
    assert "偵測到最新 Markdown 檔案：b_new.md" in result.stdout
    assert result.returncode == 0, result
    assert pages(tmp_path) == ["a_old.html"]


def test_a_failed_file_makes_the_run_fail_but_written_pages_stay(run_cli, tmp_path):
    write(tmp_path / "a.md", "fine\n")
    (tmp_path / "b.md").write_text("", encoding="utf-8")
    result = run_cli("notepress", input="n\n1,2\n")
    assert result.returncode == 1, result
    assert "Error: 共 2 個檔案中有 1 個轉換失敗" in result.stderr
    assert pages(tmp_path) == ["a.html"]


def test_failed_page_write_is_reported(run_cli, tmp_path):
    write(tmp_path / "a.md", "text\n")
    (tmp_path / "a.html").mkdir()  # the page's place is taken by a folder
    result = run_cli("notepress", "-f", "a.md")
    assert result.returncode == 1
    assert "共 1 個檔案中有 1 個轉換失敗" in result.stderr


@pytest.mark.parametrize(
    "config, doc, expected",
    [
        ("", "text\n", "report.html"),
        ("", "**Version:** 1.2\n", "report_1.2.html"),
        ("  watermark_enable: true\n", "**Version:** 1.2\n", "report_1.2_CONFIDENTIAL.html"),
        ("  watermark_enable: true\n  watermark_text: 'Internal Only!'\n", "x\n", "report_Internal_Only.html"),
        ("  watermark_enable: true\n  watermark_text: 2024\n", "x\n", "report_2024.html"),
        ("  watermark_enable: true\n  watermark_text: '!!!'\n", "x\n", "report.html"),
        ("  watermark_text: SECRET\n", "**Version:** [`v1/b\\c`]\n", "report_v1_b_c.html"),
    ],
)
def test_page_file_name(run_cli, tmp_path, config, doc, expected):
    write(tmp_path / "cfg.yaml", "config:\n" + config)
    write(tmp_path / "report.md", doc)
    result = run_cli("notepress", "-c", "cfg.yaml", "-f", "report.md")
    assert result.returncode == 0, result
    assert pages(tmp_path) == [expected]


def test_converter_defaults_and_run_result(tmp_path, monkeypatch):
    monkeypatch.delenv("PYCLI_DEBUG", raising=False)
    conv = notepress.NotepressConverter({})
    assert (conv.input_path, conv.output_path, conv.embed_images, conv.watermark_enable, conv.watermark_text) == (
        "./", "./", True, False, "CONFIDENTIAL")
    assert conv.is_debug is False
    (tmp_path / "in").mkdir()
    doc = write(tmp_path / "in" / "x.md", "# X\n")
    conv = notepress.NotepressConverter({"config": {"output_path": str(tmp_path / "out")}})
    assert conv.run(target_file=str(doc)) == (True, "notepress 執行成功。")
    page = (tmp_path / "out" / "x.html").read_text(encoding="utf-8")
    assert "<title>x.md</title>" in page and '<div class="toc">' in page


# ---------------------------------------------------------------- text stages


@pytest.mark.parametrize(
    "line, removed",
    [
        ("Status: Done", True),
        ("tags: a, b", True),
        ("Created time: May 1, 2024", True),
        ("Assignee: Ann", True),
        ("version.: 3", True),
        ("Personally, I think: fine", False),
        ("Statusbar: fine", False),
        ("Nothing here: fine", False),
    ],
)
def test_property_lines(line, removed):
    out = notepress.remove_property_lines(f"top\n{line}\nbottom\n")
    assert (line not in out) is removed


def test_property_lines_and_blank_runs_inside_code_blocks_stay():
    text = "Status: x\n\n\n\nintro\n```yaml\nlanguage: en\n\n\n\nStatus: y\n```\n"
    assert notepress.remove_property_lines(text) == "\n\nintro\n```yaml\nlanguage: en\n\n\n\nStatus: y\n```\n"


@pytest.mark.parametrize(
    "text, expected",
    [
        ("# Title\n**Author:** Ann\nbody\n", "# Title\n**Author:** Ann\n\n[TOC]\n\n\nbody\n"),
        ("intro\n# Title\nbody\n", "intro\n# Title\n\n[TOC]\n\n\nbody\n"),
        ("## Sub\nbody\n", "[TOC]\n\n## Sub\nbody\n"),
        ("no headings\n", "no headings\n"),
        ("```sh\n# comment\n```\n# Real\n", "```sh\n# comment\n```\n# Real\n\n[TOC]\n\n\n"),
    ],
)
def test_table_of_contents_marker(text, expected):
    assert notepress.insert_toc_marker(text) == expected


@pytest.mark.parametrize(
    "text, expected",
    [
        ("<details>\n<summary>More</summary>\nbody\n</details>", '<details markdown="1">\n<summary>More</summary>\nbody\n</details>'),
        ("text\n<summary>More</summary>", 'text\n<details markdown="1">\n<summary>More</summary>'),
        ('<details markdown="1"><summary>More</summary>', '<details markdown="1"><summary>More</summary>'),
        ("<DETAILS open>\n<summary>S</summary>", '<details markdown="1" open>\n<summary>S</summary>'),
        ("Intro:\n- one\n- two", "Intro:\n\n- one\n\n- two"),
        ("Steps\n1. a\n  2. b", "Steps\n\n1. a\n  2. b"),
        ("a\n\n- b", "a\n\n- b"),
        ("a\n-item\n---\n*word*", "a\n-item\n---\n*word*"),
        ("Code:\n```\n- not a list\n<summary>x</summary>\n```", "Code:\n```\n- not a list\n<summary>x</summary>\n```"),
        ("", ""),
    ],
)
def test_details_and_list_normalisation(text, expected):
    assert notepress.preprocess_details_and_lists(text) == expected


# ---------------------------------------------------------------- code and formulas


def roundtrip(text):
    shielded, code, math = notepress.protect_markdown_code_and_math(text)
    return shielded, code, math, notepress.restore_markdown_code_and_math(shielded, code, math)


def test_code_and_formula_placeholders():
    text = "```js\nif (a < b && c) x = 1;\n```\nuse `<br>` here\n\nLet $x_1$ be $$E = mc^2$$ and\n$\n\\begin{aligned}a&=b\\end{aligned}\n$\n"
    shielded, code, math, restored = roundtrip(text)
    assert [c[0] for c in code] == ["<!--CODE_PLACEHOLDER_0-->", "<!--CODE_PLACEHOLDER_1-->"]
    assert code[0][1] == '<pre><code class="language-js">if (a &lt; b &amp;&amp; c) x = 1;</code></pre>'
    assert code[1][1] == "<code>&lt;br&gt;</code>"
    # Display formulas are numbered before inline ones.
    assert [(m[1], m[2]) for m in math] == [("E = mc^2", True), ("\\begin{aligned}a&=b\\end{aligned}", True), ("x_1", False)]
    assert "$" not in shielded and "`" not in shielded
    assert "Let \\(x_1\\) be $$E = mc^2$$" in restored
    assert "$$\\begin{aligned}a&amp;=b\\end{aligned}$$" in restored


@pytest.mark.parametrize(
    "text",
    ["Prices $5 and $6", "no code, no math", "$ x$ and $x $", "```js extra\ncode\n```"],
)
def test_text_without_code_or_formulas_is_left_alone(text, caplog):
    caplog.set_level(logging.INFO)
    shielded, code, math, restored = roundtrip(text)
    assert (shielded, code, math, restored) == (text, [], [], text)
    assert caplog.records == []


def test_formula_text_is_escaped_for_the_page_and_keeps_code_inside():
    _, code, math, restored = roundtrip("see $a<b$ and $`x`>0$")
    assert restored == "see \\(a&lt;b\\) and \\(<code>x</code>&gt;0\\)"


def test_indented_closing_fence_ends_the_block():
    text = "- item\n\n    ```python\n    x = 1\n    ```\n\nprose after\n\n```\nlater\n```\n"
    shielded, code, _ = notepress.protect_markdown_code_and_math(text)
    assert code[0][1] == '<pre><code class="language-python">x = 1</code></pre>'
    assert code[1][1] == "<pre><code>later</code></pre>"
    assert "    <!--CODE_PLACEHOLDER_0-->\n\nprose after" in shielded


def test_yaml_sample_in_code_block_survives_the_whole_run(tmp_path):
    doc = write(tmp_path / "y.md", "# Y\nSome text\n```yaml\nlanguage: en\n- a\n- b\n```\n")
    notepress.NotepressConverter({"config": {"output_path": str(tmp_path)}}).run(str(doc))
    page = (tmp_path / "y.html").read_text(encoding="utf-8")
    assert '<pre><code class="language-yaml">language: en\n- a\n- b</code></pre>' in page


# ---------------------------------------------------------------- diagrams and alerts


def test_mermaid_and_wavedrom_blocks(caplog):
    caplog.set_level(logging.DEBUG)
    body = ('<pre><code class="language-mermaid">A --&gt; B</code></pre>mid'
            '<pre><code class="language-mermaid">C</code></pre><pre><code class="language-Mermaid">D</code></pre>')
    assert notepress.process_mermaid_charts(body) == (
        '<div class="mermaid">A --> B</div>mid<div class="mermaid">C</div><pre><code class="language-Mermaid">D</code></pre>')
    assert "✅ 發現 2 個 Mermaid 區塊進行轉換。" in caplog.text
    wave = '{"signal": [{"name": "a", "wave": "0"}]}'
    assert len(wave) == 40
    out = notepress.process_wavedrom_charts(f'<pre><code class="language-wavedrom">{wave.replace(chr(34), "&quot;")}</code></pre>')
    assert out == f'<script type="WaveDrom">{wave}</script>'
    assert f"🔍 正在處理 WaveDrom 內容 (前 100 字): {wave}..." in caplog.text
    assert notepress.process_wavedrom_charts("<p>x</p>") == "<p>x</p>"
    assert "🔍 未在 HTML 中找到 WaveDrom 區塊" in caplog.text


def test_alerts():
    cfg = notepress.ALERT_CONFIG
    assert list(cfg) == ["note", "tip", "important", "warning", "caution"]
    assert cfg["warning"]["svg"].startswith('<svg class="octicon octicon-alert" viewBox="0 0 16 16"')
    assert cfg["warning"]["svg"].endswith("</path></svg>")

    warning = notepress.process_markdown_alerts("<blockquote>\n<p>[!WARNING] Careful<br />\nMind the gap</p>\n</blockquote>")
    assert warning == ('<div class="markdown-alert markdown-alert-warning"><p class="markdown-alert-title">'
                       + cfg["warning"]["svg"] + "Careful</p>\n<p>Mind the gap</p></div>")
    tip = notepress.process_markdown_alerts("<blockquote>\n<p>[!TIP]</p>\n<p>Use it.</p>\n</blockquote>")
    assert tip.endswith(cfg["tip"]["svg"] + "Tip</p>\n<p>Use it.</p></div>")
    note = notepress.process_markdown_alerts("<blockquote><p>[!note]</p></blockquote>")
    assert note == '<div class="markdown-alert markdown-alert-note"><p class="markdown-alert-title">' + cfg["note"]["svg"] + "Note</p></div>"
    for unchanged in ("<blockquote><p>[!INFO] x</p></blockquote>", "<blockquote><p>so [!NOTE] x</p></blockquote>"):
        assert notepress.process_markdown_alerts(unchanged) == unchanged


# ---------------------------------------------------------------- images


def encoder(path):
    return notepress.NotepressConverter({})._encode_image_base64(path)


def test_local_images_are_embedded_and_only_the_src_changes(tmp_path):
    (tmp_path / "notes").mkdir()
    (tmp_path / "notes" / "pic one.png").write_bytes(PNG)
    (tmp_path / "notes" / "empty.gif").write_bytes(b"")
    body = ('<img alt="pic%20one.png" src="pic%20one.png" title="x">'
            '<img src="http://host/a.png"><img src="data:image/png;base64,AA"><img src=\'pic%20one.png\'>'
            '<IMG SRC="pic%20one.png"><img src="empty.gif">')
    out = notepress.embed_images_in_html(body, str(tmp_path / "notes" / "doc.md"), encoder)
    import base64
    uri = "data:image/png;base64," + base64.b64encode(PNG).decode()
    assert out == (f'<img alt="pic%20one.png" src="{uri}" title="x">'
                   '<img src="http://host/a.png"><img src="data:image/png;base64,AA"><img src=\'pic%20one.png\'>'
                   '<IMG SRC="pic%20one.png"><img src="data:image/gif;base64,">')


@pytest.mark.parametrize("name, mime", [("a.PNG", "image/png"), ("b.JPG", "image/jpeg"), ("c.jpeg", "image/jpeg"),
                                         ("d.svg", "image/svg+xml"), ("e.webp", "image/png")])
def test_image_mime_types(tmp_path, name, mime):
    (tmp_path / name).write_bytes(b"x")
    assert encoder(str(tmp_path / name)) == f"data:{mime};base64,eA=="


def test_non_image_files_are_never_embedded(tmp_path, caplog):
    (tmp_path / "id_rsa").write_text("PRIVATE KEY")
    (tmp_path / "folder.png").mkdir()
    body = ''.join(f'<img src="{src}">' for src in ("id_rsa", "/etc/passwd", "/dev/zero", "folder.png", "missing.png"))
    out = notepress.embed_images_in_html(body, str(tmp_path / "doc.md"), encoder, True)
    assert out == body
    assert caplog.text.count("⚠️ 轉換過程中找不到圖片") == 5
    assert "不是圖片檔案" in caplog.text


# ---------------------------------------------------------------- page


def test_page_template_and_watermark():
    page = notepress.generate_final_html("a<b>.md", "<p>{title} {content} {x}</p>", "")
    assert "<title>a&lt;b&gt;.md</title>" in page
    assert "<p>{title} {content} {x}</p>" in page
    assert "body::after" not in page and page.count("/* 💡 Watermark Layer */") == 1
    for placeholder in ("{title}", "{watermark_css}", "{content}"):
        assert placeholder in notepress.PAGE_TEMPLATE

    marked = notepress.generate_final_html("n.md", "", "INTERNAL")
    assert marked.count("body::after") == 1 and "'>INTERNAL</text>" in marked
    assert marked.count("/* 💡 Watermark Layer */") == 2
    assert "'>2024</text>" in notepress.generate_final_html("n.md", "", 2024)
    assert "body::after" not in notepress.generate_final_html("n.md", "", 0)
    # The text cannot end the SVG data early: escaped for XML, then percent-encoded.
    assert "'>R%26amp%3BD%20%232</text>" in notepress.generate_final_html("n.md", "", "R&D #2")
