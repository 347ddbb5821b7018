"""Benchmark of tide-pool slide-crop: one whole run beside the sequential floor.

Builds a real-looking deck with python-pptx (30 slides of titles, bullet text, shapes and
pictures, 45 keyword markers), then times, interleaved:

- the floor: what the tool cannot do without, one step after the other: LibreOffice converts
  the deck to PDF once and pdftoppm renders each page at the export width, one page at a time;
- ours: `tide-pool slide-crop` on the same deck and width, start-up, the conversion, the
  renders, the crops and the preview included.

    python bench/bench_slide_crop.py [--slides 30] [--width 4800] [--rounds 1] [--keep]

The renders of a run share the machine's cores with whatever else runs on it: on a busy
machine the ratio says less than on an idle one.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image, ImageDraw
from pptx import Presentation
from pptx.dml.color import RGBColor
from pptx.enum.shapes import MSO_SHAPE
from pptx.util import Emu, Pt

WIDE = (12192000, 6858000)  # 16:9, in EMU
PDF_FILTER = 'pdf:impress_pdf_Export:{"ExportHiddenSlides":{"type":"boolean","value":"true"}}'


def tide_pool():
    exe = shutil.which("tide-pool", path=str(Path(sys.executable).parent)) or shutil.which("tide-pool")
    if exe is None:
        sys.exit("tide-pool is not installed in this environment")
    return exe


def picture(path, seed):
    rnd = random.Random(seed)
    im = Image.new("RGB", (1200, 800))
    draw = ImageDraw.Draw(im)
    for y in range(0, 800, 4):  # a photo-like gradient with noise, so PNG encoding has work to do
        draw.rectangle((0, y, 1200, y + 4), fill=(y % 256, (y * 3 + seed * 40) % 256, 180))
    for _ in range(400):
        x, y, r = rnd.randrange(1200), rnd.randrange(800), rnd.randrange(5, 60)
        draw.ellipse((x - r, y - r, x + r, y + r), fill=(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
    im.save(path)
    return path


def build_deck(path, slides, pictures):
    rnd = random.Random(7)
    prs = Presentation()
    prs.slide_width, prs.slide_height = Emu(WIDE[0]), Emu(WIDE[1])
    W, H = WIDE
    markers = 0
    for n in range(1, slides + 1):
        slide = prs.slides.add_slide(prs.slide_layouts[5])  # title only
        slide.shapes.title.text = f"Quarterly review, part {n}"
        body = slide.shapes.add_textbox(int(0.05 * W), int(0.2 * H), int(0.4 * W), int(0.6 * H)).text_frame
        body.word_wrap = True
        for i in range(6):
            para = body.add_paragraph() if i else body.paragraphs[0]
            para.text = f"Point {i + 1}: revenue moved {rnd.randint(1, 40)} % against plan in region {n}"
            para.runs[0].font.size = Pt(16)
        for k in range(3):
            shape = slide.shapes.add_shape(
                MSO_SHAPE.ROUNDED_RECTANGLE, int((0.05 + 0.14 * k) * W), int(0.83 * H), int(0.12 * W), int(0.1 * H)
            )
            shape.fill.solid()
            shape.fill.fore_color.rgb = RGBColor(40 * k, 120, 200 - 40 * k)
            shape.text_frame.text = f"step {k + 1}"
        slide.shapes.add_picture(str(pictures[n % len(pictures)]), int(0.5 * W), int(0.2 * H), width=int(0.45 * W))
        # 1 marker on odd slides, 2 on even ones: 45 for 30 slides.
        regions = [(0.5, 0.2, 0.45, 0.5)] + ([(0.04, 0.19, 0.42, 0.62)] if n % 2 == 0 else [])
        for left, top, width, height in regions:
            box = slide.shapes.add_shape(
                MSO_SHAPE.RECTANGLE, int(left * W), int(top * H), int(width * W), int(height * H)
            )
            box.fill.background()
            box.line.color.rgb = RGBColor(255, 0, 0)
            box.text_frame.text = "crop_region"
            markers += 1
    prs.save(path)
    return markers


def floor(deck, work, width):
    """LibreOffice to PDF, then pdftoppm one page after the other."""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    profile = (work / "profile").as_uri()
    subprocess.run(
        [
            "soffice",
            "--headless",
            "--norestore",
            f"-env:UserInstallation={profile}",
            "--convert-to",
            PDF_FILTER,
            "--outdir",
            str(work),
            str(deck),
        ],
        check=True,
        capture_output=True,
    )
    pdf = work / (deck.stem + ".pdf")
    height = round(width * WIDE[1] / WIDE[0])
    pages = len(Presentation(deck).slides)
    for page in range(1, pages + 1):
        subprocess.run(
            [
                "pdftoppm",
                "-png",
                "-f",
                str(page),
                "-l",
                str(page),
                "-scale-to-x",
                str(width),
                "-scale-to-y",
                str(height),
                "-singlefile",
                str(pdf),
                str(work / f"page{page}"),
            ],
            check=True,
            capture_output=True,
        )
    return pages


def ours(deck, work, width):
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    shutil.copyfile(deck, work / deck.name)
    (work / "config.yaml").write_text(f"config:\n  scale_width: {width}\n", encoding="utf-8")
    proc = subprocess.run(
        [tide_pool(), "slide-crop", "-c", "config.yaml"], cwd=work, capture_output=True, text=True, encoding="utf-8"
    )
    if proc.returncode != 0:
        sys.exit(f"slide-crop failed:\n{proc.stdout}\n{proc.stderr}")
    return len(list((work / "img").glob("*.gif")))


def timed(fn, *args):
    start = time.perf_counter()
    result = fn(*args)
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--slides", type=int, default=30)
    parser.add_argument("--width", type=int, default=4800)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    for program in ("soffice", "pdftoppm"):
        if not shutil.which(program):
            sys.exit(f"{program} is needed (Debian: libreoffice-impress, poppler-utils)")

    root = Path(tempfile.mkdtemp(prefix="bench-slide-crop-"))
    try:
        pics = [picture(root / f"pic{i}.png", i) for i in range(4)]
        deck = root / "deck.pptx"
        markers = build_deck(deck, args.slides, pics)
        cores = len(os.sched_getaffinity(0))
        print(
            f"deck: {args.slides} slides, {markers} markers, {deck.stat().st_size / 1e6:.1f} MB; "
            f"width {args.width} px; {cores} cores, load {os.getloadavg()[0]:.1f}"
        )
        floor_times, our_times = [], []
        for _ in range(args.rounds):
            t, pages = timed(floor, deck, root / "floor", args.width)
            floor_times.append(t)
            t, crops = timed(ours, deck, root / "ours", args.width)
            our_times.append(t)
        f, o = min(floor_times), min(our_times)
        print(f"floor (LibreOffice to PDF + {pages} pdftoppm runs one after the other): {f:6.1f} s")
        print(f"ours  (tide-pool slide-crop, {crops} crops written):{'':13s}{o:6.1f} s")
        print(f"ratio ours / floor: {o / f:.2f}")
    finally:
        if args.keep:
            print(f"kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
