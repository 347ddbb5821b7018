"""Converts a generated Notion-style document of about 2 MB and prints the total time
and the share spent inside the Markdown renderer itself.

    .venv/bin/python bench/bench_notepress.py
"""
import logging
import os
import tempfile
import time
from pathlib import Path

import markdown

from tidepool import notepress

PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cf"
    "c0f01f0005000201a5f1b3a20000000049454e44ae426082"
)


def build_document(folder: Path, target_bytes: int = 2_000_000) -> Path:
    for i in range(50):
        (folder / f"img{i}.png").write_bytes(PNG)
    parts = ["# Benchmark document\n", "Status: draft\nTags: bench\n", "**Version:** 1.0.0\n"]
    i = 0
    while sum(map(len, parts)) < target_bytes:
        parts.append(f"\n## Section {i}\n\nSome *prose* with **bold** text, a `span {i}` and a [link](https://example.com/{i}).\n")
        if i < 300:
            parts.append(f"\n```python\ndef f{i}(x):\n    return x * {i}  # <tag> & more\n```\n")
            parts.append(f"\nInline $a_{i} < b^2$ and display:\n\n$$\n\\sum_{{k=0}}^{{{i}}} k^2\n$$\n")
        if i < 50:
            parts.append(f"\n![img {i}](img{i}.png)\n")
        parts.append("\n| a | b | c |\n|---|---|---|\n" + "".join(f"| {i} | {j} | {i * j} |\n" for j in range(8)))
        parts.append("\n- item one\n- item two\n- item three\n")
        parts.append("\nLorem ipsum dolor sit amet, consectetur adipiscing elit. " * 20 + "\n")
        i += 1
    doc = folder / "bench.md"
    doc.write_text("".join(parts), encoding="utf-8")
    return doc


def main():
    logging.disable(logging.CRITICAL)
    os.environ.pop("PYCLI_DEBUG", None)
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        doc = build_document(folder)
        renderer_seconds = 0.0
        real_markdown = markdown.markdown

        def timed_markdown(*args, **kwargs):
            nonlocal renderer_seconds
            start = time.perf_counter()
            try:
                return real_markdown(*args, **kwargs)
            finally:
                renderer_seconds += time.perf_counter() - start

        markdown.markdown = timed_markdown
        try:
            converter = notepress.NotepressConverter({"config": {"output_path": str(folder / "out")}})
            start = time.perf_counter()
            ok, message = converter.run(target_file=str(doc))
            total = time.perf_counter() - start
        finally:
            markdown.markdown = real_markdown
        assert ok, message
        page = next((folder / "out").glob("*.html"))
        ours = total - renderer_seconds
        print(f"document: {doc.stat().st_size / 1e6:.2f} MB -> page {page.stat().st_size / 1e6:.2f} MB")
        print(f"total: {total:.2f} s")
        print(f"inside the Markdown renderer: {renderer_seconds:.2f} s ({renderer_seconds / total:.0%})")
        print(f"our own stages: {ours:.2f} s ({ours / renderer_seconds:.0%} of the renderer's time)")


if __name__ == "__main__":
    main()
