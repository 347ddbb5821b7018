"""tide-pool chartpress: Markdown and Mermaid files of a folder become HTML pages with an index."""

import json
import os
import re
import signal
import stat
import subprocess
import sys
from html import unescape
from pathlib import Path
from urllib.parse import quote, unquote

import pytest

from conftest import SIGNAL_STATUS, assert_run_failed, processes_mentioning, run_and_signal, wait_until_gone
from renderers import make_exe, missing_renderer, write_mmdc_wrapper
from tidepool import chartpress

NO_RENDERER = (
    "Mermaid CLI ('mmdc') is not installed or not in PATH.\n"
    "Please install it via: npm install -g @mermaid-js/mermaid-cli"
)
NOTHING = "No .md or .mmd files were found in the input folder."

# The search path of this machine without any folder that holds an mmdc.
PATH_WITHOUT_MMDC = [d for d in os.environ.get("PATH", "").split(os.pathsep) if d and not (Path(d) / "mmdc").exists()]


def search_path(*dirs):
    return os.pathsep.join([*map(str, dirs), *PATH_WITHOUT_MMDC])


# A stand-in renderer. It records its arguments and then acts on the diagram's text:
# "FAIL" -> exit 3, "NOSVG" -> exit 0 without writing, "EMPTYSVG" -> exit 0 with an empty
# file, "LATIN1SVG" -> exit 0 with a file that is not UTF-8, else an SVG holding the text.
FAKE_MMDC = """#!{python}
import json, os, sys
args = sys.argv[1:]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "calls.jsonl"), "a", encoding="utf-8") as log:
    log.write(json.dumps(args) + "\\n")
text = open(args[1], encoding="utf-8").read()
if "FAIL" in text:
    print("fake mmdc: cannot parse", file=sys.stderr)
    sys.exit(3)
if "NOSVG" in text:
    sys.exit(0)
if "LATIN1SVG" in text:
    open(args[3], "wb").write(b"<svg>caf\\xe9</svg>")
    sys.exit(0)
with open(args[3], "w", encoding="utf-8") as out:
    out.write("" if "EMPTYSVG" in text else "<svg data-fake>" + text + "</svg>")
"""


class FakeRenderer:
    def __init__(self, folder):
        self.folder = folder
        make_exe(folder / "mmdc", FAKE_MMDC.format(python=sys.executable))

    @property
    def calls(self):
        log = self.folder / "calls.jsonl"
        return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()] if log.exists() else []


@pytest.fixture
def fake_mmdc(tmp_path_factory):
    return FakeRenderer(tmp_path_factory.mktemp("fake-bin"))


@pytest.fixture(scope="session")
def real_mmdc(tmp_path_factory):
    """A folder whose mmdc runs the real Mermaid renderer with a Chromium set up for root."""
    problem = missing_renderer()
    if problem:
        pytest.fail(problem)
    return write_mmdc_wrapper(tmp_path_factory.mktemp("real-bin"))


@pytest.fixture
def chart(tmp_path, run_cli):
    """chart(section, bin_dir=None, *extra) writes the configuration and runs the command in tmp_path."""

    def run(section, bin_dir=None, *extra, env=None, timeout=300):
        cfg = tmp_path / "cfg.json"
        cfg.write_text(json.dumps({"config": section}), encoding="utf-8")
        full_env = {"PATH": search_path(*([bin_dir] if bin_dir else []))}
        full_env.update(env or {})
        return run_cli("chartpress", "-c", cfg, *extra, env=full_env, timeout=timeout)

    return run


def files(folder, **named):
    """Creates the named files (text, or bytes) in folder; returns it."""
    folder.mkdir(parents=True, exist_ok=True)
    for name, content in named.items():
        (folder / name).write_bytes(content if isinstance(content, bytes) else content.encode("utf-8"))
    return folder


def index_items(index_html):
    """(href, title) of each index item, in page order, with the section each belongs to."""
    out = []
    for head, body in re.findall(r"<h3>([^<]+)</h3><ul>(.*?)</ul>", index_html):
        for href, icon, title in re.findall(
            r'<li><a href="([^"]*)"><span class="icon">(.)</span> (.*?)</a></li>', body
        ):
            out.append((head, icon, href, title))
    return out


# ---------------------------------------------------------------- command frame


def test_unknown_option_is_a_usage_error(run_cli):
    result = run_cli("chartpress", "--colour")
    assert result.returncode == 2, result
    assert "No such option" in result.stderr


def test_without_markdown_package_even_template_generation_fails(tmp_path, run_cli, without_packages):
    env = without_packages("markdown")
    result = run_cli("chartpress", "--generate-config", env=env)
    assert result.returncode == 1, result
    assert "Missing Python package 'markdown'. Please run: pip install markdown" in result.stderr
    assert result.stdout == ""
    assert not (tmp_path / "config_chartpress_template.json").exists()
    probe = subprocess.run(
        [sys.executable, "-c", "from tidepool import chartpress; print(chartpress.HAS_MD)"],
        env={**os.environ, **env},
        capture_output=True,
        text=True,
    )
    assert probe.stdout == "False\n", probe.stderr


# ---------------------------------------------------------------- run results on the console


def test_missing_keys_take_their_defaults(tmp_path, chart, fake_mmdc):
    files(tmp_path / "data_chartpress", **{"a.md": "# A", "b.mmd": "graph TD"})
    result = chart({}, fake_mmdc.folder)
    assert result.returncode == 0, result
    assert result.stdout == "\n[DONE] Successfully generated documentation in: ./data_chartpress/html_out/index.html\n"
    out = tmp_path / "data_chartpress" / "html_out"
    assert sorted(p.name for p in out.iterdir()) == ["a.html", "b.html", "b.svg", "index.html"]
    assert "<title>Project Documentation</title>" in (out / "index.html").read_text(encoding="utf-8")
    assert "Created output directory: ./data_chartpress/html_out" in result.stderr


@pytest.mark.parametrize(
    "setting, variable, expected",
    [
        (None, None, None),
        (None, "from-env.json", "from-env.json"),
        ("from-setting.json", "from-env.json", "from-setting.json"),
        (None, "-dash.json", "./-dash.json"),
    ],
)
def test_puppeteer_configuration_reaches_the_renderer(tmp_path, chart, fake_mmdc, setting, variable, expected):
    files(tmp_path / "in", **{"d.mmd": "graph TD"})
    section = {"input_folder": "in", "output_folder": "out"}
    if setting:
        section["puppeteer_config"] = setting
    result = chart(section, fake_mmdc.folder, env={"TIDEPOOL_PUPPETEER_CONFIG": variable or ""})
    assert result.returncode == 0, result
    [call] = fake_mmdc.calls
    assert call[4:] == (["-p", expected] if expected else [])


def test_missing_input_folder(tmp_path, chart, fake_mmdc):
    result = chart({"input_folder": "nope", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert result.stdout == "\n[ERROR] Input folder not found: nope\n"
    assert not (tmp_path / "out").exists()


def test_no_renderer_on_path_stops_before_anything_is_written(tmp_path, chart):
    files(tmp_path / "in", **{"only.md": "# only documents"})
    result = chart({"input_folder": "in", "output_folder": "out"})
    assert result.returncode == 1, result
    assert result.stdout == f"\n[ERROR] {NO_RENDERER}\n"
    assert result.stderr.count("Mermaid CLI ('mmdc') is not installed or not in PATH.") == 1
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    "make",
    [
        lambda folder: None,
        lambda folder: (folder / "notes.txt").write_text("not for us"),
        lambda folder: [(folder / n).mkdir() for n in ("sub.md", "sub.mmd")],
        lambda folder: [os.mkfifo(folder / n) for n in ("pipe.md", "pipe.mmd")],
    ],
    ids=["empty", "other-files", "only-folders", "only-fifos"],
)
def test_folder_without_such_files_is_a_warning(tmp_path, chart, fake_mmdc, make):
    (tmp_path / "in").mkdir()
    make(tmp_path / "in")
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder, timeout=60)
    assert result.returncode == 0, result
    assert result.stdout == f"\n[WARNING] {NOTHING}\n"
    assert (tmp_path / "out").is_dir()
    assert not (tmp_path / "out" / "index.html").exists()
    assert fake_mmdc.calls == []


@pytest.mark.parametrize(
    "section, message",
    [
        ({"input_folder": "in/a.md", "output_folder": "out"}, "Not a directory"),
        ({"input_folder": "in", "output_folder": "in/a.md/out"}, "in/a.md"),
        (
            {"input_folder": 5, "output_folder": "out"},
            "The setting 'input_folder' must be a folder path given as text, not int",
        ),
        (
            {"input_folder": "in", "output_folder": ["out"]},
            "The setting 'output_folder' must be a folder path given as text, not list",
        ),
        (
            {"input_folder": "in", "output_folder": "out", "doc_titles": ["a.md"]},
            "The setting 'doc_titles' must map file names to titles",
        ),
    ],
    ids=["input-is-a-file", "output-under-a-file", "input-not-text", "output-not-text", "titles-not-a-mapping"],
)
def test_unusable_settings_end_with_an_error_line(tmp_path, chart, fake_mmdc, section, message):
    files(tmp_path / "in", **{"a.md": "# A"})
    result = chart(section, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert result.stdout.startswith("\n[ERROR] ")
    assert message in result.stdout
    assert "Traceback" not in result.stderr


@pytest.mark.parametrize("section", [5, None, ["input_folder"]])
def test_config_section_that_is_not_a_mapping(chart, fake_mmdc, section):
    result = chart(section, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert "The 'config' section must be a mapping of settings" in result.stderr
    assert "Traceback" not in result.stderr


# ---------------------------------------------------------------- the real renderer


def test_real_renderer_builds_the_site(tmp_path, chart, real_mmdc):
    files(
        tmp_path / "in",
        **{
            "flow one.mmd": "graph TD\n  A[Start] --> B[Finish]\n",
            "seq.mmd": "sequenceDiagram\n  Alice->>Bob: Hello Bob\n",
            "README.md": "# Guide\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```python\nx = {1: 2}\n```\n",
        },
    )
    result = chart(
        {
            "input_folder": "in",
            "output_folder": "site/out",
            "index_title": "My <i>Docs</i>",
            "doc_titles": {"README.md": "Read Me"},
            "chart_titles": {"seq.mmd": "Greeting"},
        },
        real_mmdc,
    )
    assert result.returncode == 0, result
    # The renderer's own output is kept for debugging (PYCLI_DEBUG=1).
    assert result.stdout == "\n[DONE] Successfully generated documentation in: site/out/index.html\n"
    out = tmp_path / "site" / "out"

    for base, label in [("flow one", "Finish"), ("seq", "Hello Bob")]:
        svg = (out / f"{base}.svg").read_text(encoding="utf-8")
        assert svg.startswith("<svg") and label in svg
        page = (out / f"{base}.html").read_text(encoding="utf-8")
        assert svg in page  # the drawing is inline
        assert '<a href="index.html" class="back-btn">← Back to Index</a>' in page
    assert "<title>Greeting</title>" in (out / "seq.html").read_text(encoding="utf-8")

    readme = (out / "README.html").read_text(encoding="utf-8")
    assert "<title>Read Me</title>" in readme and '<div class="title-text">Read Me</div>' in readme
    assert "<table>" in readme and "<td>1</td>" in readme
    assert '<pre><code class="language-python">x = {1: 2}' in readme

    index = (out / "index.html").read_text(encoding="utf-8")
    assert "<title>My &lt;i&gt;Docs&lt;/i&gt;</title>" in index and "<h2>📁 My &lt;i&gt;Docs&lt;/i&gt;</h2>" in index
    listing = sorted(n for n in os.listdir(tmp_path / "in") if n.endswith(".mmd"))
    charts = [("Flow Charts", "📊", quote(n[:-4] + ".html"), "Greeting" if n == "seq.mmd" else n[:-4]) for n in listing]
    assert index_items(index) == [("Documentation", "📘", "README.html", "Read Me"), *charts]
    assert index.index("<h3>Documentation</h3>") < index.index("<h3>Flow Charts</h3>")


def test_real_renderer_errors_fail_their_diagrams(tmp_path, chart, real_mmdc):
    """A pie or gitGraph line without its ":" makes the renderer draw its error picture and
    exit 0; a flowchart that cannot be parsed makes it exit 1 with a message and a stack trace."""
    files(
        tmp_path / "in",
        **{
            "good.mmd": "graph TD\n  A[Start] --> B[Finish]\n",
            "pie.mmd": 'pie title Pets\n    "Dogs" 386\n    "Cats" : 85\n',
            "git.mmd": "gitGraph\n    commit\n    branch develop\n    merge main\n    commit tag v1\n",
            "flow.mmd": "graph TD\n  A --> \n  B -->> [[\n",
        },
    )
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "pie.html").write_text("page of an earlier run", encoding="utf-8")
    result = chart({"input_folder": "in", "output_folder": "out"}, real_mmdc)
    assert result.returncode == 1, result
    last = result.stdout.strip().splitlines()[-1]
    assert last.startswith("[ERROR] 3 of 4 files failed: ")
    assert sorted(last.split(": ", 1)[1].split(", ")) == ["flow.mmd", "git.mmd", "pie.mmd"]
    for name in ("pie.mmd", "git.mmd"):
        assert (
            f"Failed to convert {name}: mmdc drew its error picture instead of the diagram: Syntax error in text"
            in (result.stderr)
        )
    # Where and what, with the marker under the place; not the renderer's stack trace.
    message = result.stderr.split("Failed to convert flow.mmd: mmdc exited with status 1: ", 1)[1].splitlines()
    assert message[0] == "Error: Parse error on line 3:"
    assert message[1].startswith("...") and set(message[2]) == {"-", "^"}
    assert message[3].startswith("Expecting ")
    assert "parseError" not in result.stderr and " at " not in result.stderr
    out = tmp_path / "out"
    assert sorted(p.name for p in out.iterdir()) == ["good.html", "good.svg", "index.html"]
    index = (out / "index.html").read_text(encoding="utf-8")
    assert [href for _, _, href, _ in index_items(index)] == ["good.html"]


# ---------------------------------------------------------------- per-file failures


def test_failed_document_between_two_good_ones(tmp_path, chart, fake_mmdc):
    inputs = files(tmp_path / "in", **{"a.md": "# A", "b.md": b"# B \xff", "c.md": "# C"})
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert result.stdout.endswith("\n[ERROR] 1 of 3 files failed: b.md\n")
    assert result.stderr.count("Failed to process") == 1
    assert "Failed to process b.md: 'utf-8' codec can't decode" in result.stderr
    good = sorted(n for n in os.listdir(inputs) if n != "b.md")
    index = (tmp_path / "out" / "index.html").read_text(encoding="utf-8")
    assert [href for _, _, href, _ in index_items(index)] == [n[:-3] + ".html" for n in good]
    assert not (tmp_path / "out" / "b.html").exists()
    assert index.endswith("</ul>\n    \n</body>\n</html>\n")  # no Flow Charts section


def test_failed_render_between_two_good_ones(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"a.mmd": "graph A", "bad.mmd": "FAIL", "c.mmd": "graph C"})
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert result.stdout.endswith("\n[ERROR] 1 of 3 files failed: bad.mmd\n")
    # The renderer's first line on its error stream says why.
    assert "Failed to convert bad.mmd: mmdc exited with status 3: fake mmdc: cannot parse" in result.stderr
    out = tmp_path / "out"
    assert sorted(p.name for p in out.iterdir()) == ["a.html", "a.svg", "c.html", "c.svg", "index.html"]
    index = (out / "index.html").read_text(encoding="utf-8")
    assert sorted(href for _, _, href, _ in index_items(index)) == ["a.html", "c.html"]
    assert "<body>\n    <h2>📁 Project Documentation</h2>\n    \n    <h3>Flow Charts</h3>" in index


@pytest.mark.parametrize(
    "source, why",
    [
        ("NOSVG", "mmdc reported success but wrote no SVG file at out/a.svg"),
        ("EMPTYSVG", "mmdc reported success but wrote an empty SVG file at out/a.svg"),
        ("LATIN1SVG", "mmdc wrote an SVG file that cannot be read at out/a.svg: "),
    ],
    ids=["no-svg", "empty-svg", "svg-not-utf8"],
)
def test_renderer_success_without_a_picture_fails_that_file_alone(tmp_path, chart, fake_mmdc, source, why):
    """As a renderer that exits non-zero: the other files and the index are done."""
    files(tmp_path / "in", **{"a.mmd": source, "b.mmd": "graph B", "c.md": "# C"})
    out = files(tmp_path / "out", **{"a.html": "the page of an earlier run"})
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert_run_failed(result, "stdout", "[ERROR] 1 of 3 files failed: a.mmd")
    assert f"Failed to convert a.mmd: {why}" in result.stderr
    assert [args[1] for args in fake_mmdc.calls] == [os.path.join("in", "a.mmd"), os.path.join("in", "b.mmd")]
    assert sorted(p.name for p in out.iterdir()) == ["b.html", "b.svg", "c.html", "index.html"]
    index = (out / "index.html").read_text(encoding="utf-8")
    assert [href for _, _, href, _ in index_items(index)] == ["c.html", "b.html"]
    assert "<svg data-fake>graph B</svg>" in (out / "b.html").read_text(encoding="utf-8")


def test_stale_svg_is_removed_before_rendering(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"broken.mmd": "FAIL", "ok.mmd": "graph OK"})
    out = files(
        tmp_path / "out",
        **{
            "broken.svg": "<svg>STALE broken</svg>",
            "ok.svg": "<svg>STALE ok</svg>",
            "gone.html": "page of a file removed since the last run",
        },
    )
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert result.stdout.endswith("\n[ERROR] 1 of 2 files failed: broken.mmd\n")
    assert not (out / "broken.svg").exists()
    assert not (out / "broken.html").exists()
    assert (out / "ok.svg").read_text(encoding="utf-8") == "<svg data-fake>graph OK</svg>"
    index = (out / "index.html").read_text(encoding="utf-8")
    assert [href for _, _, href, _ in index_items(index)] == ["ok.html"]
    assert (out / "gone.html").exists()  # pages of earlier runs stay, unlisted


def test_stale_svg_never_passes_for_a_missing_drawing(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"ghost.mmd": "NOSVG"})
    out = files(tmp_path / "out", **{"ghost.svg": "<svg>STALE ghost</svg>"})
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert "Failed to convert ghost.mmd: mmdc reported success but wrote no SVG file" in result.stderr
    assert not (out / "ghost.svg").exists()
    assert not (out / "ghost.html").exists()


def test_stale_svg_that_cannot_be_removed_fails_that_diagram(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"d.mmd": "graph D", "e.mmd": "graph E"})
    (tmp_path / "out" / "d.svg").mkdir(parents=True)  # a folder where the drawing should go
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert result.stdout.endswith("\n[ERROR] 1 of 2 files failed: d.mmd\n")
    assert "Failed to convert d.mmd: cannot remove the SVG file of an earlier run" in result.stderr
    assert [args[1] for args in fake_mmdc.calls] == [os.path.join("in", "e.mmd")]
    index = (tmp_path / "out" / "index.html").read_text(encoding="utf-8")
    assert [href for _, _, href, _ in index_items(index)] == ["e.html"]


# ---------------------------------------------------------------- names, titles and escaping


def test_file_names_reach_the_renderer_unchanged(tmp_path, chart, fake_mmdc):
    names = ["two words.mmd", 'it\'s "quoted".mmd', "$(touch pwned).mmd", "semi;`echo x` & more.mmd"]
    files(tmp_path / "in", **{n: "graph TD" for n in names})
    result = chart({"input_folder": "in", "output_folder": "out dir"}, fake_mmdc.folder)
    assert result.returncode == 0, result
    expected = {n: ["-i", os.path.join("in", n), "-o", os.path.join("out dir", n[:-4] + ".svg")] for n in names}
    assert sorted(map(tuple, fake_mmdc.calls)) == sorted(map(tuple, expected.values()))
    assert not list(tmp_path.rglob("pwned"))
    for n in names:
        assert (tmp_path / "out dir" / (n[:-4] + ".html")).exists()


def test_titles_are_text_whether_from_file_names_or_configured(tmp_path, chart, fake_mmdc):
    files(
        tmp_path / "in",
        **{
            'a<b>&"c".md': "# text",
            "x'y.mmd": "graph",
            "configured.md": "# c",
            "shown.mmd": "graph",
        },
    )
    result = chart(
        {
            "input_folder": "in",
            "output_folder": "out",
            "doc_titles": {"configured.md": "<em>Doc</em> &amp; more"},
            "chart_titles": {"shown.mmd": "<b>Chart</b>"},
        },
        fake_mmdc.folder,
    )
    assert result.returncode == 0, result
    out = tmp_path / "out"

    page = (out / 'a<b>&"c".html').read_text(encoding="utf-8")
    assert "<title>a&lt;b&gt;&amp;&quot;c&quot;</title>" in page
    assert '<div class="title-text">a&lt;b&gt;&amp;&quot;c&quot;</div>' in page
    assert "<title>x&#x27;y</title>" in (out / "x'y.html").read_text(encoding="utf-8")
    configured = (out / "configured.html").read_text(encoding="utf-8")
    assert '<div class="title-text">&lt;em&gt;Doc&lt;/em&gt; &amp;amp; more</div>' in configured
    assert "<title>&lt;b&gt;Chart&lt;/b&gt;</title>" in (out / "shown.html").read_text(encoding="utf-8")

    index = (out / "index.html").read_text(encoding="utf-8")
    assert (
        '<li><a href="a%3Cb%3E%26%22c%22.html"><span class="icon">📘</span> a&lt;b&gt;&amp;&quot;c&quot;</a></li>'
        in index
    )
    assert '<li><a href="x%27y.html"><span class="icon">📊</span> x&#x27;y</a></li>' in index
    assert '<span class="icon">📘</span> &lt;em&gt;Doc&lt;/em&gt; &amp;amp; more</a></li>' in index
    assert '<span class="icon">📊</span> &lt;b&gt;Chart&lt;/b&gt;</a></li>' in index


def test_names_extensions_and_title_lookup(tmp_path, chart, fake_mmdc):
    # Hidden names, office owner files and AppleDouble files are no documents (the shared listing rules).
    leftovers = {".md": "# dot", "~$UPPER.MD": "owner", "._x.tar.md": "\0\5apple", "._Flow.MMD": "\0\5apple"}
    files(tmp_path / "in", **{"UPPER.MD": "# up", "x.tar.md": "# tar", "Flow.MMD": "graph", **leftovers})
    result = chart(
        {
            "input_folder": "in",
            "output_folder": "out",
            "doc_titles": {"UPPER.md": "not this one", "x.tar.md": "Tarball"},
            "chart_titles": {"Flow.MMD": "Exact"},
        },
        fake_mmdc.folder,
    )
    assert result.returncode == 0, result
    out = tmp_path / "out"
    assert sorted(p.name for p in out.iterdir()) == [
        "Flow.html",
        "Flow.svg",
        "UPPER.html",
        "index.html",
        "x.tar.html",
    ]
    assert "<title>UPPER</title>" in (out / "UPPER.html").read_text(encoding="utf-8")
    assert "<title>Tarball</title>" in (out / "x.tar.html").read_text(encoding="utf-8")
    assert "<title>Exact</title>" in (out / "Flow.html").read_text(encoding="utf-8")
    assert "._Flow.MMD" not in [os.path.basename(args[1]) for args in fake_mmdc.calls]


def test_placeholder_text_in_inputs_stays_literal(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"doc.md": "Use {title} and {body_content} here.", "d.mmd": "graph {title}"})
    result = chart({"input_folder": "in", "output_folder": "out", "index_title": "{md_section}"}, fake_mmdc.folder)
    assert result.returncode == 0, result
    out = tmp_path / "out"
    assert "<p>Use {title} and {body_content} here.</p>" in (out / "doc.html").read_text(encoding="utf-8")
    assert "<svg data-fake>graph {title}</svg>" in (out / "d.html").read_text(encoding="utf-8")
    assert "<h2>📁 {md_section}</h2>" in (out / "index.html").read_text(encoding="utf-8")


def test_trailing_slash_in_output_folder(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"a.md": "# A"})
    result = chart({"input_folder": "in", "output_folder": "out/"}, fake_mmdc.folder)
    assert result.stdout == "\n[DONE] Successfully generated documentation in: out//index.html\n"
    assert (tmp_path / "out" / "index.html").exists()


# ---------------------------------------------------------------- the tool object for callers


def test_converter_settings_and_defaults():
    conv = chartpress.MermaidConverter({"index_title": "", "doc_titles": {"a.md": "A"}})
    assert conv.conf == {"index_title": "", "doc_titles": {"a.md": "A"}}
    assert (conv.input_folder, conv.output_folder) == ("./data_chartpress", "./data_chartpress/html_out")
    assert conv.index_title == ""  # a present key is used unchanged
    assert (conv.doc_titles, conv.chart_titles) == ({"a.md": "A"}, {})


def test_converter_run_from_python(tmp_path, monkeypatch, fake_mmdc, caplog):
    monkeypatch.setenv("PATH", search_path(fake_mmdc.folder))
    files(tmp_path / "in", **{"a.md": "# A", "b.mmd": "graph B"})
    conv = chartpress.MermaidConverter(
        {"input_folder": str(tmp_path / "in"), "output_folder": str(tmp_path / "new" / "out")}
    )
    assert conv._check_mmdc() is True
    with caplog.at_level("INFO"):
        ok, message = conv.run()
    assert ok is True
    assert message == f"Successfully generated documentation in: {tmp_path / 'new' / 'out'}/index.html"
    assert f"Created output directory: {tmp_path / 'new' / 'out'}" in caplog.messages
    assert "Processing Markdown: a.md -> a" in caplog.messages
    assert "Converting diagram: b.mmd -> b ..." in caplog.messages
    # a second run re-lists the folder and starts with empty link lists
    (tmp_path / "in" / "a.md").unlink()
    ok, _ = conv.run()
    index = (tmp_path / "new" / "out" / "index.html").read_text(encoding="utf-8")
    assert [href for _, _, href, _ in index_items(index)] == ["b.html"]
    assert (tmp_path / "new" / "out" / "a.html").exists()  # not deleted, just no longer listed


def test_converter_without_renderer_raises(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", search_path())
    conv = chartpress.MermaidConverter(
        {"input_folder": str(tmp_path / "missing"), "output_folder": str(tmp_path / "out")}
    )
    assert conv._check_mmdc() is False
    with pytest.raises(Exception, match=re.escape(NO_RENDERER)):
        conv.run()
    assert not (tmp_path / "out").exists()


def test_templates_hold_their_placeholders():
    page, index = chartpress.PAGE_TEMPLATE, chartpress.INDEX_TEMPLATE
    assert page.startswith(
        '\n<!DOCTYPE html>\n<html>\n<head>\n    <meta charset="UTF-8">\n    <title>{title}</title>\n'
    )
    assert page.endswith("</body>\n</html>\n")
    assert (page.count("{title}"), page.count("{body_content}")) == (2, 1)
    assert "\n        {body_content}\n" in page
    assert index.startswith("\n<!DOCTYPE html>\n<html>\n<head>\n")
    assert index.endswith(
        "<body>\n    <h2>📁 {index_title}</h2>\n    {md_section}\n    {chart_section}\n</body>\n</html>\n"
    )
    assert index.count("{index_title}") == 2


# ---------------------------------------------------------------- careless and hostile use


@pytest.mark.parametrize(
    "inputs, make_out, errors",
    [
        ({"only.mmd": "FAIL"}, None, ["Failed to convert only.mmd: mmdc exited with status 3"]),
        (
            {"a.md": "# A", "b.mmd": "graph B"},
            lambda out: out.write_text("a file"),
            ["Failed to process a.md: [Errno 20] Not a directory: 'out/a.html'", "Failed to convert b.mmd: "],
        ),
    ],
    ids=["only-diagram-broken", "output-is-a-file"],
)
def test_run_where_every_file_failed_is_an_error(tmp_path, chart, fake_mmdc, inputs, make_out, errors):
    files(tmp_path / "in", **inputs)
    if make_out:
        make_out(tmp_path / "out")
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    count = (
        "the only .md or .mmd file in the input folder failed (see the error above)"
        if len(inputs) == 1
        else f"all {len(inputs)} .md and .mmd files in the input folder failed (see the errors above)"
    )
    assert result.stdout == f"\n[ERROR] No page was produced: {count}.\n"
    for error in errors:
        assert error in result.stderr
    assert ".tmp" not in result.stderr  # errors name the page, not the hidden temporary file


def test_failed_rerender_takes_the_old_drawing_off_show(tmp_path, chart, fake_mmdc):
    inputs = files(tmp_path / "in", **{"x.mmd": "graph OLD", "y.mmd": "graph Y", "doc.md": "# doc"})
    section = {"input_folder": "in", "output_folder": "out"}
    assert chart(section, fake_mmdc.folder).returncode == 0
    out = tmp_path / "out"
    assert "graph OLD" in (out / "x.html").read_text(encoding="utf-8")

    files(inputs, **{"x.mmd": "FAIL"})
    result = chart(section, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert result.stdout.endswith("\n[ERROR] 1 of 3 files failed: x.mmd\n")
    assert not (out / "x.svg").exists() and not (out / "x.html").exists()
    assert "Removed the page of an earlier run: out/x.html" in result.stderr
    index = (out / "index.html").read_text(encoding="utf-8")
    assert sorted(href for _, _, href, _ in index_items(index)) == ["doc.html", "y.html"]

    # A renderer that reports success but writes nothing ends the run; the old page goes too.
    files(inputs, **{"y.mmd": "NOSVG"})
    result = chart(section, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert not (out / "y.html").exists()


def test_failed_diagram_named_index_leaves_the_earlier_index(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"index.mmd": "FAIL"})
    out = files(tmp_path / "out", **{"index.html": "the index of an earlier run"})
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert (out / "index.html").read_text(encoding="utf-8") == "the index of an earlier run"


def test_index_links_open_their_files_whatever_the_name(tmp_path, chart, fake_mmdc):
    names = ["#frag?q=1&b=2.md", "100%25 done.md", "javascript:alert(1).md", "naïve 文件.md", "a\"b'c<d>.mmd"]
    files(tmp_path / "in", **{n: "# x" if n.endswith(".md") else "graph" for n in names})
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 0, result
    index = (tmp_path / "out" / "index.html").read_text(encoding="utf-8")
    hrefs = [href for _, _, href, _ in index_items(index)]
    assert sorted(unquote(unescape(h)) for h in hrefs) == sorted(os.path.splitext(n)[0] + ".html" for n in names)
    for href in hrefs:
        assert re.fullmatch(r"[A-Za-z0-9._~%-]+\.html", href), href  # no scheme, query, fragment or raw "%"
        assert (tmp_path / "out" / unquote(href)).is_file()


def test_paths_beginning_with_a_dash_reach_the_renderer_as_paths(tmp_path, chart, real_mmdc):
    files(tmp_path / "-in", **{"x.mmd": "graph TD\n  A[Dash] --> B[Folders]\n"})
    result = chart({"input_folder": "-in", "output_folder": "-out"}, real_mmdc)
    assert result.returncode == 0, result
    assert "Folders" in (tmp_path / "-out" / "x.svg").read_text(encoding="utf-8")
    assert "Folders" in (tmp_path / "-out" / "x.html").read_text(encoding="utf-8")
    assert not (tmp_path / "ut").exists() and not (tmp_path / "n").exists()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_while_rendering_ends_the_renderer_and_its_browser(tmp_path, real_mmdc, sig):
    files(tmp_path / "in", **{f"d{i}.mmd": f"graph TD\n  A{i} --> B{i}\n" for i in range(4)})
    (tmp_path / "cfg.json").write_text(json.dumps({"config": {"input_folder": "in", "output_folder": "out"}}))
    tmp = tmp_path / "tmp"  # the renderer's own temporary folder is made in here
    tmp.mkdir()

    def browser_is_up(_):  # a Chromium of the renderer runs, its profile in our temporary folder
        names = []
        for pid in processes_mentioning(str(tmp)):
            try:
                names.append(Path(f"/proc/{pid}/comm").read_text())
            except OSError:
                pass  # ended meanwhile
        return any("chrom" in name for name in names)

    status, _, err = run_and_signal(
        ["chartpress", "-c", "cfg.json"],
        tmp_path,
        browser_is_up,
        sig,
        env={"PATH": search_path(real_mmdc), "TMPDIR": str(tmp)},
    )
    assert status == SIGNAL_STATUS[sig], err
    assert wait_until_gone(processes_mentioning(str(tmp))) == []  # no browser left running on its own
    assert list(tmp.iterdir()) == []


def test_fifo_in_the_input_folder_is_left_alone(tmp_path, chart, fake_mmdc):
    inputs = files(tmp_path / "in", **{"good.md": "# good", "flow.mmd": "graph G"})
    os.mkfifo(inputs / "pipe.md")
    os.mkfifo(inputs / "pipe.mmd")  # the fake renderer reads its input: it would wait forever
    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder, timeout=60)
    assert result.returncode == 0, result
    index = (tmp_path / "out" / "index.html").read_text(encoding="utf-8")
    assert [href for _, _, href, _ in index_items(index)] == ["good.html", "flow.html"]
    assert [os.path.basename(args[1]) for args in fake_mmdc.calls] == ["flow.mmd"]


def test_rewritten_pages_keep_what_the_user_set_on_them(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"private.md": "# new", "locked.md": "# new", "linked.md": "# new"})
    out = files(tmp_path / "out", **{"private.html": "old", "locked.html": "old"})
    published = files(tmp_path / "published", **{"linked.html": "old"})
    (out / "private.html").chmod(0o600)
    (out / "locked.html").chmod(0o444)
    (out / "linked.html").symlink_to(published / "linked.html")

    result = chart({"input_folder": "in", "output_folder": "out"}, fake_mmdc.folder)
    assert result.returncode == 1, result
    assert result.stdout.endswith("\n[ERROR] 1 of 3 files failed: locked.md\n")
    assert stat.S_IMODE((out / "private.html").stat().st_mode) == 0o600
    assert "new" in (out / "private.html").read_text(encoding="utf-8")
    assert (out / "locked.html").read_text(encoding="utf-8") == "old"
    assert stat.S_IMODE((out / "locked.html").stat().st_mode) == 0o444
    assert (
        "Failed to process locked.md: [Errno 13] The file is read-only and was left unchanged: 'out/locked.html'"
        in result.stderr
    )
    assert (out / "linked.html").is_symlink()
    assert "new" in (published / "linked.html").read_text(encoding="utf-8")
    assert sorted(p.name for p in published.iterdir()) == ["linked.html"]  # no temporary file left beside it
    index = (out / "index.html").read_text(encoding="utf-8")
    assert sorted(href for _, _, href, _ in index_items(index)) == ["linked.html", "private.html"]


def test_edited_template_is_kept_as_a_numbered_backup(tmp_path, run_cli):
    template = tmp_path / "config_chartpress_template.json"
    assert run_cli("chartpress", "--generate-config").returncode == 0
    fresh = template.read_text(encoding="utf-8")
    result = run_cli("chartpress", "--generate-config")  # unchanged: nothing to keep
    assert result.returncode == 0 and result.stderr == "", result
    for n, backup in enumerate(["config_chartpress_template.json.bak", "config_chartpress_template.json.1.bak"]):
        template.write_text(f'{{"config": {{"input_folder": "mine-{n}"}}}}', encoding="utf-8")
        result = run_cli("chartpress", "--generate-config")
        assert result.returncode == 0, result
        assert f"kept as {tmp_path / backup}" in result.stderr
        assert (tmp_path / backup).read_text(encoding="utf-8") == f'{{"config": {{"input_folder": "mine-{n}"}}}}'
        assert template.read_text(encoding="utf-8") == fresh


@pytest.mark.parametrize("target", ["/dev/zero", "fifo"])
def test_configuration_that_is_not_a_regular_file(tmp_path, run_cli, fake_mmdc, target):
    if target == "fifo":
        os.mkfifo(tmp_path / "fifo")
    result = run_cli("chartpress", "-c", target, env={"PATH": search_path(fake_mmdc.folder)}, timeout=60)
    assert result.returncode == 1, result
    assert f"not a regular file: {target}" in result.stderr
    assert "Traceback" not in result.stderr


def test_configuration_with_a_byte_order_mark(tmp_path, run_cli, fake_mmdc):
    files(tmp_path / "in", **{"a.md": "# A"})
    (tmp_path / "cfg.json").write_bytes(
        b"\xef\xbb\xbf" + json.dumps({"config": {"input_folder": "in", "output_folder": "out"}}).encode()
    )
    result = run_cli("chartpress", "-c", "cfg.json", env={"PATH": search_path(fake_mmdc.folder)})
    assert result.returncode == 0, result
    assert (tmp_path / "out" / "a.html").exists()


def test_null_titles_are_taken_as_absent(tmp_path, chart, fake_mmdc):
    files(tmp_path / "in", **{"a.md": "# A", "b.mmd": "graph B"})
    result = chart(
        {
            "input_folder": "in",
            "output_folder": "out",
            "index_title": None,
            "doc_titles": {"a.md": None},
            "chart_titles": None,
        },
        fake_mmdc.folder,
    )
    assert result.returncode == 0, result
    out = tmp_path / "out"
    assert "<title>Project Documentation</title>" in (out / "index.html").read_text(encoding="utf-8")
    assert "<title>a</title>" in (out / "a.html").read_text(encoding="utf-8")
    assert "<title>b</title>" in (out / "b.html").read_text(encoding="utf-8")
    assert not any("None" in p.read_text(encoding="utf-8") for p in out.glob("*.html"))
