// Reading and writing files: whole-file reads, the temporary-file-and-rename writer,
// the no-replace rename and numbered backups.
#pragma once

#include "common/core.hpp"

namespace tp {

// Reads a whole file as UTF-8 text, or as bytes. Anything but a regular file (a device, a
// FIFO, a socket) fails with OSError "Not a regular file" before a byte is read, as in
// read_regular_text; a folder with IsADirectoryError, and the other errors are Python's own
// (FileNotFoundError, PermissionError, ...). Needs the GIL.
std::string read_text(const std::string& path);
py::bytes read_bytes(const std::string& path);
// read_bytes, with the os.stat_result of the file as it was opened (its size and times, for
// telling later whether the file changed since). Needs the GIL.
std::pair<py::bytes, py::object> read_bytes_with_stat(const std::string& path);
// The file opened for reading as a binary file object, with the same refusal of anything but
// a regular file (for a reader that takes a file, such as zipfile.ZipFile). Needs the GIL.
py::object open_regular_binary(const std::string& path);
// Writes a file through a temporary file in the same folder and a rename, so a failed
// write never leaves a half-written file in place of the old one. `write` is handed the
// temporary path and must write the whole new file there (a library's save(path) fits).
// Needs the GIL, and runs `write` with it.
void write_atomic(const std::string& path, const std::function<void(const std::string& tmp)>& write);
// The same for UTF-8 text and for raw bytes. Needs the GIL.
void write_text_atomic(const std::string& path, const std::string& text);
void write_bytes_atomic(const std::string& path, const py::bytes& data);
// Renames src to dest, failing with FileExistsError when dest exists: the check and the
// rename are one step, so a file that appears in between is never replaced. Works across
// file systems (copy, then the same no-replace step). All or nothing: when the source
// cannot be removed (its folder is read-only), dest is taken away again and the error
// raised, so the file is never in both places. A symbolic link keeps its meaning: a
// relative link is written anew so that it points at the same target from dest.
// Needs the GIL.
void rename_no_replace(const std::string& src, const std::string& dest);

// Copies src to dest, which is created exclusively (FileExistsError when something is there,
// so nothing is ever replaced), with src's permission bits and times. A failed copy leaves
// no dest behind. Needs the GIL.
void copy_exclusive(const std::string& src, const std::string& dest);

// Reads a whole file as text, refusing anything but a regular file (a device or a FIFO fail
// with "Not a regular file", a folder with "Is a directory", before a byte is read). "utf-8-sig" reads a
// UTF-8 file the same with or without a byte-order mark. Needs the GIL.
std::string read_regular_text(const std::string& path, const char* encoding = "utf-8-sig");

// The largest configuration file a tool reads: 10 MB.
constexpr long long kConfigMaxBytes = 10LL * 1024 * 1024;
// read_regular_text for a configuration file: one larger than kConfigMaxBytes is refused
// ("The configuration file is larger than 10 MB") before it is read. Needs the GIL.
std::string read_config_text(const std::string& path, const char* encoding = "utf-8-sig");

// The numbered backups the tools keep of a file are named path.bak, path.1.bak, path.2.bak, ...:
// the n-th name, and the file a backup's name was kept of ("index.html" for
// "index.html.2.bak"; "" for a name that is no such backup). The origin needs the GIL.
std::string numbered_backup_name(const std::string& path, int n);
std::string numbered_backup_origin(const std::string& name);

// Renames path aside to its first free numbered backup name (never replacing a backup there);
// returns that name. Needs the GIL.
std::string move_to_numbered_backup(const std::string& path);

// Before a file is replaced by new_content: when a regular file with other content is at
// path, a copy of it is kept at the first free name of path.bak, path.1.bak, path.2.bak, ...
// (an existing backup is never replaced). Returns the backup's path, or "" when nothing
// needed keeping. Needs the GIL.
std::string keep_numbered_backup(const std::string& path, const py::bytes& new_content);

// Writes a template-like file that may have been edited by the user: other content at path
// is kept first as a numbered backup (see keep_numbered_backup), then text is written
// atomically; a failed write removes that backup again. Returns the backup's path or "".
// Needs the GIL.
std::string write_text_keeping_backup(const std::string& path, const std::string& text);

// One entry of a folder listing: its path relative to the listed folder, and its path, as
// UTF-8 text; for a name that is no UTF-8 (utf8 false) both show it with its bytes escaped
// ("b\xe9.md", common/names.hpp), which names it in messages but opens nothing. py_rel and
// py_path are the same paths as Python has them, which open the file in any case.
struct ListedFile {
  std::string rel;
  std::string path;
  py::object py_rel, py_path;
  bool utf8 = true;
};

// Whether a name is left out of every listing: hidden names (".…", AppleDouble files "._…"
// among them) and the owner files office programs keep beside an open document ("~$…").
// Needs no GIL.
bool listing_leaves_out(const std::string& name);

// The listing walker every tool lists folders with: the regular files of root (and of its
// sub-folders with recursive), sorted by their relative path. A link counts by what it
// points at; dangling links, loops of links, FIFOs, sockets and devices are skipped, and so
// are the names listing_leaves_out names. keep(rel, name, is_folder) chooses further: a
// folder it refuses is not entered. A root that cannot be listed raises; a sub-folder that
// cannot be listed is skipped. A name that is no UTF-8 is listed like any other (keep sees its
// shown form); the caller makes it one failed item. Needs the GIL, and calls `keep` with it.
std::vector<ListedFile> list_regular_files(
    const std::string& root, bool recursive,
    const std::function<bool(const std::string& rel, const std::string& name, bool is_folder)>& keep);

// False for a symbolic link whose target lies outside folder (or cannot be resolved); true
// for anything else. A tool packs or reads a link only when this holds. Needs the GIL.
bool link_stays_inside(const std::string& path, const std::string& folder);

}  // namespace tp
