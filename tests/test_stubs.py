"""Every extension module ships a .pyi stub that says what the built module holds."""

import importlib.machinery
import importlib.util
import os
import pkgutil
import subprocess
import sys
from pathlib import Path

import tidekit
import tidepool


def extension_modules():
    for pkg in (tidepool, tidekit):
        for info in pkgutil.iter_modules(pkg.__path__):
            name = f"{pkg.__name__}.{info.name}"
            if isinstance(importlib.util.find_spec(name).loader, importlib.machinery.ExtensionFileLoader):
                yield name


def test_shipped_stubs_match_the_built_modules(tmp_path):
    modules = sorted(extension_modules())
    assert "tidepool.notepress" in modules and "tidekit.fileIO" in modules
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TIDEPOOL_", "DOC_SITE"))}
    subprocess.run(
        [sys.executable, "-m", "pybind11_stubgen", "--exit-code", "-o", str(tmp_path), *modules],
        check=True,
        capture_output=True,
        env=env,
    )
    stale = []
    for name in modules:
        pkg, mod = name.split(".")
        shipped = Path(sys.modules[pkg].__file__).parent / f"{mod}.pyi"
        fresh = tmp_path / pkg / f"{mod}.pyi"
        if not shipped.exists() or shipped.read_text() != fresh.read_text():
            stale.append(name)
    assert not stale, f"stubs out of date (run scripts/stubs.sh): {stale}"
