// Types of binding parameters and results whose job is the name the type stubs give them:
// the tools take and return the same Python objects as with py::object and py::tuple.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

namespace tp {

// A tool's settings, dict[str, Any] in the stubs. Any object is taken as it comes: the tool
// itself says what is wrong with settings of another shape.
class Settings : public pybind11::object {
  static bool any_object(PyObject*) { return true; }

 public:
  PYBIND11_OBJECT_DEFAULT(Settings, object, any_object)
};

// The result of a tool's run(): (success, message).
using RunResult = pybind11::typing::Tuple<bool, pybind11::str>;

}  // namespace tp

namespace pybind11::detail {
template <>
struct handle_type_name<tp::Settings> {
  static constexpr auto name = const_name("dict[str, typing.Any]");
};
}  // namespace pybind11::detail
