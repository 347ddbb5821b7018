"""Benchmark of tide-pool order-match beside a bare pandas + openpyxl script.

Builds a system export of 200,000 rows (CSV, 17 columns, data from row 2) and a customer
workbook of 50,000 rows (20 columns, a title row, headers in row 2, data from row 3), then
times reading, matching and writing with the tidekit layer the tool uses, the whole
`tide-pool order-match` command, and the same job as a plain pandas script (read_csv,
read_excel with openpyxl, merge, two sorts, to_excel with openpyxl).

    python bench/bench_order_match.py [--system-rows N] [--customer-rows N] [--keep]
"""
import argparse
import json
import random
import shutil
import subprocess
import sys
import tempfile
import time
from datetime import date, timedelta
from pathlib import Path

import pandas as pd
import xlsxwriter

from tidekit import excelTools

SYS_CELLS = {"PO": "H2", "SO": "I2", "SO_POS": "J2", "SO_SUFFIX": "K2", "QTY": "L2", "RDD": "Q2"}
CUS_CELLS = {"PO": "F3", "QTY": "O3", "RDD": "R3"}


def make_inputs(work, system_rows, customer_rows, seed=7):
    rnd = random.Random(seed)
    start = date(2023, 10, 1)
    orders = []
    for i in range(system_rows):
        po = 4500000000 + i // 3
        orders.append((po, f"SO{1000000 + i // 3}", 10 * (i % 3 + 1), rnd.choice("ABC"), rnd.randint(1, 500),
                       start + timedelta(days=rnd.randint(0, 270))))
    header = [f"Field {c}" for c in range(17)]
    header[7:12] = ["PO", "SO", "Item", "Suffix", "Qty"]
    header[16] = "Requested date"
    csv_path = work / "system_data.csv"
    with open(csv_path, "w", encoding="utf-8-sig", newline="") as out:
        out.write(",".join(header) + "\n")
        for po, so, pos, suffix, qty, rdd in orders:
            row = ["x"] * 17
            row[0], row[1], row[2] = "ACME", "Plant 1", str(rnd.randint(1, 9))
            row[7:12] = [str(po), so, str(pos), suffix, str(qty)]
            row[16] = rdd.strftime("%Y-%m-%d")
            out.write(",".join(row) + "\n")

    xlsx_path = work / "customer_data.xlsx"
    wb = xlsxwriter.Workbook(str(xlsx_path), {"constant_memory": True})
    ws = wb.add_worksheet("Orders")
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_string(0, 0, "Customer order book")
    for c in range(20):
        ws.write_string(1, c, {5: "PO", 14: "QTY", 17: "RDD"}.get(c, f"Col {c}"))
    picked = rnd.sample(orders, customer_rows)
    for r, (po, _so, _pos, _suffix, qty, rdd) in enumerate(picked, start=2):
        for c in range(20):
            if c == 5:
                ws.write_number(r, c, po)
            elif c == 14:
                ws.write_number(r, c, float(qty))
            elif c == 17:
                ws.write_datetime(r, c, rdd + timedelta(days=rnd.randint(-5, 5)), date_fmt)
            else:
                ws.write_string(r, c, f"text {r}-{c}")
    wb.close()
    return csv_path, xlsx_path


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return value, time.perf_counter() - start


def bench_tidekit(csv_path, xlsx_path, out):
    sys_df, t_csv = timed(lambda: excelTools.read_csv_by_cells(str(csv_path), SYS_CELLS))
    cus_df, t_xlsx = timed(lambda: excelTools.read_excel_by_cells(str(xlsx_path), CUS_CELLS))

    def match():
        merged = excelTools.merge_exact_match(df_left=sys_df, df_right=cus_df, num_keys=["PO", "QTY"], how="inner",
                                              suffixes=("_SYS", "_CUST"))
        by_po = merged.sort_values(by=["PO", "SO_POS", "QTY"])
        return by_po, by_po.sort_values(by=["RDD_SYS", "PO"])

    (by_po, by_rdd), t_match = timed(match)
    ok, t_write = timed(lambda: excelTools.write_formatted_excel(str(out), {"byPO": by_po, "byRDD_SYS": by_rdd}))
    assert ok, "the workbook was not written"
    return {"read CSV": t_csv, "read workbook": t_xlsx, "match + sort": t_match, "write": t_write}, len(by_po)


def bench_pandas(csv_path, xlsx_path, out):
    sys_df, t_csv = timed(lambda: pd.read_csv(csv_path, header=None, skiprows=1, usecols=[7, 8, 9, 10, 11, 16],
                                              names=list(range(17)), encoding="utf-8-sig"))
    cus_df, t_xlsx = timed(lambda: pd.read_excel(xlsx_path, header=None, skiprows=2, usecols=[5, 14, 17],
                                                 engine="openpyxl"))

    def match():
        s = sys_df.set_axis(["PO", "SO", "SO_POS", "SO_SUFFIX", "QTY", "RDD"], axis=1)
        c = cus_df.set_axis(["PO", "QTY", "RDD"], axis=1)
        c["QTY"] = c["QTY"].astype("int64")
        merged = s.merge(c, on=["PO", "QTY"], how="inner", suffixes=("_SYS", "_CUST"))
        by_po = merged.sort_values(by=["PO", "SO_POS", "QTY"])
        return by_po, by_po.sort_values(by=["RDD_SYS", "PO"])

    (by_po, by_rdd), t_match = timed(match)

    def write():
        with pd.ExcelWriter(out, engine="openpyxl") as writer:
            by_po.to_excel(writer, sheet_name="byPO", index=False)
            by_rdd.to_excel(writer, sheet_name="byRDD_SYS", index=False)

    _, t_write = timed(write)
    return {"read CSV": t_csv, "read workbook": t_xlsx, "match + sort": t_match, "write": t_write}, len(by_po)


def bench_command(work, csv_path, xlsx_path):
    cfg = work / "config.json"
    cfg.write_text(json.dumps({"config": {"system_data_path": str(csv_path), "customer_data_path": str(xlsx_path),
                                          "output_dir": str(work / "out")}}), encoding="utf-8")
    exe = shutil.which("tide-pool", path=str(Path(sys.executable).parent)) or shutil.which("tide-pool")
    if exe is None:
        sys.exit("tide-pool is not installed in this environment")
    proc, elapsed = timed(lambda: subprocess.run([exe, "order-match", "-c", str(cfg)], cwd=work,
                                                 capture_output=True, text=True))
    if proc.returncode != 0 or "Success:" not in proc.stdout:
        sys.exit(f"order-match failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--system-rows", type=int, default=200_000)
    parser.add_argument("--customer-rows", type=int, default=50_000)
    parser.add_argument("--keep", action="store_true", help="keep the generated folder and print its path")
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="bench-order-match-"))
    try:
        csv_path, xlsx_path = make_inputs(work, args.system_rows, args.customer_rows)
        ours, matched = bench_tidekit(csv_path, xlsx_path, work / "tidekit.xlsx")
        theirs, matched_pd = bench_pandas(csv_path, xlsx_path, work / "pandas.xlsx")
        command = bench_command(work, csv_path, xlsx_path)

        print(f"order-match: {args.system_rows:,} system rows against {args.customer_rows:,} customer rows, "
              f"{matched:,} matches (pandas script: {matched_pd:,})")
        print(f"{'step':<16}{'tidekit (s)':>14}{'pandas+openpyxl (s)':>22}")
        for step in ours:
            print(f"{step:<16}{ours[step]:>14.2f}{theirs[step]:>22.2f}")
        total_ours, total_theirs = sum(ours.values()), sum(theirs.values())
        print(f"{'total':<16}{total_ours:>14.2f}{total_theirs:>22.2f}")
        print(f"whole command `tide-pool order-match` (start-up, summary, logging included): {command:.2f} s")
        print(f"command / pandas script: {command / total_theirs:.0%} (target: at most 50%)")
    finally:
        if args.keep:
            print(f"files kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
