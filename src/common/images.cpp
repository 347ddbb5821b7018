/*
 * Finds picture files by their extension, and resolves a path to the regular picture file it
 * names, checking the name again after any link is followed.
 */
#include "common/images.hpp"

#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace tp {

bool is_picture_name(const std::string& name) {
  static const char* const kPictures[] = {".png", ".jpg", ".jpeg", ".gif",  ".svg", ".webp",
                                          ".bmp", ".ico", ".avif", ".apng", ".tif", ".tiff"};
  // Only the last path part's extension counts, lowered, so "A.PNG" matches.
  const std::string ext = lower(splitext(basename(name)).second);
  for (const char* known : kPictures) {
    if (ext == known) return true;
  }
  return false;
}

std::string picture_file(const std::string& path) {
  if (!is_file(path) || !is_picture_name(path)) return "";
  std::string target = absolute_where_possible(path, true);
  // A link's resolved target must carry a picture's name too.
  if (!is_picture_name(target)) return "";
  if (!mod("stat").attr("S_ISREG")(mod("os").attr("stat")(target).attr("st_mode")).cast<bool>()) return "";
  return target;
}

}  // namespace tp
