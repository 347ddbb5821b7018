// A receipt page drawn into its cell together with its annotations. The page's drawing is
// moved and scaled by the placement transformation; its annotations must follow, or one
// receipt's form boxes, buttons and links land over another receipt's cell (or in the margin).
//
// - Form fields (widgets) are flattened first: the appearance they show (the value a field
//   holds, a button's face) becomes part of the drawing, so it moves with it and the report
//   carries no live form of its own.
// - On a page turned by /Rotate, every other annotation that has an appearance is flattened
//   too, so it turns with the page (a viewer only ever fits an appearance into an upright
//   rectangle).
// - The others (links, notes and stamps of an upright page, ...) are copied onto the sheet
//   with their geometry transformed like the page: /Rect, /QuadPoints, /L, /Vertices,
//   /InkList, /CL and /RD. Links keep only web addresses: a jump into the receipt or an
//   action that runs something has no place on the report.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/core.hpp"
#include "common/text.hpp"
#include "tidepool/page_weave/page_weave.hpp"

using namespace pybind11::literals;

namespace page_weave {

using namespace tp;

namespace {

// The placement as a matrix [a b c d e f]: (x, y) goes to (a x + c y + e, b x + d y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  std::pair<double, double> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  double scale() const { return std::sqrt(std::fabs(a * d - b * c)); }
};

// The upright box around a rectangle's four corners once moved by the matrix.
std::array<double, 4> bounds(const Matrix& m, const double r[4]) {
  const std::pair<double, double> corners[] = {{r[0], r[1]}, {r[2], r[1]}, {r[0], r[3]}, {r[2], r[3]}};
  std::array<double, 4> out = {1e300, 1e300, -1e300, -1e300};
  for (const auto& [x, y] : corners) {
    auto [tx, ty] = m.apply(x, y);
    out[0] = std::min(out[0], tx);
    out[1] = std::min(out[1], ty);
    out[2] = std::max(out[2], tx);
    out[3] = std::max(out[3], ty);
  }
  return out;
}

double number(const py::handle& v) { return py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>(); }

bool is_name(const py::object& value, const char* name) {
  return !value.is_none() && py::isinstance<py::str>(value) && str(value) == name;
}

py::object get_resolved(const py::object& dict, const char* key) {
  py::object value = dict.attr("get")(key);
  return value.is_none() ? value : value.attr("get_object")();
}

// Four numbers of a rectangle, ordered (x0 <= x1, y0 <= y1); false when it is none.
bool rectangle(const py::object& value, double r[4]) {
  if (value.is_none() || py::len(value) != 4) return false;
  for (int i = 0; i < 4; ++i) r[i] = number(value[py::int_(i)]);
  if (r[0] > r[2]) std::swap(r[0], r[2]);
  if (r[1] > r[3]) std::swap(r[1], r[3]);
  return true;
}

py::object number_array(const std::vector<double>& values) {
  py::module_ generic = mod("pypdf.generic");
  py::list items;
  for (double v : values) items.append(generic.attr("FloatObject")(v));
  return generic.attr("ArrayObject")(items);
}

// The normal appearance an annotation shows now (for a check box, the one of its state).
py::object shown_appearance(const py::object& annotation) {
  py::object ap = get_resolved(annotation, "/AP");
  if (ap.is_none()) return py::none();
  py::object normal = get_resolved(ap, "/N");
  if (normal.is_none()) return py::none();
  py::module_ generic = mod("pypdf.generic");
  if (!py::isinstance(normal, generic.attr("StreamObject"))) {
    py::object state = annotation.attr("get")("/AS");
    if (state.is_none() || !normal.contains(state)) return py::none();
    normal = normal[state].attr("get_object")();
    if (!py::isinstance(normal, generic.attr("StreamObject"))) return py::none();
  }
  if (normal.attr("get")("/BBox").is_none()) return py::none();
  return normal;
}

// The operators that draw an appearance where the viewer would: its box, through its own
// matrix, fitted into the annotation's rectangle. Empty when it cannot be placed.
std::string draw_appearance(const py::object& appearance, const py::object& annotation, const std::string& name) {
  double box[4], rect[4];
  if (!rectangle(appearance.attr("get")("/BBox").attr("get_object")(), box) ||
      !rectangle(get_resolved(annotation, "/Rect"), rect)) {
    return "";
  }
  Matrix m;
  py::object own = get_resolved(appearance, "/Matrix");
  if (!own.is_none() && py::len(own) == 6) {
    m = {number(own[py::int_(0)]), number(own[py::int_(1)]), number(own[py::int_(2)]),
         number(own[py::int_(3)]), number(own[py::int_(4)]), number(own[py::int_(5)])};
  }
  const auto [x0, y0, x1, y1] = bounds(m, box);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return "";
  const double sx = (rect[2] - rect[0]) / (x1 - x0), sy = (rect[3] - rect[1]) / (y1 - y0);
  char buf[256];
  std::snprintf(buf, sizeof buf, "q %.6f 0 0 %.6f %.6f %.6f cm %s Do Q\n", sx, sy, rect[0] - sx * x0, rect[1] - sy * y0,
                name.c_str());
  return buf;
}

// A link worth keeping on the report: one that opens a web address.
bool web_link(const py::object& annotation) {
  py::object action = get_resolved(annotation, "/A");
  return !action.is_none() && is_name(action.attr("get")("/S"), "/URI");
}

// The annotation's geometry moved by the placement.
void transform_geometry(const py::object& copy, const Matrix& m) {
  py::module_ generic = mod("pypdf.generic");
  auto points = [&](const py::object& array) {
    std::vector<double> out;
    const size_t n = py::len(array) / 2 * 2;
    for (size_t i = 0; i < n; i += 2) {
      auto [x, y] = m.apply(number(array[py::int_(i)]), number(array[py::int_(i + 1)]));
      out.push_back(x);
      out.push_back(y);
    }
    return number_array(out);
  };
  double r[4];
  if (rectangle(get_resolved(copy, "/Rect"), r)) {
    const auto [x0, y0, x1, y1] = bounds(m, r);
    copy[generic.attr("NameObject")("/Rect")] = number_array({x0, y0, x1, y1});
  }
  for (const char* key : {"/QuadPoints", "/L", "/Vertices", "/CL"}) {
    py::object value = get_resolved(copy, key);
    if (!value.is_none()) copy[generic.attr("NameObject")(key)] = points(value);
  }
  py::object ink = get_resolved(copy, "/InkList");
  if (!ink.is_none()) {
    py::list strokes;
    for (auto stroke : ink) strokes.append(points(py::reinterpret_borrow<py::object>(stroke).attr("get_object")()));
    copy[generic.attr("NameObject")("/InkList")] = generic.attr("ArrayObject")(strokes);
  }
  py::object rd = get_resolved(copy, "/RD");
  if (!rd.is_none() && py::len(rd) == 4) {
    std::vector<double> scaled;
    for (auto v : rd) scaled.push_back(number(v) * m.scale());
    copy[generic.attr("NameObject")("/RD")] = number_array(scaled);
  }
}

}  // namespace

py::list place_page(const py::object& sheet, const py::object& source_page, const py::object& transformation,
                    const py::object& writer) {
  py::list to_add;
  py::object annots = get_resolved(source_page, "/Annots");
  if (annots.is_none() || py::len(annots) == 0) {
    sheet.attr("merge_transformed_page")(source_page, transformation, "expand"_a = false);
    return to_add;
  }
  py::module_ generic = mod("pypdf.generic");
  py::object Name = generic.attr("NameObject");
  py::tuple ctm = transformation.attr("ctm");
  const Matrix m{number(ctm[0]), number(ctm[1]), number(ctm[2]), number(ctm[3]), number(ctm[4]), number(ctm[5])};
  long long rotate = 0;
  guarded([&] { rotate = py::int_(source_page.attr("get")("/Rotate", 0)).cast<long long>() % 360; },
          [](const std::string&) {});

  // The page as drawn, without its annotations (the receipt itself is left as it was read).
  py::object page = mod("pypdf").attr("PageObject")(source_page.attr("pdf"));
  for (auto item : source_page.attr("items")()) {
    py::object key = item[py::int_(0)];
    if (str(key) != "/Annots") page[key] = item[py::int_(1)];
  }

  py::object resources = get_resolved(source_page, "/Resources");
  py::object new_resources = generic.attr("DictionaryObject")();
  if (!resources.is_none()) new_resources.attr("update")(resources);
  py::object xobjects = generic.attr("DictionaryObject")();
  py::object old_xobjects = get_resolved(new_resources, "/XObject");
  if (!old_xobjects.is_none()) xobjects.attr("update")(old_xobjects);

  std::string drawn;
  size_t next_name = 0;
  for (auto entry : annots) {
    py::object annotation = py::reinterpret_borrow<py::object>(entry).attr("get_object")();
    if (!py::isinstance(annotation, generic.attr("DictionaryObject"))) continue;
    py::object subtype = annotation.attr("get")("/Subtype");
    if (is_name(subtype, "/Popup")) continue;  // a note's popup: viewers make their own
    const long long flags = py::int_(annotation.attr("get")("/F", 0)).cast<long long>();
    const bool visible = (flags & (2 | 32)) == 0;  // neither Hidden nor NoView
    const bool widget = is_name(subtype, "/Widget");
    py::object appearance = shown_appearance(annotation);
    if (widget || (rotate != 0 && !appearance.is_none())) {
      if (!visible) continue;
      if (appearance.is_none() || appearance.attr("indirect_reference").is_none()) {
        // A field whose look the viewer was to make from its value: without the form there
        // is nothing to make it from, so the report shows no value there.
        if (widget) {
          py::object field = annotation;
          if (field.attr("get")("/T").is_none() && !get_resolved(annotation, "/Parent").is_none()) {
            field = get_resolved(annotation, "/Parent");
          }
          py::object value = field.attr("get")("/V"), title = field.attr("get")("/T");
          if (!value.is_none()) {
            log.warning("⚠️ 表單欄位 '" + (title.is_none() ? std::string("?") : str(title)) +
                        "' 沒有外觀 (appearance)，其值未畫入報表: " + str(value));
          }
        }
        continue;
      }
      std::string name;
      do {
        name = "/TPAnnot" + std::to_string(next_name++);
      } while (xobjects.contains(name));
      if (appearance.attr("get")("/Subtype").is_none()) appearance[Name("/Subtype")] = Name("/Form");
      std::string ops = draw_appearance(appearance, annotation, name);
      if (ops.empty()) continue;
      xobjects[Name(name)] = appearance.attr("indirect_reference");
      drawn += ops;
      continue;
    }
    if (is_name(subtype, "/Link") && !web_link(annotation)) continue;
    py::object copy = annotation.attr("clone")(
        writer, "force_duplicate"_a = true,
        "ignore_fields"_a = py::make_tuple("/P", "/Parent", "/Popup", "/IRT", "/StructParent", "/AA", "/Dest"));
    copy = copy.attr("get_object")();
    transform_geometry(copy, m);
    to_add.append(copy);
  }

  if (!drawn.empty()) {
    new_resources[Name("/XObject")] = xobjects;
    page[Name("/Resources")] = new_resources;
    py::object contents = source_page.attr("get_contents")();
    std::string data = contents.is_none() ? std::string() : contents.attr("get_data")().cast<std::string>();
    py::object stream = generic.attr("DecodedStreamObject")();
    stream.attr("set_data")(py::bytes("q\n" + data + "\nQ\n" + drawn));
    page[Name("/Contents")] = stream;
  }
  sheet.attr("merge_transformed_page")(page, transformation, "expand"_a = false);
  return to_add;
}

}  // namespace page_weave
