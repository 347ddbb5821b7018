"""The shipped stubs type a caller's use of every tool's public names under mypy --strict."""

import subprocess
import sys
from pathlib import Path

SCRIPT = Path(__file__).parent / "typing" / "use_public_names.py"


def test_public_names_pass_mypy_strict(tmp_path):
    # Run from tmp_path so that the installed package, with its stubs, is what mypy reads.
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(SCRIPT)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr
