#include "common/limits.hpp"

#include "common/core.hpp"
#include "common/text.hpp"

#include <unordered_map>

using namespace pybind11::literals;

namespace tp {

namespace {

std::string thousands(long long n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string megabytes(long long bytes) { return thousands(bytes / (1024 * 1024)) + " MB"; }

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

py::object yaml_safe_load(const std::string& text) {
  py::module_ yaml = mod("yaml");
  // One pass over the text: the document is composed into nodes (an alias is one more
  // reference to its node, nothing is copied), measured, and only then built into values.
  py::object loader = yaml.attr("SafeLoader")(py::str(text));
  py::object data = py::none();
  try {
    py::object node = loader.attr("get_single_node")();
    if (!node.is_none()) {
      Expansion(yaml).size(node);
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

void check_zip_members(const py::object& archive, const std::string& path) {
  py::list members = archive.attr("infolist")();
  long long total = 0;
  for (auto info : members) {
    long long size = info.attr("file_size").cast<long long>();
    long long packed = info.attr("compress_size").cast<long long>();
    total += size;
    if (size > kPackageRatioFloor && size > kPackageMaxRatio * std::max(packed, 1LL)) {
      raise(PyExc_ValueError, "The file " + path + " looks like a zip bomb and is not opened: its member '" +
                                  str(info.attr("filename")) + "' unpacks " + thousands(size / std::max(packed, 1LL)) +
                                  " times its packed size (at most " + thousands(kPackageMaxRatio) + " times)");
    }
    if (total > kPackageMaxBytes) {
      raise(PyExc_ValueError, "The file " + path +
                                  " looks like a zip bomb and is not opened: its members unpack to more than " +
                                  megabytes(kPackageMaxBytes) + " in total");
    }
  }
}

}  // namespace tp
