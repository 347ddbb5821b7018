"""One rule for every tool: what a run writes never replaces what it reads. An output that is
the same file as the configuration, an input or another output (known by identity, not by its
spelling) is refused before anything is touched, naming both."""

import json
import sys
import zipfile

import pytest

from receipt_pdf import ride_lines, write_receipt
from renderers import make_exe
from test_order_match import CUSTOMER, SYSTEM, write_customer, write_system
from test_run_failures import FAKE_MMDC, needs_office, write
from test_slide_crop import build_deck, marker


def tree(folder):
    """Every file under folder with its bytes, and every folder."""
    return {p.relative_to(folder): p.read_bytes() if p.is_file() else None for p in sorted(folder.rglob("*"))}


def receipt_renamed_onto_the_report(tmp):
    write_receipt(tmp / "data" / "a.pdf", ride_lines())  # it would become receipt_0707_1514_225.pdf
    cfg = {"input_folder": "data", "output_file": "data/receipt_0707_1514_225.pdf"}
    write(tmp / "cfg.json", json.dumps({"config": cfg}))
    return ["page-weave", "-c", "cfg.json"], {}


def report_onto_the_configuration(tmp):
    write_receipt(tmp / "data" / "a.pdf", ride_lines())
    write(tmp / "taxi_receipt.pdf", json.dumps({"config": {"input_folder": "data", "output_folder": "."}}))
    return ["page-weave", "-c", "taxi_receipt.pdf"], {}


def order_match(customer, env=None, output_dir="out"):
    def make(tmp):
        write_system(tmp / "system.csv", SYSTEM)
        (tmp / customer).parent.mkdir(parents=True, exist_ok=True)
        write_customer(tmp / customer, CUSTOMER)
        section = {"system_data_path": "system.csv", "customer_data_path": customer, "output_dir": output_dir}
        write(tmp / "cfg.json", json.dumps({"config": section}))
        return ["order-match", "-c", "cfg.json"], {"env": env}

    make.__name__ = f"order_match_{customer.replace('/', '_')}_in_{output_dir.replace('/', '_')}"
    return make


def receipts_through_a_folder_not_made(tmp):
    write_receipt(tmp / "data" / "a.pdf", ride_lines())
    write(tmp / "cfg.json", json.dumps({"config": {"input_folder": "./data", "output_folder": "./data/none/.."}}))
    return ["page-weave", "-c", "cfg.json"], {}


def archive_onto(link):
    def make(tmp):
        for name in ("bundle_v1.zip", "bundle_v2.zip"):
            with zipfile.ZipFile(tmp / name, "w") as z:
                z.writestr("tool.exe", name)
        write(tmp / "config.yaml", f"download_link: {link}\ndocument1_file: bundle_v2.zip\n")
        return ["doc-shelf", "-c", "config.yaml"], {}

    make.__name__ = f"archive_{link}"
    return make


def index_onto_the_configuration(tmp):
    write(tmp / "guide.md", "# guide")
    write(tmp / "index.html", "document1_file: guide.md\n")  # a YAML configuration, oddly named
    return ["doc-shelf", "-c", "index.html"], {}


def index_onto_a_packed_file(tmp):
    write(tmp / "guide.md", "# guide")
    write(tmp / "notes.txt", "not listed, but packed")
    (tmp / "index.html").symlink_to("notes.txt")
    write(tmp / "config.yaml", "document1_file: guide.md\n")
    return ["doc-shelf", "-c", "config.yaml"], {}


def pages(*names):
    def make(tmp):
        (tmp / "bin").mkdir()
        make_exe(tmp / "bin" / "mmdc", FAKE_MMDC.format(python=sys.executable))
        for name in names:
            write(tmp / "in" / name, "graph TD" if name.endswith(".mmd") else "# page")
        write(tmp / "cfg.json", json.dumps({"config": {"input_folder": "in", "output_folder": "out"}}))
        return ["chartpress", "-c", "cfg.json"], {"env": {"PATH": f"{tmp / 'bin'}:/usr/bin:/bin"}}

    make.__name__ = "pages_of_" + "_".join(names)
    return make


def page_onto_its_picture(tmp):
    write(tmp / "a.md", "# page\n\n![pic](pic.png)\n")
    (tmp / "pic.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    (tmp / "a.html").symlink_to("pic.png")  # the page's path leads to the picture it embeds
    return ["notepress", "-f", "a.md"], {}


def drawing_onto_the_browser_set_up(tmp):
    args, options = pages("flow.mmd")(tmp)
    write(tmp / "out" / "flow.svg", '{"args": ["--no-sandbox"]}')  # the renderer's browser set-up
    section = {"input_folder": "in", "output_folder": "out", "puppeteer_config": "out/flow.svg"}
    write(tmp / "cfg.json", json.dumps({"config": section}))
    return args, options


def crop_onto(config, link_to_deck=False):
    def make(tmp):
        build_deck(tmp / "deck.pptx", [[marker(0.1, 0.1, 0.2, 0.2)]])
        write(tmp / config, "config:\n  scale_width: 960\n")
        if link_to_deck:
            (tmp / "img").mkdir(exist_ok=True)
            (tmp / "img" / "img1_slide1.gif").symlink_to("../deck.pptx")
        return ["slide-crop", "-c", config], {"env": {"TMPDIR": "/tmp"}}

    make.__name__ = "crop_onto_the_deck" if link_to_deck else "crop_onto_the_configuration"
    return make


def polished_onto_an_attachment(tmp):
    write(tmp / "report.md", "Subject: W1\n\nbody\n")
    write(tmp / "report_ai.md", "Subject: W0\n\nlast week's polished copy\n")
    write(tmp / "config_mail.yaml", "config:\n  groups:\n    g:\n      mail_to: boss@example.com\n")
    env = {"TIDEPOOL_DRAFTS_DIR": str(tmp / "drafts"), "TIDEPOOL_AGENT": "true", "TIDEPOOL_MAIL_PROGRAM": ""}
    args = ["draft-poster", "-c", "config_mail.yaml", "-g", "g", "-f", "report.md", "-a", "report_ai.md"]
    return args, {"env": env, "input": "2\n"}


@pytest.mark.parametrize(
    "make, said",
    [
        (
            receipt_renamed_onto_the_report,
            "The setting 'output_file' ('data/receipt_0707_1514_225.pdf') and the new name of the receipt 'a.pdf' "
            "in 'input_folder' ('data/receipt_0707_1514_225.pdf') are one file",
        ),
        (
            report_onto_the_configuration,
            "The setting 'output_file' ('./taxi_receipt.pdf') and the configuration file 'taxi_receipt.pdf' (-c)",
        ),
        (
            order_match("out/result.xlsx"),
            "The result workbook in 'output_dir' ('out/result.xlsx') and the setting 'customer_data_path'",
        ),
        (
            order_match("out/debug_data.xlsx", env={"TDE": "1"}),
            "The debug workbook (TDE=1) in 'output_dir' ('out/debug_data.xlsx') and the setting 'customer_data_path'",
        ),
        (
            order_match("out/result.xlsx", output_dir="out/new/.."),
            "The result workbook in 'output_dir' ('out/new/../result.xlsx') and the setting 'customer_data_path' "
            "('out/result.xlsx') are one file",
        ),
        (
            order_match("out/debug_data.xlsx", env={"TDE": "1"}, output_dir="out/new/.."),
            "The debug workbook (TDE=1) in 'output_dir' ('out/new/../debug_data.xlsx') and the setting "
            "'customer_data_path' ('out/debug_data.xlsx') are one file",
        ),
        (
            receipts_through_a_folder_not_made,
            "The setting 'output_folder' ('./data/none/..') steps back with '..' out of './data/none', a folder that "
            "does not exist",
        ),
        (
            archive_onto("bundle_v1.zip"),
            "The setting 'download_link' ('bundle_v1.zip') names a version of the setting 'document1_file' "
            "('bundle_v2.zip')",
        ),
        (
            archive_onto("BUNDLE_V2.zip"),
            "The setting 'download_link' ('BUNDLE_V2.zip') names a version of the setting 'document1_file'",
        ),
        (index_onto_the_configuration, "The index page ('index.html') and the configuration file ('index.html')"),
        (
            index_onto_a_packed_file,
            "The index page ('index.html') and the file 'notes.txt' ('./notes.txt') are one file",
        ),
        (pages("a.md", "a.mmd"), "The page of 'a.md' ('out/a.html') and the page of 'a.mmd' ('out/a.html')"),
        (pages("index.md"), "The page of 'index.md' ('out/index.html') and the index page ('out/index.html')"),
        (polished_onto_an_attachment, "and the attachment 'report_ai.md' ('report_ai.md') are one file"),
        (page_onto_its_picture, "The page of 'a.md' ('./a.html') and the picture 'pic.png' of 'a.md'"),
        (
            drawing_onto_the_browser_set_up,
            "The drawing of 'flow.mmd' ('out/flow.svg') and the setting 'puppeteer_config' ('out/flow.svg')",
        ),
        pytest.param(
            crop_onto("img/img1_slide1.gif"),
            "The crop image 'img1_slide1.gif' ('img/img1_slide1.gif') and the configuration file "
            "'img/img1_slide1.gif' ('img/img1_slide1.gif') are one file",
            marks=needs_office,
        ),
        pytest.param(
            crop_onto("config.yaml", link_to_deck=True),
            "The crop image 'img1_slide1.gif' ('img/img1_slide1.gif') and the presentation",
            marks=needs_office,
        ),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_an_output_that_is_an_input_is_refused_before_anything_is_touched(tmp_path, run_cli, make, said):
    args, options = make(tmp_path)
    before = tree(tmp_path)
    result = run_cli(*args, **{k: v for k, v in options.items() if v is not None})
    assert result.returncode == 1, result
    assert said in result.stdout + result.stderr, result
    assert tree(tmp_path) == before


def test_a_page_found_as_the_run_goes_never_replaces_an_earlier_one(tmp_path, run_cli):
    # a.md says it is version 2.0, so its page is a_2.0.html: the page a_2.0.md would get too.
    write(tmp_path / "a.md", "**Version:** 2.0\n\n# version two\n")
    write(tmp_path / "a_2.0.md", "# another document\n")
    result = run_cli("notepress", input="n\n1,2\n")
    assert result.returncode == 1, result
    assert (
        "The page of 'a_2.0.md' ('./a_2.0.html') and the page of 'a.md' ('./a_2.0.html') are one file" in result.stderr
    )
    assert result.stderr.rstrip().splitlines()[-1] == "Error: 共 2 個檔案中有 1 個未產生 HTML 頁面：a_2.0.md"
    assert "version two" in (tmp_path / "a_2.0.html").read_text(encoding="utf-8")
