"""Small .xlsx packages written part by part, the way real producers write them.

`parts()` gives the members of a one-sheet workbook as a dict (name -> text); a test changes
what shows its point (a prefix, a part's place or letter case, an attribute quoted with ') and
`write()` zips them. Nothing here goes through a workbook library, so each twist reaches the
reader exactly as written.
"""

from __future__ import annotations

import os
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
