"""doc-shelf: version keys, the offline archive, the index run and page, and the command."""

import itertools
import logging
import os
import re
import subprocess
import sys
import textwrap
import zipfile

import pytest
import yaml

from tidepool import doc_shelf


def write(path, text=""):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(text), encoding="utf-8")
    return path


def entries(archive):
    with zipfile.ZipFile(archive) as z:
        return [(i.filename, z.read(i).decode("utf-8")) for i in z.infolist()]


def messages(caplog):
    return [r.getMessage() for r in caplog.records]


def load(path):
    return yaml.safe_load(path.read_text(encoding="utf-8"))


# ---------------------------------------------------------------- version keys and names


@pytest.mark.parametrize(
    "name, clean, key",
    [
        ("Guide_V1.2.HTML", "guide.html", [1, 2]),
        ("guide_v1.10.html", "guide.html", [1, 10]),
        ("report-v3_v4.pdf", "report.pdf", [3]),  # every marker goes; only the first counts
        ("release_v2.0.1_final.zip", "release_final.zip", [2, 0, 1]),
        ("my_video_file.mp4", "my_video_file.mp4", [0]),  # the v must be followed by a digit
        ("dir/sub_v2/page_v3.html", "page.html", [2]),  # callers pass base names
        ("doc_v1.2", "doc.2", [1, 2]),  # .2 is the suffix
        ("guide_v01.html", "guide.html", [1]),
        ("notes", "notes", [0]),
        (".profile_v2", ".profile", [2]),
        ("a_v١٢.txt", "a.txt", [12]),  # digits of every script
        ("x_v" + "9" * 30 + ".1.txt", "x.txt", [int("9" * 30), 1]),
        ("x_v" + "9" * 5000 + ".txt", "x.txt", [0]),  # too long to read as an integer
    ],
)
def test_version_free_names_and_keys(name, clean, key):
    assert doc_shelf.clean_version(name) == clean
    assert doc_shelf.get_version_key(name) == key


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize(
    "found, configured, newest",
    [
        (["guide_v1.html", "guide_v1.2.html", "guide_v1.10.html"], "guide_v1.html", "guide_v1.10.html"),
        (["guide_v2.html", "guide_v2.0.html"], "guide_v2.html", "guide_v2.0.html"),
        (["guide.html", "guide_v0.html"], "guide_v0.html", "guide.html"),  # a tie: the first listed
        (["guide_v0.html", "guide.html"], "guide.html", "guide_v0.html"),
        (["Guide_V2.HTML"], "guide_v1.html", "Guide_V2.HTML"),
        # numbers beyond 64 bits still compare as numbers
        (
            ["a_v18446744073709551616.txt", "a_v18446744073709551617.txt", "a_v9.txt"],
            "a.txt",
            "a_v18446744073709551617.txt",
        ),
        (["a_v" + "1" * 40 + ".txt", "a_v" + "2" + "0" * 38 + ".txt"], "a.txt", "a_v" + "1" * 40 + ".txt"),
    ],
)
def test_the_newest_version_wins(workdir, found, configured, newest):
    docs = {1: {"file": configured}}
    docs_out, unlisted = doc_shelf.update_docs_to_latest_versions(docs, found)
    assert docs_out is docs
    assert docs[1]["file"] == newest
    assert unlisted == []


def test_update_keeps_folders_drops_missing_files_and_reports_unlisted(workdir, caplog):
    write(workdir / "download" / "hello.txt", "hi")
    docs = {
        1: {"title": "Guide", "file": "docs/guide_v1.html", "description": "d"},
        2: {"file": "./only_v3.html"},
        3: {"file": "download/hello.txt"},
        4: {"title": "gone", "file": "missing.pdf"},
        5: {"file": "HTTPS://example.com/x.html"},  # only the two lower-case prefixes are addresses
        6: {"file": "https://example.com/guide_v9.html"},
        7: {"file": "/srv/site/a_v1.html"},
        8: {"title": "no file"},
        "download_link": {"file": "#"},
    }
    found = ["./guide_v3.html", "./only_v3.html", "./notes_v2.txt", "./a_v2.html", "./other_v1.txt", "./other_v2.txt"]
    with caplog.at_level(logging.INFO, logger="DocShelf"):
        _, unlisted = doc_shelf.update_docs_to_latest_versions(docs, found)
    # the newest versions lie in the working folder, not in the configured folders
    assert docs[1] == {"title": "Guide", "file": "guide_v3.html", "description": "d"}
    assert docs[2]["file"] == "only_v3.html"
    assert docs[3]["file"] == "download/hello.txt"
    assert docs[7]["file"] == "a_v2.html"
    assert docs[6]["file"] == "https://example.com/guide_v9.html"
    assert docs["download_link"] == {"file": "#"}
    assert 4 not in docs and 5 not in docs and 8 in docs
    # older versions of listed documents are never unlisted; both versions of an unknown one are
    assert unlisted == ["./notes_v2.txt", "./other_v1.txt", "./other_v2.txt"]
    log = messages(caplog)
    assert "✅ 自動匹配檔案：將 ./only_v3.html 更新為最新版本 only_v3.html" in log
    assert "✅ 保留已存在的實體檔案路徑：download/hello.txt" in log
    assert "⚠️ 找不到與 missing.pdf 匹配的實體檔案，將其自索引中移除。" in log


def test_extraction_reads_document_keys_and_lists_the_folder(workdir):
    for name in ("b.html", "index.html", "config.YAML", "site.yml", "a_v1.txt"):
        write(workdir / name, "x")
    (workdir / "sub").mkdir()
    config = {
        "document10_title": "Ten",
        "document2_file": "old.html",
        "document3_filename": "three.html",
        "document03_title": "Three",
        "document1_titles": "One",
        "Document1_title": "not a document key",
        "my_document1_title": "nor this",
        "document_title": "page title",
        "document2_filename": "new.html",
        7: "a number as key is no document key",
        "download_link": "#",
    }
    docs, found = doc_shelf.extract_docs_and_find_actual_files(config)
    assert list(docs) == [10, 2, 3, 1, "download_link"]
    assert docs == {
        10: {"title": "Ten"},
        2: {"file": "new.html"},
        3: {"file": "three.html", "title": "Three"},
        1: {"title": "One"},
        "download_link": {"file": "#"},
    }
    assert [os.path.basename(p) for p in found] == ["a_v1.txt", "b.html"]
    for empty in (None, "", False):
        docs, _ = doc_shelf.extract_docs_and_find_actual_files({"download_link": empty})
        assert docs == {}


@pytest.mark.parametrize("key, value", [("document1_file", 2024), ("download_link", ["a.zip"])])
def test_a_file_setting_that_is_not_text_is_named(workdir, key, value):
    with pytest.raises(TypeError, match=f"'{key}' must be a path"):
        doc_shelf.extract_docs_and_find_actual_files({key: value})


# ---------------------------------------------------------------- the offline archive


def test_archive_holds_the_newest_file_of_each_group(workdir, caplog):
    for name, text in [("guide_v1.html", "old"), ("notes.txt", "n"), ("guide_v2.html", "new"), ("Package.ZIP", "z")]:
        write(workdir / name, text)
    write(workdir / "docs" / "x.html", "x")
    with caplog.at_level(logging.INFO, logger="DocShelf"):
        result = doc_shelf.zip_latest_version_files(
            ["guide_v1.html", "notes.txt", "guide_v2.html", "Package.ZIP", "docs/x.html"], "package.zip"
        )
    assert result == "package.zip"
    assert entries(workdir / "package.zip") == [("guide_v2.html", "new"), ("notes.txt", "n"), ("x.html", "x")]
    assert zipfile.ZipFile(workdir / "package.zip").infolist()[0].compress_type == zipfile.ZIP_DEFLATED
    assert messages(caplog)[-1] == "🎉 成功建立壓縮包，共打包 3 個檔案！"
    assert "✅ 已加入壓縮包: guide_v2.html" in messages(caplog)


def test_archive_name_folder_and_versioned_archives(workdir):
    write(workdir / "package.zip", "old")
    write(workdir / "package_v1.zip", "v1")
    write(workdir / "a.txt", "a")
    result = doc_shelf.zip_latest_version_files(
        ["package.zip", "package_v1.zip", "a.txt"], "dist/package.zip", "out/sub"
    )
    assert result == "out/sub/package.zip"
    assert entries(workdir / "out" / "sub" / "package.zip") == [("package_v1.zip", "v1"), ("a.txt", "a")]


def test_nothing_to_pack_leaves_the_archive_alone(workdir, caplog):
    with zipfile.ZipFile(workdir / "package.zip", "w") as z:
        z.writestr("keep.txt", "kept")
    with caplog.at_level(logging.INFO, logger="DocShelf"):
        assert doc_shelf.zip_latest_version_files(["package.zip"], "package.zip") is None
        assert doc_shelf.zip_latest_version_files([], "package.zip", "never") is None
    assert entries(workdir / "package.zip") == [("keep.txt", "kept")]
    assert not (workdir / "never").exists()
    assert messages(caplog) == ["⚠️ 沒有任何需要打包的檔案。"] * 2


def test_a_failed_pack_keeps_the_previous_archive(workdir, caplog):
    with zipfile.ZipFile(workdir / "package.zip", "w") as z:
        z.writestr("previous.txt", "previous")
    write(workdir / "a.txt", "a")
    with caplog.at_level(logging.INFO, logger="DocShelf"):
        assert doc_shelf.zip_latest_version_files(["a.txt", "vanished.txt"], "package.zip") is None
    assert entries(workdir / "package.zip") == [("previous.txt", "previous")]
    assert sorted(p.name for p in workdir.iterdir()) == ["a.txt", "package.zip"]  # no temporary file left
    assert messages(caplog)[-1].startswith("❌ 打包壓縮檔失敗: ") and "vanished.txt" in messages(caplog)[-1]


@pytest.mark.parametrize("name", ["README.md", "index_old.html", "empty.zip"])
def test_a_file_that_is_not_a_zip_archive_is_never_overwritten(workdir, caplog, name):
    write(workdir / name, "" if name == "empty.zip" else "precious")
    write(workdir / "a.txt", "a")
    with caplog.at_level(logging.INFO, logger="DocShelf"):
        assert doc_shelf.zip_latest_version_files(["a.txt", name], name) is None
    assert (workdir / name).read_text(encoding="utf-8") == ("" if name == "empty.zip" else "precious")
    assert "is not a zip archive" in messages(caplog)[-1]


def test_files_dated_before_1980_are_packed(workdir):
    old = write(workdir / "old.txt", "old")
    os.utime(old, (0, 0))
    assert doc_shelf.zip_latest_version_files(["old.txt"], "package.zip") == "package.zip"
    assert entries(workdir / "package.zip") == [("old.txt", "old")]


# ---------------------------------------------------------------- the index run through the command


CONFIG = """\
    document_title: "Handbuch <b>2026</b>"
    document_description: 說明文件與工具
    theme: 深色  # a key the tool does not know
    download_link: package.zip
    document1_title: 使用手冊
    document1_file: guide_v1.html
    document1_description: 最新版本
    document03_title: Three
    document03_file: tool_v1.txt
    document4_title: Gone
    document4_filename: gone.pdf
    document4_notes: kept, it is no document key
    extra:
      nested: [1, 2]
    """


def test_run_writes_back_order_unicode_and_unknown_keys(run_cli, tmp_path):
    for name in ("guide_v1.html", "guide_v2.html", "tool_v1.txt", "tool_v2.txt"):
        write(tmp_path / name, name)
    config = write(tmp_path / "config.yaml", CONFIG)
    result = run_cli("doc-shelf", "-c", "config.yaml")
    assert result.returncode == 0, result
    assert result.stdout.strip() == "Done: Successfully generated Doc Shelf at: ./index.html"
    text = config.read_text(encoding="utf-8")
    assert "說明文件與工具" in text and "深色" in text  # readable, not escaped
    data = load(config)
    assert list(data) == [
        "document_title",
        "document_description",
        "theme",
        "download_link",
        "document1_title",
        "document1_file",
        "document1_description",
        "document03_title",
        "document03_file",
        "document4_notes",
        "extra",
        "document3_file",
    ]
    assert data["document1_file"] == "guide_v2.html"
    assert data["document03_file"] == "tool_v1.txt" and data["document3_file"] == "tool_v2.txt"
    assert data["extra"] == {"nested": [1, 2]} and data["theme"] == "深色"
    assert entries(tmp_path / "package.zip") == [("guide_v2.html", "guide_v2.html"), ("tool_v2.txt", "tool_v2.txt")]
    page = (tmp_path / "index.html").read_text(encoding="utf-8")
    assert "<h1>Handbuch <b>2026</b></h1>" in page and "<title>Handbuch <b>2026</b></title>" in page
    assert 'href="package.zip" class="download-btn" download>📥 Download Offline Package (.zip)</a>' in page
    # A second run finds nothing to change.
    again = run_cli("doc-shelf", "-c", "config.yaml")
    assert again.returncode == 0 and load(config) == data


def test_a_dropped_download_link_is_emptied(run_cli, tmp_path):
    config = write(tmp_path / "config.yaml", "download_link: dist/missing.zip\ndocument1_file: '#'\n")
    result = run_cli("doc-shelf", "-c", "config.yaml")
    assert result.returncode == 0, result
    assert load(config) == {"download_link": "", "document1_file": "#"}
    assert not (tmp_path / "missing.zip").exists()  # nothing to pack
    assert 'class="download-btn"' not in (tmp_path / "index.html").read_text(encoding="utf-8")


def test_a_download_link_whose_archive_cannot_be_written_is_kept(run_cli, tmp_path):
    link = "x" * 300 + ".zip"  # a name no file system takes
    config = write(tmp_path / "config.yaml", f"download_link: {link}\ndocument1_file: guide.md\n")
    write(tmp_path / "guide.md", "g")
    for _ in range(2):  # and the next run still packs under that name
        result = run_cli("doc-shelf", "-c", "config.yaml")
        assert result.returncode == 1, result
        assert result.stderr.rstrip().splitlines()[-1] == f"Error: 1 of 3 outputs failed: {link}"
        assert load(config)["download_link"] == link
        assert not (tmp_path / "package.zip").exists()


def test_documents_point_where_their_newest_version_really_is(run_cli, tmp_path):
    write(tmp_path / "docs" / "guide_v1.html", "old guide")
    write(tmp_path / "guide_v2.html", "new guide")  # the newer version lies here, not in docs/
    write(tmp_path / "a_v2.html", "new a")
    (tmp_path / "site").symlink_to(".")  # site/ is this folder: the newest version lies in it
    config = write(tmp_path / "config.yaml", "document1_file: docs/guide_v1.html\ndocument2_file: site/a_v1.html\n")
    result = run_cli("doc-shelf", "-c", "config.yaml")
    assert result.returncode == 0, result
    data = load(config)
    assert data["document1_file"] == "guide_v2.html" and data["document2_file"] == "site/a_v2.html"
    assert all((tmp_path / data[key]).is_file() for key in ("document1_file", "document2_file"))


def test_unlisted_files_are_added_through_the_prompts(run_cli, tmp_path):
    for name in ("a.html", "b.html", "g.html", "notes_v1.txt", "notes_v2.txt"):
        write(tmp_path / name, name)
    config = write(
        tmp_path / "config.yaml",
        "document1_file: a.html\ndocument2_file: b.html\ndocument7_title: Seven\ndocument7_file: g.html\n",
    )
    # The chooser offers notes_v1.txt, notes_v2.txt, package.zip; "2,1" adds the second, then the first.
    # An empty answer to a prompt is asked again.
    answers = "2,1\nNotes two\n\n第二版\nNotes one\nfirst\n"
    result = run_cli("doc-shelf", "-c", "config.yaml", input=answers)
    assert result.returncode == 0, result
    out = result.stdout
    assert "--- 💬 偵測到未被記載的實體檔案，您可以選擇將其加入索引（可輸入多個編號並依序加入，例如: 2,1） ---" in out
    assert out.index("💬 正在為 [notes_v2.txt] 設定索引資訊：") < out.index("💬 正在為 [notes_v1.txt] 設定索引資訊：")
    assert out.count("請輸入描述 (document_description): ") == 3
    data = load(config)
    assert list(data)[-6:] == [
        "document8_title",
        "document8_file",
        "document8_description",
        "document9_title",
        "document9_file",
        "document9_description",
    ]
    assert (data["document8_title"], data["document8_description"]) == ("Notes two", "第二版")
    assert os.path.basename(data["document8_file"]) == "notes_v2.txt"
    assert os.path.basename(data["document9_file"]) == "notes_v1.txt"
    page = (tmp_path / "index.html").read_text(encoding="utf-8")
    assert page.index("Notes two") < page.index("Notes one")
    # The next run re-points the added older version to the newest one.
    assert run_cli("doc-shelf", "-c", "config.yaml").returncode == 0
    assert load(config)["document9_file"] == "notes_v2.txt"


def test_end_of_input_at_a_prompt_writes_nothing(run_cli, tmp_path):
    write(tmp_path / "notes.txt", "n")
    config = write(tmp_path / "config.yaml", "document_title: T\n")
    result = run_cli("doc-shelf", "-c", "config.yaml", input="1\nTitle only\n")
    assert result.returncode == 1
    assert config.read_text(encoding="utf-8") == "document_title: T\n"
    assert not (tmp_path / "index.html").exists()


def test_built_in_configuration_asks_nothing_and_writes_no_yaml(run_cli, tmp_path):
    write(tmp_path / "log.txt", "log")
    write(tmp_path / "download" / "hello.txt", "hi")
    write(tmp_path / "stray_v2.txt", "s")
    result = run_cli("doc-shelf", input="1\n")
    assert result.returncode == 0, result
    assert "偵測到未被記載的實體檔案" not in result.stdout
    assert "💬 偵測到未在 YAML 中記載且非最新版的檔案列表：['./stray_v2.txt']" in result.stderr
    assert "⚠️ 找不到與 template_doc.html 匹配的實體檔案，將其自索引中移除。" in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "download",
        "index.html",
        "log.txt",
        "package.zip",
        "stray_v2.txt",
    ]
    page = (tmp_path / "index.html").read_text(encoding="utf-8")
    assert "[log text file]" in page and "download from R2" in page and "[template_doc]" not in page
    assert 'href="package.zip" class="download-btn"' in page


# ---------------------------------------------------------------- the page


def test_page_cards_icons_order_and_escaping(run_cli, tmp_path):
    for name in (
        "CHANGELOG.md",
        "README.md",
        "tools.zip",
        "proc.html",
        "flow_chart_v2.html",
        "notes.pdf",
        "a&b <x>.html",
    ):
        write(tmp_path / name, name)
    config = write(
        tmp_path / "config.yaml",
        """\
        document10_title: Release manual
        document10_file: CHANGELOG.md
        document2_title: Intro
        document2_file: README.md
        document1_title: Tool archive
        document1_file: tools.zip
        document3_title: Process Flowchart
        document3_file: proc.html
        document4_title: Overview
        document4_file: flow_chart_v2.html
        document5_file: notes.pdf
        document6_title: A &amp; <i>B</i>
        document6_file: a&b <x>.html
        document6_description: Toolkit
        document7_title: Nothing yet
        document_description: Desc
        download_link: "#"
        """,
    )
    result = run_cli("doc-shelf", "-c", config.name)
    assert result.returncode == 0, result
    page = (tmp_path / "index.html").read_text(encoding="utf-8")
    headings = [line.strip() for line in page.splitlines() if "<h2>" in line]
    assert headings == [
        "<h2>📦 Tool archive</h2>",
        "<h2>📜  Intro</h2>",
        "<h2>🔀 Process Flowchart</h2>",
        "<h2>🔀 Overview</h2>",
        "<h2>📄 Document 5</h2>",
        "<h2>🧰 A &amp; <i>B</i></h2>",
        "<h2>📄 Nothing yet</h2>",
        "<h2>📟 Release manual</h2>",
    ]
    assert '<a href="a%26b%20%3Cx%3E.html" class="card">' in page  # a link, percent-encoded
    assert '<span class="file-tag">@a&amp;b &lt;x&gt;.html</span>' in page
    assert '<a href="#" class="card">\n                <span class="file-tag">@#</span>' in page
    assert "<p>Toolkit</p>" in page and "<p>Desc</p>" in page
    assert 'href="#" class="download-btn"' in page
    card = textwrap.dedent(
        """\
                    <!-- Document Card -->
                    <a href="notes.pdf" class="card">
                        <span class="file-tag">@notes.pdf</span>
                        <div class="card-content">
                            <h2>📄 Document 5</h2>
                            <p></p>
                        </div>
                    </a>
        """
    )
    assert textwrap.indent(card, " " * 12) in page


def test_page_without_documents_or_download_link(run_cli, tmp_path):
    write(tmp_path / "config.yaml", "document_title: Empty\n")
    write(tmp_path / "a.txt", "a")
    write(tmp_path / "package.zip", "not an archive")  # left alone, the packing error is logged
    result = run_cli("doc-shelf", "-c", "config.yaml", input="\n")
    assert result.returncode == 1, result  # the page is written, the failed pack fails the run
    assert "❌ 打包壓縮檔失敗: " in result.stderr
    assert result.stderr.rstrip().splitlines()[-1] == "Error: 1 of 3 outputs failed: package.zip"
    assert (tmp_path / "package.zip").read_text(encoding="utf-8") == "not an archive"
    page = (tmp_path / "index.html").read_text(encoding="utf-8")
    assert '        <div class="card-container">\n        </div>\n        \n\n        \n        <footer>' in page
    assert page.startswith('<!DOCTYPE html>\n<html lang="en">\n') and page.endswith("</html>\n")
    assert "body {\n" in page and "{{" not in page
    assert '<a href="https://docs.example.com/" class="home-btn">🏠 Home</a>' in page


@pytest.mark.parametrize(
    "folder, link",
    [
        ("srv/tidedoc/manuals", "SITE/manuals/docs/guide_v3.html"),
        ("srv/a/tidedoc/b/tidedoc/c", "SITE/c/docs/guide_v3.html"),
        ("srv/TideDoc/guide", "SITE/guide/docs/guide_v3.html"),
        ("srv/tidedocs/guide", "SITEs/guide/docs/guide_v3.html"),
        ("srv/mytidedoc/guide", "docs/guide_v3.html"),
    ],
)
def test_site_links_under_the_site_folder(run_cli, tmp_path, folder, link):
    work = tmp_path / folder
    write(work / "docs" / "guide_v3.html", "g")
    write(work / "config.yaml", "document1_file: docs/guide_v3.html\ndocument2_file: https://x.org/a.html\n")
    site = "https://site.example.org/base"
    result = run_cli("doc-shelf", "-c", "config.yaml", cwd=work, env={"TIDEPOOL_DOC_SITE_BASE_URL": site + "/"})
    assert result.returncode == 0, result
    page = (work / "index.html").read_text(encoding="utf-8")
    assert f'<a href="{link.replace("SITE", site)}" class="card">' in page
    assert '<a href="https://x.org/a.html" class="card">' in page
    assert f'<a href="{site}/" class="home-btn">' in page


@pytest.mark.parametrize("site", ["javascript:alert(1)//", "//evil.example", "https://site.example/a b"])
def test_a_site_address_the_page_cannot_safely_link_to_is_refused(run_cli, tmp_path, site):
    write(tmp_path / "guide.md", "g")
    result = run_cli("doc-shelf", env={"TIDEPOOL_DOC_SITE_BASE_URL": site})
    assert result.returncode == 1, result
    assert (
        "Error: The environment variable TIDEPOOL_DOC_SITE_BASE_URL must be an http:// or https:// address or a "
        f"relative path, not {site!r}: "
    ) in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["guide.md"]


def test_a_document_named_like_a_script_address_links_to_its_file(workdir):
    # A folder "javascript:" holding a file "%0aalert(3)": the document is that file, not a script.
    write(workdir / "javascript:" / "%0aalert(3)", "x")
    ok, _ = doc_shelf.DocShelfApp({"document1_file": "javascript://%0aalert(3)", "download_link": "p.zip"}).run()
    assert ok
    page = (workdir / "index.html").read_text(encoding="utf-8")
    assert '<a href="javascript%3A//%250aalert%283%29" class="card">' in page
    assert 'href="javascript:' not in page


PAGE = "The index page ('index.html') and the offline archive of the setting 'download_link' ('index.html')"


@pytest.mark.parametrize(
    "link, said",
    [
        ("index.html", PAGE),
        ("./index.html", PAGE),
        ("https://files.example/index.html", PAGE),
        (
            "config.yaml",
            "The offline archive of the setting 'download_link' ('config.yaml') and the configuration file "
            "('config.yaml') are one file: the run would replace it.",
        ),
        ("tools.zip", "The setting 'download_link' ('tools.zip') names a version of the setting 'document1_file'"),
        ("guide.md", "The setting 'download_link' ('guide.md') names a version of the setting 'document2_file'"),
    ],
)
def test_an_archive_named_after_the_page_the_configuration_or_a_document_is_refused(run_cli, tmp_path, link, said):
    write(tmp_path / "index.html", '<meta name="generator" content="tide-pool doc-shelf">earlier page')
    with zipfile.ZipFile(tmp_path / "tools.zip", "w") as z:
        z.writestr("tool.exe", "the user's own tools")
    write(tmp_path / "guide.md", "g")
    config = f"download_link: {link}\ndocument1_file: tools.zip\ndocument2_file: guide.md\n"
    write(tmp_path / "config.yaml", config)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    result = run_cli("doc-shelf", "-c", "config.yaml")
    assert result.returncode == 1, result
    assert f"Error: {said}" in result.stderr
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def test_the_tools_own_files_and_backups_are_never_packed_nor_offered(run_cli, tmp_path):
    write(tmp_path / "guide.md", "g")
    write(tmp_path / "notes.txt", "n")
    write(tmp_path / "shelf.conf", "# my settings\ndocument1_file: guide.md\ndocument2_file: notes.txt\n")
    # what earlier runs kept: the configuration's and a foreign page's backups
    for name in ("shelf.conf.bak", "shelf.conf.1.bak", "config.yaml.bak", "index.html.bak", "index.html.2.bak"):
        write(tmp_path / name, "kept by an earlier run")
    result = run_cli("doc-shelf", "-c", "shelf.conf", input="")
    assert result.returncode == 0, result
    with zipfile.ZipFile(tmp_path / "package.zip") as z:
        assert sorted(z.namelist()) == ["guide.md", "notes.txt"]
    assert "偵測到未被記載的實體檔案" not in result.stdout  # nothing was offered for the index
    assert ".bak" not in (tmp_path / "index.html").read_text(encoding="utf-8")


# ---------------------------------------------------------------- the command


def test_help_lists_options_and_examples(run_cli):
    result = run_cli("doc-shelf", "--help")
    assert result.returncode == 0
    out = result.stdout
    assert "Generate an Doc Shelf page from a YAML configuration file." in out
    assert out.index("--config") < out.index("--generate-config") < out.index("--debug")
    lines = out.splitlines()
    at = lines.index("    4. Interactive config selection (when -c is provided without arguments):")
    assert lines[at + 1] == "       tide-pool doc-shelf -c"


@pytest.mark.parametrize(
    "files, args, code, err",
    [
        ({}, ["-c"], 1, "❌ Error: No configuration file selected or found."),
        ({"site.yaml": "a: 1\n"}, ["-c"], 1, "❌ Error: No configuration file selected or found."),
        ({}, ["-c", "nope.yaml"], 1, "❌ Error: Config file 'nope.yaml' does not exist."),
        ({"config.yaml": "a: 1\n"}, ["-c", "-"], 2, "Got unexpected extra argument"),
        ({}, ["--bogus"], 2, "No such option"),
        ({"config.yaml": "document1_file: 12\n"}, ["-c", "config.yaml"], 1, "'document1_file' must be a path"),
        (
            {"config.yaml": "a: 1\n", "index.html/x": ""},
            ["-c", "config.yaml"],
            1,
            "Error: Failed to generate index file: ",
        ),
    ],
)
def test_exit_statuses(run_cli, tmp_path, files, args, code, err):
    for name, text in files.items():
        write(tmp_path / name, text)
    result = run_cli("doc-shelf", *args)
    assert result.returncode == code, result
    assert err in result.stderr


def test_empty_config_option_takes_a_single_file_or_offers_several(run_cli, tmp_path):
    write(tmp_path / "config.yaml", "document_title: Found\n")
    result = run_cli("doc-shelf", "-c", "--debug")
    assert result.returncode == 0, result
    assert "💬 偵測到僅有單一設定檔，已自動選用：./config.yaml" in result.stderr
    assert re.match(r"\d\d:\d\d:\d\d \[INFO\] ", result.stderr)  # the debug log format
    run_cli("doc-shelf", "--generate-config")
    result = run_cli("doc-shelf", "-c", input="\n")
    assert result.returncode == 1
    assert "--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---" in result.stdout
    assert "❌ Error: No configuration file selected or found." in result.stderr
    result = run_cli("doc-shelf", "--config=config.yaml", input="\n")
    assert result.returncode == 0 and "<h1>Found</h1>" in (tmp_path / "index.html").read_text(encoding="utf-8")


@pytest.mark.parametrize("value, on", [("1", True), ("true", False)])
def test_debug_switch_from_the_environment(run_cli, tmp_path, value, on):
    write(tmp_path / "tidedoc" / "config.yaml", "document1_file: a.html\n")
    write(tmp_path / "tidedoc" / "a.html", "a")
    result = run_cli("doc-shelf", "-c", "config.yaml", cwd=tmp_path / "tidedoc", env={"PYCLI_DEBUG": value})
    assert result.returncode == 0, result
    assert ("🔍 自動偵測：成功將 a.html 轉換為 https://docs.example.com/a.html" in result.stderr) is on


@pytest.mark.parametrize(
    "argv, expected",
    [
        (["prog", "-c"], ["prog", "-c", ""]),
        (["prog", "--config", "--debug"], ["prog", "--config", "", "--debug"]),
        (["prog", "-c", "-", "x"], ["prog", "-c", "", "-", "x"]),
        (
            ["prog", "--config=a.yaml", "-ca.yaml", "-c", "b.yaml"],
            ["prog", "--config=a.yaml", "-ca.yaml", "-c", "b.yaml"],
        ),
        (["-c"], ["-c", ""]),
        (["prog", "-o"], ["prog", "-o"]),
    ],
)
def test_loading_rewrites_a_value_less_config_option(argv, expected):
    code = f"import sys; sys.argv = {argv!r}; import tidepool.doc_shelf; print(repr(sys.argv))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == repr(expected)


def test_loading_switches_the_streams_to_utf8():
    code = "import sys; import tidepool.doc_shelf; print(sys.stdout.encoding, sys.stderr.encoding)"
    env = dict(os.environ, PYTHONIOENCODING="latin-1")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, env=env, check=True).stdout
    assert out.decode("utf-8").split() == ["utf-8", "utf-8"]


def test_the_tool_object_works_on_the_callers_mapping(workdir):
    write(workdir / "a_v2.html", "a")
    config = {"document1_file": "a_v1.html", "download_link": "#"}
    app = doc_shelf.DocShelfApp(config)
    assert app.config is config and app.config_path is None
    ok, message = app.run()
    assert ok and message == "Successfully generated Doc Shelf at: ./index.html"
    assert config == {"document1_file": "a_v2.html", "download_link": "#"}
    assert not (workdir / "config.yaml").exists()


# ---------------------------------------------------------------- links, the user's page and configuration


@pytest.mark.parametrize(
    "file, href",
    [
        ("C# 使用說明_v1.10.html", "C%23%20%E4%BD%BF%E7%94%A8%E8%AA%AA%E6%98%8E_v1.10.html"),
        ("50% done?_V2.md", "50%25%20done%3F_V2.md"),
        ("docs/a&b <x>.html", "docs/a%26b%20%3Cx%3E.html"),
        ("https://x.org/a b.html?q=1#top", "https://x.org/a b.html?q=1#top"),  # a full address as written
        ("#", "#"),
    ],
)
def test_local_links_are_percent_encoded_per_segment(workdir, file, href):
    local = file != "#" and not file.startswith("https:")
    if local:
        write(workdir / file, "x")
        write(workdir / "notes.txt", "something to pack")
    # The archive of a local link gets a name of its own: it never replaces a document.
    archive, archive_href = (file + ".zip", href + ".zip") if local else (file, href)
    doc_shelf.DocShelfApp({"document1_file": file, "download_link": archive}).run()
    page = (workdir / "index.html").read_text(encoding="utf-8")
    assert f'<a href="{href.replace("&", "&amp;")}" class="card">' in page
    assert f'<a href="{archive_href.replace("&", "&amp;")}" class="download-btn" download>' in page


def test_a_users_own_index_page_is_kept_as_a_numbered_backup(run_cli, tmp_path):
    site = "<html><body>a real site's page</body></html>\n" * 1000
    write(tmp_path / "index.html", site)
    result = run_cli("doc-shelf")  # the built-in configuration replaces it too
    assert result.returncode == 0, result
    assert (tmp_path / "index.html.bak").read_text(encoding="utf-8") == site
    assert "⚠️ 現有的 ./index.html 不是 doc-shelf 產生的頁面，已備份為 ./index.html.bak" in result.stderr
    page = (tmp_path / "index.html").read_text(encoding="utf-8")
    assert '<meta name="generator" content="tide-pool doc-shelf">' in page
    # Its own page is simply replaced; another foreign page gets the next free name.
    assert run_cli("doc-shelf").returncode == 0
    assert sorted(p.name for p in tmp_path.glob("index.html*")) == ["index.html", "index.html.bak"]
    write(tmp_path / "index.html", "<p>hand-made</p>\n")
    assert run_cli("doc-shelf", "-c", write(tmp_path / "config.yaml", "document_title: T\n").name).returncode == 0
    assert (tmp_path / "index.html.1.bak").read_text(encoding="utf-8") == "<p>hand-made</p>\n"
    assert (tmp_path / "index.html.bak").read_text(encoding="utf-8") == site


COMMENTED = (
    "\ufeff# 文件索引 (site index)\r\n"
    'document_title: "Handbuch"   # the page title\r\n'
    "\r\n"
    "download_link: 'offline/pack.zip'\r\n"
    "\r\n"
    "# --- guide ---\r\n"
    "document1_title: 使用手冊\r\n"
    'document1_file: "guide_v1.html"  # the newest version wins\r\n'
    "\r\n"
    "# --- planned, not written yet ---\r\n"
    "document2_title: Planned\r\n"
    "document2_file: b_v1.pdf  # comes next week\r\n"
    "\r\n"
    "# --- third ---\r\n"
    "document3_title: 'yes'\r\n"
    "document3_file: notes.txt\r\n"
    "extra:\r\n"
    "  nested: [1, 2]\r\n"
)


def test_write_back_keeps_comments_and_layout_and_backs_up_before_removing(run_cli, tmp_path):
    for name in ("guide_v1.html", "guide_v2.html", "notes.txt"):
        write(tmp_path / name, name)
    config = tmp_path / "config.yaml"
    config.write_bytes(COMMENTED.encode("utf-8"))
    result = run_cli("doc-shelf", "-c", "config.yaml")
    assert result.returncode == 0, result
    # Only the changed value and the removed document differ; comments, blank lines, quoting,
    # CRLF line ends and the byte-order mark stay.
    expected = COMMENTED.replace('"guide_v1.html"', '"guide_v2.html"').replace(
        "document2_title: Planned\r\ndocument2_file: b_v1.pdf  # comes next week\r\n", ""
    )
    assert config.read_bytes().decode("utf-8") == expected
    assert (tmp_path / "config.yaml.bak").read_bytes() == COMMENTED.encode("utf-8")
    assert (
        "⚠️ 寫回設定檔時移除了找不到檔案的項目：document2 (b_v1.pdf)；原設定檔已備份為 config.yaml.bak" in result.stderr
    )
    # The archive lies where the download link points.
    assert entries(tmp_path / "offline" / "pack.zip") == [
        ("guide_v2.html", "guide_v2.html"),
        ("notes.txt", "notes.txt"),
    ]
    assert not (tmp_path / "pack.zip").exists()
    assert 'href="offline/pack.zip" class="download-btn"' in (tmp_path / "index.html").read_text(encoding="utf-8")
    # A run that changes nothing leaves the file as it is, byte for byte, and keeps no backup.
    again = run_cli("doc-shelf", "-c", "config.yaml")
    assert again.returncode == 0, again
    assert config.read_bytes().decode("utf-8") == expected
    assert sorted(p.name for p in tmp_path.glob("config.yaml*")) == ["config.yaml", "config.yaml.bak"]


UNTOUCHED = """\
document_title: Handbook
document_description: "First line of the description
  continues here, \\"quoted\\" and long"
document1_title: &t Guide
document1_file: guide_v1.html   # old
document1_description: >-
  folded text
  over lines
tags: [a,   b]   # spacing and comment as written
nested:
  k: "x
    y"
  again: *t
download_link: "#"
"""


def test_keys_the_run_did_not_change_keep_their_exact_text(run_cli, tmp_path):
    for name in ("guide_v1.html", "guide_v2.html"):
        write(tmp_path / name, name)
    config = tmp_path / "config.yaml"
    config.write_text(UNTOUCHED, encoding="utf-8")
    result = run_cli("doc-shelf", "-c", "config.yaml")
    assert result.returncode == 0, result
    assert config.read_text(encoding="utf-8") == UNTOUCHED.replace("guide_v1.html ", "guide_v2.html ")


def test_a_file_the_round_trip_cannot_keep_is_backed_up_and_written_plainly(run_cli, tmp_path):
    write(tmp_path / "a_v2.html", "a")
    original = "# mine\ndocument1_title: One\ndocument1_title: Uno\ndocument1_file: a_v1.html\n"  # a repeated key
    config = write(tmp_path / "config.yaml", original)
    result = run_cli("doc-shelf", "-c", "config.yaml")
    assert result.returncode == 0, result
    assert "⚠️ 無法保留設定檔的註解與格式 (" in result.stderr and "原檔已備份為 config.yaml.bak" in result.stderr
    assert (tmp_path / "config.yaml.bak").read_text(encoding="utf-8") == original
    assert load(config) == {"document1_title": "Uno", "document1_file": "a_v2.html"}


def test_new_documents_are_appended_in_the_files_quoting(run_cli, tmp_path):
    write(tmp_path / "a.html", "a")
    write(tmp_path / "b.html", "b")
    config = write(tmp_path / "config.yaml", '# mine\ndocument1_file: "a.html"\n\ndownload_link: "#"\n')
    result = run_cli("doc-shelf", "-c", "config.yaml", input="1\nyes\nNo: colon\n")
    assert result.returncode == 0, result
    assert config.read_text(encoding="utf-8") == (
        '# mine\ndocument1_file: "a.html"\n\ndownload_link: "#"\n'
        'document2_title: "yes"\ndocument2_file: "./b.html"\ndocument2_description: "No: colon"\n'
    )
    assert load(config)["document2_title"] == "yes"


# ---------------------------------------------------------------- the page in a browser

CHECK_PAGE = """<!DOCTYPE html>
<html><body style="margin:0">
<iframe src="index.html" style="width:360px;height:3000px;border:0" onload="done()"></iframe>
<iframe src="index.html" style="width:700px;height:3000px;border:0" onload="done()"></iframe>
<iframe src="index.html" style="width:1200px;height:3000px;border:0" onload="done()"></iframe>
<pre id="out"></pre>
<script>
function boxes(node) {
  const range = node.ownerDocument.createRange();
  range.selectNodeContents(node);
  return [...range.getClientRects()].filter(r => r.width > 0).map(r => [r.left, r.top, r.right, r.bottom]);
}
function box(el) { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }
let loaded = 0;
function done() {
  if (++loaded < 3) return;
  const out = [];
  for (const frame of document.querySelectorAll("iframe")) {
    const doc = frame.contentDocument;
    out.push({
      width: frame.clientWidth,
      scroll: doc.documentElement.scrollWidth,
      cards: [...doc.querySelectorAll("a.card")].map(card => ({
        href: card.href,
        card: box(card),
        tag: box(card.querySelector(".file-tag")),
        title: boxes(card.querySelector("h2")),
        lines: boxes(card.querySelector("p")),
      })),
    });
  }
  document.getElementById("out").textContent = JSON.stringify(out);
}
</script>
</body></html>
"""


def overlaps(a, b, slack=0.5):
    return a[0] < b[2] - slack and b[0] < a[2] - slack and a[1] < b[3] - slack and b[1] < a[3] - slack


@pytest.fixture
def served(tmp_path):
    import functools
    import http.server
    import threading

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(tmp_path)))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()


def measure_in_chromium(url):
    import html
    import json

    from renderers import chromium_dump_dom

    dom = chromium_dump_dom(url, "--window-size=1400,1000")
    found = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S)
    assert found and found.group(1), dom[-2000:]
    return json.loads(html.unescape(found.group(1)))


def test_end_to_end_page_in_chromium_links_every_card_to_its_file(run_cli, tmp_path, served):
    import urllib.parse
    import urllib.request

    for name in ("C# 使用說明_v1.9.html", "C# 使用說明_v1.10.html", "50% done?_V2.md", "docs/guide v1.html"):
        write(tmp_path / name, f"<p>{name}</p>")
    write(tmp_path / "index.html", "<html><body>the site's own start page</body></html>\n")
    long_title = "A rather long document title that runs into the corner where the file tag sits"
    config = write(
        tmp_path / "config.yaml",
        f"""\
        # Documentation folder
        document_title: 說明文件
        download_link: offline/pack.zip   # the offline package

        document1_title: {long_title}
        document1_file: "C# 使用說明_v1.9.html"
        document1_description: First line of a description long enough to wrap onto a second line at every width this page is read at, and onto a third one on a narrow phone screen.

        # done soon
        document2_title: Progress
        document2_file: 50% done?_V1.md
        document2_description: Half way

        document3_title: Guide
        document3_file: docs/guide v1.html

        # planned
        document4_title: Later
        document4_file: later_v1.pdf
        """,
    )
    result = run_cli("doc-shelf", "-c", "config.yaml")
    assert result.returncode == 0, result
    text = config.read_text(encoding="utf-8")
    assert "# Documentation folder\n" in text and "# done soon\n" in text and "# the offline package" in text
    assert 'document1_file: "C# 使用說明_v1.10.html"' in text and "document2_file: 50% done?_V2.md" in text
    assert "later_v1.pdf" not in text and "later_v1.pdf" in (tmp_path / "config.yaml.bak").read_text(encoding="utf-8")
    assert (tmp_path / "index.html.bak").exists() and (tmp_path / "offline" / "pack.zip").exists()

    write(tmp_path / "check.html", CHECK_PAGE)
    frames = measure_in_chromium(served + "check.html")
    assert [f["width"] for f in frames] == [360, 700, 1200]
    for frame in frames:
        assert frame["scroll"] <= frame["width"], frame  # nothing sticks out sideways
        assert len(frame["cards"]) == 3
        for card in frame["cards"]:
            assert not any(overlaps(card["tag"], t) for t in card["title"]), (frame["width"], card)
            assert card["card"][0] <= card["tag"][0] and card["tag"][2] <= card["card"][2]
            assert card["tag"][3] <= card["card"][3]
            tops = sorted({round(line[1]) for line in card["lines"]})
            lines = [[line for line in card["lines"] if round(line[1]) == top] for top in tops]
            for upper, lower in itertools.pairwise(lines):
                assert max(b[3] for b in upper) <= min(b[1] for b in lower) + 0.5, (frame["width"], card)
    assert len({round(line[1]) for line in frames[0]["cards"][0]["lines"]}) >= 2  # a description of several lines

    # Every card's link, as the browser resolved it, reaches its file.
    hrefs = [card["href"] for card in frames[0]["cards"]]
    for href in hrefs:
        with urllib.request.urlopen(href) as response:
            name = urllib.parse.unquote(urllib.parse.urlsplit(href).path).lstrip("/")
            assert response.read() == (tmp_path / name).read_bytes()
    assert [urllib.parse.unquote(h.split("/", 3)[3]) for h in hrefs] == [
        "C# 使用說明_v1.10.html",
        "50% done?_V2.md",
        "docs/guide v1.html",
    ]
