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
// ("b\xe9.md") and each control character (C0, DEL, C1: a line feed, an escape that would
// clear the screen or retitle the terminal) as \n, \r, \t or \xNN ("a\x1b[2J.xlsx"); bytes
// the same way; anything else as str(). Every name and path a log line or message shows goes
// through it. Never raises for a text or bytes. Needs the GIL.
std::string shown_name(const py::handle& name);
// The same for a UTF-8 text the C++ side holds (a path, a setting's value). Needs no GIL.
std::string shown_name(const std::string& text);
// A name to work with: the text itself where it is UTF-8 text, else its shown form (a listed
// file no tool can open, which only ever shows in messages). Needs the GIL.
std::string name_text(const py::handle& name);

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

// Refuses a configuration document (the mapping a configuration file holds) with a text, a
// key or a value at any depth, that no file can take: one holding a NUL character (no file
// name can hold it, and a path with it stops the system calls) or half of a character (a lone
// surrogate such as JSON's "\ud800", which no UTF-8 file can hold). ValueError "The setting
// 'output_dir' holds 'out\x00x', with a NUL character ...", the setting named by its keys
// ("groups.weekly.mail_to"; those of the section "config" by their own). Each loader calls it
// before a tool sees the document, so nothing is written first. Needs the GIL.
void check_setting_texts(const py::handle& doc);
// The same for a YAML configuration as composed, before it is built into values: every scalar
// as written, also the value of a key given twice that the built mapping leaves out (a tool
// that keeps the file's own text when it writes it back meets that one). Needs the GIL.
void check_setting_nodes(const py::handle& node);

// The value of an environment variable ("" when unset). A value that is no UTF-8 text is
// refused with ValueError "The environment variable NAME holds bytes that are not UTF-8
// ('...'): set it in UTF-8". Needs the GIL.
std::string env_text(const char* name);
// A path with "~" at its start made the home folder's (os.path.expanduser). A home folder
// whose name is no UTF-8 text is refused by the variable that names it (env_text("HOME")), as
// the other variables are; other paths come back as they are. Needs the GIL.
py::object expand_home(const py::handle& path);
// Whether the variable holds exactly `value` (a value that is no UTF-8 holds none). Needs the GIL.
bool env_is(const char* name, const char* value);

}  // namespace tp
