"""The tide-pool program as a user meets it: version, help, -h, python -m, loading cost."""

import importlib.metadata
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import COMMANDS

TOOLS = COMMANDS
HEAVY = ["pandas", "numpy", "pypdf", "openpyxl", "pptx", "PIL", "markdown", "python_calamine", "xlsxwriter"]


def words(text):
    return " ".join(text.split())


@pytest.mark.parametrize("option", ["--version", "-V"])
def test_version(run_cli, option):
    result = run_cli(option)
    assert result.returncode == 0, result
    assert result.stdout == f"tide-pool, version {importlib.metadata.version('tide-pool')}\n"


@pytest.mark.parametrize("args", [[], *([tool] for tool in TOOLS)])
def test_short_help_option_is_help(run_cli, args):
    long = run_cli(*args, "--help")
    assert long.returncode == 0, long
    assert run_cli(*args, "-h").stdout == long.stdout
    assert "-h, --help" in long.stdout


def test_listing_shows_every_tool_with_its_whole_description(run_cli):
    listing = run_cli("--help").stdout.split("Commands:", 1)[1]
    names = [line.split()[0] for line in listing.splitlines() if line.startswith("  ") and line[2] != " "]
    assert names == sorted(TOOLS)  # every tool, and nothing else
    commands = words(listing)
    assert "..." not in commands
    for tool in TOOLS:
        help_text = run_cli(tool, "--help").stdout
        # The description is the help's first paragraph after the usage line.
        description = words(help_text.split("\n\n")[1])
        assert f"{tool} {description}" in commands, (tool, description)


@pytest.mark.parametrize("tool", TOOLS)
def test_tool_help_ends_with_examples_and_names_what_it_uses(run_cli, tool):
    text = run_cli(tool, "--help").stdout
    tail = text.rsplit("Examples:", 1)
    assert len(tail) == 2, text
    examples = [line.strip() for line in tail[1].splitlines() if line.strip().startswith(f"tide-pool {tool}")]
    assert len(examples) >= 2, text
    used = tail[0]
    assert "Environment:" in used or "no environment variable" in used, text
    assert "Outside programs:" in used or "No outside program" in used, text


def test_the_readme_names_each_tool_once():
    """One row a tool in the opening table and one section a tool, in the order of the tool list."""
    readme = (Path(__file__).resolve().parents[1] / "README.md").read_text(encoding="utf-8")
    table = readme.split("| command | what it does |\n|---|---|\n", 1)[1].split("\n\n", 1)[0]
    assert [re.fullmatch(r"\| `([^`]+)` \| .+ \|", row)[1] for row in table.splitlines()] == TOOLS
    headings = re.findall(r"^## (\S+)$", readme, flags=re.M)
    assert [h for h in headings if h in TOOLS] == TOOLS


def test_python_m_tidepool_runs_the_program(tmp_path):
    version = subprocess.run([sys.executable, "-m", "tidepool", "-V"], capture_output=True, text=True, cwd=tmp_path)
    assert version.returncode == 0, version.stderr
    assert version.stdout.startswith("tide-pool, version ")
    made = subprocess.run(
        [sys.executable, "-m", "tidepool", "order-match", "--generate-config"],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    assert made.returncode == 0, made.stderr
    assert json.loads((tmp_path / "config_order_match_template.json").read_text(encoding="utf-8"))["config"]


def test_loading_every_tool_imports_no_heavy_library():
    modules = [tool.replace("-", "_") for tool in TOOLS]
    code = (
        "import importlib, sys\n"
        f"for name in {modules!r}: importlib.import_module('tidepool.' + name)\n"
        f"print(' '.join(m for m in {HEAVY!r} if m in sys.modules))\n"
    )
    probe = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout == "\n"


def test_heavy_libraries_come_at_first_use():
    code = (
        "import sys\n"
        "from tidepool import slide_crop, order_match, claim_sorter\n"
        "import pptx, PIL.Image, pandas, openpyxl\n"
        "print(slide_crop.Presentation is pptx.Presentation, slide_crop.Image is PIL.Image,\n"
        "      order_match.pd is pandas, claim_sorter.load_workbook is openpyxl.load_workbook)\n"
        "try:\n"
        "    slide_crop.nothing_like_this\n"
        "except AttributeError as e:\n"
        "    print(e)\n"
    )
    probe = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout == ("True True True True\nmodule 'tidepool.slide_crop' has no attribute 'nothing_like_this'\n")


def test_a_broken_package_breaks_only_its_tool_and_shows_its_own_error(tmp_path, run_cli):
    broken = tmp_path / "broken" / "pptx"
    broken.mkdir(parents=True)
    (broken / "__init__.py").write_text("raise ImportError('pptx broken')\n", encoding="utf-8")
    env = {"PYTHONPATH": str(broken.parent)}

    # Every tool still loads and answers; the others run.
    assert run_cli("--help", env=env).returncode == 0
    assert run_cli("slide-crop", "--help", env=env).returncode == 0
    assert run_cli("slide-crop", "--generate-config", env=env).returncode == 0
    made = run_cli("order-match", "--generate-config", env=env)
    assert made.returncode == 0, made
    assert "pptx" not in made.stderr

    # slide-crop fails at its first use of python-pptx, with the package's own error.
    (tmp_path / "deck.pptx").write_bytes(b"not really a deck")
    result = run_cli("slide-crop", env=env, timeout=120)
    assert result.returncode != 0, result
    assert "pptx broken" in result.stdout + result.stderr


def test_a_missing_package_clears_its_flag(without_packages):
    env = {**os.environ, **without_packages("openpyxl", "pypdf")}
    code = (
        "from tidepool import claim_sorter, page_weave\n"
        "print(claim_sorter.HAS_OPENPYXL, page_weave.HAS_PDF_LIBS, page_weave.HAS_EXCEL_LIBS)\n"
    )
    probe = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout == "False False False\n"


def test_completion_script_is_there(run_cli):
    for shell, mark in [("bash", "complete "), ("zsh", "compdef"), ("fish", "complete ")]:
        result = run_cli(env={"_TIDE_POOL_COMPLETE": f"{shell}_source"})
        assert result.returncode == 0, result
        assert mark in result.stdout, (shell, result.stdout)


def test_third_party_notice_ships_with_the_package():
    import tidepool

    text = (Path(tidepool.__file__).parent / "THIRD_PARTY_NOTICES").read_text(encoding="utf-8")
    assert "Octicons" in text and "MIT License" in text
    assert re.search(r"Copyright \(c\) \d{4} GitHub Inc\.", text)


def readme_environment_table():
    """{variable: "read by" text} of the README's table of environment variables."""
    text = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Environment variables\n", 1)[1].split("\n## ", 1)[0]
    rows = [line.split("|") for line in section.splitlines() if line.startswith("| `")]
    return {row[1].strip().strip("`"): row[2] for row in rows}


def variables_the_sources_read():
    """{variable: the tools (command names) whose own folder reads it; empty for the shared layers}.

    A variable is read through tp::env("NAME"), tp::env_is("NAME", value) or tp::env(kName) with
    `constexpr ... kName = "NAME"`;
    enable_debug() reads PYCLI_DEBUG, and click reads the program's completion variable."""
    src = Path(__file__).resolve().parent.parent / "src"
    found = {"_TIDE_POOL_COMPLETE": set()}
    for path in src.rglob("*.[ch]pp"):
        code = path.read_text(encoding="utf-8")
        constants = dict(re.findall(r'\b(k\w+)\s*=\s*"([A-Z_][A-Z0-9_]*)"', code))
        names = set(re.findall(r'\benv(?:_is)?\(\s*"([A-Z_][A-Z0-9_]*)"\s*[,)]', code))
        names |= {constants[k] for k in re.findall(r"\benv\(\s*(k\w+)\s*\)", code) if k in constants}
        if "enable_debug(" in code and path.parent.name != "common":
            names.add("PYCLI_DEBUG")
        parts = path.relative_to(src).parts
        tool = parts[1].replace("_", "-") if parts[0] == "tidepool" and len(parts) > 2 else None
        for name in names:
            found.setdefault(name, set()).update({tool} if tool else set())
    return found


def test_the_readme_lists_every_environment_variable_the_tools_read():
    table, read = readme_environment_table(), variables_the_sources_read()
    assert sorted(table) == sorted(read)
    for name, tools in read.items():
        assert all(tool in table[name] for tool in tools), (name, tools, table[name])
    # one table: the developer guide points to it
    guide = (Path(__file__).resolve().parent.parent / "DEVELOPING.md").read_text(encoding="utf-8")
    assert "| `TDE` |" not in guide and "README.md#environment-variables" in guide
