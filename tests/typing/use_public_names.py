"""Uses every tool's and tidekit's public names as a caller would; `mypy --strict` checks it against the shipped stubs.

It is only type-checked (tests/test_typing.py), never run: the calls would start real jobs.
"""

import logging
from pathlib import Path
from typing import Any, assert_type

import click

from tidekit import agy_utils, app_logging, dataIO, excelTools, fileIO, fileMg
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


def tidekit_configuration(folder: Path) -> dict[str, Any]:
    """tidekit's configuration files: loaders give a mapping or None, templates their path."""
    yaml_path: str = fileIO.save_yaml_template("config:\n  a: 1\n", "config_template.yaml")
    json_path: str = fileMg.generate_json_template({"config": {"a": 1}}, "config_template.json")
    loaded = fileIO.load_yaml_config(Path(yaml_path))
    assert_type(loaded, dict[str, Any] | None)
    assert loaded is not None and fileIO.save_yaml_config(folder / "copy.yaml", loaded, logger=logging.getLogger())
    sections = fileMg.load_json_file(json_path, required_keys=["config"])
    assert_type(sections, tuple[Any, dict[str, Any]] | None)
    assert sections is not None
    section, document = sections
    return {"yaml": loaded, "json": document, "section": section}


def tidekit_files(folder: Path) -> list[str]:
    """tidekit's listings, choosers, text files, folders and the forced move."""
    log = app_logging.lazy_logger("Tool")
    logger: logging.Logger = app_logging.setup_logging("Tool", debug=True, file=folder / "run.log")
    paths, names = fileIO.find_files_with_extensions(folder, extensions=[".md"], exclude_paths=["build"], logger=log)
    chosen: list[tuple[str, str]] = fileIO.interactive_select_files(paths, names)
    chosen += fileIO.scan_and_select_files(folder, extensions=(".md",), label="Markdown", logger=logger)
    mode: Any = fileIO.select_option("Mode", ["fast", "slow"], default="1", title="Which mode?")
    text: str | None = fileIO.load_local_file_content(folder / "a.md", label="note")
    ok, error = fileIO.save_local_file_content(folder / "b.md", text or "", label="note")
    out_dir: str | None = fileIO.setup_output_dir(folder / "out")
    page: str = fileIO.setup_output_file(folder / "out", "page.html")
    resource: str | None = fileIO.get_resource_path("tidepool.goal", "goal.md", fallback_dir=folder)
    pdfs, pdf_names = fileMg.find_files_with_extensions(folder, ["pdf"], recursive=True)
    usable: int = fileMg.checkFileOrDir(folder)
    is_pdf: bool = fileMg.check_file_exists(folder / "a.pdf", allowed_extensions=[".pdf"])
    holder: str = fileMg.get_folder_from_path(folder / "a.pdf")
    target: str = fileMg.get_output_file_path(folder / "out", "r.xlsx")
    results: str = fileMg.generate_output_path(folder, "results")
    moved: str = fileMg.move_file_force(folder / "a.pdf", target, backup=folder / "backup" / "a.pdf")
    assert ok and not error and usable == 0 and is_pdf and mode
    return [
        *paths,
        *pdfs,
        *pdf_names,
        *(p for p, _ in chosen),
        str(out_dir),
        page,
        str(resource),
        holder,
        results,
        moved,
    ]


def tidekit_agent_and_tables(folder: Path) -> bool:
    """tidekit's agent runner, text diff and tables."""
    ran: bool = agy_utils.run_agy(folder / "a.md", skill_path=[folder / "skill.md"], prompt="polish", default_model="m")
    diff: str = agy_utils.display_content_diff("old", "new", from_file="a.md", to_file="b.md")
    left = excelTools.read_csv_by_cells(folder / "a.csv", {"Order": "A2", "Amount": "C2"})
    right = excelTools.read_excel_by_cells(folder / "b.xlsx", {"Order": "B3"})
    joined = excelTools.merge_exact_match(left, right, ["Order"], how="left", pair_once=True)
    written: bool = excelTools.write_formatted_excel(folder / "r.xlsx", {"Matched": joined})
    assert dataIO.__name__ == "tidekit.dataIO"
    return ran and bool(diff) and written


def tidekit_refuses_wrong_types(folder: Path) -> None:
    """Arguments of another kind are refused by the stubs (the ignores must be needed)."""
    fileIO.load_yaml_config(42)  # type: ignore[arg-type]
    fileIO.interactive_select_files(("a",), ("b",))  # type: ignore[arg-type]
    fileMg.move_file_force(folder, folder, backup=1.5)  # type: ignore[arg-type]
    agy_utils.run_agy(prompt=["polish"])  # type: ignore[arg-type]
