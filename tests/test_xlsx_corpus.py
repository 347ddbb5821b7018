"""Real workbooks by others (the test folders of eight spreadsheet libraries) through every
workbook reader of the toolbox: order-match's reader against python-calamine, page-weave's
editor and claim-sorter's cell reader. None may crash; every refusal names the file; every value
that differs from calamine's is explained below.

The corpus lives outside the repository (TIDEPOOL_XLSX_CORPUS, else ../shared/fixtures/xlsx-corpus
beside the checkout); without it these tests are skipped.
"""

from __future__ import annotations

import datetime as dt
import math
import os
import shutil
from pathlib import Path

import pytest
from python_calamine import CalamineWorkbook

from tidekit import excelTools
from tidepool import claim_sorter
from tidepool.page_weave import PageWeaver


def _corpus() -> Path | None:
    root = Path(__file__).resolve().parents[1]
    for folder in (os.environ.get("TIDEPOOL_XLSX_CORPUS"), root.parent / "shared/fixtures/xlsx-corpus"):
        if folder and (Path(folder) / "corpus").is_dir():
            return Path(folder) / "corpus"
    return None


CORPUS = _corpus()
pytestmark = pytest.mark.skipif(CORPUS is None, reason="the real-workbook corpus is not beside this checkout")
FILES = sorted(p.name for p in CORPUS.iterdir()) if CORPUS else []


# ------------------------------------------------------------------ what may differ, and why

EPOCH_1900 = dt.datetime(1899, 12, 30)


def _trimmed(ours, theirs):
    # calamine trims blanks (spaces, tabs, line breaks) around text; the cell holds them
    return isinstance(ours, str) and (theirs or "") == ours.strip()


def _clock_time(ours, theirs):
    # a time-only format: calamine gives a time of day, we the date and time the number means
    # (or, for an ISO cell typed "d" that holds only a time, its text)
    if not isinstance(theirs, dt.time):
        return False
    if isinstance(ours, str):
        return dt.time.fromisoformat(ours).replace(microsecond=0) == theirs.replace(microsecond=0)
    return isinstance(ours, dt.datetime) and ours.time().replace(microsecond=0) == theirs.replace(microsecond=0)


def _duration(ours, theirs):
    # an elapsed-time format ([h]:mm:ss): calamine gives a duration from the epoch, we the date
    return isinstance(theirs, dt.timedelta) and isinstance(ours, dt.datetime) and ours.year in (1900, 1904)


def _leap_day_1900(ours, theirs):
    # serial 60 is Excel's 29 February 1900, a day that never was: we read the day after it,
    # calamine the day before
    return (
        isinstance(ours, dt.datetime) and ours.date() == dt.date(1900, 3, 1) and theirs.date() == dt.date(1900, 2, 28)
    )


RULES = {
    "calamine trims text": _trimmed,
    "calamine reads time formats as times": _clock_time,
    "calamine reads elapsed-time formats as durations": _duration,
    "the 29 February 1900 that never was": _leap_day_1900,
}

# file -> the rules its differences follow
DIFFERENCES = {
    "calamine__tests_date.xlsx": {"calamine reads elapsed-time formats as durations"},
    "calamine__tests_date_1904.xlsx": {"calamine reads elapsed-time formats as durations"},
    "calamine__tests_date_iso.xlsx": {"calamine reads time formats as times"},
    "calamine__tests_issue_174.xlsx": {"calamine trims text"},
    "calamine__tests_minimal_package.xlsx": {"calamine trims text"},
    "calamine__tests_whitespace_trim.xlsx": {"calamine trims text"},
    "exceljs__spec_integration_data_1904.xlsx": {"calamine reads time formats as times"},
    "phpss__tests_data_Reader_XLSX_explicitdate.xlsx": {"calamine reads time formats as times"},
    "phpss__tests_data_Reader_XLSX_issue.1482.xlsx": {"calamine trims text"},
    "phpss__tests_data_Reader_XLSX_issue.2246a.xlsx": {"calamine trims text"},
    "phpss__tests_data_Reader_XLSX_issue.2362.xlsx": {"calamine trims text"},
    "phpss__tests_data_Reader_XLSX_issue.3730.xlsx": {"calamine trims text"},
    "phpss__tests_data_Reader_XLSX_issue.3770.xlsx": {"calamine trims text"},
    "phpss__tests_data_Reader_XLSX_issue2109b.xlsx": {"calamine trims text"},
    "readxl__tests_testthat_sheets_Ekaterinburg_IP_9.xlsx": {"calamine trims text"},
    "readxl__tests_testthat_sheets_dates-leap-year-1900-xlsx.xlsx": {"the 29 February 1900 that never was"},
    "readxl__tests_testthat_sheets_los-angeles-arrests-xlsx.xlsx": {"calamine trims text"},
}

# Refused by us though calamine reads them, and why that is right.
REFUSED = {
    # its sheet is not well-formed XML (an unescaped "<" in a text)
    "exceljs__spec_integration_data_invalid-xml.xlsx": "is not well-formed XML",
}


# ------------------------------------------------------------------ reading both ways


def _column(n):
    name = ""
    while n:
        n, r = divmod(n - 1, 26)
        name = chr(65 + r) + name
    return name


def _value(v):
    if v is None or v == "" or (isinstance(v, float) and math.isnan(v)):
        return None
    if isinstance(v, bool) or isinstance(v, str):
        return v
    if isinstance(v, (int, float)):
        return float(v)
    if hasattr(v, "to_pydatetime"):
        v = v.to_pydatetime()
    if isinstance(v, dt.datetime):
        return v.replace(microsecond=v.microsecond // 1000 * 1000)
    if isinstance(v, dt.date):
        return dt.datetime(v.year, v.month, v.day)
    return v


def _calamine_grid(path):
    """The first worksheet as calamine reads it, rows from A1; None when it has no worksheet."""
    book = CalamineWorkbook.from_path(str(path))
    sheets = [m for m in book.sheets_metadata if str(m.typ).endswith("WorkSheet")]
    if not sheets:
        return None
    return book.get_sheet_by_name(sheets[0].name).to_python(skip_empty_area=False)


def _our_rows(path, width):
    cells = {_column(c): f"{_column(c)}1" for c in range(1, width + 1)}
    table = excelTools.read_excel_by_cells(str(path), cells)
    return [[_value(v) for v in row] for row in table.astype(object).values.tolist()]


def _blank(v):
    return v is None or (isinstance(v, str) and not v.strip())


def _differences(ours, grid, width):
    """(ours, theirs) of each cell that differs: rows blank in every column are left out on both
    sides (calamine makes a row of line breaks empty)."""
    theirs = [[_value(v) for v in (row + [None] * width)[:width]] for row in grid]
    theirs = [row for row in theirs if not all(_blank(v) for v in row)]
    ours = [row for row in ours if not all(_blank(v) for v in row)]
    out = []
    for a, b in zip(ours, theirs, strict=False):
        for x, y in zip(a, b, strict=True):
            if x == y or (isinstance(x, float) and isinstance(y, float) and math.isclose(x, y, rel_tol=1e-12)):
                continue
            out.append((x, y))
    if len(ours) != len(theirs):
        out.append(("rows", len(ours), len(theirs)))
    return out


def test_the_reader_agrees_with_calamine_on_real_workbooks():
    problems, values, compared = [], 0, 0
    for name in FILES:
        path = CORPUS / name
        try:
            grid = _calamine_grid(path)
        except BaseException as e:  # a PanicException is no Exception
            if isinstance(e, KeyboardInterrupt):
                raise
            grid = None
        width = max(1, min(max((len(r) for r in grid), default=1) if grid else 30, 300))
        try:
            ours = _our_rows(path, width)
        except ValueError as e:
            message = str(e)
            if not message.startswith(f"Cannot read the workbook {path}: "):
                problems.append(f"{name}: refused without naming the file: {message}")
            elif grid and any(any(v not in (None, "") for v in r) for r in grid):
                if REFUSED.get(name) is None or REFUSED[name] not in message:
                    problems.append(f"{name}: calamine reads it, we refuse it: {message}")
            continue
        if grid is None:
            continue
        compared += 1
        values += sum(1 for r in grid for v in r if _value(v) is not None)
        diffs = _differences(ours, grid, width)
        rules = DIFFERENCES.get(name, set())
        unexplained = [d for d in diffs if not any(RULES[r](*d) for r in rules if len(d) == 2)]
        if unexplained:
            problems.append(f"{name}: {len(unexplained)} values differ, such as {unexplained[:3]}")
        elif rules and not diffs:
            problems.append(f"{name}: no longer differs; take it out of DIFFERENCES")
    assert not problems, "\n".join(problems)
    assert compared > 350 and values > 80000


def test_the_editor_and_claim_sorter_fill_or_refuse_real_workbooks_by_name(tmp_path, caplog):
    # Each workbook as an expense workbook: the editor fills it (and what it wrote reads back) or
    # refuses it naming the file; claim-sorter's cell reader reads two cells of every workbook
    # the editor fills, and names the file of any other it cannot read.
    infos = [dict(date="2024/07/01", total="$100", pickup_address="a", dropoff_address="b", filename="r.pdf")]
    weaver = PageWeaver({"input_folder": str(tmp_path), "layout": {"cols": 2, "rows": 2}})
    problems, filled = [], 0
    for name in FILES:
        book = tmp_path / name
        shutil.copyfile(CORPUS / name, book)
        caplog.clear()
        edited = weaver.export_receipts_to_excel(infos, output_excel_path=str(book))
        if edited:
            filled += 1
            try:
                grid = _calamine_grid(book)
            except Exception as e:
                grid = None
                if _readable(CORPUS / name):
                    problems.append(f"{name}: calamine read it before the entries, not after: {e}")
            one_sheet = grid is not None and len(CalamineWorkbook.from_path(str(book)).sheet_names) == 1
            # Q5 holds 100, shown as the date it means where the column is formatted as dates
            if one_sheet and (len(grid) < 5 or len(grid[4]) < 17 or grid[4][16] not in (100.0, dt.date(1900, 4, 9))):
                problems.append(f"{name}: the amount did not reach Q5 of its only sheet")
        elif f"載入現有 Excel 失敗 {book}: " not in caplog.text and "cannot take the entries" not in caplog.text:
            problems.append(f"{name}: the editor refused it without naming it: {caplog.text}")
        caplog.clear()
        values = claim_sorter.get_excel_cell_value(str(CORPUS / name), ["A1", "B2"])
        if values == [None, None] and caplog.text and f"Error reading excel {CORPUS / name}: " not in caplog.text:
            problems.append(f"{name}: claim-sorter failed without naming it: {caplog.text}")
        elif edited and "Error reading excel" in caplog.text:  # both read the active sheet
            problems.append(f"{name}: claim-sorter cannot read what the editor fills: {caplog.text}")
        book.unlink()
    assert not problems, "\n".join(problems)
    assert filled > 300


def _readable(path):
    try:
        _calamine_grid(path)
    except BaseException as e:
        if isinstance(e, KeyboardInterrupt):
            raise
        return False
    return True
