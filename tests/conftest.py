"""Shared fixtures: run the installed tide-pool program as a user would."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent
NODE_BIN = TESTS / "js" / "node_modules" / ".bin"
# The tools' command names, in the order the toolbox lists them.
COMMANDS = [
    "notepress",
    "chartpress",
    "doc-shelf",
    "draft-poster",
    "slide-crop",
    "page-weave",
    "claim-sorter",
    "order-match",
]


def tide_pool_exe():
    exe = shutil.which("tide-pool", path=str(Path(sys.executable).parent)) or shutil.which("tide-pool")
    if exe is None:
        pytest.fail("tide-pool is not installed in this environment")
    return exe


class Result:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr

    def __repr__(self):
        return f"<exit {self.returncode}\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}>"


@pytest.fixture
def run_cli(tmp_path):
    """run_cli(*args, input=None, cwd=tmp_path, env=None) -> Result with returncode, stdout, stderr."""

    def run(*args, input=None, cwd=None, env=None, timeout=300):
        full_env = dict(os.environ)
        full_env.pop("PYCLI_DEBUG", None)
        full_env["PYTHONIOENCODING"] = "utf-8"
        if env:
            full_env.update(env)
        proc = subprocess.run(
            [tide_pool_exe(), *map(str, args)],
            input=input if input is not None else "",
            capture_output=True,
            text=True,
            encoding="utf-8",
            cwd=str(cwd or tmp_path),
            env=full_env,
            timeout=timeout,
        )
        return Result(proc)

    return run


@pytest.fixture
def without_packages(tmp_path):
    """without_packages(*names) -> the environment in which those packages are not installed:
    importing them fails and importlib.util.find_spec finds nothing (a sitecustomize marks them)."""

    def env(*names):
        site = tmp_path / "site-without"
        site.mkdir(exist_ok=True)
        (site / "sitecustomize.py").write_text(
            "import sys\n" + "".join(f"sys.modules[{name!r}] = None\n" for name in names), encoding="utf-8"
        )
        return {"PYTHONPATH": str(site)}

    return env
