"""Workbooks as real producers write them, read by tidekit's workbook reader (and python-calamine
where calamine reads them right), and CSV exports as spreadsheet programs save them."""

import datetime as dt
import random
import struct
import zipfile

import pytest
from python_calamine import CalamineWorkbook

from tidekit import excelTools
from tidepool import claim_sorter
from tidepool.page_weave import PageWeaver
from workbooks import (
    MAIN,
    PKG,
    REL,
    biff_dimensions,
    biff_label,
    biff_number,
    biff_record,
    biff_workbook,
    chart_first,
    compound_file,
    encrypted_office_file,
    forged,
    legacy_workbook,
    moved,
    own_formats,
    parts,
    sheet,
    strict,
    write,
)

CELLS = {"PO": "A2", "QTY": "B2", "RDD": "C2"}


def row(n, *cells):
    """<row r=n> with the given <c> elements (text)."""
    return f'<row r="{n}">' + "".join(cells) + "</row>"


def num(ref, value, style=None):
    s = f' s="{style}"' if style is not None else ""
    return f'<c r="{ref}"{s}><v>{value}</v></c>'


def inline(ref, text):
    return f'<c r="{ref}" t="inlineStr"><is><t>{text}</t></is></c>'


def with_ext_1904(m):
    m = dict(m)
    m["xl/workbook.xml"] = m["xl/workbook.xml"].replace(
        "</workbook>",
        '<extLst><ext uri="{79F54976-1DA5-4618-B147-4CDE4B953A38}" '
        'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
        '<x14:workbookPr defaultImageDpi="32767"/></ext></extLst></workbook>',
    )
    return m


def at_root(m):
    """The workbook part and its neighbours outside xl/, as _rels/.rels names them."""
    m = moved(
        m,
        {
            "xl/workbook.xml": "workbook.xml",
            "xl/_rels/workbook.xml.rels": "_rels/workbook.xml.rels",
            "xl/worksheets/sheet1.xml": "worksheets/sheet1.xml",
            "xl/sharedStrings.xml": "sharedStrings.xml",
            "xl/styles.xml": "styles.xml",
        },
    )
    m["_rels/.rels"] = m["_rels/.rels"].replace('Target="xl/workbook.xml"', 'Target="workbook.xml"')
    return m


def prefixed(m):
    """Every part in prefixed namespaces: x:worksheet, s:workbook, ns3:Relationship."""
    m = dict(m)
    m["xl/workbook.xml"] = (
        f'<s:workbook xmlns:s="{MAIN}" xmlns:r="{REL}"><s:sheets><s:sheet name="Data" sheetId="1" r:id="rId1"/>'
        "</s:sheets></s:workbook>"
    )
    m["xl/_rels/workbook.xml.rels"] = (
        f'<ns3:Relationships xmlns:ns3="{PKG}">'
        f'<ns3:Relationship Id="rId1" Type="{REL}/worksheet" Target="/xl/worksheets/sheet1.xml"/>'
        f'<ns3:Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></ns3:Relationships>'
    )
    m["xl/worksheets/sheet1.xml"] = (
        f'<x:worksheet xmlns:x="{MAIN}"><x:sheetData><x:row r="2"><x:c r="A2" t="s"><x:v>3</x:v></x:c>'
        '<x:c r="B2"><x:v>3</x:v></x:c></x:row></x:sheetData></x:worksheet>'
    )
    return m


def backslashes(m):
    return moved(m, {"xl/worksheets/sheet1.xml": "xl\\worksheets\\sheet1.xml"})


def all_backslashes(m):
    """Every member named with "\\", as some zip tools on Windows write them (relationships included)."""
    return {name.replace("/", "\\"): data for name, data in m.items()}


def encoded(part, encoding, codec=None):
    """The part written in another encoding (`codec`, by default the one declared), its
    declaration saying so."""

    def change(m):
        m = dict(m)
        text = m[part].replace('encoding="UTF-8"', f'encoding="{encoding}"')
        m[part] = text.encode(codec or ("utf-16" if encoding == "UTF-16" else encoding))
        return m

    return change


def quoted_and_wrapped(m):
    m = dict(m)
    m["xl/worksheets/sheet1.xml"] = sheet(
        "<row r='2'>\r\n  <c r='A2'\r\n     t='inlineStr'><is><t>4711</t></is></c>\n  <c\tr='B2'><v>3</v></c></row>"
    )
    return m


# id, the package, the rows read from A2:C2 down (or the words of the refusal), calamine reads it right
READINGS = [
    (
        "1904 system beside x14:workbookPr",
        lambda: with_ext_1904(
            parts(row(2, num("A2", 4711), num("B2", 3), num("C2", 41331, 1)), workbook_pr='<workbookPr date1904="1"/>')
        ),
        [(4711, 3, dt.datetime(2017, 2, 27))],
        True,
    ),
    (
        "empty shared-string index",
        lambda: parts(
            row(2, '<c r="A2" t="s"><v/></c>', num("B2", 3)) + row(3, '<c r="A3" t="s"><v>3</v></c>', num("B3", 4)),
            strings=["PO-9"],
        ),
        [(None, 3, None), ("PO-9", 4, None)],
        True,
    ),
    (
        "inline string with a cached value",
        lambda: parts(row(2, '<c r="A2" t="inlineStr"><v>4711</v><is><t>4711</t></is></c>', num("B2", 3))),
        [("4711", 3, None)],
        True,
    ),
    (
        "_xHHHH_ escapes",
        lambda: parts(
            row(2, '<c r="A2" t="s"><v>3</v></c>', num("B2", 3)) + row(3, inline("A3", "PO_x005F_77"), num("B3", 4)),
            strings=["4711_x000D_"],
        ),
        [("4711\r", 3, None), ("PO_77", 4, None)],
        True,
    ),
    (
        "rich text runs and phonetic runs",
        lambda: parts(
            row(
                2,
                '<c r="A2" t="inlineStr"><is><r><t>47</t></r><r><rPr><b/></rPr><t>11</t></r>'
                '<rPh sb="0" eb="1"><t>yomi</t></rPh></is></c>',
                num("B2", 3),
            )
        ),
        [("4711", 3, None)],
        True,
    ),
    (
        "workbook part outside xl/",
        lambda: at_root(parts(row(2, num("A2", 4711), num("B2", 3)))),
        [(4711, 3, None)],
        True,
    ),
    (
        "part named in other letter case",
        lambda: moved(
            parts(row(2, '<c r="A2" t="s"><v>3</v></c>', num("B2", 3)), strings=["PO-1"]),
            {"xl/sharedStrings.xml": "xl/SharedStrings.xml"},
        ),
        [("PO-1", 3, None)],
        True,
    ),
    (
        "member names with backslashes",
        lambda: backslashes(parts(row(2, num("A2", 4711), num("B2", 3)))),
        [(4711, 3, None)],
        False,
    ),
    (
        "a chart sheet before the first worksheet",
        lambda: chart_first(parts(row(2, num("A2", 4711), num("B2", 3)))),
        [(4711, 3, None)],
        False,
    ),
    (
        "end of day stays on its day",
        lambda: parts(row(2, num("A2", 4711), num("B2", 3), num("C2", "45366.999999988424", 1))),
        [(4711, 3, dt.datetime(2024, 3, 15, 23, 59, 59, 999000))],
        True,
    ),
    (
        "dates out of the calendar keep their row",
        lambda: parts(row(2, num("A2", -5, 1), num("B2", 3000000, 2))),
        [(-5, 3000000, None)],
        False,
    ),
    (
        "rows out of order and without r",
        lambda: parts(
            '<row r="3"><c><v>30</v></c><c><v>3</v></c></row><row r="2"><c><v>20</v></c><c><v>2</v></c></row>'
            "<row><c><v>40</v></c><c><v>4</v></c></row>"
        ),
        [(20, 2, None), (40, 4, None)],
        True,
    ),
    (
        "the workbook's own formats under ids Excel keeps for dates",
        lambda: own_formats(parts(row(2, num("A2", 4711, 3), num("B2", 12, 4), num("C2", 45366, 2)))),
        [(4711, 12, dt.datetime(2024, 3, 15))],  # id 14, which it does not define, is still a date
        True,
    ),
    ("CR LF inside text", lambda: parts(row(2, inline("A2", "line1\r\nline2"))), [("line1\nline2", None, None)], True),
    (
        "ISO date cells",
        lambda: parts(row(2, num("A2", 4711), num("B2", 3), '<c r="C2" t="d"><v>2024-03-05T00:00:00</v></c>')),
        [(4711, 3, dt.datetime(2024, 3, 5))],
        True,
    ),
    (
        "errors and booleans",
        lambda: parts(
            row(2, '<c r="A2" t="e"><v>#N/A</v></c>', '<c r="B2" t="b"><v>1</v></c>')
            + row(3, num("A3", 4711), num("B3", 3))
        ),
        [(None, True, None), (4711, 3, None)],
        True,
    ),
    (
        "formula results",
        lambda: parts(
            row(2, '<c r="A2" t="str"><f>"PO"&amp;"-1"</f><v>PO-1</v></c>', '<c r="B2"><f>1+2</f><v>3</v></c>')
        ),
        [("PO-1", 3, None)],
        True,
    ),
    ("namespace prefixes", lambda: prefixed(parts(strings=["4711"])), [("4711", 3, None)], True),
    (
        "Strict Open XML",
        lambda: strict(
            parts(row(2, '<c r="A2" t="s"><v>3</v></c>', num("B2", 3), num("C2", 45366, 1)), strings=["PO-1"])
        ),
        [("PO-1", 3, dt.datetime(2024, 3, 15))],
        True,
    ),
    ("attributes quoted with ' and on their own lines", lambda: quoted_and_wrapped(parts()), [("4711", 3, None)], True),
    (
        "markup inside CDATA and comments is text",
        lambda: parts(
            row(2, '<c r="A2" t="inlineStr"><is><t><![CDATA[a</c></row>b]]></t></is></c>', num("B2", 3)),
            head='<!-- <sheetData><row r="2"><c r="A2"><v>9</v></c></row></sheetData> -->',
        ),
        [("a</c></row>b", 3, None)],
        True,
    ),
    (
        "entities",
        lambda: parts(row(2, inline("A2", "A&amp;B &#x263A;"), num("B2", 3))),
        [("A&B \u263a", 3, None)],
        True,
    ),
    (
        "every member named with backslashes",
        lambda: all_backslashes(parts(row(2, '<c r="A2" t="s"><v>3</v></c>', num("B2", 3)), strings=["PO-1"])),
        [("PO-1", 3, None)],
        True,
    ),
    (
        "an empty style attribute is the default format",
        lambda: parts(row(2, '<c r="A2" s=""><v>4711</v></c>', num("B2", 3))),
        [(4711, 3, None)],
        True,
    ),
    (
        "elements in sheetData that are no rows",
        lambda: parts(
            "<x/>"
            + row(2, num("A2", 4711), num("B2", 3))
            + '<extLst><row r="3"><c r="A3"><v>9</v></c></row></extLst><x><c r="A4"><v>8</v></c></x>'
            + row(5, num("A5", 4712), "<y/>", num("B5", 4))
        ),
        [(4711, 3, None), (4712, 4, None)],
        False,  # calamine takes the cells inside them too
    ),
    *(
        (
            f"a sheet in {encoding}",
            (
                lambda e: (
                    lambda: encoded("xl/worksheets/sheet1.xml", e)(parts(row(2, inline("A2", "caf\xe9"), num("B2", 3))))
                )
            )(encoding),
            [("caf\xe9", 3, None)],
            False,
        )
        for encoding in ("UTF-16", "ISO-8859-1", "windows-1252")
    ),
    (
        "a workbook part in UTF-16 big-endian",
        lambda: encoded("xl/workbook.xml", "UTF-16BE", "utf-16-be")(parts(row(2, num("A2", 4711), num("B2", 3)))),
        [(4711, 3, None)],
        False,
    ),
    # refused, naming what is wrong
    (
        "a document type",
        lambda: {
            **parts(),
            "xl/worksheets/sheet1.xml": '<!DOCTYPE x [<!ENTITY a "aaaa">]>' + sheet(row(2, num("A2", 1))),
        },
        "its first sheet (xl/worksheets/sheet1.xml) is not well-formed XML (it declares a document type",
        None,
    ),
    (
        "a lone surrogate",
        lambda: parts(row(2, inline("A2", "&#xD800;"))),
        "its first sheet (xl/worksheets/sheet1.xml) is not well-formed XML (reference to invalid character number",
        None,
    ),
    (
        "a number of 5,000 digits",
        lambda: parts(row(2, num("A2", "9" * 5000))),
        "its cell A2 holds '9999999999999999999999999999999999999999...' where a number belongs",
        None,
    ),
    (
        "two members with the sheet's name",
        lambda: {**parts(), "xl/worksheets/Sheet1.xml": sheet("")},
        "it holds 2 parts named xl/worksheets/sheet1.xml",
        None,
    ),
    ("a format that is no number", lambda: parts(row(2, num("A2", 1, "x"))), "its cell A2 names the format 'x'", None),
    (
        "an encoding nobody knows",
        lambda: encoded("xl/worksheets/sheet1.xml", "x-unknown", "ascii")(parts()),
        "its first sheet (xl/worksheets/sheet1.xml) is written in the encoding 'x-unknown', which is unknown",
        None,
    ),
    (
        "a relationship Id named twice",
        lambda: {
            **parts(),
            "xl/_rels/workbook.xml.rels": parts()["xl/_rels/workbook.xml.rels"].replace('Id="rId3"', 'Id="rId2"'),
        },
        "its part xl/_rels/workbook.xml.rels names the relationship rId2 more than once",
        None,
    ),
    (
        "a relationship that names no part",
        lambda: {
            **parts(),
            "xl/_rels/workbook.xml.rels": parts()["xl/_rels/workbook.xml.rels"].replace("rId1", "rId7"),
        },
        "the part of its first sheet 'Data' cannot be found (the workbook's relationships name none)",
        None,
    ),
    (
        "a sheet cut off",
        lambda: {**parts(), "xl/worksheets/sheet1.xml": sheet(row(2, num("A2", 1)))[:-40]},
        "its first sheet (xl/worksheets/sheet1.xml) is cut off",
        None,
    ),
]


def calamine_rows(path):
    """The first three columns from row 2 down as calamine reads them, whole floats as ints."""

    def norm(v):
        if v == "":
            return None
        if isinstance(v, float) and v.is_integer():
            return int(v)
        if isinstance(v, dt.date) and not isinstance(v, dt.datetime):
            return dt.datetime(v.year, v.month, v.day)
        return v

    rows = CalamineWorkbook.from_path(str(path)).get_sheet_by_index(0).to_python(skip_empty_area=False)
    out = [tuple(norm(v) for v in (r + ["", "", ""])[:3]) for r in rows[1:]]
    return [r for r in out if any(v is not None for v in r)]


@pytest.mark.parametrize("case, make, expected, calamine_right", READINGS, ids=[r[0] for r in READINGS])
def test_workbooks_read_as_excel_means_them(tmp_path, case, make, expected, calamine_right):
    path = write(tmp_path / "book.xlsx", make())
    if isinstance(expected, str):
        with pytest.raises(ValueError) as err:
            excelTools.read_excel_by_cells(str(path), CELLS)
        assert str(err.value).startswith(f"Cannot read the workbook {path}: ")
        assert expected in str(err.value)
        return
    table = excelTools.read_excel_by_cells(str(path), CELLS)
    got = [tuple(None if v is None or v != v else v for v in r) for r in table.itertuples(index=False)]
    got = [tuple(v.to_pydatetime() if hasattr(v, "to_pydatetime") else v for v in r) for r in got]
    assert got == expected
    if calamine_right:
        assert calamine_rows(path) == expected


# ------------------------------------------------------------------ packages, across the tools


def _one_workbook():
    return parts(row(2, num("A2", 4711), num("B2", 3)))


def _broken_bzip2(path):
    forged(path, _one_workbook(), "xl/worksheets/sheet1.xml", method=zipfile.ZIP_BZIP2)
    data = bytearray(path.read_bytes())
    at = data.find(b"BZh")
    data[at + 10 : at + 30] = b"\0" * 20
    path.write_bytes(bytes(data))


def _directory_outside_the_file(path):
    write(path, _one_workbook())
    data = bytearray(path.read_bytes())
    struct.pack_into("<I", data, data.rfind(b"PK\x05\x06") + 16, 0xFFFFFF00)
    path.write_bytes(bytes(data))


SHEET = "xl/worksheets/sheet1.xml"
# id, how the package is made, the words that say why it is refused
PACKAGES = [
    ("size near 2^63", lambda p: forged(p, _one_workbook(), SHEET, file_size=2**63 + 5), "is damaged"),
    ("size of 2^64-1", lambda p: forged(p, _one_workbook(), SHEET, file_size=2**64 - 1), "is damaged"),
    (
        "packed size beyond the file",
        lambda p: forged(p, _one_workbook(), SHEET, compress_size=10**9),
        "more than the whole file holds",
    ),
    (
        "more than deflate can give",
        lambda p: forged(p, _one_workbook(), SHEET, file_size=3 * 2**30),
        "declares that it unpacks to more than deflate can give",
    ),
    (
        "members that unpack beyond the limit",
        lambda p: forged(
            p,
            {**_one_workbook(), "xl/media/big.bin": random.Random(0).randbytes(2 << 20)},
            "xl/media/big.bin",
            file_size=2**31,
        ),
        "looks like a zip bomb",
    ),
    ("a broken bzip2 member", _broken_bzip2, "Invalid data stream"),
    ("a directory outside the file", _directory_outside_the_file, "Invalid argument"),
    (
        "members encrypted by the zip",
        lambda p: forged(p, _one_workbook(), SHEET, flag_bits=1),
        "is encrypted (protected by a password)",
    ),
    ("encrypted by Office", encrypted_office_file, "is encrypted (protected by a password)"),
]


def _read(path):
    try:
        excelTools.read_excel_by_cells(str(path), CELLS)
    except ValueError as e:
        return str(e)
    return "read"


def _edit(path, caplog):
    infos = [dict(date="2024/07/01", total="$100", pickup_address="a", dropoff_address="b", filename="r.pdf")]
    weaver = PageWeaver({"input_folder": str(path.parent), "layout": {"cols": 2, "rows": 2}})
    caplog.clear()
    assert weaver.export_receipts_to_excel(infos, output_excel_path=str(path)) is False
    return caplog.text


def _claim_cells(path, caplog):
    caplog.clear()
    assert claim_sorter.get_excel_cell_value(str(path), ["A2", "B2"]) == [None, None]
    return caplog.text


@pytest.mark.parametrize("case, make, words", PACKAGES, ids=[p[0] for p in PACKAGES])
def test_packages_no_reader_can_trust_are_refused_by_every_tool_naming_the_file(tmp_path, caplog, case, make, words):
    # The same package goes to order-match's reader, page-weave's editor and claim-sorter's cell
    # reader: each refuses it in words, naming the file, and nothing changes.
    path = tmp_path / "book.xlsx"
    make(path)
    before = path.read_bytes()
    message = _read(path)
    assert message.startswith(f"Cannot read the workbook {path}: ") and words in message, message
    edited = _edit(path, caplog)
    assert f"載入現有 Excel 失敗 {path}: " in edited and words in edited, edited
    if case not in ("a broken bzip2 member",):  # openpyxl reads only the parts it needs
        claimed = _claim_cells(path, caplog)
        assert f"Error reading excel {path}: " in claimed and words in claimed, claimed
    assert path.read_bytes() == before


def test_a_workbook_of_long_repeated_texts_opens_whatever_its_ratio(tmp_path):
    # Real workbooks of repeated text pack their sheet 120:1 and more: what counts is what they
    # really unpack to, not the ratio.
    text = "Lorem ipsum dolor sit amet, consectetur adipiscing elit " * 200
    rows = "".join(row(r, inline(f"A{r}", f"PO-{r}"), num(f"B{r}", r), inline(f"C{r}", text)) for r in range(2, 2002))
    path = write(tmp_path / "long.xlsx", parts(rows))
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(SHEET)
        assert info.file_size > 20 * 2**20 and info.file_size > 100 * info.compress_size
    table = excelTools.read_excel_by_cells(str(path), {"PO": "A2", "QTY": "B2"})
    assert len(table) == 2000 and table["QTY"].sum() == sum(range(2, 2002))
    infos = [dict(date="2024/07/01", total="$100", pickup_address="a", dropoff_address="b", filename="r.pdf")]
    weaver = PageWeaver({"input_folder": str(tmp_path), "layout": {"cols": 2, "rows": 2}})
    assert weaver.export_receipts_to_excel(infos, output_excel_path=str(path)) is True
    assert claim_sorter.get_excel_cell_value(str(path), ["A2", "Q5"]) == ["PO-2", 100]


def test_header_texts_come_from_the_row_above_the_data(tmp_path):
    path = write(tmp_path / "book.xlsx", parts(row(2, num("A2", 4711), num("B2", 3))))
    assert excelTools.read_excel_by_cells(str(path), CELLS).attrs["found_columns"] == ["PO", "QTY", "RDD"]


# ------------------------------------------------------------------ legacy .xls


def _order_sheet(rows=2, more=0):
    """PO and QTY from A2 down (the header in row 1), as NUMBER and LABEL records, and `more`
    columns of numbers beside them."""
    records = [biff_dimensions(0, rows + 1, 0, 2 + more), biff_label(0, 0, "PO"), biff_label(0, 1, "QTY")]
    for r in range(1, rows + 1):
        records += [biff_number(r, 0, 4710 + r) if r % 2 else biff_label(r, 0, f"PO-{r}"), biff_number(r, 1, r)]
        records += [biff_number(r, 2 + c, c) for c in range(more)]
    return records


def _patched(data, *patches):
    """The compound file with (offset, struct format, value) patches; an offset may be a callable
    of the header (the place of its directory or FAT sector)."""
    data = bytearray(data)
    for at, fmt, value in patches:
        struct.pack_into(fmt, data, at(data) if callable(at) else at, value)
    return bytes(data)


def _directory(data, entry=1):
    return 512 * (struct.unpack_from("<I", data, 48)[0] + 1) + 128 * entry


def _first_fat_sector(data):
    return 512 * (struct.unpack_from("<I", data, 0x4C)[0] + 1)


def _a_fat_of_zeros(data):
    """Every chain leads to sector 0, and from there to itself: the damage python-calamine follows
    without end (8 GB and an aborted process for 25 KB)."""
    at = _first_fat_sector(data)
    return data[:at] + b"\0" * 512 + data[at + 512 :]


def _looping_difat(data):
    # The stream's last sector holds only padding: it becomes a DIFAT sector leading to itself.
    last = struct.unpack_from("<I", data, 48)[0] - 1
    return _patched(data, (0x44, "<I", last), (512 * (last + 2) - 4, "<I", last))


def _difat_listing_sector_0(data):
    # The stream's last sector holds only padding: it becomes a DIFAT sector listing sector 0
    # 127 times.
    last = struct.unpack_from("<I", data, 48)[0] - 1
    return _patched(data, (0x44, "<I", last), (512 * (last + 2) - 4, "<I", 0xFFFFFFFE))


def _sheets_at_one_place(data):
    stream = biff_workbook({"A": [biff_number(1, 0, 1)], "B": [biff_number(1, 0, 2)]})
    first = stream.find(struct.pack("<H", 0x0085))
    second = stream.find(struct.pack("<H", 0x0085), first + 4)
    return compound_file(stream[: second + 4] + stream[first + 4 : first + 8] + stream[second + 8 :])


def _encrypted(data):
    stream = biff_workbook({"Data": _order_sheet()})
    return compound_file(stream[:20] + biff_record(0x002F, b"\1\0" + b"\0" * 52) + stream[20:])


def _legacy(make=None, sheets=None):
    data = legacy_workbook(sheets or {"Data": _order_sheet()})
    return make(data) if make else data


FAR = {"Wide": [biff_number(0, 0, 1), biff_number(65535, 300, 2)]}
# id, the file's bytes, the rows read from A2:B2 down (or the words that say why it is refused)
LEGACY = [
    ("a sound one", lambda: _legacy(), [(4711, 1), ("PO-2", 2)]),
    # 65,536 rows, 8 MB: its sector table needs sectors of the DIFAT beyond the header's 109
    ("a large sound one", lambda: _legacy(sheets={"Data": _order_sheet(65535, more=5)}), 65535),
    ("a FAT of zeros", lambda: _legacy(_a_fat_of_zeros), "the sector chain of its directory runs in a loop"),
    (
        "a directory beyond the end",
        lambda: _legacy(lambda d: _patched(d, (48, "<I", 9999))),
        "the sector chain of its directory leads to sector 9,999, which the file does not hold",
    ),
    (
        "a FAT said to span more sectors than the file has",
        lambda: _legacy(_difat_listing_sector_0),
        "its sector table (FAT) is said to span more sectors than the file has (11)",
    ),
    (  # a writer that fills the header's unused places with zeros lists sector 0 108 times more
        "unused DIFAT places holding zeros",
        lambda: _legacy(lambda d: d[:0x50] + bytes(512 - 0x50) + d[512:]),
        [(4711, 1), ("PO-2", 2)],
    ),
    (
        "a DIFAT that runs in a loop",
        lambda: _legacy(_looping_difat),
        "its table of sector tables (DIFAT) runs in a loop",
    ),
    (
        "a stream larger than the file",
        lambda: _legacy(lambda d: _patched(d, (lambda x: _directory(x) + 120, "<I", 0x80000000))),
        "its workbook stream declares 2,097,152 KB, more than the whole file holds",
    ),
    (
        "a cell beyond the 256 columns",
        lambda: _legacy(sheets=FAR),
        "its sheet 'Wide' has a cell in column 301 (row 65,536), beyond the 256 columns of a legacy sheet",
    ),
    (
        "a stated size beyond a sheet",
        lambda: _legacy(sheets={"Big": [biff_dimensions(0, 0xFFFFFFFF, 0, 0xFFFF), biff_number(1, 0, 1)]}),
        "its sheet 'Big' states a size of 4,294,967,295 rows and 65,535 columns, more than a legacy sheet has",
    ),
    (
        "sheets whose cells span more than 1 GB",
        lambda: _legacy(sheets={f"S{i}": [biff_number(0, 0, 1), biff_number(65535, 255, 2)] for i in range(3)}),
        "looks like a workbook bomb and is not opened: its sheets span more than 1,024 MB of cells in total",
    ),
    ("two sheets at one place", lambda: _legacy(_sheets_at_one_place), "its sheets 'A' and 'B' begin at one place"),
    ("encrypted", lambda: _legacy(_encrypted), "it is encrypted (protected by a password)"),
    ("a header cut off", lambda: _legacy()[:300], "its compound-file header is cut off"),
    (
        "a sheet list record cut short",  # calamine panics (PanicException is no Exception)
        lambda: compound_file(
            biff_workbook({"Data": _order_sheet()}).replace(b"\x85\x00\x0c\x00", b"\x85\x00\x04\x00", 1)
        ),
        "it is not an Excel workbook or the file is damaged (",
    ),
]


@pytest.mark.parametrize("case, make, expected", LEGACY, ids=[c[0] for c in LEGACY])
def test_legacy_workbooks_are_read_or_refused_before_calamine_reads_them(tmp_path, case, make, expected):
    path = tmp_path / "old.xls"
    path.write_bytes(make())
    if case == "a large sound one":
        assert path.stat().st_size > 109 * 128 * 512  # more sectors than the header's 109 FAT sectors map
    if isinstance(expected, str):
        with pytest.raises(ValueError) as err:
            excelTools.read_excel_by_cells(str(path), {"PO": "A2", "QTY": "B2"})
        assert str(err.value).startswith(f"Cannot read the workbook {path}: "), err.value
        assert expected in str(err.value)
        return
    table = excelTools.read_excel_by_cells(str(path), {"PO": "A2", "QTY": "B2"})
    if isinstance(expected, int):
        assert len(table) == expected and table["QTY"].sum() == expected * (expected + 1) // 2
    else:
        assert [tuple(r) for r in table.itertuples(index=False)] == expected
        assert table.attrs["found_columns"] == ["PO", "QTY"]


def test_text_that_looks_like_an_escape_is_written_as_itself(tmp_path):
    import pandas as pd

    out = tmp_path / "r.xlsx"
    assert excelTools.write_formatted_excel(str(out), {"S": pd.DataFrame({"A": ["_x0041_", "a\x01b", "plain"]})})
    rows = CalamineWorkbook.from_path(str(out)).get_sheet_by_index(0).to_python()
    assert [r[0] for r in rows] == ["A", "_x0041_", "a\x01b", "plain"]
    assert excelTools.read_excel_by_cells(str(out), {"A": "A2"})["A"].tolist() == ["_x0041_", "a\x01b", "plain"]


# ------------------------------------------------------------------ CSV


@pytest.mark.parametrize(
    "content, cells, expected",
    [
        # "CSV (Macintosh)": a lone CR ends each line
        (b"a,b,PO,QTY\r,,4711,3\r,,4712,4\r", {"PO": "C2", "QTY": "D2"}, [(4711, 3), (4712, 4)]),
        # the first data row leaves out its trailing empty fields
        (
            b"PO,QTY,X,RDD\n4711,3\n4712,4,,05.03.2024\n",
            {"PO": "A2", "RDD": "D2"},
            [(4711, None), (4712, "05.03.2024")],
        ),
        # a title line above a semicolon header
        (
            b"Order export 2024-03-05\na;PO;QTY\n;4711;3\n;4712;1,5\n",
            {"PO": "B3", "QTY": "C3"},
            [(4711, 3), (4712, "1,5")],
        ),
        # keys as typed: a sign or a negative zero is part of the text
        (
            b"PO,QTY\n+4500,1\n-0,2\n-12,3\n0,4\n",
            {"PO": "A2", "QTY": "B2"},
            [("+4500", 1), ("-0", 2), (-12, 3), (0, 4)],
        ),
        # UTF-8 with a byte-order mark and CR LF
        (b'\xef\xbb\xbfPO,QTY\r\n"47,11",3\r\n', {"PO": "A2", "QTY": "B2"}, [("47,11", 3)]),
    ],
    ids=["cr-only", "ragged-first-row", "title-above-semicolons", "keys-as-typed", "bom-crlf"],
)
def test_csv_exports_read_as_saved(tmp_path, content, cells, expected):
    path = tmp_path / "s.csv"
    path.write_bytes(content)
    table = excelTools.read_csv_by_cells(str(path), cells)
    assert [tuple(None if v is None or v != v else v for v in r) for r in table.itertuples(index=False)] == expected


def test_csv_reader_refuses_what_is_no_regular_file(tmp_path):
    import os

    fifo = tmp_path / "s.csv"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="Not a regular file"):
        excelTools.read_csv_by_cells(str(fifo), {"PO": "A2"})
