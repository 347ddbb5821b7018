"""Fuzzing of the workbook readers: mutated workbooks through order-match's reader, page-weave's
editor and claim-sorter's cell reader, in a worker process built with the sanitizers.

Each case takes a seed workbook (the real-workbook corpus and the small rule workbooks beside
the checkout, and a few built here), changes its XML parts (bytes flipped, cut off, tags repeated
or removed, huge numbers, bad references and attributes, other encodings, entities, deep
nesting, namespace prefixes) or its zip container (forged and zip64 sizes, duplicate and "\\"
names, other methods, missing members, flipped and cut bytes), and hands it to the three readers.
One case in ten is a legacy .xls instead (built here, or the shared ones): fields of its compound
file's header, sector table and directory, or of its BIFF records, set to edge values.
A finding is a worker that dies (a crash or a sanitizer report), hangs, raises an error that does
not name the file, or writes a workbook whose changed parts are not well-formed. Each finding
is kept in tests/fixtures/fuzz (tests/test_fuzz_findings.py replays them all).

    scripts/fuzz.sh --seed 1 --cases 3000     the run of .ci/run
    scripts/fuzz.sh --seed 7 --minutes 60     longer, by hand
    scripts/fuzz.sh --seed 1 --case 1234      one case again (it is written to fuzz-case.xlsx)

Case N of seed S is always the same workbook: it is made from its own random generator.
"""

from __future__ import annotations

import argparse
import hashlib
import io
import json
import os
import random
import re
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import warnings
import zipfile
from pathlib import Path

TESTS = Path(__file__).resolve().parent
sys.path.insert(0, str(TESTS))

import workbooks as wb  # noqa: E402

FINDINGS = TESTS / "fixtures" / "fuzz"
MAX_SEED_BYTES = 1_500_000
CASE_SECONDS = 60

# ------------------------------------------------------------------ seeds


def _built_seeds():
    """Workbooks built here: an expense workbook with earlier entries, merged and array blocks and
    shared formulas, and an order book with shared strings, dates and a header row."""
    entries = (
        '<row r="5"><c r="M5" s="1"><v>45000</v></c><c r="N5" t="inlineStr"><is><t>Taxi</t></is></c>'
        '<c r="P5" t="s"><v>3</v></c><c r="Q5"><f t="shared" ref="Q5:Q11" si="0">O5*2</f><v>2</v></c></row>'
        '<row r="8"><c r="Q8"><f t="shared" si="0"/><v>6</v></c></row>'
        '<row r="11"><c r="A11"><f t="array" ref="A11:B12">ROW()</f><v>1</v></c></row>'
    )
    expense = wb.parts(
        entries, strings=["route"], header=False, tail='<mergeCells count="1"><mergeCell ref="C2:D3"/></mergeCells>'
    )
    order = wb.parts(
        '<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2"><v>5</v></c><c r="C2" s="1"><v>45366.5</v></c></row>'
        '<row r="3"><c r="A3" t="inlineStr"><is><t>0066837</t></is></c><c r="B3" t="str"><f>1+1</f><v>2</v></c>'
        '<c r="C3" t="d"><v>2024-03-05</v></c></row>',
        strings=["4500001"],
    )
    out = []
    for members in (expense, order):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members.items():
                z.writestr(name, data.encode("utf-8"))
        out.append(buf.getvalue())
    return out


def seeds():
    found = []
    for folder in (wb.shared_fixture("workbooks"), wb.shared_fixture("xlsx-corpus/corpus")):
        if folder is not None and folder.is_dir():
            for path in sorted(folder.glob("*.xls*")):
                if path.is_file() and 0 < path.stat().st_size <= MAX_SEED_BYTES and zipfile.is_zipfile(path):
                    found.append(path.read_bytes())
    return _built_seeds() + found


# ------------------------------------------------------------------ the parts of a case


class Member:
    def __init__(self, name, data, method=zipfile.ZIP_DEFLATED):
        self.name, self.data, self.method = name, data, method
        self.zip64 = False
        self.forged = {}  # ZipInfo fields the directory then says


def unpack(data):
    members = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            try:
                content = z.read(info)
            except Exception:
                continue
            members.append(Member(info.filename, content, info.compress_type))
    return members


def pack(members, patches):
    buf = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(buf, "w") as z:
        warnings.simplefilter("ignore")  # duplicate names are meant
        for m in members:
            info = zipfile.ZipInfo(m.name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = m.method
            with z.open(info, "w", force_zip64=m.zip64) as f:
                f.write(m.data)
        for info, m in zip(z.filelist, members, strict=True):
            for field, value in m.forged.items():
                setattr(info, field, value)
    data = buf.getvalue()
    for patch in patches:
        data = patch(data)
    return data


XML_PART = re.compile(r"\.(xml|rels|vml)$", re.I)
WEIGHTS = {"sheet": 6, "workbook.xml": 3, "sharedstrings": 3, "styles": 2, ".rels": 2, "content_types": 1}


def pick_xml(rng, members):
    parts = [m for m in members if XML_PART.search(m.name)]
    if not parts:
        return None
    weights = [max([w for k, w in WEIGHTS.items() if k in m.name.lower()], default=1) for m in parts]
    return rng.choices(parts, weights)[0]


# ------------------------------------------------------------------ XML mutations (bytes -> bytes)

ELEMENT = re.compile(
    rb"<((?:\w+:)?(?:row|c|si|sheet|Relationship|xf|v|f|t|is|mergeCell|numFmt|Override|Default|dimension|calcPr|workbookView))\b"
    rb"[^<>]*?(?:/>|>.*?</\1>)",
    re.S,
)
VALUE = re.compile(rb"(<(?:\w+:)?v>)([^<]*)(</)")
ATTRIBUTE = re.compile(rb'\b(r|s|t|ref|si|activeTab|numFmtId|count|Target|Id|sheetId|date1904)=("[^"]*"|\'[^\']*\')')

HUGE = [b"9" * 5000, b"1e308", b"-1e309", b"1E+400", b"nan", b"inf", b"-0", b"0x1A", b"1,5", b" 12 ", b"", b"9" * 25]
BAD_VALUES = [
    b"",
    b"-1",
    b"0",
    b"4294967296",
    b"x",
    b"9" * 30,
    b"1.5",
    b"A0",
    b"XFE1",
    b"A1048577",
    b"$A$1",
    b"1A",
    b"A-1",
    b"ZZZZ9",
    b"M5",
    b"Q8",
    b"A1:XFD1048576",
    b"B2:A1",
    b"&#0;",
    b"../../x.xml",
    b"\\xl\\a.xml",
]
INSERTS = [
    b"&#0;",
    b"&#xD800;",
    b"&#x10FFFF;",
    b"&amp;",
    b"&bogus;",
    b"&#99999999;",
    b"]]>",
    b"<![CDATA[x<y]]>",
    b"<!-- c -->",
    b"<?pi x?>",
    b"\x00",
    b"\xff\xfe",
    b"\xc3\x28",
    b"_x0000_",
    b"_xD800_",
    b'<c r="M5"><v>1</v></c>',
]


def m_flip(rng, d):
    d = bytearray(d)
    for _ in range(rng.randint(1, 8)):
        if d:
            d[rng.randrange(len(d))] = rng.randrange(256)
    return bytes(d)


def m_cut(rng, d):
    return d[: rng.randrange(len(d) + 1)]


def _elements(d):
    return list(ELEMENT.finditer(d))


def m_repeat(rng, d):
    found = _elements(d)
    if not found:
        return m_flip(rng, d)
    e = rng.choice(found)
    return d[: e.end()] + e.group(0) * rng.choice([1, 2, 50, 3000]) + d[e.end() :]


def m_remove(rng, d):
    found = _elements(d)
    if not found:
        return m_cut(rng, d)
    e = rng.choice(found)
    return d[: e.start()] + d[e.end() :]


def m_huge(rng, d):
    found = list(VALUE.finditer(d))
    if not found:
        return m_insert(rng, d)
    v = rng.choice(found)
    return d[: v.start(2)] + rng.choice(HUGE) + d[v.end(2) :]


def m_attribute(rng, d):
    found = list(ATTRIBUTE.finditer(d))
    if not found:
        return m_insert(rng, d)
    a = rng.choice(found)
    quote = a.group(2)[:1]
    return d[: a.start(2)] + quote + rng.choice(BAD_VALUES) + quote + d[a.end(2) :]


def m_encoding(rng, d):
    text = d.decode("utf-8", "replace")
    choice = rng.randrange(6)
    if choice == 0:  # another encoding, declared
        codec, declared = rng.choice(
            [
                ("utf-16", "UTF-16"),
                ("utf-16-be", "UTF-16BE"),
                ("latin-1", "ISO-8859-1"),
                ("cp1252", "windows-1252"),
                ("shift_jis", "Shift_JIS"),
            ]
        )
        text = re.sub(r'encoding="[^"]*"', f'encoding="{declared}"', text, count=1)
        return text.encode(codec, "xmlcharrefreplace")
    if choice == 1:  # declared, not done
        return re.sub(rb'encoding="[^"]*"', b'encoding="UTF-16"', d, count=1)
    if choice == 2:
        return re.sub(rb'encoding="[^"]*"', b'encoding="x-unknown"', d, count=1)
    if choice == 3:
        return b"\xef\xbb\xbf" + d
    if choice == 4:
        return b"\xff\xfe" + d
    return text.encode("utf-16-le")  # UTF-16 without a mark, declaring UTF-8


def m_insert(rng, d):
    at = rng.randrange(len(d) + 1)
    return d[:at] + rng.choice(INSERTS) + d[at:]


def m_doctype(rng, d):
    laughs = b'<!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>'
    at = d.find(b"?>") + 2 if d.startswith(b"<?xml") else 0
    return d[:at] + laughs + d[at:]


def m_nesting(rng, d):
    tags = [m.end() for m in re.finditer(rb">", d)]
    at = rng.choice(tags) if tags else 0
    n = rng.choice([100, 5000, 100000])
    name = rng.choice([b"a", b"row", b"c", b"x:c"])
    return d[:at] + (b"<" + name + b">") * n + (b"</" + name + b">") * n + d[at:]


def m_prefix(rng, d):
    main = wb.MAIN.encode()
    if b'xmlns="' + main not in d:
        return m_insert(rng, d)
    d = d.replace(b'xmlns="' + main + b'"', b'xmlns:x="' + main + b'"', 1)
    return re.sub(rb"<(/?)(?!\?|!)(\w+)([\s>/])", rb"<\1x:\2\3", d)


XML_MUTATIONS = [
    m_flip,
    m_cut,
    m_repeat,
    m_remove,
    m_huge,
    m_attribute,
    m_encoding,
    m_insert,
    m_doctype,
    m_nesting,
    m_prefix,
]

# ------------------------------------------------------------------ container mutations

SIZES = [0, 1, 2**31, 2**32 - 1, 2**32 + 5, 2**48, 2**63 - 1, 2**63 + 1, 2**64 - 1]


def z_sizes(rng, members, patches):
    m = rng.choice(members)
    m.forged[rng.choice(["file_size", "compress_size"])] = rng.choice(SIZES + [rng.randrange(2**40)])


def z_duplicate(rng, members, patches):
    m = rng.choice(members)
    name = rng.choice([m.name, m.name.upper(), m.name.replace("/", "\\"), "/" + m.name])
    copy = Member(name, rng.choice([m.data, m_flip(rng, m.data), b""]), m.method)
    members.insert(rng.randrange(len(members) + 1), copy)


def z_backslashes(rng, members, patches):
    every = rng.random() < 0.5
    for m in members:
        if every or rng.random() < 0.5:
            m.name = m.name.replace("/", "\\")


def z_method(rng, members, patches):
    for m in rng.sample(members, k=rng.randint(1, len(members))):
        m.method = rng.choice([zipfile.ZIP_STORED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA])


def z_zip64(rng, members, patches):
    for m in members:
        m.zip64 = m.zip64 or rng.random() < 0.5


def z_remove(rng, members, patches):
    if len(members) > 1:
        members.remove(rng.choice(members))


def z_case(rng, members, patches):
    m = rng.choice(members)
    m.name = "".join(c.upper() if rng.random() < 0.5 else c for c in m.name)


def _central(data):
    return [m.start() for m in re.finditer(rb"PK\x01\x02", data)]


def z_patch(rng, members, patches):
    kind = rng.randrange(6)

    def patch(data):
        d = bytearray(data)
        heads = _central(data)
        end = data.rfind(b"PK\x05\x06")
        if kind == 0 and heads:  # a method nobody knows
            d[rng.choice(heads) + 10] = 99
        elif kind == 1 and heads:  # encrypted
            d[rng.choice(heads) + 8] |= 1
        elif kind == 2 and end >= 0:  # the directory's place or size
            at = end + rng.choice([12, 16])
            d[at : at + 4] = rng.randrange(2**32).to_bytes(4, "little")
        elif kind == 3 and end >= 0:  # the number of entries
            d[end + 8 : end + 12] = rng.randrange(2**16).to_bytes(2, "little") * 2
        elif kind == 4:
            return bytes(d[: rng.randrange(len(d) + 1)])
        else:
            for _ in range(rng.randint(1, 16)):
                d[rng.randrange(len(d))] = rng.randrange(256)
        return bytes(d)

    patches.append(patch)


ZIP_MUTATIONS = [z_sizes, z_duplicate, z_backslashes, z_method, z_zip64, z_remove, z_case, z_patch]


# ------------------------------------------------------------------ legacy .xls cases

# Values that tables of a compound file and BIFF records take at their edges: the marks of free,
# end-of-chain and table sectors, and sizes around 16 and 32 bits.
EDGES = [0, 1, 2, 7, 0x7F, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFA, 0xFFFFFFFC, 0xFFFFFFFD]
EDGES += [0xFFFFFFFE, 0xFFFFFFFF]


def _built_legacy(rng):
    """A legacy workbook built here: one to three sheets of numbers and texts."""
    sheets = {}
    for s in range(rng.randint(1, 3)):
        rows = rng.choice([2, 30, 400])
        records = [wb.biff_dimensions(0, rows, 0, 2)]
        for r in range(rows):
            records += [wb.biff_number(r, 0, r), wb.biff_label(r, 1, f"PO-{r}")]
        sheets[f"S{s}"] = records
    return wb.legacy_workbook(sheets)


def _sectors(d):
    return max(1, len(d) // 512 - 1)


def _u32_at(rng, d, at):
    if at + 4 <= len(d):
        struct.pack_into("<I", d, at, rng.choice([*EDGES, rng.randrange(_sectors(d)), max(0, at // 512 - 1)]))


def x_header(rng, d):
    """A field of the header: sector sizes, table counts and starts, a DIFAT place."""
    at = rng.choice([0x1E, 0x20, 0x2C, 0x30, 0x3C, 0x40, 0x44, 0x48, 0x4C, 0x50, 0x54])
    if at in (0x1E, 0x20):
        struct.pack_into("<H", d, at, rng.choice([0, 6, 9, 12, 16, 0xFFFF]))
    else:
        _u32_at(rng, d, at)


def x_fat(rng, d):
    """An entry of the first FAT sector: another sector, itself (a loop), a mark, a number beyond."""
    fat = 512 * (struct.unpack_from("<I", d, 0x4C)[0] + 1)
    if fat < len(d):
        _u32_at(rng, d, fat + 4 * rng.randrange(128))


def x_directory(rng, d):
    """The first sector or the size of a directory entry."""
    entry = 512 * (struct.unpack_from("<I", d, 0x30)[0] + 1) + 128 * rng.randrange(4)
    _u32_at(rng, d, entry + rng.choice([116, 120, 124]))


def x_biff(rng, d):
    """A 16- or 32-bit field inside the workbook stream (record types, lengths, places, sizes)."""
    stream_end = min(len(d), 512 * (struct.unpack_from("<I", d, 0x30)[0] + 1))
    if stream_end > 516:
        at = rng.randrange(512, stream_end - 4)
        if rng.random() < 0.5:
            struct.pack_into("<H", d, at, rng.choice([0, 1, 0x0A, 0x3C, 0x85, 0x200, 0xFF, 0x100, 0xFFFF]))
        else:
            _u32_at(rng, d, at)


def x_flip(rng, d):
    for _ in range(rng.randint(1, 8)):
        d[rng.randrange(len(d))] = rng.randrange(256)


LEGACY_MUTATIONS = [x_header, x_fat, x_directory, x_biff, x_biff, x_flip]


def make_legacy_case(rng, legacy_seeds):
    d = bytearray(rng.choice(legacy_seeds) if legacy_seeds and rng.random() < 0.2 else _built_legacy(rng))
    done = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        mutation = rng.choice(LEGACY_MUTATIONS)
        mutation(rng, d)
        done.append(mutation.__name__)
    if rng.random() < 0.1:
        del d[rng.randrange(len(d)) :]
        done.append("cut off")
    return bytes(d), ["legacy .xls"] + done


def legacy_seeds():
    folder = wb.shared_fixture("workbooks")
    return [p.read_bytes() for p in sorted(folder.glob("*.xls"))] if folder else []


def make_case(seed_list, seed, number, legacy=()):
    rng = random.Random(f"{seed}-{number}")
    if number % 10 == 9:  # one case in ten is a legacy workbook
        return make_legacy_case(rng, legacy)
    members = unpack(rng.choice(seed_list))
    patches = []
    done = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        if members and rng.random() < 0.7:
            m = pick_xml(rng, members)
            if m is None:
                continue
            mutation = rng.choice(XML_MUTATIONS)
            m.data = mutation(rng, m.data)
            done.append(f"{mutation.__name__}({m.name})")
        elif members:
            mutation = rng.choice(ZIP_MUTATIONS)
            mutation(rng, members, patches)
            done.append(mutation.__name__)
    try:
        return pack(members, patches), done
    except (OverflowError, ValueError, struct.error, zipfile.LargeZipFile):
        for m in members:
            m.forged = {}
        return pack(members, []), done + ["(the directory as written)"]


# ------------------------------------------------------------------ the worker


class _Lines:
    """The log lines of warnings and errors while a case runs."""

    def __init__(self):
        import logging

        class Keep(logging.Handler):
            def emit(inner, record):
                self.lines.append(record.getMessage())

        self.lines = []
        self.handler = Keep(logging.WARNING)

    def __enter__(self):
        import logging

        self.lines.clear()
        logging.getLogger().addHandler(self.handler)
        return self.lines

    def __exit__(self, *exc):
        import logging

        logging.getLogger().removeHandler(self.handler)


INFOS = [dict(date="2024/07/01", total="$100", pickup_address="a", dropoff_address="b", filename="r.pdf")] * 3
CELLS = {"A": "A1", "B": "B2", "C": "C2", "M": "M5", "Q": "Q5"}


def check(case: Path):
    """Runs one workbook through the three readers: (problems, what each did). A problem is an
    error that does not name the file, or a workbook the editor wrote with a changed part that is
    not well-formed or that the reader no longer reads. The editor works on a copy beside it."""
    import xml.etree.ElementTree as ElementTree

    from tidekit import excelTools
    from tidepool import claim_sorter
    from tidepool.page_weave import PageWeaver

    log = _Lines()
    problems, outcome = [], {}
    # order-match's reader
    try:
        excelTools.read_excel_by_cells(str(case), CELLS)
        outcome["reader"] = "read"
    except Exception as e:
        outcome["reader"] = "refused"
        if str(case) not in str(e):
            problems.append(f"reader: {type(e).__name__}: {e}")
    # page-weave's editor, on a copy
    book = case.with_name("book.xlsm")
    shutil.copyfile(case, book)
    with log as lines:
        try:
            weaver = PageWeaver({"input_folder": str(case.parent), "layout": {"cols": 2, "rows": 2}})
            filled = weaver.export_receipts_to_excel(INFOS, output_excel_path=str(book))
        except Exception as e:
            filled = None
            outcome["editor"] = "raised"
            if str(book) not in str(e):
                problems.append(f"editor: {type(e).__name__}: {e}")
    if filled is False:
        outcome["editor"] = "refused"
        if not any(str(book) in line for line in lines):
            problems.append(f"editor: refused without naming it: {lines[-3:]}")
    elif filled:
        outcome["editor"] = "filled"
        with zipfile.ZipFile(case) as before, zipfile.ZipFile(book) as after:
            old = {}
            for info in before.infolist():
                try:
                    old[info.filename] = before.read(info)
                except Exception:
                    old[info.filename] = None
            for info in after.infolist():
                data = after.read(info)
                if XML_PART.search(info.filename) and data != old.get(info.filename):
                    try:
                        ElementTree.fromstring(data)
                    except ElementTree.ParseError as e:
                        problems.append(f"editor: wrote {info.filename} not well-formed: {e}")
        if outcome["reader"] == "read":
            try:
                excelTools.read_excel_by_cells(str(book), CELLS)
            except Exception as e:
                problems.append(f"editor: the reader read it before, not after: {e}")
    # claim-sorter's cell reader
    with log as lines:
        try:
            claim_sorter.get_excel_cell_value(str(case), ["A1", "Q5"])
        except Exception as e:
            problems.append(f"claim-sorter: {type(e).__name__}: {e}")
    if lines and not any(str(case) in line for line in lines):
        problems.append(f"claim-sorter: failed without naming it: {lines[-3:]}")
    return problems, outcome


def worker():
    """Reads case paths from standard input, answers one JSON line each."""
    # The answers go to the standard output as it is now; what the tools print goes to the log.
    answers = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    for line in sys.stdin:
        problems, outcome = check(Path(line.strip()))
        print(json.dumps({"problems": problems, **outcome}), file=answers, flush=True)


# ------------------------------------------------------------------ the run


def _bounded_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))


class Worker:
    def __init__(self, log):
        self.log = log
        self.proc = None

    def start(self):
        self.log.seek(0)
        self.log.truncate()
        # A case that makes a reader ask for gigabytes ends the worker (a crash), not the machine:
        # under the sanitizers through ASan's limit of resident memory, else through the address space.
        env = dict(os.environ)
        if env.get("ASAN_OPTIONS"):
            env["ASAN_OPTIONS"] += ":hard_rss_limit_mb=3072"
        self.proc = subprocess.Popen(
            [sys.executable, __file__, "--worker"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self.log,
            text=True,
            encoding="utf-8",
            env=env,
            preexec_fn=None if env.get("ASAN_OPTIONS") else _bounded_address_space,
        )

    def run(self, path):
        """(verdict, None), or (None, why it ended: "crash ..." or "hang")."""
        if self.proc is None or self.proc.poll() is not None:
            self.start()
        self.log.seek(0)
        self.log.truncate()
        self.proc.stdin.write(f"{path}\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], CASE_SECONDS)
        if not ready:
            self.stop()
            return None, "hang"
        line = self.proc.stdout.readline()
        if not line:
            code = self.proc.wait()
            self.proc = None
            self.log.seek(0)
            tail = self.log.read()[-3000:]
            return None, f"crash (exit {code})\n{tail}"
        return json.loads(line), None

    def stop(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc = None


def keep_finding(data, kind, text):
    FINDINGS.mkdir(parents=True, exist_ok=True)
    name = f"{kind}-{hashlib.sha1(data).hexdigest()[:12]}"
    suffix = ".xls" if data.startswith(b"\xd0\xcf\x11\xe0") else ".xlsx"
    (FINDINGS / f"{name}{suffix}").write_bytes(data)
    (FINDINGS / f"{name}.txt").write_text(text + "\n", encoding="utf-8")
    return name


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cases", type=int, default=3000)
    parser.add_argument("--minutes", type=float, default=0, help="run until this time is up instead")
    parser.add_argument("--case", type=int, help="only this case, written to fuzz-case.xlsx")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker()
        return 0

    seed_list, legacy = seeds(), legacy_seeds()
    if args.case is not None:
        data, done = make_case(seed_list, args.seed, args.case, legacy)
        Path("fuzz-case.xlsx").write_bytes(data)
        print(f"case {args.case} of seed {args.seed}: {', '.join(done)} -> fuzz-case.xlsx")
        return 0

    print(f"fuzzing with seed {args.seed}: {len(seed_list)} seed workbooks", flush=True)
    start = time.monotonic()
    findings, tally = [], {}
    with tempfile.TemporaryDirectory(prefix="tidepool-fuzz-") as scratch, tempfile.TemporaryFile("w+") as log:
        worker_proc = Worker(log)
        case_path = Path(scratch) / "case.xlsx"
        number = 0
        try:
            while (args.minutes and time.monotonic() - start < args.minutes * 60) or (
                not args.minutes and number < args.cases
            ):
                data, done = make_case(seed_list, args.seed, number, legacy)
                case_path.write_bytes(data)
                verdict, ended = worker_proc.run(case_path)
                what = f"seed {args.seed}, case {number}: {', '.join(done)}"
                if ended:
                    kind = ended.split()[0]
                    findings.append(keep_finding(data, kind, f"{what}\n{ended}"))
                elif verdict["problems"]:
                    findings.append(keep_finding(data, "unnamed", what + "\n" + "\n".join(verdict["problems"])))
                else:
                    key = f"reader {verdict['reader']}, editor {verdict['editor']}"
                    tally[key] = tally.get(key, 0) + 1
                number += 1
                if number % 500 == 0:
                    print(f"  {number} cases, {time.monotonic() - start:.0f} s, {len(findings)} findings", flush=True)
        finally:
            worker_proc.stop()
    seconds = time.monotonic() - start
    print(f"{number} cases in {seconds:.0f} s ({number / max(seconds, 1e-9):.0f} a second)")
    for key, n in sorted(tally.items()):
        print(f"  {n:6} {key}")
    if findings:
        print(f"{len(findings)} findings, kept in {FINDINGS}: {', '.join(findings[:10])}")
        return 1
    print("no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
