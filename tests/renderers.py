"""The real outside programs the tests (and the benchmarks) drive: Debian's Chromium and
the Mermaid renderer installed by `npm ci` in tests/js. No pytest here, so bench/ can use it."""

import json
import re
import shutil
import stat
import subprocess
import tempfile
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


def chromium_dump_dom(url, *flags, budget_ms=10000):
    """The page at url as headless Chromium leaves it after budget_ms of virtual time (its
    scripts have run), in a private profile that is removed again."""
    return _chromium_dump(url, flags, budget_ms).stdout


def chromium_dump_dom_and_console(url, *flags, budget_ms=10000):
    """(the page as chromium_dump_dom gives it, the messages its scripts wrote to the console
    and the errors Chromium reported for it, such as a module that could not be resolved)."""
    proc = _chromium_dump(url, ("--enable-logging=stderr", "--v=0", *flags), budget_ms)
    return proc.stdout, re.findall(r':CONSOLE[^\]]*\] "(.*)", source: ', proc.stderr)


def _chromium_dump(url, flags, budget_ms):
    if not CHROMIUM.exists():
        raise RuntimeError(f"Chromium is missing at {CHROMIUM}: install the Debian package chromium")
    profile = tempfile.mkdtemp(prefix="chromium-profile-")
    try:
        proc = subprocess.run(
            [
                str(CHROMIUM),
                "--headless",
                *CHROMIUM_FLAGS,
                *flags,
                f"--user-data-dir={profile}",
                f"--virtual-time-budget={budget_ms}",
                "--dump-dom",
                url,
            ],
            capture_output=True,
            text=True,
            timeout=120,
        )
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if proc.returncode != 0:
        raise RuntimeError(f"Chromium failed on {url}: {proc.stderr}")
    return proc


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
