"""Benchmark of tide-pool's start-up: the commands that do no work beside the floor.

The floor is `python -c "import click, yaml, json"`: what a command-line tool built on click
and PyYAML pays before it does anything. Timed, interleaved round by round so that the
machine's load falls on all of them alike, each the median of the rounds:
  - `tide-pool --help`,
  - `tide-pool <tool> --help` for every tool,
  - `tide-pool <tool> --generate-config` for every tool that writes a template (in a
    temporary folder),
and printed as seconds and as a ratio to the floor (the goal is at most 2x).

    python bench/bench_startup.py [--rounds N] [--python PATH]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def tools_of(python):
    """The tools' command names, as the program installed for that Python lists them."""
    code = "from tidepool._cli import TOOLS; print(*TOOLS)"
    return subprocess.run([python, "-c", code], check=True, capture_output=True, text=True).stdout.split()


def timed_run(argv, cwd):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--python", default=sys.executable, help="the Python that has tide-pool installed")
    args = parser.parse_args()

    python = Path(args.python)
    program = python.parent / "tide-pool"
    if not program.exists():
        program = shutil.which("tide-pool")
        if program is None:
            raise SystemExit("tide-pool is not installed next to that Python nor on PATH")
    program = str(program)

    cases = {
        "floor: python -c 'import click, yaml, json'": [str(python), "-c", "import click, yaml, json"],
        "tide-pool --help": [program, "--help"],
    }
    tools = tools_of(str(python))
    for tool in tools:
        cases[f"tide-pool {tool} --help"] = [program, tool, "--help"]
    for tool in tools:
        cases[f"tide-pool {tool} --generate-config"] = [program, tool, "--generate-config"]

    env_note = "PYCLI_DEBUG" in os.environ
    with tempfile.TemporaryDirectory(prefix="bench_startup-") as work:
        # A first round warms the file cache and is not counted.
        for argv in cases.values():
            timed_run(argv, work)
        times = {name: [] for name in cases}
        for _ in range(args.rounds):
            for name, argv in cases.items():
                times[name].append(timed_run(argv, work))

    medians = {name: statistics.median(values) for name, values in times.items()}
    floor_name = next(iter(cases))
    floor = medians[floor_name]
    width = max(len(name) for name in cases)
    print(f"{args.rounds} rounds, medians{' (PYCLI_DEBUG is set)' if env_note else ''}")
    for name, seconds in medians.items():
        ratio = seconds / floor
        mark = "" if name == floor_name else ("  ok" if ratio <= 2 else "  over 2x")
        print(f"{name:<{width}}  {seconds * 1000:7.1f} ms  {ratio:5.2f}x{mark}")


if __name__ == "__main__":
    main()
