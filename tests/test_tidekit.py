"""The tidekit layer and the tide-pool program, as the tools and their users meet them."""

import builtins
import io
import logging
import os
import stat
import subprocess
import sys

import pytest

from tidekit import app_logging, fileIO, fileMg


@pytest.fixture
def answers(monkeypatch):
    """answers("1,3", ...) feeds the console; after the last one, end of input."""

    def feed(*lines):
        pending = list(lines)

        def fake_input(prompt=""):
            print(prompt, end="")
            if not pending:
                raise EOFError
            return pending.pop(0)

        monkeypatch.setattr(builtins, "input", fake_input)

    return feed


def test_listing_is_sorted_regular_visible_files(tmp_path):
    for name in ("b.md", "A.MD", "c.txt", ".hidden.md", "config_x.md"):
        (tmp_path / name).write_text("x")
    (tmp_path / "dir.md").mkdir()
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "inner.md").write_text("x")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "deep.md").write_text("x")
    paths, names = fileIO.find_files_with_extensions(str(tmp_path), extensions=[".md"])
    assert names == ["A.MD", "b.md", "config_x.md"]
    assert paths == [os.path.join(str(tmp_path), n) for n in names]
    _, names = fileIO.find_files_with_extensions(
        str(tmp_path), extensions=[".md"], recursive=True, exclude_paths=["build"]
    )
    assert names == ["A.MD", "b.md", "config_x.md", os.path.join("sub", "deep.md")]
    assert fileIO.find_files_with_extensions(str(tmp_path), extensions=[".md"], prefix="config")[1] == ["config_x.md"]
    assert fileIO.find_files_with_extensions(str(tmp_path / "nope"), extensions=[".md"]) == ([], [])


@pytest.mark.parametrize(
    "replies, chosen",
    [
        (["1,3"], ["a", "c"]),
        (["3, 1, 3"], ["c", "a"]),
        (["２"], ["b"]),
        ([""], []),
        ([], []),
        (["9", "x", "2"], ["b"]),
        (["0"], []),
    ],
)
def test_chooser(answers, capsys, replies, chosen):
    answers(*replies)
    picked = fileIO.interactive_select_files(["/p/a", "/p/b", "/p/c"], ["a", "b", "c"])
    assert [name for _, name in picked] == chosen
    assert all(path == "/p/" + name for path, name in picked)
    out = capsys.readouterr().out
    assert "[1] a" in out and "[3] c" in out


def test_scan_and_select_takes_a_single_hit_without_asking(tmp_path, answers):
    answers()
    (tmp_path / "only.md").write_text("x")
    assert fileIO.scan_and_select_files(str(tmp_path), extensions=[".md"]) == [(str(tmp_path / "only.md"), "only.md")]
    assert fileIO.scan_and_select_files(str(tmp_path), extensions=[".txt"]) == []


def test_select_option(answers):
    answers("")
    assert fileIO.select_option(prompt_text="Mode", option_array=["a", "b"], default="2") == "b"
    answers("7", "1")
    assert fileIO.select_option(prompt_text="Mode", option_array=["a", "b"], default="2") == "a"


@pytest.mark.parametrize(
    "content, expected",
    [
        ("config:\n  a: 1\n", {"config": {"a": 1}}),
        ("", {}),
        ("- a\n", None),
        ("config: [\n", None),
        ("!!python/object/apply:os.system ['true']\n", None),
    ],
)
def test_load_yaml_config(tmp_path, content, expected):
    path = tmp_path / "c.yaml"
    path.write_text(content, encoding="utf-8")
    assert fileIO.load_yaml_config(str(path)) == expected


def test_load_yaml_config_reports_missing_and_folder(tmp_path, caplog):
    assert fileIO.load_yaml_config(str(tmp_path / "none.yaml")) is None
    assert fileIO.load_yaml_config(str(tmp_path)) is None
    assert "找不到設定檔" in caplog.text and "資料夾" in caplog.text


def test_yaml_written_back_keeps_order_and_unicode_and_survives_failure(tmp_path, monkeypatch):
    path = tmp_path / "docs.yaml"
    data = {"zeta": "最後", "alpha": [1, 2], "mid": {"b": 1, "a": 2}}
    assert fileIO.save_yaml_config(str(path), data) is True
    text = path.read_text(encoding="utf-8")
    assert text.index("zeta") < text.index("alpha") < text.index("mid") and "最後" in text
    assert fileIO.load_yaml_config(str(path)) == data

    # A write that fails half-way leaves the old file as it was, and no temporary file.
    class Unwritable:
        pass

    assert fileIO.save_yaml_config(str(path), {"x": Unwritable()}) is False
    assert path.read_text(encoding="utf-8") == text
    assert sorted(p.name for p in tmp_path.iterdir()) == ["docs.yaml"]


def test_text_files(tmp_path, caplog):
    ok, err = fileIO.save_local_file_content(str(tmp_path / "a.txt"), "héllo", label="A")
    assert (ok, err) == (True, "")
    assert fileIO.load_local_file_content(str(tmp_path / "a.txt")) == "héllo"
    (tmp_path / "bad.txt").write_bytes(b"\xff\xfe\x00")
    assert not fileIO.load_local_file_content(str(tmp_path / "bad.txt"))
    assert not fileIO.load_local_file_content(str(tmp_path / "missing.txt"))
    ok, err = fileIO.save_local_file_content(str(tmp_path / "no" / "dir" / "x.txt"), "x")
    assert ok is False and "No such file or directory" in err
    out = fileIO.setup_output_file(str(tmp_path / "new"), "p.html")
    assert out == os.path.join(str(tmp_path / "new"), "p.html") and (tmp_path / "new").is_dir()


@pytest.mark.parametrize(
    "content, ok",
    [
        ('{"config": {"a": 1}}', True),
        ('{"other": 1}', False),
        ('{"config": ', False),
        ("[1, 2]", False),
    ],
)
def test_load_json_file(tmp_path, caplog, content, ok):
    path = tmp_path / "c.json"
    path.write_text(content, encoding="utf-8")
    result = fileMg.load_json_file(str(path), required_keys=["config"])
    if ok:
        assert result[0] == {"a": 1}
    else:
        assert not result and caplog.records[-1].levelname == "ERROR"


def test_json_template_round_trip(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    data = {"config": {"title": "標題", "n": 1}}
    path = fileMg.generate_json_template(data, "t.json")
    assert path == str(tmp_path / "t.json")
    assert fileMg.load_json_file(path)[0] == data["config"]
    assert "標題" in (tmp_path / "t.json").read_text(encoding="utf-8")


def test_logging_goes_to_the_current_stderr(monkeypatch):
    root = logging.getLogger()
    saved = (root.level, list(root.handlers))
    try:
        app_logging.setup_logging("Test", debug=False)
        app_logging.setup_logging("Test", debug=True)  # replaces its own handler, adds no second one
        stream = io.StringIO()
        monkeypatch.setattr(sys, "stderr", stream)
        log = app_logging.lazy_logger("Tool")
        log.debug("details")
        log.info("✅ done")
        assert "[DEBUG] Tool: details" in stream.getvalue()
        assert stream.getvalue().count("✅ done") == 1
    finally:
        for handler in list(root.handlers):
            root.removeHandler(handler)
        for handler in saved[1]:
            root.addHandler(handler)
        root.setLevel(saved[0])


# ---------------------------------------------------------------- the tide-pool program


def test_a_tool_that_fails_to_load_leaves_the_others_working(run_cli, tmp_path):
    extra = tmp_path / "extra"
    extra.mkdir()
    (extra / "doc_shelf.py").write_text("raise RuntimeError('broken on purpose')\n")
    site = tmp_path / "site"
    site.mkdir()
    (site / "sitecustomize.py").write_text(f"import tidepool\ntidepool.__path__.insert(0, {str(extra)!r})\n")
    result = run_cli("notepress", "--generate-config", env={"PYTHONPATH": str(site)})
    assert result.returncode == 0, result
    assert "doc_shelf" in result.stderr and "broken on purpose" in result.stderr
    assert (tmp_path / "config_notepress_template.yaml").exists()


def test_an_unknown_command_is_a_usage_error(run_cli):
    assert run_cli("no-such-tool").returncode == 2


def test_streams_speak_utf8_whatever_the_console_encoding(run_cli):
    result = run_cli("notepress", "--generate-config", env={"PYTHONIOENCODING": "latin-1"})
    assert result.returncode == 0, result
    assert result.stdout.startswith("✅ Success!")


def test_folder_checks_and_listing(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / ".hidden").mkdir()
    for name in ["b.pdf", "A.PDF", ".x.pdf", "~$lock.xlsx", "c.xlsx", "sub/e.pdf", ".hidden/h.pdf"]:
        (tmp_path / name).write_text("x")
    os.mkfifo(tmp_path / "pipe.pdf")
    assert fileMg.checkFileOrDir(str(tmp_path)) == 0
    assert fileMg.checkFileOrDir(str(tmp_path / "missing")) != 0
    assert fileMg.checkFileOrDir(str(tmp_path / "c.xlsx")) != 0
    paths, names = fileMg.find_files_with_extensions(in_path=str(tmp_path), extensions=["pdf"], recursive=False)
    assert names == ["A.PDF", "b.pdf"] and paths == [str(tmp_path / n) for n in names]
    assert fileMg.find_files_with_extensions(str(tmp_path), [".pdf"], True)[1] == ["A.PDF", "b.pdf", "e.pdf"]
    assert fileMg.find_files_with_extensions(str(tmp_path), [".xlsx"])[1] == ["c.xlsx"]
    # A file given in place of a folder is listed alone.
    assert fileMg.find_files_with_extensions(str(tmp_path / "c.xlsx"), [".xlsx"])[1] == ["c.xlsx"]
    assert fileMg.check_file_exists(str(tmp_path / "A.PDF"), allowed_extensions=[".pdf"])
    assert not fileMg.check_file_exists(str(tmp_path / "sub"), allowed_extensions=None)
    assert not fileMg.check_file_exists(str(tmp_path / "c.xlsx"), allowed_extensions=[".csv"])
    assert fileMg.get_folder_from_path(str(tmp_path)) == str(tmp_path)
    assert fileMg.get_folder_from_path(str(tmp_path / "c.xlsx")) == str(tmp_path)
    out = fileMg.get_output_file_path(str(tmp_path / "new"), "r.xlsx")
    assert out == str(tmp_path / "new" / "r.xlsx") and (tmp_path / "new").is_dir()
    assert fileMg.generate_output_path(str(tmp_path), "results") == str(tmp_path / "results")
    assert not (tmp_path / "results").exists()


def test_forced_move_never_replaces_and_keeps_every_backup(tmp_path):
    src = tmp_path / "claim.xlsx"
    dest = tmp_path / "results" / "A_100.xlsx"
    backup = tmp_path / "backup" / "claim.xlsx"
    src.write_bytes(b"first")
    assert fileMg.move_file_force(src=str(src), dest=str(dest), backup=str(backup)) == str(dest)
    assert dest.read_bytes() == b"first" and backup.read_bytes() == b"first" and not src.exists()

    src.write_bytes(b"second")
    with pytest.raises(FileExistsError):
        fileMg.move_file_force(src=str(src), dest=str(dest), backup=str(backup))
    assert src.read_bytes() == b"second" and dest.read_bytes() == b"first"
    assert sorted(p.name for p in backup.parent.iterdir()) == ["claim.xlsx"]

    other = tmp_path / "results" / "A_200.xlsx"
    fileMg.move_file_force(src=str(src), dest=str(other), backup=str(backup))
    assert other.read_bytes() == b"second"
    assert (backup.parent / "claim (1).xlsx").read_bytes() == b"second"
    assert backup.read_bytes() == b"first"


# ---------------------------------------------------------------- the shared writer and loaders under hostile use


def test_rewrite_keeps_mode_bits_and_refuses_a_read_only_file(tmp_path):
    private, locked, new = tmp_path / "private.txt", tmp_path / "locked.txt", tmp_path / "new.txt"
    private.write_text("old")
    private.chmod(0o600)
    locked.write_text("old")
    locked.chmod(0o444)
    assert fileIO.save_local_file_content(str(private), "new") == (True, "")
    assert private.read_text() == "new" and stat.S_IMODE(private.stat().st_mode) == 0o600

    ok, err = fileIO.save_local_file_content(str(locked), "new")
    assert ok is False
    assert err == f"[Errno 13] The file is read-only and was left unchanged: '{locked}'"
    assert locked.read_text() == "old" and stat.S_IMODE(locked.stat().st_mode) == 0o444

    umask = os.umask(0)
    os.umask(umask)
    assert fileIO.save_local_file_content(str(new), "x")[0] is True
    assert stat.S_IMODE(new.stat().st_mode) == 0o666 & ~umask
    assert sorted(p.name for p in tmp_path.iterdir()) == ["locked.txt", "new.txt", "private.txt"]


@pytest.mark.parametrize("relative", [False, True], ids=["absolute-link", "relative-link"])
def test_rewrite_goes_through_a_symbolic_link_to_its_target(tmp_path, relative):
    published, site = tmp_path / "published", tmp_path / "site"
    published.mkdir()
    site.mkdir()
    (published / "page.html").write_text("old")
    (published / "page.html").chmod(0o640)
    link = site / "page.html"
    link.symlink_to(os.path.relpath(published / "page.html", site) if relative else published / "page.html")
    (site / "later.html").symlink_to(published / "later.html")  # a link whose target is not there yet

    assert fileIO.save_local_file_content(str(link), "new")[0] is True
    assert fileIO.save_local_file_content(str(site / "later.html"), "later")[0] is True
    assert link.is_symlink() and (site / "later.html").is_symlink()
    assert (published / "page.html").read_text() == "new"
    assert stat.S_IMODE((published / "page.html").stat().st_mode) == 0o640
    assert (published / "later.html").read_text() == "later"
    assert sorted(p.name for p in published.iterdir()) == ["later.html", "page.html"]
    assert sorted(p.name for p in site.iterdir()) == ["later.html", "page.html"]


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda p: p.parent.write_text("a file where the folder should be"), "[Errno 20] Not a directory"),
        (lambda p: (p.parent.mkdir(), p.mkdir()), "[Errno 21] Is a directory"),
    ],
    ids=["folder-is-a-file", "target-is-a-folder"],
)
def test_write_errors_name_the_users_file(tmp_path, make, expected):
    target = tmp_path / "box" / "doc.html"
    make(target)
    ok, err = fileIO.save_local_file_content(str(target), "x")
    assert ok is False
    assert err == f"{expected}: '{target}'"


def test_configuration_loaders_read_a_byte_order_mark_as_absent(tmp_path):
    (tmp_path / "c.json").write_bytes(b'\xef\xbb\xbf{"config": {"title": "\xe6\xa8\x99"}}')
    (tmp_path / "c.yaml").write_bytes(b"\xef\xbb\xbfconfig:\n  title: \xe6\xa8\x99\n")
    assert fileMg.load_json_file(str(tmp_path / "c.json"))[0] == {"title": "標"}
    assert fileIO.load_yaml_config(str(tmp_path / "c.yaml")) == {"config": {"title": "標"}}


@pytest.mark.parametrize("target", ["/dev/zero", "fifo"])
def test_yaml_configuration_that_is_not_a_regular_file(run_cli, tmp_path, target):
    if target == "fifo":
        os.mkfifo(tmp_path / "fifo")
    result = run_cli("notepress", "-c", target, timeout=60)
    assert result.returncode == 1, result
    assert f"❌ 設定檔路徑不是一般檔案：{target}" in result.stderr
    assert "Traceback" not in result.stderr


def test_edited_yaml_template_is_kept_as_a_backup(run_cli, tmp_path):
    template = tmp_path / "config_notepress_template.yaml"
    template.write_text("config:\n  input_path: ./mine\n", encoding="utf-8")
    result = run_cli("notepress", "--generate-config")
    assert result.returncode == 0, result
    backup = tmp_path / "config_notepress_template.yaml.bak"
    assert backup.read_text(encoding="utf-8") == "config:\n  input_path: ./mine\n"
    assert str(backup) in result.stderr
    assert "./mine" not in template.read_text(encoding="utf-8")


def test_choosers_take_a_closed_standard_input_as_end_of_input(monkeypatch, capsys):
    monkeypatch.setattr(sys, "stdin", None)
    assert fileIO.interactive_select_files(["/p/a", "/p/b"], ["a", "b"]) == []
    assert fileIO.select_option(prompt_text="Mode", option_array=["a", "b"], default="2") == "b"
    assert fileIO.select_option(prompt_text="Mode", option_array=["a", "b"]) is None


def test_closed_standard_input_at_the_configuration_chooser(tmp_path):
    from conftest import tide_pool_exe

    for name in ("config_a.yaml", "config_b.yaml"):
        (tmp_path / name).write_text("config: {}\n", encoding="utf-8")
    env = {**os.environ, "PYTHONIOENCODING": "utf-8"}
    env.pop("PYCLI_DEBUG", None)
    proc = subprocess.run(
        ["sh", "-c", 'exec "$0" notepress -c <&-', tide_pool_exe()],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        encoding="utf-8",
        timeout=60,
    )
    assert proc.returncode == 1, proc.stderr
    assert "No configuration file selected or found." in proc.stderr
    assert "lost sys.stdin" not in proc.stderr and "Traceback" not in proc.stderr
