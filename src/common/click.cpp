#include "click.hpp"

namespace tp {

py::object click_option(const std::vector<std::string>& decls, const py::dict& kwargs) {
  return mod("click").attr("Option")(py::cast(decls), **kwargs);
}

py::object click_command(const std::string& name, const py::cpp_function& callback,
                         const std::vector<py::object>& params, const std::string& help,
                         const std::optional<std::string>& epilog) {
  py::dict kw("callback"_a = callback, "params"_a = py::cast(params), "help"_a = help);
  if (epilog) kw["epilog"] = *epilog;
  return mod("click").attr("Command")(name, **kw);
}

}  // namespace tp
