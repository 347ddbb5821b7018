"""Benchmark of tide-pool chartpress: seconds per diagram and per document.

Builds a folder of 20 Mermaid diagrams and 20 Markdown files, renders them with the
real Mermaid renderer (tests/js/node_modules/.bin/mmdc, driven through a wrapper that
hands it a Chromium configuration fit for root) and prints the timings.

    python bench/bench_chartpress.py [--count N] [--keep]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from renderers import missing_renderer, write_mmdc_wrapper  # noqa: E402

DIAGRAMS = [
    "graph TD\n  A{n}[Start {n}] --> B{n}{{Check}}\n  B{n} -->|yes| C{n}[Done]\n  B{n} -->|no| D{n}[Retry] --> A{n}\n",
    "sequenceDiagram\n  Alice->>Bob: Request {n}\n  Bob-->>Alice: Reply {n}\n  Alice->>Carol: Forward {n}\n",
    "classDiagram\n  class Order{n} {{\n    +int qty\n    +ship()\n  }}\n  Order{n} <|-- Rush{n}\n",
    "stateDiagram-v2\n  [*] --> Idle{n}\n  Idle{n} --> Busy{n}: job\n  Busy{n} --> Idle{n}: done\n",
]

DOCUMENT = (
    """# Document {n}

Some *emphasis*, some **strong** text and a [link](https://example.org/{n}).

| column | value |
|--------|-------|
"""
    + "".join(f"| row {i} | {i * 7} |\n" for i in range(30))
    + """
```python
def f{n}(x):
    return {{"value": x * {n}}}
```

"""
    + "\n".join(f"- item {i} of a longer list" for i in range(40))
    + "\n"
)


def renderer_folder(work):
    problem = missing_renderer()
    if problem:
        sys.exit(problem)
    folder = work / "bin"
    folder.mkdir()
    return write_mmdc_wrapper(folder, quiet=True)


def run_command(work, name, section, env):
    cfg = work / f"{name}.json"
    cfg.write_text(json.dumps({"config": section}), encoding="utf-8")
    tide_pool = shutil.which("tide-pool", path=str(Path(sys.executable).parent)) or shutil.which("tide-pool")
    if tide_pool is None:
        sys.exit("tide-pool is not installed in this environment")
    start = time.perf_counter()
    proc = subprocess.run([tide_pool, "chartpress", "-c", str(cfg)], cwd=work, env=env, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0 or "[DONE]" not in proc.stdout:
        sys.exit(f"chartpress failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=20, help="diagrams and documents each (default 20)")
    parser.add_argument("--keep", action="store_true", help="keep the generated folder and print its path")
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="bench-chartpress-"))
    try:
        env = {**os.environ, "PATH": os.pathsep.join([str(renderer_folder(work)), os.environ.get("PATH", "")])}
        docs, charts, both = work / "docs", work / "charts", work / "both"
        for folder in (docs, charts, both):
            folder.mkdir()
        for n in range(args.count):
            text = DOCUMENT.format(n=n)
            (docs / f"doc {n:02d}.md").write_text(text, encoding="utf-8")
            (both / f"doc {n:02d}.md").write_text(text, encoding="utf-8")
            diagram = DIAGRAMS[n % len(DIAGRAMS)].format(n=n)
            (charts / f"chart {n:02d}.mmd").write_text(diagram, encoding="utf-8")
            (both / f"chart {n:02d}.mmd").write_text(diagram, encoding="utf-8")

        # Each run is one invocation of the command, so process start and module
        # loading are part of every figure; the documents-only run shows how small that is.
        t_docs = run_command(work, "docs", {"input_folder": "docs", "output_folder": "out_docs"}, env)
        t_charts = run_command(work, "charts", {"input_folder": "charts", "output_folder": "out_charts"}, env)
        t_both = run_command(work, "both", {"input_folder": "both", "output_folder": "out_both"}, env)

        print(f"chartpress benchmark: {args.count} diagrams, {args.count} Markdown documents")
        print(f"  documents only : {t_docs:8.2f} s total, {t_docs / args.count:8.4f} s per document")
        print(f"  diagrams only  : {t_charts:8.2f} s total, {t_charts / args.count:8.4f} s per diagram")
        print(f"  both together  : {t_both:8.2f} s total, {t_both / (2 * args.count):8.4f} s per file")
        if args.keep:
            print(f"  output kept in {work}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
