#include "common/files.hpp"

#include <filesystem>

#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace tp {

namespace {

// Opens path for reading and hands back the descriptor and its os.stat_result, refusing
// anything but a regular file before a byte is read (a link counts by what it points at).
// The open does not block, so a FIFO in place of the file cannot stall it, and is binary
// where the platform tells the two apart. With max_bytes > 0 a larger file is refused too.
std::pair<py::object, py::object> open_regular_with_stat(const std::string& path, long long max_bytes = 0,
                                                         const char* what = "file") {
  py::module_ os = mod("os");
  int flags = os.attr("O_RDONLY").cast<int>();
  for (const char* extra : {"O_NONBLOCK", "O_BINARY"}) {
    if (py::hasattr(os, extra)) flags |= os.attr(extra).cast<int>();
  }
  py::object fd = os.attr("open")(path, flags);
  py::object st;
  try {
    st = os.attr("fstat")(fd);
    if (mod("stat").attr("S_ISDIR")(st.attr("st_mode")).cast<bool>()) {
      raise_os_error(PyExc_IsADirectoryError, mod("errno").attr("EISDIR").cast<int>(), "Is a directory", path);
    }
    if (!mod("stat").attr("S_ISREG")(st.attr("st_mode")).cast<bool>()) {
      raise_os_error(PyExc_OSError, mod("errno").attr("EINVAL").cast<int>(), "Not a regular file", path);
    }
    if (max_bytes > 0 && st.attr("st_size").cast<long long>() > max_bytes) {
      raise_os_error(
          PyExc_OSError, mod("errno").attr("EFBIG").cast<int>(),
          std::string("The ") + what + " is larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MB", path);
    }
  } catch (py::error_already_set&) {
    os.attr("close")(fd);
    throw;
  }
  return {fd, st};
}

py::object open_regular(const std::string& path, long long max_bytes = 0, const char* what = "file") {
  return open_regular_with_stat(path, max_bytes, what).first;
}

// Reads the whole of an open descriptor (closing it) as text in the encoding (with Python's
// newline translation, as open() in text mode), or as bytes when encoding is null. With a
// limit at most limit + 1 characters are read, so a file that grows while it is read cannot
// take the memory.
py::object read_fd(const py::object& fd, const char* encoding, long long limit, const std::string& path) {
  py::object f;
  try {
    f = encoding == nullptr ? mod("builtins").attr("open")(fd, "rb", "closefd"_a = true)
                            : mod("builtins").attr("open")(fd, "r", "encoding"_a = encoding, "closefd"_a = true);
  } catch (py::error_already_set&) {
    mod("os").attr("close")(fd);
    throw;
  }
  py::object data;
  try {
    data = limit > 0 ? f.attr("read")(limit + 1) : f.attr("read")();
  } catch (py::error_already_set&) {
    f.attr("close")();
    throw;
  }
  f.attr("close")();
  if (limit > 0 && py::len(data) > static_cast<size_t>(limit)) {
    raise_os_error(PyExc_OSError, mod("errno").attr("EFBIG").cast<int>(),
                   "The file is larger than " + std::to_string(limit / (1024 * 1024)) + " MB", path);
  }
  return data;
}

}  // namespace

std::string read_text(const std::string& path) {
  return read_fd(open_regular(path), "utf-8", 0, path).cast<std::string>();
}

py::bytes read_bytes(const std::string& path) { return read_fd(open_regular(path), nullptr, 0, path); }

std::pair<py::bytes, py::object> read_bytes_with_stat(const std::string& path) {
  auto [fd, st] = open_regular_with_stat(path);
  return {read_fd(fd, nullptr, 0, path), st};
}

py::object open_regular_binary(const std::string& path) {
  py::object fd = open_regular(path);
  try {
    return mod("builtins").attr("open")(fd, "rb", "closefd"_a = true);
  } catch (py::error_already_set&) {
    mod("os").attr("close")(fd);
    throw;
  }
}

namespace {

// An absolute path that the system handed back as UTF-8 text: itself, or, under a folder whose
// name is no UTF-8 (the current folder, say), its form relative to the current folder.
std::string utf8_form(const py::object& path) {
  if (is_utf8_name(path)) return path.cast<std::string>();
  return path_text(mod("os").attr("path").attr("relpath")(path));
}

// The file a write to `path` lands in: a symbolic link is followed to its target (a link
// whose target does not exist yet leads to that target), so the link keeps pointing at the
// file the user published.
std::string write_target(const std::string& path) {
  py::module_ os = mod("os");
  if (!os.attr("path").attr("islink")(path).cast<bool>()) return path;
  try {
    return utf8_form(os.attr("path").attr("realpath")(path, "strict"_a = true));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_FileNotFoundError)) throw;  // a loop of links: the error names the user's path
    return utf8_form(os.attr("path").attr("realpath")(path));
  }
}

// True when the error names one of this write's hidden temporary files.
bool names_temporary(const py::handle& name, const std::string& folder, const std::string& prefix) {
  if (!py::isinstance<py::str>(name) || !is_utf8_name(name)) return false;
  std::string n = name.cast<std::string>();
  return dirname(n) == folder && starts_with(basename(n), prefix) && ends_with(n, ".tmp");
}

// A hidden temporary file in folder, made by mkstemp; its path as folder/name (mkstemp hands
// back an absolute path, whose folders need not have UTF-8 names).
std::string make_temporary(const std::string& folder, const std::string& prefix) {
  py::tuple made = mod("tempfile").attr("mkstemp")("dir"_a = folder, "prefix"_a = prefix, "suffix"_a = ".tmp");
  mod("os").attr("close")(made[0]);
  return path_join(folder, path_text(mod("os").attr("path").attr("basename")(made[1])));
}

}  // namespace

namespace {

// Rethrows the error being handled; an OSError about the hidden temporary file is told about
// the file the user asked for.
[[noreturn]] void tell_about_target(const std::string& folder, const std::string& prefix, const std::string& path) {
  try {
    throw;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_OSError)) {
      py::object value = e.value();
      if (names_temporary(value.attr("filename"), folder, prefix) ||
          names_temporary(value.attr("filename2"), folder, prefix)) {
        py::object err = value.attr("errno");
        if (!err.is_none()) {
          raise_os_error(py::type::of(value).ptr(), err.cast<int>(), str(value.attr("strerror")), path);
        }
      }
    }
    throw;
  }
}

}  // namespace

void write_atomic(const std::string& path, const std::function<void(const std::string& tmp)>& write) {
  py::module_ os = mod("os");
  const std::string target = write_target(path);
  const std::string folder = dirname(target).empty() ? std::string(".") : dirname(target);
  // The temporary name stays within the name limit however long the target's name is.
  const std::string prefix = "." + cut_utf8(basename(target), kMaxNameBytes - 55) + ".";

  // What the user set on the file being replaced: its permission bits and, where we may, its owner.
  py::object old = py::none();
  try {
    old = os.attr("stat")(target);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_FileNotFoundError)) throw;
  }
  if (!old.is_none()) {
    int mode = old.attr("st_mode").cast<int>();
    bool is_root = py::hasattr(os, "geteuid") && os.attr("geteuid")().cast<int>() == 0;
    bool writable = os.attr("access")(target, os.attr("W_OK")).cast<bool>() && (!is_root || (mode & 0222) != 0);
    if (mod("stat").attr("S_ISREG")(mode).cast<bool>() && !writable) {
      raise_os_error(PyExc_PermissionError, mod("errno").attr("EACCES").cast<int>(),
                     "The file is read-only and was left unchanged", path);
    }
  }

  std::string tmp;
  try {
    tmp = make_temporary(folder, prefix);
    write(tmp);
    if (old.is_none()) {
      // mkstemp creates the file private to the user; give a new file the usual permissions.
      int mask = os.attr("umask")(0).cast<int>();
      os.attr("umask")(mask);
      os.attr("chmod")(tmp, 0666 & ~mask);
    } else {
      os.attr("chmod")(tmp, old.attr("st_mode").cast<int>() & 0777);
      if (py::hasattr(os, "chown")) {
        try {
          py::object now = os.attr("stat")(tmp);
          if (!now.attr("st_uid").equal(old.attr("st_uid")) || !now.attr("st_gid").equal(old.attr("st_gid"))) {
            os.attr("chown")(tmp, old.attr("st_uid"), old.attr("st_gid"));
          }
        } catch (py::error_already_set& e) {
          if (!e.matches(PyExc_PermissionError)) throw;  // only the owner or root may give a file away
        }
      }
    }
    os.attr("replace")(tmp, target);
  } catch (...) {  // any error, Python's or not: the clean-up below, then the error as it was
    // Leave no temporary file behind; the original error is the one to report. The removal
    // runs no Python, so an interrupt that arrives meanwhile cannot cut it short.
    if (!tmp.empty()) {
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
    }
    tell_about_target(folder, prefix, path);
  }
}

void write_text_atomic(const std::string& path, const std::string& text) {
  write_atomic(path, [&](const std::string& tmp) {
    py::object f = mod("builtins").attr("open")(tmp, "w", "encoding"_a = "utf-8", "newline"_a = "");
    try {
      f.attr("write")(py::str(text));
    } catch (py::error_already_set&) {
      f.attr("close")();
      throw;
    }
    f.attr("close")();
  });
}

void write_bytes_atomic(const std::string& path, const py::bytes& data) {
  write_atomic(path, [&](const std::string& tmp) { mod("pathlib").attr("Path")(tmp).attr("write_bytes")(data); });
}

namespace {

// Takes back the new name of a move whose source could not be removed; an error while doing
// so must not hide the first one.
void take_back(const std::string& dest) {
  try {
    mod("os").attr("remove")(dest);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
}

// The text a symbolic link at src must have at dest to point at the same target.
std::string link_text_from(const std::string& src, const std::string& dest) {
  py::module_ os = mod("os");
  py::object ospath = os.attr("path");
  std::string text = path_text(os.attr("readlink")(src));
  if (truthy(ospath.attr("isabs")(text))) return text;
  // The target as the system resolves it: from the folder that physically holds the link.
  py::object from = ospath.attr("realpath")(ospath.attr("dirname")(ospath.attr("abspath")(src)));
  py::object target = ospath.attr("normpath")(ospath.attr("join")(from, text));
  py::object to = ospath.attr("realpath")(ospath.attr("dirname")(ospath.attr("abspath")(dest)));
  return path_text(ospath.attr("relpath")(target, to));
}

}  // namespace

void copy_exclusive(const std::string& src, const std::string& dest) {
  py::object builtins = mod("builtins");
  py::object out = builtins.attr("open")(dest, "xb");
  try {
    py::object in = builtins.attr("open")(src, "rb");
    try {
      mod("shutil").attr("copyfileobj")(in, out);
    } catch (py::error_already_set&) {
      in.attr("close")();
      throw;
    }
    in.attr("close")();
    out.attr("close")();
    mod("shutil").attr("copystat")(src, dest);
  } catch (py::error_already_set&) {
    out.attr("close")();
    mod("os").attr("remove")(dest);
    throw;
  }
}

void rename_no_replace(const std::string& src, const std::string& dest) {
  py::module_ os = mod("os");
  if (truthy(os.attr("path").attr("islink")(src))) {
    // A new link at dest (made only when nothing is there), then the old one goes.
    os.attr("symlink")(link_text_from(src, dest), dest);
  } else {
    try {
      // A hard link fails with FileExistsError when dest exists; then the source name goes.
      os.attr("link")(src, dest, "follow_symlinks"_a = false);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OSError) || e.matches(PyExc_FileExistsError) || e.matches(PyExc_FileNotFoundError)) throw;
      // Another file system, or one without hard links: create dest exclusively and copy into it.
      copy_exclusive(src, dest);
    }
  }
  try {
    os.attr("remove")(src);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_Exception)) take_back(dest);
    throw;
  }
}

bool listing_leaves_out(const std::string& name) { return starts_with(name, ".") || starts_with(name, "~$"); }

std::vector<ListedFile> list_regular_files(
    const std::string& root, bool recursive,
    const std::function<bool(const std::string& rel, const std::string& name, bool is_folder)>& keep) {
  py::module_ os = mod("os");
  py::object join = os.attr("path").attr("join");
  py::object is_folder = mod("stat").attr("S_ISDIR"), is_regular = mod("stat").attr("S_ISREG");
  py::object sorted = mod("builtins").attr("sorted");
  std::vector<ListedFile> found;
  std::vector<py::object> walked;  // (st_dev, st_ino) of each folder entered: a loop of links is walked once
  // Folders and names are walked as Python has them: a name that is no UTF-8 is listed too.
  std::function<void(const py::object&, const py::object&, bool)> walk = [&](const py::object& dir,
                                                                             const py::object& rel_dir, bool top) {
    py::list entries;
    try {
      py::object st = os.attr("stat")(dir);
      py::object id = py::make_tuple(st.attr("st_dev"), st.attr("st_ino"));
      for (const auto& w : walked) {
        if (w.equal(id)) return;
      }
      walked.push_back(id);
      entries = sorted(os.attr("listdir")(dir));
    } catch (py::error_already_set& e) {
      if (top || !e.matches(PyExc_OSError)) throw;
      return;
    }
    for (auto entry : entries) {
      py::object name_obj = py::reinterpret_borrow<py::object>(entry);
      std::string name = name_text(name_obj);
      if (listing_leaves_out(name)) continue;
      py::object full = join(dir, name_obj);
      py::object rel = rel_dir.is_none() ? name_obj : join(rel_dir, name_obj);
      py::object st;
      try {
        st = os.attr("stat")(full);  // follows links, like isfile/isdir
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;  // a dangling link, a loop of links, no access
        continue;
      }
      py::object mode = st.attr("st_mode");
      const std::string rel_text = name_text(rel);
      if (is_folder(mode).cast<bool>()) {
        if (recursive && keep(rel_text, name, true)) walk(full, rel, false);
      } else if (is_regular(mode).cast<bool>() && keep(rel_text, name, false)) {
        found.push_back({rel_text, name_text(full), rel, full, is_utf8_name(full)});
      }
    }
  };
  walk(py::str(root), py::none(), true);
  std::sort(found.begin(), found.end(), [](const ListedFile& a, const ListedFile& b) { return a.rel < b.rel; });
  return found;
}

bool link_stays_inside(const std::string& path, const std::string& folder) {
  py::object ospath = mod("os").attr("path");
  if (!truthy(ospath.attr("islink")(path))) return true;
  py::object target, base;
  bool ok = guarded(
      [&] {
        target = ospath.attr("realpath")(path, "strict"_a = true);
        base = ospath.attr("realpath")(folder);
      },
      [](const std::string&) {});
  if (!ok) return false;
  // Compared as Python texts: the folders above may have names that are no UTF-8.
  py::object sep = mod("os").attr("sep");
  py::object inside = truthy(base.attr("endswith")(sep)) ? base : base + sep;
  return target.equal(base) || truthy(target.attr("startswith")(inside));
}

std::string read_regular_text(const std::string& path, const char* encoding) {
  return read_fd(open_regular(path), encoding, 0, path).cast<std::string>();
}

std::string read_config_text(const std::string& path, const char* encoding) {
  return read_fd(open_regular(path, kConfigMaxBytes, "configuration file"), encoding, kConfigMaxBytes, path)
      .cast<std::string>();
}

std::string numbered_backup_name(const std::string& path, int n) {
  return path + (n == 0 ? std::string() : "." + std::to_string(n)) + ".bak";
}

std::string numbered_backup_origin(const std::string& name) {
  static const Regex kBackup(R"(^(.+?)(?:\.\d+)?\.bak$)");
  py::object m = kBackup.match(py::str(name));
  return m.is_none() ? std::string() : group(m, 1);
}

std::string move_to_numbered_backup(const std::string& path) {
  for (int n = 0;; ++n) {
    const std::string aside = numbered_backup_name(path, n);
    try {
      rename_no_replace(path, aside);
      return aside;
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_FileExistsError)) throw;
    }
  }
}

std::string keep_numbered_backup(const std::string& path, const py::bytes& new_content) {
  if (!is_file(path)) return "";  // nothing there (or nothing a copy could keep)
  py::bytes old = read_bytes(path);
  if (old.equal(new_content)) return "";
  py::module_ os = mod("os");
  std::string folder = dirname(path).empty() ? std::string(".") : dirname(path);
  for (int n = 0;; ++n) {
    std::string candidate = numbered_backup_name(path, n);
    if (os.attr("path").attr("lexists")(candidate).cast<bool>()) continue;
    std::string tmp = make_temporary(folder, "." + cut_utf8(basename(candidate), kMaxNameBytes - 55) + ".");
    try {
      mod("pathlib").attr("Path")(tmp).attr("write_bytes")(old);
      mod("shutil").attr("copymode")(path, tmp);
      rename_no_replace(tmp, candidate);  // an earlier backup that appeared meanwhile is never replaced
      return candidate;
    } catch (py::error_already_set& e) {
      if (os.attr("path").attr("exists")(tmp).cast<bool>()) os.attr("remove")(tmp);
      if (!e.matches(PyExc_FileExistsError)) throw;
    }
  }
}

std::string write_text_keeping_backup(const std::string& path, const std::string& text) {
  std::string backup = keep_numbered_backup(path, py::str(text).attr("encode")("utf-8"));
  try {
    write_text_atomic(path, text);
  } catch (py::error_already_set&) {
    // The old file is still in place, so the copy is not needed.
    if (!backup.empty()) guarded([&] { mod("os").attr("remove")(backup); }, [](const std::string&) {});
    throw;
  }
  return backup;
}

}  // namespace tp
