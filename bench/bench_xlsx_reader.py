"""Benchmark of the workbook reader behind order-match beside python-calamine.

Builds a customer order book of 300,000 rows (a title row, headers in row 2, data from row 3)
the way Excel stores one: shared strings for the texts, numbers, dates in a date format. Then
reads its PO, QTY and RDD columns, each way in a fresh process: tidekit.excelTools.read_excel_by_cells,
python-calamine's sheet reader (every cell of the first sheet as Python values, which is what a
script would call), and pandas.read_excel with the calamine engine and only those columns. Prints
the median wall time of each and the ratio.

    python bench/bench_xlsx_reader.py [--rows N] [--columns N] [--runs N]
"""

import argparse
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import date, timedelta
from pathlib import Path

import xlsxwriter

READERS = {
    "tidekit read_excel_by_cells": (
        "from tidekit import excelTools\n"
        "df = excelTools.read_excel_by_cells(path, {'PO': 'F3', 'QTY': 'O3', 'RDD': 'R3'})\n"
        "n = len(df)\n"
    ),
    "python-calamine to_python": (
        "from python_calamine import CalamineWorkbook\n"
        "n = len(CalamineWorkbook.from_path(path).get_sheet_by_index(0).to_python()) - 2\n"
    ),
    "pandas read_excel (calamine)": (
        "import pandas as pd\n"
        "df = pd.read_excel(path, header=None, skiprows=2, usecols=[5, 14, 17], engine='calamine')\n"
        "n = len(df)\n"
    ),
}


def make_workbook(path, rows, columns, seed=11):
    rnd = random.Random(seed)
    start = date(2023, 10, 1)
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Orders")
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_string(0, 0, "Customer order book")
    for c in range(columns):
        ws.write_string(1, c, {5: "PO", 14: "QTY", 17: "RDD"}.get(c, f"Col {c}"))
    customers = [f"Customer {i:04d}" for i in range(800)]
    for r in range(2, rows + 2):
        for c in range(columns):
            if c == 5:
                ws.write_number(r, c, 4500000000 + r)
            elif c == 14:
                ws.write_number(r, c, float(rnd.randint(1, 500)))
            elif c == 17:
                ws.write_datetime(r, c, start + timedelta(days=rnd.randint(0, 270)), date_fmt)
            elif c % 3 == 0:
                ws.write_string(r, c, rnd.choice(customers))
            elif c % 3 == 1:
                ws.write_number(r, c, rnd.random() * 1000)
            else:
                ws.write_string(r, c, f"Line {r}")
    wb.close()


def run(code, path):
    script = f"import sys, time\npath = sys.argv[1]\nt = time.perf_counter()\n{code}print(n, time.perf_counter() - t)\n"
    start = time.perf_counter()
    proc = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(proc.stderr)
    return time.perf_counter() - start, int(proc.stdout.split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=300_000)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="bench-xlsx-reader-"))
    try:
        path = work / "orders.xlsx"
        make_workbook(path, args.rows, args.columns)
        times = {name: [] for name in READERS}
        for _ in range(args.runs):
            for name, code in READERS.items():
                elapsed, rows = run(code, path)
                if rows != args.rows:
                    sys.exit(f"{name} read {rows} rows, not {args.rows}")
                times[name].append(elapsed)
        print(
            f"{args.rows:,} rows x {args.columns} columns ({path.stat().st_size / 2**20:.1f} MiB), "
            f"median of {args.runs} fresh processes each"
        )
        for name in READERS:
            print(f"{name:<32}{statistics.median(times[name]):>8.2f} s")
        ours = statistics.median(times["tidekit read_excel_by_cells"])
        for peer in list(READERS)[1:]:
            print(f"tidekit / {peer}: {ours / statistics.median(times[peer]):.2f}")
        print("target: at most 1.00 of python-calamine")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
