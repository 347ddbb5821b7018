// The default configuration of slide_crop: the settings of a run without -c, and the
// template --generate-config writes.
#include "tidepool/slide_crop/slide_crop.hpp"

namespace slide_crop {

const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  scan_dir: \"./\"\n"
    "  target_slides: \"all\"\n"
    "  search_keyword: \"crop_region\"\n"
    "  scale_width: 4800\n"
    "  padding: -40\n";

}  // namespace slide_crop
