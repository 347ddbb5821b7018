"""Uses every tool's public names as a caller would; `mypy --strict` checks it against the shipped stubs.

It is only type-checked (tests/test_typing.py), never run: the calls would start real jobs.
"""

from pathlib import Path
from typing import Any, assert_type

import click

from tidekit import app_logging, fileIO, fileMg
from tidepool import (
    chartpress,
    claim_sorter,
    doc_shelf,
    draft_poster,
    notepress,
    order_match,
    page_weave,
    slide_crop,
)

COMMANDS: list[click.Command] = [
    notepress.cmd_notepress,
    chartpress.cmd_chartpress,
    doc_shelf.cmd_doc_shelf,
    draft_poster.cmd_draft_poster,
    slide_crop.cmd_slide_crop,
    page_weave.cmd_page_weave,
    claim_sorter.cmd_claim_sorter,
    order_match.cmd_order_match,
]

DEFAULT_TEXTS: list[str] = [
    notepress.DEFAULT_YAML_CONTENT,
    doc_shelf.DEFAULT_YAML_CONTENT,
    draft_poster.DEFAULT_YAML_CONTENT,
    slide_crop.DEFAULT_YAML_CONTENT,
    claim_sorter.HELP_TEXT,
]

PAGES: list[str] = [
    notepress.PAGE_TEMPLATE,
    chartpress.PAGE_TEMPLATE,
    chartpress.INDEX_TEMPLATE,
    doc_shelf.INDEX_TEMPLATE,
    doc_shelf.CARD_TEMPLATE,
    draft_poster.EMAIL_HTML_TEMPLATE,
]


def settings_of(text: str) -> dict[str, Any]:
    loaded = fileIO.load_yaml_string(text, label="default")
    assert isinstance(loaded, dict)
    return loaded


def json_settings() -> list[dict[str, Any]]:
    return [chartpress.DEFAULT_CONFIG, page_weave.DEFAULT_CONFIG, claim_sorter.DEFAULT_CONFIG]


def run_every_tool(folder: Path) -> list[tuple[bool, str]]:
    """Each tool object made from its settings; run() says (success, message)."""
    results = [
        notepress.NotepressConverter(settings_of(notepress.DEFAULT_YAML_CONTENT)).run(target_file=str(folder)),
        chartpress.MermaidConverter(chartpress.DEFAULT_CONFIG["config"]).run(),
        doc_shelf.DocShelfApp(settings_of(doc_shelf.DEFAULT_YAML_CONTENT), str(folder / "config.yaml")).run(),
        draft_poster.DraftPosterApp(settings_of(draft_poster.DEFAULT_YAML_CONTENT), "empty", False).run(no_ai=True),
        slide_crop.SlideCropApp(settings_of(slide_crop.DEFAULT_YAML_CONTENT)).run(),
        order_match.OrderMatch({"config": {"output_dir": str(folder)}}).run(),
    ]
    for ok, message in results:
        assert_type(ok, bool)
        assert_type(message, str)
    return results


def weave_and_sort(folder: Path) -> bool:
    weaver = page_weave.PageWeaver(page_weave.DEFAULT_CONFIG)
    failed_workbooks: list[Any] = claim_sorter.process_expense_rename(claim_sorter.DEFAULT_CONFIG)
    return bool(weaver.run()) and not failed_workbooks and fileMg.checkFileOrDir(str(folder)) == 0


def settings_are_mappings() -> None:
    """Settings that are no mapping are refused by the stubs (the ignores must be needed)."""
    notepress.NotepressConverter(["input_path"])  # type: ignore[arg-type]
    chartpress.MermaidConverter("config.json")  # type: ignore[arg-type]
    doc_shelf.DocShelfApp(42)  # type: ignore[arg-type]
    draft_poster.DraftPosterApp(("group",))  # type: ignore[arg-type]
    slide_crop.SlideCropApp(None)  # type: ignore[arg-type]
    page_weave.PageWeaver(1.5)  # type: ignore[arg-type]
    order_match.OrderMatch(b"config")  # type: ignore[arg-type]
    claim_sorter.process_expense_rename("config")  # type: ignore[arg-type]


def pages_and_helpers(folder: Path) -> list[str]:
    app_logging.setup_logging("TideAgy", debug=False)
    log: app_logging.LazyLogger = notepress.log
    log.info("checking")
    body = notepress.generate_final_html("note.md", "<p>text</p>", "")
    mail = draft_poster.EMAIL_HTML_TEMPLATE.format(body_content=body)
    names = [doc_shelf.clean_version("report_v1.2.pdf"), claim_sorter.sanitize_filename("a/b")]
    preview: list[Any] = slide_crop.generate_preview_content([str(folder / "crop_1.gif")])
    return [body, mail, *names, *map(str, preview)]


def main_functions() -> None:
    for main in (notepress.main, chartpress.main, doc_shelf.main, draft_poster.main, slide_crop.main, page_weave.main):
        main()
