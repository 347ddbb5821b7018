#include "common/limits.hpp"

#include "common/core.hpp"
#include "common/names.hpp"
#include "common/text.hpp"

#include <optional>
#include <unordered_map>

using namespace pybind11::literals;

namespace tp {

std::string thousands(long long n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') out += ',';
    out += digits[i];
  }
  return out;
}

std::string megabytes(long long bytes) { return thousands(bytes / (1024 * 1024)) + " MB"; }

namespace {

// The size of a composed node with every alias written out; memoised per node, so a
// document that multiplies itself is measured without being expanded. An alias is a second
// reference to a node already composed, so meeting a node again counts one alias use.
class Expansion {
 public:
  explicit Expansion(py::module_ yaml) : scalar_(yaml.attr("ScalarNode")), mapping_(yaml.attr("MappingNode")) {}

  long long size(const py::handle& node) {
    auto it = memo_.find(node.ptr());
    if (it != memo_.end()) {
      if (it->second < 0) raise(PyExc_ValueError, "The YAML document refers to itself through an alias; it is refused");
      if (++aliases_ > kYamlMaxAliases) {
        raise(PyExc_ValueError,
              "The YAML document uses more than " + thousands(kYamlMaxAliases) + " aliases; it is refused");
      }
      return it->second;
    }
    if (py::isinstance(node, scalar_)) {
      long long n = static_cast<long long>(py::len(node.attr("value"))) + 1;
      memo_[node.ptr()] = n;
      return n;
    }
    memo_[node.ptr()] = -1;  // being measured
    long long total = 1;
    bool pairs = py::isinstance(node, mapping_);
    for (auto child : node.attr("value")) {
      if (pairs) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(child);
        total += size(kv[0]) + size(kv[1]);
      } else {
        total += size(child);
      }
      if (total > kYamlMaxExpandedBytes) {
        raise(PyExc_ValueError, "The YAML document expands to more than " + megabytes(kYamlMaxExpandedBytes) +
                                    " through its aliases; it is refused");
      }
    }
    memo_[node.ptr()] = total;
    return total;
  }

 private:
  py::object scalar_, mapping_;
  std::unordered_map<PyObject*, long long> memo_;  // the nodes stay alive in the composed document
  long long aliases_ = 0;
};

}  // namespace

py::object yaml_safe_load(const std::string& text, void (*check)(const py::handle& node)) {
  py::module_ yaml = mod("yaml");
  // One pass over the text: the document is composed into nodes (an alias is one more
  // reference to its node, nothing is copied), measured, and only then built into values.
  py::object loader = yaml.attr("SafeLoader")(py::str(text));
  py::object data = py::none();
  try {
    py::object node = loader.attr("get_single_node")();
    if (!node.is_none()) {
      Expansion(yaml).size(node);
      if (check) check(node);
      data = loader.attr("construct_document")(node);
    }
  } catch (py::error_already_set&) {
    loader.attr("dispose")();
    throw;
  }
  loader.attr("dispose")();
  return data;
}

void check_zip_package(const std::string& path) {
  py::module_ zipfile = mod("zipfile");
  if (!zipfile.attr("is_zipfile")(path).cast<bool>()) return;
  py::object archive = zipfile.attr("ZipFile")(path);
  try {
    check_zip_members(archive, path);
  } catch (py::error_already_set&) {
    archive.attr("close")();
    throw;
  }
  archive.attr("close")();
}

std::string zip_bomb_reason() {
  return "its members unpack to more than " + megabytes(static_cast<long long>(kPackageMaxBytes)) + " in total";
}

namespace {

// A size the zip directory declares, as an unsigned number; nullopt when it is none that 64
// bits hold (a directory may say anything).
std::optional<unsigned long long> declared_size(const py::handle& info, const char* field) {
  py::object value = info.attr(field);
  if (!PyLong_Check(value.ptr())) return std::nullopt;
  const unsigned long long n = PyLong_AsUnsignedLongLong(value.ptr());
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();  // negative, or 2^64 and more
    return std::nullopt;
  }
  return n;
}

// The size of the archive's file, or nullopt when it cannot be told.
std::optional<unsigned long long> archive_size(const py::object& archive) {
  py::object fp = archive.attr("fp");
  if (fp.is_none()) return std::nullopt;
  py::object at = fp.attr("tell")();
  py::object end = fp.attr("seek")(0, 2);
  fp.attr("seek")(at);
  return end.cast<unsigned long long>();
}

}  // namespace

std::string zip_members_problem(const py::object& archive) {
  const auto file_size = archive_size(archive);
  const int deflated = mod("zipfile").attr("ZIP_DEFLATED").cast<int>();
  unsigned long long total = 0;
  for (auto info : archive.attr("infolist")()) {
    const std::string member = "its member '" + str(info.attr("filename")) + "'";
    const auto size = declared_size(info, "file_size");
    const auto packed = declared_size(info, "compress_size");
    if (!size || !packed) return "is damaged: " + member + " declares a size that no file has";
    if (file_size && *packed > *file_size)
      return "is damaged: " + member + " declares " + thousands(static_cast<long long>(*packed / 1024)) +
             " KB packed, more than the whole file holds";
    // Deflate gives at most about 1,032 bytes for each packed byte: a member that claims more
    // cannot be real (its sizes are garbage or forged).
    if (info.attr("compress_type").cast<long long>() == deflated && *size > kDeflateSlack &&
        (*size - kDeflateSlack) / kDeflateMaxRatio > *packed)
      return "is damaged: " + member + " declares that it unpacks to more than deflate can give";
    // Checked without overflow: each term and the total stay within the limit.
    if (*size > kPackageMaxBytes || total > kPackageMaxBytes - *size)
      return "looks like a zip bomb and is not opened: " + zip_bomb_reason();
    total += *size;
  }
  return "";
}

void check_zip_members(const py::object& archive, const std::string& path) {
  const std::string problem = zip_members_problem(archive);
  if (!problem.empty()) raise(PyExc_ValueError, "The file " + shown_name(path) + " " + problem);
}

}  // namespace tp
