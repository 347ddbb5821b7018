"""doc-shelf: version keys, the offline archive, the index run and page, and the command."""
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
        (["a_v18446744073709551616.txt", "a_v18446744073709551617.txt", "a_v9.txt"], "a.txt", "a_v18446744073709551617.txt"),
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
    assert docs[1] == {"title": "Guide", "file": "docs/guide_v3.html", "description": "d"}
    assert docs[2]["file"] == "only_v3.html"
    assert docs[3]["file"] == "download/hello.txt"
    assert docs[7]["file"] == "/srv/site/a_v2.html"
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
    result = doc_shelf.zip_latest_version_files(["package.zip", "package_v1.zip", "a.txt"], "dist/package.zip", "out/sub")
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
        "document_title", "document_description", "theme", "download_link",
        "document1_title", "document1_file", "document1_description",
        "document03_title", "document03_file", "document4_notes", "extra", "document3_file",
    ]
    assert data["document1_file"] == "guide_v2.html"
    assert data["document03_file"] == "tool_v1.txt" and data["document3_file"] == "tool_v2.txt"
    assert data["extra"] == {"nested": [1, 2]} and data["theme"] == "深色"
    assert entries(tmp_path / "package.zip") == [
        ("guide_v2.html", "guide_v2.html"), ("tool_v2.txt", "tool_v2.txt")
    ]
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
    assert "class=\"download-btn\"" not in (tmp_path / "index.html").read_text(encoding="utf-8")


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
        "document8_title", "document8_file", "document8_description",
        "document9_title", "document9_file", "document9_description",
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
    assert sorted(p.name for p in tmp_path.iterdir()) == ["download", "index.html", "log.txt", "package.zip", "stray_v2.txt"]
    page = (tmp_path / "index.html").read_text(encoding="utf-8")
    assert "[log text file]" in page and "download from R2" in page and "[template_doc]" not in page
    assert 'href="package.zip" class="download-btn"' in page


# ---------------------------------------------------------------- the page


def test_page_cards_icons_order_and_escaping(run_cli, tmp_path):
    for name in ("CHANGELOG.md", "README.md", "tools.zip", "proc.html", "flow_chart_v2.html", "notes.pdf", "a&b <x>.html"):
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
    assert '<a href="a&amp;b &lt;x&gt;.html" class="card">' in page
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


def test_generate_config_writes_the_built_in_configuration(run_cli, tmp_path):
    result = run_cli("doc-shelf", "--generate-config", "-c", "nowhere.yaml")
    assert result.returncode == 0
    template = tmp_path / "config_doc_shelf_template.yaml"
    assert result.stdout.strip() == f"✅ Success! Template file created at: {template}"
    text = template.read_text(encoding="utf-8")
    assert text == doc_shelf.DEFAULT_YAML_CONTENT and text.count("\n") == 23
    assert [i for i, line in enumerate(text.splitlines(), 1) if not line] == [4, 8, 12, 16, 20]
    assert list(load(template))[:3] == ["document_title", "document_description", "download_link"]


@pytest.mark.parametrize(
    "files, args, code, err",
    [
        ({}, ["-c"], 1, "❌ Error: No configuration file selected or found."),
        ({"site.yaml": "a: 1\n"}, ["-c"], 1, "❌ Error: No configuration file selected or found."),
        ({}, ["-c", "nope.yaml"], 1, "❌ Error: Config file 'nope.yaml' does not exist."),
        ({"config.yaml": "a: [1\n"}, ["-c", "config.yaml"], 1, "無法載入設定檔"),
        ({"config.yaml": "- a\n- b\n"}, ["-c", "config.yaml"], 1, "必須是 YAML 對映"),
        ({"config.yaml": "a: 1\n"}, ["-c", "-"], 2, "Got unexpected extra argument"),
        ({}, ["--bogus"], 2, "No such option"),
        ({"config.yaml": "document1_file: 12\n"}, ["-c", "config.yaml"], 1, "'document1_file' must be a path"),
        ({"config.yaml": "a: 1\n", "index.html/x": ""}, ["-c", "config.yaml"], 1, "Error: Failed to generate index file: "),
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
        (["prog", "--config=a.yaml", "-ca.yaml", "-c", "b.yaml"], ["prog", "--config=a.yaml", "-ca.yaml", "-c", "b.yaml"]),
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
