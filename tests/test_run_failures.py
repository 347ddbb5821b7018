"""One rule for every tool: a run in which some items failed keeps what it did, ends with one
line that counts and names the failed items, and exits 1."""

import contextlib
import email
import email.policy
import json
import os
import shutil
import signal
import sys
import uuid

import openpyxl
import pytest

from conftest import SIGNAL_STATUS, assert_run_failed, processes_mentioning, run_and_signal, wait_until_gone
from receipt_pdf import ride_lines, write_receipt
from renderers import make_exe
from test_slide_crop import FAKE_SOFFICE, build_deck, marker

# A renderer that fails like mmdc does when its browser cannot start: a stack trace.
FAKE_MMDC = """#!{python}
import sys
args = sys.argv[1:]
src, out = args[args.index("-i") + 1], args[args.index("-o") + 1]
text = open(src, encoding="utf-8").read()
if "FAIL" in text:
    print("Error: Failed to launch the browser process!", file=sys.stderr)
    print("    at onClose (/node_modules/puppeteer/lib/launcher.js:1:1)", file=sys.stderr)
    sys.exit(1)
open(out, "w", encoding="utf-8").write("<svg>" + text + "</svg>")
"""


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def workbook(path, cells):
    path.parent.mkdir(parents=True, exist_ok=True)
    wb = openpyxl.Workbook()
    for coord, value in cells.items():
        wb.active[coord] = value
    wb.save(path)


def notepress(tmp):
    write(tmp / "a.md", "fine\n")
    write(tmp / "b.md", "")
    return ["notepress"], {"input": "n\n1,2\n"}


def chartpress(tmp):
    (tmp / "bin").mkdir()
    make_exe(tmp / "bin" / "mmdc", FAKE_MMDC.format(python=sys.executable))
    write(tmp / "in" / "ab.mmd", "FAIL")
    write(tmp / "in" / "good.mmd", "graph TD")
    write(tmp / "cfg.json", json.dumps({"config": {"input_folder": "in", "output_folder": "out"}}))
    return ["chartpress", "-c", "cfg.json"], {"env": {"PATH": f"{tmp / 'bin'}:/usr/bin:/bin"}}


def doc_shelf(tmp):
    # The archive's place is taken by a file that is no zip archive: the pack fails.
    write(tmp / "notes.txt", "precious")
    write(tmp / "guide.md", "# guide")
    write(
        tmp / "config.yaml",
        "document_title: Docs\ndownload_link: notes.txt\ndocument1_title: Guide\ndocument1_file: guide.md\n",
    )
    return ["doc-shelf", "-c", "config.yaml"], {}


def draft_poster(tmp):
    write(tmp / "report.md", "Subject: W51\n\nbody\n")
    write(tmp / "a.txt", "attached")
    write(tmp / "config_mail.yaml", "config:\n  groups:\n    g:\n      mail_to: boss@example.com\n")
    env = {"TIDEPOOL_DRAFTS_DIR": str(tmp / "drafts"), "TIDEPOOL_AGENT": "", "TIDEPOOL_MAIL_PROGRAM": ""}
    return [
        "draft-poster",
        "-c",
        "config_mail.yaml",
        "-g",
        "g",
        "-f",
        "report.md",
        "--no-ai",
        "-a",
        "a.txt",
        "-a",
        "missing.pdf",
    ], {"env": env}


def slide_crop(tmp):
    build_deck(
        tmp / "deck.pptx", [[marker(0.1, 0.1, 0.2, 0.2, fill="00FF00"), marker(0.5, 0.5, 0.2, 0.2, fill="0000FF")]]
    )
    (tmp / "img" / "img2_slide1.gif").mkdir(parents=True)  # the second crop cannot be written
    write(tmp / "config.yaml", "config:\n  scale_width: 960\n")
    (tmp / "tmp").mkdir()
    return ["slide-crop", "-c", "config.yaml"], {"env": {"TMPDIR": str(tmp / "tmp")}}


def page_weave(tmp):
    data = tmp / "data"
    data.mkdir()
    (data / "a_broken.pdf").write_bytes(b"not a pdf")
    write_receipt(data / "b.pdf", ride_lines())
    write(tmp / "cfg.json", json.dumps({"config": {"input_folder": str(data), "layout": {"cols": 2, "rows": 2}}}))
    return ["page-weave", "-c", "cfg.json"], {}


def claim_sorter(tmp):
    workbook(tmp / "data" / "good.xlsx", {"D6": "Ann", "P56": 120})
    workbook(tmp / "data" / "bad.xlsx", {"D6": "Bob"})  # no amount
    write(tmp / "cfg.json", json.dumps({"config": {"path": "data"}}))
    return ["claim-sorter", "-c", "cfg.json"], {}


def order_match(tmp):
    # One job per run: its input is missing, nothing is written.
    (tmp / "data").mkdir()
    write(
        tmp / "cfg.json",
        json.dumps(
            {
                "config": {
                    "system_data_path": "data/nope.csv",
                    "customer_data_path": "data/nope.xlsx",
                    "output_dir": "out",
                }
            }
        ),
    )
    return ["order-match", "-c", "cfg.json"], {}


def attachments_of_draft(tmp):
    [draft] = (tmp / "drafts").iterdir()
    msg = email.message_from_bytes(draft.read_bytes(), policy=email.policy.default)
    return [a.get_filename() for a in msg.iter_attachments()]


def gif_made(tmp):
    return [p.name for p in (tmp / "img").glob("*.gif") if p.is_file()] == ["img1_slide1.gif"]


needs_office = pytest.mark.skipif(
    not (shutil.which("soffice") and shutil.which("pdftoppm")) or bool(os.environ.get("TIDEPOOL_SANITIZED")),
    reason="LibreOffice and pdftoppm are needed (and do not finish with the sanitizer runtime preloaded)",
)


@pytest.mark.parametrize(
    "make, stream, last_line, good",
    [
        (notepress, "stderr", "Error: 共 2 個檔案中有 1 個未產生 HTML 頁面：b.md", lambda t: (t / "a.html").exists()),
        (
            chartpress,
            "stdout",
            "[ERROR] 1 of 2 files failed: ab.mmd",
            lambda t: (t / "out" / "good.html").exists() and "good.html" in (t / "out" / "index.html").read_text(),
        ),
        (
            doc_shelf,
            "stderr",
            "Error: 1 of 3 outputs failed: notes.txt",
            lambda t: "guide.md" in (t / "index.html").read_text() and (t / "notes.txt").read_text() == "precious",
        ),
        (
            draft_poster,
            "stderr",
            "Error: 1 of 2 attachments failed: missing.pdf",
            lambda t: attachments_of_draft(t) == ["a.txt"],
        ),
        pytest.param(
            slide_crop, "stderr", "❌ Error: 1 of 2 crops failed: img2_slide1.gif", gif_made, marks=needs_office
        ),
        (
            page_weave,
            "stdout",
            "Failed: 1 of 2 receipts failed: a_broken.pdf",
            lambda t: (t / "data" / "taxi_receipt.pdf").exists(),
        ),
        (
            claim_sorter,
            "stdout",
            "1 of 2 workbooks failed: bad.xlsx",
            lambda t: (
                [p.name.split("_")[:2] for p in (t / "data" / "results").iterdir()] == [["Ann", "120"]]
                and (t / "data" / "bad.xlsx").exists()
            ),
        ),
        (order_match, "stdout", "Failed: System data file not found at: data/nope.csv", lambda t: True),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_a_failed_item_fails_the_run_and_the_good_one_stays(tmp_path, run_cli, make, stream, last_line, good):
    args, options = make(tmp_path)
    result = run_cli(*args, **options)
    assert_run_failed(result, stream, last_line)
    assert good(tmp_path), result
    if make is chartpress:
        # The renderer's stack trace is for debugging; its first line tells the user why.
        assert (
            "Failed to convert ab.mmd: mmdc exited with status 1: Error: Failed to launch the browser process!"
            in result.stderr
        )
        assert "at onClose" not in result.stderr + result.stdout
        debug = run_cli(*args, env={**options["env"], "PYCLI_DEBUG": "1"})
        assert "at onClose" in debug.stderr


def test_nothing_to_do_still_ends_well(tmp_path, run_cli):
    (tmp_path / "data").mkdir()
    write(tmp_path / "cfg.json", json.dumps({"config": {"path": "data"}}))
    result = run_cli("claim-sorter", "-c", "cfg.json")
    assert result.returncode == 0, result
    assert "failed" not in result.stdout


def test_the_last_line_names_the_first_five_and_counts_the_rest(tmp_path, run_cli):
    for i in range(7):
        workbook(tmp_path / "data" / f"bad{i}.xlsx", {"D6": "Nobody"})
    write(tmp_path / "cfg.json", json.dumps({"config": {"path": "data"}}))
    result = run_cli("claim-sorter", "-c", "cfg.json")
    assert result.returncode == 1, result
    last = result.stdout.rstrip().splitlines()[-1]
    head, names = last.split(": ")
    assert head == "7 of 7 workbooks failed"
    shown, more = names.split(" and ")
    assert len(shown.split(", ")) == 5 and more == "2 more"


# ------------------------------------------------------------------ every run ends

# A program that starts a child in a session of its own, which holds the program's output
# open, says both their numbers and waits: the kind of program that outlives an interrupted run.
LINGERING = """#!{python}
import os, subprocess, sys, time
child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"], start_new_session=True)
with open({pids!r} + ".part", "w") as f:
    f.write(f"{{os.getpid()}} {{child.pid}}")
os.rename({pids!r} + ".part", {pids!r})
time.sleep(600)
"""


def lingering(tmp):
    pids = tmp / "pids"
    (tmp / "bin").mkdir()
    make_exe(tmp / "bin" / "lingering", LINGERING.format(python=sys.executable, pids=str(pids)))
    return tmp / "bin" / "lingering", pids


# A program that leaves a daemon behind, as `( setsid sleep 300 & )` does: a subshell starts it
# in a session of its own and ends at once, so that no parent id leads from the program to it.
# The daemon carries the marker in its command line; the program says its number and waits.
DAEMONISING = """#!{python}
import os, subprocess, sys, time
subprocess.run(["sh", "-c", '( setsid "$0" -c "import time; time.sleep(300)" "$1" & )', sys.executable, {marker!r}])
with open({pids!r} + ".part", "w") as f:
    f.write(str(os.getpid()))
os.rename({pids!r} + ".part", {pids!r})
time.sleep(600)
"""


@pytest.fixture
def daemonising(tmp_path):
    """(the program, the file it writes its number into, the daemon's marker); daemons that a
    failed test leaves are killed after it."""
    pids, marker = tmp_path / "pids", f"tidepool-test-daemon-{uuid.uuid4().hex}"
    (tmp_path / "bin").mkdir()
    program = tmp_path / "bin" / "daemonising"
    make_exe(program, DAEMONISING.format(python=sys.executable, pids=str(pids), marker=marker))
    yield program, pids, marker
    for pid in processes_mentioning(marker):
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)


def renderer_waits(tmp, program):
    (tmp / "bin" / "mmdc").symlink_to(program)
    write(tmp / "in" / "flow.mmd", "graph TD")
    write(tmp / "cfg.json", json.dumps({"config": {"input_folder": "in", "output_folder": "out"}}))
    (tmp / "tmp").mkdir()
    env = {"PATH": f"{tmp / 'bin'}:/usr/bin:/bin", "TMPDIR": str(tmp / "tmp")}
    return ["chartpress", "-c", "cfg.json"], {"env": env}


def mail(tmp, **env):
    write(tmp / "report.md", "Subject: W51\n\nbody\n")
    write(tmp / "config_mail.yaml", "config:\n  groups:\n    g:\n      mail_to: boss@example.com\n")
    return {"TIDEPOOL_DRAFTS_DIR": str(tmp / "drafts"), "TIDEPOOL_AGENT": "", "TIDEPOOL_MAIL_PROGRAM": "", **env}


def mail_program_watched(tmp, program):
    env = mail(tmp, TIDEPOOL_MAIL_PROGRAM=str(program))
    return ["draft-poster", "-c", "config_mail.yaml", "-g", "g", "-f", "report.md", "--no-ai"], {"env": env}


def agent_runs(tmp, program):
    env = mail(tmp, TIDEPOOL_AGENT=str(program))
    args = ["draft-poster", "-c", "config_mail.yaml", "-g", "g", "-f", "report.md"]
    return args, {"env": env, "input": "2\n"}


def office_converts(tmp, program):
    build_deck(tmp / "deck.pptx", [[marker(0.1, 0.1, 0.2, 0.2)]])
    for name in ("soffice", "pdftoppm"):
        (tmp / "bin" / name).symlink_to(program)
    (tmp / "tmp").mkdir()
    return ["slide-crop"], {"env": {"PATH": f"{tmp / 'bin'}:/usr/bin:/bin", "TMPDIR": str(tmp / "tmp")}}


def slides_render(tmp, program):
    """LibreOffice's stand-in makes the PDF; the slide renderer (pdftoppm) is the program."""
    build_deck(tmp / "deck.pptx", [[marker(0.1, 0.1, 0.2, 0.2)]])
    make_exe(tmp / "bin" / "soffice", f"#!{sys.executable}\n{FAKE_SOFFICE}")
    (tmp / "bin" / "pdftoppm").symlink_to(program)
    (tmp / "tmp").mkdir()
    return ["slide-crop"], {"env": {"PATH": f"{tmp / 'bin'}:/usr/bin:/bin", "TMPDIR": str(tmp / "tmp")}}


@pytest.mark.parametrize("make", [renderer_waits, mail_program_watched, agent_runs], ids=lambda f: f.__name__)
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=lambda s: s.name)
def test_a_signal_ends_the_program_the_run_waits_for_and_all_it_started(tmp_path, make, sig):
    program, pids = lingering(tmp_path)
    args, options = make(tmp_path, program)
    status, _, err = run_and_signal(args, tmp_path, lambda _: pids.exists(), sig, timeout=120, **options)
    assert status == SIGNAL_STATUS[sig], err
    program, child = map(int, pids.read_text().split())
    assert wait_until_gone([program, child]) == []  # the child of its own session too
    if (tmp_path / "tmp").exists():
        assert list((tmp_path / "tmp").iterdir()) == []  # the renderer's scratch folder is gone


@pytest.mark.parametrize(
    "make",
    [renderer_waits, agent_runs, office_converts, slides_render, mail_program_watched],
    ids=lambda f: f.__name__,
)
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_ends_the_daemon_a_program_left_whose_parent_is_gone(tmp_path, daemonising, make, sig):
    program, pids, daemon = daemonising
    args, options = make(tmp_path, program)
    seen = []

    def ready(_):
        seen[:] = processes_mentioning(daemon)
        return pids.exists() and seen

    status, _, err = run_and_signal(args, tmp_path, ready, sig, timeout=120, **options)
    assert status == SIGNAL_STATUS[sig], err
    assert wait_until_gone([int(pids.read_text()), *seen]) == []
    assert processes_mentioning(daemon) == []
    if (tmp_path / "tmp").exists():
        assert list((tmp_path / "tmp").iterdir()) == []


# A program that leaves a daemon behind and then finishes by itself: a renderer that writes its
# drawing, or a mail launcher that hands the draft on and ends.
LEAVES_A_DAEMON = """#!{python}
import subprocess, sys
subprocess.run(["sh", "-c", '( setsid "$0" -c "import time; time.sleep(300)" "$1" & )', sys.executable, {marker!r}])
args = sys.argv[1:]
if "-o" in args:
    open(args[args.index("-o") + 1], "w", encoding="utf-8").write("<svg><g/></svg>")
"""


def renderer_finishes(tmp, program):
    args, options = renderer_waits(tmp, program)
    return args, options, lambda: (tmp / "out" / "flow.html").exists()


def mail_launcher_finishes(tmp, program):
    args, options = mail_program_watched(tmp, program)
    return args, options, lambda: len(list((tmp / "drafts").iterdir())) == 1


@pytest.mark.parametrize(
    "make, daemon_stays",
    [(renderer_finishes, False), (mail_launcher_finishes, True)],
    ids=["renderer", "mail-launcher"],
)
def test_a_program_that_finishes_ends_with_its_daemon_unless_it_hands_on_the_draft(
    tmp_path, run_cli, daemonising, make, daemon_stays
):
    program, _, daemon = daemonising
    make_exe(program, LEAVES_A_DAEMON.format(python=sys.executable, marker=daemon))
    args, options, done = make(tmp_path, program)
    result = run_cli(*args, **options)
    assert result.returncode == 0, result
    assert done()
    # The mail program a launcher handed the draft to shows it after the run; anything else a
    # program left running ends with it.
    assert bool(processes_mentioning(daemon)) == daemon_stays


def test_the_agents_time_limit_ends_the_daemon_it_left(tmp_path, run_cli, daemonising):
    program, pids, daemon = daemonising
    args, options = agent_runs(tmp_path, program)
    options["env"]["TIDEPOOL_AGENT_TIMEOUT"] = "3"
    result = run_cli(*args, **options)
    assert result.returncode == 1, result
    assert "AI agent 程式超過時間限制 (3 秒，環境變數 TIDEPOOL_AGENT_TIMEOUT) 仍未結束，已終止。" in result.stderr
    assert pids.exists(), result  # the daemon was started before the time ran out
    assert wait_until_gone([int(pids.read_text())]) == []
    assert processes_mentioning(daemon) == []
    assert not (tmp_path / "drafts").exists()
