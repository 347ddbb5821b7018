// Paths with os.path's rules, and the process environment through os.environ.
#pragma once

#include "core.hpp"

namespace tp {

std::string fspath(const py::handle& path);                             // os.fspath, as text
std::string path_join(const std::string& a, const std::string& b);      // os.path.join
std::string basename(const std::string& path);                          // os.path.basename
std::string dirname(const std::string& path);                           // os.path.dirname
std::string abspath(const std::string& path);                           // os.path.abspath
std::pair<std::string, std::string> splitext(const std::string& path);  // os.path.splitext
bool path_exists(const std::string& path);                              // os.path.exists
bool is_file(const std::string& path);                                  // os.path.isfile
bool is_dir(const std::string& path);                                   // os.path.isdir
// A folder setting of a configuration (which may hold anything) as a path text: text or an
// os.PathLike; else TypeError "The setting '<key>' must be a folder path given as text, not <type>: <value>".
std::string folder_setting(const py::handle& value, const char* key);
std::string env(const char* name);                                      // os.environ.get(name, "")
void set_env(const char* name, const std::string& value);               // os.environ[name] = value

}  // namespace tp
