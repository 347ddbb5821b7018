"""tide-pool page-weave: ride receipts are read, renamed, laid out on A4 report sheets and
written into the expense workbook."""

import datetime as dt
import io
import json
import logging
import os
import random
import re
import subprocess
import sys
import zipfile
from pathlib import Path
from xml.etree import ElementTree

import openpyxl
import pypdf
import pytest
from openpyxl.styles import Font
from python_calamine import CalamineWorkbook

import workbooks as wb_parts
from receipt_pdf import Annot, Page, receipt_pdf_bytes, ride_lines, write_receipt
from tidepool import page_weave

PW = page_weave.PageWeaver
A4 = (595, 842)
VBA_BYTES = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(range(256)) * 8


# ---------------------------------------------------------------- helpers


def log_lines(caplog, level=None):
    return [r.getMessage() for r in caplog.records if r.name == "PageWeave" and (level is None or r.levelname == level)]


def report_pages(path):
    return pypdf.PdfReader(path).pages


def text_positions(page):
    """{text: (x, y)} of every text drawn on a page, in the page's coordinates."""
    found = {}

    def visit(text, cm, tm, font, size):
        if text.strip():
            x, y = tm[4], tm[5]
            found[text.strip()] = (x * cm[0] + y * cm[2] + cm[4], x * cm[1] + y * cm[3] + cm[5])

    page.extract_text(visitor_text=visit)
    return found


def cells(path, *refs):
    ws = openpyxl.load_workbook(path).active
    return [ws[r].value for r in refs]


def macro_workbook(path, title="PayList", active_other=False):
    """A macro-enabled workbook as Excel saves one: openpyxl's workbook plus a VBA part."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = title
    ws["B2"] = "Expense claim"
    ws["A5"] = "NO"
    ws["O5"] = "keep O5"
    ws["M6"] = "keep M6"
    ws["M7"] = "keep M7"
    ws["Q8"] = "old amount"
    ws["M5"].font = Font(bold=True)
    ws["M5"].number_format = "yyyy/mm/dd"
    if active_other:
        wb.create_sheet("Notes")["A1"] = "notes"
        wb.active = 1
    plain = io.BytesIO()
    wb.save(plain)
    with zipfile.ZipFile(plain) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item)
            if item.filename == "[Content_Types].xml":
                data = data.replace(
                    b"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                    b"application/vnd.ms-excel.sheet.macroEnabled.main+xml",
                ).replace(
                    b'<Default Extension="xml"',
                    b'<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>'
                    b'<Default Extension="xml"',
                )
            if item.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace(
                    b"</Relationships>",
                    b'<Relationship Id="rIdVBA" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject"'
                    b' Target="vbaProject.bin"/></Relationships>',
                )
            zout.writestr(item, data)
        zout.writestr("xl/vbaProject.bin", VBA_BYTES)
    return path


def package_facts(path):
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        return {
            "vba": z.read("xl/vbaProject.bin") if "xl/vbaProject.bin" in names else None,
            "types": z.read("[Content_Types].xml").decode(),
            "rels": z.read("xl/_rels/workbook.xml.rels").decode(),
        }


MACRO_MAIN = "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
PLAIN_MAIN = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"


@pytest.fixture
def weave(tmp_path, run_cli):
    """weave(section=None, *extra) writes cfg.json (input and output in tmp_path/data) and runs the command."""
    data = tmp_path / "data"

    def run(section=None, *extra, **options):
        conf = {
            "input_folder": str(data),
            "layout": {"cols": 2, "rows": 2},
            "address_mapping": page_weave.DEFAULT_CONFIG["config"]["address_mapping"],
        }
        conf.update(section or {})
        (tmp_path / "cfg.json").write_text(json.dumps({"config": conf}), encoding="utf-8")
        return run_cli("page-weave", "-c", tmp_path / "cfg.json", *extra, **options)

    run.data = data
    return run


def weaver(tmp_path, **conf):
    section = {"input_folder": str(tmp_path / "data"), "layout": {"cols": 2, "rows": 2}}
    section.update(conf)
    return PW(section)


# ---------------------------------------------------------------- module and settings


def test_module_flags_logger_and_template():
    assert (page_weave.HAS_PDF_LIBS, page_weave.HAS_EXCEL_LIBS, page_weave.HAS_YAML_LIBS) == (True, True, True)
    assert page_weave.log.name == "PageWeave"
    section = page_weave.DEFAULT_CONFIG["config"]
    assert list(page_weave.DEFAULT_CONFIG) == ["config"]
    assert list(section) == [
        "input_folder",
        "output_folder",
        "layout",
        "page_size",
        "margin",
        "debug_grid",
        "address_mapping",
        "default_expense_type",
        "description_suffix",
    ]
    assert section["layout"] == {"cols": 2, "rows": 2, "landscape": False}
    assert list(section["address_mapping"].items()) == [
        ("KLW(松山)", ["青嶼大道四段", "梧岡北路", "TWQiaolin DistrictWu Gang Zhan", "梧岡車站"]),
        ("Norveil(內湖)", "翠嶠路215"),
        ("Quenlor(內湖)", "柳汀二路341"),
        ("Salvik(深坑)", "雲棧路二段"),
        ("Trevane(內湖)", "翠嶠路938"),
    ]
    assert page_weave.cmd_page_weave.name == "page-weave"


D = "./data_page_weave"


@pytest.mark.parametrize(
    "section, expected",
    [
        (
            {},
            dict(
                input_folder=D,
                output_folder=D,
                output_file=os.path.join(D, "taxi_receipt.pdf"),
                output_excel=os.path.join(D, "payList_tool.xlsm"),
                cols=2,
                rows=1,
                page_width=595,
                page_height=842,
                margin=20,
                draw_grid=False,
                default_expense_type="Transportation_Taxi_Limo",
            ),
        ),
        (
            {"input_folder": "in"},
            dict(
                output_folder="in",
                output_file=os.path.join("in", "taxi_receipt.pdf"),
                output_excel=os.path.join("in", "payList_tool.xlsm"),
            ),
        ),
        ({"output_folder": "out"}, dict(input_folder=D, output_file=os.path.join("out", "taxi_receipt.pdf"))),
        (
            {"output_folder": "out", "output_file": "r.pdf", "output_excel": "x/w.xlsx"},
            dict(output_file="r.pdf", output_excel="x/w.xlsx"),
        ),
        ({"layout": {"landscape": True}}, dict(cols=2, rows=1, page_width=842, page_height=595)),
        ({"layout": {"landscape": "false"}}, dict(page_width=842, page_height=595)),
        ({"layout": {"landscape": 0}}, dict(page_width=595, page_height=842)),
        ({"page_size": "A3", "margin": 0, "debug_grid": True}, dict(page_width=595, margin=0, draw_grid=True)),
        (page_weave.DEFAULT_CONFIG["config"], dict(cols=2, rows=2, page_width=595)),
    ],
)
def test_settings_and_their_defaults(section, expected, caplog):
    caplog.set_level(logging.INFO)
    w = PW(section)
    assert w.conf is section
    assert {k: getattr(w, k) for k in expected} == expected
    assert isinstance(w.writer, pypdf.PdfWriter) and len(w.writer.pages) == 0
    assert log_lines(caplog)[-1] == f"[INIT] Layout: {w.cols}x{w.rows}, Landscape={w.is_landscape}"


@pytest.mark.parametrize("section", [[], "x", {"layout": [2, 2]}])
def test_section_or_layout_that_is_not_a_mapping(section):
    with pytest.raises(TypeError, match="mapping"):
        PW(section)


# ---------------------------------------------------------------- the command


@pytest.mark.parametrize("args", [["-c", "nope.json"], ["-i", "nope.pdf"], ["--bogus"], ["-c"]])
def test_usage_errors(run_cli, args):
    assert run_cli("page-weave", *args).returncode == 2


@pytest.mark.parametrize(
    "section, message",
    [
        ([1, 2], "TypeError: The 'config' section must be a mapping"),
        ({"layout": 3}, "TypeError: The setting 'layout' must be a mapping"),
    ],
)
def test_section_that_cannot_make_a_tool_object(tmp_path, run_cli, section, message):
    (tmp_path / "cfg.json").write_text(json.dumps({"config": section}))
    result = run_cli("page-weave", "-c", "cfg.json")
    assert result.returncode == 1
    assert message in result.stderr


def test_without_pdf_package_even_the_template_fails(tmp_path, run_cli, without_packages):
    env = without_packages("pypdf")
    result = run_cli("page-weave", "--generate-config", env=env)
    assert result.returncode == 1, result
    assert "Missing required packages for PDF processing." in result.stderr
    assert "Please reinstall with the correct dependencies or run: pip install pypdf" in result.stderr
    assert not (tmp_path / "config_page_weave_template.json").exists()
    probe = subprocess.run(
        [sys.executable, "-c", "from tidepool import page_weave as p; print(p.HAS_PDF_LIBS, p.HAS_EXCEL_LIBS)"],
        env={**os.environ, **env},
        capture_output=True,
        text=True,
    )
    assert probe.stdout == "False True\n", probe.stderr


def test_preview_of_a_receipt_takes_precedence(tmp_path, run_cli):
    write_receipt(tmp_path / "r.pdf", ride_lines())
    (tmp_path / "cfg.json").write_text("not json")
    result = run_cli("page-weave", "-i", "r.pdf", "-c", "cfg.json", "--generate-config")
    assert result.returncode == 0, result
    assert result.stdout.splitlines() == [
        "📄 檔案: r.pdf",
        "📅 日期: 2024年7月7日 (標準化: 2024/07/07)",
        "⏰ 時間: 下午3:14",
        "🕒 完整日期時間: 2024年7月7日 下午3:14",
        "💰 總計金額: $225",
        "📍 行程地址: 台北市內湖區翠嶠路215號 -> 台北市松山區青嶼大道四段100號",
        "  └ 起點: 台北市內湖區翠嶠路215號",
        "  └ 迄點: 台北市松山區青嶼大道四段100號",
        "📝 報表說明 (Description): Norveil(內湖)->KLW(松山) radar support",
        "🏷️ 建議檔名: receipt_0707_1514_225.pdf",
    ]
    assert not (tmp_path / "config_page_weave_template.json").exists()
    assert (tmp_path / "r.pdf").exists()  # a preview renames nothing


def test_preview_of_a_receipt_without_text(tmp_path, run_cli):
    write_receipt(tmp_path / "blank.pdf", Page())
    empty = [
        "📅 日期: None (標準化: )",
        "💰 總計金額: $None",
        "📝 報表說明 (Description): ",
        # What the run does with it: it keeps its own name.
        "🏷️ 建議檔名: blank.pdf（讀不出日期、時間與金額，保留原檔名）",
    ]
    result = run_cli("page-weave", "-i", "blank.pdf")
    assert result.returncode == 0
    assert result.stdout.splitlines() == ["📄 檔案: blank.pdf", *empty]
    assert PW.rename_receipt_file(str(tmp_path / "blank.pdf")) == (False, str(tmp_path / "blank.pdf"))
    assert "未比對到公司名稱且無地址資訊" in result.stderr


def test_preview_maps_with_the_template_not_the_users_configuration(tmp_path, run_cli):
    write_receipt(tmp_path / "r.pdf", ride_lines(pickup="台北市大安區松竹路1號", dropoff="台北市大安區松竹路9號"))
    (tmp_path / "cfg.json").write_text(json.dumps({"config": {"address_mapping": {"Home": "松竹路"}}}))
    result = run_cli("page-weave", "-i", "r.pdf", "-c", "cfg.json")
    assert "📝 報表說明 (Description): 台北市大安區松竹路1號->台北市大安區松竹路9號 radar support" in result.stdout


# ---------------------------------------------------------------- receipt text extraction


def info_of(tmp_path, *pages):
    return PW.extract_receipt_info(str(write_receipt(tmp_path / "r.pdf", *pages)))


@pytest.mark.parametrize(
    "lines, expected",
    [
        (
            ride_lines(),
            dict(
                date="2024年7月7日",
                time="下午3:14",
                datetime="2024年7月7日 下午3:14",
                total="225",
                pickup_address="台北市內湖區翠嶠路215號",
                dropoff_address="台北市松山區青嶼大道四段100號",
                address="台北市內湖區翠嶠路215號 -> 台北市松山區青嶼大道四段100號",
            ),
        ),
        (["2024 年 7 月 7 日", "PM 3:14"], dict(date="2024 年 7 月 7 日", time="PM 3:14")),
        (["Trip 2024/07/07", "3:14 PM"], dict(date="2024/07/07", time="3:14 PM", datetime="2024/07/07 3:14 PM")),
        # the next line holds more than a time: the first time anywhere in the text
        (["Pickup 9:05 AM", "2024-7-7", "3:14 PM to home"], dict(date="2024-7-7", time="9:05 AM")),
        (["2024/07/07 10:00", "2024/08/08 11:11"], dict(date="2024/07/07", time="10:00")),
        (["start 15:14", "no date here"], dict(date=None, time="15:14", datetime=None)),
        (["總計 NT$1,234.50", "$99"], dict(total="1,234.50")),
        # a colon after the word, as taxi receipts print it, still marks the total
        (["fare $225", "總計：$300"], dict(total="300")),
        (["Toll $85", "總計：NT$300"], dict(total="300")),
        (["總計: NT$ 1,200"], dict(total="1,200")),
        (["總計：$300"], dict(total="300")),
        (["charged $12.345"], dict(total="12.34")),
        (["總計 ￥88"], dict(total="88")),
        (
            ["2024年7月7日", "下午 3:14", "　台北市內湖區翠嶠路215號　"],
            dict(time="下午 3:14", pickup_address="台北市內湖區翠嶠路215號"),
        ),
        # English receipts: "Month D, YYYY" dates; the thanks line after the time is no address
        (
            [
                "Uber",
                "Total $18.50",
                "July 14, 2024",
                "6:40 PM",
                "Thanks for riding, Alex",
                "Pickup",
                "6:41 PM",
                "100 Main Street, Springfield",
                "7:05 PM",
                "Union Station, Springfield",
            ],
            dict(
                date="July 14, 2024",
                time="6:40 PM",
                datetime="July 14, 2024 6:40 PM",
                total="18.50",
                pickup_address="100 Main Street, Springfield",
                dropoff_address="Union Station, Springfield",
            ),
        ),
        (["Sep 3, 2024 9:05 AM", "Thank you for riding"], dict(date="Sep 3, 2024", time="9:05 AM", address=None)),
        # An invoice number is no date; the receipt's date line is.
        (["INV/2023/03/0008", "Date: 03/20/2023", "Total $42"], dict(date="03/20/2023", total="42")),
        (["Order 201903/04/2019", "Paid $5"], dict(date=None)),
        # Two dates: the one on a line that says it is the date wins, also under its label.
        (
            ["Printed 2023/03/25 10:00", "Invoice Date", "2023/03/20", "9:15 AM"],
            dict(date="2023/03/20", time="9:15 AM", datetime="2023/03/20 9:15 AM"),
        ),
        (["列印 2023/03/25", "日期：2023/03/20 下午3:14"], dict(date="2023/03/20", time="下午3:14")),
        (["Order placed August 3 , 2014", "Total $9.99"], dict(date="August 3 , 2014", total="9.99")),
        # A time stands between non-digits and exists: the "31:20" inside the standard's name
        # that European e-invoices print is none, nor are "30:45" in "1230:45" and "99:10".
        (
            ["Invoice 2017-001", "urn:cen.eu:en16931:2017", "Date de facture 16/11/2017", "Total TTC $120.00"],
            dict(date="16/11/2017", time=None, datetime="16/11/2017", total="120.00"),
        ),
        (["Ref 1230:45", "Shift 99:10 to 23:59"], dict(time="23:59")),
        (["2024/07/07 24:00", "08:30"], dict(date="2024/07/07", time="08:30")),
    ],
)
def test_extraction(tmp_path, lines, expected, caplog):
    info = info_of(tmp_path, lines)
    assert list(info) == [
        "date",
        "time",
        "datetime",
        "total",
        "pickup_address",
        "dropoff_address",
        "address",
        "addresses",
    ]
    assert {k: info[k] for k in expected} == expected
    assert log_lines(caplog, "ERROR") == []


@pytest.mark.parametrize(
    "lines, addresses",
    [
        # after a short time line anything counts; otherwise a place name and a road word
        (["下午 3:14", "Some Building", "台北市信義路5號"], ["Some Building", "台北市信義路5號"]),
        (["上午12:05 gate AB", "Some Building"], []),  # the time line has 15 characters
        (["上午12:05 gate A", "Some Building"], ["Some Building"]),  # 14 characters
        (["Gate 12:75", "Some Building"], []),  # no time of the day
        (["台北市信義路5號"], ["台北市信義路5號"]),  # the first line through place and road
        (["信義路5號", "台北市101大樓"], []),  # road without place, place without road
        (["由台北市信義路5號出發", "3:14", "感謝搭乘台北市信義路"], []),  # exclusion words win
        (
            ["3:14", "台北市信義路5號", "3:20", "台北市信義路5號", "3:30", "Taiwan Station"],
            ["台北市信義路5號", "Taiwan Station"],
        ),
        (["3:14", "A", "3:20", "B", "3:30", "C"], ["A", "B", "C"]),
    ],
)
def test_address_lines(tmp_path, lines, addresses):
    info = info_of(tmp_path, lines)
    assert info["addresses"] == addresses
    assert info["pickup_address"] == (addresses[0] if addresses else None)
    assert info["dropoff_address"] == (addresses[1] if len(addresses) > 1 else None)
    assert info["address"] == (" -> ".join(addresses[:2]) if addresses else None)


def test_extraction_reads_every_page_in_order(tmp_path):
    info = info_of(tmp_path, ["Receipt", "總計 $50"], Page(), ["2024/1/2", "8:00 AM"])
    assert (info["date"], info["time"], info["total"]) == ("2024/1/2", "8:00 AM", "50")


EMPTY_INFO = dict(
    date=None,
    time=None,
    datetime=None,
    total=None,
    pickup_address=None,
    dropoff_address=None,
    address=None,
    addresses=[],
)


def test_unreadable_receipts_give_empty_information(tmp_path, caplog):
    assert info_of(tmp_path, Page()) == EMPTY_INFO
    assert log_lines(caplog, "ERROR") == []
    missing = str(tmp_path / "missing.pdf")
    assert PW.extract_receipt_info(missing) == EMPTY_INFO
    (tmp_path / "x.pdf").write_text("not a pdf")
    assert PW.extract_receipt_info(str(tmp_path / "x.pdf")) == EMPTY_INFO
    errors = log_lines(caplog, "ERROR")
    assert len(errors) == 2 and errors[0].startswith(f"❌ 擷取收據資訊失敗 {missing}: ")


# ---------------------------------------------------------------- file names


@pytest.mark.parametrize(
    "info, name",
    [
        (dict(date="2024年7月7日", time="下午3:14", total="225"), "receipt_0707_1514_225.pdf"),
        ({}, "receipt_0000_0000_0.pdf"),
        (EMPTY_INFO, "receipt_0000_0000_0.pdf"),
        (dict(date="2024-7-7"), "receipt_0707_0000_0.pdf"),
        (dict(date="2024/07/07", time="", total=""), "receipt_0707_0000_0.pdf"),
        (dict(date="7月7日"), "receipt_0707_0000_0.pdf"),
        (dict(date="２０２４年１２月３日"), "receipt_1203_0000_0.pdf"),
        (dict(date="July 14, 2024", time="6:40 PM", total="18.50"), "receipt_0714_1840_18_5.pdf"),
        (dict(date="Dec. 3, 2024"), "receipt_1203_0000_0.pdf"),
        (dict(date="03/20/2023"), "receipt_0320_0000_0.pdf"),
        (dict(date="20/03/2023"), "receipt_0320_0000_0.pdf"),
        (dict(date="August 3 , 2014"), "receipt_0803_0000_0.pdf"),
        (dict(date="7/32"), "receipt_0000_0000_0.pdf"),
        (dict(time="上午12:05"), "receipt_0000_0005_0.pdf"),
        (dict(time="下午12:30"), "receipt_0000_1230_0.pdf"),
        (dict(time="12:30 AM"), "receipt_0000_0030_0.pdf"),
        (dict(time="3:14 pm"), "receipt_0000_1514_0.pdf"),
        (dict(time="15:14"), "receipt_0000_1514_0.pdf"),
        (dict(time="下午 15:14"), "receipt_0000_1514_0.pdf"),
        (dict(time="3:5"), "receipt_0000_0000_0.pdf"),
        (dict(time="25:61"), "receipt_0000_2561_0.pdf"),
        (dict(total="1,234.50"), "receipt_0000_0000_1234_5.pdf"),
        (dict(total="225.00"), "receipt_0000_0000_225.pdf"),
        (dict(total="1,000"), "receipt_0000_0000_1000.pdf"),
        (dict(total="0.05"), "receipt_0000_0000_0_05.pdf"),
        (dict(total="12a"), "receipt_0000_0000_12a.pdf"),
        (dict(date="2024年7月7日", time="下午3:14", total=","), "receipt_0707_1514_.pdf"),
    ],
)
def test_receipt_file_names(info, name):
    assert PW.generate_receipt_filename(info) == name
    assert PW.generate_receipt_filename(info, fallback_name="other.pdf") == name


# ---------------------------------------------------------------- input listing


def test_listing_sorts_by_code_point_and_leaves_report_files_out(tmp_path):
    data = tmp_path / "data"
    for name in [
        "b.pdf",
        "C.pdf",
        "a.pdf",
        "10.pdf",
        "9.pdf",
        "Taxi_Receipt.pdf",
        "taxi_receipt.pdf",
        "merged_report.pdf",
        "report.pdf",
        "notes.txt",
    ]:
        write_receipt(data / name, [name])
    write_receipt(data / "sub" / "deep.pdf", ["x"])
    paths, names = weaver(tmp_path).get_file_list()
    assert names == ["10.pdf", "9.pdf", "C.pdf", "Taxi_Receipt.pdf", "a.pdf", "b.pdf", "report.pdf"]
    assert paths == [os.path.join(str(data), n) for n in names]
    # The configured report is left out as the file it is, not by its name: a receipt that
    # shares the report's name in another folder is a receipt. A report this tool wrote
    # earlier, under any name, is never one.
    _, names = weaver(tmp_path, output_file=str(tmp_path / "out" / "report.pdf")).get_file_list()
    assert "report.pdf" in names and "taxi_receipt.pdf" not in names and "merged_report.pdf" not in names
    _, names = weaver(tmp_path, output_file=str(data / "report.pdf")).get_file_list()
    assert "report.pdf" not in names
    earlier = pypdf.PdfWriter()
    earlier.add_blank_page(100, 100)
    earlier.add_metadata({"/Creator": "tide-pool page-weave"})
    earlier.write(data / "rep1.pdf")
    _, names = weaver(tmp_path, output_file=str(data / "rep2.pdf")).get_file_list()
    assert "rep1.pdf" not in names and "a.pdf" in names


def test_listing_of_a_missing_folder(tmp_path, caplog):
    w = PW({"input_folder": "no/such/folder"})
    assert w.get_file_list() == ([], [])
    assert log_lines(caplog, "ERROR") == ["Error: Input folder not found: no/such/folder"]


# ---------------------------------------------------------------- renaming


def test_rename_one_receipt(tmp_path, caplog):
    caplog.set_level(logging.INFO)
    src = write_receipt(tmp_path / "a.pdf", ride_lines())
    target = tmp_path / "receipt_0707_1514_225.pdf"
    assert PW.rename_receipt_file(str(src), dry_run=True) == (True, str(target))
    assert src.exists() and not target.exists()
    assert PW.rename_receipt_file(str(src)) == (True, str(target))
    assert not src.exists() and target.exists()
    assert PW.rename_receipt_file(str(target)) == (False, str(target))
    missing = str(tmp_path / "gone.pdf")
    assert PW.rename_receipt_file(missing) == (False, missing)
    assert log_lines(caplog) == [
        "🔍 [預覽更名] a.pdf -> receipt_0707_1514_225.pdf",
        "🎉 更名成功: a.pdf -> receipt_0707_1514_225.pdf",
        "ℹ️ 檔名已相符，無需更名: receipt_0707_1514_225.pdf",
        f"❌ 檔案不存在: {missing}",
    ]


def test_rename_with_a_bare_name_stays_in_the_current_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write_receipt(tmp_path / "a.pdf", ride_lines())
    assert PW.rename_receipt_file("a.pdf") == (True, "receipt_0707_1514_225.pdf")
    assert (tmp_path / "receipt_0707_1514_225.pdf").exists()


def test_rename_never_replaces_a_file_that_holds_the_name(tmp_path, caplog):
    src = write_receipt(tmp_path / "a.pdf", ride_lines())
    other = tmp_path / "receipt_0707_1514_225.pdf"
    other.write_bytes(b"somebody else's file")
    assert PW.rename_receipt_file(str(src)) == (False, str(src))
    assert src.read_bytes() == receipt_pdf_bytes([Page(lines=ride_lines())])
    assert other.read_bytes() == b"somebody else's file"
    (error,) = log_lines(caplog, "ERROR")
    assert error.startswith(f"❌ 更名失敗 {src} -> {other}: ")


def test_batch_rename(tmp_path, capsys, caplog):
    data = tmp_path / "data"
    write_receipt(data / "a.pdf", ride_lines())
    write_receipt(data / "b.pdf", ride_lines(date="2024/08/01", time="9:00 AM", total="80"))
    write_receipt(data / "receipt_0801_2000_5.pdf", ride_lines(date="2024/08/01", time="8:00 PM", total="5"))
    w = weaver(tmp_path)
    capsys.readouterr()
    w.rename_input_folder_files(dry_run=True)
    assert sorted(p.name for p in data.iterdir()) == ["a.pdf", "b.pdf", "receipt_0801_2000_5.pdf"]
    w.rename_input_folder_files()
    out = capsys.readouterr().out.splitlines()
    assert out[4:] == [
        "🔄 開始批次更名 (3 個檔案)...",
        "  ✅ a.pdf -> receipt_0707_1514_225.pdf",
        "  ✅ b.pdf -> receipt_0801_0900_80.pdf",
        "  ℹ️ receipt_0801_2000_5.pdf (略過或未變更)",
    ]
    assert out[:4] == out[4:]  # the dry run shows the same lines
    assert sorted(p.name for p in data.iterdir()) == [
        "receipt_0707_1514_225.pdf",
        "receipt_0801_0900_80.pdf",
        "receipt_0801_2000_5.pdf",
    ]
    empty = PW({"input_folder": str(tmp_path / "empty")})
    (tmp_path / "empty").mkdir()
    empty.rename_input_folder_files()
    assert capsys.readouterr().out == ""
    assert "⚠️ 找不到可更名的 PDF 檔案。" in log_lines(caplog, "WARNING")


# ---------------------------------------------------------------- address mapping and description

MAPPING = {
    "Office North": ["Maple Road 5", "Cedar Station"],
    "Plant East": "Birch Street 12",
    "Skipped": 7,
    "Nothing": None,
    "Twice": "Maple",
}


@pytest.mark.parametrize(
    "address, mapping, label",
    [
        ("Maple Road 5F", MAPPING, "Office North"),
        ("BirchStreet12, 3F", MAPPING, "Plant East"),
        ("Birch-Street 12", MAPPING, "Birch-Street 12"),
        ("Cedar Station Exit 2", MAPPING, "Office North"),
        ("Maple Lane", MAPPING, "Twice"),  # number and null entries are skipped
        ("maple road 5", MAPPING, "maple road 5"),  # case counts
        ("Pine Avenue 8", {}, "Pine Avenue 8"),
        ("Pine Avenue 8", None, "Pine Avenue 8"),
        ("", MAPPING, ""),
        (None, MAPPING, ""),
        ("Anything", {"All": "  "}, "All"),
        ("梧岡車站 2號出口", page_weave.DEFAULT_CONFIG["config"]["address_mapping"], "KLW(松山)"),
        ("TW Qiaolin District Wu Gang Zhan", page_weave.DEFAULT_CONFIG["config"]["address_mapping"], "KLW(松山)"),
    ],
)
def test_map_address(address, mapping, label):
    assert PW.map_address(address, mapping) == label
    assert PW.check_address_match(address, mapping) == (label != (address or "") and bool(address))


CONF = {"address_mapping": MAPPING, "description_suffix": "radar support"}


@pytest.mark.parametrize(
    "info, conf, filename, description, logged",
    [
        (
            dict(pickup_address="Maple Road 5F", dropoff_address="Birch Street12 Lane 3"),
            CONF,
            "r1.pdf",
            "Office North->Plant East radar support",
            [],
        ),
        (
            dict(pickup_address="Maple Road 5F", dropoff_address="Pine Avenue 8"),
            CONF,
            "r1.pdf",
            "Office North->Pine Avenue 8 radar support",
            [("WARNING", "⚠️ 檔案: r1.pdf | 未找到對應公司名稱 (迄點: 'Pine Avenue 8')")],
        ),
        (
            dict(pickup_address="Cedar Station Exit 2"),
            CONF,
            "r1.pdf",
            "Office North radar support",
            [("ERROR", "❌ 檔案: r1.pdf | 未找到下車地點！(僅有起點: 'Cedar Station Exit 2')")],
        ),
        (
            dict(dropoff_address="Pine Avenue 8"),
            CONF,
            None,
            "Pine Avenue 8 radar support",
            [
                ("ERROR", "❌ 未找到上車地點！(僅有迄點: 'Pine Avenue 8')"),
                ("WARNING", "⚠️ 未找到對應公司名稱 (迄點: 'Pine Avenue 8')"),
            ],
        ),
        # an address alone is never mapped; it is warned about only when no keyword hits it
        (dict(address="Maple Road 5"), CONF, "", "Maple Road 5 radar support", []),
        (
            dict(address="Elm Road"),
            CONF,
            "",
            "Elm Road radar support",
            [("WARNING", "⚠️ 未找到對應公司名稱 (地址: 'Elm Road')")],
        ),
        ({}, CONF, "r9.pdf", "", [("ERROR", "❌ 檔案: r9.pdf | 未比對到公司名稱且無地址資訊！")]),
        (
            dict(pickup_address="Maple Road 5", dropoff_address="Cedar Station"),
            {"address_mapping": MAPPING, "description_suffix": ""},
            None,
            "Office North->Office North",
            [],
        ),
        (
            dict(pickup_address="A", dropoff_address="B"),
            {"description_suffix": None},
            None,
            "A->B",
            [("WARNING", "⚠️ 未找到對應公司名稱 (起點: 'A')"), ("WARNING", "⚠️ 未找到對應公司名稱 (迄點: 'B')")],
        ),
        (
            dict(pickup_address="翠嶠路 215 號", dropoff_address="雲棧路二段"),
            {},
            None,
            "Norveil(內湖)->Salvik(深坑) radar support",
            [],
        ),
        (
            dict(pickup_address="翠嶠路 215 號", dropoff_address="雲棧路二段"),
            None,
            None,
            "Norveil(內湖)->Salvik(深坑) radar support",
            [],
        ),
        (
            dict(pickup_address="翠嶠路 215 號", dropoff_address="雲棧路二段"),
            {"margin": 3},
            None,
            "翠嶠路 215 號->雲棧路二段 radar support",
            [
                ("WARNING", "⚠️ 未找到對應公司名稱 (起點: '翠嶠路 215 號')"),
                ("WARNING", "⚠️ 未找到對應公司名稱 (迄點: '雲棧路二段')"),
            ],
        ),
    ],
)
def test_build_description(info, conf, filename, description, logged, caplog):
    assert PW.build_description(info, conf_dict=conf, filename=filename) == description
    assert [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "PageWeave"] == logged


# ---------------------------------------------------------------- date and amount normalisation


@pytest.mark.parametrize(
    "text, slash",
    [
        ("2026年7月7日", "2026/07/07"),
        ("2026 年 12 月 3 日", "2026/12/03"),
        ("2026　年　1　月　2　日", "2026/01/02"),
        ("２０２６年７月７日", "2026/07/07"),
        ("2026/7/7", "2026/07/07"),
        ("行程日期 2026-07-07 (週二)", "2026/07/07"),
        ("2026/07-7", "2026/07/07"),
        # A date is bounded by non-digits and exists in the calendar.
        ("12026/07/07", "12026/07/07"),
        ("2026/7/123", "2026/7/123"),
        ("INV/2023/03/0008", "INV/2023/03/0008"),
        ("201903/04/2019", "201903/04/2019"),
        ("2026/13/45", "2026/13/45"),
        ("2023/02/29 or 2024/02/29", "2024/02/29"),
        ("2026/02/30", "2026/02/30"),
        # Day and month before the year, where the day cannot be taken for the month.
        ("03/20/2023", "2023/03/20"),
        ("20.03.2023", "2023/03/20"),
        ("03/04/2019", "03/04/2019"),
        ("August 3 , 2014", "2014/08/03"),
        ("Aug 3,2014", "2014/08/03"),
        ("7/7 and 2026年8月9日", "2026/08/09"),
        ("2026/01/02 and 2026年8月9日", "2026/08/09"),
        ("July 14, 2024", "2024/07/14"),
        ("Trip on Jul 4, 2024 at 9:05", "2024/07/04"),
        ("7/7", "7/7"),
        ("", ""),
        (None, ""),
    ],
)
def test_format_date_slash(text, slash):
    assert PW.format_date_slash(text) == slash


@pytest.mark.parametrize(
    "amount, number",
    [
        ("$225.00", 225),
        ("1,225", 1225),
        ("225.50", 225.5),
        ("NT$225", "NT$225"),
        ("1e3", 1000),
        (150.0, 150),
        (12.5, 12.5),
        ("", 0),
        (None, 0),
        (0, 0),
        ("$", "$"),
        ("-5", -5),
        ("1 225", "1 225"),
        (" 88 ", 88),
        ("２２５", 225),
        ("inf", "inf"),
        ("nan", "nan"),
        ("1_000", "1_000"),
    ],
)
def test_format_amount_num(amount, number):
    result = PW.format_amount_num(amount)
    assert result == number and type(result) is type(number)


# ---------------------------------------------------------------- grid layout and placement


def test_cell_layout():
    assert weaver(Path("."), layout={"cols": 2, "rows": 2}).calculate_cell_layout() == (277.5, 401.0)
    assert weaver(Path("."), layout={"cols": 1, "rows": 1}, margin=0).calculate_cell_layout() == (595.0, 842.0)
    assert weaver(Path("."), layout={"cols": 3, "rows": 2, "landscape": True}, margin=10).calculate_cell_layout() == (
        274.0,
        287.5,
    )


def one_page(**page):
    return pypdf.PdfReader(io.BytesIO(receipt_pdf_bytes([Page(**page)]))).pages[0]


@pytest.mark.parametrize(
    "page, expected",
    [
        (dict(width=595, height=842), dict(scale=0.95 * 277.5 / 595, tx=26.94, ty=434.97, rot=0, src_w=595, src_h=842)),
        (
            dict(width=595, height=842, rotate=90),
            dict(scale=0.95 * 277.5 / 842, tx=26.94, ty=528.35, rot=90, src_w=842, src_h=595),
        ),
        (dict(width=595, height=842, rotate=180), dict(tx=26.94, ty=434.97, rot=180, src_w=595, src_h=842)),
        (dict(width=595, height=842, rotate=270), dict(tx=26.94, ty=528.35, rot=270, src_w=842, src_h=595)),
        (dict(width=595, height=842, rotate=-90), dict(tx=26.94, ty=434.97, rot=-90, src_w=595, src_h=842)),
        (dict(width=595, height=842, rotate=450), dict(rot=450, src_w=595, src_h=842)),
        (dict(width=200, height=200, mediabox_origin=(50, 100)), dict(x0=50, y0=100, src_w=200, src_h=200)),
    ],
)
def test_layout_params(page, expected):
    params = weaver(Path("."))._get_layout_params(one_page(**page), (20, 421, 277.5, 401))
    assert list(params) == ["scale", "tx", "ty", "rot", "x0", "y0", "src_w", "src_h"]
    for key, value in expected.items():
        assert params[key] == pytest.approx(value, abs=0.01), key
    # the placed page is centred in the cell
    assert params["tx"] - 20 == pytest.approx(20 + 277.5 - params["tx"] - params["scale"] * params["src_w"])
    assert params["ty"] - 421 == pytest.approx(421 + 401 - params["ty"] - params["scale"] * params["src_h"])


def test_layout_params_of_an_empty_page_and_a_bad_rectangle():
    w = weaver(Path("."))
    assert w._get_layout_params(one_page(width=300, height=400, cropbox=(0, 0, 300, 0)), (0, 0, 100, 100)) is None
    with pytest.raises(ValueError, match="exactly four"):
        w._get_layout_params(one_page(), (0, 0, 100))


def test_red_frame_page():
    frame = weaver(Path("."))._create_red_frame_page(297.5, 20, 277.5, 401)
    assert (frame.mediabox.width, frame.mediabox.height) == A4
    assert frame["/Contents"].get_data() == b"q 1 0 0 RG 2 w 297.50 20.00 277.50 401.00 re S Q"
    assert frame["/Resources"] == {}


def expected_position(rot, u, v, w0, h0, params):
    """Where a point (u, v) of the crop box appears once the page is shown turned by rot."""
    shown = {0: (u, v), 90: (v, w0 - u), 180: (w0 - u, h0 - v), 270: (h0 - v, u)}[rot]
    return params["tx"] + params["scale"] * shown[0], params["ty"] + params["scale"] * shown[1]


@pytest.mark.parametrize("rot", [0, 90, 180, 270])
@pytest.mark.parametrize(
    "shape",
    [
        dict(width=300, height=500),
        dict(width=400, height=400, mediabox_origin=(50, 100)),
        dict(width=300, height=500, cropbox=(10, 200, 210, 490)),
    ],
)
def test_placed_pages_appear_upright_in_their_cells(tmp_path, rot, shape, capsys):
    data = tmp_path / "data"
    page = Page(lines=["MARK"], rotate=rot or None, **shape)
    write_receipt(data / "receipt_0000_0000_0.pdf", Page(lines=["FIRST"]), page)
    w = weaver(tmp_path, margin=20)
    assert w.run() is True
    sheet = report_pages(w.output_file)[0]
    # the second page of the receipt lies in the second cell
    params = w._get_layout_params(
        one_page(**{k: v for k, v in page.__dict__.items() if k != "lines"}), (297.5, 421, 277.5, 401)
    )
    x0, y0 = shape.get("mediabox_origin", (0, 0))
    crop = shape.get("cropbox") or (x0, y0, x0 + shape["width"], y0 + shape["height"])
    u, v = x0 + 20 - crop[0], y0 + shape["height"] - 30 - crop[1]  # where the writer draws the first line
    x, y = text_positions(sheet)["MARK"]
    assert (x, y) == pytest.approx(expected_position(rot, u, v, crop[2] - crop[0], crop[3] - crop[1], params), abs=0.01)
    assert text_positions(sheet)["FIRST"][0] < 297.5  # the first page in the first cell


def annotated_receipt(rotate=None):
    """A receipt with a filled form field, a submit button, a hidden field, a web link, a link
    into the document and a stamp."""
    return Page(
        lines=["RECEIPT"],
        rotate=rotate,
        annots=[
            Annot("Widget", (20, 100, 220, 130), "/FT /Tx /T (amount) /V (FIELD-VALUE-42)", shows="FIELD-VALUE-42"),
            Annot("Widget", (20, 60, 120, 85), "/FT /Btn /Ff 65536 /T (submit)", shows="Submit"),
            Annot("Widget", (20, 20, 120, 45), "/FT /Tx /T (secret) /V (HIDDEN) /F 2", shows="HIDDEN"),
            Annot("Widget", (150, 20, 280, 45), "/FT /Tx /T (note) /V (no look)"),  # left to the viewer to draw
            Annot("Link", (20, 200, 280, 220), "/A << /S /URI /URI (https://example.com/r) >>"),
            Annot("Link", (20, 230, 280, 250), "/Dest [0 /Fit]"),
            Annot("Stamp", (200, 400, 280, 440), "/Name /Approved", shows="PAID"),
        ],
    )


def word_boxes(pdf_path):
    """{word: (x0, y0, x1, y1)} of the first page as poppler draws it (annotation appearances
    included), in the page's coordinates."""
    out = subprocess.run(
        ["pdftotext", "-bbox", "-f", "1", "-l", "1", str(pdf_path), "-"], capture_output=True, text=True
    )
    height = float(re.search(r'<page width="[\d.]+" height="([\d.]+)"', out.stdout).group(1))
    boxes = {}
    for x0, y0, x1, y1, word in re.findall(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out.stdout
    ):
        boxes[word] = (float(x0), height - float(y1), float(x1), height - float(y0))
    return boxes


def inside(box, rect, slack=0.5):
    return (
        rect[0] - slack <= box[0]
        and rect[1] - slack <= box[1]
        and box[2] <= rect[2] + slack
        and box[3] <= rect[3] + slack
    )


@pytest.mark.parametrize("rot", [0, 90])
def test_annotations_stay_on_their_receipt_scaled_with_it(tmp_path, rot, caplog):
    data = tmp_path / "data"
    write_receipt(data / "receipt_0000_0000_1.pdf", annotated_receipt(rot or None))
    write_receipt(data / "receipt_0000_0000_2.pdf", Page(lines=["OTHER"]))
    w = weaver(tmp_path, margin=20)
    assert w.run() is True
    reader = pypdf.PdfReader(w.output_file)
    params = w._get_layout_params(one_page(width=300, height=500, rotate=rot or None), (20, 421, 277.5, 401))

    def placed(x0, y0, x1, y1):
        corners = [expected_position(rot, x, y, 300, 500, params) for x in (x0, x1) for y in (y0, y1)]
        xs, ys = [c[0] for c in corners], [c[1] for c in corners]
        return [min(xs), min(ys), max(xs), max(ys)]

    # What the fields and the stamp show lies where they were on the receipt, scaled with it;
    # a hidden field stays hidden.
    words = word_boxes(w.output_file)
    assert inside(words["FIELD-VALUE-42"], placed(20, 100, 220, 130))
    assert inside(words["Submit"], placed(20, 60, 120, 85))
    assert inside(words["PAID"], placed(200, 400, 280, 440))
    assert "HIDDEN" not in words
    assert "⚠️ 表單欄位 'note' 沒有外觀 (appearance)，其值未畫入報表: no look" in caplog.messages
    assert words["OTHER"][0] > 297.5  # the other receipt, in its own cell
    # Form fields are part of the drawing now: the report carries no form of its own.
    assert "/AcroForm" not in reader.trailer["/Root"]
    annots = {a.get_object()["/Subtype"]: a.get_object() for a in reader.pages[0].get("/Annots", [])}
    assert "/Widget" not in annots
    # The web link follows the page; the jump into the receipt has no place on the report.
    link = annots.pop("/Link")
    assert link["/A"]["/URI"] == "https://example.com/r"
    assert [float(v) for v in link["/Rect"]] == pytest.approx(placed(20, 200, 280, 220), abs=0.01)
    if rot:
        assert annots == {}  # the stamp is drawn with the turned page, so it turns with it
    else:
        stamp = annots.pop("/Stamp")
        assert [float(v) for v in stamp["/Rect"]] == pytest.approx(placed(200, 400, 280, 440), abs=0.01)
        assert annots == {}


# ---------------------------------------------------------------- the report run


def names_in(folder):
    return sorted(p.name for p in Path(folder).iterdir())


def receipts(folder, count, pages=1):
    for i in range(count):
        day = i + 1
        write_receipt(folder / f"in_{i}.pdf", *[ride_lines(date=f"2024/07/{day:02d}", total=str(100 + i))] * pages)


def test_full_run_renames_places_and_fills_the_workbook(tmp_path, weave):
    data = weave.data
    write_receipt(data / "a.pdf", ride_lines())
    write_receipt(
        data / "b.pdf",
        ride_lines(
            date="2024/07/08",
            time="9:05 AM",
            total="1,234.50",
            pickup="新北市深坑區雲棧路二段8號",
            dropoff="台北市內湖區翠嶠路938號",
        ),
    )
    write_receipt(data / "c.pdf", Page(lines=ride_lines(date="2024年7月9日", total="88"), rotate=90), ["page two"])
    write_receipt(
        data / "d.pdf",
        ride_lines(
            date="2024年7月10日",
            time="上午8:00",
            total="60",
            pickup="新竹市東區光復路二段101號",
            dropoff="新竹市北區中正路120號",
        ),
    )
    result = weave()
    assert result.returncode == 0, result
    report, workbook = data / "taxi_receipt.pdf", data / "payList_tool.xlsm"
    assert names_in(data) == [
        "payList_tool.xlsm",
        "receipt_0707_1514_225.pdf",
        "receipt_0708_0905_1234_5.pdf",
        "receipt_0709_1514_88.pdf",
        "receipt_0710_0800_60.pdf",
        "taxi_receipt.pdf",
    ]
    out = result.stdout.splitlines()
    assert out[0] == "🔄 開始批次更名 (4 個檔案)..."
    assert out[1] == "  ✅ a.pdf -> receipt_0707_1514_225.pdf"
    assert out[5] == (
        "[收據資訊] 檔案: receipt_0707_1514_225.pdf | 日期時間: 2024年7月7日 下午3:14 | 總計: $225"
        " | 地址: 台北市內湖區翠嶠路215號 -> 台北市松山區青嶼大道四段100號"
    )
    assert out[-2:] == [
        f"Success: {report}",
        f"🎉 成功寫入 Excel 報表: {workbook} (自 M5/N5/P5/Q5 依序寫入，間隔 3 列)",
    ]
    pages = report_pages(report)
    assert len(pages) == 2  # 5 receipt pages in a 2 x 2 grid
    assert all((p.mediabox.width, p.mediabox.height) == A4 for p in pages)
    assert "page two" in pages[0].extract_text() and "Uber" in pages[1].extract_text()
    assert cells(workbook, "M5", "N5", "P5", "Q5") == [
        "2024/07/07",
        "Transportation_Taxi_Limo",
        "Norveil(內湖)->KLW(松山) radar support",
        225,
    ]
    assert cells(workbook, "M8", "P8", "Q8") == ["2024/07/08", "Salvik(深坑)->Trevane(內湖) radar support", 1234.5]
    assert cells(workbook, "M11", "Q11", "M14", "Q14") == ["2024/07/09", 88, "2024/07/10", 60]
    assert cells(workbook, "P14") == ["新竹市東區光復路二段101號->新竹市北區中正路120號 radar support"]
    ws = openpyxl.load_workbook(workbook).active
    assert ws.title == "PayList"
    assert (ws["P5"].alignment.horizontal, ws["P5"].alignment.vertical, ws["P5"].alignment.wrap_text) == (
        "left",
        "center",
        True,
    )
    assert (ws["M5"].alignment.horizontal, ws["Q5"].alignment.horizontal, ws["N5"].alignment.horizontal) == (
        "center",
        "center",
        "left",
    )
    facts = package_facts(workbook)
    assert MACRO_MAIN in facts["types"] and PLAIN_MAIN not in facts["types"]
    assert facts["vba"] is None and "vbaProject" not in facts["rels"]

    # A rerun finds every name right and writes the same report and workbook.
    before = {n: (data / n).read_bytes() for n in names_in(data) if n.startswith("receipt_")}
    result = weave()
    assert result.returncode == 0, result
    assert [line for line in result.stdout.splitlines() if line.startswith("  ")] == [
        f"  ℹ️ {n} (略過或未變更)" for n in sorted(before)
    ]
    assert {n: (data / n).read_bytes() for n in names_in(data) if n.startswith("receipt_")} == before
    assert len(report_pages(report)) == 2
    assert cells(workbook, "M5", "P5", "Q5", "M14", "Q14") == [
        "2024/07/07",
        "Norveil(內湖)->KLW(松山) radar support",
        225,
        "2024/07/10",
        60,
    ]
    assert cells(workbook, "M17") == [None]
    facts = package_facts(workbook)
    assert MACRO_MAIN in facts["types"] and "vbaProject" not in facts["rels"]


def test_name_collision_loses_nothing(tmp_path, weave):
    data = weave.data
    write_receipt(data / "a.pdf", ride_lines())
    write_receipt(data / "b.pdf", ride_lines(dropoff="台北市內湖區翠嶠路938號"))  # same name, another trip
    result = weave()
    assert result.returncode == 0, result
    assert names_in(data) == ["b.pdf", "payList_tool.xlsm", "receipt_0707_1514_225.pdf", "taxi_receipt.pdf"]
    assert "  ℹ️ b.pdf (略過或未變更)" in result.stdout
    assert "❌ 更名失敗" in result.stderr
    assert "[收據資訊] 檔案: b.pdf" in result.stdout
    assert len(report_pages(data / "taxi_receipt.pdf")) == 1
    assert cells(data / "payList_tool.xlsm", "Q5", "Q8") == [225, 225]


@pytest.mark.parametrize(
    "pages, layout, sheets, last_sheet_texts",
    [
        ([1, 1, 1, 1, 1], {"cols": 2, "rows": 2}, 2, 1),
        ([1, 1, 1, 1], {"cols": 2, "rows": 2}, 1, 4),
        ([3, 1], {"cols": 2, "rows": 2}, 1, 4),
        ([1, 1, 1], {}, 2, 1),  # the default grid is 2 x 1
        ([2], {"cols": 1, "rows": 1}, 2, 1),
    ],
)
def test_sheets_fill_slot_by_slot(tmp_path, pages, layout, sheets, last_sheet_texts):
    data = tmp_path / "data"
    for i, count in enumerate(pages):
        write_receipt(data / f"receipt_{i}.pdf", *[[f"R{i}P{p}"] for p in range(count)])
    w = weaver(tmp_path, layout=layout)
    w.rename_input_folder_files = lambda dry_run=False: None  # keep the fixture names
    assert w.run() is True
    report = report_pages(w.output_file)
    assert len(report) == sheets
    assert len(text_positions(report[-1])) == last_sheet_texts
    first = text_positions(report[0])
    if layout == {"cols": 2, "rows": 2} and pages == [3, 1]:
        # slots 0..3: left-right, then top-down
        (x0, y0), (x1, y1), (x2, y2), (x3, _) = first["R0P0"], first["R0P1"], first["R0P2"], first["R1P0"]
        assert x0 < x1 and y0 == pytest.approx(y1) and x2 == pytest.approx(x0) and y2 < y0 and x3 == pytest.approx(x1)


def test_debug_grid_frames_every_used_cell(tmp_path):
    data = tmp_path / "data"
    for i in range(3):
        write_receipt(data / f"receipt_{i}.pdf", [f"R{i}"])
    w = weaver(tmp_path, debug_grid=True)
    w.rename_input_folder_files = lambda dry_run=False: None
    assert w.run() is True
    content = report_pages(w.output_file)[0].get_contents().get_data()
    assert content.count(b"1 0 0 RG") == 3
    # pypdf rewrites the merged operators: the frames of slots 0, 1 and 2, not of slot 3
    assert b"\n20 421 277.5 401 re\nS" in content and b"\n20 20 277.5 401 re\nS" in content
    assert b"297.5 20 277.5 401 re" not in content


def test_receipts_that_could_not_be_renamed_fail_the_run(tmp_path, weave):
    write_receipt(weave.data / "a.pdf", ride_lines())
    write_receipt(weave.data / "b.pdf", ride_lines(total="90"))
    write_receipt(weave.data / "receipt_0707_1514_225.pdf", ride_lines())  # a.pdf's name is taken: no failure
    weave.data.chmod(0o555)  # a read-only folder: no receipt can take its new name
    try:
        result = weave({"output_folder": str(tmp_path / "out")}, obey_permissions=True)
    finally:
        weave.data.chmod(0o755)
    assert result.returncode == 1, result
    assert "❌ 更名失敗" in result.stderr
    assert result.stdout.rstrip().splitlines()[-1] == "Failed: 1 of 3 receipts failed: b.pdf"
    assert len(report_pages(tmp_path / "out" / "taxi_receipt.pdf")) == 1  # what was done stays
    assert names_in(weave.data) == ["a.pdf", "b.pdf", "receipt_0707_1514_225.pdf"]


def test_unreadable_receipt_reaches_the_workbook_and_frees_its_slot(tmp_path, weave):
    data = weave.data
    (data).mkdir(parents=True)
    (data / "a_broken.pdf").write_bytes(b"not a pdf")
    write_receipt(data / "b.pdf", ride_lines())
    result = weave()
    assert result.returncode == 1, result
    assert result.stdout.rstrip().splitlines()[-1] == "Failed: 1 of 2 receipts failed: a_broken.pdf"
    assert "[收據資訊] 檔案: a_broken.pdf | 日期時間: 未知 | 總計: $None" in result.stdout
    assert "Failed a_broken.pdf: " in result.stderr
    sheet = report_pages(data / "taxi_receipt.pdf")[0]
    assert text_positions(sheet)["Uber"][0] < 297.5  # the good receipt took the first slot
    assert cells(data / "payList_tool.xlsm", "M5", "P5", "Q5", "M8", "Q8") == [None, None, 0, "2024/07/07", 225]


def test_empty_input_folder_removes_the_old_report_and_a_missing_one_fails(tmp_path, weave):
    weave.data.mkdir()
    (weave.data / "taxi_receipt.pdf").write_bytes(b"old report")
    result = weave()
    assert result.returncode == 0, result
    assert "No PDF files found to merge." in result.stderr
    assert names_in(weave.data) == []
    # A folder that is not there is a failure, not a quiet success.
    result = weave({"input_folder": str(tmp_path / "missing")})
    assert result.returncode == 1, result
    assert f"Error: Input folder not found: {tmp_path / 'missing'}" in result.stderr


def test_no_page_placed_writes_no_report_and_fails(tmp_path, weave):
    weave.data.mkdir()
    (weave.data / "x.pdf").write_bytes(b"not a pdf")
    (weave.data / "taxi_receipt.pdf").write_bytes(b"old report")
    result = weave()
    assert result.returncode == 1, result
    assert "Success" not in result.stdout
    assert "Failed: no receipt page could be placed; no report was written." in result.stdout
    assert not (weave.data / "taxi_receipt.pdf").exists()


@pytest.mark.parametrize(
    "section, message",
    [
        ({"layout": {"cols": 0}}, "'cols' must be a whole number of at least 1, not 0"),
        ({"layout": {"rows": -1}}, "'rows' must be a whole number of at least 1, not -1"),
        ({"layout": {"cols": "2"}}, "'cols' must be a whole number of at least 1, not '2'"),
        ({"layout": {"cols": 1.5}}, "'cols' must be a whole number of at least 1, not 1.5"),
        ({"layout": {"rows": True}}, "'rows' must be a whole number of at least 1, not True"),
        ({"margin": 300}, "'margin' 300 leaves no room on a page of 595 x 842 points"),
        ({"margin": -5}, "'margin' -5 leaves no room"),
        ({"margin": "20"}, "'margin' must be a number of points, not '20'"),
        ({"output_file": 5}, "The setting 'output_file' must be a file path given as text, not int"),
        ({"input_folder": 5}, "The setting 'input_folder' must be a folder path given as text, not int: 5"),
        ({"address_mapping": ["a"]}, "The setting 'address_mapping' must map place labels"),
    ],
)
def test_bad_settings_stop_the_run_before_any_file_is_touched(tmp_path, weave, section, message):
    write_receipt(weave.data / "a.pdf", ride_lines())
    (weave.data / "taxi_receipt.pdf").write_bytes(b"old report")
    result = weave(section)
    assert result.returncode == 1, result
    assert message in result.stderr
    assert names_in(weave.data) == ["a.pdf", "taxi_receipt.pdf"]


def test_report_in_a_missing_folder_and_a_report_that_cannot_be_written(tmp_path, weave):
    write_receipt(weave.data / "a.pdf", ride_lines())
    result = weave({"output_file": str(tmp_path / "deep" / "er" / "report.pdf")})
    assert result.returncode == 0, result
    assert len(report_pages(tmp_path / "deep" / "er" / "report.pdf")) == 1
    # A folder in the report's or the workbook's place, or a workbook the next run would read
    # as a receipt, is refused before a receipt is renamed or a workbook written.
    (tmp_path / "blocked.pdf").mkdir()
    before = names_in(weave.data)
    for section, said in (
        ({"output_file": str(tmp_path / "blocked.pdf")}, f"names '{tmp_path / 'blocked.pdf'}', which is a folder"),
        ({"output_excel": str(tmp_path / "blocked.pdf")}, f"names '{tmp_path / 'blocked.pdf'}', which is a folder"),
        ({"output_excel": str(weave.data / "zz.pdf")}, "a PDF name in the input folder: the next run would read"),
    ):
        result = weave({"output_file": str(tmp_path / "r.pdf"), "output_excel": str(tmp_path / "w.xlsx"), **section})
        assert result.returncode == 1, result
        assert said in result.stderr
        assert names_in(weave.data) == before and not (tmp_path / "w.xlsx").exists()
        assert os.listdir(tmp_path / "blocked.pdf") == []


def test_failed_report_write_leaves_no_truncated_file(tmp_path, monkeypatch):
    write_receipt(tmp_path / "data" / "a.pdf", ride_lines())

    def broken_write(self, stream):
        Path(stream).write_bytes(b"%PDF-1.7 trunc")
        raise OSError("disk full")

    monkeypatch.setattr(pypdf.PdfWriter, "write", broken_write)
    w = weaver(tmp_path)
    assert w.run() is False
    assert not Path(w.output_file).exists()
    assert [p.name for p in (tmp_path / "data").iterdir() if p.suffix == ".tmp"] == []


# ---------------------------------------------------------------- the expense workbook


def infos(n=3):
    return [
        dict(
            date=f"2024年7月{i + 1}日",
            total=f"${100 + i}.00",
            pickup_address="翠嶠路215號",
            dropoff_address="雲棧路二段9號",
            filename=f"r{i}.pdf",
        )
        for i in range(n)
    ]


def test_existing_macro_workbook_keeps_its_macros_and_other_cells(tmp_path, capsys):
    book = macro_workbook(tmp_path / "payList_tool.xlsm")
    w = weaver(tmp_path, output_excel=str(book))
    assert w.export_receipts_to_excel(infos()) is True
    facts = package_facts(book)
    assert facts["vba"] == VBA_BYTES
    assert MACRO_MAIN in facts["types"] and "vbaProject" in facts["rels"]
    ws = openpyxl.load_workbook(book).active
    assert [ws[c].value for c in ("M5", "N5", "P5", "Q5")] == [
        "2024/07/01",
        "Transportation_Taxi_Limo",
        "翠嶠路215號->雲棧路二段9號 radar support",
        100,
    ]
    assert [ws[c].value for c in ("M8", "Q8", "M11", "Q11")] == ["2024/07/02", 101, "2024/07/03", 102]
    assert [ws[c].value for c in ("B2", "A5", "O5", "M6", "M7", "M14")] == [
        "Expense claim",
        "NO",
        "keep O5",
        "keep M6",
        "keep M7",
        None,
    ]
    assert ws["M5"].font.bold and ws["M5"].number_format == "yyyy/mm/dd"
    assert capsys.readouterr().out == f"🎉 成功寫入 Excel 報表: {book} (自 M5/N5/P5/Q5 依序寫入，間隔 3 列)\n"


@pytest.mark.parametrize("name", ["Book.XLSM", "Book.xlsx"])
def test_an_existing_workbook_keeps_its_macro_part_whatever_its_name(tmp_path, name):
    book = macro_workbook(tmp_path / name)
    before = package_facts(book)
    assert weaver(tmp_path).export_receipts_to_excel(infos(1), output_excel_path=str(book)) is True
    assert package_facts(book) == before


def test_entries_go_to_the_active_sheet_whatever_its_title(tmp_path):
    book = macro_workbook(tmp_path / "w.xlsm", title="Claims", active_other=True)
    assert weaver(tmp_path, output_excel=str(book)).export_receipts_to_excel(infos(1)) is True
    wb = openpyxl.load_workbook(book)
    assert wb.active.title == "Notes" and wb.active["Q5"].value == 100
    assert wb["Claims"]["Q5"].value is None


def test_new_workbook_in_a_missing_folder(tmp_path, caplog, monkeypatch):
    monkeypatch.chdir(tmp_path)
    w = weaver(tmp_path, output_excel="reports/payList_tool.xlsm")
    assert w.export_receipts_to_excel([]) is True
    wb = openpyxl.load_workbook("reports/payList_tool.xlsm")
    assert wb.sheetnames == ["PayList"] and wb.active.max_row == 1
    assert "⚠️ 找不到現有的 reports/payList_tool.xlsm，已建立新活頁簿。" in log_lines(caplog, "WARNING")
    assert MACRO_MAIN in package_facts("reports/payList_tool.xlsm")["types"]


def test_values_of_odd_receipts(tmp_path):
    book = tmp_path / "w.xlsx"
    odd = [
        dict(
            date="sometime",
            total="NT$5",
            filename="a.pdf",
            pickup_address='=HYPERLINK("http://x")',
            dropoff_address="B",
        ),
        dict(filename="b.pdf"),
    ]
    wb = openpyxl.Workbook()
    wb.active["M8"] = "old"
    wb.active["P8"] = "old"
    wb.save(book)
    assert weaver(tmp_path).export_receipts_to_excel(odd, output_excel_path=str(book)) is True
    ws = openpyxl.load_workbook(book).active
    assert [ws[c].value for c in ("M5", "P5", "Q5")] == ["sometime", '=HYPERLINK("http://x")->B radar support', "NT$5"]
    assert ws["P5"].data_type == "s"  # text from a receipt never becomes a formula
    assert [ws[c].value for c in ("M8", "P8", "Q8")] == [None, None, 0]


def test_workbook_that_cannot_be_loaded_is_left_alone(tmp_path, caplog):
    book = tmp_path / "w.xlsm"
    book.write_bytes(b"not a workbook")
    assert weaver(tmp_path).export_receipts_to_excel(infos(), output_excel_path=str(book)) is False
    assert book.read_bytes() == b"not a workbook"
    (error,) = log_lines(caplog, "ERROR")
    assert error.startswith(f"❌ 載入現有 Excel 失敗 {book}: ")


def test_failed_save_leaves_the_old_workbook_whole(tmp_path, monkeypatch, caplog, capsys):
    book = macro_workbook(tmp_path / "w.xlsm")
    before = book.read_bytes()

    def broken_write(self, *args, **kwargs):
        raise OSError("locked by another program")

    monkeypatch.setattr(zipfile.ZipFile, "writestr", broken_write)
    assert weaver(tmp_path).export_receipts_to_excel(infos(), output_excel_path=str(book)) is False
    assert book.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["w.xlsm"]
    assert log_lines(caplog, "ERROR") == [f"❌ 儲存 Excel 失敗 {book}: locked by another program"]
    assert capsys.readouterr().out == ""


def test_without_openpyxl_the_workbook_is_skipped(tmp_path, monkeypatch, caplog):
    monkeypatch.setattr(page_weave, "HAS_EXCEL_LIBS", False)
    assert weaver(tmp_path, output_excel=str(tmp_path / "x" / "w.xlsm")).export_receipts_to_excel(infos()) is False
    assert log_lines(caplog, "ERROR") == ["❌ 缺少 openpyxl 套件，無法輸出 Excel。請執行: pip install openpyxl"]
    assert not (tmp_path / "x").exists()


def test_error_while_building_entries_reaches_the_caller_and_saves_nothing(tmp_path):
    book = macro_workbook(tmp_path / "w.xlsm")
    before = book.read_bytes()
    w = weaver(tmp_path, output_excel=str(book), address_mapping=["not", "a", "mapping"])
    with pytest.raises(TypeError, match="address mapping"):
        w.export_receipts_to_excel(infos())
    assert book.read_bytes() == before


# ---------------------------------------------------------------- the workbook package as the user made it

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS = (
    'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="' + REL + '" '
    'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
    'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" '
    'xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"'
)


def user_workbook(path, rows="", merge="", calc='<calcPr calcId="191029"/>'):
    """A macro workbook as Excel writes one: a check-box form control with its drawing, a
    drop-down list that refers to another sheet (x14), printer settings, a total formula
    with its cached value, a bold date format on M5 and the rows of two earlier entries."""
    sheet = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet {NS}>'
        '<dimension ref="A1:Q20"/><sheetViews><sheetView workbookViewId="0"/></sheetViews>'
        '<sheetFormatPr defaultRowHeight="15"/><sheetData>'
        '<row r="2"><c r="B2" t="s"><v>0</v></c></row>'
        '<row r="5" spans="1:17"><c r="A5"><v>1</v></c><c r="M5" s="1"><v>45000</v></c>'
        '<c r="O5" t="s"><v>1</v></c><c r="Q5"><v>80</v></c></row>'
        '<row r="8"><c r="A8"><v>2</v></c></row>'
        + rows
        + '<row r="20"><c r="Q20"><f>SUM(Q5:Q17)</f><v>80</v></c></row>'
        "</sheetData>"
        + merge
        + '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
        '<pageSetup paperSize="9" orientation="portrait" r:id="rId3"/>'
        '<drawing r:id="rId1"/><legacyDrawing r:id="rId2"/>'
        '<mc:AlternateContent><mc:Choice Requires="x14"><controls><mc:AlternateContent><mc:Choice Requires="x14">'
        '<control shapeId="1025" r:id="rId4" name="Check Box 1"><controlPr defaultSize="0" autoPict="0">'
        '<anchor moveWithCells="1"><from><xdr:col xmlns:xdr="x">1</xdr:col></from></anchor></controlPr></control>'
        "</mc:Choice></mc:AlternateContent></controls></mc:Choice></mc:AlternateContent>"
        '<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}"><x14:dataValidations count="1">'
        '<x14:dataValidation type="list" allowBlank="1"><x14:formula1><xm:f>Lists!$A$1:$A$3</xm:f></x14:formula1>'
        "<xm:sqref>N5:N40</xm:sqref></x14:dataValidation></x14:dataValidations></ext></extLst></worksheet>"
    )
    members = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/><Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>'
            f'<Override PartName="/xl/workbook.xml" ContentType="{MACRO_MAIN}"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '<Override PartName="/xl/drawings/drawing1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>'
            '<Override PartName="/xl/ctrlProps/ctrlProp1.xml" ContentType="application/vnd.ms-excel.controlproperties+xml"/>'
            '<Override PartName="/xl/printerSettings/printerSettings1.bin" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings"/>'
            "</Types>"
        ),
        "_rels/.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'
        ),
        "xl/workbook.xml": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook {NS}><workbookPr codeName="ThisWorkbook"/>'
            '<bookViews><workbookView xWindow="0" yWindow="0" windowWidth="28800" windowHeight="12300"/></bookViews>'
            '<sheets><sheet name="PayList" sheetId="1" r:id="rId1"/><sheet name="Lists" sheetId="2" r:id="rId2"/></sheets>'
            + calc
            + '<extLst><ext uri="{x}"/></extLst></workbook>'
        ),
        "xl/_rels/workbook.xml.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}/worksheet" Target="worksheets/sheet2.xml"/>'
            f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/>'
            f'<Relationship Id="rId4" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
            '<Relationship Id="rId5" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" Target="vbaProject.bin"/>'
            "</Relationships>"
        ),
        "xl/worksheets/sheet1.xml": sheet,
        "xl/worksheets/_rels/sheet1.xml.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}/drawing" Target="../drawings/drawing1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}/vmlDrawing" Target="../drawings/vmlDrawing1.vml"/>'
            f'<Relationship Id="rId3" Type="{REL}/printerSettings" Target="../printerSettings/printerSettings1.bin"/>'
            f'<Relationship Id="rId4" Type="{REL}/ctrlProp" Target="../ctrlProps/ctrlProp1.xml"/></Relationships>'
        ),
        "xl/worksheets/sheet2.xml": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet {NS}><sheetData>'
            '<row r="1"><c r="A1" t="inlineStr"><is><t>Taxi</t></is></c></row>'
            '<row r="2"><c r="A2" t="inlineStr"><is><t>Train</t></is></c></row></sheetData></worksheet>'
        ),
        "xl/styles.xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy/mm/dd"/></numFmts>'
            '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
            '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
            '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            '<xf numFmtId="164" fontId="1" fillId="0" borderId="0" xfId="0" applyNumberFormat="1" applyFont="1"/></cellXfs>'
            '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>'
        ),
        "xl/sharedStrings.xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2">'
            "<si><t>Expense claim</t></si><si><t>keep O5</t></si></sst>"
        ),
        "xl/drawings/drawing1.xml": '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"/>',
        "xl/drawings/vmlDrawing1.vml": '<xml xmlns:v="urn:schemas-microsoft-com:vml"><v:shape id="_x0000_s1025"/></xml>',
        "xl/ctrlProps/ctrlProp1.xml": '<formControlPr xmlns="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" objectType="CheckBox" checked="Checked"/>',
        "xl/printerSettings/printerSettings1.bin": bytes(range(256)),
        "xl/vbaProject.bin": VBA_BYTES,
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)
    return path


def members_of(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


def without_cells(sheet_xml, refs):
    import re

    pattern = "|".join(refs)
    return re.sub(rf'<c r="(?:{pattern})"[^>]*?(?:/>|>.*?</c>)', "", sheet_xml.decode())


@pytest.mark.filterwarnings("ignore:Data Validation extension is not supported")
def test_only_the_written_cells_of_a_users_workbook_change(tmp_path):
    book = user_workbook(
        tmp_path / "payList_tool.xlsm",
        rows='<row r="11"><c r="M11" s="1"><v>45001</v></c><c r="Q11"><v>70</v></c></row>',
    )
    os.chmod(book, 0o640)
    before = members_of(book)
    w = weaver(tmp_path, output_excel=str(book), address_mapping={"Home": "翠嶠路"})
    assert w.export_receipts_to_excel(infos(2)) is True
    after = members_of(book)
    assert os.stat(book).st_mode & 0o777 == 0o640

    assert list(after) == list(before)
    changed = {n for n in before if after[n] != before[n]}
    assert changed == {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/workbook.xml"}
    # the sheet: the entries' cells and the cleared cells of the earlier third entry, nothing else
    written = ["M5", "N5", "P5", "Q5", "M8", "N8", "P8", "Q8", "M11", "Q11"]
    assert without_cells(after["xl/worksheets/sheet1.xml"], written) == without_cells(
        before["xl/worksheets/sheet1.xml"], written
    )
    # the styles: the formats that were there stay, new ones are appended
    old_styles, new_styles = before["xl/styles.xml"].decode(), after["xl/styles.xml"].decode()
    old_xfs = old_styles.split('<cellXfs count="2">')[1].split("</cellXfs>")[0]
    assert new_styles.split("</cellXfs>")[1] == old_styles.split("</cellXfs>")[1]
    assert new_styles.split("<cellXfs")[0] == old_styles.split("<cellXfs")[0]
    assert new_styles.split("<cellXfs")[1].split(">", 1)[1].startswith(old_xfs)
    assert after["xl/workbook.xml"] == before["xl/workbook.xml"].replace(
        b'<calcPr calcId="191029"/>', b'<calcPr calcId="191029" fullCalcOnLoad="1"/>'
    )

    wb = openpyxl.load_workbook(book)
    ws = wb["PayList"]
    assert [ws[c].value for c in ("M5", "N5", "P5", "Q5", "M8", "Q8")] == [
        "2024/07/01",
        "Transportation_Taxi_Limo",
        "Home->雲棧路二段9號 radar support",
        100,
        "2024/07/02",
        101,
    ]
    assert [ws[c].value for c in ("B2", "A5", "O5", "A8", "M11", "Q11", "Q20")] == [
        "Expense claim",
        1,
        "keep O5",
        2,
        None,
        None,
        "=SUM(Q5:Q17)",
    ]
    assert ws["M5"].font.bold and ws["M5"].number_format == "yyyy/mm/dd"  # the cell's own format stays
    assert (ws["M5"].alignment.horizontal, ws["M5"].alignment.vertical) == ("center", "center")
    assert (ws["P8"].alignment.horizontal, ws["P8"].alignment.wrap_text) == ("left", True)
    assert ws["N5"].alignment.horizontal == "left" and ws["Q8"].alignment.horizontal == "center"

    # A second run with the same entries reuses the appended formats instead of adding more.
    styles = after["xl/styles.xml"]
    assert w.export_receipts_to_excel(infos(2)) is True
    assert members_of(book)["xl/styles.xml"] == styles


@pytest.mark.parametrize(
    "calc, expected",
    [
        ("", b'</sheets><calcPr fullCalcOnLoad="1"/><extLst>'),
        ('<calcPr calcId="1" fullCalcOnLoad="0"/>', b'<calcPr calcId="1" fullCalcOnLoad="1"/>'),
    ],
)
def test_the_workbook_recalculates_when_opened(tmp_path, calc, expected):
    book = user_workbook(tmp_path / "w.xlsm", calc=calc)
    assert weaver(tmp_path).export_receipts_to_excel(infos(1), output_excel_path=str(book)) is True
    assert expected in members_of(book)["xl/workbook.xml"]


def test_entries_of_an_earlier_longer_run_are_cleared_and_nothing_else(tmp_path):
    book = tmp_path / "w.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for row, day in ((5, 1), (8, 2), (11, 3)):
        ws[f"M{row}"] = f"2024/06/{day:02d}"  # as an earlier run wrote them
        ws[f"N{row}"], ws[f"P{row}"], ws[f"Q{row}"] = "Taxi", "A->B", 100 + day
        ws[f"O{row}"] = "keep"
    ws["M14"] = dt.datetime(2024, 6, 4)  # typed by hand: a date cell
    ws["M14"].number_format = "yyyy-mm-dd"
    ws["Q14"] = 104.5
    ws["M17"], ws["Q17"] = "Total", "=SUM(Q5:Q16)"  # the totals line below the entries
    ws["M20"], ws["Q20"] = "2024/06/09", 109  # beyond the totals: not an entry of this claim
    wb.save(book)
    assert weaver(tmp_path).export_receipts_to_excel(infos(1), output_excel_path=str(book)) is True
    ws = openpyxl.load_workbook(book).active
    assert ws["Q5"].value == 100
    assert [ws[f"{c}{r}"].value for r in (8, 11, 14) for c in "MNPQ"] == [None] * 12
    assert [ws["O8"].value, ws["O11"].value] == ["keep", "keep"]
    assert [ws["M17"].value, ws["Q17"].value, ws["M20"].value, ws["Q20"].value] == [
        "Total",
        "=SUM(Q5:Q16)",
        "2024/06/09",
        109,
    ]


def test_characters_a_workbook_cannot_hold_are_dropped(tmp_path):
    book = tmp_path / "w.xlsx"
    odd = [
        dict(
            date="2024/07/07\x01",
            total="$5",
            pickup_address="Home\x01 <Gate> & Co\x1f",
            dropoff_address="B",
            filename="a.pdf",
        )
    ]
    assert weaver(tmp_path).export_receipts_to_excel(odd, output_excel_path=str(book)) is True
    ws = openpyxl.load_workbook(book).active
    assert [ws["M5"].value, ws["P5"].value, ws["Q5"].value] == ["2024/07/07", "Home <Gate> & Co->B radar support", 5]


@pytest.mark.parametrize(
    "kind, words",
    [
        ("merged", ["cell M5 lies inside the merged block L1:P7"]),
        ("not a workbook", ["cannot take the entries from cell M5 on"]),
        ("no active sheet", ["cannot take the entries from cell M5 on", "active sheet"]),
    ],
)
def test_workbook_that_cannot_take_the_entries_stops_the_run_before_anything_changes(tmp_path, weave, kind, words):
    data = weave.data
    write_receipt(data / "a.pdf", ride_lines())
    book = data / "payList_tool.xlsm"
    if kind == "merged":
        user_workbook(book, merge='<mergeCells count="1"><mergeCell ref="L1:P7"/></mergeCells>')
    elif kind == "not a workbook":
        book.write_bytes(b"not a workbook")
    else:
        user_workbook(book)
        members = members_of(book)
        members["xl/_rels/workbook.xml.rels"] = members["xl/_rels/workbook.xml.rels"].replace(
            b"worksheets/sheet1.xml", b"worksheets/gone.xml"
        )
        with zipfile.ZipFile(book, "w") as z:
            for name, blob in members.items():
                z.writestr(name, blob)
    (data / "taxi_receipt.pdf").write_bytes(b"old report")
    before = {p.name: p.read_bytes() for p in data.iterdir()}
    result = weave()
    assert result.returncode == 1, result
    assert f"The expense workbook '{book}'" in result.stderr
    assert all(w in result.stderr for w in words), result.stderr
    assert {p.name: p.read_bytes() for p in data.iterdir()} == before
    # The export on its own reports the same and leaves the file alone.
    assert weaver(tmp_path, output_excel=str(book)).export_receipts_to_excel(infos(1)) is False
    assert book.read_bytes() == before[book.name]


# ---------------------------------------------------------------- receipts as users bring them


def test_a_second_copy_of_a_receipt_is_claimed_once(tmp_path, weave):
    data = weave.data
    write_receipt(data / "a.pdf", ride_lines())
    (data / "a (1).pdf").write_bytes((data / "a.pdf").read_bytes())
    write_receipt(data / "b.pdf", ride_lines(date="2024/07/08", total="90"))
    result = weave()
    assert result.returncode == 0, result
    # both copies stay on disk (the second keeps its name: the standard one is taken)
    assert names_in(data) == [
        "a.pdf",
        "payList_tool.xlsm",
        "receipt_0707_1514_225.pdf",
        "receipt_0708_1514_90.pdf",
        "taxi_receipt.pdf",
    ]
    assert "重複的收據: receipt_0707_1514_225.pdf 與 a.pdf 內容完全相同" in result.stderr
    assert "[收據資訊] 檔案: receipt_0707_1514_225.pdf" not in result.stdout
    assert len(text_positions(report_pages(data / "taxi_receipt.pdf")[0])) > 0
    assert sum("Uber" in p.extract_text() for p in report_pages(data / "taxi_receipt.pdf")) == 1
    assert cells(data / "payList_tool.xlsm", "Q5", "Q8", "Q11") == [225, 90, None]


def test_receipt_encrypted_with_aes_and_an_empty_password_is_read(tmp_path):
    plain = pypdf.PdfReader(io.BytesIO(receipt_pdf_bytes([Page(lines=ride_lines())])))
    writer = pypdf.PdfWriter(clone_from=plain)
    writer.encrypt(user_password="", owner_password="owner", algorithm="AES-256")
    path = tmp_path / "aes.pdf"
    writer.write(path)
    assert b"/AESV3" in path.read_bytes()
    info = PW.extract_receipt_info(str(path))
    assert (info["date"], info["time"], info["total"]) == ("2024年7月7日", "下午3:14", "225")


def test_a_glyph_that_cannot_be_encoded_does_not_stop_the_reading(tmp_path, weave):
    # The PDF library returns a lone surrogate for some glyphs of real e-invoices.
    write_receipt(
        weave.data / "avoir.pdf",
        ["Avoir \ud83d n° 12", "urn:cen.eu:en16931:2017", "Date de facture 16/11/2017", "Total $120.00"],
    )
    info = PW.extract_receipt_info(str(weave.data / "avoir.pdf"))
    assert (info["date"], info["time"], info["total"]) == ("16/11/2017", None, "120.00")
    result = weave()
    assert result.returncode == 0, result
    assert "擷取收據資訊失敗" not in result.stderr
    assert "receipt_1116_0000_120.pdf" in names_in(weave.data)
    assert cells(weave.data / "payList_tool.xlsm", "M5", "Q5") == ["2017/11/16", 120]


def test_a_receipt_whose_text_cannot_be_read_is_placed_and_fails_the_run(tmp_path, monkeypatch, capsys, caplog):
    data = tmp_path / "data"
    write_receipt(data / "a.pdf", ride_lines())
    write_receipt(data / "b.pdf", ["DAMAGED", "2024/08/08 10:00", "$80"])
    original = pypdf.PageObject.extract_text

    def extract_text(page, *args, **kwargs):
        text = original(page, *args, **kwargs)
        if "DAMAGED" in text:
            raise ValueError("broken glyph table")
        return text

    monkeypatch.setattr(pypdf.PageObject, "extract_text", extract_text)
    assert weaver(tmp_path).run() is False
    assert capsys.readouterr().out.rstrip().splitlines()[-1] == "Failed: 1 of 2 receipts failed: b.pdf"
    assert [m for m in log_lines(caplog, "ERROR") if "擷取收據資訊失敗" in m] == [
        f"❌ 擷取收據資訊失敗 {data / 'b.pdf'}: broken glyph table"
    ]
    monkeypatch.undo()
    (sheet,) = report_pages(data / "taxi_receipt.pdf")  # both receipts are on the report
    assert "DAMAGED" in sheet.extract_text() and "Uber" in sheet.extract_text()


def test_receipt_with_nothing_found_keeps_its_name(tmp_path, weave):
    data = weave.data
    data.mkdir()
    (data / "scan_from_phone.pdf").write_bytes(b"not a pdf")
    write_receipt(data / "blank.pdf", Page())
    write_receipt(data / "c.pdf", ride_lines())
    result = weave()
    # The file that is no PDF at all could not be read: the run names it and fails.
    assert result.returncode == 1, result
    assert result.stdout.rstrip().splitlines()[-1] == "Failed: 1 of 3 receipts failed: scan_from_phone.pdf"
    assert names_in(data) == [
        "blank.pdf",
        "payList_tool.xlsm",
        "receipt_0707_1514_225.pdf",
        "scan_from_phone.pdf",
        "taxi_receipt.pdf",
    ]
    assert "  ℹ️ scan_from_phone.pdf (略過或未變更)" in result.stdout
    assert "讀不出日期、時間與金額，保留原檔名: scan_from_phone.pdf" in result.stderr
    assert "讀不出日期、時間與金額，保留原檔名: blank.pdf" in result.stderr


def test_a_sheet_is_opened_only_for_a_page_that_is_placed(tmp_path):
    data = tmp_path / "data"
    write_receipt(data / "a.pdf", Page(lines=["EMPTY"], width=0, height=0))
    write_receipt(data / "b.pdf", ["SECOND"])
    w = weaver(tmp_path, layout={"cols": 1, "rows": 1})
    w.rename_input_folder_files = lambda dry_run=False: None
    assert w.run() is True
    (sheet,) = report_pages(w.output_file)
    assert "SECOND" in sheet.extract_text()


@pytest.mark.parametrize(
    "target, what",
    [
        ("data/payList_tool.xlsm", "and the setting 'output_excel' ('{data}/payList_tool.xlsm') are one file"),
        ("cfg.json", "and the configuration file '{tmp}/cfg.json' (-c) ('{tmp}/cfg.json') are one file"),
        ("notes.txt", "names '{tmp}/notes.txt', an existing file that is not a report of this tool"),
        ("old.pdf", "names '{tmp}/old.pdf', an existing file that is not a report of this tool"),
        ("pipe.pdf", "names '{tmp}/pipe.pdf', which is not a regular file"),
    ],
)
def test_report_that_would_replace_a_users_file_is_refused_before_anything_changes(tmp_path, weave, target, what):
    write_receipt(weave.data / "in_1.pdf", ride_lines())
    macro_workbook(weave.data / "payList_tool.xlsm")
    (tmp_path / "notes.txt").write_text("my notes", encoding="utf-8")
    write_receipt(tmp_path / "old.pdf", ["a PDF of the user's"])
    os.mkfifo(tmp_path / "pipe.pdf")
    (tmp_path / "cfg.json").write_text("{}", encoding="utf-8")  # the configuration file is a target too

    def files():  # every file but the configuration, which the fixture rewrites: its bytes (None for the FIFO)
        found = (p for p in tmp_path.rglob("*") if not p.is_dir() and p.name != "cfg.json")
        return {p: (p.read_bytes() if p.is_file() else None) for p in found}

    before = files()
    result = weave({"output_file": str(tmp_path / target)})
    assert result.returncode == 1, result
    assert "The setting 'output_file' " in result.stderr
    assert what.format(tmp=tmp_path, data=weave.data) in result.stderr
    assert files() == before and (tmp_path / "cfg.json").is_file()


def test_report_named_after_a_receipt_is_refused(tmp_path, weave):
    data = weave.data
    write_receipt(data / "a.pdf", ride_lines())
    write_receipt(data / "b.pdf", ride_lines(total="90"))
    before = {p.name: p.read_bytes() for p in data.iterdir()}
    result = weave({"output_file": str(data / "b.pdf")})
    assert result.returncode == 1, result
    assert f"The setting 'output_file' names '{data / 'b.pdf'}', a PDF in the input folder" in result.stderr
    assert {p.name: p.read_bytes() for p in data.iterdir()} == before
    # A report of its own name in the input folder is fine, and so is a rerun over it.
    for _ in range(2):
        result = weave({"output_file": str(data / "report.pdf")})
        assert result.returncode == 0, result
        assert len(report_pages(data / "report.pdf")) == 1


def test_preview_of_what_is_no_regular_file_fails_and_proposes_no_name(tmp_path, run_cli):
    fifo = tmp_path / "pipe.pdf"
    os.mkfifo(fifo)
    for target, why in (
        (str(fifo), "Not a regular file"),
        ("/dev/zero", "Not a regular file"),
        (".", "Is a directory"),
    ):
        result = run_cli("page-weave", "-i", target, timeout=60)
        assert result.returncode == 1, result
        assert f"❌ 擷取收據資訊失敗 {target}: [Errno " in result.stderr and why in result.stderr
        assert "建議檔名" not in result.stdout and "receipt_" not in result.stdout


def test_a_run_reads_each_receipt_once_and_a_caller_reads_it_every_time(tmp_path, monkeypatch):
    data = tmp_path / "data"
    for i in range(3):
        write_receipt(data / f"in_{i}.pdf", ride_lines(date=f"2024/07/0{i + 1}", total=str(100 + i)))
    opened = []
    real = pypdf.PdfReader

    def counting(stream, *args, **kwargs):
        opened.append(stream)
        return real(stream, *args, **kwargs)

    monkeypatch.setattr(pypdf, "PdfReader", counting)
    w = weaver(tmp_path)
    assert w.run() is True
    assert len(opened) == 3
    assert names_in(data)[:3] == ["payList_tool.xlsm", "receipt_0701_1514_100.pdf", "receipt_0702_1514_101.pdf"]

    # Outside a run every call reads the file as it is now.
    path = data / "receipt_0701_1514_100.pdf"
    assert PW.extract_receipt_info(str(path))["total"] == "100"
    write_receipt(path, ride_lines(total="777"))
    assert PW.extract_receipt_info(str(path))["total"] == "777"


# ---------------------------------------------------------------- workbooks as other producers write them

X = wb_parts.MAIN


def entry_book(path, rows="", *, head="", tail="", edit=None):
    """A one-sheet workbook (tests/workbooks.py) whose sheet holds `rows`; `edit(members)` changes it
    further, and may return (member, {field: value}) for what the zip directory then says of that
    member (workbooks.forged)."""
    members = wb_parts.parts(rows, head=head, tail=tail, header=False)
    forge = edit(members) if edit else None
    if forge:
        return wb_parts.forged(path, members, forge[0], **forge[1])
    return wb_parts.write(path, members)


def sheet_xml(path):
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.lower().endswith("worksheets/sheet1.xml"):
                return z.read(name).decode()
    raise AssertionError("no sheet")


def export(tmp_path, book, n=1, **conf):
    return weaver(tmp_path, output_excel=str(book), **conf).export_receipts_to_excel(infos(n))


def test_a_shared_formula_keeps_its_cells_when_its_first_cell_is_written(tmp_path):
    book = entry_book(
        tmp_path / "w.xlsx",
        '<row r="5"><c r="O5"><v>1</v></c><c r="Q5"><f t="shared" ref="Q5:Q11" si="0">O5*2</f><v>2</v></c></row>'
        '<row r="8"><c r="O8"><v>3</v></c><c r="Q8"><f t="shared" si="0"/><v>6</v></c></row>'
        '<row r="11"><c r="O11"><v>5</v></c><c r="Q11"><f t="shared" si="0"/><v>10</v></c></row>',
    )
    assert export(tmp_path, book) is True
    assert cells(book, "Q5", "Q8", "Q11") == [100, "=O8*2", "=O11*2"]


def test_a_workbook_written_with_namespace_prefixes(tmp_path):
    def prefixed(m):
        for name in ("xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/workbook.xml"):
            m[name] = m[name].replace(f'xmlns="{X}"', f'xmlns:x="{X}"')
            m[name] = re.sub(r"<(/?)(?!\?|x:)([A-Za-z]+)", r"<\1x:\2", m[name])
        m["xl/_rels/workbook.xml.rels"] = (
            m["xl/_rels/workbook.xml.rels"]
            .replace("<Relationships xmlns=", "<ns3:Relationships xmlns:ns3=")
            .replace("<Relationship ", "<ns3:Relationship ")
            .replace("</Relationships>", "</ns3:Relationships>")
        )

    book = entry_book(tmp_path / "w.xlsx", '<row r="5"><c r="O5"><v>1</v></c></row>', edit=prefixed)
    assert "<x:sheetData>" in sheet_xml(book)
    assert export(tmp_path, book, 2) is True
    assert cells(book, "M5", "Q5", "O5", "M8", "Q8") == ["2024/07/01", 100, 1, "2024/07/02", 101]
    xml = sheet_xml(book)
    assert '<x:c r="M5"' in xml and '<x:row r="8">' in xml and "<c " not in xml


def test_markup_the_parser_reads_right(tmp_path):
    # rows and cells out of order, attributes quoted with ' on their own lines, a comment holding
    # <sheetData>, CDATA holding </c></row>: one element per cell afterwards, the rest as it was
    def odd(m):
        m["xl/workbook.xml"] = m["xl/workbook.xml"].replace('<calcPr calcId="191029"/>', "<calcPr\n calcId='191029'/>")
        m["xl/styles.xml"] = m["xl/styles.xml"].replace('<cellXfs count="3">', "<cellXfs\n  count='3'>")

    book = entry_book(
        tmp_path / "w.xlsx",
        "<row r='8'>\n<c r='Q8'><v>7</v></c></row>"
        '<row r="5"><c r="Q5"><v>80</v></c><c r="O5" t="inlineStr"><is><t><![CDATA[a</c></row>b]]></t></is></c>'
        '<c r="M5" s="1"><v>45000</v></c></row>',
        head="<!-- <sheetData><row r='5'><c r='M5'><v>9</v></c></row></sheetData> -->",
        edit=odd,
    )
    assert export(tmp_path, book, 2) is True
    xml = sheet_xml(book)
    assert "<![CDATA[a</c></row>b]]>" in xml and "<!-- <sheetData><row r='5'><c r='M5'><v>9</v></c>" in xml
    cells_xml = xml.split("-->", 1)[1]
    assert [cells_xml.count(f'r="{ref}"') + cells_xml.count(f"r='{ref}'") for ref in ("M5", "Q5", "M8", "Q8")] == [
        1
    ] * 4
    wb = openpyxl.load_workbook(book)  # a duplicate attribute would make it refuse the workbook
    assert [wb.active[c].value for c in ("M5", "Q5", "O5", "M8", "Q8")] == [
        "2024/07/01",
        100,
        "a</c></row>b",
        "2024/07/02",
        101,
    ]
    with zipfile.ZipFile(book) as z:
        assert b'fullCalcOnLoad="1"' in z.read("xl/workbook.xml")


def test_text_that_looks_like_an_escape_is_written_as_itself(tmp_path):
    book = entry_book(tmp_path / "w.xlsx")
    w = weaver(tmp_path, output_excel=str(book), description_suffix="_x0041_")
    assert w.export_receipts_to_excel(infos(1)) is True
    assert "_x005F_x0041_" in sheet_xml(book)
    from python_calamine import CalamineWorkbook

    rows = CalamineWorkbook.from_path(str(book)).get_sheet_by_index(0).to_python(skip_empty_area=False)
    assert rows[4][15] == "翠嶠路215號->雲棧路二段9號 _x0041_"


def test_a_formula_overwritten_leaves_no_stale_chain_and_the_size_grows(tmp_path):
    def chained(m):
        m["xl/calcChain.xml"] = f'<calcChain xmlns="{X}"><c r="Q5" i="1"/><c r="B2"/></calcChain>'
        m["[Content_Types].xml"] = m["[Content_Types].xml"].replace(
            "</Types>",
            '<Override PartName="/xl/calcChain.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>',
        )
        m["xl/_rels/workbook.xml.rels"] = m["xl/_rels/workbook.xml.rels"].replace(
            "</Relationships>",
            f'<Relationship Id="rId7" Type="{wb_parts.REL}/calcChain" Target="calcChain.xml"/></Relationships>',
        )

    book = entry_book(
        tmp_path / "w.xlsx",
        '<row r="2"><c r="B2"><f>1+1</f><v>2</v></c></row><row r="5"><c r="Q5"><f>1+2</f><v>3</v></c></row>',
        head='<dimension ref="B2:Q5"/>',
        edit=chained,
    )
    assert export(tmp_path, book, 2) is True
    with zipfile.ZipFile(book) as z:
        names = z.namelist()
        types, rels = z.read("[Content_Types].xml").decode(), z.read("xl/_rels/workbook.xml.rels").decode()
    assert "xl/calcChain.xml" not in names and "calcChain" not in types and "calcChain" not in rels
    assert '<dimension ref="B2:Q8"/>' in sheet_xml(book)
    assert cells(book, "B2", "Q5", "Q8") == ["=1+1", 100, 101]
    # Without an overwritten formula the chain stays.
    book = entry_book(tmp_path / "v.xlsx", '<row r="2"><c r="B2"><f>1+1</f><v>2</v></c></row>', edit=chained)
    assert export(tmp_path, book) is True
    with zipfile.ZipFile(book) as z:
        assert "xl/calcChain.xml" in z.namelist()


def _declared(part, declared, codec):
    def change(m):
        m[part] = m[part].replace('encoding="UTF-8"', f'encoding="{declared}"').encode(codec)

    return change


def _undeclared_utf16(m):
    # The parser tells UTF-16 from the first "<" alone.
    m["xl/worksheets/sheet1.xml"] = m["xl/worksheets/sheet1.xml"].split("?>\n", 1)[1].encode("utf-16-le")


def _all_backslashes(m):
    for name in list(m):
        m[name.replace("/", "\\")] = m.pop(name)


def _active_tab_gone(m):
    m["xl/workbook.xml"] = m["xl/workbook.xml"].replace('activeTab="0"', 'activeTab="30"')


# id, the sheet's rows, a change of the package; every one keeps A2 ("café") and gets its entries
SHAPES = [
    ("an element that is no row", "<x/>", None),
    ("an element after a written row", '<row r="5"><c r="M5"><v>1</v></c><c r="O5"><v>7</v></c></row><x/>', None),
    ("an empty style attribute", '<row r="5"><c r="M5" s=""><v>1</v></c></row>', None),
    ("a sheet in UTF-16", "", _declared("xl/worksheets/sheet1.xml", "UTF-16", "utf-16")),
    ("a sheet in ISO-8859-1", "", _declared("xl/worksheets/sheet1.xml", "ISO-8859-1", "latin-1")),
    ("a sheet in windows-1252", "", _declared("xl/worksheets/sheet1.xml", "windows-1252", "cp1252")),
    ("a workbook part in UTF-16BE", "", _declared("xl/workbook.xml", "UTF-16BE", "utf-16-be")),
    ("a sheet in UTF-16 without mark or declaration", "", _undeclared_utf16),
    ("member names with backslashes", "", _all_backslashes),
    ("a sheet packed with bzip2", "", lambda m: ("xl/worksheets/sheet1.xml", {"method": zipfile.ZIP_BZIP2})),
    ("an active sheet that is gone", "", _active_tab_gone),
]


@pytest.mark.parametrize("case, rows, edit", SHAPES, ids=[s[0] for s in SHAPES])
def test_workbooks_as_real_writers_leave_them_take_the_entries(tmp_path, case, rows, edit):
    book = entry_book(
        tmp_path / "w.xlsx", '<row r="2"><c r="A2" t="inlineStr"><is><t>café</t></is></c></row>' + rows, edit=edit
    )
    assert export(tmp_path, book, 2) is True
    # What Excel-like readers see: every part well-formed in the encoding it declares, the
    # entries in place, the other cells kept, the workbook recalculated when opened.
    grid = CalamineWorkbook.from_path(str(book)).get_sheet_by_index(0).to_python(skip_empty_area=False)
    assert grid[1][0] == "café"
    assert [grid[4][c] for c in (12, 13, 16)] == ["2024/07/01", "Transportation_Taxi_Limo", 100.0]
    assert grid[4][15].startswith("翠嶠路215號") and grid[7][16] == 101.0
    if "O5" in rows:
        assert grid[4][14] == 7.0
    with zipfile.ZipFile(book) as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels")):
                ElementTree.fromstring(z.read(name))  # well-formed, as declared
        # packed the two ways Office reads
        assert {i.compress_type for i in z.infolist()} <= {zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED}
        workbook = next(n for n in z.namelist() if n.replace("\\", "/") == "xl/workbook.xml")
        assert 'fullCalcOnLoad="1"' in z.read(workbook).decode("utf-8")
    if edit is not _all_backslashes:  # openpyxl finds no part named with "\\"
        ws = openpyxl.load_workbook(book).worksheets[0]
        assert [ws[r].value for r in ("A2", "Q5", "Q8")] == ["café", 100, 101]


@pytest.mark.parametrize(
    "rows, edit, words",
    [
        (
            '<row r="5"><c r="M5"><f t="array" ref="M5:M8">TODAY()</f><v>1</v></c></row>',
            None,
            "cell M5 lies inside the array formula M5:M8",
        ),
        ('<row r="5"><c r="M5" s="x"><v>1</v></c></row>', None, "its cell M5 names the format 'x'"),
        (
            "",
            lambda m: m.update({"xl/worksheets/Sheet1.xml": m["xl/worksheets/sheet1.xml"]}),
            "it holds 2 parts named xl/worksheets/sheet1.xml",
        ),
        (
            '<row r="5"><c r="M5"><f t="dataTable" ref="M5:N8" dt2D="0" dtr="0" r1="A1"/><v>1</v></c></row>',
            None,
            "cell M5 lies inside the data table M5:N8",
        ),
        (
            "",
            lambda m: (
                m.update({"xl/media/big.bin": random.Random(0).randbytes(2 << 20)})
                or ("xl/media/big.bin", {"file_size": 2**31})
            ),
            "looks like a zip bomb",
        ),
        (
            "",
            lambda m: m.update({"xl/worksheets/sheet1.xml": m["xl/worksheets/sheet1.xml"][:-30]}),
            "its active sheet (xl/worksheets/sheet1.xml) is cut off",
        ),
    ],
    ids=[
        "array-formula",
        "format-that-is-no-number",
        "two-sheets-of-one-name",
        "data-table",
        "zip-bomb",
        "sheet-cut-off",
    ],
)
def test_workbooks_that_cannot_take_the_entries_are_refused_before_anything_changes(tmp_path, weave, rows, edit, words):
    data = weave.data
    write_receipt(data / "a.pdf", ride_lines())
    book = entry_book(data / "payList_tool.xlsm", rows, edit=edit)
    before = {p.name: p.read_bytes() for p in data.iterdir()}
    result = weave()
    assert result.returncode == 1, result
    assert f"The expense workbook '{book}'" in result.stderr and words in result.stderr, result.stderr
    assert {p.name: p.read_bytes() for p in data.iterdir()} == before


def test_a_fifo_in_place_of_the_workbook_is_refused(tmp_path, weave):
    data = weave.data
    write_receipt(data / "a.pdf", ride_lines())
    os.mkfifo(data / "payList_tool.xlsm")
    result = weave()
    assert result.returncode == 1, result
    assert "Not a regular file" in result.stderr


@pytest.mark.parametrize(
    "section, words",
    [
        (
            {"default_expense_type": float("nan")},
            "The setting 'default_expense_type' must be a text or a finite number, not nan",
        ),
        (
            {"default_expense_type": float("inf")},
            "The setting 'default_expense_type' must be a text or a finite number, not inf",
        ),
        (
            {"description_suffix": "\ud800x"},
            "The setting 'description_suffix' holds '\\ud800x', with half of a character (a lone surrogate)",
        ),
    ],
    ids=["nan", "infinity", "lone-surrogate"],
)
def test_values_no_cell_can_hold_are_refused_by_name(tmp_path, weave, section, words):
    data = weave.data
    write_receipt(data / "a.pdf", ride_lines())
    before = {p.name: p.read_bytes() for p in data.iterdir()}
    result = weave(section)
    assert result.returncode == 1, result
    assert words in result.stderr, result.stderr
    assert "Success" not in result.stdout
    assert {p.name: p.read_bytes() for p in data.iterdir()} == before


def test_a_large_sheet_is_edited_in_place(tmp_path):
    rows = "".join(
        f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>row {r}</t></is></c><c r="B{r}"><v>{r}</v></c></row>'
        for r in range(20, 60020)
    )
    book = entry_book(tmp_path / "w.xlsx", rows)
    assert export(tmp_path, book, 2) is True
    assert cells(book, "Q5", "Q8", "B60019") == [100, 101, 60019]
