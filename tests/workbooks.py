"""Small .xlsx packages written part by part, the way real producers write them.

`parts()` gives the members of a one-sheet workbook as a dict (name -> text); a test changes
what shows its point (a prefix, a part's place or letter case, an attribute quoted with ') and
`write()` zips them. Nothing here goes through a workbook library, so each twist reaches the
reader exactly as written.
"""

from __future__ import annotations

import os
import struct
import zipfile
from pathlib import Path

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

# styles: 0 plain, 1 a date (yyyy-mm-dd, id 164), 2 a built-in date format (14)
STYLES = (
    f'{DECL}<styleSheet xmlns="{MAIN}"><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd"/>'
    '</numFmts><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
    '</fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>'
)

HEADER_ROW = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>'
HEADER_STRINGS = ["PO", "QTY", "RDD"]


def sheet(rows: str, *, head: str = "", tail: str = "", header: bool = True) -> str:
    """A worksheet part holding the header row (PO, QTY, RDD as shared strings 0-2) and `rows`."""
    body = (HEADER_ROW if header else "") + rows
    return f'{DECL}<worksheet xmlns="{MAIN}" xmlns:r="{REL}">{head}<sheetData>{body}</sheetData>{tail}</worksheet>'


def shared_strings(strings: list[str]) -> str:
    items = "".join(f'<si><t xml:space="preserve">{s}</t></si>' for s in strings)
    return f'{DECL}<sst xmlns="{MAIN}" count="{len(strings)}" uniqueCount="{len(strings)}">{items}</sst>'


def parts(
    rows: str = "", *, strings: list[str] | None = None, workbook_pr: str = "<workbookPr/>", **sheet_args
) -> dict:
    """The members of a workbook with one sheet "Data"."""
    return {
        "[Content_Types].xml": (
            f'{DECL}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '<Override PartName="/xl/styles.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>'
        ),
        "_rels/.rels": (
            f'{DECL}<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
            f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'
        ),
        "xl/workbook.xml": (
            f'{DECL}<workbook xmlns="{MAIN}" xmlns:r="{REL}">{workbook_pr}'
            '<bookViews><workbookView activeTab="0"/></bookViews>'
            '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>'
        ),
        "xl/_rels/workbook.xml.rels": (
            f'{DECL}<Relationships xmlns="{PKG}">'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/></Relationships>'
        ),
        "xl/worksheets/sheet1.xml": sheet(rows, **sheet_args),
        "xl/sharedStrings.xml": shared_strings(HEADER_STRINGS + (strings or [])),
        "xl/styles.xml": STYLES,
    }


def own_formats(m: dict) -> dict:
    """Styles 3 and 4 in formats the workbook defines under ids 51 ("00000") and 30 ("0.0"),
    which Excel keeps for East-Asian dates where a workbook does not define them."""
    m = dict(m)
    m["xl/styles.xml"] = (
        m["xl/styles.xml"]
        .replace(
            '<numFmts count="1">',
            '<numFmts count="3"><numFmt numFmtId="51" formatCode="00000"/><numFmt numFmtId="30" formatCode="0.0"/>',
        )
        .replace('<cellXfs count="3">', '<cellXfs count="5">')
        .replace(
            "</cellXfs>", '<xf numFmtId="51" applyNumberFormat="1"/><xf numFmtId="30" applyNumberFormat="1"/></cellXfs>'
        )
    )
    return m


def chart_first(m: dict) -> dict:
    """A chart sheet before the first worksheet, and the one the workbook opens on (activeTab 0)."""
    m = dict(m)
    m["xl/workbook.xml"] = m["xl/workbook.xml"].replace(
        '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/>',
        '<sheets><sheet name="Chart1" sheetId="2" r:id="rId9"/><sheet name="Data" sheetId="1" r:id="rId1"/>',
    )
    m["xl/_rels/workbook.xml.rels"] = m["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        f'<Relationship Id="rId9" Type="{REL}/chartsheet" Target="chartsheets/sheet1.xml"/></Relationships>',
    )
    m["xl/chartsheets/sheet1.xml"] = f'<chartsheet xmlns="{MAIN}" xmlns:r="{REL}"><sheetViews/></chartsheet>'
    return m


STRICT_MAIN = "http://purl.oclc.org/ooxml/spreadsheetml/main"
STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships"


def strict(m: dict) -> dict:
    """The workbook as "Strict Open XML" writes it: the same parts in the namespaces (and
    relationship types) of http://purl.oclc.org/ooxml/."""
    return {name: text.replace(MAIN, STRICT_MAIN).replace(REL, STRICT_REL) for name, text in m.items()}


def shared_fixture(sub: str) -> Path | None:
    """A file or folder of the shared fixtures beside the checkout (TIDEPOOL_SHARED_FIXTURES, else
    ../shared/fixtures), or None when they are not there."""
    override = os.environ.get("TIDEPOOL_SHARED_FIXTURES")
    path = (Path(override) if override else Path(__file__).resolve().parents[2] / "shared" / "fixtures") / sub
    return path if path.exists() else None


def write(path: Path, members: dict) -> Path:
    """Zips the members in their order (a value of bytes is written as it is)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data if isinstance(data, bytes) else data.encode("utf-8"))
    return path


def moved(members: dict, renames: dict) -> dict:
    """The members with some renamed (their order kept)."""
    return {renames.get(n, n): d for n, d in members.items()}


def forged(path: Path, members: dict, member: str, method: int = zipfile.ZIP_DEFLATED, **fields) -> Path:
    """Zips the members (`member` with `method`, the others deflated), the zip directory then
    saying `fields` (file_size, compress_size, flag_bits) of `member`: sizes of 4 GB and more go
    into its zip64 record, as a real zip64 directory holds them."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members.items():
            z.writestr(
                name,
                data if isinstance(data, bytes) else data.encode("utf-8"),
                compress_type=method if name == member else zipfile.ZIP_DEFLATED,
            )
        info = z.getinfo(member)
        for field, value in fields.items():
            setattr(info, field, value)
    return path


def encrypted_office_file(path: Path) -> Path:
    """A compound file as Office writes an encrypted workbook: its directory names the
    streams EncryptionInfo and EncryptedPackage (the rest is noise here)."""
    data = bytearray(2048)
    data[:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    for at, name in ((0x400, "EncryptionInfo"), (0x480, "EncryptedPackage")):
        raw = name.encode("utf-16-le")
        data[at : at + len(raw)] = raw
    path.write_bytes(bytes(data))
    return path


# ------------------------------------------------------------------ legacy .xls (BIFF8 in a compound file)

ENDOFCHAIN, FREESECT, FATSECT, DIFSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFC


def biff_record(kind: int, data: bytes = b"") -> bytes:
    return struct.pack("<HH", kind, len(data)) + data


def biff_number(row: int, col: int, value: float) -> bytes:
    return biff_record(0x0203, struct.pack("<HHHd", row, col, 0, value))


def biff_label(row: int, col: int, text: str) -> bytes:
    return biff_record(0x0204, struct.pack("<HHHHB", row, col, 0, len(text), 0) + text.encode("latin-1"))


def biff_dimensions(first_row: int, last_row: int, first_col: int, last_col: int) -> bytes:
    """The sheet's stated size: rows first_row..last_row-1 and columns first_col..last_col-1."""
    return biff_record(0x0200, struct.pack("<IIHHH", first_row, last_row, first_col, last_col, 0))


def biff_workbook(sheets: dict) -> bytes:
    """A BIFF8 workbook stream: sheet name -> the records of its cells (DIMENSIONS included)."""
    bof = lambda kind: biff_record(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 1996, 0, 0x0006))  # noqa: E731

    def bound_sheet(pos, name):
        return biff_record(0x0085, struct.pack("<IBBBB", pos, 0, 0, len(name), 0) + name.encode("latin-1"))

    globals_size = len(bof(5)) + len(biff_record(0x0042, b"\xb0\x04")) + len(biff_record(0x000A))
    globals_size += sum(len(bound_sheet(0, name)) for name in sheets)
    bodies, pos, places = [], globals_size, []
    for records in sheets.values():
        body = bof(0x10) + b"".join(records) + biff_record(0x000A)
        places.append(pos)
        bodies.append(body)
        pos += len(body)
    head = bof(5) + biff_record(0x0042, b"\xb0\x04")  # code page 1200: UTF-16
    head += b"".join(bound_sheet(p, name) for p, name in zip(places, sheets, strict=True))
    return head + biff_record(0x000A) + b"".join(bodies)


def compound_file(stream: bytes, name: str = "Workbook") -> bytes:
    """A compound file (version 3, 512-byte sectors) holding one stream, padded to the 4,096
    bytes from which a stream lies in the regular sectors (no mini stream): the stream's
    sectors, one directory sector, the sector table (FAT), and the DIFAT sectors a FAT of more
    than 109 sectors needs."""
    stream = stream + b"\0" * max(0, 4096 - len(stream))
    data_sectors = -(-len(stream) // 512)
    n_fat = n_difat = 0
    while True:
        total = data_sectors + 1 + n_fat + n_difat
        need_fat = -(-total // 128)
        need_difat = -(-max(0, need_fat - 109) // 127)
        if (need_fat, need_difat) == (n_fat, n_difat):
            break
        n_fat, n_difat = need_fat, need_difat
    dir_at, fat_at = data_sectors, data_sectors + 1
    difat_at = fat_at + n_fat
    fat = [FREESECT] * (n_fat * 128)
    for i in range(data_sectors):
        fat[i] = i + 1 if i + 1 < data_sectors else ENDOFCHAIN
    fat[dir_at] = ENDOFCHAIN
    for i in range(n_fat):
        fat[fat_at + i] = FATSECT
    for i in range(n_difat):
        fat[difat_at + i] = DIFSECT

    def entry(entry_name, kind, start, size, child=FREESECT):
        encoded = (entry_name + "\0").encode("utf-16-le")
        return (
            encoded.ljust(64, b"\0")
            + struct.pack("<HBBIII", len(encoded), kind, 1, FREESECT, FREESECT, child)
            + b"\0" * 36
            + struct.pack("<IQ", start, size)
        )

    directory = entry("Root Entry", 5, ENDOFCHAIN, 0, child=1) + entry(name, 2, 0, len(stream))
    directory = directory.ljust(512, b"\0")
    fat_ids = [fat_at + i for i in range(n_fat)]
    header = bytearray(512)
    header[:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into(
        "<IIIIIIIII",
        header,
        0x28,
        0,
        n_fat,
        dir_at,
        0,
        4096,
        ENDOFCHAIN,
        0,
        difat_at if n_difat else ENDOFCHAIN,
        n_difat,
    )
    first = fat_ids[:109] + [FREESECT] * (109 - min(109, n_fat))
    struct.pack_into("<109I", header, 0x4C, *first)
    difat = b""
    rest = fat_ids[109:]
    for i in range(n_difat):
        ids = rest[i * 127 : (i + 1) * 127]
        ids += [FREESECT] * (127 - len(ids))
        difat += struct.pack("<128I", *ids, difat_at + i + 1 if i + 1 < n_difat else ENDOFCHAIN)
    body = stream.ljust(data_sectors * 512, b"\0") + directory + struct.pack(f"<{len(fat)}I", *fat) + difat
    return bytes(header) + body


def legacy_workbook(sheets: dict) -> bytes:
    """An .xls file: the BIFF8 workbook of `sheets` (see biff_workbook) in a compound file."""
    return compound_file(biff_workbook(sheets))
