"""slide-crop: slide selection, the preview, region cropping, marker regions, the export
contract, the job, the command line, and one full run through LibreOffice and pdftoppm."""

import logging
import os
import shutil
import signal
import sys
import textwrap

import pytest
from PIL import Image
from pptx import Presentation
from pptx.dml.color import RGBColor
from pptx.enum.shapes import MSO_SHAPE
from pptx.util import Emu

from conftest import assert_run_failed, processes_mentioning, run_and_signal, wait_until_gone
from tidepool import _powerpoint, slide_crop

WIDE = (12192000, 6858000)  # 16:9 slides, in EMU

needs_office = pytest.mark.skipif(
    not (shutil.which("soffice") and shutil.which("pdftoppm")),
    reason="LibreOffice (soffice) and pdftoppm are needed: scripts/install.sh --test installs them",
)


# ---------------------------------------------------------------- helpers


def build_deck(path, slides, size=WIDE, hidden=()):
    """slides: one list per slide of shapes (left, top, width, height as ratios, text, fill colour)."""
    prs = Presentation()
    prs.slide_width, prs.slide_height = Emu(size[0]), Emu(size[1])
    for number, shapes in enumerate(slides, start=1):
        slide = prs.slides.add_slide(prs.slide_layouts[6])
        for left, top, width, height, text, fill in shapes:
            box = (int(left * size[0]), int(top * size[1]), int(width * size[0]), int(height * size[1]))
            if fill:
                shape = slide.shapes.add_shape(MSO_SHAPE.RECTANGLE, *box)
                shape.fill.solid()
                shape.fill.fore_color.rgb = RGBColor.from_string(fill)
                shape.line.fill.background()
            else:
                shape = slide.shapes.add_textbox(*box)
            if text is not None:
                shape.text_frame.text = text
                if fill:  # the marker word in the fill colour, so the region stays one colour
                    for run in shape.text_frame.paragraphs[0].runs:
                        run.font.color.rgb = RGBColor.from_string(fill)
        if number in hidden:
            slide._element.set("show", "0")
    prs.save(path)
    return path


def marker(left, top, width, height, fill=None, text="crop_region"):
    return (left, top, width, height, text, fill)


class FakePowerPoint:
    """The presentation application as the job sees it; every slide exports as a flat image
    of the requested width, 16:9. Records each call; can fail on one slide's export."""

    def __init__(self, fail_on_slide=None, colour="blue", size=None):
        self.calls = []
        self.fail_on_slide = fail_on_slide
        self.colour = colour
        self.size = size  # a fixed image size in place of the one asked for

    def CreateObject(self, progid):
        self.calls.append(("CreateObject", progid))
        fake = self

        class Slide:
            def __init__(self, n):
                self.n = n

            def Export(self, path, filter_name, ScaleWidth):
                fake.calls.append(("Export", self.n, path, filter_name, ScaleWidth))
                if self.n == fake.fail_on_slide:
                    raise RuntimeError(f"export of slide {self.n} failed")
                Image.new("RGB", fake.size or (ScaleWidth, ScaleWidth * 9 // 16), fake.colour).save(path)

        class Pres:
            def Slides(self, n):
                return Slide(n)

            def Close(self):
                fake.calls.append(("Close",))

        class Opener:
            def Open(self, path):
                fake.calls.append(("Open", path))
                return Pres()

        class App:
            Presentations = Opener()

            def __setattr__(self, name, value):
                fake.calls.append(("set", name, value))

            def Quit(self):
                fake.calls.append(("Quit",))

        return App()

    def names(self):
        return [c[0] for c in self.calls]


@pytest.fixture
def fake_ppt(monkeypatch):
    fake = FakePowerPoint()
    monkeypatch.setattr(slide_crop, "client", fake)
    return fake


@pytest.fixture
def private_tmp(tmp_path, monkeypatch):
    """The system's temporary folder for this test, to see what is left in it."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    monkeypatch.setattr("tempfile.tempdir", None)
    return folder


def gifs(folder):
    return sorted(p.name for p in (folder / "img").glob("*.gif") if p.is_file()) if (folder / "img").exists() else []


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


# ---------------------------------------------------------------- settings


@pytest.mark.parametrize(
    "config, expected",
    [
        ({}, ("./", "all", "crop_region", "img", 4800, -40)),
        ({"config": {}}, ("./", "all", "crop_region", "img", 4800, -40)),
        ({"config": {"padding": 0}}, ("./", "all", "crop_region", "img", 4800, 0)),
        (
            {"config": {"scan_dir": "decks", "target_slides": 3, "search_keyword": "", "scale_width": 960}},
            ("decks", 3, "", os.path.join("decks", "img"), 960, -40),
        ),
    ],
)
def test_settings_and_their_defaults(config, expected):
    app = slide_crop.SlideCropApp(config)
    assert (
        app.scan_dir,
        app.target_slides,
        app.search_keyword,
        app.output_dir,
        app.scale_width,
        app.padding,
    ) == expected


@pytest.mark.parametrize(
    "config, message",
    [
        ({"config": None}, "'config' section of the configuration must be a mapping"),
        ({"config": {"scan_dir": 5}}, "The setting 'scan_dir' must be a folder path given as text, not int: 5"),
        (["config"], "The configuration must be a mapping"),
    ],
)
def test_unusable_settings_are_named(config, message):
    with pytest.raises(TypeError, match=message):
        slide_crop.SlideCropApp(config)


# ---------------------------------------------------------------- slide selection


@pytest.mark.parametrize(
    "target, total, expected, warnings",
    [
        (3, 10, [3], []),
        (12, 10, [], []),
        (0, 10, [], []),
        ("3", 10, [3], []),
        ("12", 10, [], ["⚠️ 頁碼 12 超出投影片總頁數範圍 (1~10)，已略過。"]),
        ("  ALL ", 3, [1, 2, 3], []),
        ("all", 0, [], []),
        ("4, 2,2 ,9", 5, [2, 4], ["⚠️ 頁碼 9 超出投影片總頁數範圍 (1~5)，已略過。"]),
        ("1,,3,", 5, [1, 3], []),
        ("1,Two,3", 5, [1, 3], ["⚠️ 無法解析的頁碼格式: 'two'，已略過。"]),
        ("2-5", 5, [], ["⚠️ 無法解析的頁碼格式: '2-5'，已略過。"]),
        ("all,3", 5, [3], ["⚠️ 無法解析的頁碼格式: 'all'，已略過。"]),
        (
            "0,-1,03,007",
            9,
            [3, 7],
            ["⚠️ 頁碼 0 超出投影片總頁數範圍 (1~9)，已略過。", "⚠️ 頁碼 -1 超出投影片總頁數範圍 (1~9)，已略過。"],
        ),
        (2.0, 5, [], ["⚠️ 無法解析的頁碼格式: '2.0'，已略過。"]),
        ("", 5, [], []),
        (" , ,", 5, [], []),
        ([3, 1], 5, [1, 3], []),
        (None, 5, [], ["⚠️ 無法解析的頁碼格式: 'none'，已略過。"]),
        (True, 5, [], ["⚠️ 無法解析的頁碼格式: 'true'，已略過。"]),
        ("99999999999999999999", 5, [], ["⚠️ 頁碼 99999999999999999999 超出投影片總頁數範圍 (1~5)，已略過。"]),
    ],
)
def test_slide_selection(caplog, target, total, expected, warnings):
    caplog.set_level(logging.INFO)
    assert slide_crop.SlideCropApp({}).parse_slide_indices(target, total) == expected
    assert warnings_of(caplog) == warnings


# ---------------------------------------------------------------- preview

PREVIEW_EXAMPLE = textwrap.dedent("""\
    # Image Preview

    本文件由 `slide_crop` 自動產生，供快速預覽所有產出的裁剪影像檔案。

    ```markdown
    <div style="margin:0 30px ; display: flex; justify-content: space-between; align-items: flex-start; gap: 20px; margin-bottom: 5px;" markdown="1">
    <div style="margin: 0px 60px; width: 40%;" markdown="1">

    </div>

    <div style="margin: 0px -20px; margin-right: auto; width: 40%;" markdown="1">

    </div>
    </div>
    ```

    #### img1_slide1.gif
    `![img1_slide1.gif](./img/img1_slide1.gif)`

    <div style="width: 50%;" markdown="1">

    ![img1_slide1.gif](./img/img1_slide1.gif)

    </div>

    #### img2_slide3.gif
    `![img2_slide3.gif](./img/img2_slide3.gif)`

    <div style="width: 50%;" markdown="1">

    ![img2_slide3.gif](./img/img2_slide3.gif)

    </div>
    """)


def test_preview_matches_the_worked_example():
    lines = slide_crop.generate_preview_content(
        [os.path.join("img", "img1_slide1.gif"), os.path.join("img", "img2_slide3.gif")]
    )
    text = "\n".join(lines)
    assert text == PREVIEW_EXAMPLE


def test_preview_without_slide_one_and_with_absolute_paths(tmp_path):
    text = "\n".join(slide_crop.generate_preview_content([str(tmp_path / "img" / "img1_slide2.gif")]))
    assert "```markdown" not in text
    assert text.startswith(
        "# Image Preview\n\n本文件由 `slide_crop` 自動產生，供快速預覽所有產出的裁剪影像檔案。\n\n#### img1_slide2.gif\n"
    )
    assert "![img1_slide2.gif](./img/img1_slide2.gif)" in text
    assert "```markdown" not in "\n".join(slide_crop.generate_preview_content(["IMG1_SLIDE1.GIF"]))
    assert slide_crop.generate_preview_content([]) == [
        "# Image Preview\n",
        "本文件由 `slide_crop` 自動產生，供快速預覽所有產出的裁剪影像檔案。\n",
    ]


# ---------------------------------------------------------------- region cropping


@pytest.fixture
def slide_png(tmp_path):
    """A 4800 × 2700 slide image: white, with a red block at x 1200..3600, y 1350..2025."""
    image = Image.new("RGB", (4800, 2700), "white")
    image.paste((255, 0, 0), (1200, 1350, 3600, 2025))
    path = tmp_path / "slide.png"
    image.save(path)
    return path


def crop(slide_png, targets, padding, start=1, slide=1, logger=None):
    out = slide_png.parent / "img"
    out.mkdir(exist_ok=True)
    return slide_crop.crop_slide_targets(
        full_slide_png=str(slide_png),
        targets=targets,
        output_dir=str(out),
        padding=padding,
        start_img_idx=start,
        slide_idx=slide,
        logger=logger,
    )


def colours(path):
    with Image.open(path) as im:
        assert im.format == "GIF"
        return im.size, sorted(c for _, c in im.convert("RGB").getcolors())


@pytest.mark.parametrize(
    "padding, size, inside",
    [
        (-40, (2320, 595), [(255, 0, 0)]),
        (0, (2400, 675), [(255, 0, 0)]),
        (20, (2440, 715), [(255, 0, 0), (255, 255, 255)]),
    ],
)
def test_region_box_follows_padding(slide_png, padding, size, inside):
    written, next_idx = crop(slide_png, [(0.25, 0.5, 0.5, 0.25, 0)], padding)
    assert next_idx == 2
    assert written == [os.path.join(str(slide_png.parent / "img"), "img1_slide1.gif")]
    assert colours(written[0]) == (size, inside)


def test_region_edges_are_clamped_and_inverted_edges_put_in_order(slide_png):
    written, next_idx = crop(
        slide_png,
        [(0.0, 0.0, 0.1, 0.1, 0), (0.9, 0.9, 0.1, 0.1, 1), (1200 / 4800, 0.5, 50 / 4800, 0.25, 2)],
        20,
        start=4,
        slide=2,
    )
    assert next_idx == 7
    assert [os.path.basename(p) for p in written] == ["img4_slide2.gif", "img5_slide2.gif", "img6_slide2.gif"]
    assert colours(written[0])[0] == (500, 290)  # x from 0, not -20
    assert colours(written[1])[0] == (500, 290)  # ends at the image's right and bottom edges
    # A 50-pixel marker with padding -40: edges 1240 and 1210 swap, a 30-pixel cut.
    assert crop(slide_png, [(1200 / 4800, 0.5, 50 / 4800, 0.25, 0)], -40)[0] and colours(
        slide_png.parent / "img" / "img1_slide1.gif"
    ) == ((30, 595), [(255, 0, 0)])


def test_a_failed_region_uses_up_its_number(slide_png, caplog):
    (slide_png.parent / "img" / "img6_slide2.gif").mkdir(parents=True)  # the second region cannot be saved
    region = (0.25, 0.5, 0.5, 0.25, 0)
    written, next_idx = crop(slide_png, [region, region, region], -40, start=5, slide=2)
    assert [os.path.basename(p) for p in written] == ["img5_slide2.gif", "img7_slide2.gif"]
    assert next_idx == 8
    assert "❌ 裁切第 2 頁區域 2 時發生錯誤: " in caplog.text
    assert not [p for p in (slide_png.parent / "img").iterdir() if p.name.endswith(".tmp")]


def test_an_empty_region_is_a_region_error(slide_png, caplog):
    written, next_idx = crop(slide_png, [(0.5, 0.5, 0.0, 0.25, 0)], 0)
    assert (written, next_idx) == ([], 2)
    assert "❌ 裁切第 1 頁區域 1 時發生錯誤: the region is empty after padding (0 × 675 pixels)" in caplog.text


def test_unreadable_slide_image_and_own_logger(tmp_path, caplog):
    bad = tmp_path / "bad.png"
    bad.write_text("not a picture")
    mine = logging.getLogger("mine")
    assert crop(bad, [(0, 0, 1, 1, 0)], 0, start=4, logger=mine) == ([], 4)
    [record] = caplog.records
    assert record.name == "mine" and record.getMessage().startswith(f"❌ 無法讀取投影片圖片 {bad}: ")
    assert crop(bad, [], 0, start=9) == ([], 9)


def test_padding_that_is_no_number_leaves_the_function(slide_png):
    with pytest.raises(TypeError, match="The setting 'padding' must be a number"):
        crop(slide_png, [(0.25, 0.5, 0.5, 0.25, 0)], "wide")


def test_an_existing_gif_is_replaced(slide_png):
    target = slide_png.parent / "img" / "img1_slide1.gif"
    target.parent.mkdir()
    target.write_bytes(b"old")
    crop(slide_png, [(0.25, 0.5, 0.5, 0.25, 0)], -40)
    assert colours(target)[0] == (2320, 595)


# ---------------------------------------------------------------- marker regions


def test_marker_regions(tmp_path, caplog):
    caplog.set_level(logging.INFO)
    ten = [marker(0.05 * i, 0.1, 0.05, 0.1, text=("crop_region" if i in (3, 7) else f"shape {i}")) for i in range(10)]
    deck = build_deck(
        tmp_path / "deck.pptx",
        [
            ten,
            [marker(0.5, 0, 0.5, 1, fill="0000FF")],
            [marker(0.1, 0.1, 0.2, 0.2, text="Crop_Region"), marker(0.8, 0.2, 0.4, 0.2, text="see crop_region here")],
            [marker(0.1, 0.1, 0.2, 0.2, text="plain"), marker(0.3, 0.3, 0.1, 0.1, text="")],
        ],
    )
    app = slide_crop.SlideCropApp({})
    regions = app.get_target_shapes_bbox_ratios(str(deck), 1, "crop_region")
    assert [r[4] for r in regions] == [3, 7]
    assert regions[0][:4] == pytest.approx((0.15, 0.1, 0.05, 0.1), abs=1e-6)
    assert "✅ 成功定位 2 個包含關鍵字 'crop_region' 的目標物件！" in caplog.text
    assert app.get_target_shapes_bbox_ratios(str(deck), 2, "crop_region") == [pytest.approx((0.5, 0.0, 0.5, 1.0, 0))]
    # Case counts; a word among others counts; a marker may reach beyond the right edge.
    [beyond] = app.get_target_shapes_bbox_ratios(str(deck), 3, "crop_region")
    assert beyond[4] == 1 and beyond[0] + beyond[2] == pytest.approx(1.2)
    # An empty keyword marks every shape with text.
    assert [r[4] for r in app.get_target_shapes_bbox_ratios(str(deck), 4, "")] == [0]
    with pytest.raises(ValueError, match="^在投影片中找不到任何包含關鍵字 'crop_region' 的物件！$"):
        app.get_target_shapes_bbox_ratios(str(deck), 4, "crop_region")
    with pytest.raises(IndexError, match="no slide 0"):
        app.get_target_shapes_bbox_ratios(str(deck), 0, "crop_region")


def test_keyword_in_tables_and_groups_is_not_a_marker(tmp_path):
    prs = Presentation()
    slide = prs.slides.add_slide(prs.slide_layouts[6])
    slide.shapes.add_table(1, 1, 0, 0, Emu(914400), Emu(914400)).table.cell(0, 0).text = "crop_region"
    group = slide.shapes.add_group_shape()
    group.shapes.add_textbox(0, 0, Emu(914400), Emu(914400)).text_frame.text = "crop_region"
    prs.save(tmp_path / "deck.pptx")
    with pytest.raises(ValueError, match="找不到任何包含關鍵字"):
        slide_crop.SlideCropApp({}).get_target_shapes_bbox_ratios(str(tmp_path / "deck.pptx"), 1, "crop_region")


@pytest.mark.parametrize("size", [WIDE, (9144000, 5143500)])
def test_right_half_is_half_whatever_the_slide_size(tmp_path, size):
    deck = build_deck(tmp_path / "deck.pptx", [[marker(0.5, 0, 0.5, 1)]], size=size)
    [(left, top, width, height, index)] = slide_crop.SlideCropApp({}).get_target_shapes_bbox_ratios(
        str(deck), 1, "crop_region"
    )
    assert (left, width) == pytest.approx((0.5, 0.5)) and index == 0


# ---------------------------------------------------------------- the export contract


def test_export_drives_the_application_once(tmp_path, monkeypatch, fake_ppt, caplog):
    caplog.set_level(logging.INFO)
    monkeypatch.chdir(tmp_path)
    deck = build_deck(tmp_path / "deck.pptx", [[]] * 5)
    app = slide_crop.SlideCropApp({"config": {"scale_width": 960}})
    assert app.export_slides_to_high_res_png("deck.pptx", [2, 5], "temp_full_slide_{idx}.png") == {
        2: "temp_full_slide_2.png",
        5: "temp_full_slide_5.png",
    }
    assert fake_ppt.calls == [
        ("CreateObject", "Powerpoint.Application"),
        ("set", "Visible", 1),
        ("Open", str(deck)),
        ("Export", 2, str(tmp_path / "temp_full_slide_2.png"), "PNG", 960),
        ("Export", 5, str(tmp_path / "temp_full_slide_5.png"), "PNG", 960),
        ("Close",),
        ("Quit",),
    ]
    lines = [r.getMessage() for r in caplog.records]
    assert lines == [
        "✅ 已將第 2 頁簡報匯出為高解析度全圖: temp_full_slide_2.png",
        "✅ 已將第 5 頁簡報匯出為高解析度全圖: temp_full_slide_5.png",
    ]


def test_a_failed_export_leaves_the_other_slides_and_still_closes_and_quits(tmp_path, monkeypatch, caplog):
    fake = FakePowerPoint(fail_on_slide=3)
    monkeypatch.setattr(slide_crop, "client", fake)
    build_deck(tmp_path / "deck.pptx", [[]] * 3)
    exported = slide_crop.SlideCropApp({}).export_slides_to_high_res_png(
        str(tmp_path / "deck.pptx"), [3, 1], str(tmp_path / "t_{idx}.png")
    )
    assert exported == {1: str(tmp_path / "t_1.png")}
    assert "❌ 第 3 頁簡報匯出失敗: export of slide 3 failed" in caplog.text
    assert fake.names()[-4:] == ["Export", "Export", "Close", "Quit"]


# ---------------------------------------------------------------- the job


def three_slide_deck(folder):
    return build_deck(
        folder / "deck.pptx",
        [
            [marker(0.25, 0.5, 0.5, 0.25)],
            [marker(0.1, 0.1, 0.2, 0.2, text="nothing to see")],
            [marker(0.5, 0, 0.5, 1)],
        ],
    )


def run_job(folder, **settings):
    return slide_crop.SlideCropApp({"config": {"scan_dir": str(folder), **settings}}).run()


def test_job_crops_every_marked_slide_and_writes_the_preview(tmp_path, monkeypatch, fake_ppt, private_tmp, caplog):
    caplog.set_level(logging.INFO)
    monkeypatch.chdir(tmp_path)
    three_slide_deck(tmp_path)
    users_file = tmp_path / "temp_full_slide_1.png"  # the user's own file of that name stays as it is
    users_file.write_bytes(b"mine")

    assert run_job(tmp_path) == (True, "SlideCrop executed successfully. Processed 2 target images.")
    assert gifs(tmp_path) == ["img1_slide1.gif", "img2_slide3.gif"]
    assert "❌ 處理第 2 頁時發生錯誤: 在投影片中找不到任何包含關鍵字 'crop_region' 的物件！" in caplog.text
    assert "✅ 🎯 預計處理投影片頁碼: [1, 2, 3]" in caplog.text
    preview = (tmp_path / "img_preview.md").read_text(encoding="utf-8")
    assert "```markdown" in preview and "![img2_slide3.gif](./img/img2_slide3.gif)" in preview
    assert users_file.read_bytes() == b"mine"
    assert list(private_tmp.iterdir()) == []  # the private folder of slide images is gone
    exports = [c for c in fake_ppt.calls if c[0] == "Export"]
    assert all(os.path.dirname(c[2]).startswith(str(private_tmp)) for c in exports)


def test_job_counts_attempted_regions_and_keeps_numbers_of_failed_ones(tmp_path, fake_ppt):
    build_deck(
        tmp_path / "deck.pptx",
        [
            [marker(0.1, 0.1, 0.2, 0.2), marker(0.5, 0.5, 0.2, 0.2)],
            [marker(0.1, 0.1, 0.2, 0.2)],
        ],
    )
    (tmp_path / "img" / "img2_slide1.gif").mkdir(parents=True)
    ok, message = run_job(tmp_path, target_slides="2,1")
    assert (ok, message) == (False, "1 of 3 crops failed: img2_slide1.gif")
    assert gifs(tmp_path) == ["img1_slide1.gif", "img3_slide2.gif"]
    assert (tmp_path / "img_preview.md").read_text(encoding="utf-8").count("#### ") == 2


def test_a_slide_whose_marker_search_fails_fails_the_run_and_the_other_crops_stay(tmp_path, fake_ppt):
    three_slide_deck(tmp_path)  # slide 2 has no marker: skipped, which is no failure

    class BrokenShapes(slide_crop.SlideCropApp):
        def get_target_shapes_bbox_ratios(self, pptx_path, slide_index, keyword):
            if slide_index == 3:
                raise OSError("the shape table cannot be read")
            return super().get_target_shapes_bbox_ratios(pptx_path, slide_index, keyword)

    ok, message = BrokenShapes({"config": {"scan_dir": str(tmp_path)}}).run()
    assert (ok, message) == (False, "1 of 3 slides failed: slide 3")
    assert gifs(tmp_path) == ["img1_slide1.gif"]
    assert "img1_slide1.gif" in (tmp_path / "img_preview.md").read_text(encoding="utf-8")


def test_job_without_any_marker_writes_no_preview(tmp_path, fake_ppt):
    build_deck(tmp_path / "deck.pptx", [[marker(0.1, 0.1, 0.2, 0.2, text="x")]])
    (tmp_path / "img_preview.md").write_text("earlier run", encoding="utf-8")
    assert run_job(tmp_path) == (True, "SlideCrop executed successfully. Processed 0 target images.")
    assert gifs(tmp_path) == []
    assert (tmp_path / "img_preview.md").read_text(encoding="utf-8") == "earlier run"


def test_job_stops_before_the_export(tmp_path, fake_ppt, caplog):
    assert run_job(tmp_path) == (False, "未選取任何有效簡報檔案，結束執行。")
    three_slide_deck(tmp_path)
    assert run_job(tmp_path, target_slides="7, 9") == (False, "沒有指定任何有效的投影片頁碼，結束執行。")
    assert fake_ppt.calls == []
    assert not (tmp_path / "img").exists()
    assert "⚠️ 未選取任何有效簡報檔案，結束執行。" in caplog.text


def test_a_slide_whose_export_fails_fails_alone_and_leaves_no_slide_images(tmp_path, monkeypatch, private_tmp, caplog):
    fake = FakePowerPoint(fail_on_slide=3)
    monkeypatch.setattr(slide_crop, "client", fake)
    build_deck(tmp_path / "deck.pptx", [[marker(0.25, 0.5, 0.5, 0.25)]] * 3)
    assert run_job(tmp_path) == (False, "1 of 3 slides failed: slide 3")
    assert "❌ 第 3 頁簡報匯出失敗: export of slide 3 failed" in caplog.text
    assert list(private_tmp.iterdir()) == []
    assert gifs(tmp_path) == ["img1_slide1.gif", "img2_slide2.gif"]


def test_unwritable_preview_is_a_warning(tmp_path, fake_ppt, caplog):
    three_slide_deck(tmp_path)
    (tmp_path / "img_preview.md").mkdir()
    ok, _ = run_job(tmp_path, target_slides=1)
    assert ok
    assert any(w.startswith(f"⚠️ 預覽文件無法寫入: {tmp_path / 'img_preview.md'}") for w in warnings_of(caplog))


def test_unreadable_presentation_is_a_run_error(tmp_path, fake_ppt):
    (tmp_path / "broken.pptx").write_text("not a deck")
    ok, message = run_job(tmp_path)
    assert not ok and message.startswith("運行發生全域錯誤: ")


def test_interruption_still_removes_the_slide_images(tmp_path, fake_ppt, private_tmp):
    three_slide_deck(tmp_path)
    app = slide_crop.SlideCropApp({"config": {"scan_dir": str(tmp_path)}})

    def interrupted(*args):
        raise KeyboardInterrupt

    app.get_target_shapes_bbox_ratios = interrupted
    with pytest.raises(KeyboardInterrupt):
        app.run()
    assert list(private_tmp.iterdir()) == []


@pytest.mark.parametrize("width", [40000, 99, 10001, 0, -4800, 4800.5, "4800px", "", True, None, [4800]])
def test_export_width_out_of_range_is_refused_before_anything_runs(tmp_path, fake_ppt, caplog, width):
    three_slide_deck(tmp_path)
    earlier = tmp_path / "img" / "img1_slide1.gif"
    earlier.parent.mkdir()
    earlier.write_bytes(b"earlier good crop")
    ok, message = run_job(tmp_path, scale_width=width)
    assert not ok and message == (
        f"The setting 'scale_width' must be a whole number of pixels from 100 to 10000, not {width!r}"
    )
    assert f"❌ {message}" in caplog.text
    assert fake_ppt.calls == []  # nothing chosen, opened or converted
    assert earlier.read_bytes() == b"earlier good crop"
    with pytest.raises(ValueError, match="'scale_width'"):
        slide_crop.SlideCropApp({"config": {"scale_width": width}}).export_slides_to_high_res_png(
            str(tmp_path / "deck.pptx"), [1], str(tmp_path / "t_{idx}.png")
        )
    assert fake_ppt.calls == []


@pytest.mark.parametrize("width, asked", [("2400", 2400), (" 960 ", 960), ("１００", 100), (4800.0, 4800)])
def test_export_width_given_as_text_or_whole_float_is_that_number(tmp_path, fake_ppt, width, asked):
    three_slide_deck(tmp_path)
    ok, _ = run_job(tmp_path, scale_width=width, target_slides="1")
    assert ok and gifs(tmp_path) == ["img1_slide1.gif"]
    assert [c[4] for c in fake_ppt.calls if c[0] == "Export"] == [asked]


def test_slide_image_of_another_width_fails_its_slide_and_keeps_the_earlier_crop(tmp_path, monkeypatch, caplog):
    """pdftoppm's answer to a page it cannot allocate: a tiny black image and success."""
    fake = FakePowerPoint(size=(80, 80), colour="black")
    monkeypatch.setattr(slide_crop, "client", fake)
    three_slide_deck(tmp_path)
    earlier = tmp_path / "img" / "img1_slide1.gif"
    earlier.parent.mkdir()
    Image.new("RGB", (40, 20), "blue").save(earlier)
    before = earlier.read_bytes()
    ok, message = run_job(tmp_path, scale_width=4000)
    assert "❌ 處理第 1 頁時發生錯誤: 匯出的投影片圖片為 80×80 像素，不是要求的寬度 4000 像素，不予使用" in caplog.text
    assert "❌ 處理第 3 頁時發生錯誤: 匯出的投影片圖片為 80×80" in caplog.text
    assert (ok, message) == (False, "3 of 3 slides failed: slide 1, slide 2, slide 3")
    assert earlier.read_bytes() == before and gifs(tmp_path) == ["img1_slide1.gif"]
    assert not (tmp_path / "img_preview.md").exists()


# ---------------------------------------------------------------- command line


def test_help_lists_options_and_examples(run_cli):
    result = run_cli("slide-crop", "--help")
    assert result.returncode == 0
    out = result.stdout
    assert "Convert PPTX slides containing target keyword into cropped GIF/images." in out
    assert "-d, --dir, --scan-dir DIRECTORY" in out
    lines = out.splitlines()
    at = lines.index("    5. Run with default settings (Direct mode):")
    assert lines[at + 1] == "       tide-pool slide-crop"
    assert lines[lines.index("  Examples:") + 1] == "    1. Generate config template:"


@pytest.mark.parametrize(
    "files, args, answer, status, message",
    [
        ({}, ["-c", ""], "", 1, "Error: Please provide a YAML file path using --config or choose one from the list."),
        ({"settings.yaml": "config: {}\n"}, ["-c"], "", 1, "Error: Please provide a YAML file path"),
        (
            {"config_a.yaml": "config: {}\n", "config_b.yml": "config: {}\n"},
            ["-c"],
            "\n",
            1,
            "Error: Please provide a YAML file path",
        ),
        ({}, ["-c", "missing.yaml"], "", 1, "Error: Config file 'missing.yaml' does not exist."),
        ({"c.yaml": "config:\n"}, ["-c", "c.yaml"], "", 1, "Error: The 'config' section of the configuration is empty"),
        (
            {"c.yaml": "config: 42\n"},
            ["-c", "c.yaml"],
            "",
            1,
            "Error: The 'config' section of the configuration must be a mapping of settings, not int.",
        ),
        (
            {"c.yaml": "config:\n  scan_dir: 7\n"},
            ["-c", "c.yaml"],
            "",
            1,
            "The setting 'scan_dir' must be a folder path",
        ),
        ({}, ["-d", "missing"], "", 2, "does not exist"),
        ({"file.txt": "x"}, ["-d", "file.txt"], "", 2, "is a file"),
        ({}, ["--bogus"], "", 2, "No such option '--bogus'"),
        ({}, [], "", 1, "❌ Error: 未選取任何有效簡報檔案，結束執行。"),
    ],
)
def test_configuration_choice_and_errors(run_cli, tmp_path, files, args, answer, status, message):
    for name, text in files.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    result = run_cli("slide-crop", *args, input=answer)
    assert result.returncode == status, result
    assert message in result.stderr
    assert "Traceback" not in result.stderr


def test_single_config_file_is_taken_and_dir_overrides_scan_dir(run_cli, tmp_path):
    (tmp_path / "config_slides.yml").write_text("other: 1\n", encoding="utf-8")
    (tmp_path / "decks").mkdir()
    result = run_cli("slide-crop", "-c", "-d", "decks")
    assert result.returncode == 1, result
    assert "💬 偵測到僅有單一設定檔，已自動選用：" in result.stderr and "config_slides.yml" in result.stderr
    assert "Starting SlideCrop process in 'decks'" in result.stderr
    # Two files: the prompt line, then the chooser.
    (tmp_path / "config_two.yaml").write_text("config: {}\n", encoding="utf-8")
    result = run_cli("slide-crop", "-c", "-d", "decks", input="2\n")
    assert "--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---" in result.stdout
    assert "已載入設定檔" in result.stderr and "config_two.yaml" in result.stderr


@pytest.mark.parametrize("value, debug", [("1", True), ("true", False)])
def test_debug_follows_pycli_debug_exactly(run_cli, value, debug):
    result = run_cli("slide-crop", env={"PYCLI_DEBUG": value})
    assert result.returncode == 1
    stamped = [line for line in result.stderr.splitlines() if "[WARNING] SlideCrop:" in line]
    assert stamped and all(line.startswith("[WARNING]") is not debug for line in stamped)


# ---------------------------------------------------------------- the real exporter


@needs_office
def test_full_run_through_libreoffice_and_pdftoppm(run_cli, tmp_path):
    """Slide 2 is hidden: it still has its page, so slide 3's region comes from slide 3."""
    build_deck(
        tmp_path / "deck.pptx",
        [
            [(0.5, 0, 0.5, 1, None, "FF0000"), marker(0.5, 0, 0.5, 1, fill="0000FF")],
            [(0, 0, 1, 1, None, "FF0000")],
            [marker(0.1, 0.2, 0.3, 0.3, fill="00FF00")],
        ],
        hidden={2},
    )
    (tmp_path / "config.yaml").write_text("config:\n  scale_width: 960\n  padding: -10\n", encoding="utf-8")
    (tmp_path / "tmp").mkdir()
    result = run_cli("slide-crop", "-c", "config.yaml", env={"TMPDIR": str(tmp_path / "tmp")})
    assert result.returncode == 0, result
    assert result.stdout.strip() == "✅ Done: SlideCrop executed successfully. Processed 2 target images."
    assert gifs(tmp_path) == ["img1_slide1.gif", "img2_slide3.gif"]
    for name, size, colour in [
        ("img1_slide1.gif", (460, 520), (0, 0, 255)),
        ("img2_slide3.gif", (268, 142), (0, 255, 0)),
    ]:
        with Image.open(tmp_path / "img" / name) as im:
            assert im.format == "GIF"
            assert abs(im.size[0] - size[0]) <= 1 and abs(im.size[1] - size[1]) <= 1
            counts = sorted(im.convert("RGB").getcolors(im.size[0] * im.size[1]), reverse=True)
            assert counts[0][1] == colour and counts[0][0] > 0.97 * im.size[0] * im.size[1]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["config.yaml", "deck.pptx", "img", "img_preview.md", "tmp"]
    assert list((tmp_path / "tmp").iterdir()) == []


@needs_office
def test_rendering_application_members(tmp_path):
    deck = build_deck(tmp_path / "deck.pptx", [[(0, 0, 1, 1, None, "00FF00")], []], size=(9144000, 6858000), hidden={1})
    app = _powerpoint.CreateObject("PowerPoint.Application")
    app.Visible = 1
    pres = app.Presentations.Open(str(deck))
    assert pres.Slides.Count == 2
    pres.Slides(1).Export(str(tmp_path / "one.png"), "PNG", ScaleWidth=320)
    with Image.open(tmp_path / "one.png") as im:
        assert im.size == (320, 240)
        assert im.convert("RGB").getpixel((160, 120)) == (0, 255, 0)
    with pytest.raises(IndexError, match="no slide 3"):
        pres.Slides(3)
    with pytest.raises(ValueError, match="slides are exported as PNG"):
        pres.Slides(2).Export(str(tmp_path / "two.jpg"), "JPG", ScaleWidth=320)
    with pytest.raises(ValueError, match="ScaleWidth must be a positive number"):
        pres.Slides(2).Export(str(tmp_path / "two.png"), "PNG", ScaleWidth=0)
    pres.Close()
    with pytest.raises(_powerpoint.PowerPointError, match="has been closed"):
        pres.Slides(2).Export(str(tmp_path / "two.png"), "PNG", ScaleWidth=320)
    app.Quit()
    with pytest.raises(_powerpoint.PowerPointError, match="has quit"):
        app.Presentations.Open(str(deck))


def test_rendering_application_names_what_is_missing(tmp_path, monkeypatch):
    deck = build_deck(tmp_path / "deck.pptx", [[]])
    monkeypatch.setenv("PATH", str(tmp_path))
    app = _powerpoint.CreateObject("PowerPoint.Application")
    with pytest.raises(_powerpoint.PowerPointError, match="'soffice' was not found on the PATH"):
        app.Presentations.Open(str(deck))
    with pytest.raises(FileNotFoundError, match="does not exist"):
        app.Presentations.Open(str(tmp_path / "nope.pptx"))
    with pytest.raises(_powerpoint.PowerPointError, match="Only 'PowerPoint.Application'"):
        _powerpoint.CreateObject("Outlook.Application")


def fake_program(folder, name, body):
    """A program `name` in `folder` running the Python text `body` (sys.argv as given)."""
    folder.mkdir(exist_ok=True)
    path = folder / name
    path.write_text(f"#!{sys.executable}\n" + textwrap.dedent(body), encoding="utf-8")
    path.chmod(0o755)
    return folder


def run_and_interrupt(folder, env, ready, sig=signal.SIGINT):
    """Runs slide-crop in `folder`, sends `sig` (Ctrl-C by default) once ready() holds, returns (status, stderr)."""
    status, _, err = run_and_signal(["slide-crop"], folder, lambda _: ready(), sig, env=env)
    return status, err


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


@needs_office
def test_black_render_is_refused_and_the_earlier_crop_stays(run_cli, tmp_path):
    build_deck(tmp_path / "deck.pptx", [[marker(0.5, 0, 0.5, 1, fill="0000FF")]])
    earlier = tmp_path / "img" / "img1_slide1.gif"
    earlier.parent.mkdir()
    Image.new("RGB", (40, 20), "blue").save(earlier)
    before = earlier.read_bytes()
    bin_dir = fake_program(
        tmp_path / "bin",
        "pdftoppm",
        """
        import sys
        from PIL import Image
        Image.new("RGB", (80, 80), "black").save(sys.argv[-1] + ".png")
        print("Bogus memory allocation size", file=sys.stderr)
    """,
    )
    (tmp_path / "tmp").mkdir()
    result = run_cli(
        "slide-crop", env={"PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}", "TMPDIR": str(tmp_path / "tmp")}
    )
    assert result.returncode == 1, result
    assert "rendered slide 1 of" in result.stderr and "as 80×80 pixels instead of 4800×2700" in result.stderr
    assert "Bogus memory allocation size" in result.stderr
    assert earlier.read_bytes() == before and gifs(tmp_path) == ["img1_slide1.gif"]
    assert list((tmp_path / "tmp").iterdir()) == []


# Stand-ins for LibreOffice and pdftoppm: the deck becomes a PDF of one blank page per slide,
# and each page an image of the size asked for, except slide 2, which fails as `FAILS` says.
FAKE_SOFFICE = """
import os, sys
from pptx import Presentation
from pypdf import PdfWriter
args = sys.argv[1:]
outdir, deck = args[args.index("--outdir") + 1], args[-1]
pdf = PdfWriter()
for _ in Presentation(deck).slides:
    pdf.add_blank_page(width=960, height=540)
os.makedirs(outdir, exist_ok=True)
pdf.write(os.path.join(outdir, os.path.splitext(os.path.basename(deck))[0] + ".pdf"))
"""

FAKE_PDFTOPPM = """
import os, signal, sys
from PIL import Image
args = sys.argv[1:]
page, root = args[args.index("-f") + 1], args[-1]
size = (int(args[args.index("-scale-to-x") + 1]), int(args[args.index("-scale-to-y") + 1]))
if page == "2":
    how = {how!r}
    print("trouble on page 2", file=sys.stderr)
    if how == "exit":
        sys.exit(99)
    if how == "killed":
        os.kill(os.getpid(), signal.SIGKILL)
    if how == "garbage":
        open(root + ".png", "wb").write(b"no picture at all")
    if how == "wrong width":
        Image.new("RGB", (80, 80), "black").save(root + ".png")
    sys.exit(0)  # success all the same
Image.new("RGB", size, "blue").save(root + ".png")
"""


@pytest.mark.parametrize(
    "how, why",
    [
        ("exit", "(exit status 99): trouble on page 2"),
        ("killed", "(signal 9): trouble on page 2"),
        ("exit status 0 and no image", "wrote no usable PNG image for slide 2"),
        ("garbage", "wrote no usable PNG image for slide 2"),
        ("wrong width", "as 80×80 pixels instead of 960×540"),
    ],
)
def test_a_slide_whose_image_fails_fails_alone_and_the_others_are_cut(run_cli, tmp_path, how, why):
    build_deck(tmp_path / "deck.pptx", [[marker(0.5, 0, 0.5, 1, fill="0000FF")]] * 3)
    earlier = tmp_path / "img" / "img2_slide2.gif"
    earlier.parent.mkdir()
    earlier.write_bytes(b"an earlier run's crop")
    bin_dir = fake_program(tmp_path / "bin", "soffice", FAKE_SOFFICE)
    fake_program(bin_dir, "pdftoppm", FAKE_PDFTOPPM.format(how=how))
    (tmp_path / "config.yaml").write_text("config:\n  scale_width: 960\n", encoding="utf-8")
    (tmp_path / "tmp").mkdir()
    env = {"PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}", "TMPDIR": str(tmp_path / "tmp")}
    result = run_cli("slide-crop", "-c", "config.yaml", env=env)
    assert_run_failed(result, "stderr", "❌ Error: 1 of 3 slides failed: slide 2")
    assert "第 2 頁簡報匯出失敗: pdftoppm" in result.stderr and why in result.stderr
    assert gifs(tmp_path) == ["img1_slide1.gif", "img2_slide2.gif", "img2_slide3.gif"]
    assert earlier.read_bytes() == b"an earlier run's crop"
    preview = (tmp_path / "img_preview.md").read_text(encoding="utf-8")
    assert "img1_slide1.gif" in preview and "img2_slide3.gif" in preview and "slide2" not in preview
    assert list((tmp_path / "tmp").iterdir()) == []


@needs_office
def test_slides_rendered_together_match_one_by_one_in_order_and_name(tmp_path):
    colours = ["FF0000", "00FF00", "0000FF", "FFFF00", "00FFFF"]
    deck = build_deck(tmp_path / "deck.pptx", [[(0, 0, 1, 1, None, c)] for c in colours], size=(9144000, 6858000))
    app = _powerpoint.CreateObject("PowerPoint.Application")
    pres = app.Presentations.Open(str(deck))
    order = [4, 1, 5, 2, 3]
    together = [tmp_path / f"together_{n}.png" for n in order]
    pres.ExportSlides(order, [str(p) for p in together], "PNG", ScaleWidth=320)
    for n, path in zip(order, together, strict=True):
        one = tmp_path / f"one_{n}.png"
        pres.Slides(n).Export(str(one), "PNG", ScaleWidth=320)
        assert path.read_bytes() == one.read_bytes()
        with Image.open(path) as im:
            assert im.size == (320, 240)
            assert im.convert("RGB").getpixel((160, 120)) == tuple(bytes.fromhex(colours[n - 1]))
    with pytest.raises(ValueError, match="one file name per slide"):
        pres.ExportSlides([1, 2], [str(tmp_path / "x.png")], "PNG", ScaleWidth=320)
    with pytest.raises(IndexError, match="no slide 6"):
        pres.ExportSlides([1, 6], [str(tmp_path / "a.png"), str(tmp_path / "b.png")], "PNG", ScaleWidth=320)
    assert not (tmp_path / "a.png").exists()
    app.Quit()


# Ctrl-C, a service manager's SIGTERM and a closed terminal's SIGHUP end a run alike; the
# signal reaches tide-pool alone, never the programs it started in sessions of their own.
SIGNALS = [(signal.SIGINT, (1, 130)), (signal.SIGTERM, (143,)), (signal.SIGHUP, (129,))]


@needs_office
@pytest.mark.parametrize("sig, statuses", SIGNALS, ids=lambda v: getattr(v, "name", ""))
def test_a_signal_during_conversion_ends_office_and_leaves_nothing_in_the_temporary_folder(tmp_path, sig, statuses):
    build_deck(tmp_path / "deck.pptx", [[marker(0.5, 0, 0.5, 1)]] * 3)
    tmp = tmp_path / "tmp"
    tmp.mkdir()

    def office_is_writing():  # LibreOffice's own temporary files have appeared in its private TMPDIR
        return any(any(p.iterdir()) for p in tmp.glob("tidepool-slides-*/tmp") if p.is_dir())

    status, err = run_and_interrupt(tmp_path, {"TMPDIR": str(tmp)}, office_is_writing, sig)
    assert status in statuses, err
    assert wait_until_gone(processes_mentioning(str(tmp))) == []  # LibreOffice ran with its profile in there
    assert list(tmp.iterdir()) == []
    assert not (tmp_path / "img").exists() or gifs(tmp_path) == []


@needs_office
@pytest.mark.parametrize("sig, statuses", SIGNALS, ids=lambda v: getattr(v, "name", ""))
def test_a_signal_during_rendering_ends_and_reaps_the_renderers(tmp_path, sig, statuses):
    build_deck(tmp_path / "deck.pptx", [[marker(0.5, 0, 0.5, 1)]] * 3)
    tmp, pids = tmp_path / "tmp", tmp_path / "pids"
    tmp.mkdir()
    pids.mkdir()
    bin_dir = fake_program(
        tmp_path / "bin",
        "pdftoppm",
        f"""
        import os, time
        open(os.path.join({str(pids)!r}, str(os.getpid())), "w").close()
        time.sleep(600)
    """,
    )
    status, err = run_and_interrupt(
        tmp_path,
        {"TMPDIR": str(tmp), "PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}"},
        lambda: any(pids.iterdir()),
        sig,
    )
    assert status in statuses, err
    started = [int(p.name) for p in pids.iterdir()]
    assert started and not any(alive(pid) for pid in started)
    assert list(tmp.iterdir()) == []
