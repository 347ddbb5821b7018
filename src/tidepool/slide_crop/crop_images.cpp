// The stages after the export: cutting the marked regions out of a slide image into
// numbered GIF files, and the Markdown preview of all GIF files of a run.
#include <cmath>

#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/text.hpp"
#include "tidepool/slide_crop/slide_crop.hpp"

using namespace pybind11::literals;

namespace slide_crop {

namespace {

using tp::raise;

// A real number of the configuration or a region (an int or a float, not a truth value).
double real(const py::handle& value, const char* what) {
  // bool is refused by hand because Python's bool is a subclass of int and so passes the
  // numbers.Real check; any other Real, such as a Fraction or a NumPy float, is accepted.
  if (py::isinstance<py::bool_>(value) || !py::isinstance(value, tp::mod("numbers").attr("Real"))) {
    raise(PyExc_TypeError, std::string(what) + " must be a number, not " +
                               tp::str(py::type::of(value).attr("__name__")) + ": " + tp::str(py::repr(value)));
  }
  // Going through Python's float() turns any accepted Real into a double, so an int ratio such as
  // 1 becomes 1.0.
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// The integer part of a pixel position, cut toward zero.
long long trunc_pixels(double value) {
  // NaN and infinity are refused, and the 1e15 bound keeps the later cast inside long long's
  // range.
  if (!std::isfinite(value) || std::fabs(value) > 1e15) {
    raise(PyExc_ValueError, "a region lies too far outside the slide to be cut: " + std::to_string(value) + " pixels");
  }
  // Cutting toward zero means 2.9 gives 2 and -0.7 gives 0, so a small negative position does not
  // round to -1.
  return static_cast<long long>(std::trunc(value));
}

// A GIF holds at most 256 colours: the crop gets its own palette (median cut, no
// dithering, so flat slide colours stay exact); transparency is laid on white, as on a slide.
py::object as_gif_image(const py::object& crop) {
  py::module_ Image = module_attr("Image");
  std::string mode = tp::str(crop.attr("mode"));
  py::object rgb;
  // Modes with an alpha channel, and palette images with a transparency key, are flattened onto a
  // white RGB canvas using their alpha as the paste mask. Without this, transparent pixels would
  // take whatever colour they hide.
  if (mode == "RGBA" || mode == "LA" || mode == "PA" || (mode == "P" && crop.attr("info").contains("transparency"))) {
    py::object rgba = crop.attr("convert")("RGBA");
    rgb = Image.attr("new")("RGB", rgba.attr("size"), "white");
    rgb.attr("paste")(rgba, "mask"_a = rgba.attr("getchannel")("A"));
  } else if (mode == "RGB") {
    rgb = crop;
  } else {
    rgb = crop.attr("convert")("RGB");
  }
  return rgb.attr("quantize")("colors"_a = 256, "method"_a = Image.attr("Quantize").attr("MEDIANCUT"),
                              "dither"_a = Image.attr("Dither").attr("NONE"));
}

}  // namespace

py::tuple crop_slide_targets(const py::object& full_slide_png, const py::list& targets, const py::object& output_dir,
                             const py::object& padding, const py::object& start_img_idx, const py::object& slide_idx,
                             const py::object& logger) {
  py::object lg = logger.is_none() ? module_attr("log") : logger;
  auto say = [&](const char* level, const std::string& msg) { lg.attr(level)(py::str(msg)); };
  const std::string slide = tp::str(slide_idx);
  py::module_ Image = module_attr("Image");

  // The slide image, read whole into memory so that the file is not held open.
  py::object image = py::none();
  long long W = 0, H = 0;
  // guarded returns false when the first lambda raised; the second lambda then only logs the error
  // text.
  bool opened = tp::guarded(
      [&] {
        image = Image.attr("open")(full_slide_png);
        try {
          image.attr("load")();
          py::tuple size = image.attr("size");
          W = size[0].cast<long long>();
          H = size[1].cast<long long>();
        } catch (py::error_already_set&) {
          // The file was opened but not loaded, so it is closed here before the error goes on to
          // guarded.
          image.attr("close")();
          throw;
        }
      },
      [&](const std::string& err) {
        say("error", "❌ 無法讀取投影片圖片 " + tp::shown_name(full_slide_png) + ": " + err);
      });
  // No number is used when the image cannot be read, so the caller's next number stays
  // start_img_idx.
  if (!opened) return py::make_tuple(py::list(), start_img_idx);

  py::list written;
  long long current = 0;
  try {
    current = start_img_idx.cast<long long>();
    py::object folder = tp::mod("pathlib").attr("Path")(output_dir);
    long long r = 0;
    for (auto target : targets) {
      ++r;
      // A region whose first four items are not numbers raises out of the loop to the outer catch.
      // That ends the whole slide, not just the one region.
      py::sequence region = py::reinterpret_borrow<py::sequence>(target);
      double left = real(region[0], "The left ratio of a region");
      double top = real(region[1], "The top ratio of a region");
      double width = real(region[2], "The width ratio of a region");
      double height = real(region[3], "The height ratio of a region");

      std::string out =
          tp::str(folder.attr("__truediv__")("img" + std::to_string(current) + "_slide" + slide + ".gif"));
      // A number is used even when the crop fails. For example, with start 5 and three regions
      // where the second fails, img5 and img7 are written and 8 is returned.
      ++current;  // the number is used up before anything is cut

      // Padding is added to each edge, so a negative value shrinks the box. With W=4800,
      // left=0.25, width=0.5 and pad=-40, x1=1240 and x2=3560.
      long long pad = static_cast<long long>(std::nearbyint(real(padding, "The setting 'padding'")));
      long long x1 = std::max(0LL, trunc_pixels(left * static_cast<double>(W)) - pad);
      long long y1 = std::max(0LL, trunc_pixels(top * static_cast<double>(H)) - pad);
      long long x2 = std::min(W, trunc_pixels((left + width) * static_cast<double>(W)) + pad);
      long long y2 = std::min(H, trunc_pixels((top + height) * static_cast<double>(H)) + pad);
      // A negative padding larger than half a region, or a negative size ratio, can leave the
      // bounds crossed; swapping them keeps the crop box ordered for Pillow.
      if (x1 > x2) std::swap(x1, x2);
      if (y1 > y2) std::swap(y1, y2);

      tp::guarded(
          [&] {
            // Equal bounds, for example from a region lying wholly outside the slide after
            // clamping, fail only this region through guarded.
            if (x1 == x2 || y1 == y2) {
              raise(PyExc_ValueError, "the region is empty after padding (" + std::to_string(x2 - x1) + " × " +
                                          std::to_string(y2 - y1) + " pixels)");
            }
            py::object gif = as_gif_image(image.attr("crop")(py::make_tuple(x1, y1, x2, y2)));
            // Never over the presentation, the configuration, the preview or another crop.
            if (tp::RunFiles* run = tp::RunFiles::current()) {
              run->check_write(out, "the crop image '" + tp::basename(out) + "'");
            }
            // The format is named because the temporary path from write_atomic gives Pillow no
            // .gif extension to go by.
            tp::write_atomic(out, [&](const std::string& tmp) { gif.attr("save")(tmp, "format"_a = "GIF"); });
            written.append(py::str(out));
            say("info",
                "🎉 【第 " + slide + " 頁區域 " + std::to_string(r) + " 裁切成功】已儲存為: " + tp::shown_name(out));
          },
          [&](const std::string& err) {
            say("error", "❌ 裁切第 " + slide + " 頁區域 " + std::to_string(r) + " 時發生錯誤: " + err);
          });
    }
  } catch (py::error_already_set&) {
    image.attr("close")();
    throw;
  }
  image.attr("close")();
  return py::make_tuple(written, current);
}

namespace {

// The sample sits in a fenced Markdown block, so the preview shows the two-column layout as text
// rather than rendering it.
constexpr const char* kLayoutSample =
    "```markdown\n"
    "<div style=\"margin:0 30px ; display: flex; justify-content: space-between; align-items: flex-start; gap: 20px; "
    "margin-bottom: 5px;\" markdown=\"1\">\n"
    "<div style=\"margin: 0px 60px; width: 40%;\" markdown=\"1\">\n"
    "\n"
    "</div>\n"
    "\n"
    "<div style=\"margin: 0px -20px; margin-right: auto; width: 40%;\" markdown=\"1\">\n"
    "\n"
    "</div>\n"
    "</div>\n"
    "```\n";

}  // namespace

py::list generate_preview_content(const py::object& cropped_images) {
  py::list lines;
  lines.append("# Image Preview\n");
  lines.append("本文件由 `slide_crop` 自動產生，供快速預覽所有產出的裁剪影像檔案。\n");
  py::object Path = tp::mod("pathlib").attr("Path");
  for (auto item : cropped_images) {
    std::string name = tp::str(Path(item).attr("name"));
    std::string image_line = "![" + name + "](./img/" + name + ")";
    // The sample appears only before the entry named img1_slide1.gif, so a run whose first number
    // went to another slide, or failed, has no sample.
    if (name == "img1_slide1.gif") lines.append(kLayoutSample);
    // markdown="1" and the blank lines around the image let Markdown renderers that support it
    // parse the image link inside the HTML div.
    for (const std::string& text : {"#### " + name, "`" + image_line + "`", std::string(),
                                    std::string("<div style=\"width: 50%;\" markdown=\"1\">"), std::string(),
                                    image_line, std::string(), std::string("</div>"), std::string()}) {
      lines.append(py::str(text));
    }
  }
  // Each element is one line without its newline; the job joins them with "\n" before saving.
  return lines;
}

}  // namespace slide_crop
