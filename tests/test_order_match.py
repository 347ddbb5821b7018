"""tide-pool order-match: a system CSV export and a customer workbook become result.xlsx."""

import collections
import csv
import datetime as dt
import json
import os
import random
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import types
import zipfile

import openpyxl
import pandas as pd
import pytest
from openpyxl.styles import Font

from conftest import SIGNAL_STATUS, run_and_signal, tide_pool_exe
from tidekit import excelTools
from tidepool import order_match
from workbooks import biff_number, legacy_workbook, own_formats, parts, shared_fixture, write

MATCHED = "Processed System & Customer Data and generated Result successfully."
NO_MATCH = "Process completed, but no matching records found."
HEADERS = ["PO", "SO", "SO_POS", "SO_SUFFIX", "QTY", "SYSTEM_RDD", "CUSTOMER_RDD"]


def write_system(path, rows, bom=True):
    """An ERP export: 17 columns, headers in row 1; PO..QTY in H..L and the date in Q from row 2."""
    header = [f"F{c}" for c in range(17)]
    header[7:12] = ["Purchase order", "Sales order", "Item", "Suffix", "Quantity"]
    header[16] = "Requested date"
    with open(path, "w", encoding="utf-8-sig" if bom else "utf-8", newline="") as out:
        w = csv.writer(out)
        w.writerow(header)
        for po, so, pos, suffix, qty, rdd in rows:
            row = ["x"] * 17
            row[7:12] = [po, so, pos, suffix, qty]
            row[16] = rdd
            w.writerow(row)
    return path


def write_customer(path, rows, blank_tail=0):
    """A customer order book: a title in row 1, headers in row 2, PO in F, QTY in O, date in R from row 3;
    blank_tail formatted but empty rows after the data."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "Order book"
    ws["F2"], ws["O2"], ws["R2"] = "PO", "QTY", "Requested"
    for r, (po, qty, rdd) in enumerate(rows, start=3):
        ws.cell(r, 6, po)
        ws.cell(r, 15, qty)
        ws.cell(r, 18, rdd)
    last = 3 + len(rows)
    for r in range(last, last + blank_tail):
        for c in (6, 15, 18):
            ws.cell(r, c).font = Font(bold=True)
            ws.cell(r, c).number_format = "0.00"
    wb.save(path)
    return path


def sheet_rows(path, name):
    ws = openpyxl.load_workbook(path)[name]
    return [list(r) for r in ws.iter_rows(values_only=True)]


SYSTEM = [
    # PO, SO, SO_POS, SO_SUFFIX, QTY, RDD
    ("4500002", "SO-B", "10", "B", "3", "2023-12-30"),
    ("4500001", "SO-A", "20", "A", "7", "2024-02-03"),
    ("4500001", "SO-A", "10", "A", "5", "2024-01-15"),
    ("4500003", "SO-C", "10", "C", "9", "soon"),
    ("4500004", "SO-D", "10", "D", "4", "2024-01-15"),
    ("", "SO-E", "10", "E", "1", "2024-01-20"),  # no PO: must not meet the customer row without one
]
CUSTOMER = [
    (4500001, 5.0, dt.datetime(2024, 1, 20)),  # 5.0 in the workbook meets 5 in the CSV
    (4500001, 7, "2024-03-02"),
    (4500002, 3, dt.date(2024, 1, 5)),
    (4500003, 9, None),
    ("4500004", 4, "2024-01-31"),  # the PO typed as text
    (4500009, 2, "2024-01-31"),  # only the customer has it
    (None, 1, "2024-01-31"),
]


@pytest.fixture
def job(tmp_path, run_cli):
    """job(section=None, env=None) runs order-match on data/ with a config holding the section."""

    def run(section=None, env=None, *extra):
        cfg = tmp_path / "cfg.json"
        if section is None:
            section = {
                "system_data_path": "data/system.csv",
                "customer_data_path": "data/customer.xlsx",
                "output_dir": "data/out",
            }
        cfg.write_text(json.dumps({"config": section}), encoding="utf-8")
        return run_cli("order-match", "-c", cfg, *extra, env=env)

    (tmp_path / "data").mkdir()
    return run


def test_matches_sorts_and_summarises(tmp_path, job):
    write_system(tmp_path / "data/system.csv", SYSTEM)
    write_customer(tmp_path / "data/customer.xlsx", CUSTOMER, blank_tail=40)
    res = job()
    assert res.returncode == 0, res
    assert res.stdout.strip() == "Success: " + MATCHED
    assert "Matching complete. Found 5 matched records." in res.stderr
    assert "✅ Result Excel saved and formatted at: data/out/result.xlsx" in res.stderr
    out = tmp_path / "data/out/result.xlsx"
    assert not (tmp_path / "data/out/debug_data.xlsx").exists()

    by_po = sheet_rows(out, "byPO")
    # The matched table in A..G, two empty columns, the summary from J on.
    assert [r[:7] for r in by_po] == [
        HEADERS,
        [4500001, "SO-A", 10, "A", 5, "2024-01-15", "2024-01-20"],
        [4500001, "SO-A", 20, "A", 7, "2024-02-03", "2024-03-02"],
        [4500002, "SO-B", 10, "B", 3, "2023-12-30", "2024-01-05"],
        [4500003, "SO-C", 10, "C", 9, None, None],
        [4500004, "SO-D", 10, "D", 4, "2024-01-15", "2024-01-31"],
    ]
    assert all(r[7] is None and r[8] is None for r in by_po)
    summary = [r[9:] for r in by_po[:3]]
    assert summary[0] == [None, "23-Dec", "24-Jan", "24-Feb", "24-Mar"]
    assert summary[1] == ["SYS_RDD", 3, 9, 7, 0]
    assert summary[2] == ["CUS_RDD", 0, 12, 0, 7]

    by_rdd = sheet_rows(out, "byRDD_SYS")
    assert by_rdd[0] == HEADERS
    assert [(r[0], r[2], r[5]) for r in by_rdd[1:]] == [
        (4500002, 10, "2023-12-30"),
        (4500001, 10, "2024-01-15"),
        (4500004, 10, "2024-01-15"),
        (4500001, 20, "2024-02-03"),
        (4500003, 10, None),  # no date: last
    ]

    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["byPO", "byRDD_SYS"]
    ws = wb["byPO"]
    assert all(c.font.b for c in ws[1] if c.value is not None)
    assert not ws["A2"].font.b
    assert ws.column_dimensions["G"].width >= len("CUSTOMER_RDD")


def test_numbers_in_formats_the_workbook_defines_under_date_ids_match(tmp_path, job):
    # Ids 51 and 30 are East-Asian dates in Excel's own table; this workbook defines them as
    # "00000" and "0.0", so its PO and QTY are numbers and meet the export's line.
    write_system(tmp_path / "data/system.csv", [("4711", "SO-A", "10", "A", "12", "2024-03-15")])
    sheet = '<row r="2"><c r="A2" s="3"><v>4711</v></c><c r="B2" s="4"><v>12</v></c></row>'
    write(tmp_path / "data/customer.xlsx", own_formats(parts(sheet)))
    section = {
        "system_data_path": "data/system.csv",
        "customer_data_path": "data/customer.xlsx",
        "output_dir": "data/out",
        "customer_data": {"po_cell": "A2", "qty_cell": "B2", "rdd_cell": "C2"},
    }
    res = job(section)
    assert res.returncode == 0, res
    assert res.stdout.strip() == "Success: " + MATCHED
    assert "Matching complete. Found 1 matched records." in res.stderr
    rows = [r[:5] for r in sheet_rows(tmp_path / "data/out/result.xlsx", "byPO")[1:] if r[0] is not None]
    assert rows == [[4711, "SO-A", 10, "A", 12]]


def test_no_common_rows_writes_nothing(tmp_path, job):
    write_system(tmp_path / "data/system.csv", [("1", "S", "10", "A", "5", "2024-01-01")])
    write_customer(tmp_path / "data/customer.xlsx", [(1, 6, "2024-01-01"), (None, None, "2024-01-01")])
    res = job()
    assert (res.returncode, res.stdout.strip()) == (0, "Success: " + NO_MATCH), res
    assert "No matching records found." in res.stderr
    assert not (tmp_path / "data/out/result.xlsx").exists()


def test_empty_keys_never_match_each_other(tmp_path, job):
    write_system(
        tmp_path / "data/system.csv",
        [("", "S", "10", "A", "5", "2024-01-01"), ("7", "S", "10", "A", "", ""), ("8", "S", "10", "A", "5", "")],
    )
    write_customer(tmp_path / "data/customer.xlsx", [(None, 5, "2024-01-01"), (7, None, None), (9, 5, None)])
    res = job()
    assert res.stdout.strip() == "Success: " + NO_MATCH, res


@pytest.mark.parametrize(
    "section, line",
    [
        ({}, "Failed: System data file not found at: "),
        ({"system_data_path": "data/nope.csv"}, "Failed: System data file not found at: data/nope.csv"),
        ({"system_data_path": "data/customer.xlsx"}, "Failed: System data file not found at: data/customer.xlsx"),
        (
            {"system_data_path": "data/system.csv", "customer_data_path": "data/nope.xlsx"},
            "Failed: Customer data file not found at: data/nope.xlsx",
        ),
        (
            {"system_data_path": "data/system.csv", "customer_data_path": "data/system.csv"},
            "Failed: Customer data file not found at: data/system.csv",
        ),
    ],
)
def test_missing_inputs(tmp_path, job, section, line):
    write_system(tmp_path / "data/system.csv", SYSTEM)
    write_customer(tmp_path / "data/customer.xlsx", CUSTOMER)
    res = job(section)
    assert (res.returncode, res.stdout) == (1, line + "\n"), res
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("tde, written", [("1", True), ("true", False), (" 1", False), ("01", False), ("", False)])
def test_debug_workbook_only_when_tde_is_1(tmp_path, job, tde, written):
    write_system(tmp_path / "data/system.csv", SYSTEM)
    write_customer(tmp_path / "data/customer.xlsx", [])  # empty customer table: the run fails after the debug step
    res = job(env={"TDE": tde})
    assert res.returncode == 1, res
    assert res.stdout.strip() == (
        "Failed: The customer workbook data/customer.xlsx has no row with both a PO (read from F3 down) and a QTY "
        "(from O3 down); the columns it has: PO, QTY, Requested."
    ), res
    debug = tmp_path / "data/out/debug_data.xlsx"
    assert debug.exists() == written
    if written:
        assert openpyxl.load_workbook(debug).sheetnames == ["SYS_DATA", "CUS_DATA"]
        sys_rows = sheet_rows(debug, "SYS_DATA")
        assert sys_rows[0] == ["PO", "SO", "SO_POS", "SO_SUFFIX", "QTY", "RDD"]
        assert sys_rows[1] == [4500002, "SO-B", 10, "B", 3, "2023-12-30"]
        assert sys_rows[4][5] is None  # "soon" is no date
        assert sheet_rows(debug, "CUS_DATA") == [["PO", "QTY", "RDD"]]


def test_no_dates_at_all_gives_no_summary(tmp_path, job):
    write_system(tmp_path / "data/system.csv", [("1", "S", "10", "A", "5", "later"), ("2", "S", "10", "A", "6", "")])
    write_customer(tmp_path / "data/customer.xlsx", [(1, 5, "n/a"), (2, 6, None)])
    res = job()
    assert res.stdout.strip() == "Success: " + MATCHED, res
    assert "Failed to create summary table" not in res.stderr
    rows = sheet_rows(tmp_path / "data/out/result.xlsx", "byPO")
    assert rows == [HEADERS, [1, "S", 10, "A", 5, None, None], [2, "S", 10, "A", 6, None, None]]


def test_unwritable_result_keeps_the_old_workbook(tmp_path, job):
    write_system(tmp_path / "data/system.csv", SYSTEM)
    write_customer(tmp_path / "data/customer.xlsx", CUSTOMER)
    out = tmp_path / "data/out"
    out.mkdir()
    (out / "result.xlsx").mkdir()  # a folder where the workbook should go: the rename fails
    res = job()
    assert (res.returncode, res.stdout.strip()) == (1, "Failed: Failed to save result excel file."), res
    assert "Cannot write the workbook" in res.stderr
    assert sorted(p.name for p in out.iterdir()) == ["result.xlsx"]  # no temporary file left


def test_output_dir_that_is_a_file_fails_through_the_guard(tmp_path, job):
    write_system(tmp_path / "data/system.csv", SYSTEM)
    write_customer(tmp_path / "data/customer.xlsx", CUSTOMER)
    (tmp_path / "data/out").write_text("not a folder")
    res = job()
    assert res.returncode == 1 and res.stdout.startswith("Failed: "), res
    assert "Error during data processing" in res.stderr


def test_broken_workbook_is_named(tmp_path, job):
    write_system(tmp_path / "data/system.csv", SYSTEM)
    (tmp_path / "data/customer.xlsx").write_text("not a workbook")
    res = job()
    assert res.returncode == 1
    assert res.stdout.startswith("Failed: Cannot read the workbook data/customer.xlsx: "), res


def test_invalid_cell_address_is_named(tmp_path, job):
    write_system(tmp_path / "data/system.csv", SYSTEM)
    write_customer(tmp_path / "data/customer.xlsx", CUSTOMER)
    res = job({"system_data_path": "data/system.csv", "system_data": {"qty_cell": "L"}})
    assert res.returncode == 1
    assert res.stdout.strip() == "Failed: Invalid cell address 'L' for the column 'QTY': the row number is missing"


# ------------------------------------------------------------------ real exports


def by_po_table(path):
    """The matched table of byPO (columns A..G) without its header."""
    return [r[:7] for r in sheet_rows(path, "byPO")[1:] if any(v is not None for v in r[:7])]


@pytest.mark.parametrize(
    "sys_po, cus_po, shown",
    [
        ("12345678901234567", "12345678901234567", "12345678901234567"),  # beyond a float's digits, typed as text
        ("0045001234", "0045001234", "0045001234"),  # leading zeros kept on both sides and in the result
        ("00123", "0123", None),  # different POs stay different
        ("4500001", 4500001, 4500001),  # a number cell meets the same digits; still a number in the result
        ("10", "10.0", 10),  # a text whose fraction holds nothing
        ("123456789012345", 123456789012345, 123456789012345),  # 15 digits still fit a number cell
    ],
)
def test_keys_compare_as_typed(tmp_path, job, sys_po, cus_po, shown):
    write_system(tmp_path / "data/system.csv", [(sys_po, "S", "10", "A", "5", "2024-01-02")])
    write_customer(tmp_path / "data/customer.xlsx", [(cus_po, 5, "2024-01-03")])
    res = job()
    out = tmp_path / "data/out/result.xlsx"
    if shown is None:
        assert res.stdout.strip() == "Success: " + NO_MATCH, res
        return
    assert res.stdout.strip() == "Success: " + MATCHED, res
    [row] = by_po_table(out)
    assert row[0] == shown and type(row[0]) is type(shown)


def test_repeated_lines_pair_one_to_one(tmp_path, job):
    # One PO with three system lines and two customer lines of equal quantity: two pairs, in file order.
    write_system(
        tmp_path / "data/system.csv",
        [
            ("77", "S", "10", "A", "4", "2024-01-01"),
            ("77", "S", "20", "A", "4", "2024-02-01"),
            ("77", "S", "30", "A", "4", "2024-03-01"),
            ("77", "S", "40", "A", "9", "2024-03-01"),
        ],
    )
    write_customer(
        tmp_path / "data/customer.xlsx", [(77, 4, "2024-01-05"), (77, 4, "2024-02-05"), (77, 9, "2024-03-05")]
    )
    res = job()
    assert res.stdout.strip() == "Success: " + MATCHED, res
    assert "Found 3 matched records." in res.stderr
    assert "1 system lines and 0 customer lines found no partner." in res.stderr
    rows = by_po_table(tmp_path / "data/out/result.xlsx")
    assert [(r[2], r[4], r[5], r[6]) for r in rows] == [
        (10, 4, "2024-01-01", "2024-01-05"),
        (20, 4, "2024-02-01", "2024-02-05"),
        (40, 9, "2024-03-01", "2024-03-05"),
    ]
    summary = sheet_rows(tmp_path / "data/out/result.xlsx", "byPO")
    assert sum(v for v in summary[1][10:] if v) == 17 == sum(v for v in summary[2][10:] if v)  # real units


# An export of three columns, PO, QTY and RDD, from row 2 on.
THREE_COLUMNS = {
    "system_data_path": "data/system.csv",
    "customer_data_path": "data/customer.xlsx",
    "output_dir": "data/out",
    "system_data": {"po_cell": "A2", "qty_cell": "B2", "rdd_cell": "C2"},
}


@pytest.mark.parametrize("sep", [";", "\t", ","])
def test_separator_comes_from_the_header_line(tmp_path, job, sep):
    lines = [sep.join(["PO", "QTY", "RDD"]), sep.join(["4711", "3", "08.11.2019"]), sep.join(["4712", "1", ""])]
    (tmp_path / "data/system.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    write_customer(tmp_path / "data/customer.xlsx", [(4711, 3, None)])
    res = job(THREE_COLUMNS)
    assert res.stdout.strip() == "Success: " + MATCHED, res
    [row] = by_po_table(tmp_path / "data/out/result.xlsx")
    assert (row[0], row[4], row[5]) == (4711, 3, "2019-11-08")


@pytest.mark.parametrize(
    "sep, typed, customer, numbers",
    [
        # An ERP export writes quantities with decimals; a comma file quotes "1,234".
        (",", ["5", "5.0", "50.000000", "7.5", " 7 ", "1,234"], [5, 5, 50, 7.5, 7, 1234], [5, 5, 50, 7.5, 7, 1234]),
        (";", ["1.0", "1,234", "12.0", "2.50"], [1, 1234, 12, 2.5], [1, 1234, 12, 2.5]),
        # A decimal-comma export: the column's own values tell the comma is its decimal mark.
        (";", ["5", "5,0", "7,5", "1.234,5"], [5, 5, 7.5, 1234.5], [5, 5, 7.5, 1234.5]),
    ],
    ids=["comma", "semicolon", "decimal-comma"],
)
def test_quantities_are_numbers_however_typed(tmp_path, job, sep, typed, customer, numbers):
    # The keys stay as typed ("0066837", "+4500"); the quantities become number cells and every
    # total of the summary is a sum.
    pos = [f"00668{i}" if i % 2 else f"+45{i:02}" for i in range(len(typed))]
    with open(tmp_path / "data/system.csv", "w", encoding="utf-8", newline="") as out:
        w = csv.writer(out, delimiter=sep)
        w.writerow(["PO", "OrderedQty", "RDD"])
        for i, (po, qty) in enumerate(zip(pos, typed, strict=True)):
            w.writerow([po, qty, f"2024-11-{i + 1:02}" if i else "2024-12-01"])
    write_customer(
        tmp_path / "data/customer.xlsx", [(po, q, "2024-11-20") for po, q in zip(pos, customer, strict=True)]
    )
    res = job(THREE_COLUMNS)
    assert res.stdout.strip() == "Success: " + MATCHED, res
    assert f"Found {len(typed)} matched records." in res.stderr
    ws = openpyxl.load_workbook(tmp_path / "data/out/result.xlsx")["byPO"]
    rows = list(ws.iter_rows(min_row=2, max_col=5))
    assert sorted(r[0].value for r in rows) == sorted(pos)
    assert all(r[0].data_type == "s" for r in rows)  # keys as typed
    by_po = {r[0].value: r[4] for r in rows}
    assert [by_po[po].value for po in pos] == numbers
    assert all(by_po[po].data_type == "n" for po in pos)
    head, sys_row, cus_row = ([c.value for c in r] for r in ws.iter_rows(max_row=3, min_col=10))
    assert head[1:] == ["24-Nov", "24-Dec"]
    assert sys_row[1:] == [sum(numbers[1:]), numbers[0]]
    assert cus_row[1:] == [sum(numbers), 0]
    assert all(isinstance(v, (int, float)) for v in sys_row[1:] + cus_row[1:])
    assert " 0 matched units have no system date and 0 no customer date" in res.stderr


def test_a_quantity_that_is_no_number_stays_as_written_and_is_named(tmp_path, job):
    (tmp_path / "data/system.csv").write_text("PO,QTY,RDD\n1,5 pcs,2024-01-02\n2,3.0,2024-01-03\n", encoding="utf-8")
    write_customer(tmp_path / "data/customer.xlsx", [(1, "5 pcs", "2024-01-02"), (2, 3, "2024-01-03")])
    res = job(THREE_COLUMNS)
    assert res.stdout.strip() == "Success: " + MATCHED, res
    assert "1 quantity in the column QTY of the system export is no number and stays as written: '5 pcs'." in res.stderr
    rows = by_po_table(tmp_path / "data/out/result.xlsx")
    assert [r[4] for r in rows] == ["5 pcs", 3]
    summary = sheet_rows(tmp_path / "data/out/result.xlsx", "byPO")
    assert summary[1][9:] == ["SYS_RDD", 3] and summary[2][9:] == ["CUS_RDD", 3]


def test_a_side_without_keys_fails_naming_it(tmp_path, job):
    # Semicolons read as one column would give no key at all: the run names the file and what it found.
    (tmp_path / "data/system.csv").write_text("Bestellung|Menge\n4711|3\n", encoding="utf-8")
    write_customer(tmp_path / "data/customer.xlsx", [(4711, 3, None)])
    res = job()
    assert res.returncode == 1, res
    assert res.stdout.strip() == (
        "Failed: The system export data/system.csv has no row with both a PO (read from H2 down) and a QTY "
        "(from L2 down); the columns it has: Bestellung|Menge."
    )


@pytest.mark.parametrize(
    "dates, expected, unreadable",
    [
        # dotted: day-first throughout, also where the day is 12 or less
        (["08.11.2019", "13.11.2019"], ["2019-11-08", "2019-11-13"], ""),
        # a first field above 12 makes the whole column day-first; a value that cannot be day-first stays empty
        (["13/11/2019", "11/08/2019", "02/13/2019"], ["2019-11-13", "2019-08-11", None], "'02/13/2019'"),
        # nothing says day-first: month first, as US exports write it
        (["11/08/2019", "02/13/2019"], ["2019-11-08", "2019-02-13"], ""),
        # ISO stays ISO beside day-first values; unreadable texts are counted and shown
        (
            ["2019-11-05", "31.12.2019", "soon", "32.01.2019"],
            ["2019-11-05", "2019-12-31", None, None],
            "'soon', '32.01.2019'",
        ),
    ],
)
def test_date_layout_is_chosen_per_column(tmp_path, job, dates, expected, unreadable):
    rows = [(str(100 + i), "S", "10", "A", "1", d) for i, d in enumerate(dates)]
    write_system(tmp_path / "data/system.csv", rows)
    write_customer(tmp_path / "data/customer.xlsx", [(100 + i, 1, dt.datetime(2020, 1, 1)) for i in range(len(dates))])
    res = job()
    assert res.stdout.strip() == "Success: " + MATCHED, res
    assert [r[5] for r in by_po_table(tmp_path / "data/out/result.xlsx")] == expected
    missing = expected.count(None)
    if missing:
        assert (
            f"{missing} date{'s' if missing > 1 else ''} in the column RDD of the system export could not be read"
            f" and stay empty, such as {unreadable}." in res.stderr
        )
    else:
        assert "could not be read" not in res.stderr
    assert f"Monthly summary: {missing} matched units have no system date and 0 no customer date" in res.stderr


FAR_CELL_CHILD = """
import resource, sys
limit = 1500 * 1024 * 1024
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
from tidekit import excelTools
df = excelTools.read_excel_by_cells(sys.argv[1], {"PO": "F3", "QTY": "O3", "RDD": "R3"})
print(len(df), df["PO"].tolist())
"""


@pytest.mark.skipif(
    bool(os.environ.get("TIDEPOOL_SANITIZED")),
    reason="the sanitizer's shadow memory does not fit an address-space limit",
)
def test_a_stray_far_cell_costs_no_memory(tmp_path):
    path = write_customer(tmp_path / "far.xlsx", [(4711, 3, "2024-01-01"), (4712, 4, None)])
    wb = openpyxl.load_workbook(path)
    wb.active["XFD1048576"] = "stray"
    wb.save(path)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    proc = subprocess.run(
        [sys.executable, "-c", FAR_CELL_CHILD, str(path)], capture_output=True, text=True, env=env, timeout=120
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "2 [4711, 4712]"


def _address_space_of_3_gb():
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))


def _zeroed_fat(path):
    """A legacy workbook whose sector table is zeros: every chain leads to sector 0, and from there
    to itself."""
    data = bytearray(legacy_workbook({"Data": [biff_number(2, 5, 4711), biff_number(2, 14, 3)]}))
    fat = 512 * (struct.unpack_from("<I", data, 0x4C)[0] + 1)
    data[fat : fat + 512] = bytes(512)
    path.write_bytes(bytes(data))


def _damaged_sizes(path):
    source = shared_fixture("workbooks/f17_damaged_sizes.xls")  # python-calamine asks for 8 GB on it
    if source is None:
        pytest.skip("the shared fixtures are not beside this checkout")
    path.write_bytes(source.read_bytes())


@pytest.mark.skipif(
    bool(os.environ.get("TIDEPOOL_SANITIZED")),
    reason="the sanitizer's shadow memory does not fit an address-space limit",
)
@pytest.mark.parametrize("make", [_damaged_sizes, _zeroed_fat], ids=["damaged sizes", "a FAT of zeros"])
def test_a_damaged_legacy_workbook_is_refused_in_bounded_memory(tmp_path, make):
    (tmp_path / "data").mkdir()
    write_system(tmp_path / "data/system.csv", SYSTEM)
    make(tmp_path / "data/customer.xls")
    section = {"system_data_path": "data/system.csv", "customer_data_path": "data/customer.xls", "output_dir": "out"}
    (tmp_path / "cfg.json").write_text(json.dumps({"config": section}), encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k != "PYCLI_DEBUG"}
    res = subprocess.run(
        [tide_pool_exe(), "order-match", "-c", "cfg.json"],
        cwd=tmp_path,
        env=dict(env, PYTHONIOENCODING="utf-8", OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"),
        capture_output=True,
        text=True,
        timeout=120,
        preexec_fn=_address_space_of_3_gb,
    )
    assert res.returncode == 1, res
    assert res.stdout.startswith(
        "Failed: Cannot read the workbook data/customer.xls: the file is damaged: the sector chain of its directory "
        "runs in a loop."
    ), res
    assert "memory allocation" not in res.stderr and "Traceback" not in res.stderr
    assert not (tmp_path / "out").exists()


def damaged(path, member, cut):
    """Rewrites the workbook with one member cut to its first `cut` bytes (or replaced by `cut`'s bytes)."""
    with zipfile.ZipFile(path) as zin:
        parts = {n: zin.read(n) for n in zin.namelist()}
    parts[member] = cut if isinstance(cut, bytes) else parts[member][:cut]
    with zipfile.ZipFile(path, "w") as zout:
        for n, data in parts.items():
            zout.writestr(n, data)


@pytest.mark.parametrize(
    "member, cut, why",
    [
        (
            "xl/worksheets/sheet1.xml",
            600,
            "the file is damaged: its first sheet (xl/worksheets/sheet1.xml) is cut off.",
        ),
        ("xl/workbook.xml", 50, "the file is damaged: its workbook part (xl/workbook.xml) is cut off."),
        (
            "xl/workbook.xml",
            b"<workbook><sheets></workbook>",
            "the file is damaged: its workbook part (xl/workbook.xml) is not well-formed XML (mismatched tag at line 1",
        ),
        (None, None, "it is not an Excel workbook (.xlsx) or the file is damaged."),
    ],
)
def test_damaged_workbook_is_told_in_words(tmp_path, job, member, cut, why):
    write_system(tmp_path / "data/system.csv", SYSTEM)
    path = write_customer(tmp_path / "data/customer.xlsx", CUSTOMER)
    if member is None:
        path.write_bytes(path.read_bytes()[:300])
    else:
        damaged(path, member, cut)
    res = job()
    assert res.returncode == 1, res
    assert res.stdout.startswith("Failed: Cannot read the workbook data/customer.xlsx: " + why), res
    assert "Traceback" not in res.stderr
    assert "Error during data processing: Cannot read the workbook" in res.stderr
    assert "ValueError" not in res.stderr
    res = job(env={"PYCLI_DEBUG": "1"})
    assert "ValueError: Cannot read the workbook" in res.stderr  # debug mode keeps the whole story


def test_no_match_sets_an_old_result_aside(tmp_path, job):
    write_system(tmp_path / "data/system.csv", [("1", "S", "10", "A", "5", "2024-01-01")])
    write_customer(tmp_path / "data/customer.xlsx", [(1, 6, "2024-01-01")])
    out = tmp_path / "data/out"
    out.mkdir()
    (out / "result.xlsx").write_bytes(b"earlier")
    (out / "result.xlsx.bak").write_bytes(b"older")
    res = job()
    assert res.stdout.strip() == "Success: " + NO_MATCH, res
    assert sorted(p.name for p in out.iterdir()) == ["result.xlsx.1.bak", "result.xlsx.bak"]
    assert (out / "result.xlsx.1.bak").read_bytes() == b"earlier"
    assert "data/out/result.xlsx, was renamed to data/out/result.xlsx.1.bak: this run found no match." in res.stderr


def test_interrupt_while_writing_leaves_no_parts(tmp_path, monkeypatch):
    class Interrupting:
        def __str__(self):
            raise KeyboardInterrupt

    scratch = tmp_path / "tmp"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    table = pd.DataFrame({"PO": list(range(5000)) + [Interrupting()]})
    with pytest.raises(KeyboardInterrupt):
        excelTools.write_formatted_excel(str(tmp_path / "r.xlsx"), {"byPO": table})
    assert list(scratch.iterdir()) == []
    assert [p.name for p in tmp_path.iterdir()] == ["tmp"]


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_while_the_result_is_written_leaves_no_parts(tmp_path, sig):
    rows = 80000  # a result that takes a moment to write
    header = [f"F{c}" for c in range(17)]
    with open(tmp_path / "system.csv", "w", encoding="utf-8", newline="") as out:
        w = csv.writer(out)
        w.writerow(header)
        for i in range(rows):
            w.writerow(["x"] * 7 + [f"PO{i % 5000}", f"SO{i}", "10", "A", str(1 + i % 3)] + ["x"] * 4 + ["2024-01-15"])
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    ws.append(["Order book"])
    ws.append([None] * 5 + ["PO"] + [None] * 8 + ["QTY"] + [None] * 2 + ["Requested"])
    for i in range(rows):
        ws.append([None] * 5 + [f"PO{i % 5000}"] + [None] * 8 + [1 + i % 3] + [None] * 2 + ["2024-01-15"])
    wb.save(tmp_path / "customer.xlsx")
    section = {"system_data_path": "system.csv", "customer_data_path": "customer.xlsx", "output_dir": "out"}
    (tmp_path / "cfg.json").write_text(json.dumps({"config": section}), encoding="utf-8")
    scratch = tmp_path / "tmp"
    scratch.mkdir()

    status, _, err = run_and_signal(
        ["order-match", "-c", "cfg.json"],
        tmp_path,
        lambda _: any(scratch.glob("tidekit-xlsx-*")),  # the workbook writer has started
        sig,
        env={"TMPDIR": str(scratch)},
    )
    assert status == SIGNAL_STATUS[sig], err
    assert list(scratch.iterdir()) == []
    assert not (tmp_path / "out").exists() or list((tmp_path / "out").iterdir()) == []
    assert "Exception ignored" not in err


def test_end_to_end_counts_common_pairs(tmp_path, job):
    rnd = random.Random(5)
    pos = ["4500001", "4500002", "0045001234", "12345678901234567", "PO-7", "00123", "123"]
    system = [(rnd.choice(pos), f"SO{i}", str(10 * i), "A", str(rnd.randint(1, 4)), "2024-01-15") for i in range(300)]
    customer = []
    for _ in range(200):
        po = rnd.choice(pos)
        # a number cell where that loses nothing, else the text as typed
        cell = int(po) if po.isdigit() and not po.startswith("0") and len(po) <= 15 else po
        customer.append((cell, rnd.randint(1, 4), "15.02.2024"))
    write_system(tmp_path / "data/system.csv", system)
    write_customer(tmp_path / "data/customer.xlsx", customer)
    res = job()
    assert res.stdout.strip() == "Success: " + MATCHED, res

    left = collections.Counter((po, int(qty)) for po, _so, _pos, _sfx, qty, _d in system)
    right = collections.Counter((str(po), qty) for po, qty, _d in customer)
    expected = collections.Counter({k: min(n, right[k]) for k, n in left.items() if k in right})
    rows = by_po_table(tmp_path / "data/out/result.xlsx")
    assert collections.Counter((str(r[0]), r[4]) for r in rows) == expected
    assert f"Found {sum(expected.values())} matched records." in res.stderr
    summary = sheet_rows(tmp_path / "data/out/result.xlsx", "byPO")
    units = sum(qty * n for (_po, qty), n in expected.items())
    assert [r[9:] for r in summary[:3]] == [[None, "24-Jan", "24-Feb"], ["SYS_RDD", units, 0], ["CUS_RDD", 0, units]]


# ------------------------------------------------------------------ the command


@pytest.mark.parametrize(
    "args, content, code, stdout, stderr",
    [
        (["-c", ""], None, 2, "", "does not exist"),
        (["--verbose"], None, 2, "", "No such option"),
        (["-c", "cfg.json"], {"config": []}, 1, "", "The 'config' section must be a JSON object, not list"),
        (
            ["-c", "cfg.json"],
            {"config": {"customer_data": "F3"}},
            1,
            "",
            "The setting 'customer_data' must be a JSON object of cell addresses, not str",
        ),
    ],
)
def test_command_errors(tmp_path, run_cli, args, content, code, stdout, stderr):
    if content is not None:
        text = content if isinstance(content, str) else json.dumps(content)
        (tmp_path / "cfg.json").write_text(text, encoding="utf-8")
    res = run_cli("order-match", *args)
    assert res.returncode == code, res
    assert res.stdout.strip() == stdout
    assert stderr in res.stderr
    assert "Traceback" not in res.stderr


# ------------------------------------------------------------------ the tool object in-process


def test_defaults_and_a_writer_that_says_no(tmp_path, monkeypatch):
    tool = order_match.OrderMatch({})
    assert (tool.system_data_path, tool.customer_data_path, tool.output_dir) == ("", "", "out")
    assert (tool.sys_po_cell, tool.sys_rdd_cell, tool.po_cell, tool.qty_cell, tool.rdd_cell) == (
        "H2",
        "Q2",
        "F3",
        "O3",
        "R3",
    )
    assert tool.system_df is None and tool.result_df is None

    write_system(tmp_path / "system.csv", SYSTEM)
    write_customer(tmp_path / "customer.xlsx", CUSTOMER)
    calls = []
    fake = types.SimpleNamespace(
        read_csv_by_cells=excelTools.read_csv_by_cells,
        read_excel_by_cells=excelTools.read_excel_by_cells,
        merge_exact_match=excelTools.merge_exact_match,
        write_formatted_excel=lambda path, sheets: calls.append((path, sheets)) and False,
    )
    monkeypatch.setattr(order_match, "excelTools", fake)
    tool = order_match.OrderMatch(
        {
            "system_data_path": str(tmp_path / "system.csv"),
            "customer_data_path": str(tmp_path / "customer.xlsx"),
            "output_dir": str(tmp_path / "out"),
        }
    )
    assert tool.run() == (False, "Failed to save result excel file.")
    [(path, sheets)] = calls
    assert path == str(tmp_path / "out" / "result.xlsx")
    assert list(sheets) == ["byPO", "byRDD_SYS"]
    table, summary = sheets["byPO"]
    assert table["startcol"] == 0 and not table["index"] and table["df"] is not None
    assert summary["index"] and summary["startcol"] == 9
    assert summary["df"].index.tolist() == ["SYS_RDD", "CUS_RDD"]
    assert list(tool.result_df.columns) == HEADERS
    assert tool.system_df["RDD"].tolist()[:3] == ["2023-12-30", "2024-02-03", "2024-01-15"]
    assert pd.isna(tool.system_df["RDD"][3])


# ------------------------------------------------------------------ the tidekit layer


def test_csv_reader_takes_each_column_from_its_cell_down(tmp_path):
    path = tmp_path / "s.csv"
    path.write_text("\ufefftitle,,\nPO,QTY,When\n10,5,2024-01-02\n11,6,\n,,\n", encoding="utf-8")
    df = excelTools.read_csv_by_cells(str(path), {"PO": "A3", "QTY": "b3", "WHEN": "C2", "NONE": "Z3"})
    assert list(df.columns) == ["PO", "QTY", "WHEN", "NONE"]
    assert df["PO"].tolist() == [10, 11] and str(df["PO"].dtype) == "int64"
    assert df["WHEN"].tolist()[:2] == ["When", "2024-01-02"]
    with pytest.raises(ValueError, match="is not UTF-8 text"):
        (tmp_path / "latin.csv").write_bytes("PO\nK\xf6ln\n".encode("latin-1"))
        excelTools.read_csv_by_cells(str(tmp_path / "latin.csv"), {"PO": "A2"})
    with pytest.raises(ValueError, match="Invalid cell address 'A0'"):
        excelTools.read_csv_by_cells(str(path), {"PO": "A0"})


@pytest.mark.parametrize(
    "left, right, matched",
    [
        ([10, 11], [10.0, 12.0], [10]),  # whole numbers meet floats
        ([10, 11], ["10", " 11 "], [10, 11]),  # and the texts that spell them
        (["PO-1", "PO-2"], ["PO-2", "po-1"], ["PO-2"]),  # texts compare exactly
        ([10.5, None], [10.5, None], [10.5]),  # no value never meets no value
        (["", "A"], ["", "A"], ["A"]),  # nor does an empty text
    ],
)
def test_exact_join_compares_keys_as_one_kind(left, right, matched):
    l_df = pd.DataFrame({"K": left, "QTY": [1, 1], "RDD": ["l1", "l2"]})
    r_df = pd.DataFrame({"K": right, "QTY": [1.0, 1.0], "RDD": ["r1", "r2"]})
    res = excelTools.merge_exact_match(
        df_left=l_df, df_right=r_df, num_keys=["K", "QTY"], how="inner", suffixes=("_SYS", "_CUST")
    )
    assert list(res.columns) == ["K", "QTY", "RDD_SYS", "RDD_CUST"]
    assert res["K"].tolist() == matched
    assert str(res["QTY"].dtype) == "int64"  # the left side's quantities, still numbers


def test_writer_places_tables_side_by_side(tmp_path):
    table = pd.DataFrame(
        {"PO": [1, 2], "Name": ["Kurz", "Ein sehr langer Kundenname"], "When": pd.to_datetime(["2024-01-02", None])}
    )
    summary = pd.DataFrame({"24-Jan": [3.0, 0.0]}, index=["SYS_RDD", "CUS_RDD"])
    out = tmp_path / "w.xlsx"
    ok = excelTools.write_formatted_excel(
        str(out),
        {
            "One": [{"df": table, "index": False, "startcol": 0}, {"df": summary, "index": True, "startcol": 5}],
            "Two": table,
        },
    )
    assert ok is True
    wb = openpyxl.load_workbook(out)
    one = wb["One"]
    assert [c.value for c in one[1]] == ["PO", "Name", "When", None, None, None, "24-Jan"]
    assert [c.value for c in one[2]][:3] == [1, "Kurz", dt.datetime(2024, 1, 2)]
    assert one["C3"].value is None
    assert (one["F2"].value, one["G2"].value, one["F3"].value, one["G3"].value) == ("SYS_RDD", 3, "CUS_RDD", 0)
    assert one["A1"].font.b and one["G1"].font.b
    assert one.column_dimensions["B"].width >= len("Ein sehr langer Kundenname")
    assert [c.value for c in wb["Two"][1]] == ["PO", "Name", "When"]

    # Something that is not a table: False, and the workbook already there stays as it was.
    before = out.read_bytes()
    assert excelTools.write_formatted_excel(str(out), {"One": "not a table"}) is False
    assert out.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["w.xlsx"]
