"""Shared fixtures: run the installed tide-pool program as a user would."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from tidepool._cli import TOOLS

TESTS = Path(__file__).resolve().parent
NODE_BIN = TESTS / "js" / "node_modules" / ".bin"
# The tools' command names, in the order the toolbox lists them: the program's one list.
COMMANDS = list(TOOLS)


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

    def run(*args, input=None, cwd=None, env=None, timeout=300, obey_permissions=False):
        """obey_permissions: the run keeps to file permissions even as root (a read-only folder
        stays read-only for it), as every other user does."""
        full_env = dict(os.environ)
        full_env.pop("PYCLI_DEBUG", None)
        full_env["PYTHONIOENCODING"] = "utf-8"
        if env:
            full_env.update(env)
        command = [tide_pool_exe(), *map(str, args)]
        if obey_permissions and os.geteuid() == 0:
            if shutil.which("capsh") is None:
                pytest.skip("capsh (Debian libcap2-bin) is needed to run without root's permission override")
            command = ["capsh", "--drop=cap_dac_override,cap_dac_read_search", "--", "-c", 'exec "$0" "$@"', *command]
        proc = subprocess.run(
            command,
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


# The exit status of a run that a signal ended: 128 + the signal's number, as a shell reports it.
SIGNAL_STATUS = {signal.SIGINT: 130, signal.SIGTERM: 143, signal.SIGHUP: 129}


def run_and_signal(args, cwd, ready, sig, env=None, input="", timeout=240, preexec_fn=None):
    """Starts `tide-pool *args` in cwd, sends it the signal `sig` once ready(output) holds, output
    being what it printed so far on standard output and error (the signal goes only to the
    program itself, as `kill` or a service manager does, not to a terminal's process group), and
    returns (exit status, stdout, stderr). `sig` may be a list of signals, sent one a second
    until the run ends. Its standard input is the text `input` and then its end; with input=None
    it stays open with nothing typed, as a terminal nobody answers. A run that ends before it was
    ready fails the test."""
    full_env = {**os.environ, "PYTHONIOENCODING": "utf-8", **(env or {})}
    full_env.pop("PYCLI_DEBUG", None)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as given:
        given.write((input or "").encode("utf-8"))
        given.seek(0)
        stdin = subprocess.PIPE if input is None else given
        proc = subprocess.Popen(
            [tide_pool_exe(), *map(str, args)],
            cwd=cwd,
            env=full_env,
            stdin=stdin,
            stdout=out,
            stderr=err,
            preexec_fn=lambda: _signals_as_a_terminal_gives_them(preexec_fn),
        )
        try:
            deadline = time.monotonic() + timeout  # a bound against hanging, not a measurement
            while not ready(_text_of(out) + _text_of(err)):
                if proc.poll() is not None:
                    pytest.fail(f"the run ended (exit {proc.returncode}) before it could be signalled: {_text_of(err)}")
                assert time.monotonic() < deadline, "the run never reached the point to signal"
                time.sleep(0.02)
            signals = sig if isinstance(sig, list) else [sig]
            for n, each in enumerate(signals, start=1):
                proc.send_signal(each)
                try:
                    status = proc.wait(timeout=120 if n == len(signals) else 1)
                    break
                except subprocess.TimeoutExpired:
                    if n == len(signals):
                        raise
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if proc.stdin:
                proc.stdin.close()
        return status, _text_of(out), _text_of(err)


def _signals_as_a_terminal_gives_them(then=None):
    """In the child before it starts: the signals the tests send take their default action, even
    when the tests themselves run under nohup or in a background job (which ignore SIGHUP and
    SIGINT, and the program rightly keeps a signal it was started ignoring ignored); then the
    test's own preparation, which may ignore one on purpose."""
    for each in SIGNAL_STATUS:
        signal.signal(each, signal.SIG_DFL)
    if then is not None:
        then()


def _text_of(file):
    """What the child wrote into file so far, read without moving the offset that it shares."""
    fd = file.fileno()
    return os.pread(fd, os.fstat(fd).st_size, 0).decode("utf-8", "replace")


def processes_mentioning(text):
    """The ids of the running processes (other than this one) whose command line holds text."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue  # ended meanwhile
        if text in cmdline:
            found.append(int(entry))
    return found


def wait_until_gone(pids, seconds=10):
    """The processes of pids still running after up to `seconds` (an ended process may take a
    moment to be reaped by whoever adopted it)."""
    deadline = time.monotonic() + seconds
    alive = list(pids)
    while alive and time.monotonic() < deadline:
        alive = [pid for pid in alive if os.path.exists(f"/proc/{pid}") and not _zombie(pid)]
        time.sleep(0.05)
    return alive


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] == b"Z"
    except OSError:
        return True


def assert_run_failed(result, stream, last_line):
    """The failed-items rule: exit status 1, and the run's last line (on `stream`) names what failed."""
    assert result.returncode == 1, result
    assert getattr(result, stream).rstrip().splitlines()[-1] == last_line, result
