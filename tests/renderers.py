"""The real outside programs the tests (and the benchmarks) drive: Debian's Chromium and
the Mermaid renderer installed by `npm ci` in tests/js. No pytest here, so bench/ can use it."""

import json
import stat
from pathlib import Path

TESTS = Path(__file__).resolve().parent
NODE_MODULES = TESTS / "js" / "node_modules"
REAL_MMDC = NODE_MODULES / ".bin" / "mmdc"
CHROMIUM = Path("/usr/bin/chromium")

# Chromium as root, without reaching for the network on its own.
CHROMIUM_FLAGS = [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
]


def missing_renderer():
    """Why the real renderer cannot run here, or None."""
    if not REAL_MMDC.exists():
        return f"The Mermaid renderer is missing at {REAL_MMDC}: run 'npm ci' in tests/js"
    if not CHROMIUM.exists():
        return f"Chromium is missing at {CHROMIUM}: install the Debian package chromium"
    return None


def make_exe(path, text):
    path.write_text(text, encoding="utf-8")
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def write_mmdc_wrapper(folder, quiet=False):
    """Puts an `mmdc` into folder that runs the real renderer on Debian's Chromium."""
    config = folder / "puppeteer.json"
    config.write_text(json.dumps({"executablePath": str(CHROMIUM), "args": CHROMIUM_FLAGS}), encoding="utf-8")
    redirect = " >/dev/null" if quiet else ""
    make_exe(folder / "mmdc", f'#!/bin/sh\nexec "{REAL_MMDC}" -p "{config}" "$@"{redirect}\n')
    return folder
