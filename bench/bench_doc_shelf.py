"""Benchmark of tide-pool doc-shelf: matching, packing and the whole run beside `zip -r`.

Builds a folder of 500 documents in four versions each (2,000 files, about 200 MB of
HTML-like text) in a temporary folder, then times:
  - matching: the document table re-pointed to the newest version of each file,
  - packing: the newest versions packed into the offline archive,
  - in all: `tide-pool doc-shelf -c config.yaml` (listing, packing, matching, YAML, page),
and, for comparison, `zip -r` packing the same 500 newest files.

    python bench/bench_doc_shelf.py [--docs N] [--size KB] [--keep]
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

VERSIONS = ["v1", "v1.2", "v2", "v1.10"]  # v2 is the newest
WORDS = (
    "the index page lists every document of the folder with its newest version and an offline "
    "package holds them all section table figure release guide manual overview install configure "
    "update chapter note warning example reference api module function parameter value result"
).split()


def text_block(size, seed):
    rng = random.Random(seed)
    parts, total = [], 0
    while total < size:
        line = "<p>" + " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 20))) + "</p>\n"
        parts.append(line)
        total += len(line)
    return "".join(parts).encode("utf-8")[:size]


def build_folder(work, docs, size):
    block = text_block(size * 4, seed=7)
    lines = ["document_title: Benchmark shelf", "download_link: package.zip"]
    offset = 0
    for i in range(docs):
        for version in VERSIONS:
            head = f"<!DOCTYPE html><title>doc {i} {version}</title>\n".encode()
            start = offset % (len(block) - size)
            (work / f"doc{i:03d}_{version}.html").write_bytes(head + block[start : start + size - len(head)])
            offset += 4099
        lines += [f"document{i + 1}_title: Document {i}", f"document{i + 1}_file: doc{i:03d}_v1.html"]
    config = "\n".join(lines) + "\n"
    (work / "config.yaml").write_text(config, encoding="utf-8")
    return config


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def tide_pool():
    exe = shutil.which("tide-pool", path=str(Path(sys.executable).parent)) or shutil.which("tide-pool")
    if exe is None:
        sys.exit("tide-pool is not installed in this environment")
    return exe


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", type=int, default=500, help="documents, four versions each (default 500)")
    parser.add_argument("--size", type=int, default=100, help="kilobytes per file (default 100)")
    parser.add_argument("--keep", action="store_true", help="keep the generated folder and print its path")
    args = parser.parse_args()
    if shutil.which("zip") is None:
        sys.exit("the zip program is needed for the comparison (apt-get install zip)")

    import tidekit.fileIO as fileIO
    from tidepool import doc_shelf

    work = Path(tempfile.mkdtemp(prefix="bench-doc-shelf-"))
    here = os.getcwd()
    try:
        config = build_folder(work, args.docs, args.size * 1024)
        total_mb = sum(p.stat().st_size for p in work.iterdir()) / 1e6
        os.chdir(work)
        print(f"{args.docs * len(VERSIONS)} files, {total_mb:.0f} MB, in {work}")

        cfg = fileIO.load_yaml_string(config)
        docs, found = doc_shelf.extract_docs_and_find_actual_files(cfg)
        t_pack, archive = timed(lambda: doc_shelf.zip_latest_version_files(found, "package.zip"))
        t_match, (docs, unlisted) = timed(lambda: doc_shelf.update_docs_to_latest_versions(docs, found + [archive]))
        assert docs[1]["file"] == "doc000_v2.html" and unlisted == [], (docs[1], unlisted[:3])
        os.remove("package.zip")

        t_all = time.perf_counter()
        proc = subprocess.run(
            [tide_pool(), "doc-shelf", "-c", "config.yaml"], capture_output=True, text=True, input="\n"
        )
        t_all = time.perf_counter() - t_all
        if proc.returncode != 0 or "Done: " not in proc.stdout:
            sys.exit(f"doc-shelf failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr[-2000:]}")
        ours = Path("package.zip").stat().st_size

        newest = sorted(f"doc{i:03d}_v2.html" for i in range(args.docs))
        t_zip = time.perf_counter()
        subprocess.run(["zip", "-r", "-q", "peer.zip", *newest], check=True)
        t_zip = time.perf_counter() - t_zip
        peer = Path("peer.zip").stat().st_size

        print(f"{f'matching ({args.docs} documents, {len(found)} files)':48s} {t_match:8.3f} s")
        print(f"{'packing (newest files, deflate)':48s} {t_pack:8.3f} s   archive {ours / 1e6:6.1f} MB")
        print(f"{'doc-shelf in all (tide-pool doc-shelf -c)':48s} {t_all:8.3f} s")
        print(f"{'zip -r, the same newest files':48s} {t_zip:8.3f} s   archive {peer / 1e6:6.1f} MB")
    finally:
        os.chdir(here)
        if args.keep:
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
