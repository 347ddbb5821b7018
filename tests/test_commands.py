"""What every tool's command does alike: the configuration template, a run without -c, a
configuration the loader refuses, and main() on the process's arguments, as one table."""

import importlib
import json
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import COMMANDS

TEMPLATES = Path(__file__).resolve().parent / "fixtures" / "templates"


@dataclass(frozen=True)
class Tool:
    command: str
    template: str  # the file --generate-config writes into the current folder
    written: str  # the line that reports it, before the template's path
    checks_config: bool  # -c must name an existing path, even beside --generate-config (usage error 2)
    without_config: str | None = None  # stdout of a run without -c (status 1); None: the built-in settings run
    generate_wins_over: tuple[str, ...] = ()  # options that --generate-config leaves unread
    still_checked: tuple[str, ...] = ()  # options still checked beside --generate-config
    has_main: bool = True

    def __str__(self):
        return self.command

    @property
    def module(self):
        return importlib.import_module("tidepool." + self.command.replace("-", "_"))

    @property
    def yaml(self):
        return self.template.endswith(".yaml")


def needs_config(command, hint):
    return f"Error: Please provide a JSON file path using --config or -c.\nHint: Run 'tide-pool {command} {hint}.\n"


SUCCESS = "Success! Template file created at: "
TOOLS = [
    Tool("notepress", "config_notepress_template.yaml", "✅ " + SUCCESS, False),
    Tool(
        "chartpress",
        "config_chartpress_template.json",
        SUCCESS,
        True,
        without_config=needs_config("chartpress", "--generate-config' to get a template"),
    ),
    Tool("doc-shelf", "config_doc_shelf_template.yaml", "✅ " + SUCCESS, False),
    Tool(
        "draft-poster",
        "config_draft_poster_template.yaml",
        "✅ " + SUCCESS,
        False,
        generate_wins_over=("-l", "-f", "none.md"),
    ),
    Tool("slide-crop", "config_slide_crop_template.yaml", "✅ " + SUCCESS, False, still_checked=("-d", "missing")),
    Tool(
        "page-weave",
        "config_page_weave_template.json",
        SUCCESS,
        True,
        without_config=needs_config("page-weave", "--generate-config' to get a template"),
    ),
    Tool(
        "claim-sorter",
        "config_expense_template.json",
        SUCCESS,
        True,
        without_config=needs_config("claim-sorter", "--help' to see the template"),
        has_main=False,
    ),
    Tool(
        "order-match",
        "config_order_match_template.json",
        "Template created: ",
        True,
        without_config="Error: Please provide a JSON config file using -c.\n",
        has_main=False,
    ),
]


def test_the_table_holds_every_tool():
    assert [tool.command for tool in TOOLS] == COMMANDS


@pytest.mark.parametrize("tool", TOOLS, ids=str)
def test_generate_config_writes_the_template_and_reads_no_configuration(tmp_path, run_cli, tool):
    config = tmp_path / ("cfg.yaml" if tool.yaml else "cfg.json")
    config.write_text("{broken: [", encoding="utf-8")  # never read
    result = run_cli(tool.command, "--generate-config", "-c", config.name, *tool.generate_wins_over)
    written = tmp_path / tool.template
    assert result.returncode == 0, result
    assert result.stdout == f"{tool.written}{written}\n"
    text = written.read_text(encoding="utf-8")
    # The template is text a user reads and edits: it stays as it is, key order and layout included.
    assert text == (TEMPLATES / tool.template).read_text(encoding="utf-8")
    # The module's public constant, where it has one, is the template.
    if tool.yaml:
        assert text == tool.module.DEFAULT_YAML_CONTENT
    elif tool.command != "order-match":
        assert json.loads(text) == tool.module.DEFAULT_CONFIG


@pytest.mark.parametrize("tool", TOOLS, ids=str)
def test_generate_config_beside_a_missing_configuration(tmp_path, run_cli, tool):
    result = run_cli(tool.command, "--generate-config", "-c", "nowhere." + ("yaml" if tool.yaml else "json"))
    assert result.returncode == (2 if tool.checks_config else 0), result
    assert (tmp_path / tool.template).exists() == (not tool.checks_config)
    if tool.checks_config:
        assert "does not exist" in result.stderr
        assert run_cli(tool.command, "-c", "nowhere.json").returncode == 2
    if tool.still_checked:
        result = run_cli(tool.command, "--generate-config", *tool.still_checked)
        assert result.returncode == 2, result


@pytest.mark.parametrize("tool", [t for t in TOOLS if t.without_config], ids=str)
def test_a_run_without_configuration_asks_for_one(tmp_path, run_cli, tool):
    result = run_cli(tool.command)
    assert result.returncode == 1, result
    assert result.stdout == tool.without_config
    assert [p.name for p in tmp_path.iterdir()] == []


YAML_REPORTS = {
    "folder": "設定檔路徑是資料夾",
    "unreadable": "無法載入設定檔 'cfg.yaml'",
    "no mapping": "必須是 YAML 對映",
}
JSON_REPORTS = {
    "folder": "Expected a JSON file but found a folder: cfg.json",
    "unreadable": "Cannot read JSON file cfg.json",
    "no mapping": "JSON file cfg.json must hold an object at the top level",
    "no config section": "JSON file cfg.json is missing the required key 'config'",
}
# claim-sorter reads its configuration itself, and a file without a 'config' section is
# valid for it (every setting has a default).
CLAIM_SORTER_REPORTS = {
    "folder": "Error: Cannot read the JSON config file 'cfg.json': [Errno 21] Is a directory",
    "unreadable": "Error: Cannot read the JSON config file 'cfg.json': Expecting property name",
    "no mapping": "TypeError: The configuration must be a JSON object (a mapping of sections), not list",
}
CONTENT = {
    "yaml": {"unreadable": "config: [unclosed\n", "no mapping": "- a list\n"},
    "json": {"unreadable": "{broken", "no mapping": "[1]", "no config section": '{"settings": {}}'},
}


def reports(tool):
    if tool.command == "claim-sorter":
        return CLAIM_SORTER_REPORTS
    return YAML_REPORTS if tool.yaml else JSON_REPORTS


@pytest.mark.parametrize(
    "tool, kind", [(tool, kind) for tool in TOOLS for kind in reports(tool)], ids=lambda v: str(v).replace(" ", "-")
)
def test_a_configuration_the_loader_refuses_ends_the_run_with_status_1(tmp_path, run_cli, tool, kind):
    config = tmp_path / ("cfg.yaml" if tool.yaml else "cfg.json")
    if kind == "folder":
        config.mkdir()  # passes the option's check; the loader refuses it
    else:
        config.write_text(CONTENT["yaml" if tool.yaml else "json"][kind], encoding="utf-8")
    result = run_cli(tool.command, "-c", config.name)
    assert result.returncode == 1, result
    if tool.command == "claim-sorter":
        assert reports(tool)[kind] in result.stdout + result.stderr
    else:
        assert result.stdout == ""
        assert reports(tool)[kind] in result.stderr  # the loader's own report
    assert "Traceback" not in result.stderr
    assert [p.name for p in tmp_path.iterdir()] == [config.name]  # nothing was made


@pytest.mark.parametrize("tool", [t for t in TOOLS if t.has_main], ids=str)
def test_main_runs_the_command_on_the_process_arguments(tmp_path, tool):
    module = tool.command.replace("-", "_")
    code = f"import sys; from tidepool import {module}; sys.argv = [{tool.command!r}, '--generate-config']; {module}.main()"
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / tool.template).read_text(encoding="utf-8") == (TEMPLATES / tool.template).read_text(
        encoding="utf-8"
    )
