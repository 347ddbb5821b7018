// SlideCropApp: the settings, the slide selection, the marker regions of a slide, the
// slide export through the presentation application, and the job that ties them together.
#include <optional>

#include "common/command.hpp"
#include "common/core.hpp"
#include "common/limits.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/run_files.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/slide_crop/slide_crop.hpp"

using namespace pybind11::literals;

namespace slide_crop {

namespace {

using tp::raise;

using tp::fileIO;

bool is_int(const py::handle& obj) { return py::isinstance<py::int_>(obj) && !py::isinstance<py::bool_>(obj); }

// low <= n <= high, with Python's arbitrary-size integers.
bool in_range(const py::handle& n, long long low, const py::handle& high) {
  return PyObject_RichCompareBool(n.ptr(), py::int_(low).ptr(), Py_GE) == 1 &&
         PyObject_RichCompareBool(n.ptr(), high.ptr(), Py_LE) == 1;
}

// The marker text as configured; a number is looked for as its decimal text.
std::string keyword_text(const py::object& keyword) {
  if (py::isinstance<py::str>(keyword)) return keyword.cast<std::string>();
  if (is_int(keyword) || py::isinstance<py::float_>(keyword)) return tp::str(keyword);
  raise(PyExc_TypeError,
        "The setting 'search_keyword' must be text, not " + tp::type_name(keyword) + ": " + tp::str(py::repr(keyword)));
}

// What the marker search raises for a slide without a marker: that slide is skipped, which is
// no failure of the run.
std::string no_marker_message(const std::string& word) {
  return "在投影片中找不到任何包含關鍵字 '" + word + "' 的物件！";
}

// The export width in pixels from the setting `scale_width`: a whole number from 100 to
// 10000, also when written as text ("2400"). Anything else is refused, naming the setting.
long export_width(const py::object& scale_width) {
  constexpr long kLow = 100, kHigh = 10000;
  py::module_ builtins = tp::mod("builtins");
  py::object number = py::none();
  if (is_int(scale_width)) {
    number = scale_width;
  } else if (py::isinstance<py::float_>(scale_width) || py::isinstance<py::str>(scale_width)) {
    py::object value = scale_width;
    if (py::isinstance<py::str>(value)) {
      try {
        value = builtins.attr("float")(value);
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        value = py::none();
      }
    }
    if (!value.is_none() && tp::truthy(value.attr("is_integer")())) number = builtins.attr("int")(value);
  }
  if (number.is_none() || !in_range(number, kLow, py::int_(kHigh))) {
    raise(PyExc_ValueError, "The setting 'scale_width' must be a whole number of pixels from " + std::to_string(kLow) +
                                " to " + std::to_string(kHigh) + ", not " + tp::str(py::repr(scale_width)));
  }
  return number.cast<long>();
}

// Runs clean-up after a failure without letting its own ordinary error hide the first one.
void quietly(const std::function<void()>& step) {
  tp::guarded(step, [](const std::string&) {});
}

}  // namespace

// ------------------------------------------------------------------ settings

SlideCropApp::SlideCropApp(const py::object& config_dict) {
  if (!py::isinstance<py::dict>(config_dict)) {
    raise(PyExc_TypeError, "The configuration must be a mapping of settings, not " + tp::type_name(config_dict));
  }
  config = tp::get(config_dict, "config", py::dict());
  if (!py::isinstance<py::dict>(config)) {
    raise(PyExc_TypeError,
          "The 'config' section of the configuration must be a mapping of settings, not " + tp::type_name(config));
  }
  scan_dir = tp::get(config, "scan_dir", py::str("./"));
  target_slides = tp::get(config, "target_slides", py::str("all"));
  search_keyword = tp::get(config, "search_keyword", py::str("crop_region"));
  tp::folder_setting(scan_dir, "scan_dir");
  output_dir = py::str(tp::mod("pathlib").attr("Path")(scan_dir).attr("__truediv__")("img"));
  scale_width = tp::get(config, "scale_width", py::int_(4800));
  padding = tp::get(config, "padding", py::int_(-40));
}

// ------------------------------------------------------------------ slide selection

py::list SlideCropApp::parse_slide_indices(const py::object& target_str, const py::object& total_slides) const {
  py::list result;
  if (is_int(target_str)) {
    if (in_range(target_str, 1, total_slides)) result.append(target_str);
    return result;
  }

  // A YAML list of slide numbers reads like the same numbers separated by commas.
  py::object value = target_str;
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    py::list parts;
    for (auto item : value) parts.append(py::str(item));
    value = py::str(",").attr("join")(parts);
  }
  std::string text = tp::lower(tp::strip(tp::str(value)));
  py::module_ builtins = tp::mod("builtins");
  if (text == "all") {
    return py::list(builtins.attr("range")(1, total_slides.attr("__add__")(1)));
  }

  py::list selected;
  for (auto part : py::str(text).attr("split")(",")) {
    std::string item = tp::strip(tp::str(part));
    if (item.empty()) continue;
    py::object number;
    try {
      number = builtins.attr("int")(py::str(item));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      log.warning("⚠️ 無法解析的頁碼格式: '" + item + "'，已略過。");
      continue;
    }
    if (in_range(number, 1, total_slides)) {
      selected.append(number);
    } else {
      log.warning("⚠️ 頁碼 " + tp::str(number) + " 超出投影片總頁數範圍 (1~" + tp::str(total_slides) + ")，已略過。");
    }
  }
  return py::list(builtins.attr("sorted")(builtins.attr("set")(selected)));
}

// ------------------------------------------------------------------ marker regions

py::list SlideCropApp::get_target_shapes_bbox_ratios(const py::object& pptx_path, const py::object& slide_index,
                                                     const py::object& keyword) const {
  std::string word = keyword_text(keyword);
  py::object prs = module_attr("Presentation")(pptx_path);
  py::object slides = prs.attr("slides");
  py::int_ count(py::len(slides));
  if (!is_int(slide_index) || !in_range(slide_index, 1, count)) {
    raise(PyExc_IndexError,
          "The presentation has no slide " + tp::str(slide_index) + " (it has " + tp::str(count) + " slides)");
  }
  py::object slide = slides[slide_index.attr("__sub__")(1)];
  py::object W = prs.attr("slide_width"), H = prs.attr("slide_height");
  auto ratio = [](const py::object& a, const py::object& b) {
    return py::reinterpret_steal<py::object>(PyNumber_TrueDivide(a.ptr(), b.ptr()));
  };

  py::list regions;
  long long i = -1;
  for (auto item : slide.attr("shapes")) {
    ++i;
    py::object shape = py::reinterpret_borrow<py::object>(item);
    if (!tp::truthy(shape.attr("has_text_frame"))) continue;
    std::string text = tp::str(shape.attr("text_frame").attr("text"));
    if (text.empty() || text.find(word) == std::string::npos) continue;
    py::object left = shape.attr("left"), top = shape.attr("top"), width = shape.attr("width"),
               height = shape.attr("height");
    py::object values[4] = {ratio(left, W), ratio(top, H), ratio(width, W), ratio(height, H)};
    for (auto& v : values) {
      if (!v) throw py::error_already_set();
    }
    regions.append(py::make_tuple(values[0], values[1], values[2], values[3], i));
  }
  if (py::len(regions) == 0) raise(PyExc_ValueError, no_marker_message(word));
  log.info("✅ 成功定位 " + std::to_string(py::len(regions)) + " 個包含關鍵字 '" + word + "' 的目標物件！");
  return regions;
}

// ------------------------------------------------------------------ slide export

py::dict SlideCropApp::export_slides_to_high_res_png(const py::object& pptx_path, const py::object& slide_indices,
                                                     const py::object& output_template) const {
  std::string deck = tp::absolute_where_possible(tp::fspath(pptx_path), true);
  std::string templ = tp::str(output_template);
  long width = export_width(scale_width);

  py::object app = module_attr("client").attr("CreateObject")("Powerpoint.Application");
  app.attr("Visible") = 1;
  py::object pres;
  try {
    pres = app.attr("Presentations").attr("Open")(deck);
  } catch (py::error_already_set&) {
    quietly([&] { app.attr("Quit")(); });  // nothing is open: the application goes too
    throw;
  }

  py::dict exported;
  // A slide whose image fails is logged and left out; the others are exported.
  auto failed = [&](const py::handle& s, const std::string& why) {
    log.error("❌ 第 " + tp::str(s) + " 頁簡報匯出失敗: " + why);
  };
  try {
    // PowerPoint exports one slide at a time; our rendering application renders them all at
    // once (ExportSlides) and says which of them failed.
    if (py::hasattr(pres, "ExportSlides")) {
      py::list indexes, formatted, targets;
      for (auto s : slide_indices) {
        std::string name = tp::replace_all(templ, "{idx}", tp::str(s));
        indexes.append(s);
        formatted.append(py::str(name));
        targets.append(py::str(tp::absolute_where_possible(name, true)));
      }
      py::object failures = pres.attr("ExportSlides")(indexes, targets, "PNG", "ScaleWidth"_a = width);
      for (size_t i = 0; i < py::len(indexes); ++i) {
        py::object why = failures.is_none() ? py::object(py::none()) : failures.attr("get")(indexes[i]);
        if (!why.is_none()) {
          failed(indexes[i], tp::str(why));
          continue;
        }
        exported[indexes[i]] = formatted[i];
        log.info("✅ 已將第 " + tp::str(indexes[i]) + " 頁簡報匯出為高解析度全圖: " + tp::shown_name(formatted[i]));
      }
    } else {
      for (auto s : slide_indices) {
        std::string name = tp::replace_all(templ, "{idx}", tp::str(s));
        std::string target = tp::absolute_where_possible(name, true);
        bool done = tp::guarded(
            [&] {
              py::object slide = pres.attr("Slides")(s);
              slide.attr("Export")(target, "PNG", "ScaleWidth"_a = width);
            },
            [&](const std::string& err) { failed(s, err); });
        if (!done) continue;
        exported[s] = py::str(name);
        log.info("✅ 已將第 " + tp::str(s) + " 頁簡報匯出為高解析度全圖: " + tp::shown_name(name));
      }
    }
  } catch (py::error_already_set&) {
    quietly([&] { pres.attr("Close")(); });
    quietly([&] { app.attr("Quit")(); });
    throw;
  }
  // Closing may fail; the application is told to quit all the same.
  try {
    pres.attr("Close")();
  } catch (py::error_already_set&) {
    quietly([&] { app.attr("Quit")(); });
    throw;
  }
  app.attr("Quit")();
  return exported;
}

// ------------------------------------------------------------------ the job

namespace {

// Refuses a slide image that is not the width asked for, or has no pixels, before anything is
// cut from it: an earlier run's crop images stay as they are.
void check_slide_image(const py::object& png, long width) {
  py::object image = module_attr("Image").attr("open")(png);
  py::tuple size;
  try {
    size = image.attr("size");
  } catch (py::error_already_set&) {
    image.attr("close")();
    throw;
  }
  image.attr("close")();
  long w = size[0].cast<long>(), h = size[1].cast<long>();
  if (w != width || h < 1) {
    raise(PyExc_ValueError, "匯出的投影片圖片為 " + std::to_string(w) + "×" + std::to_string(h) +
                                " 像素，不是要求的寬度 " + std::to_string(width) + " 像素，不予使用");
  }
}

// Deletes one temporary slide image, if there is one.
void delete_slide_image(const py::object& path) {
  if (path.is_none()) return;
  std::string p = tp::str(path);
  if (!p.empty() && tp::is_file(p)) tp::mod("os").attr("remove")(p);
}

// Steps 4 to 10 of the job: everything after the presentation is chosen.
py::tuple crop_presentation(const py::object& self, SlideCropApp& app, const py::object& pptx_path) {
  const std::string preview =
      tp::str(tp::mod("pathlib").attr("Path")(app.scan_dir).attr("__truediv__")("img_preview.md"));
  // The preview never replaces the presentation or the configuration, and neither does a crop
  // image (checked as each one is cut, crop_slide_targets).
  tp::RunFiles files;
  files.reads(tp::fspath(pptx_path), "the presentation '" + tp::fspath(pptx_path) + "'");
  files.writes(preview, "the preview");
  files.check();
  tp::check_zip_package(tp::fspath(pptx_path));
  long width = export_width(app.scale_width);
  py::object prs = module_attr("Presentation")(pptx_path);
  py::int_ total(py::len(prs.attr("slides")));
  log.info("✅ 📊 簡報檔案共有 " + tp::str(total) + " 頁");

  py::list indices = self.attr("parse_slide_indices")(app.target_slides, total);
  if (py::len(indices) == 0) {
    log.warning("⚠️ 沒有指定任何有效的投影片頁碼，結束執行。");
    return py::make_tuple(false, "沒有指定任何有效的投影片頁碼，結束執行。");
  }
  log.info("✅ 🎯 預計處理投影片頁碼: " + tp::str(py::repr(indices)));

  fileIO().attr("setup_output_dir")(app.output_dir, "logger"_a = log.object());
  if (!tp::is_dir(tp::str(app.output_dir))) {
    raise(PyExc_OSError, "無法建立輸出資料夾: " + tp::shown_name(app.output_dir));
  }

  // The full-slide images live in a private folder of their own, never beside the user's files.
  std::string temp_dir = tp::str(tp::mod("tempfile").attr("mkdtemp")("prefix"_a = "slide_crop-"));
  std::string templ = tp::path_join(temp_dir, "temp_full_slide_{idx}.png");
  py::object rmtree = tp::mod("shutil").attr("rmtree");

  long long counter = 1;
  py::list cropped;
  tp::FailedItems failed;         // crops whose number was handed out but that were not written
  tp::FailedItems failed_slides;  // slides that could not be worked through
  std::optional<std::string> no_marker_text;
  tp::guarded([&] { no_marker_text = no_marker_message(keyword_text(app.search_keyword)); },
              [](const std::string&) {});  // a keyword that is no text fails each slide by itself
  try {
    py::dict exported = self.attr("export_slides_to_high_res_png")(pptx_path, indices, templ);
    for (auto s : indices) {
      std::string S = tp::str(s);
      log.info("✅ 正在處理第 " + S + " 頁 ---");
      py::object png = exported.attr("get")(s);
      if (png.is_none() || !tp::is_file(tp::str(png))) {
        log.warning("⚠️ 找不到第 " + S + " 頁的簡報匯出圖片，略過該頁。");
        failed_slides.add("slide " + S);
        continue;
      }
      try {
        bool no_marker = false;
        bool worked = tp::guarded(
            [&] {
              check_slide_image(png, width);
              py::object targets = self.attr("get_target_shapes_bbox_ratios")(pptx_path, s, app.search_keyword);
              py::tuple got = module_attr("crop_slide_targets")(
                  "full_slide_png"_a = png, "targets"_a = targets, "output_dir"_a = app.output_dir,
                  "padding"_a = app.padding, "start_img_idx"_a = counter, "slide_idx"_a = s, "logger"_a = log.object());
              long long next = got[1].cast<long long>();
              py::list made(got[0]);
              for (auto p : made) cropped.append(p);
              // Every number used up names a crop; the ones not written failed.
              for (long long k = counter; k < next; ++k) {
                std::string name = "img" + std::to_string(k) + "_slide" + S + ".gif";
                bool written = false;
                for (auto p : made) written = written || tp::basename(tp::str(p)) == name;
                if (!written) failed.add(name);
              }
              counter = next;
            },
            [&](const std::string& err) {
              log.error("❌ 處理第 " + S + " 頁時發生錯誤: " + err);
              no_marker = no_marker_text && err == *no_marker_text;
            });
        if (!worked && !no_marker) failed_slides.add("slide " + S);
      } catch (py::error_already_set&) {
        delete_slide_image(png);  // an interruption on the way out
        throw;
      }
      delete_slide_image(png);
    }
  } catch (py::error_already_set&) {
    rmtree(temp_dir, "ignore_errors"_a = true);
    throw;
  } catch (std::exception&) {
    rmtree(temp_dir, "ignore_errors"_a = true);
    throw;
  }
  rmtree(temp_dir);

  if (py::len(cropped) > 0) {
    py::list lines = module_attr("generate_preview_content")(cropped);
    py::str text = py::str("\n").attr("join")(lines);
    py::tuple saved =
        fileIO().attr("save_local_file_content")(preview, text, "label"_a = "預覽文件", "logger"_a = log.object());
    if (tp::truthy(saved[0])) {
      log.info("🎉 【預覽生成成功】已將影像連結寫入: " + tp::shown_name(preview));
    } else {
      log.warning("⚠️ 預覽文件無法寫入: " + tp::shown_name(preview) + " (" + tp::str(saved[1]) + ")");
    }
  }

  // The crops written and their preview stay; the slides and crops that failed fail the run.
  if (!failed.empty() || !failed_slides.empty()) {
    std::string line;
    if (!failed_slides.empty()) line = failed_slides.line(py::len(indices), "slides");
    if (!failed.empty()) line += (line.empty() ? "" : "; ") + failed.line(counter - 1, "crops");
    log.error("❌ " + line);
    return py::make_tuple(false, line);
  }

  std::string message = "SlideCrop executed successfully. Processed " + std::to_string(counter - 1) + " target images.";
  log.info("🎉 " + message);
  return py::make_tuple(true, message);
}

}  // namespace

py::tuple run(const py::object& self) {
  SlideCropApp& app = self.cast<SlideCropApp&>();
  log.info("✅ 🚀 Starting SlideCrop process in '" + tp::shown_name(app.scan_dir) +
           "'. Please select a PowerPoint file.");

  // A width that cannot be rendered is refused before a presentation is chosen or converted.
  std::string refused;
  tp::guarded([&] { export_width(app.scale_width); }, [&](const std::string& err) { refused = err; });
  if (!refused.empty()) {
    log.error("❌ " + refused);
    return py::make_tuple(false, refused);
  }

  py::list exts;
  exts.append(".pptx");
  py::object chosen = fileIO().attr("scan_and_select_files")(app.scan_dir, "extensions"_a = exts, "recursive"_a = false,
                                                             "label"_a = "簡報檔案", "logger"_a = log.object());
  if (!tp::truthy(chosen)) {
    log.warning("⚠️ 未選取任何有效簡報檔案，結束執行。");
    return py::make_tuple(false, "未選取任何有效簡報檔案，結束執行。");
  }
  py::object pptx_path = chosen[py::int_(0)][py::int_(0)];

  py::tuple result;
  tp::guarded([&] { result = crop_presentation(self, app, pptx_path); },
              [&](const std::string& err) {
                log.error("❌ 運行發生全域錯誤: " + err);
                result = py::make_tuple(false, "運行發生全域錯誤: " + err);
              });
  return result;
}

// ------------------------------------------------------------------ binding

void bind_app(py::module_& m) {
  py::class_<SlideCropApp>(m, "SlideCropApp", py::dynamic_attr(),
                           "Cuts the regions that keyword shapes mark on chosen slides into numbered GIF images.")
      .def(py::init<const tp::Settings&>(), py::arg("config_dict"))
      .def("parse_slide_indices", &SlideCropApp::parse_slide_indices, py::arg("target_str"), py::arg("total_slides"),
           "The 1-based slide numbers that a slide selection names, ascending, each once.")
      .def("get_target_shapes_bbox_ratios", &SlideCropApp::get_target_shapes_bbox_ratios, py::arg("pptx_path"),
           py::arg("slide_index"), py::arg("keyword"),
           "The regions of the shapes whose text holds the keyword, as (left, top, width, height) ratios of the slide "
           "size plus the shape's index.")
      .def("export_slides_to_high_res_png", &SlideCropApp::export_slides_to_high_res_png, py::arg("pptx_path"),
           py::arg("slide_indices"), py::arg("output_template"),
           "Exports the slides as PNG images scale_width pixels wide; slide number -> image path.")
      .def(
          "run", [](const py::object& self) -> tp::RunResult { return run(self); },
          "The whole job: (success, message).")
      .def_readwrite("config", &SlideCropApp::config)
      .def_readwrite("scan_dir", &SlideCropApp::scan_dir)
      .def_readwrite("target_slides", &SlideCropApp::target_slides)
      .def_readwrite("search_keyword", &SlideCropApp::search_keyword)
      .def_readwrite("output_dir", &SlideCropApp::output_dir)
      .def_readwrite("scale_width", &SlideCropApp::scale_width)
      .def_readwrite("padding", &SlideCropApp::padding);
}

}  // namespace slide_crop
