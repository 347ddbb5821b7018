// Picture files that a page or a mail carries inside itself.
#pragma once

#include <string>

namespace tp {

// True for the file name of a picture (.png .jpg .jpeg .gif .svg .webp .bmp .ico .avif .apng
// .tif .tiff, in any case). Needs the GIL (os.path's rules).
bool is_picture_name(const std::string& name);

// The regular picture file that a path names, as the path to read: the file itself, or the
// target of a symbolic link, which must carry a picture's name too (a link named shadow.png
// to /etc/shadow names none). Empty when the path names no such file. Needs the GIL.
std::string picture_file(const std::string& path);

}  // namespace tp
