// The grid of a report sheet, the fit of one receipt page into a cell, the transformation
// that draws it there, and the red frame of the debug grid.
#include <algorithm>
#include <cstdio>

#include "common/core.hpp"
#include "tidepool/page_weave/page_weave.hpp"

using namespace pybind11::literals;

namespace page_weave {

using namespace tp;

namespace {

// Converts any object that Python's float() accepts into a double; a value that float() refuses
// raises its Python error here.
double number(const py::handle& v) { return py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>(); }

}  // namespace

py::tuple calculate_cell_layout(const py::object& self) {
  // The check comes first: it makes cols and rows whole numbers of at least 1 and keeps the margin
  // under half of each side, so neither division is by zero and both cell sides are positive. For
  // example, a 600 x 800 page with margin 20, 2 cols and 1 row gives cells of 280 x 760.
  check_layout(self);
  const double margin = number(self.attr("margin"));
  const double usable_w = number(self.attr("page_width")) - 2 * margin;
  const double usable_h = number(self.attr("page_height")) - 2 * margin;
  const double cell_w = usable_w / self.attr("cols").cast<double>();
  const double cell_h = usable_h / self.attr("rows").cast<double>();
  return py::make_tuple(cell_w, cell_h);
}

py::object get_layout_params(const py::object& /*self*/, const py::object& source_page, const py::object& target_rect) {
  py::list rect(target_rect);
  if (py::len(rect) != 4) {
    raise(PyExc_ValueError,
          "target_rect must hold exactly four numbers (x, y, width, height), not " + std::to_string(py::len(rect)));
  }
  const double tx = number(rect[0]), ty = number(rect[1]), tw = number(rect[2]), th = number(rect[3]);

  py::object rot = source_page.attr("get")("/Rotate", 0);
  py::object box = source_page.attr("cropbox");
  const double x0 = number(box.attr("left")), y0 = number(box.attr("bottom"));
  const double w0 = number(box.attr("width")), h0 = number(box.attr("height"));
  // Only 90 and 270 swap width and height. Any other /Rotate value, such as -90, keeps the crop
  // box's own size.
  const bool sideways = rot.equal(py::int_(90)) || rot.equal(py::int_(270));
  const double src_w = sideways ? h0 : w0;
  const double src_h = sideways ? w0 : h0;
  // A page of zero size gives None. The run then draws nothing into the cell but still moves on to
  // the next one.
  if (src_w == 0 || src_h == 0) return py::none();

  // The smaller ratio keeps the aspect, and 0.95 leaves a border. For example, a 280 x 760 cell
  // and a 600 x 800 page give min(0.467, 0.95) x 0.95 ≈ 0.443.
  const double scale = 0.95 * std::min(tw / src_w, th / src_h);
  const double final_w = src_w * scale, final_h = src_h * scale;
  py::dict params;
  params["scale"] = scale;
  // Centres the scaled page within the cell on both axes.
  params["tx"] = tx + (tw - final_w) / 2;
  params["ty"] = ty + (th - final_h) / 2;
  params["rot"] = rot;
  params["x0"] = x0;
  params["y0"] = y0;
  params["src_w"] = src_w;
  params["src_h"] = src_h;
  return params;
}

// Crop box to the origin, the page's display rotation (clockwise) applied to its content,
// scaled, then moved to its place in the cell.
py::object placement_transform(const py::object& params) {
  auto p = [&](const char* key) { return params[py::str(key)]; };
  py::object rot = p("rot");
  py::object t = mod("pypdf").attr("Transformation")();
  // Moves the crop box's lower-left corner to the origin, so that rotation and scaling act on the
  // page's own extent.
  t = t.attr("translate")("tx"_a = -number(p("x0")), "ty"_a = -number(p("y0")));
  if (rot.equal(py::int_(90))) {
    // Rotating 90° clockwise puts the content below the x axis; shifting up by src_h brings it
    // back. Here src_h is the crop box's width, because the sides were swapped.
    t = t.attr("rotate")(-90).attr("translate")("tx"_a = 0, "ty"_a = p("src_h"));
  } else if (rot.equal(py::int_(180))) {
    t = t.attr("rotate")(-180).attr("translate")("tx"_a = p("src_w"), "ty"_a = p("src_h"));
  } else if (rot.equal(py::int_(270))) {
    t = t.attr("rotate")(-270).attr("translate")("tx"_a = p("src_w"), "ty"_a = 0);
  }
  // Scaling comes after rotation, so the fit computed for the displayed orientation applies.
  t = t.attr("scale")("sx"_a = p("scale"), "sy"_a = p("scale"));
  return t.attr("translate")("tx"_a = p("tx"), "ty"_a = p("ty"));
}

py::object create_red_frame_page(const py::object& self, const py::object& x, const py::object& y, const py::object& w,
                                 const py::object& h) {
  py::module_ pypdf = mod("pypdf");
  py::module_ generic = mod("pypdf.generic");
  py::object page =
      pypdf.attr("PageObject")
          .attr("create_blank_page")("width"_a = self.attr("page_width"), "height"_a = self.attr("page_height"));
  char buf[256];
  // Saves the graphics state, sets a red stroke 2 points wide, strokes the cell rectangle, then
  // restores the state.
  std::snprintf(buf, sizeof buf, "q 1 0 0 RG 2 w %.2f %.2f %.2f %.2f re S Q", number(x), number(y), number(w),
                number(h));
  py::object stream = generic.attr("StreamObject")();
  stream.attr("set_data")(py::bytes(buf));
  page[generic.attr("NameObject")("/Contents")] = stream;
  page[generic.attr("NameObject")("/Resources")] = generic.attr("DictionaryObject")();
  return page;
}

}  // namespace page_weave
