#include "common/names.hpp"

#include "common/core.hpp"
#include "common/paths.hpp"

#include <string_view>
#include <unordered_set>

using namespace pybind11::literals;

namespace tp {

namespace {

// The text of a path-like value as Python hands it over: text stays text, bytes are decoded
// as the file system does (stray bytes become surrogate escapes), an os.PathLike gives its path.
py::object as_text(const py::handle& name) {
  py::object value = py::reinterpret_borrow<py::object>(name);
  py::module_ os = mod("os");
  if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
      py::isinstance(value, os.attr("PathLike"))) {
    value = os.attr("fspath")(value);
  }
  if (py::isinstance<py::bytes>(value)) value = os.attr("fsdecode")(value);
  return value;
}

bool utf8_text(const py::handle& text) {
  if (PyUnicode_AsUTF8AndSize(text.ptr(), nullptr) != nullptr) return true;
  PyErr_Clear();
  return false;
}

}  // namespace

bool is_utf8_name(const py::handle& name) {
  py::object text = as_text(name);
  return !py::isinstance<py::str>(text) || utf8_text(text);
}

std::string shown_name(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escaped = [](unsigned char c) {
    switch (c) {
      case '\n':
        return std::string("\\n");
      case '\r':
        return std::string("\\r");
      case '\t':
        return std::string("\\t");
      default:
        return std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {  // C0 and DEL
      out += escaped(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A character of 2 to 4 bytes; a byte that begins none is shown as \xNN.
    const size_t len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool whole = len > 0 && i + len <= text.size();
    for (size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (!whole) {
      out += escaped(c);
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xc2 && second < 0xa0) {  // C1: U+0080 to U+009F
      out += escaped(second);
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

std::string shown_name(const py::handle& name) {
  py::object text = as_text(name);
  if (!py::isinstance<py::str>(text)) return shown_name(py::str(text).cast<std::string>());
  if (utf8_text(text)) return shown_name(text.cast<std::string>());
  py::object shown;
  try {
    // The bytes of the name as the file system has them, each stray one as \xNN.
    shown = text.attr("encode")("utf-8", "surrogateescape").attr("decode")("utf-8", "backslashreplace");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeError)) throw;
    // A surrogate that stands for no byte (half of a character): shown as \udXXX.
    shown = text.attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8");
  }
  return shown_name(shown.cast<std::string>());
}

std::string name_text(const py::handle& name) {
  py::object text = as_text(name);
  if (py::isinstance<py::str>(text) && utf8_text(text)) return text.cast<std::string>();
  return shown_name(name);
}

namespace {

// Why a text of a configuration cannot be taken, or "" when it can.
std::string unwritable(const py::handle& text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return "half of a character (a lone surrogate) that no UTF-8 file can hold: write the whole character";
  }
  if (std::string_view(data, static_cast<size_t>(size)).find('\0') != std::string_view::npos) {
    return "a NUL character that no file name or text file can hold: remove it";
  }
  return "";
}

// A setting's text for a message: surrogates as \udXXX, control characters escaped, at most
// 80 characters.
std::string shown_setting(const py::handle& text) {
  py::object shown = py::reinterpret_borrow<py::object>(text);
  if (py::len(shown) > 80) shown = py::object(shown[py::slice(0, 77, 1)]) + py::str("...");
  return shown_name(shown.attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8").cast<std::string>());
}

// The walk of check_setting_texts over values, or with yaml_nodes over a composed YAML
// document: its scalar nodes are the texts as written, the values of keys given twice among them.
void check_texts(const py::handle& doc, bool yaml_nodes) {
  py::object scalar, mapping, sequence;
  if (yaml_nodes) {
    py::module_ yaml = mod("yaml");
    scalar = yaml.attr("ScalarNode"), mapping = yaml.attr("MappingNode"), sequence = yaml.attr("SequenceNode");
  }
  auto text_of = [&](const py::handle& node) -> py::object {
    py::object value = yaml_nodes && py::isinstance(node, scalar) ? py::object(node.attr("value"))
                                                                  : py::reinterpret_borrow<py::object>(node);
    return py::isinstance<py::str>(value) ? value : py::object();
  };
  std::unordered_set<PyObject*> walked;  // each mapping and list once: YAML aliases share them
  std::function<void(const py::handle&, const std::string&)> walk = [&](const py::handle& node,
                                                                        const std::string& setting) {
    if (py::object text = text_of(node)) {
      const std::string why = unwritable(text);
      if (!why.empty()) {
        raise(PyExc_ValueError, "The setting '" + setting + "' holds '" + shown_setting(text) + "', with " + why + ".");
      }
      return;
    }
    const bool pairs = yaml_nodes ? py::isinstance(node, mapping) : py::isinstance<py::dict>(node);
    const bool items = yaml_nodes ? py::isinstance(node, sequence) : py::isinstance<py::list>(node);
    if (!pairs && !items) return;
    if (!walked.insert(node.ptr()).second) return;
    py::object children = yaml_nodes ? py::object(node.attr("value")) : py::reinterpret_borrow<py::object>(node);
    if (items) {
      size_t i = 0;
      for (auto item : children) walk(item, setting + "[" + std::to_string(i++) + "]");
      return;
    }
    py::object listed = yaml_nodes ? children : children.attr("items")();
    for (auto pair : listed) {
      py::tuple kv = py::reinterpret_borrow<py::tuple>(pair);
      py::object key_text = text_of(kv[0]);
      std::string key;
      if (key_text) {
        key = shown_setting(key_text);
        const std::string why = unwritable(key_text);
        if (!why.empty()) {
          raise(PyExc_ValueError,
                "The name of the setting '" + (setting.empty() ? key : setting + "." + key) + "' holds " + why + ".");
        }
      } else {
        key = yaml_nodes ? "?" : shown_name(py::str(kv[0]).cast<std::string>());
      }
      // The settings of the section "config" are named by their own keys, as the tools name them.
      const bool section = setting.empty() && key == "config" &&
                           (yaml_nodes ? py::isinstance(kv[1], mapping) : py::isinstance<py::dict>(kv[1]));
      walk(kv[1], section ? "" : setting.empty() ? key : setting + "." + key);
    }
  };
  if (yaml_nodes ? py::isinstance(doc, mapping) : py::isinstance<py::dict>(doc)) walk(doc, "");
}

}  // namespace

void check_setting_texts(const py::handle& doc) { check_texts(doc, false); }
void check_setting_nodes(const py::handle& node) { check_texts(node, true); }

void refuse_name(const py::handle& name) {
  raise(PyExc_ValueError,
        "The name '" + shown_name(name) + "' is not UTF-8 text (written in another encoding?): give it a UTF-8 name.");
}

std::string path_text(const py::handle& path) {
  py::object text = as_text(path);
  if (!py::isinstance<py::str>(text)) {
    raise(PyExc_TypeError, "A path must be text or an os.PathLike, not " +
                               py::str(py::type::of(text).attr("__name__")).cast<std::string>());
  }
  if (!utf8_text(text)) refuse_name(text);
  return text.cast<std::string>();
}

std::string absolute_where_possible(const std::string& path, bool resolve_links) {
  py::object absolute = mod("os").attr("path").attr(resolve_links ? "realpath" : "abspath")(path);
  return utf8_text(absolute) ? absolute.cast<std::string>() : path;
}

std::string env_text(const char* name) {
  py::object value = mod("os").attr("environ").attr("get")(name, "");
  if (!utf8_text(value)) {
    raise(PyExc_ValueError, std::string("The environment variable ") + name + " holds bytes that are not UTF-8 ('" +
                                shown_name(value) + "'): set it in UTF-8.");
  }
  return value.cast<std::string>();
}

bool env_is(const char* name, const char* value) {
  return mod("os").attr("environ").attr("get")(name, "").equal(py::str(value));
}

py::object expand_home(const py::handle& path) {
  py::object expanded = mod("os").attr("path").attr("expanduser")(path);
  if (!expanded.equal(path) && !is_utf8_name(expanded)) env("HOME");  // refused by its name
  return expanded;
}

}  // namespace tp
