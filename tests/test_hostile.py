"""The shared file layer under hostile use: links, pipes, devices, bombs and interrupts, across
every tool that lists, moves or loads."""

import json
import os
import resource
import socket
import subprocess
import sys
import textwrap
import zipfile

import openpyxl
import pytest

from conftest import tide_pool_exe
from test_commands import TOOLS
from tidekit import excelTools, fileIO, fileMg
from tidepool import claim_sorter

MEMORY_LIMIT = 1536 * 1024 * 1024
# Every tool of the command table, and those whose configuration is YAML.
TOOLS_WITH_CONFIG = [tool.command for tool in TOOLS]
YAML_TOOLS = [tool.command for tool in TOOLS if tool.yaml]


def limited_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run_bounded(cwd, *args, timeout=60):
    """tide-pool in a child process whose address space is bounded, so a bomb shows as a failure."""
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    env.pop("PYCLI_DEBUG", None)
    return subprocess.run(
        [tide_pool_exe(), *map(str, args)],
        cwd=cwd,
        env=env,
        input="",
        capture_output=True,
        text=True,
        encoding="utf-8",
        timeout=timeout,
        preexec_fn=limited_memory,
    )


def make_book(path, name="Ann", amount=12):
    wb = openpyxl.Workbook()
    wb.active["D6"] = name
    wb.active["P56"] = amount
    wb.save(path)


def add_bomb(path, member, size=1088 * 1024 * 1024):
    """Adds a member of `size` zero bytes (a few MB packed) to a zip package: more than the
    1 GB a package may unpack to."""
    with (
        zipfile.ZipFile(path, "a", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z,
        z.open(member, "w", force_zip64=True) as f,
    ):
        block = b"\0" * (1024 * 1024)
        for _ in range(size // len(block)):
            f.write(block)


# ------------------------------------------------------------------ listings


@pytest.fixture
def hostile_folder(tmp_path):
    """A folder whose only workbooks are a.xlsx and the link good.xlsx to sub/b.xlsx."""
    d = tmp_path / "in"
    d.mkdir()
    make_book(d / "a.xlsx")
    (d / "sub").mkdir()
    (d / "sub" / "up").symlink_to("..")  # a loop of folders for a recursive walk
    make_book(d / "sub" / "b.xlsx")
    (d / "good.xlsx").symlink_to("sub/b.xlsx")
    (d / "dangling.xlsx").symlink_to("nowhere.xlsx")
    os.mkfifo(d / "pipe.xlsx")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(d / "sock.xlsx"))
    (d / "~$a.xlsx").write_bytes(b"owner")
    (d / "._a.xlsx").write_bytes(b"apple double")
    (d / "loop.xlsx").symlink_to("loop.xlsx")
    yield d
    sock.close()


@pytest.mark.parametrize("walker", ["fileMg", "fileIO"])
@pytest.mark.parametrize("recursive", [False, True])
def test_one_walker_lists_regular_files_only(hostile_folder, walker, recursive):
    find = fileMg.find_files_with_extensions if walker == "fileMg" else fileIO.find_files_with_extensions
    paths, names = find(str(hostile_folder), [".xlsx"], recursive)
    got = sorted(os.path.relpath(p, hostile_folder) for p in paths)
    expected = ["a.xlsx", "good.xlsx"] + (["sub/b.xlsx"] if recursive else [])
    assert got == expected
    assert len(names) == len(paths)


def test_slide_crop_chooser_ignores_the_owner_file_of_an_open_deck(tmp_path):
    (tmp_path / "deck.pptx").write_bytes(b"deck")
    (tmp_path / "~$deck.pptx").write_bytes(b"owner")
    chosen = fileIO.scan_and_select_files(str(tmp_path), extensions=[".pptx"], label="deck")
    assert [name for _, name in chosen] == ["deck.pptx"]


def test_claim_sorter_files_the_real_workbooks_past_hostile_entries(hostile_folder, run_cli, tmp_path):
    (tmp_path / "c.json").write_text(json.dumps({"config": {"path": str(hostile_folder)}}))
    result = run_cli("claim-sorter", "-c", "c.json", timeout=60)
    assert result.returncode == 0, result
    assert "FileNotFoundError" not in result.stderr + result.stdout
    moved = sorted(p.name.split("_")[0] for p in (hostile_folder / "results").iterdir())
    assert moved == ["Ann", "Ann"]  # a.xlsx and the link; nothing else was taken for a workbook
    link = next(p for p in (hostile_folder / "results").iterdir() if p.is_symlink())
    assert link.resolve() == (hostile_folder / "sub" / "b.xlsx").resolve()
    assert (hostile_folder / "~$a.xlsx").exists() and (hostile_folder / "dangling.xlsx").is_symlink()


def test_doc_shelf_packs_no_link_that_leaves_the_folder(tmp_path, run_cli):
    (tmp_path / "secret.txt").write_text("TOP SECRET")
    work = tmp_path / "work"
    work.mkdir()
    (work / "guide.txt").write_text("guide")
    (work / "notes.txt").symlink_to("../secret.txt")
    (work / "alias.txt").symlink_to("guide.txt")
    (work / "config.yaml").write_text("title: Docs\ndownload_link: package.zip\n")
    result = run_cli("doc-shelf", "-c", "config.yaml", cwd=work)
    assert result.returncode == 0, result
    assert "notes.txt" in result.stderr  # the warning names the link left out
    with zipfile.ZipFile(work / "package.zip") as z:
        names = z.namelist()
        assert "notes.txt" not in names and {"guide.txt", "alias.txt"} <= set(names)
        assert all(b"TOP SECRET" not in z.read(n) for n in names)
    assert "TOP SECRET" not in (work / "index.html").read_text(encoding="utf-8")
    assert "notes.txt" not in (work / "index.html").read_text(encoding="utf-8")


# ------------------------------------------------------------------ moves


def test_a_move_whose_source_cannot_go_leaves_everything_as_it_was(tmp_path, monkeypatch):
    folder = tmp_path / "claims"
    folder.mkdir()
    make_book(folder / "a.xlsx")
    real_remove = os.remove

    def refuse_source(path, *args, **kwargs):
        if os.path.abspath(path) == str(folder / "a.xlsx"):
            raise PermissionError(13, "Permission denied", str(path))
        return real_remove(path, *args, **kwargs)

    monkeypatch.setattr(os, "remove", refuse_source)
    claim_sorter.process_expense_rename({"config": {"path": str(folder)}})
    assert (folder / "a.xlsx").is_file()
    assert list((folder / "results").iterdir()) == []  # no second copy for the next run to file again
    assert list((folder / "backup").iterdir()) == []


def test_a_moved_relative_link_keeps_pointing_at_its_target(tmp_path):
    folder = tmp_path / "claims"
    (folder / "store").mkdir(parents=True)
    make_book(folder / "store" / "real.xlsx")
    (folder / "link.xlsx").symlink_to("store/real.xlsx")
    dest = folder / "results" / "Ann.xlsx"
    fileMg.move_file_force(str(folder / "link.xlsx"), str(dest))
    assert dest.is_symlink() and not (folder / "link.xlsx").exists()
    assert dest.resolve() == (folder / "store" / "real.xlsx").resolve()
    assert os.readlink(dest) == "../store/real.xlsx"


# ------------------------------------------------------------------ configuration files and inputs


@pytest.mark.parametrize("tool", TOOLS_WITH_CONFIG)
@pytest.mark.parametrize("kind", ["fifo", "device", "huge"])
def test_configuration_that_is_no_regular_file_or_too_large_is_refused(tmp_path, tool, kind):
    if kind == "fifo":
        config = tmp_path / "config.yaml"
        os.mkfifo(config)
    elif kind == "device":
        config = "/dev/zero"
    else:
        config = tmp_path / "config.yaml"
        with open(config, "w") as f:
            f.write("a: " if tool in YAML_TOOLS else "{")
            f.write(" " * (11 * 1024 * 1024))
    result = run_bounded(tmp_path, tool, "-c", config, timeout=60)
    out = result.stdout + result.stderr
    assert result.returncode == 1, out
    assert "MemoryError" not in out
    if kind == "huge":
        assert "larger than 10 MB" in out
    else:
        assert "regular file" in out.lower() or "一般檔案" in out


BOMB = textwrap.dedent("""\
    a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]
    b: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]
    c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]
    d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]
    e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]
    f: &f [*e,*e,*e,*e,*e,*e,*e,*e,*e]
    g: &g [*f,*f,*f,*f,*f,*f,*f,*f,*f]
    h: &h [*g,*g,*g,*g,*g,*g,*g,*g,*g]
    i: &i [*h,*h,*h,*h,*h,*h,*h,*h,*h]
    """)


@pytest.mark.parametrize("tool,extra", [(t, []) for t in YAML_TOOLS] + [("draft-poster", ["-l"])])
@pytest.mark.parametrize(
    "document,why",
    [
        (BOMB, "expands to more than 10 MB"),
        ("x: &x [1]\n" + "".join(f"k{i}: *x\n" for i in range(1001)), "more than 1,000 aliases"),
        ("x: &x [*x]\n", "refers to itself"),
    ],
)
def test_yaml_alias_bombs_are_refused(tmp_path, tool, extra, document, why):
    (tmp_path / "config.yaml").write_text(document)
    result = run_bounded(tmp_path, tool, "-c", "config.yaml", *extra)
    out = result.stdout + result.stderr
    assert result.returncode == 1, out
    assert why in out and "MemoryError" not in out
    assert len(out) < 10_000


def test_yaml_with_a_few_aliases_still_loads():
    loaded = fileIO.load_yaml_string("base: &b {x: 1}\none: *b\ntwo: {<<: *b, y: 2}\n")
    assert loaded == {"base": {"x": 1}, "one": {"x": 1}, "two": {"x": 1, "y": 2}}


def test_claim_sorter_refuses_a_workbook_bomb_and_files_the_others(tmp_path):
    folder = tmp_path / "claims"
    folder.mkdir()
    make_book(folder / "a_bomb.xlsx", "Bomb", 1)
    add_bomb(folder / "a_bomb.xlsx", "xl/sharedStrings2.xml")
    make_book(folder / "b.xlsx", "Ann", 12)
    (tmp_path / "c.json").write_text(json.dumps({"config": {"path": str(folder)}}))
    result = run_bounded(tmp_path, "claim-sorter", "-c", "c.json", timeout=120)
    out = result.stdout + result.stderr
    assert "MemoryError" not in out
    assert "zip bomb" in out and "a_bomb.xlsx" in out
    assert (folder / "a_bomb.xlsx").exists()
    assert [p.name.split("_")[0] for p in (folder / "results").iterdir()] == ["Ann"]


def test_order_match_reader_refuses_a_workbook_bomb(tmp_path):
    make_book(tmp_path / "orders.xlsx")
    add_bomb(tmp_path / "orders.xlsx", "xl/worksheets/sheet9.xml")
    with pytest.raises(ValueError, match="zip bomb"):
        excelTools.read_excel_by_cells(str(tmp_path / "orders.xlsx"), {"PO": "A1"})


def test_slide_crop_refuses_a_deck_bomb(tmp_path):
    pptx = pytest.importorskip("pptx")
    deck = pptx.Presentation()
    deck.slides.add_slide(deck.slide_layouts[6])
    deck.save(tmp_path / "deck.pptx")
    add_bomb(tmp_path / "deck.pptx", "ppt/media/image9.png")
    (tmp_path / "config.yaml").write_text("config:\n  scan_dir: .\n  target_slides: '1'\n")
    result = run_bounded(tmp_path, "slide-crop", "-c", "config.yaml", timeout=120)
    out = result.stdout + result.stderr
    assert result.returncode == 1, out
    assert "zip bomb" in out and "MemoryError" not in out


# ------------------------------------------------------------------ interrupts while the tools load

HOOK = """
import sys
class Trap:
    def find_spec(self, name, path=None, target=None):
        if name == {name!r}:
            raise {error}
        return None
sys.meta_path.insert(0, Trap())
sys.argv = ["tide-pool", *{args!r}]
from tidepool import _cli
_cli.main()
"""


def run_with_trap(tmp_path, name, error, *args):
    code = HOOK.format(name=name, error=error, args=list(args))
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    return subprocess.run(
        [sys.executable, "-c", code],
        cwd=tmp_path,
        env=env,
        input="",
        capture_output=True,
        text=True,
        encoding="utf-8",
        timeout=120,
    )


@pytest.mark.parametrize("name", ["openpyxl", "tidekit.fileMg", "yaml", "tidekit.fileIO"])
def test_ctrl_c_while_the_tools_load_ends_the_run_before_any_file_is_touched(tmp_path, name):
    make_book(tmp_path / "a.xlsx")
    (tmp_path / "c.json").write_text(json.dumps({"config": {"path": "."}}))
    result = run_with_trap(tmp_path, name, "KeyboardInterrupt", "claim-sorter", "-c", "c.json")
    assert result.returncode == 130, result.stderr
    assert "Aborted!" in result.stderr and "initialization failed" not in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.xlsx", "c.json"]


def test_a_module_that_cannot_load_shows_the_real_cause_and_the_others_work(tmp_path):
    result = run_with_trap(tmp_path, "tidekit.excelTools", "ImportError('excelTools is broken')", "notepress", "--help")
    assert result.returncode == 0, result.stderr
    assert "'order_match' could not be loaded: ImportError: excelTools is broken" in result.stderr
    assert "initialization failed" not in result.stderr
