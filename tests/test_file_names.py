"""One rule for every tool: a name that is not UTF-8 (a file, the current folder, an environment
value) never stops a run. A listed file with such a name is one failed item, named with its
bytes escaped, and the other files are done; an environment value is refused by its name."""

import json
import os
import re
import subprocess
import sys
import zipfile

import openpyxl
import pytest
import yaml

from conftest import assert_run_failed, tide_pool_exe
from receipt_pdf import ride_lines, write_receipt
from renderers import make_exe
from test_commands import TEMPLATES, TOOLS
from test_order_match import CUSTOMER, SYSTEM, write_customer, write_system
from test_run_failures import FAKE_MMDC, needs_office, workbook, write
from test_slide_crop import build_deck, marker


def latin1(name):
    """A name as a system that writes Latin-1 names has it: é is the single byte 0xE9."""
    return os.fsdecode(name.encode("latin-1"))


def chartpress(tmp):
    (tmp / "bin").mkdir()
    make_exe(tmp / "bin" / "mmdc", FAKE_MMDC.format(python=sys.executable))
    write(tmp / "in" / "good.md", "# good")
    write(tmp / "in" / latin1("bé.md"), "# latin-1")
    write(tmp / "cfg.json", json.dumps({"config": {"input_folder": "in", "output_folder": "out"}}))
    return ["chartpress", "-c", "cfg.json"], {"env": {"PATH": f"{tmp / 'bin'}:/usr/bin:/bin"}}


def notepress(tmp):
    write(tmp / "a.md", "# fine\n")
    write(tmp / latin1("bé.md"), "# latin-1\n")
    return ["notepress"], {"input": "n\n1,2\n"}


def page_weave(tmp):
    write_receipt(tmp / "data" / "a.pdf", ride_lines())
    write_receipt(tmp / "data" / latin1("café.pdf"), ride_lines(total="300"))
    write(tmp / "cfg.json", json.dumps({"config": {"input_folder": "data", "output_folder": "out"}}))
    return ["page-weave", "-c", "cfg.json"], {}


def claim_sorter(tmp):
    workbook(tmp / "data" / "good.xlsx", {"D6": "Ann", "P56": 120})
    workbook(tmp / "data" / latin1("café.xlsx"), {"D6": "Bob", "P56": 80})
    write(tmp / "cfg.json", json.dumps({"config": {"path": "data"}}))
    return ["claim-sorter", "-c", "cfg.json"], {}


def doc_shelf(tmp):
    write(tmp / "guide.md", "# guide")
    write(tmp / latin1("café.txt"), "latin-1")
    write(tmp / "config.yaml", "document1_file: guide.md\n")
    return ["doc-shelf", "-c", "config.yaml"], {}


def slide_crop(tmp):
    build_deck(tmp / latin1("déck.pptx"), [[marker(0.1, 0.1, 0.2, 0.2)]])
    return ["slide-crop"], {}


def config_chooser(tmp):
    write(tmp / latin1("config_é.yaml"), "config: {}\n")
    return ["doc-shelf", "-c"], {}


def packed(tmp):
    with zipfile.ZipFile(tmp / "package.zip") as z:
        return z.namelist() == ["guide.md"]


def moved(tmp):
    return [p.name.split("_")[0] for p in (tmp / "data" / "results").iterdir()] == ["Ann"]


def report_and_one_entry(tmp):
    book = openpyxl.load_workbook(tmp / "out" / "payList_tool.xlsm")
    return (tmp / "out" / "taxi_receipt.pdf").exists() and [book.active["Q5"].value, book.active["Q8"].value] == [
        225,
        None,
    ]


@pytest.mark.parametrize(
    "make, stream, last_line, good",
    [
        (chartpress, "stdout", r"[ERROR] 1 of 2 files failed: b\xe9.md", lambda t: (t / "out" / "good.html").exists()),
        (
            notepress,
            "stderr",
            r"Error: 共 2 個檔案中有 1 個未產生 HTML 頁面：b\xe9.md",
            lambda t: (t / "a.html").exists(),
        ),
        (page_weave, "stdout", r"Failed: 1 of 2 receipts failed: caf\xe9.pdf", report_and_one_entry),
        (claim_sorter, "stdout", r"1 of 2 workbooks failed: caf\xe9.xlsx", moved),
        (doc_shelf, "stderr", r"Error: 1 of 2 files failed: caf\xe9.txt", packed),
        (
            slide_crop,
            "stderr",
            r"❌ Error: 運行發生全域錯誤: The name './d\xe9ck.pptx' is not UTF-8 text (written in another encoding?): "
            "give it a UTF-8 name.",
            lambda t: not (t / "img").exists(),
        ),
        (
            config_chooser,
            "stderr",
            r"❌ Error: The name of the configuration file './config_\xe9.yaml' is not UTF-8 text (written in another "
            "encoding?): give it a UTF-8 name.",
            lambda t: not (t / "index.html").exists(),
        ),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_a_name_that_is_not_utf8_is_one_failed_item(tmp_path, run_cli, make, stream, last_line, good):
    args, options = make(tmp_path)
    result = run_cli(*args, **options)
    assert_run_failed(result, stream, last_line)
    assert "Unable to cast" not in result.stdout + result.stderr
    assert good(tmp_path), result


def chartpress_in(folder):
    (folder / "bin").mkdir()
    make_exe(folder / "bin" / "mmdc", FAKE_MMDC.format(python=sys.executable))
    write(folder / "in" / "good.md", "# good")
    write(folder / "in" / "flow.mmd", "graph TD")
    write(folder / "cfg.json", json.dumps({"config": {"input_folder": "in", "output_folder": "out"}}))
    env = {"PATH": f"{folder / 'bin'}:/usr/bin:/bin"}
    return ["chartpress", "-c", "cfg.json"], {"env": env}, lambda f: (f / "out" / "flow.html").exists()


def page_weave_in(folder):
    write_receipt(folder / "data" / "a.pdf", ride_lines())
    write(folder / "cfg.json", json.dumps({"config": {"input_folder": "data", "output_folder": "out"}}))
    return (
        ["page-weave", "-c", "cfg.json"],
        {},
        lambda f: (f / "out" / "taxi_receipt.pdf").exists() and (f / "data" / "receipt_0707_1514_225.pdf").exists(),
    )


def claim_sorter_in(folder):
    workbook(folder / "data" / "good.xlsx", {"D6": "Ann", "P56": 120})
    write(folder / "cfg.json", json.dumps({"config": {"path": "data"}}))
    return ["claim-sorter", "-c", "cfg.json"], {}, moved


def doc_shelf_in(folder):
    write(folder / "guide_v1.md", "# old")
    write(folder / "guide_v2.md", "# new")
    write(folder / "config.yaml", "document1_file: guide_v1.md\n")
    return (
        ["doc-shelf", "-c", "config.yaml"],
        {},
        lambda f: "guide_v2.md" in (f / "config.yaml").read_text() and (f / "package.zip").exists(),
    )


def order_match_in(folder):
    write_system(folder / "system.csv", SYSTEM)
    write_customer(folder / "customer.xlsx", CUSTOMER)
    section = {"system_data_path": "system.csv", "customer_data_path": "customer.xlsx", "output_dir": "out"}
    write(folder / "cfg.json", json.dumps({"config": section}))
    return ["order-match", "-c", "cfg.json"], {}, lambda f: (f / "out" / "result.xlsx").exists()


def notepress_in(folder):
    write(folder / "a.md", "# a\n\n![pic](pic.png)\n")
    (folder / "pic.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    return ["notepress", "-f", "a.md"], {}, lambda f: "data:image/png;base64" in (f / "a.html").read_text()


def draft_poster_in(folder):
    write(folder / "report.md", "Subject: W1\n\nbody\n")
    write(folder / "notes.txt", "attached")
    write(folder / "config_mail.yaml", "config:\n  groups:\n    g:\n      mail_to: boss@example.com\n")
    env = {"TIDEPOOL_DRAFTS_DIR": "drafts", "TIDEPOOL_AGENT": "", "TIDEPOOL_MAIL_PROGRAM": ""}
    args = ["draft-poster", "-c", "config_mail.yaml", "-g", "g", "-f", "report.md", "--no-ai", "-a", "notes.txt"]
    return args, {"env": env}, lambda f: len(list((f / "drafts").glob("*.eml"))) == 1


@pytest.mark.parametrize(
    "make",
    [chartpress_in, page_weave_in, claim_sorter_in, doc_shelf_in, order_match_in, notepress_in, draft_poster_in],
    ids=lambda f: f.__name__.removesuffix("_in"),
)
def test_a_current_folder_whose_name_is_not_utf8_is_worked_in_like_any_other(tmp_path, run_cli, make):
    folder = tmp_path / latin1("café")
    folder.mkdir()
    args, options, good = make(folder)
    result = run_cli(*args, cwd=folder, **options)
    assert result.returncode == 0, result
    assert "Unable to cast" not in result.stdout + result.stderr
    assert good(folder), result


@pytest.mark.parametrize("tool", TOOLS, ids=str)
def test_generate_config_writes_the_template_in_a_folder_whose_name_is_not_utf8(tmp_path, run_cli, tool):
    folder = tmp_path / latin1("gené")
    folder.mkdir()
    result = run_cli(tool.command, "--generate-config", cwd=folder)
    assert result.returncode == 0, result
    # The line shows the folder with its byte escaped, as every message shows such a name.
    shown = os.fsencode(folder).decode("utf-8", "backslashreplace")
    assert result.stdout == f"{tool.written}{shown}/{tool.template}\n", result
    written = (folder / tool.template).read_text(encoding="utf-8")
    assert written == (TEMPLATES / tool.template).read_text(encoding="utf-8")


@pytest.mark.parametrize(
    "variable, args",
    [
        ("TIDEPOOL_CDN_BASE", ["notepress", "-f", "a.md"]),
        ("TIDEPOOL_DOC_SITE_BASE_URL", ["doc-shelf"]),
        ("TIDEPOOL_DRAFTS_DIR", ["draft-poster", "-c", "mail.yaml", "-f", "report.md", "--no-ai"]),
        ("TIDEPOOL_MAIL_PROGRAM", ["draft-poster", "-c", "mail.yaml", "-f", "report.md", "--no-ai"]),
        ("TIDEPOOL_AGENT", ["draft-poster", "-c", "mail.yaml", "-f", "report.md"]),
        ("TIDEPOOL_AGENT_MODEL", ["draft-poster", "-c", "mail.yaml", "-f", "report.md"]),
        # The home folder holds the drafts when TIDEPOOL_DRAFTS_DIR is not set.
        ("HOME", ["draft-poster", "-c", "mail.yaml", "-f", "report.md", "--no-ai"]),
        # A folder setting that begins with ~ is in the home folder.
        ("HOME", ["notepress", "-c", "home.yaml", "-f", "a.md"]),
    ],
    ids=lambda v: v if isinstance(v, str) else v[0],
)
def test_an_environment_value_that_is_not_utf8_is_refused_by_its_name(tmp_path, variable, args):
    write(tmp_path / "a.md", "# a\n")
    write(tmp_path / "report.md", "Subject: W1\n\nbody\n")
    write(tmp_path / "mail.yaml", "config:\n  mail_to: boss@example.com\n")
    write(tmp_path / "home.yaml", "config:\n  output_path: ~/pages\n")
    env = {**os.environ, "PYTHONIOENCODING": "utf-8", "TIDEPOOL_DRAFTS_DIR": str(tmp_path / "drafts")}
    env.update(TIDEPOOL_AGENT="true", TIDEPOOL_MAIL_PROGRAM="")
    env.pop("PYCLI_DEBUG", None)
    if variable == "HOME":
        env.pop("TIDEPOOL_DRAFTS_DIR")
    env_bytes = {os.fsencode(k): os.fsencode(v) for k, v in env.items()}
    env_bytes[variable.encode()] = b"caf\xe9"
    # Mode 2 of the AI question, for the runs that ask it.
    proc = subprocess.run(
        [tide_pool_exe(), *args], cwd=tmp_path, env=env_bytes, input=b"2\n", capture_output=True, timeout=120
    )
    out = (proc.stdout + proc.stderr).decode("utf-8", "replace")
    assert proc.returncode == 1, out
    assert f"The environment variable {variable} holds bytes that are not UTF-8 ('caf\\xe9'): set it in UTF-8." in out
    assert "Unable to cast" not in out
    assert not (tmp_path / "drafts").exists() or not list((tmp_path / "drafts").iterdir())
    assert not (tmp_path / latin1("café")).exists()  # no drafts folder in that home
    assert not (tmp_path / "a.html").exists() and not (tmp_path / "index.html").exists()


# A setting that holds a NUL character (no file name can) or half of a character (a lone
# surrogate, which no UTF-8 file can hold) is refused before anything is written, by the
# setting's name and the configuration file's, whether it would become a path or text.
NUL, HALF = "with a NUL character", "with half of a character (a lone surrogate)"


def json_config(command, section, cfg="cfg.json", **files):
    def make(tmp):
        for name, text in files.items():
            write(tmp / name, text)
        (tmp / cfg).write_text(json.dumps(section), encoding="utf-8")  # json writes \u0000 and \ud800 as escapes
        return [command, "-c", cfg]

    return make


def yaml_config(command, text, *more, cfg="config.yaml", **files):
    def make(tmp):
        for name, content in files.items():
            write(tmp / name, content)
        write(tmp / cfg, text)
        return [command, "-c", cfg, *more]

    return make


@pytest.mark.parametrize(
    "make, said",
    [
        (
            json_config("order-match", {"config": {"system_data_path": "s.csv", "output_dir": "out\0x"}}),
            r"cfg.json: The setting 'output_dir' holds 'out\x00x', " + NUL,
        ),
        (
            json_config("page-weave", {"config": {"input_folder": "./da\0ta", "output_folder": "out"}}),
            r"cfg.json: The setting 'input_folder' holds './da\x00ta', " + NUL,
        ),
        (
            json_config("chartpress", {"config": {"input_folder": "in", "index_title": "Docs \ud800"}}),
            r"cfg.json: The setting 'index_title' holds 'Docs \ud800', " + HALF,
        ),
        (
            json_config("claim-sorter", {"config": {"path": "data"}, "excel_in": {"name_cell": "D\ud8006"}}),
            r"'cfg.json': The setting 'excel_in.name_cell' holds 'D\ud8006', " + HALF,
        ),
        (
            yaml_config("doc-shelf", 'document1_file: "a\\0.md"\n'),
            r"'config.yaml': The setting 'document1_file' holds 'a\x00.md', " + NUL,
        ),
        (
            yaml_config("doc-shelf", 'document1_file: guide.md\ndocument1_title: "\\uD800"\n', **{"guide.md": "# g"}),
            r"'config.yaml': The setting 'document1_title' holds '\ud800', " + HALF,
        ),
        (
            # A key given twice: the value the loaded mapping leaves out is the file's text all the same.
            yaml_config(
                "doc-shelf",
                'document1_file: guide_v1.md\ndocument1_title: "\\uD800"\ndocument1_title: Guide\n',
                **{"guide_v1.md": "# old", "guide_v2.md": "# new"},
            ),
            r"'config.yaml': The setting 'document1_title' holds '\ud800', " + HALF,
        ),
        (
            yaml_config("notepress", 'config:\n  watermark_text: "\\uDC80"\n', "-f", "a.md", **{"a.md": "# a"}),
            r"'config.yaml': The setting 'watermark_text' holds '\udc80', " + HALF,
        ),
        (
            yaml_config(
                "draft-poster",
                'config:\n  groups:\n    g:\n      mail_to: "boss\\0@example.com"\n',
                *["-g", "g", "-f", "report.md", "--no-ai"],
                cfg="config_mail.yaml",
                **{"report.md": "Subject: W1\n\nbody\n"},
            ),
            r"'config_mail.yaml': The setting 'groups.g.mail_to' holds 'boss\x00@example.com', " + NUL,
        ),
        (
            yaml_config("slide-crop", 'config:\n  search_keyword: "crop\\uD800"\n'),
            r"'config.yaml': The setting 'search_keyword' holds 'crop\ud800', " + HALF,
        ),
    ],
    ids=[
        "order-match-path",
        "page-weave-folder",
        "chartpress-title",
        "claim-sorter-cell",
        "doc-shelf-file",
        "doc-shelf-title",
        "doc-shelf-key-given-twice",
        "notepress-watermark",
        "draft-poster-recipient",
        "slide-crop-keyword",
    ],
)
def test_a_setting_no_file_can_hold_is_refused_before_anything_is_written(tmp_path, run_cli, make, said):
    args = make(tmp_path)
    before = {p: p.read_bytes() for p in tmp_path.rglob("*")}
    env = {"TIDEPOOL_DRAFTS_DIR": str(tmp_path / "drafts"), "TIDEPOOL_MAIL_PROGRAM": ""}
    result = run_cli(*args, env=env)
    assert result.returncode == 1, result
    assert said in result.stdout + result.stderr, result
    assert "Unable to cast" not in result.stdout + result.stderr
    assert {p: p.read_bytes() for p in tmp_path.rglob("*")} == before


# A name with control characters: an escape that clears the screen, one that sets the terminal's
# title (ended by a bell), the one-byte escape of C1 and DEL, and a line feed that would split a
# log line. Every tool shows it escaped, as it shows a name in another encoding, in its log lines
# and messages.
EVIL = "a\x1b[2J\x1b]0;owned\x07b\x9b1m\x7f\nSPLIT"
EVIL_SHOWN = r"a\x1b[2J\x1b]0;owned\x07b\x9b1m\x7f\nSPLIT"


def evil_claims(tmp):
    workbook(tmp / "data" / f"{EVIL}.xlsx", {"D6": "Ann", "P56": 120})
    workbook(tmp / "data" / f"{EVIL}2.xlsx", {"D6": "Bob"})  # no amount: fails
    write(tmp / "cfg.json", json.dumps({"config": {"path": "data"}}))
    return ["claim-sorter", "-c", "cfg.json"], {}, lambda: len(list((tmp / "data" / "results").iterdir())) == 1


def evil_charts(tmp):
    (tmp / "bin").mkdir()
    make_exe(tmp / "bin" / "mmdc", FAKE_MMDC.format(python=sys.executable))
    write(tmp / "in" / f"{EVIL}.md", "# doc")
    write(tmp / "in" / f"{EVIL}_flow.mmd", "graph TD")
    write(tmp / "in" / f"{EVIL}2.mmd", "FAIL")
    write(tmp / "cfg.json", json.dumps({"config": {"input_folder": "in", "output_folder": "out"}}))
    env = {"PATH": f"{tmp / 'bin'}:/usr/bin:/bin"}
    return ["chartpress", "-c", "cfg.json"], {"env": env}, lambda: (tmp / "out" / f"{EVIL}.html").exists()


def evil_pages(tmp):
    write(tmp / f"{EVIL}.md", "# page\n\n![pic](pic.png)\n")
    (tmp / "pic.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    write(tmp / f"{EVIL}2.md", "")  # empty: fails
    return ["notepress"], {"input": "n\n1,2\n"}, lambda: "base64" in (tmp / f"{EVIL}.html").read_text()


def evil_shelf(tmp):
    write(tmp / f"{EVIL}_v1.md", "# old")
    write(tmp / f"{EVIL}_v2.md", "# new")
    write(tmp / "config.yaml", json.dumps({"document1_file": f"{EVIL}_v1.md"}))  # JSON is YAML
    return (
        ["doc-shelf", "-c", "config.yaml"],
        {},
        lambda: yaml.safe_load((tmp / "config.yaml").read_text())["document1_file"] == f"{EVIL}_v2.md",
    )


def evil_draft(tmp):
    write(tmp / f"{EVIL}.md", "Subject: W1\n\nbody\n")
    write(tmp / f"{EVIL}.txt", "attached")
    write(tmp / "config_mail.yaml", "config:\n  groups:\n    g:\n      mail_to: boss@example.com\n")
    env = {"TIDEPOOL_DRAFTS_DIR": str(tmp / "drafts"), "TIDEPOOL_AGENT": "", "TIDEPOOL_MAIL_PROGRAM": ""}
    args = ["draft-poster", "-c", "config_mail.yaml", "-g", "g", "-f", f"{EVIL}.md", "--no-ai"]
    return [*args, "-a", f"{EVIL}.txt", "-a", f"{EVIL}.pdf"], {"env": env}, lambda: True


def evil_deck(tmp):
    build_deck(tmp / f"{EVIL}.pptx", [[marker(0.1, 0.1, 0.2, 0.2)]])
    write(tmp / "config.yaml", "config:\n  scale_width: 960\n")
    (tmp / "tmp").mkdir()
    env = {"TMPDIR": str(tmp / "tmp")}
    return ["slide-crop", "-c", "config.yaml"], {"env": env}, lambda: (tmp / "img" / "img1_slide1.gif").exists()


def evil_receipts(tmp):
    write_receipt(tmp / "data" / f"{EVIL}.pdf", ride_lines())
    (tmp / "data" / f"{EVIL}2.pdf").write_bytes(b"not a pdf")
    write(tmp / "cfg.json", json.dumps({"config": {"input_folder": "data", "output_folder": "out"}}))
    return ["page-weave", "-c", "cfg.json"], {}, lambda: (tmp / "data" / "receipt_0707_1514_225.pdf").exists()


def evil_orders(tmp):
    write_system(tmp / f"{EVIL}.csv", SYSTEM)
    write_customer(tmp / f"{EVIL}.xlsx", CUSTOMER)
    section = {"system_data_path": f"{EVIL}.csv", "customer_data_path": f"{EVIL}.xlsx", "output_dir": f"{EVIL}"}
    write(tmp / "cfg.json", json.dumps({"config": section}))
    return ["order-match", "-c", "cfg.json"], {}, lambda: (tmp / EVIL / "result.xlsx").exists()


@pytest.mark.parametrize(
    "make",
    [
        evil_claims,
        evil_charts,
        evil_pages,
        evil_shelf,
        evil_draft,
        pytest.param(evil_deck, marks=needs_office),
        evil_receipts,
        evil_orders,
    ],
    ids=lambda f: f.__name__,
)
def test_control_characters_in_names_are_shown_escaped(tmp_path, run_cli, make):
    args, options, made = make(tmp_path)
    result = run_cli(*args, **options)
    assert made(), result  # the files themselves keep their names
    said = result.stdout + result.stderr
    assert EVIL_SHOWN in said, result
    assert not re.search(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]", said), result
    assert not re.search(r"(?<!\\n)SPLIT", said), result  # no line feed of a name split a line
