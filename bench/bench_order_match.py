"""Benchmark of tide-pool order-match beside the scripts a user would write instead.

Builds a system export of 200,000 rows (CSV, 17 columns, data from row 2) and a customer
workbook of 50,000 rows (20 columns, a title row, headers in row 2, data from row 3) of which
about 30 % match an export line, then runs, each in a fresh process, the whole
`tide-pool order-match` command and two bare scripts doing the same job (read both inputs,
merge on PO and QTY, sort two ways, write two sheets): one with pandas + openpyxl, one with
calamine + XlsxWriter. Prints the median wall time and the peak memory (resident set) of each.

    python bench/bench_order_match.py [--system-rows N] [--customer-rows N] [--match-share F]
                                      [--runs N] [--keep]
"""

import argparse
import json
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

PANDAS_OPENPYXL = r"""
import sys
import pandas as pd
csv_path, xlsx_path, out = sys.argv[1:4]
s = pd.read_csv(csv_path, header=None, skiprows=1, usecols=[7, 8, 9, 10, 11, 16], encoding="utf-8-sig")
c = pd.read_excel(xlsx_path, header=None, skiprows=2, usecols=[5, 14, 17], engine="openpyxl")
s = s.set_axis(["PO", "SO", "SO_POS", "SO_SUFFIX", "QTY", "RDD"], axis=1)
c = c.set_axis(["PO", "QTY", "RDD"], axis=1)
c["QTY"] = c["QTY"].astype("int64")
merged = s.merge(c, on=["PO", "QTY"], how="inner", suffixes=("_SYS", "_CUST"))
by_po = merged.sort_values(by=["PO", "SO_POS", "QTY"])
by_rdd = by_po.sort_values(by=["RDD_SYS", "PO"])
with pd.ExcelWriter(out, engine="openpyxl") as writer:
    by_po.to_excel(writer, sheet_name="byPO", index=False)
    by_rdd.to_excel(writer, sheet_name="byRDD_SYS", index=False)
print(len(by_po))
"""

CALAMINE_XLSXWRITER = r"""
import sys
import pandas as pd
csv_path, xlsx_path, out = sys.argv[1:4]
s = pd.read_csv(csv_path, header=None, skiprows=1, usecols=[7, 8, 9, 10, 11, 16], encoding="utf-8-sig")
c = pd.read_excel(xlsx_path, header=None, skiprows=2, usecols=[5, 14, 17], engine="calamine")
s = s.set_axis(["PO", "SO", "SO_POS", "SO_SUFFIX", "QTY", "RDD"], axis=1)
c = c.set_axis(["PO", "QTY", "RDD"], axis=1)
c["QTY"] = c["QTY"].astype("int64")
merged = s.merge(c, on=["PO", "QTY"], how="inner", suffixes=("_SYS", "_CUST"))
by_po = merged.sort_values(by=["PO", "SO_POS", "QTY"])
by_rdd = by_po.sort_values(by=["RDD_SYS", "PO"])
with pd.ExcelWriter(out, engine="xlsxwriter") as writer:
    by_po.to_excel(writer, sheet_name="byPO", index=False)
    by_rdd.to_excel(writer, sheet_name="byRDD_SYS", index=False)
print(len(by_po))
"""

# Runs a command and prints its peak resident set (KiB) as the last line.
MEASURE = r"""
import resource, subprocess, sys
proc = subprocess.run(sys.argv[1:], capture_output=True, text=True)
sys.stdout.write(proc.stdout)
sys.stderr.write(proc.stderr[-2000:])
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(proc.returncode)
"""


def make_inputs(work, system_rows, customer_rows, match_share, seed=7):
    rnd = random.Random(seed)
    start = date(2023, 10, 1)
    orders = []
    for i in range(system_rows):
        po = 4500000000 + i // 3
        orders.append(
            (
                po,
                f"SO{1000000 + i // 3}",
                10 * (i % 3 + 1),
                rnd.choice("ABC"),
                rnd.randint(1, 500),
                start + timedelta(days=rnd.randint(0, 270)),
            )
        )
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
    matching = int(customer_rows * match_share)
    picked = rnd.sample(orders, matching)
    # The other lines are orders the export does not hold.
    picked += [
        (4600000000 + i, "", 0, "", rnd.randint(1, 500), start + timedelta(days=rnd.randint(0, 270)))
        for i in range(customer_rows - matching)
    ]
    rnd.shuffle(picked)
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


def measure(argv, cwd):
    """(seconds, peak MiB, stdout) of one run in a fresh process."""
    start = time.perf_counter()
    proc = subprocess.run([sys.executable, "-c", MEASURE, *argv], cwd=cwd, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{argv[:3]} failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    lines = proc.stdout.strip().splitlines()
    return elapsed, int(lines[-1]) / 1024, "\n".join(lines[:-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--system-rows", type=int, default=200_000)
    parser.add_argument("--customer-rows", type=int, default=50_000)
    parser.add_argument("--match-share", type=float, default=0.3, help="share of customer rows that match")
    parser.add_argument("--runs", type=int, default=3, help="runs of each, interleaved; the median is shown")
    parser.add_argument("--keep", action="store_true", help="keep the generated folder and print its path")
    args = parser.parse_args()

    exe = shutil.which("tide-pool", path=str(Path(sys.executable).parent)) or shutil.which("tide-pool")
    if exe is None:
        sys.exit("tide-pool is not installed in this environment")
    work = Path(tempfile.mkdtemp(prefix="bench-order-match-"))
    try:
        csv_path, xlsx_path = make_inputs(work, args.system_rows, args.customer_rows, args.match_share)
        cfg = work / "config.json"
        cfg.write_text(
            json.dumps(
                {
                    "config": {
                        "system_data_path": str(csv_path),
                        "customer_data_path": str(xlsx_path),
                        "output_dir": str(work / "out"),
                    }
                }
            ),
            encoding="utf-8",
        )
        (work / "pandas_openpyxl.py").write_text(PANDAS_OPENPYXL, encoding="utf-8")
        (work / "calamine_xlsxwriter.py").write_text(CALAMINE_XLSXWRITER, encoding="utf-8")
        runs = {
            "tide-pool order-match": [exe, "order-match", "-c", str(cfg)],
            "pandas + openpyxl script": [
                sys.executable,
                str(work / "pandas_openpyxl.py"),
                str(csv_path),
                str(xlsx_path),
                str(work / "openpyxl.xlsx"),
            ],
            "calamine + XlsxWriter script": [
                sys.executable,
                str(work / "calamine_xlsxwriter.py"),
                str(csv_path),
                str(xlsx_path),
                str(work / "xlsxwriter.xlsx"),
            ],
        }
        times = {name: [] for name in runs}
        peaks = {name: [] for name in runs}
        rows = {}
        for _ in range(args.runs):
            for name, argv in runs.items():
                elapsed, peak, out = measure(argv, work)
                times[name].append(elapsed)
                peaks[name].append(peak)
                rows[name] = out
        print(
            f"order-match: {args.system_rows:,} system rows against {args.customer_rows:,} customer rows "
            f"({args.match_share:.0%} of them match), median of {args.runs} runs each"
        )
        print(f"{'':<32}{'time (s)':>10}{'peak memory (MiB)':>20}")
        for name in runs:
            print(f"{name:<32}{statistics.median(times[name]):>10.2f}{max(peaks[name]):>20.0f}")
        ours = statistics.median(times["tide-pool order-match"])
        for peer in list(runs)[1:]:
            print(
                f"order-match / {peer}: time {ours / statistics.median(times[peer]):.2f}, "
                f"memory {max(peaks['tide-pool order-match']) / max(peaks[peer]):.2f}"
            )
        print(
            "targets: time at most 0.50 of the pandas + openpyxl script and of the calamine + XlsxWriter "
            "script, memory at most theirs"
        )
        print(f"matched rows in the scripts' results: {rows['pandas + openpyxl script'].strip()}")
    finally:
        if args.keep:
            print(f"files kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
