"""notepress on two documents of about 2 MB, beside pandoc.

    .venv/bin/python bench/bench_notepress.py

The first document is synthetic (many short sections, few formulas); the second is shaped
like a real big Notion export: a property block under the title, a heading per section,
a code block and inline and display formulas in most sections, tables, images, callouts
and collapsible blocks (about 1,000 headings, 1,100 code blocks and 7,000 formulas). The third
(about 360 KB) holds 4,000 aligned equations between lone dollars whose closing "$" stands on
the \\end line, and prose that names a code fence without opening one: each shape once made
the scan read to the end of the document per block (18 s for this file).

For each document it prints
- the time of the whole command `tide-pool notepress -f <doc>` (a fresh process, as a user
  runs it), beside `pandoc -s --embed-resources` (`--self-contained` on older pandoc) on the
  same file when pandoc is installed;
- inside one run in this process, the time spent in the Markdown renderer and in notepress's
  own stages, and the share of the latter beside the former.
"""

import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import markdown

from tidepool import notepress

PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cf"
    "c0f01f0005000201a5f1b3a20000000049454e44ae426082"
)
RUNS = 3


def synthetic_document(folder: Path, target_bytes: int = 2_000_000) -> Path:
    for i in range(50):
        (folder / f"img{i}.png").write_bytes(PNG)
    parts = ["# Benchmark document\n", "Status: draft\nTags: bench\n", "**Version:** 1.0.0\n"]
    i = 0
    while sum(map(len, parts)) < target_bytes:
        parts.append(
            f"\n## Section {i}\n\nSome *prose* with **bold** text, a `span {i}` and a [link](https://example.com/{i}).\n"
        )
        if i < 300:
            parts.append(f"\n```python\ndef f{i}(x):\n    return x * {i}  # <tag> & more\n```\n")
            parts.append(f"\nInline $a_{i} < b^2$ and display:\n\n$$\n\\sum_{{k=0}}^{{{i}}} k^2\n$$\n")
        if i < 50:
            parts.append(f"\n![img {i}](img{i}.png)\n")
        parts.append("\n| a | b | c |\n|---|---|---|\n" + "".join(f"| {i} | {j} | {i * j} |\n" for j in range(8)))
        parts.append("\n- item one\n- item two\n- item three\n")
        parts.append("\nLorem ipsum dolor sit amet, consectetur adipiscing elit. " * 20 + "\n")
        i += 1
    doc = folder / "synthetic.md"
    doc.write_text("".join(parts), encoding="utf-8")
    return doc


def export_like_document(folder: Path, sections: int = 1000) -> Path:
    """A course-notes export: what real Notion pages full of formulas and code look like."""
    images = folder / "Course notes 3f2a9c"
    images.mkdir()
    for i in range(100):
        (images / f"Untitled {i}.png").write_bytes(PNG)
    out = [
        "# Course notes: numerical methods\n\n",
        "Created: March 3, 2024 9:12 AM\nTags: math, notes\nStatus: In progress\nAssignee: Ann Lee\n\n",
        "**Version:** 3.2.0\n\n",
    ]
    for i in range(sections):
        level = "##" if i % 5 == 0 else "###"
        topic = f"convergence of $x_{{{i}}}$" if i % 5 == 0 else "the next step"
        out.append(f"{level} {i // 5 + 1}.{i % 5} Lecture topic {i}: {topic}\n\n")
        out.append(
            f"$f(x)=x^{{1/{i % 7 + 2}}}$ where $n>1$, and the step $h_{{{i}}} = \\frac{{b-a}}{{n}}$ gives the error "
            f"bound $|e_n| \\le C h^2$. Grants run from $20K to $50K per year, tuition is $5 and $6 per credit, "
            f"and the **main result** of this part is that the method *converges* for every $\\alpha \\in (0, 1)$ "
            f"(see [the notes](https://example.com/notes/{i}) and `solver_{i}.py`).\n\n"
        )
        if i % 10 != 9:
            out.append(
                "$$\n"
                f"\\int_a^b f(x)\\,dx \\approx \\frac{{h}}{{2}} \\sum_{{k=0}}^{{{i % 50 + 1}}} \\left( f(x_k) + f(x_{{k+1}}) \\right)\n"
                "$$\n\n"
            )
        out.append(
            f"- the residual r_k shrinks\n- the norm of r_k is monitored\n"
            f"- stop when $\\|r_k\\| < 10^{{-{i % 9 + 3}}}$\n\n"
        )
        if i % 10 != 3:
            out.append(
                f"```python\ndef step_{i}(f, a, b, n={i % 90 + 10}):\n"
                "    h = (b - a) / n  # <step> & width\n"
                "    return h * (f(a) + f(b)) / 2 + h * sum(f(a + k * h) for k in range(1, n))\n"
                "```\n\n"
            )
        if i % 10 in (0, 6):
            out.append(f"```bash\npython solver_{i}.py --tol 1e-8 | tee run_{i}.log\n```\n\n")
        if i % 4 == 0:
            out.append("| n | error | ratio |\n|---|---|---|\n")
            out.append("".join(f"| {2**j} | {1 / 4**j:.6f} | {4.0 if j else '-'} |\n" for j in range(1, 7)))
            out.append("\n")
        if i % 10 == 5:
            out.append(f"![Untitled {i // 10}](Course%20notes%203f2a9c/Untitled%20{i // 10}.png)\n\n")
        if i % 25 == 12:
            out.append(
                f"<aside>\n💡 **Remember:** the step size $h$ controls the error; see `step_{i}`.\n\n</aside>\n\n"
            )
        if i % 50 == 20:
            out.append(
                f"<details>\n<summary>Proof {i}</summary>\n\nBy Taylor expansion, $f(x+h) = f(x) + h f'(x) + O(h^2)$.\n\n</details>\n\n"
            )
        out.append(
            "학생들은 이 방법이 왜 수렴하는지 이해해야 한다. The derivation follows the textbook closely, "
            "with the usual assumptions on smoothness and on the grid, and the exercises at the end of "
            "the chapter check each step with a small program. " * 5 + "\n\n"
        )
    doc = folder / "export.md"
    doc.write_text("".join(out), encoding="utf-8")
    return doc


def environment_blocks_document(folder: Path, blocks: int = 4000) -> Path:
    """Course notes full of aligned equations written with lone dollars whose closing "$" stands
    on the \\end line, and prose that mentions a code fence without opening one: shapes that a
    search for the closing line would read to the end of the document for every block."""
    out = ["# Linear algebra: worked steps\n\n"]
    for i in range(blocks):
        out.append(
            f"Step {i}:\n$\n\\begin{{aligned}}\nx_{{{i}}} &= a_{{{i}}} + b \\\\\ny &= c - d\n\\end{{aligned}}$\n\n"
        )
        if i % 10 == 0:
            out.append("In the notes app, type ``` and a language name to start a code block.\n\n")
    doc = folder / "environments.md"
    doc.write_text("".join(out), encoding="utf-8")
    return doc


def best_of(command, cwd, runs=RUNS) -> float:
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def pandoc_command(doc: Path, out: Path):
    pandoc = shutil.which("pandoc")
    if pandoc is None:
        return None
    help_text = subprocess.run([pandoc, "--help"], capture_output=True, text=True).stdout
    embed = "--embed-resources" if "--embed-resources" in help_text else "--self-contained"
    return [pandoc, "-s", embed, "--metadata", "title=bench", "-f", "markdown", "-t", "html", "-o", str(out), doc.name]


def inside_one_run(doc: Path, out: Path):
    """Seconds in the whole conversion and in the renderer, in one run in this process."""
    renderer_seconds = 0.0
    real_markdown = markdown.markdown

    def timed_markdown(*args, **kwargs):
        nonlocal renderer_seconds
        start = time.perf_counter()
        try:
            return real_markdown(*args, **kwargs)
        finally:
            renderer_seconds += time.perf_counter() - start

    best = None
    for _ in range(RUNS):
        renderer_seconds = 0.0
        markdown.markdown = timed_markdown
        try:
            converter = notepress.NotepressConverter({"config": {"output_path": str(out)}})
            start = time.perf_counter()
            ok, message = converter.run(target_file=str(doc))
            total = time.perf_counter() - start
        finally:
            markdown.markdown = real_markdown
        assert ok, message
        if best is None or total < best[0]:
            best = (total, renderer_seconds)
    return best


def report(title: str, doc: Path):
    folder = doc.parent
    out = folder / "out"
    print(f"== {title}: {doc.stat().st_size / 1e6:.2f} MB")
    tide_pool = shutil.which("tide-pool", path=str(Path(sys.executable).parent)) or shutil.which("tide-pool")
    ours = best_of([tide_pool, "notepress", "-f", doc.name, "-o", str(out)], folder)
    page = max(out.glob(f"{doc.stem}*.html"), key=lambda p: p.stat().st_mtime)
    print(f"  tide-pool notepress (whole command): {ours:6.2f} s   page {page.stat().st_size / 1e6:.2f} MB")
    command = pandoc_command(doc, folder / "pandoc.html")
    if command is None:
        print("  pandoc: not installed")
    else:
        theirs = best_of(command, folder, runs=1)  # the slower side: one run is enough
        print(
            f"  {' '.join(Path(command[0]).name if i == 0 else a for i, a in enumerate(command[:3]))} (same file): "
            f"{theirs:6.2f} s   -> notepress takes {ours / theirs:.0%} of pandoc's time (target: at most 50%)"
        )
    total, renderer = inside_one_run(doc, out)
    own = total - renderer
    print(
        f"  inside one run: {total:.2f} s, Markdown renderer {renderer:.2f} s, notepress's own stages {own:.2f} s"
        f" = {own / renderer:.0%} of the renderer's time (target: at most 33%)"
    )


def main():
    logging.disable(logging.CRITICAL)
    os.environ.pop("PYCLI_DEBUG", None)
    with tempfile.TemporaryDirectory() as tmp:
        for title, build in (
            ("synthetic document", synthetic_document),
            ("export-shaped document", export_like_document),
            ("aligned equations closed on their \\end line", environment_blocks_document),
        ):
            folder = Path(tmp) / build.__name__
            folder.mkdir()
            report(title, build(folder))


if __name__ == "__main__":
    main()
