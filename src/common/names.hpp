// Names from the system: file and folder names, the current folder and environment values.
// The tools work on UTF-8 text; a name written in another encoding reaches Python with its
// stray bytes as surrogate escapes ("b\udce9.md" for the bytes b\xe9.md), or as bytes. The one
// rule for all of them: such a name never stops a run and never shows as a cast error. A
// listed file with such a name is one failed item of its run, named with its bytes escaped
// ("b\xe9.md"), and the other files are done; a single name the run cannot do without (a
// chosen configuration file, a folder setting) is refused with the same escaped name; an
// environment value is refused by the variable's name.
#pragma once

#include "common/core.hpp"

namespace tp {

// Why a listed file with such a name failed, for its line in the log.
inline constexpr const char* kNotUtf8Name =
    "its name is not UTF-8 text (written in another encoding?): give it a UTF-8 name";

// Whether a Python text is UTF-8 text (it holds no surrogate escape). Bytes count when
// they decode as UTF-8. Needs the GIL.
bool is_utf8_name(const py::handle& name);

// A name for messages: the text itself, with each byte that is no UTF-8 shown as \xNN
// ("b\xe9.md"); bytes the same way; anything else as str(). Never raises for a text or
// bytes. Needs the GIL.
std::string shown_name(const py::handle& name);

// The error for a name that is no UTF-8 text: ValueError "The name 'b\xe9.md' is not UTF-8
// text (written in another encoding?): rename it ...". Needs the GIL.
[[noreturn]] void refuse_name(const py::handle& name);

// A path as the C++ side takes it: os.fspath of text, bytes or an os.PathLike (bytes decoded
// as the file system does), refused by refuse_name when it is no UTF-8 text. Needs the GIL.
std::string path_text(const py::handle& path);

// The absolute form of a path (os.path.abspath, or with resolve_links os.path.realpath) where
// it is UTF-8 text; in a current folder whose own name is not, the path as given, which names
// the same file from there. Needs the GIL.
std::string absolute_where_possible(const std::string& path, bool resolve_links = false);

// The value of an environment variable ("" when unset). A value that is no UTF-8 text is
// refused with ValueError "The environment variable NAME holds bytes that are not UTF-8
// ('...'): set it in UTF-8". Needs the GIL.
std::string env_text(const char* name);
// Whether the variable holds exactly `value` (a value that is no UTF-8 holds none). Needs the GIL.
bool env_is(const char* name, const char* value);

}  // namespace tp
