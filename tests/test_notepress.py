"""notepress: the command line, the conversion run and the stages of one page."""

import logging
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import run_and_signal, tide_pool_exe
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


def test_without_the_markdown_package_nothing_is_written(run_cli, tmp_path, without_packages):
    result = run_cli("notepress", "--generate-config", env=without_packages("markdown"))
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
    # Only the file without a page is counted and named.
    assert "Error: 共 2 個檔案中有 1 個未產生 HTML 頁面：b.md" in result.stderr
    assert pages(tmp_path) == ["a.html"]


def test_failed_page_write_is_reported(run_cli, tmp_path):
    write(tmp_path / "a.md", "text\n")
    (tmp_path / "a.html").mkdir()  # the page's place is taken by a folder
    result = run_cli("notepress", "-f", "a.md")
    assert result.returncode == 1
    assert "共 1 個檔案中有 1 個未產生 HTML 頁面：a.md" in result.stderr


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
        # at most 255 bytes: 7 + 60 × 4 + 5, cut on a character boundary
        ("", "**Version:** " + "😀" * 70 + "\n", "report_" + "😀" * 60 + ".html"),
    ],
)
def test_page_file_name(run_cli, tmp_path, config, doc, expected):
    write(tmp_path / "cfg.yaml", "config:\n" + config)
    write(tmp_path / "report.md", doc)
    result = run_cli("notepress", "-c", "cfg.yaml", "-f", "report.md")
    assert result.returncode == 0, result
    assert pages(tmp_path) == [expected]


def test_the_debug_copy_of_a_long_name_fits_the_name_limit(run_cli, tmp_path):
    name = "長" * 83 + ".md"  # 252 bytes: with "_debug.md" it would be 261
    write(tmp_path / name, "text\n")
    result = run_cli("notepress", "-f", name, "--debug")
    assert result.returncode == 0, result
    assert {p.name for p in tmp_path.iterdir()} == {name, "長" * 83 + ".html", "長" * 82 + "_debug.md"}


@pytest.mark.parametrize(
    "base",
    [
        "javascript:alert(1)//",
        "data:text/javascript,alert(1)//",
        "//evil.example/",
        "https:///no-host/",
        "https://x.example/a b/",
        "https://x.example\\@evil.example/",
    ],
)
def test_a_script_server_a_page_cannot_safely_load_from_is_refused(run_cli, tmp_path, base):
    write(tmp_path / "a.md", "text\n")
    result = run_cli("notepress", "-f", "a.md", env={"TIDEPOOL_CDN_BASE": base})
    assert result.returncode == 1, result
    assert (
        "Error: The environment variable TIDEPOOL_CDN_BASE must be an http:// or https:// address or a relative "
        f"path, not {base!r}: "
    ) in result.stderr
    assert pages(tmp_path) == []


@pytest.mark.parametrize(
    "base, written",
    [
        ("https://mirror.example/cdn", "https://mirror.example/cdn/"),
        # A relative base is written as a path the browser resolves, never as a bare module name.
        ("vendor/", "./vendor/"),
        ("vendor", "./vendor/"),
        ("./vendor", "./vendor/"),
        ("../shared/js", "../shared/js/"),
        ("/static/", "/static/"),
        ("http://mirror.example/it's&<x>/", "http://mirror.example/it%27s%26%3Cx%3E/"),
        ('"><script>alert(1)</script>', "./%22%3E%3Cscript%3Ealert(1)%3C/script%3E/"),  # a relative path, encoded
    ],
)
def test_a_script_server_is_written_encoded_into_attributes_and_the_import(run_cli, tmp_path, base, written):
    write(tmp_path / "a.md", "text\n")
    result = run_cli("notepress", "-f", "a.md", env={"TIDEPOOL_CDN_BASE": base})
    assert result.returncode == 0, result
    page = (tmp_path / "a.html").read_text(encoding="utf-8")
    assert f'src="{written}npm/mathjax@3/es5/tex-mml-chtml.js"' in page
    assert f"import mermaid from '{written}npm/mermaid@10.9.1/dist/mermaid.esm.min.mjs';" in page


def test_converter_defaults_and_run_result(tmp_path, monkeypatch):
    monkeypatch.delenv("PYCLI_DEBUG", raising=False)
    conv = notepress.NotepressConverter({})
    assert (conv.input_path, conv.output_path, conv.embed_images, conv.watermark_enable, conv.watermark_text) == (
        "./",
        "./",
        True,
        False,
        "CONFIDENTIAL",
    )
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
def test_property_lines_under_the_title(line, removed):
    out = notepress.remove_property_lines(f"# Page\n\n#: 489\n{line}\nlink: https://x.org/a\n\nbody\n")
    assert (line not in out) is removed
    assert "#: 489\n" in out and "link: https://x.org/a\n" in out and out.endswith("\n\nbody\n")


def test_only_the_property_block_is_touched_and_body_lines_stay():
    text = (
        "# Incident\n\nStatus: Done\nTags: ops\n\n\n\nSummary of the night.\n"
        "Status: the server returned 500 after the restart.\n"
        "Created a new cache layer: it holds the sessions.\n\n\n\nTags: are not properties here\n"
    )
    out = notepress.remove_property_lines(text)
    assert out == (
        "# Incident\n\nSummary of the night.\n"
        "Status: the server returned 500 after the restart.\n"
        "Created a new cache layer: it holds the sessions.\n\n\n\nTags: are not properties here\n"
    )
    # Without a title the block is the first lines of the page.
    assert notepress.remove_property_lines("Status: x\nTags: y\n\nbody\n") == "\n\nbody\n"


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
        (
            "<details>\n<summary>More</summary>\nbody\n</details>",
            '<details markdown="1">\n<summary>More</summary>\nbody\n</details>',
        ),
        ("text\n<summary>More</summary>", 'text\n<details markdown="1">\n<summary>More</summary>'),
        ('<details markdown="1"><summary>More</summary>', '<details markdown="1"><summary>More</summary>'),
        ("<DETAILS open>\n<summary>S</summary>", '<details markdown="1" open>\n<summary>S</summary>'),
        ("Intro:\n- one\n- two", "Intro:\n\n- one\n\n- two"),
        ("Steps\n1. a\n  2. b", "Steps\n\n1. a\n  2. b"),
        ("a\n\n- b", "a\n\n- b"),
        ("a\n-item\n---\n*word*", "a\n-item\n---\n*word*"),
        ("Code:\n```\n- not a list\n<summary>x</summary>\n```", "Code:\n```\n- not a list\n<summary>x</summary>\n```"),
        ("", ""),
        # Notion's callouts are marked like details blocks.
        ("<aside>\nx\n</aside>", '<aside markdown="1">\nx\n</aside>'),
        ('<ASIDE class="c">\nx', '<aside markdown="1" class="c">\nx'),
        ('<aside markdown="0">\n<asides>', '<aside markdown="0">\n<asides>'),
    ],
)
def test_details_and_list_normalisation(text, expected):
    assert notepress.preprocess_details_and_lists(text) == expected


# ---------------------------------------------------------------- code and formulas


def ph(kind, n):
    """The placeholder text of code (kind "code") or formula entry n."""
    lead = "\ufdd0" if kind == "code" else "\ufdd1"
    return lead + "".join(chr(0xFDE0 + int(d)) for d in str(n)) + "\ufdd2"


def roundtrip(text):
    shielded, code, math = notepress.protect_markdown_code_and_math(text)
    return shielded, code, math, notepress.restore_markdown_code_and_math(shielded, code, math)


def test_code_and_formula_placeholders():
    text = "```js\nif (a < b && c) x = 1;\n```\nuse `<br>` here\n\nLet $x_1$ be $$E = mc^2$$ and\n$\n\\begin{aligned}a&=b\\end{aligned}\n$\n"
    shielded, code, math, restored = roundtrip(text)
    assert [c[0] for c in code] == [ph("code", 0), ph("code", 1)]
    assert [m[0] for m in math] == [ph("math", 0), ph("math", 1), ph("math", 2)]
    assert code[0][1] == '<pre><code class="language-js">if (a &lt; b &amp;&amp; c) x = 1;</code></pre>'
    assert code[1][1] == "<code>&lt;br&gt;</code>"
    # Display formulas are numbered before inline ones.
    assert [(m[1], m[2]) for m in math] == [
        ("E = mc^2", True),
        ("\\begin{aligned}a&=b\\end{aligned}", True),
        ("x_1", False),
    ]
    assert "$" not in shielded and "`" not in shielded
    assert "Let \\(x_1\\) be $$E = mc^2$$" in restored
    assert "$$\\begin{aligned}a&amp;=b\\end{aligned}$$" in restored


@pytest.mark.parametrize(
    "text",
    ["Prices $5 and $6", "no code, no math", "$ x$ and $x $", "```js\nunclosed\n``` text\n"],
)
def test_text_without_code_or_formulas_is_left_alone(text, caplog):
    caplog.set_level(logging.INFO)
    shielded, code, math, restored = roundtrip(text)
    assert (shielded, code, math, restored) == (text, [], [], text)
    assert caplog.records == []


def test_formula_text_is_escaped_for_the_page_and_keeps_code_inside():
    _, code, math, restored = roundtrip("see $a<b$ and $`x`>0$")
    assert restored == "see \\(a&lt;b\\) and \\(<code>x</code>&gt;0\\)"


def test_code_blocks_and_spans_are_found_as_the_fence_rules_say():
    """The code pass walks the text by hand; its matches agree with the rules written as one pattern."""
    import random
    import re

    # A fence is a run of three or more backticks and an info string without backticks; only a
    # run at least as long, alone on its line (up to three blanks before it), closes it.
    rules = re.compile(
        r"(?:^|(?<=\n))(?P<indent>[ \t]+)(?P<f>```+)[^`\n]*\n(?:[\s\S]*?\n)??"
        r"(?P=indent) {0,3}(?P=f)`*[ \t]*\r?(?=\n|$)"
        r"|(?<!`)(?P<g>```+)[^`\n]*\n(?:[\s\S]*?\n)?? {0,3}(?P=g)`*[ \t]*\r?(?=\n|$)|`[^`\r\n]+`"
    )
    pieces = ["```", "````", "`", "``", "\n", "\r\n", " ", "  ", "\t", "js", "x", "- ", "y z", "{.a}"]
    rng = random.Random(11)
    for _ in range(3000):
        text = "".join(rng.choice(pieces) for _ in range(rng.randint(1, 24)))
        expected = rules.sub(lambda m: (m.group("indent") or "") + "@", text)
        shielded, code, _ = notepress.protect_markdown_code_and_math(text)
        for placeholder, _html, _source in code:
            shielded = shielded.replace(placeholder, "@")
        assert shielded == expected, repr(text)
        # Each entry keeps what the author wrote, from its indentation on.
        assert [c[2] for c in code] == [m.group(0) for m in rules.finditer(text)], repr(text)


def test_environments_between_lone_dollars_are_found_as_their_pattern_says():
    """The environment pass pairs openings and closings found in one pass each; its formulas are
    the matches of the one pattern, left to right."""
    import random
    import re

    pattern = re.compile(r"\$\r?\n\s*(\\begin\{[a-zA-Z0-9_*]+\}[\s\S]*?\\end\{[a-zA-Z0-9_*]+\})\r?\n\s*\$")
    pieces = [
        "$",
        "\n",
        "\r\n",
        " \t",
        "\u3000",
        "x",
        "é",
        "$\n",
        "\\begin{a}",
        "\\begin{aligned*}",
        "\\end{b}",
        "\\end{b}\n$",
    ]
    rng = random.Random(5)
    found = 0
    for _ in range(3000):
        text = "".join(rng.choice(pieces) for _ in range(rng.randint(1, 30)))
        if "$$" in text:  # a display formula: the pass before this one
            continue
        _, _, math = notepress.protect_markdown_code_and_math(text)
        expected = [m.group(1) for m in pattern.finditer(text)]
        assert [m[1] for m in math if m[2]] == expected, repr(text)
        found += len(expected)
    assert found > 100
    # A closing "$" on the \end line ends no environment: the text stays as written.
    blocks = "".join(f"Step {i}:\n$\n\\begin{{aligned}}\nx_{i} &= 1\n\\end{{aligned}}$\n\n" for i in range(4000))
    assert notepress.protect_markdown_code_and_math(blocks) == (blocks, [], [])


def test_indented_closing_fence_ends_the_block():
    text = "- item\n\n    ```python\n    x = 1\n    ```\n\nprose after\n\n```\nlater\n```\n"
    shielded, code, _ = notepress.protect_markdown_code_and_math(text)
    assert code[0][1] == '<pre><code class="language-python">x = 1</code></pre>'
    assert code[1][1] == "<pre><code>later</code></pre>"
    assert f"    {ph('code', 0)}\n\nprose after" in shielded


def test_yaml_sample_in_code_block_survives_the_whole_run(tmp_path):
    doc = write(tmp_path / "y.md", "# Y\nSome text\n```yaml\nlanguage: en\n- a\n- b\n```\n")
    notepress.NotepressConverter({"config": {"output_path": str(tmp_path)}}).run(str(doc))
    page = (tmp_path / "y.html").read_text(encoding="utf-8")
    assert '<pre><code class="language-yaml">language: en\n- a\n- b</code></pre>' in page


# ---------------------------------------------------------------- diagrams and alerts


def test_mermaid_and_wavedrom_blocks(caplog):
    caplog.set_level(logging.DEBUG)
    body = (
        '<pre><code class="language-mermaid">A --&gt; B</code></pre>mid'
        '<pre><code class="language-mermaid">C</code></pre><pre><code class="language-Mermaid">D</code></pre>'
    )
    # The diagram text stays escaped inside the element; Mermaid decodes it itself.
    assert notepress.process_mermaid_charts(body) == (
        '<div class="mermaid">A --&gt; B</div>mid<div class="mermaid">C</div><pre><code class="language-Mermaid">D</code></pre>'
    )
    assert "✅ 發現 2 個 Mermaid 區塊進行轉換。" in caplog.text
    wave = '{"signal": [{"name": "a", "wave": "0"}]}'
    assert len(wave) == 40
    out = notepress.process_wavedrom_charts(
        f'<pre><code class="language-wavedrom">{wave.replace(chr(34), "&quot;")}</code></pre>'
    )
    assert out == f'<script type="WaveDrom">{wave}</script>'
    assert f"🔍 正在處理 WaveDrom 內容 (前 100 字): {wave}..." in caplog.text
    assert notepress.process_wavedrom_charts("<p>x</p>") == "<p>x</p>"
    assert "🔍 未在 HTML 中找到 WaveDrom 區塊" in caplog.text


def test_alerts():
    cfg = notepress.ALERT_CONFIG
    assert list(cfg) == ["note", "tip", "important", "warning", "caution"]
    assert cfg["warning"]["svg"].startswith('<svg class="octicon octicon-alert" viewBox="0 0 16 16"')
    assert cfg["warning"]["svg"].endswith("</path></svg>")

    warning = notepress.process_markdown_alerts(
        "<blockquote>\n<p>[!WARNING] Careful<br />\nMind the gap</p>\n</blockquote>"
    )
    assert warning == (
        '<div class="markdown-alert markdown-alert-warning"><p class="markdown-alert-title">'
        + cfg["warning"]["svg"]
        + "Careful</p>\n<p>Mind the gap</p></div>"
    )
    tip = notepress.process_markdown_alerts("<blockquote>\n<p>[!TIP]</p>\n<p>Use it.</p>\n</blockquote>")
    assert tip.endswith(cfg["tip"]["svg"] + "Tip</p>\n<p>Use it.</p></div>")
    note = notepress.process_markdown_alerts("<blockquote><p>[!note]</p></blockquote>")
    assert (
        note
        == '<div class="markdown-alert markdown-alert-note"><p class="markdown-alert-title">'
        + cfg["note"]["svg"]
        + "Note</p></div>"
    )
    for unchanged in ("<blockquote><p>[!INFO] x</p></blockquote>", "<blockquote><p>so [!NOTE] x</p></blockquote>"):
        assert notepress.process_markdown_alerts(unchanged) == unchanged


# ---------------------------------------------------------------- images


def encoder(path):
    return notepress.NotepressConverter({})._encode_image_base64(path)


def test_local_images_are_embedded_and_only_the_src_changes(tmp_path):
    (tmp_path / "notes").mkdir()
    (tmp_path / "notes" / "pic one.png").write_bytes(PNG)
    (tmp_path / "notes" / "empty.gif").write_bytes(b"")
    body = (
        '<img alt="pic%20one.png" src="pic%20one.png" title="x">'
        '<img src="http://host/a.png"><img src="data:image/png;base64,AA"><img src=\'pic%20one.png\'>'
        '<IMG SRC="pic%20one.png"><img src="empty.gif">'
    )
    out = notepress.embed_images_in_html(body, str(tmp_path / "notes" / "doc.md"), encoder)
    import base64

    uri = "data:image/png;base64," + base64.b64encode(PNG).decode()
    assert out == (
        f'<img alt="pic%20one.png" src="{uri}" title="x">'
        '<img src="http://host/a.png"><img src="data:image/png;base64,AA"><img src=\'pic%20one.png\'>'
        '<IMG SRC="pic%20one.png"><img src="data:image/gif;base64,">'
    )


@pytest.mark.parametrize(
    "name, mime",
    [
        ("a.PNG", "image/png"),
        ("b.JPG", "image/jpeg"),
        ("c.jpeg", "image/jpeg"),
        ("d.svg", "image/svg+xml"),
        ("e.webp", "image/png"),
    ],
)
def test_image_mime_types(tmp_path, name, mime):
    (tmp_path / name).write_bytes(b"x")
    assert encoder(str(tmp_path / name)) == f"data:{mime};base64,eA=="


def test_non_image_files_are_never_embedded(tmp_path, caplog):
    (tmp_path / "id_rsa").write_text("PRIVATE KEY")
    (tmp_path / "folder.png").mkdir()
    body = "".join(f'<img src="{src}">' for src in ("id_rsa", "/etc/passwd", "/dev/zero", "folder.png", "missing.png"))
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


# ---------------------------------------------------------------- real Notion exports


def convert(tmp_path, text, name="page.md", config=None, encoding="utf-8"):
    """Runs the converter on one document and returns the page text."""
    doc = tmp_path / name
    doc.write_text(text, encoding=encoding)
    out = tmp_path / "out"
    settings = {"output_path": str(out), **(config or {})}
    assert notepress.NotepressConverter({"config": settings}).run(str(doc)) == (True, "notepress 執行成功。")
    return next(out.glob(doc.stem + "*.html")).read_text(encoding="utf-8")


def article(page):
    return page.split("<article>", 1)[1].split("</article>", 1)[0]


PRIVATE = [chr(c) for c in range(0xFDD0, 0xFDF0)]


def no_placeholder_left(html):
    return not any(c in html for c in PRIVATE) and "PLACEHOLDER" not in html


@pytest.mark.parametrize(
    "line, expected",
    [
        ("$f(x)=x^{1/n}$  where $n>1$", "<p>\\(f(x)=x^{1/n}\\)  where \\(n&gt;1\\)</p>"),
        ("`cfg` holds $a$ and `b`", "<p><code>cfg</code> holds \\(a\\) and <code>b</code></p>"),
        ("- $x$ first, then `y`", "<li>\\(x\\) first, then <code>y</code></li>"),
        ("$$E=mc^2$$ is famous", "<p>$$E=mc^2$$ is famous</p>"),
    ],
)
def test_a_formula_or_code_at_the_start_of_a_line_stays_in_its_paragraph(tmp_path, line, expected):
    body = article(convert(tmp_path, f"intro\n\n{line}\n\nlast paragraph\n"))
    assert expected in body
    assert body.index(expected) < body.index("last paragraph")
    assert no_placeholder_left(body)


def test_formulas_in_table_cells_and_headings_stay_in_place(tmp_path):
    body = article(
        convert(tmp_path, "# T\n\n## Rate $r$ and `k`\n\n| a | b |\n|---|---|\n| $x_1$ | `c` |\n| 2 | 3 |\n")
    )
    assert "<td>\\(x_1\\)</td>\n<td><code>c</code></td>" in body
    assert "Rate \\(r\\) and <code>k</code></h2>" in body
    assert no_placeholder_left(body)


@pytest.mark.parametrize(
    "text",
    ["Grants from $20K to $50K per year", "Budget $5K–$50K", "Prices $5 and $6", "from $5,$6 up", "$5/$10 each"],
)
def test_prices_stay_text(text):
    shielded, code, math = notepress.protect_markdown_code_and_math(text)
    assert (shielded, math) == (text, [])


def test_the_page_reads_no_single_dollar_as_math():
    script = notepress.PAGE_TEMPLATE.split("window.MathJax", 1)[1].split("</script>", 1)[0]
    assert "inlineMath: [['\\\\(', '\\\\)']]" in script
    assert "['$', '$']" not in script


def test_price_tiers_keep_every_row_and_no_placeholder_shows(tmp_path):
    doc = (
        "# Plans\n\n| Plan | Cost | Note |\n|---|---|---|\n| Basic | $ | one `a` |\n| Pro | $$ | two $x$ |\n"
        "| Team | $$$ | three |\n| Firm | $$$$ | four |\n\nTiers run from $ to $$$.\n\n"
        "$$\n\\sum_i a_i\n$$\n\nThe end $y$.\n"
    )
    body = article(convert(tmp_path, doc))
    assert no_placeholder_left(body)
    rows = body.split("<tbody>", 1)[1].split("</tbody>", 1)[0]
    assert rows.count("<tr>") == 4
    for cell in (
        "<td>$</td>",
        "<td>$$</td>",
        "<td>$$$</td>",
        "<td>$$$$</td>",
        "<td>one <code>a</code></td>",
        "<td>two \\(x\\)</td>",
    ):
        assert cell in rows
    assert "Tiers run from $ to $$$." in body
    assert "<p>$$\\sum_i a_i$$</p>" in body and "The end \\(y\\)." in body


def test_a_display_formula_never_spans_a_blank_line_or_swallows_a_placeholder():
    text = "Cost $$ per unit.\n\nNext $$x$$ and $a $$y$$ b$ end"
    shielded, _, math = notepress.protect_markdown_code_and_math(text)
    assert [(m[1], m[2]) for m in math] == [("x", True), ("y", True)]
    assert shielded.startswith("Cost $$ per unit.\n\nNext ")
    assert (
        notepress.restore_markdown_code_and_math(shielded, [], math)
        == "Cost $$ per unit.\n\nNext $$x$$ and $a $$y$$ b$ end"
    )


@pytest.mark.parametrize(
    "doc, expected",
    [
        # Alt text and link addresses are attributes: the author's text goes back, escaped.
        ("![chart of $x$ and `y`](a.png)\n", 'alt="chart of $x$ and `y`"'),
        ("[see](https://x.org/$a$b)\n", 'href="https://x.org/$a$b"'),
        # An indented code block is the renderer's own: the text stays as written.
        ("para\n\n    literal $x$ and `y`\n", "<pre><code>literal $x$ and `y`\n</code></pre>"),
        # A fence inside one keeps its lines as written, as the renderer shows them there.
        ("para\n\n    ``` yaml\n    a: 1\n    ```\n", "<pre><code>``` yaml\na: 1\n```\n</code></pre>"),
        (
            'para\r\n\r\n        ~~~~ js title="a.js"\r\n          let a\r\n\r\n        ~~~~\r\n',
            '<pre><code>    ~~~~ js title="a.js"\n      let a\n\n    ~~~~\n</code></pre>',
        ),
        (
            "> q\n>\n>     ```yaml {.numbers}\n>     a: 1\n>     ```\n",
            "<pre><code>```yaml {.numbers}\na: 1\n```\n</code></pre>",
        ),
        ("<!-- note $x$ -->\n\ntext\n", "<!-- note $x$ -->"),
    ],
)
def test_placeholders_outside_text_get_their_original_back(tmp_path, doc, expected):
    body = article(convert(tmp_path, doc, config={"embed_images": False}))
    assert expected in body
    assert no_placeholder_left(body)


@pytest.mark.parametrize(
    "doc, expected",
    [
        # An unclosed "<?" after the table of contents' marker: the renderer once cut the text
        # after it in the wrong place, and the page held U+FDE0 U+FDD2 without the code span.
        ("<?#\n></e\n\n`c`>", "<p>&lt;?#</p>\n<blockquote>\n<p>&lt;/e</p>\n</blockquote>\n<p><code>c</code>&gt;</p>"),
        ("para\n\n    ``` yaml\n    a: 1\n    ```\n", "<p>para</p>\n<pre><code>``` yaml\na: 1\n```\n</code></pre>"),
    ],
)
def test_what_the_author_wrote_reaches_the_page_whole(run_cli, tmp_path, doc, expected):
    (tmp_path / "doc.md").write_bytes(doc.encode())
    result = run_cli("notepress", "-f", "doc.md", "-o", "out")
    assert result.returncode == 0, result
    body = article((tmp_path / "out" / "doc.html").read_text(encoding="utf-8"))
    assert expected in body and no_placeholder_left(body)


def test_a_placeholder_the_renderer_cuts_fails_the_page(tmp_path, monkeypatch, caplog):
    import markdown

    render = markdown.markdown
    # A renderer that loses the lead character of every placeholder.
    monkeypatch.setattr(markdown, "markdown", lambda text, **kw: render(text, **kw).replace("\ufdd0", ""))
    doc = tmp_path / "cut.md"
    doc.write_text("# T\n\nuse `c` here\n", encoding="utf-8")
    converter = notepress.NotepressConverter({"config": {"output_path": str(tmp_path / "out")}})
    assert converter.run(str(doc)) == (False, "共 1 個檔案中有 1 個未產生 HTML 頁面：cut.md")
    assert any(
        m.startswith(f"❌ 處理 {doc} 失敗: Markdown 轉換器截斷了程式碼或公式的佔位字元") for m in caplog.messages
    )
    assert not list((tmp_path / "out").glob("*.html"))


def test_noncharacters_in_the_input_cannot_forge_a_placeholder():
    text = "a \ufdd0\ufde0\ufdd2 b `c`"
    shielded, code, _ = notepress.protect_markdown_code_and_math(text)
    restored = notepress.restore_markdown_code_and_math(shielded, code, [])
    assert restored == "a \ufffd\ufffd\ufffd b <code>c</code>"


@pytest.mark.parametrize(
    "line, expected",
    [
        ("Use \\$PATH and \\$HOME in the shell.", "<p>Use $PATH and $HOME in the shell.</p>"),
        ("$73 *x* 23\\$ left", "<p>$73 <em>x</em> 23$ left</p>"),
        # Inside a formula the escaped dollar is the formula's own.
        ("fee $\\$5 + x$ paid", "<p>fee \\(\\$5 + x\\) paid</p>"),
        # An escaped backslash before a dollar escapes nothing more.
        ("a \\\\\\$ b $x$", "<p>a \\$ b \\(x\\)</p>"),
        # Code keeps what the author wrote.
        ("`\\$x` and more", "<p><code>\\$x</code> and more</p>"),
        ("para\n\n    echo \\$HOME", "<pre><code>echo \\$HOME\n</code></pre>"),
    ],
)
def test_a_backslash_escaped_dollar_is_a_dollar_sign(tmp_path, line, expected):
    body = article(convert(tmp_path, f"intro\n\n{line}\n"))
    assert expected in body
    assert no_placeholder_left(body)


def test_a_fence_inside_a_quote_ends_inside_it(tmp_path):
    doc = (
        "# PHP notes\n\n> Note:\n> ```php\n> echo $a;\n> - not a list\n> - item\n>\n> ```\n> after in quote\n\n"
        "normal text $x$\n\n```js\nlet a = 1;\n```\n\n> > ```\n> > deep\n> > ```\n\n"
        "> ```sh\n> ls\n\nthe quote ended the block\n"
    )
    body = article(convert(tmp_path, doc))
    assert '<pre><code class="language-php">echo $a;\n- not a list\n- item\n</code></pre>' in body
    quote = body.split("<blockquote>", 1)[1].split("</blockquote>", 1)[0]
    assert "Note:" in quote and "after in quote" in quote and "&gt;" not in quote
    assert "<p>normal text \\(x\\)</p>" in body
    assert '<pre><code class="language-js">let a = 1;</code></pre>' in body
    assert "<blockquote>\n<blockquote>\n<pre><code>deep</code></pre>" in body
    assert '<pre><code class="language-sh">ls</code></pre>\n</blockquote>' in body
    assert "<p>the quote ended the block</p>" in body
    assert no_placeholder_left(body)


def test_an_inline_formula_may_wrap_onto_the_next_line(tmp_path):
    doc = (
        "The gamma $\\Gamma(n) = (n-1)!\\quad\nn\\in\\mathbb N$ holds.\n\n"
        "Next $a\n\nb$ stays.\n\n"
        "| k | v |\n|---|---|\n| $x | 1 |\n| y$ | 2 |\n"
    )
    body = article(convert(tmp_path, doc))
    assert "<p>The gamma \\(\\Gamma(n) = (n-1)!\\quad\nn\\in\\mathbb N\\) holds.</p>" in body
    assert "<p>Next $a</p>\n<p>b$ stays.</p>" in body
    assert "<td>$x</td>" in body and "<td>y$</td>" in body


def test_notion_callouts_render_markdown_and_stay_apart(tmp_path):
    doc = (
        "# Notes\n\n<aside>\n💡 **Bold** and a [link](https://x.org)\n\n- one\n- two\n\n</aside>\n"
        "<aside>\n⚠️ second $x$\n</aside>\n\n```html\n<aside>kept</aside>\n```\n"
    )
    page = convert(tmp_path, doc)
    body = article(page)
    assert body.count("<aside>") == 2 and "**" not in body
    assert '<strong>Bold</strong> and a <a href="https://x.org">link</a>' in body
    assert "<p>one</p>" in body and "<p>⚠️ second \\(x\\)</p>" in body
    assert body.index("</aside>") < body.index("second")
    assert "&lt;aside&gt;kept&lt;/aside&gt;" in body
    assert "aside {" in page


def test_a_byte_order_mark_does_not_break_the_first_heading(tmp_path):
    body = article(convert(tmp_path, "# Title\n\nStatus: x\n\n## Part\n", encoding="utf-8-sig"))
    assert '<h1 id="title">Title</h1>' in body
    assert '<a href="#part">Part</a>' in body
    assert "\ufeff" not in body and "Status" not in body


def test_links_to_other_files_and_special_files_are_never_embedded(tmp_path, caplog):
    docs = tmp_path / "docs"
    docs.mkdir()
    (tmp_path / "secret").write_text("root:$6$hash", encoding="utf-8")
    (tmp_path / "real.png").write_bytes(PNG)
    (docs / "shadow.png").symlink_to(tmp_path / "secret")
    (docs / "picture.png").symlink_to(tmp_path / "real.png")
    os.mkfifo(docs / "pipe.png")
    body = '<img src="shadow.png"><img src="picture.png"><img src="pipe.png">'
    out = notepress.embed_images_in_html(body, str(docs / "doc.md"), encoder)
    assert out.startswith('<img src="shadow.png"><img src="data:image/png;base64,')
    assert out.endswith('<img src="pipe.png">')
    assert caplog.text.count("不是圖片檔案") == 2


def test_diagram_text_cannot_break_out_of_its_element():
    label = (
        '<pre><code class="language-mermaid">A["&lt;/div&gt;&lt;img src=x onerror=alert(1)&gt;"] --&gt; B</code></pre>'
    )
    out = notepress.process_mermaid_charts(label)
    assert out == '<div class="mermaid">A["&lt;/div&gt;&lt;img src=x onerror=alert(1)&gt;"] --&gt; B</div>'
    wave = '<pre><code class="language-wavedrom">{ "signal": [{ "name": "&lt;/script&gt;&lt;!--x" }] }</code></pre>'
    out = notepress.process_wavedrom_charts(wave)
    assert out == '<script type="WaveDrom">{ "signal": [{ "name": "<\\/script><\\!--x" }] }</script>'


@pytest.mark.parametrize(
    "setting, message",
    [
        ("input_path: 42", "The setting 'input_path' must be a folder path given as text, not a number (42)."),
        ("output_path: null", "The setting 'output_path' must be a folder path given as text, not null."),
        ("output_path: [a, b]", "The setting 'output_path' must be a folder path given as text, not a list."),
        ("embed_images: 'false'", "The setting 'embed_images' must be true or false, not the text 'false'."),
        ("watermark_enable: {a: 1}", "The setting 'watermark_enable' must be true or false, not a mapping."),
        ("watermark_text: [x]", "The setting 'watermark_text' must be a text, not a list."),
    ],
)
def test_settings_of_the_wrong_type_are_named(run_cli, tmp_path, setting, message):
    write(tmp_path / "cfg.yaml", "config:\n  " + setting + "\n")
    write(tmp_path / "a.md", "text\n")
    result = run_cli("notepress", "-c", "cfg.yaml", "-f", "a.md")
    assert result.returncode == 1, result
    assert "❌ Error: " + message in result.stderr
    assert "Traceback" not in result.stderr and pages(tmp_path) == []


def test_nested_aliases_under_a_path_setting_end_at_once(run_cli, tmp_path):
    bomb = "config:\n  a: &a [x, x, x, x, x, x, x, x, x]\n"
    for level in "bcdefghi":
        previous = chr(ord(level) - 1)
        bomb += f"  {level}: &{level} [*{previous}, *{previous}, *{previous}, *{previous}, *{previous}, *{previous}]\n"
    bomb += "  input_path: [*i, *i, *i, *i, *i, *i]\n"
    write(tmp_path / "cfg.yaml", bomb)
    result = run_cli("notepress", "-c", "cfg.yaml", timeout=30)
    assert result.returncode == 1, result
    # The loader refuses the document before any setting is looked at.
    assert "expands to more than 10 MB through its aliases" in result.stderr


def test_a_path_setting_may_start_at_the_home_folder(run_cli, tmp_path):
    write(tmp_path / "cfg.yaml", "config:\n  output_path: ~/pages\n")
    write(tmp_path / "a.md", "text\n")
    result = run_cli("notepress", "-c", "cfg.yaml", "-f", "a.md", env={"HOME": str(tmp_path)})
    assert result.returncode == 0, result
    assert pages(tmp_path / "pages") == ["a.html"]
    assert not (tmp_path / "~").exists()


@pytest.mark.parametrize(
    "sig, status",
    [
        (signal.SIGINT, 130),  # Ctrl-C: click's "Aborted!", and the status of an interrupt
        (signal.SIGHUP, 129),  # the terminal was closed
        (signal.SIGTERM, 143),  # kill, a service manager
        ([signal.SIGHUP, signal.SIGTERM], 143),  # under nohup SIGHUP stays ignored
    ],
    ids=["SIGINT", "SIGHUP", "SIGTERM", "nohup"],
)
def test_a_signal_at_the_first_question_ends_the_run_and_writes_nothing(tmp_path, sig, status):
    write(tmp_path / "a.md", "text\n")
    ignore_hangup = isinstance(sig, list)
    got, _, err = run_and_signal(
        ["notepress"],
        tmp_path,
        lambda seen: "是否直接使用" in seen,
        sig,
        input=None,
        preexec_fn=(lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)) if ignore_hangup else None,
    )
    assert got == status, err
    assert "Aborted!" in err
    assert "偵測最新 Markdown 檔案時發生異常" not in err
    assert pages(tmp_path) == []


@pytest.mark.parametrize("command", [["notepress", "-f", b"\xff.md"], ["doc-shelf", "-c", b"\xff.yaml"]])
def test_an_argument_that_is_no_utf8_is_refused_by_name_and_the_tools_still_load(tmp_path, command):
    (tmp_path / os.fsdecode(b"\xff.md")).write_text("text\n", encoding="utf-8")
    env = {**os.environ, "PYTHONIOENCODING": "utf-8"}
    result = subprocess.run(
        [os.fsencode(tide_pool_exe()), *(a if isinstance(a, bytes) else a.encode() for a in command)],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        timeout=120,
    )
    err = result.stderr.decode("utf-8", "replace")
    assert result.returncode == 2, err
    assert "No such command" not in err and "could not be loaded" not in err
    assert f"Error: The argument '{command[2].decode('utf-8', 'backslashreplace')}' is not UTF-8 text" in err
    assert sorted(p.name for p in tmp_path.iterdir()) == [os.fsdecode(b"\xff.md")]
