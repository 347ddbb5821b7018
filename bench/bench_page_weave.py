"""Benchmark of tide-pool page-weave: seconds per receipt for extraction, placement and the workbook.

Writes 200 ride receipts (the test suite's PDF writer), then times each stage of the tool
in-process (PageWeaver) beside the peer a user would write instead: a short pypdf +
openpyxl script doing the same work in plain Python. Finally one whole `tide-pool
page-weave` run (renaming, report, workbook) is timed.

    python bench/bench_page_weave.py [--count N] [--keep]
"""

import argparse
import contextlib
import io
import json
import logging
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import openpyxl
import pypdf
from openpyxl.styles import Alignment

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from receipt_pdf import Page, ride_lines, write_receipt  # noqa: E402
from tidepool import page_weave  # noqa: E402

PW = page_weave.PageWeaver
PICKUPS = ["台北市內湖區翠嶠路215號", "新北市深坑區雲棧路二段8號", "台北市松山區青嶼大道四段100號"]
DROPOFFS = ["台北市內湖區翠嶠路938號", "台北市內湖區柳汀二路341號", "新竹市東區光復路二段101號"]


def make_receipts(folder, count):
    for n in range(count):
        lines = ride_lines(
            date=f"2024年{n % 12 + 1}月{n % 28 + 1}日",
            time=f"下午{n % 12 + 1}:{n % 60:02d}",
            total=f"{100 + n:,}",
            pickup=PICKUPS[n % 3],
            dropoff=DROPOFFS[n % 3],
        )
        page = Page(lines=lines, rotate=(0, 90, 180, 270)[n % 4] or None)
        write_receipt(folder / f"scan_{n:04d}.pdf", page)


# ------------------------------------------------------------ the peer: a plain Python script

DATE = re.compile(r"(\d{4}\s*年\s*\d{1,2}\s*月\s*\d{1,2}\s*日)|(\d{4}[/-]\d{1,2}[/-]\d{1,2})")
TOTAL = re.compile(r"總計\s*[\$NT\$￥]*\s*([\d,]+(?:\.\d{1,2})?)")


def peer_extract(path):
    text = "\n".join(p.extract_text() or "" for p in pypdf.PdfReader(path).pages)
    date, total = DATE.search(text), TOTAL.search(text)
    return {"date": date and date.group(0), "total": total and total.group(1)}


def peer_place(paths, out):
    writer, sheet, slot = pypdf.PdfWriter(), None, 0
    cw, ch = (595 - 40) / 2, (842 - 40) / 2
    for path in paths:
        for page in pypdf.PdfReader(path).pages:
            if slot % 4 == 0:
                if sheet is not None:
                    writer.add_page(sheet)
                sheet, slot = pypdf.PageObject.create_blank_page(width=595, height=842), 0
            box = page.cropbox
            s = 0.95 * min(cw / float(box.width), ch / float(box.height))
            x, y = 20 + (slot % 2) * cw, 842 - 20 - (slot // 2 + 1) * ch
            sheet.merge_transformed_page(page, pypdf.Transformation().scale(s, s).translate(x, y), expand=False)
            slot += 1
    writer.add_page(sheet)
    writer.write(out)


def peer_workbook(infos, out):
    wb = openpyxl.Workbook()
    ws = wb.active
    for k, info in enumerate(infos):
        for col, value in ((13, info["date"]), (14, "Transportation_Taxi_Limo"), (16, "route"), (17, info["total"])):
            cell = ws.cell(row=5 + 3 * k, column=col)
            cell.value = value
            cell.alignment = Alignment(horizontal="center", vertical="center")
    wb.save(out)


# The same job as one plain script a user might write: rename by date, time and total, place
# the pages four to a sheet, write the entries into a new workbook.
PEER_SCRIPT = r"""
import os, re, sys
import openpyxl, pypdf
from openpyxl.styles import Alignment
folder = sys.argv[1]
DATE = re.compile(r"(\d{4})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日")
TIME = re.compile(r"(上午|下午)?\s*(\d{1,2}):(\d{2})")
TOTAL = re.compile(r"總計\s*[\$NT\$￥]*\s*([\d,]+(?:\.\d{1,2})?)")
infos = []
for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    text = "\n".join(p.extract_text() or "" for p in pypdf.PdfReader(path).pages)
    d, t, total = DATE.search(text), TIME.search(text), TOTAL.search(text)
    hour = int(t.group(2)) + (12 if t.group(1) == "下午" and int(t.group(2)) < 12 else 0)
    amount = total.group(1).replace(",", "")
    new = os.path.join(folder, f"receipt_{int(d.group(2)):02d}{int(d.group(3)):02d}_{hour:02d}{t.group(3)}_{amount}.pdf")
    if not os.path.exists(new):
        os.rename(path, new)
        path = new
    infos.append((path, f"{d.group(1)}/{int(d.group(2)):02d}/{int(d.group(3)):02d}", float(amount)))
writer, sheet, slot = pypdf.PdfWriter(), None, 0
cw, ch = (595 - 40) / 2, (842 - 40) / 2
for path, _, _ in infos:
    for page in pypdf.PdfReader(path).pages:
        if slot % 4 == 0:
            if sheet is not None:
                writer.add_page(sheet)
            sheet, slot = pypdf.PageObject.create_blank_page(width=595, height=842), 0
        box = page.cropbox
        s = 0.95 * min(cw / float(box.width), ch / float(box.height))
        x, y = 20 + (slot % 2) * cw, 842 - 20 - (slot // 2 + 1) * ch
        sheet.merge_transformed_page(page, pypdf.Transformation().scale(s, s).translate(x, y), expand=False)
        slot += 1
writer.add_page(sheet)
writer.write(os.path.join(folder, "..", "peer_report.pdf"))
wb = openpyxl.Workbook()
ws = wb.active
for k, (path, date, amount) in enumerate(infos):
    for col, value in ((13, date), (14, "Transportation_Taxi_Limo"), (16, os.path.basename(path)), (17, amount)):
        cell = ws.cell(row=5 + 3 * k, column=col)
        cell.value = value
        cell.alignment = Alignment(horizontal="center", vertical="center")
wb.save(os.path.join(folder, "..", "peer.xlsx"))
"""


def timed(fn):
    """(seconds, result) of one call; the tool's console and log lines are left out."""
    with contextlib.redirect_stdout(io.StringIO()):
        start = time.perf_counter()
        result = fn()
        return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=200, help="receipts (default 200)")
    parser.add_argument("--keep", action="store_true", help="keep the generated folder and print its path")
    args = parser.parse_args()
    n = args.count

    work = Path(tempfile.mkdtemp(prefix="bench-page-weave-"))
    try:
        src = work / "receipts"
        make_receipts(src, n)
        paths = sorted(str(p) for p in src.iterdir())
        logging.getLogger("PageWeave").disabled = True
        for p in paths[:5]:  # warm up both sides: imports, compiled patterns, font parsing code
            PW.extract_receipt_info(p)
            peer_extract(p)

        # Extraction: every field of every receipt.
        t_extract, infos = timed(lambda: [PW.extract_receipt_info(p) for p in paths])
        t_peer_extract, _ = timed(lambda: [peer_extract(p) for p in paths])
        assert all(i["date"] and i["total"] and i["address"] for i in infos), "extraction lost a field"

        # Placement: the report run with renaming, extraction and the workbook taken out.
        section = {"input_folder": str(src), "output_folder": str(work / "out"), "layout": {"cols": 2, "rows": 2}}
        w = PW(section)
        cached = dict(zip(paths, infos, strict=True))
        w.rename_input_folder_files = lambda dry_run=False: None
        w.extract_receipt_info = lambda p: dict(cached[p])
        w.export_receipts_to_excel = lambda receipt_infos, output_excel_path=None: True
        t_place, _ = timed(w.run)
        t_peer_place, _ = timed(lambda: peer_place(paths, str(work / "peer.pdf")))

        # The workbook: one entry per receipt with description and normalised values.
        for info, p in zip(infos, paths, strict=True):
            info["filename"] = Path(p).name
        w = PW({**section, "address_mapping": page_weave.DEFAULT_CONFIG["config"]["address_mapping"]})
        t_book, ok = timed(lambda: w.export_receipts_to_excel(infos))
        assert ok
        t_peer_book, _ = timed(lambda: peer_workbook(infos, str(work / "peer.xlsx")))

        # One whole command on a fresh copy (renaming, report, workbook), start-up included,
        # beside the same job as one plain script; interleaved, median of three each.
        tide_pool = shutil.which("tide-pool", path=str(Path(sys.executable).parent)) or shutil.which("tide-pool")
        t_cmds, t_peers = [], []
        for attempt in range(3):
            run_dir = work / f"run{attempt}"
            shutil.copytree(src, run_dir / "data")
            shutil.copytree(src, run_dir / "peer")
            (run_dir / "cfg.json").write_text(json.dumps({"config": {"input_folder": "data"}}), encoding="utf-8")
            t, proc = timed(
                lambda cwd=run_dir: subprocess.run(
                    [tide_pool, "page-weave", "-c", "cfg.json"], cwd=cwd, capture_output=True, text=True
                )
            )
            if proc.returncode != 0:
                sys.exit(f"page-weave failed ({proc.returncode}):\n{proc.stdout[-2000:]}\n{proc.stderr[-2000:]}")
            t_cmds.append(t)
            t, proc = timed(
                lambda cwd=run_dir: subprocess.run(
                    [sys.executable, "-c", PEER_SCRIPT, "peer"], cwd=cwd, capture_output=True, text=True
                )
            )
            if proc.returncode != 0:
                sys.exit(f"peer script failed:\n{proc.stderr[-2000:]}")
            t_peers.append(t)
        t_cmd, t_peer_cmd = statistics.median(t_cmds), statistics.median(t_peers)

        ms = lambda t: 1000 * t / n  # noqa: E731
        print(f"page-weave benchmark: {n} receipts (one page each, a quarter of them rotated by 90, 180 or 270)")
        print(f"  {'stage':<12} {'page-weave':>14} {'plain pypdf/openpyxl':>22}   (ms per receipt)")
        print(
            f"  {'extraction':<12} {ms(t_extract):14.2f} {ms(t_peer_extract):22.2f}   all fields vs. date and total only"
        )
        print(
            f"  {'placement':<12} {ms(t_place):14.2f} {ms(t_peer_place):22.2f}   with rotation and centring vs. upright only"
        )
        print(f"  {'workbook':<12} {ms(t_book):14.2f} {ms(t_peer_book):22.2f}   with descriptions vs. fixed text")
        print(
            f"  whole run (rename, report, workbook, start-up included, median of 3): page-weave {t_cmd:.2f} s,"
            f" plain script {t_peer_cmd:.2f} s, ratio {t_cmd / t_peer_cmd:.2f}"
        )
        if args.keep:
            print(f"  output kept in {work}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
