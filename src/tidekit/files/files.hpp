// tidekit.fileIO and tidekit.fileMg: the work behind their functions, one file per concern:
//   config.cpp      configuration files: YAML and JSON read through one set of checks, a YAML
//                   configuration written back, the templates of both
//   listing.cpp     the files of a folder, as each module lists them
//   choosers.cpp    the console choosers
//   text_files.cpp  text files read and written whole
//   folders.cpp     output folders and paths, folder and file checks, package resources
//   moving.cpp      the forced move with a backup
// The modules (src/tidekit/fileIO.cpp, fileMg.cpp) bind these, one entry each; the parameter
// and result types are the names the stubs show.
// Every function here needs the GIL.
#pragma once

#include <string>
#include <vector>

#include "common/core.hpp"
#include "common/stub_types.hpp"

namespace files {

namespace py = pybind11;
namespace typing = pybind11::typing;

// The caller's logger for a function's messages, or None for the library's own.
using LoggerArg = tp::Typed<"logging.Logger | tidekit.app_logging.LazyLogger | None">;
// File name endings to look for (".md"), or None for every file.
using Extensions = tp::Typed<"collections.abc.Iterable[str] | None">;

// A line of the library's log: through the caller's logger when one is given, else through
// the library's own ("tidekit").
void report(const py::object& logger, const char* level, const std::string& msg);

// ---------------------------------------------------------------- configuration files (config.cpp)
// A configuration file is read only when it exists and is a regular file (no folder, FIFO or
// device) of at most 10 MB, in UTF-8 (a byte-order mark read as absent), and holds a mapping;
// else the loader logs why (the YAML loader in Chinese, the JSON loader in English) and
// returns None.

// A configuration mapping, or None.
using Config = tp::Typed<"dict[str, typing.Any] | None">;

// fileIO: YAML through the safe loader with the alias limits of common/limits.hpp. An empty
// document is an empty mapping. load_yaml_config logs the file it loaded.
Config load_yaml_string(const std::string& text, const std::string& label);
Config load_yaml_config(const tp::PathArg& path);
// Writes the configuration as YAML (keys in their order, text as it is), all or nothing;
// false after logging why not.
bool save_yaml_config(const tp::PathArg& path, const tp::Settings& data, const LoggerArg& logger);

// fileMg: JSON. (section of the first required key, whole document), or None; a missing
// required key is refused too.
using JsonSections = tp::Typed<"tuple[typing.Any, dict[str, typing.Any]] | None">;
using Keys = tp::Typed<"collections.abc.Iterable[str] | None">;
JsonSections load_json_file(const tp::PathArg& path, const Keys& required_keys);

// The templates: written as file_name in the current folder (also one whose name is not
// UTF-8); other content there (maybe the user's edited configuration) is kept first as a
// numbered backup, which is logged. Return the absolute path as Python has it.
py::str save_yaml_template(const std::string& text, const std::string& file_name);
py::str generate_json_template(const tp::Settings& data, const std::string& file_name);

// ---------------------------------------------------------------- listings (listing.cpp)
// Both list through the shared walker tp::list_regular_files: regular files only (a link by
// what it points at), hidden names and office owner files "~$..." left out.

// (paths, names) of the files found, in the same order.
using Listing = typing::Tuple<typing::List<py::str>, typing::List<py::str>>;
// Folders or files a listing leaves out, by name or by path relative to the listed folder.
using PathsToSkip = tp::Typed<"collections.abc.Iterable[str | os.PathLike[str]] | None">;

// fileIO: names relative to the folder, sorted by them; a name must end with one of the
// endings (letter case aside) and start with prefix. A missing folder is logged and lists nothing.
Listing find_files_relative(const tp::PathArg& path, const Extensions& extensions, bool recursive,
                            const PathsToSkip& exclude_paths, const tp::OptionalText& prefix, const LoggerArg& logger);
// fileMg: bare names, sorted by path; ".pdf", "pdf" and ".PDF" name the same ending. A file
// given in place of a folder is listed alone when its ending matches.
Listing find_files_bare(const tp::PathArg& in_path, const Extensions& extensions, bool recursive);

// ".pdf", "pdf" and ".PDF" each as ".pdf".
std::vector<std::string> normalise_extensions(const py::object& extensions);
// Whether the name's ending (os.path.splitext, letter case aside) is one of exts; any ending
// when exts is empty.
bool has_extension(const std::string& name, const std::vector<std::string>& exts);

// ---------------------------------------------------------------- choosers (choosers.cpp)
// The user answers by number ("1,3", full-width digits and commas too); an empty answer, the
// end of input or a closed standard input chooses nothing, another answer is asked again.

// The chosen (path, name) pairs, in the order chosen; empty when nothing was chosen.
using Chosen = typing::List<typing::Tuple<py::str, py::str>>;

Chosen interactive_select_files(const typing::List<py::str>& paths, const typing::List<py::str>& names,
                                const std::string& extension);
// The files of find_files_relative offered for choice; a single one is taken without asking
// when auto_select_single holds, none found is logged.
Chosen scan_and_select_files(const tp::PathArg& path, const Extensions& extensions, const PathsToSkip& exclude_paths,
                             const std::string& label, const LoggerArg& logger, bool auto_select_single,
                             bool recursive);

// The options to choose from, and the 1-based position of the default one (text or a number).
using Options = tp::Typed<"collections.abc.Iterable[typing.Any]">;
using Position = tp::Typed<"str | int | None">;
// The chosen option, or None. An empty answer takes the default; at the end of input the
// default is taken only with default_at_end.
py::object select_option(const std::string& prompt_text, const Options& option_array, const Position& default_pos,
                         const tp::OptionalText& title, bool default_at_end);

// ---------------------------------------------------------------- text files (text_files.cpp)

// A regular file's UTF-8 text; None after logging why not (an empty file is logged too).
tp::OptionalText load_local_file_content(const tp::PathArg& path, const std::string& label, const LoggerArg& logger);
// Replaces the file with UTF-8 text through tp::write_text_atomic; (written, error text).
typing::Tuple<bool, py::str> save_local_file_content(const tp::PathArg& path, const std::string& text,
                                                     const std::string& label, const LoggerArg& logger);

// ---------------------------------------------------------------- folders and paths (folders.cpp)

// Creates the folder (and its parents) when missing; the folder, or None after logging why not.
tp::OptionalText setup_output_dir(const tp::PathArg& folder, const LoggerArg& logger);
// folder/file_name, after setup_output_dir(folder).
std::string setup_output_file(const tp::PathArg& folder, const std::string& file_name, const LoggerArg& logger);
// The resource in the package (importlib.resources), else in fallback_dir; None (logged) when
// neither has it.
tp::OptionalText get_resource_path(const tp::Typed<"str | types.ModuleType | None">& package_name,
                                   const tp::OptionalText& resource_name, const tp::OptionalPath& fallback_dir,
                                   const LoggerArg& logger);
// 0 when the path is a folder that can be listed; 1 when it does not exist, 2 when it is
// not a folder, 3 when it cannot be read.
int check_file_or_dir(const tp::PathArg& path);
// A regular file with one of the endings (see has_extension).
bool check_file_exists(const tp::PathArg& path, const Extensions& allowed_extensions);
// The folder itself for a folder, the folder that holds it for anything else ("." for a bare name).
std::string get_folder_from_path(const tp::PathArg& path);
// folder/name; the folder is created when it is missing.
std::string get_output_file_path(const tp::PathArg& folder, const std::string& name);
// folder/sub as text; nothing is created (the move creates what it needs), so a dry run
// leaves the folder as it was.
std::string generate_output_path(const tp::PathArg& folder, const std::string& sub);

// ---------------------------------------------------------------- the forced move (moving.cpp)

// Moves src to dest, creating dest's folder. A file already at dest is never replaced
// (FileExistsError, src stays). With a backup path, a copy of src is kept there first,
// under a numbered name ("name (1).ext", ...) when an earlier backup holds that name; the
// copy is removed again when the move fails. Returns dest.
std::string move_file_force(const tp::PathArg& src, const tp::PathArg& dest, const tp::OptionalPath& backup);

}  // namespace files
