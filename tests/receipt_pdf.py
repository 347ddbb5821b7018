"""A small PDF writer for receipt fixtures.

Every line of text is drawn with a Type0 font (Identity-H encoding) whose ToUnicode map
sends each two-byte code to the same UTF-16 code unit, so pypdf reads the text back line
for line, Chinese included. Pages may be rotated, carry a crop box, hold no text, or carry
annotations (links, form fields, stamps) whose appearance shows a text.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path


@dataclass
class Annot:
    """An annotation: its subtype, rectangle and further entries (PDF syntax); with `shows`,
    an appearance stream that frames its box and writes that text at (2, 4) inside it. A
    widget with /T is a form field of the document."""

    subtype: str
    rect: tuple[float, float, float, float]
    entries: str = ""
    shows: str | None = None


@dataclass
class Page:
    lines: list[str] = field(default_factory=list)
    width: float = 300
    height: float = 500
    rotate: int | None = None
    cropbox: tuple[float, float, float, float] | None = None
    mediabox_origin: tuple[float, float] = (0, 0)
    font_size: float = 10
    annots: list[Annot] = field(default_factory=list)


def _hex(text: str) -> str:
    data = text.encode("utf-16-be", "surrogatepass")  # a lone surrogate stays one code unit
    if len(data) != 2 * len(text):
        raise ValueError("only characters of the Basic Multilingual Plane are supported")
    return "<" + data.hex().upper() + ">"


def _to_unicode(chars: set[str]) -> bytes:
    codes = sorted(ord(c) for c in chars)
    out = [
        "/CIDInit /ProcSet findresource begin",
        "12 dict begin",
        "begincmap",
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
        "/CMapName /Adobe-Identity-UCS def",
        "/CMapType 2 def",
        "1 begincodespacerange",
        "<0000> <FFFF>",
        "endcodespacerange",
    ]
    for start in range(0, len(codes), 100):
        chunk = codes[start : start + 100]
        out.append(f"{len(chunk)} beginbfchar")
        out.extend(f"<{c:04X}> <{c:04X}>" for c in chunk)
        out.append("endbfchar")
    out += ["endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end"]
    return "\n".join(out).encode("ascii")


def _content(page: Page) -> bytes:
    x0, y0 = page.mediabox_origin
    ops = ["0 0 1 rg", f"{x0 + 4} {y0 + 4} 8 8 re f"]  # a small mark in the lower-left corner
    y = y0 + page.height - 30
    for line in page.lines:
        ops.append(f"BT /F1 {page.font_size} Tf 1 0 0 1 {x0 + 20} {y:.2f} Tm {_hex(line)} Tj ET")
        y -= page.font_size * 1.6
    return "\n".join(ops).encode("ascii")


def receipt_pdf_bytes(pages: list[Page]) -> bytes:
    chars = {c for p in pages for line in p.lines for c in line} or {" "}
    chars |= {c for p in pages for a in p.annots for c in a.shows or ""}
    objects: list[bytes] = []

    def add(body: bytes) -> int:
        objects.append(body)
        return len(objects)

    def stream(data: bytes, extra: str = "") -> bytes:
        return f"<< /Length {len(data)}{extra} >>\nstream\n".encode() + data + b"\nendstream"

    catalog = add(b"")  # filled below
    pages_obj = add(b"")
    descriptor = add(
        b"<< /Type /FontDescriptor /FontName /ReceiptSans /Flags 4 /FontBBox [0 -200 1000 900]"
        b" /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>"
    )
    cid_font = add(
        f"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ReceiptSans"
        f" /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
        f" /FontDescriptor {descriptor} 0 R /DW 1000 /CIDToGIDMap /Identity >>".encode()
    )
    to_unicode = add(stream(_to_unicode(chars)))
    font = add(
        f"<< /Type /Font /Subtype /Type0 /BaseFont /ReceiptSans /Encoding /Identity-H"
        f" /DescendantFonts [{cid_font} 0 R] /ToUnicode {to_unicode} 0 R >>".encode()
    )
    kids = []
    fields = []
    for page in pages:
        content = add(stream(_content(page)))
        annots = []
        for a in page.annots:
            ap = ""
            if a.shows is not None:
                w, h = a.rect[2] - a.rect[0], a.rect[3] - a.rect[1]
                drawing = f"0 0 1 RG 0.5 0.5 {w - 1} {h - 1} re S BT /F1 8 Tf 2 4 Td {_hex(a.shows)} Tj ET".encode()
                form = add(
                    stream(
                        drawing,
                        f" /Type /XObject /Subtype /Form /BBox [0 0 {w} {h}] /Resources << /Font << /F1 {font} 0 R >> >>",
                    )
                )
                ap = f" /AP << /N {form} 0 R >>"
            rect = " ".join(str(v) for v in a.rect)
            annots.append(add(f"<< /Type /Annot /Subtype /{a.subtype} /Rect [{rect}] {a.entries}{ap} >>".encode()))
            if a.subtype == "Widget" and "/T " in a.entries:
                fields.append(annots[-1])
        x0, y0 = page.mediabox_origin
        entries = [
            "/Type /Page",
            f"/Parent {pages_obj} 0 R",
            f"/MediaBox [{x0} {y0} {x0 + page.width} {y0 + page.height}]",
            f"/Resources << /Font << /F1 {font} 0 R >> >>",
            f"/Contents {content} 0 R",
        ]
        if page.cropbox is not None:
            entries.append("/CropBox [{} {} {} {}]".format(*page.cropbox))
        if page.rotate is not None:
            entries.append(f"/Rotate {page.rotate}")
        if annots:
            entries.append(f"/Annots [{' '.join(f'{n} 0 R' for n in annots)}]")
        kids.append(add(("<< " + " ".join(entries) + " >>").encode()))
    form = f" /AcroForm << /Fields [{' '.join(f'{n} 0 R' for n in fields)}] >>" if fields else ""
    objects[catalog - 1] = f"<< /Type /Catalog /Pages {pages_obj} 0 R{form} >>".encode()
    objects[pages_obj - 1] = (
        f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {len(kids)} >>".encode()
    )

    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for off in offsets:
        out += f"{off:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root {catalog} 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def write_receipt(path: Path, *pages: Page | list[str]) -> Path:
    """write_receipt(path, ["line", ...], Page(...), ...): one page per argument."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    made = [p if isinstance(p, Page) else Page(lines=list(p)) for p in pages] or [Page()]
    path.write_bytes(receipt_pdf_bytes(made))
    return path


def ride_lines(
    date="2024年7月7日",
    time="下午3:14",
    total="225",
    pickup="台北市內湖區翠嶠路215號",
    dropoff="台北市松山區青嶼大道四段100號",
    end_time="下午3:40",
):
    """The text of a typical ride receipt in Traditional Chinese."""
    return [
        "Uber",
        f"總計 NT${total}",
        f"{date} {time}",
        "感謝您搭乘 Uber",
        "行程詳細資訊",
        "車輛年份 2021",
        time,
        pickup,
        end_time,
        dropoff,
        "款項 Apple Pay",
    ]
