// Types of binding parameters and results whose job is the name the type stubs give them:
// the tools take and return the same Python objects as with py::object and py::tuple.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

namespace tp {

// Any Python object, taken and returned as py::object does it (no check, no conversion),
// named `Name` in the signatures and the stubs: Typed<"str | None">. A name from a module
// other than builtins and typing is written in full ("os.PathLike[str]"), and the stubs
// import that module.
template <pybind11::typing::StringLiteral Name>
class Typed : public pybind11::object {
  static bool any_object(PyObject*) { return true; }

 public:
  PYBIND11_OBJECT_DEFAULT(Typed, object, any_object)
};

// A tool's settings, dict[str, Any] in the stubs. Any object is taken as it comes: the tool
// itself says what is wrong with settings of another shape.
using Settings = Typed<"dict[str, typing.Any]">;

// A path as the os functions take it (os.fspath): text or an os.PathLike.
using PathArg = Typed<"str | os.PathLike[str]">;
using OptionalPath = Typed<"str | os.PathLike[str] | None">;
// Text, or None.
using OptionalText = Typed<"str | None">;

// The result of a tool's run(): (success, message).
using RunResult = pybind11::typing::Tuple<bool, pybind11::str>;

}  // namespace tp

namespace pybind11::detail {
template <pybind11::typing::StringLiteral Name>
struct handle_type_name<tp::Typed<Name>> {
  static constexpr auto name = const_name(Name.name);
};
}  // namespace pybind11::detail
