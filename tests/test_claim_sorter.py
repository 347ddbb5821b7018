"""tide-pool claim-sorter: expense workbooks move to a results folder under <name>_<amount>_<time stamp>.xlsx."""

import datetime
import importlib.metadata
import json
import logging
import os
import re
import shlex
import sys
import zipfile
from pathlib import Path

import openpyxl
import pytest

import tidekit.fileMg as fileMg
from tidepool import claim_sorter
from workbooks import chart_first, moved, parts, shared_fixture, strict, write

STAMP = r"\d{4}_\d{8}"
# The hint names this environment's own pip and the range the toolbox declares for openpyxl, not a
# package of another name that an index may serve to anyone who publishes it.
OPENPYXL_RANGE = next(r for r in importlib.metadata.requires("tide-pool") if r.startswith("openpyxl"))
MISSING_READER = "Missing required package 'openpyxl'. Please run: " + shlex.join(
    [sys.executable, "-m", "pip", "install", OPENPYXL_RANGE]
)


def make_book(path, cells, cached=None):
    """A workbook whose active sheet holds `cells` (coordinate -> value; "=..." is a formula).
    `cached` gives formula cells a saved result, as a spreadsheet program leaves it."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for coord, value in cells.items():
        ws[coord] = value
    wb.save(path)
    if cached:
        with zipfile.ZipFile(path) as z:
            members = {name: z.read(name) for name in z.namelist()}
        sheet = members["xl/worksheets/sheet1.xml"].decode()
        for coord, value in cached.items():
            sheet, n = re.subn(rf'(<c r="{coord}"[^>]*><f>[^<]*</f>)<v></v>', rf"\g<1><v>{value}</v>", sheet)
            assert n == 1, coord
        members["xl/worksheets/sheet1.xml"] = sheet.encode()
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members.items():
                z.writestr(name, data)
    return Path(path)


def open_fds_on(path):
    target = os.path.realpath(path)
    hits = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            hits += os.readlink(f"/proc/self/fd/{fd}") == target
        except OSError:
            pass
    return hits


@pytest.fixture
def sorter_log(caplog):
    caplog.set_level(logging.INFO, logger="ClaimSorter")
    return lambda: [r.getMessage() for r in caplog.records if r.name == "ClaimSorter"]


# ------------------------------------------------------------------ name pieces


@pytest.mark.parametrize(
    "value, piece",
    [
        (None, "Unknown"),
        (" Taxi/Bus ", "TaxiBus"),
        ("NT$1,234", "NT$1,234"),
        ('a\\b/c*d?e:f"g<h>i|j', "abcdefghij"),
        (" : / ", ""),
        (" Lee :", "Lee"),
        ("\u3000王小明\u00a0\t\n", "王小明"),
        # An in-cell line break (Alt+Enter) and other control characters never reach a name.
        ("Chen\nWei-Ling", "Chen Wei-Ling"),
        ("Chen\r\n \x0bWei\tLing\x00\x1b\x85", "Chen Wei Ling"),
        ("", ""),
        (0, "0"),
        (-42, "-42"),
        (1500, "1500"),
        (1500.0, "1500.0"),
        (1234.5, "1234.5"),
        (1e-05, "1e-05"),
        (1e16, "1e+16"),
        (164.64000000000001, "164.64"),  # a floating sum cached by the spreadsheet
        (0.1 + 0.2, "0.3"),
        (-1234.5600000001, "-1234.56"),
        (99999999999.0, "100000000000.0"),  # 10 significant digits
        (False, "False"),
        (datetime.datetime(2024, 7, 3), "2024-07-03 000000"),
        (datetime.datetime(2024, 7, 3, 9, 5, 1, 250000), "2024-07-03 090501.250000"),
        (datetime.time(9, 5, 1), "090501"),
    ],
)
def test_sanitize_filename(value, piece):
    assert claim_sorter.sanitize_filename(value) == piece


def test_cell_values_of_every_kind(tmp_path):
    book = make_book(
        tmp_path / "kinds.xlsx",
        {
            "A1": "Taxi/Bus ",
            "A2": 1500,
            "A3": 1234.5,
            "A4": datetime.datetime(2024, 7, 3),
            "A5": "=SUM(1,2)",
            "A6": "=A2*2",
            "A7": 0,
            "A8": True,
            "A9": "",
        },
        cached={"A5": 3},
    )
    coords = ["A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "B1", "ZZ9999"]
    values = claim_sorter.get_excel_cell_value(str(book), coords)
    assert values[:5] == ["Taxi/Bus ", 1500, 1234.5, datetime.datetime(2024, 7, 3), 3]
    # No saved result, empty cells and cells outside the used area are no value; 0 and False are values.
    assert values[5] is None and values[6] == 0 and values[7] is True
    assert values[8:] == [None, None, None]
    pieces = [claim_sorter.sanitize_filename(v) for v in values]
    assert pieces == ["TaxiBus", "1500", "1234.5", "2024-07-03 000000", "3", "Unknown", "0", "True"] + ["Unknown"] * 3


def row_of(*cells):
    """Row 2 of a sheet: (reference, value) pairs, texts inline, numbers as numbers."""
    out = "".join(
        f'<c r="{ref}" t="inlineStr"><is><t>{v}</t></is></c>' if isinstance(v, str) else f'<c r="{ref}"><v>{v}</v></c>'
        for ref, v in cells
    )
    return f'<row r="2">{out}</row>'


# What makes a workbook unreadable, and the words that say so: never a Python error's text.
UNREADABLE = [
    ("missing", None, ["D6", "P56"], "[Errno 2] No such file or directory"),
    ("not a workbook", "just text", ["D6", "P56"], "it is not an Excel workbook (.xlsx) or the file is damaged"),
    ("a range", None, ["D6", "A1:B2"], "'A1:B2' names no cell: expected a column letter and a row number"),
    ("a number", None, ["D6", 5], "5 names no cell: it is no text"),
    (
        "an active chart sheet",
        lambda p: write(p, chart_first(parts(row_of(("A2", "Lee"))))),
        ["A2", "B2"],
        "its active sheet 'Chart1' is a chart, not a sheet of",
    ),
]


@pytest.mark.parametrize("what, make, coords, words", UNREADABLE, ids=[u[0] for u in UNREADABLE])
def test_unreadable_workbook_gives_no_values_is_named_in_words_and_closed(
    tmp_path, sorter_log, what, make, coords, words
):
    book = make_book(tmp_path / "b.xlsx", {"D6": "Lee", "P56": 10})
    if what == "missing":
        book = tmp_path / "gone.xlsx"
    elif isinstance(make, str):
        book.write_text(make, encoding="utf-8")
    elif make is not None:
        make(book)
    assert claim_sorter.get_excel_cell_value(str(book), coords) == [None, None]
    assert sorter_log()[0].startswith(f"Error reading excel {book}: ")
    assert words in sorter_log()[0]
    if book.exists():
        assert open_fds_on(book) == 0


# Workbooks openpyxl cannot read, read by the workbook layer as the other tools read them.
OTHER_READERS_READ = [
    ("Strict Open XML", lambda p: write(p, strict(parts(row_of(("A2", "Lee"), ("B2", 120.5)))))),
    (
        "a part named in other letter case",
        lambda p: write(
            p,
            moved(
                parts('<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2"><v>120.5</v></c></row>', strings=["Lee"]),
                {"xl/sharedStrings.xml": "xl/SharedStrings.xml"},
            ),
        ),
    ),
]


@pytest.mark.parametrize("what, make", OTHER_READERS_READ, ids=[c[0] for c in OTHER_READERS_READ])
def test_workbooks_openpyxl_cannot_read_are_read_as_the_other_tools_read_them(tmp_path, sorter_log, what, make):
    book = make(tmp_path / "b.xlsx")
    assert claim_sorter.get_excel_cell_value(str(book), ["A2", "B2", "C9"]) == ["Lee", 120.5, None]
    assert sorter_log() == []
    assert open_fds_on(book) == 0


def test_a_workbook_that_cannot_be_read_is_skipped_saying_why(claims, sorter_log, monkeypatch):
    (claims / "broken.xlsx").write_text("just text", encoding="utf-8")
    real = fileMg.find_files_with_extensions

    def with_a_vanished_one(*args, **kwargs):  # listed, then gone before it is read
        paths, names = real(*args, **kwargs)
        return [*paths, str(claims / "gone.xlsx")], [*names, "gone.xlsx"]

    monkeypatch.setattr(fileMg, "find_files_with_extensions", with_a_vanished_one)
    failed = claim_sorter.process_expense_rename({"config": {"path": str(claims)}})
    assert sorted(failed) == ["broken.xlsx", "c.xlsx", "gone.xlsx"]
    lines = sorter_log()
    assert (
        "---> Skipping broken.xlsx: Cannot read it: it is not an Excel workbook (.xlsx) or the file is damaged" in lines
    )
    assert any(line.startswith("---> Skipping gone.xlsx: Cannot read it: [Errno 2]") for line in lines), lines
    assert "---> Skipping c.xlsx: Cannot find Name or Amount in D6 or P56" in lines  # empty cells say so


def test_workbook_is_closed_after_reading(tmp_path):
    book = make_book(tmp_path / "b.xlsx", {"D6": "Lee", "P56": 10})
    assert claim_sorter.get_excel_cell_value(str(book), ["D6", "P56"]) == ["Lee", 10]
    assert open_fds_on(book) == 0


# ------------------------------------------------------------------ the job


def folder_state(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


@pytest.fixture
def claims(tmp_path):
    """A folder of expense workbooks: two complete, one without an amount, one not .xlsx."""
    folder = tmp_path / "claims"
    folder.mkdir()
    make_book(folder / "a.xlsx", {"D6": " Taxi/Bus ", "P56": "=SUM(1000,500)"}, cached={"P56": 1500})
    make_book(folder / "b.xlsx", {"D6": "王小明", "P56": 88.5})
    make_book(folder / "c.xlsx", {"D6": "No amount"})
    (folder / "notes.txt").write_text("not a workbook", encoding="utf-8")
    return folder


def test_dry_run_moves_nothing(claims, sorter_log):
    before = folder_state(claims)
    claim_sorter.process_expense_rename({"config": {"path": str(claims), "dry_run": True}})
    assert folder_state(claims) == before
    assert sorted(p.name for p in claims.iterdir()) == ["a.xlsx", "b.xlsx", "c.xlsx", "notes.txt"]
    lines = sorter_log()
    assert lines[0] == f"Starting expense processing in: {claims}"
    assert re.fullmatch(rf"\[Dry-Run\] Would move: a\.xlsx -> TaxiBus_1500_{STAMP}\.xlsx", lines[1])
    assert re.fullmatch(rf"\[Dry-Run\] Would move: b\.xlsx -> 王小明_88\.5_{STAMP}\.xlsx", lines[2])
    assert lines[3] == "---> Skipping c.xlsx: Cannot find Name or Amount in D6 or P56"
    assert len(lines) == 4


def test_full_run_moves_identical_workbooks_and_a_rerun_moves_nothing(claims, sorter_log):
    originals = {p.name: p.read_bytes() for p in claims.glob("*.xlsx")}
    claim_sorter.process_expense_rename({"config": {"path": str(claims)}})

    moved = {p.name: p.read_bytes() for p in (claims / "results").iterdir()}
    assert len(moved) == 2
    by_source = {}
    for name, data in moved.items():
        source = next(src for src, orig in originals.items() if orig == data)
        by_source[source] = name
    assert re.fullmatch(rf"TaxiBus_1500_{STAMP}\.xlsx", by_source["a.xlsx"])
    assert re.fullmatch(rf"王小明_88\.5_{STAMP}\.xlsx", by_source["b.xlsx"])
    # The backups are exact copies under the old names; the skipped workbook stays.
    assert {p.name: p.read_bytes() for p in (claims / "backup").iterdir()} == {
        "a.xlsx": originals["a.xlsx"],
        "b.xlsx": originals["b.xlsx"],
    }
    assert sorted(p.name for p in claims.iterdir()) == ["backup", "c.xlsx", "notes.txt", "results"]
    assert [line.split(" -> ")[0] for line in sorter_log() if line.startswith("Processing")] == [
        "Processing: a.xlsx",
        "Processing: b.xlsx",
    ]

    # The results and backup folders are not listed again.
    before = folder_state(claims)
    claim_sorter.process_expense_rename({"config": {"path": str(claims)}})
    assert folder_state(claims) == before


class FrozenClock(datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2024, 7, 3, 14, 5, 9, 123456)


def test_collision_loses_nothing(tmp_path, monkeypatch, sorter_log):
    folder = tmp_path / "claims"
    folder.mkdir()
    first = make_book(folder / "first.xlsx", {"D6": "Sample", "P56": 1234.5}).read_bytes()
    second = make_book(folder / "second.xlsx", {"D6": "Sample", "P56": 1234.5, "A1": "other"}).read_bytes()
    # An earlier backup of the same name stays as it is.
    (folder / "backup").mkdir()
    (folder / "backup" / "first.xlsx").write_bytes(b"earlier backup")
    monkeypatch.setattr(datetime, "datetime", FrozenClock)

    claim_sorter.process_expense_rename({"config": {"path": str(folder)}})

    target = folder / "results" / "Sample_1234.5_0703_14050912.xlsx"
    assert target.read_bytes() == first
    assert (folder / "second.xlsx").read_bytes() == second
    assert not (folder / "first.xlsx").exists()
    assert folder_state(folder / "backup") == {"first.xlsx": b"earlier backup", "first (1).xlsx": first}
    failed = [line for line in sorter_log() if line.startswith("Failed to move")]
    assert len(failed) == 1 and failed[0].startswith(f"Failed to move {folder / 'second.xlsx'}: ")
    assert str(target) in failed[0]


@pytest.mark.parametrize(
    "setting, dry",
    [
        ({"dry_run": True}, True),
        ({"dry_run": "true"}, True),
        ({"dry_run": "True"}, True),
        ({"dry_run": "TRUE"}, True),
        ({"dry_run": False}, False),
        ({"dry_run": "False"}, False),
        ({"dry_run": "yes"}, False),
        ({"dry_run": "1"}, False),
        ({"dry_run": 1}, False),
        ({"dry_run": None}, False),
        ({"dry_run": " true"}, False),
        ({}, False),
    ],
)
def test_dry_run_setting(tmp_path, setting, dry):
    make_book(tmp_path / "x.xlsx", {"D6": "Lee", "P56": 5})
    claim_sorter.process_expense_rename({"config": {"path": str(tmp_path), **setting}})
    assert (tmp_path / "x.xlsx").exists() == dry
    assert (tmp_path / "results").exists() != dry


def test_configured_cells_empty_pieces_and_a_single_file(tmp_path, sorter_log):
    make_book(tmp_path / "x.xlsx", {"B2": " */: ", "C3": 0})
    make_book(tmp_path / "y.xlsx", {"B2": "Lee", "C3": 7})
    claim_sorter.process_expense_rename(
        {"config": {"path": str(tmp_path / "x.xlsx")}, "excel_in": {"name_cell": "B2", "amount_cell": "C3"}, "other": 1}
    )
    # Only the named workbook is handled; a name of removed characters gives an empty piece.
    assert [p.name for p in (tmp_path / "results").iterdir()][0].startswith("_0_")
    assert (tmp_path / "y.xlsx").exists()
    make_book(tmp_path / "z.xlsx", {"D6": "Lee"})
    claim_sorter.process_expense_rename({"config": {"path": str(tmp_path / "z.xlsx")}, "excel_in": {"name_cell": "d6"}})
    assert sorter_log()[-1] == "---> Skipping z.xlsx: Cannot find Name or Amount in d6 or P56"


def test_line_breaks_and_blank_cells(tmp_path, sorter_log):
    make_book(tmp_path / "a.xlsx", {"D6": "Chen\nWei-Ling", "P56": 88})
    make_book(tmp_path / "b.xlsx", {"D6": "  \u3000", "P56": 120.5})
    make_book(tmp_path / "c.xlsx", {"D6": "\n\t", "P56": 1})
    make_book(tmp_path / "d.xlsx", {"D6": "Lee", "P56": " "})
    failed = claim_sorter.process_expense_rename({"config": {"path": str(tmp_path)}})
    [moved] = os.listdir(tmp_path / "results")
    assert re.fullmatch(rf"Chen Wei-Ling_88_{STAMP}\.xlsx", moved)
    # A cell of blanks is an empty cell: skipped with its skip line, and the run names it.
    assert sorted(failed) == ["b.xlsx", "c.xlsx", "d.xlsx"]
    for name in failed:
        assert f"---> Skipping {name}: Cannot find Name or Amount in D6 or P56" in sorter_log()
        assert (tmp_path / name).exists()


def test_empty_folder_logs_only_the_start(tmp_path, sorter_log):
    claim_sorter.process_expense_rename({"config": {"path": str(tmp_path)}})
    assert sorter_log() == [f"Starting expense processing in: {tmp_path}"]
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "config, error",
    [
        ([], TypeError),
        (None, TypeError),
        ({"config": None}, TypeError),
        ({"config": {"path": "."}, "excel_in": ["D6"]}, TypeError),
        ({"config": {"path": "does/not/exist"}}, FileNotFoundError),
    ],
)
def test_configuration_errors_are_raised_before_anything_happens(tmp_path, monkeypatch, sorter_log, config, error):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error):
        claim_sorter.process_expense_rename(config)
    assert sorter_log() == []


def test_missing_reader_is_logged_and_nothing_happens(tmp_path, monkeypatch, sorter_log):
    make_book(tmp_path / "x.xlsx", {"D6": "Lee", "P56": 5})
    monkeypatch.setattr(claim_sorter, "HAS_OPENPYXL", False)
    claim_sorter.process_expense_rename({"config": {"path": str(tmp_path)}})
    assert sorter_log() == [MISSING_READER]
    assert [p.name for p in tmp_path.iterdir()] == ["x.xlsx"]
    with pytest.raises(TypeError):
        claim_sorter.process_expense_rename("config")


# ------------------------------------------------------------------ the command

HELP_TEXT = (Path(__file__).resolve().parent / "fixtures" / "claim_sorter_help.txt").read_text(encoding="utf-8")


def test_help_keeps_the_template_paragraphs_as_written(run_cli):
    assert claim_sorter.HELP_TEXT == HELP_TEXT
    result = run_cli("claim-sorter", "--help")
    assert result.returncode == 0
    assert "Read information from Excel and auto-renfiles." in result.stdout
    # The kept paragraphs come out line by line, the template indented as it stands.
    for line in HELP_TEXT.split("[JSON Parameter Description]:")[1].splitlines():
        if line.strip() and line != "\b":
            assert "  " + line in result.stdout.splitlines()
    assert "Generate a config_expense_template.json in the current" in result.stdout


def test_run_on_defaults_from_the_current_folder(tmp_path, run_cli):
    data = tmp_path / "data_claim_sorter"
    data.mkdir()
    original = make_book(data / "claim.xlsx", {"D6": "Lee", "P56": 120}).read_bytes()
    (tmp_path / "c.json").write_text("{}", encoding="utf-8")
    result = run_cli("claim-sorter", "-c", "c.json")
    assert result.returncode == 0, result
    assert result.stdout == ""
    assert "ClaimSorter: Starting expense processing in: ./data_claim_sorter" in result.stderr
    assert re.search(rf"ClaimSorter: Processing: claim\.xlsx -> Lee_120_{STAMP}\.xlsx", result.stderr)
    [moved] = (data / "results").iterdir()
    assert moved.read_bytes() == original


def _real_strict_workbook(path):
    source = shared_fixture("workbooks/f18_strict.xlsx")  # "Excel Strict Open XML", Sheet1 A1 col1, A2 10x10
    if source is None:
        pytest.skip("the shared fixtures are not beside this checkout")
    path.write_bytes(source.read_bytes())


@pytest.mark.parametrize(
    "make, cells, name",
    [
        (lambda p: write(p, strict(parts(row_of(("D6", "Lee"), ("P56", 120.5))))), {}, "Lee_120.5"),
        (_real_strict_workbook, {"name_cell": "A1", "amount_cell": "A2"}, "col1_10x10"),
    ],
    ids=["built", "saved by Excel"],
)
def test_a_strict_workbook_is_sorted_like_any_other(tmp_path, run_cli, make, cells, name):
    data = tmp_path / "claims"
    data.mkdir()
    make(data / "claim.xlsx")
    original = (data / "claim.xlsx").read_bytes()
    (tmp_path / "c.json").write_text(json.dumps({"config": {"path": str(data)}, "excel_in": cells}), encoding="utf-8")
    result = run_cli("claim-sorter", "-c", "c.json")
    assert result.returncode == 0, result
    assert re.search(rf"ClaimSorter: Processing: claim\.xlsx -> {name}_{STAMP}\.xlsx", result.stderr), result
    assert "Skipping" not in result.stderr and "Warning" not in result.stderr
    [filed] = (data / "results").iterdir()
    assert filed.read_bytes() == original


@pytest.mark.parametrize(
    "args, content, status, output",
    [
        (("-c", "nope.json"), None, 2, "does not exist"),
        (("-c",), None, 2, "-c"),  # another tool module may turn a bare -c into -c ""
        (("--bogus",), None, 2, "No such option"),
        (("-c", "c.json"), "\ufeff{}", 1, "Unexpected UTF-8 BOM"),
        (("-c", "c.json"), "3", 1, "TypeError"),
        (("-c", "c.json"), '"text"', 1, "TypeError"),
        (("-c", "c.json"), "null", 1, "TypeError"),
        (("-c", "c.json"), '{"config": {"path": "missing"}}', 1, "Input path not found: 'missing'"),
    ],
)
def test_command_errors(tmp_path, run_cli, args, content, status, output):
    if content is not None:
        (tmp_path / "c.json").write_text(content, encoding="utf-8")
    result = run_cli("claim-sorter", *args)
    assert result.returncode == status, result
    assert output in result.stdout + result.stderr
    assert "Traceback" not in result.stderr
    assert "Starting expense processing" not in result.stderr


def test_without_openpyxl(tmp_path, run_cli, without_packages):
    env = without_packages("openpyxl")
    data = tmp_path / "data_claim_sorter"
    data.mkdir()
    make_book(data / "claim.xlsx", {"D6": "Lee", "P56": 120})
    (tmp_path / "c.json").write_text("{}", encoding="utf-8")

    assert run_cli("claim-sorter", "--help", env=env).returncode == 0
    assert run_cli("claim-sorter", "--generate-config", env=env).returncode == 0
    result = run_cli("claim-sorter", "-c", "c.json", env=env)
    assert result.returncode == 1
    assert f"ClaimSorter: {MISSING_READER}" in result.stderr
    assert [p.name for p in data.iterdir()] == ["claim.xlsx"]
    # The configuration is still read first.
    (tmp_path / "c.json").write_text("{", encoding="utf-8")
    assert "Cannot read the JSON config file" in run_cli("claim-sorter", "-c", "c.json", env=env).stdout


# ------------------------------------------------------------------ other workbook kinds and built names


def test_macro_workbooks_are_sorted_and_other_spreadsheets_named(tmp_path, monkeypatch, sorter_log):
    monkeypatch.setattr(datetime, "datetime", FrozenClock)
    macro = make_book(tmp_path / "claim.xlsm", {"D6": "Lee", "P56": 164.64000000000001}).read_bytes()
    (tmp_path / "old.xls").write_bytes(b"\xd0\xcf\x11\xe0 not read")
    (tmp_path / "sheet.ods").write_bytes(b"PK not read")
    claim_sorter.process_expense_rename({"config": {"path": str(tmp_path)}})
    assert folder_state(tmp_path / "results") == {"Lee_164.64_0703_14050912.xlsm": macro}
    lines = sorter_log()
    assert "---> Skipping old.xls: .xls workbooks cannot be read; save it as .xlsx or .xlsm to have it sorted" in lines
    assert (
        "---> Skipping sheet.ods: .ods workbooks cannot be read; save it as .xlsx or .xlsm to have it sorted" in lines
    )
    assert (tmp_path / "old.xls").exists() and (tmp_path / "sheet.ods").exists()

    # A configured path naming a macro workbook itself.
    (tmp_path / "one").mkdir()
    single = make_book(tmp_path / "one" / "Claim.XLSM", {"D6": "Kim", "P56": 5})
    claim_sorter.process_expense_rename({"config": {"path": str(single)}})
    assert [p.name for p in (tmp_path / "one" / "results").iterdir()] == ["Kim_5_0703_14050912.xlsm"]


@pytest.mark.parametrize(
    "name, amount, built",
    [
        ("..", "../..", "_...._0703_14050912.xlsx"),  # never a hidden file
        (".hidden", 3, "hidden_3_0703_14050912.xlsx"),
        # 255 bytes at most: the name part is cut between characters; the amount always stays.
        ("王" * 120, 7, "王" * 78 + "_7_0703_14050912.xlsx"),
        (
            "Travel claim " + "x" * 246 + " approved by",
            "1,217",
            "Travel claim " + "x" * 217 + "_1,217_0703_14050912.xlsx",
        ),
        ("n", "9" * 300, "n_" + "9" * 234 + "_0703_14050912.xlsx"),  # an amount too long for any name is cut itself
    ],
)
def test_built_names_are_never_hidden_and_fit_the_name_limit(tmp_path, monkeypatch, name, amount, built):
    monkeypatch.setattr(datetime, "datetime", FrozenClock)
    make_book(tmp_path / "x.xlsx", {"D6": name, "P56": amount})
    claim_sorter.process_expense_rename({"config": {"path": str(tmp_path)}})
    assert [p.name for p in (tmp_path / "results").iterdir()] == [built]
    assert len(built.encode("utf-8")) <= 255
