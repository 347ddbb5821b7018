/*
 * Builds click options and commands from C++ by calling click's Option and Command classes through
 * Python; each command made here gets help_settings() as its context settings, so -h shows help as
 * --help does.
 */
#include "common/click.hpp"
#include "common/core.hpp"

using namespace pybind11::literals;

namespace tp {

py::dict help_settings() {
  py::list names;
  names.append("-h");
  names.append("--help");
  return py::dict("help_option_names"_a = names);
}

py::object click_option(const std::vector<std::string>& decls, const py::dict& kwargs) {
  return mod("click").attr("Option")(py::cast(decls), **kwargs);
}

py::object click_command(const std::string& name, const py::cpp_function& callback,
                         const std::vector<py::object>& params, const std::string& help,
                         const std::optional<std::string>& epilog) {
  py::dict kw("callback"_a = callback, "params"_a = py::cast(params), "help"_a = help,
              "context_settings"_a = help_settings());
  // Without an epilog the keyword is left out, so click's own default applies.
  if (epilog) kw["epilog"] = *epilog;
  return mod("click").attr("Command")(name, **kw);
}

}  // namespace tp
