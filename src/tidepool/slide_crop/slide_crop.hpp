// slide_crop: the regions that keyword shapes mark on chosen slides of a PowerPoint
// presentation become numbered GIF images, with a Markdown preview of them.
#pragma once

#include "common/core.hpp"

namespace slide_crop {

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.slide_crop";
inline const tp::Logger log(kModule);

// The loaded module, for what a caller may have replaced (client, Presentation, Image, the stages).
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

extern const char* const DEFAULT_YAML_CONTENT;

// ---- stages
// The crop images of one slide: (list of GIF paths written, next free image number).
py::tuple crop_slide_targets(const py::object& full_slide_png, const py::list& targets, const py::object& output_dir,
                             const py::object& padding, const py::object& start_img_idx, const py::object& slide_idx,
                             const py::object& logger);
// The lines of img_preview.md for the crop images of a run.
py::list generate_preview_content(const py::object& cropped_images);

// ---- the tool object
class SlideCropApp {
 public:
  explicit SlideCropApp(const py::object& config_dict);

  py::list parse_slide_indices(const py::object& target_str, const py::object& total_slides) const;
  py::list get_target_shapes_bbox_ratios(const py::object& pptx_path, const py::object& slide_index,
                                         const py::object& keyword) const;
  py::dict export_slides_to_high_res_png(const py::object& pptx_path, const py::object& slide_indices,
                                         const py::object& output_template) const;

  py::object config, scan_dir, target_slides, search_keyword, output_dir, scale_width, padding;
};

// The job; `self` is the Python object, so that a replaced method is the one used.
py::tuple run(const py::object& self);

void bind_app(py::module_& m);

}  // namespace slide_crop
