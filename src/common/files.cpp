#include "files.hpp"

#include "paths.hpp"
#include "text.hpp"

namespace tp {

std::string read_text(const std::string& path) {
  return mod("pathlib").attr("Path")(path).attr("read_text")("encoding"_a = "utf-8").cast<std::string>();
}

py::bytes read_bytes(const std::string& path) { return mod("pathlib").attr("Path")(path).attr("read_bytes")(); }

namespace {

// The file a write to `path` lands in: a symbolic link is followed to its target (a link
// whose target does not exist yet leads to that target), so the link keeps pointing at the
// file the user published.
std::string write_target(const std::string& path) {
  py::module_ os = mod("os");
  if (!os.attr("path").attr("islink")(path).cast<bool>()) return path;
  try {
    return os.attr("path").attr("realpath")(path, "strict"_a = true).cast<std::string>();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_FileNotFoundError)) throw;  // a loop of links: the error names the user's path
    return os.attr("path").attr("realpath")(path).cast<std::string>();
  }
}

[[noreturn]] void raise_os_error(const py::object& type, int err, const std::string& text, const std::string& path) {
  py::object exc = type(err, text, path);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

// True when the error names one of this write's hidden temporary files.
bool names_temporary(const py::handle& name, const std::string& folder, const std::string& prefix) {
  if (!py::isinstance<py::str>(name)) return false;
  std::string n = name.cast<std::string>();
  return dirname(n) == folder && starts_with(basename(n), prefix) && ends_with(n, ".tmp");
}

}  // namespace

void write_atomic(const std::string& path, const std::function<void(const std::string& tmp)>& write) {
  py::module_ os = mod("os");
  const std::string target = write_target(path);
  const std::string folder = dirname(abspath(target));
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
      raise_os_error(mod("builtins").attr("PermissionError"), mod("errno").attr("EACCES").cast<int>(),
                     "The file is read-only and was left unchanged", path);
    }
  }

  std::string tmp;
  try {
    py::tuple made = mod("tempfile").attr("mkstemp")("dir"_a = folder, "prefix"_a = prefix, "suffix"_a = ".tmp");
    os.attr("close")(made[0]);
    tmp = made[1].cast<std::string>();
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
  } catch (py::error_already_set& e) {
    // Leave no temporary file behind; the original error is the one to report.
    if (!tmp.empty()) {
      try {
        if (os.attr("path").attr("exists")(tmp).cast<bool>()) os.attr("remove")(tmp);
      } catch (py::error_already_set& cleanup) {
        if (!cleanup.matches(PyExc_Exception)) throw;
      }
    }
    // An error about the hidden temporary file is told about the file the user asked for.
    if (e.matches(PyExc_OSError)) {
      py::object value = e.value();
      if (names_temporary(value.attr("filename"), folder, prefix) ||
          names_temporary(value.attr("filename2"), folder, prefix)) {
        py::object err = value.attr("errno");
        if (!err.is_none()) {
          raise_os_error(py::type::of(value), err.cast<int>(), str(value.attr("strerror")), path);
        }
      }
    }
    throw;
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

void rename_no_replace(const std::string& src, const std::string& dest) {
  py::module_ os = mod("os");
  try {
    // A hard link fails with FileExistsError when dest exists; then the source name goes.
    os.attr("link")(src, dest, "follow_symlinks"_a = false);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError) || e.matches(PyExc_FileExistsError) || e.matches(PyExc_FileNotFoundError)) throw;
    // Another file system, or one without hard links: create dest exclusively and copy into it.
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
      os.attr("remove")(dest);
      throw;
    }
  }
  os.attr("remove")(src);
}

std::string read_regular_text(const std::string& path, const char* encoding) {
  py::module_ os = mod("os");
  // Opened without blocking, so a FIFO in place of the file cannot stall the open itself.
  int flags = os.attr("O_RDONLY").cast<int>();
  if (py::hasattr(os, "O_NONBLOCK")) flags |= os.attr("O_NONBLOCK").cast<int>();
  py::object fd = os.attr("open")(path, flags);
  py::object f;
  try {
    int mode = os.attr("fstat")(fd).attr("st_mode").cast<int>();
    if (!mod("stat").attr("S_ISREG")(mode).cast<bool>()) {
      py::object exc = mod("builtins").attr("OSError")(mod("errno").attr("EINVAL"), "Not a regular file", path);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
      throw py::error_already_set();
    }
    f = mod("builtins").attr("open")(fd, "r", "encoding"_a = encoding, "closefd"_a = true);
  } catch (py::error_already_set&) {
    os.attr("close")(fd);
    throw;
  }
  try {
    std::string text = f.attr("read")().cast<std::string>();
    f.attr("close")();
    return text;
  } catch (py::error_already_set&) {
    f.attr("close")();
    throw;
  }
}

std::string keep_numbered_backup(const std::string& path, const py::bytes& new_content) {
  if (!is_file(path)) return "";  // nothing there (or nothing a copy could keep)
  py::bytes old = read_bytes(path);
  if (old.equal(new_content)) return "";
  py::module_ os = mod("os");
  std::string folder = dirname(abspath(path));
  for (int n = 0;; ++n) {
    std::string candidate = path + (n == 0 ? std::string() : "." + std::to_string(n)) + ".bak";
    if (os.attr("path").attr("lexists")(candidate).cast<bool>()) continue;
    py::tuple made = mod("tempfile")
                         .attr("mkstemp")("dir"_a = folder,
                                          "prefix"_a = "." + cut_utf8(basename(candidate), kMaxNameBytes - 55) + ".",
                                          "suffix"_a = ".tmp");
    os.attr("close")(made[0]);
    std::string tmp = made[1].cast<std::string>();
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
