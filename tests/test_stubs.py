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
    # The script that writes the shipped stubs, run with this interpreter into tmp_path.
    script = Path(__file__).resolve().parents[1] / "scripts" / "stubs.sh"
    subprocess.run(
        ["bash", str(script), "--to", str(tmp_path)],
        check=True,
        capture_output=True,
        env={**os.environ, "PYTHON": sys.executable},
    )
    stale = []
    for name in modules:
        pkg, mod = name.split(".")
        shipped = Path(sys.modules[pkg].__file__).parent / f"{mod}.pyi"
        fresh = tmp_path / pkg / f"{mod}.pyi"
        if not shipped.exists() or shipped.read_text() != fresh.read_text():
            stale.append(name)
    assert not stale, f"stubs out of date (run scripts/stubs.sh): {stale}"


def test_text_constants_of_several_lines_are_declared_without_their_value():
    """A page or a configuration file in a stub would be read as the interface; its type is."""
    for name in extension_modules():
        pkg, mod = name.split(".")
        stub = (Path(sys.modules[pkg].__file__).parent / f"{mod}.pyi").read_text()
        assert "<!DOCTYPE" not in stub and "\\n" not in stub, name
    assert "\nPAGE_TEMPLATE: str\n" in (Path(tidepool.__file__).parent / "notepress.pyi").read_text()
