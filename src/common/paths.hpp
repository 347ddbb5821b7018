// Paths with os.path's rules, and the process environment through os.environ.
#pragma once

#include "common/core.hpp"

namespace tp {

// os.path's functions, each through Python: each needs the GIL.
// os.fspath as text (bytes decoded as the file system does); a name that is no UTF-8 text is
// refused as common/names.hpp says.
std::string fspath(const py::handle& path);
std::string path_join(const std::string& a, const std::string& b);      // os.path.join
std::string basename(const std::string& path);                          // os.path.basename
std::string dirname(const std::string& path);                           // os.path.dirname
std::string abspath(const std::string& path);                           // os.path.abspath (refused as fspath)
std::pair<std::string, std::string> splitext(const std::string& path);  // os.path.splitext
bool path_exists(const std::string& path);                              // os.path.exists
bool is_file(const std::string& path);                                  // os.path.isfile
bool is_dir(const std::string& path);                                   // os.path.isdir
// The most bytes a file name may have on the common file systems (ext4, NTFS, APFS count
// 255 bytes or UTF-16 units; 255 bytes of UTF-8 fit all of them).
inline constexpr size_t kMaxNameBytes = 255;
// A file name built from outside text (a subject, a cell value): `stem` followed by `tail`
// (a counter, a time stamp, an extension: kept whole), at most max_bytes bytes of UTF-8,
// the stem cut on a character boundary; and never beginning with a dot, which would make
// a hidden file (leading dots of the stem are dropped). Needs no GIL.
std::string fit_file_name(const std::string& stem, const std::string& tail, size_t max_bytes = kMaxNameBytes);
// A folder setting of a configuration (which may hold anything) as a path text: text or an
// os.PathLike; else TypeError "The setting '<key>' must be a folder path given as text, not <type>: <value>".
// Needs the GIL.
std::string folder_setting(const py::handle& value, const char* key);
// The folder of a path that does not exist and that a ".." right after it steps back out of
// ("./data/none" for "./data/none/../a.pdf" while ./data/none does not exist), or "" when
// there is none. Such a path reaches a file only once that folder is made. Needs the GIL.
std::string missing_folder_stepped_out_of(const std::string& path);
// The environment through os.environ: each needs the GIL. A value that is no UTF-8 text is
// refused by the variable's name (common/names.hpp).
std::string env(const char* name);                         // os.environ.get(name, "")
void set_env(const char* name, const std::string& value);  // os.environ[name] = value

}  // namespace tp
