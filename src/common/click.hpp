// click commands and options built from C++.
#pragma once

#include "common/core.hpp"

namespace tp {

// The context settings of every command: -h works like --help. Needs the GIL.
py::dict help_settings();

// click.Option(decls, **kwargs). Needs the GIL.
py::object click_option(const std::vector<std::string>& decls, const py::dict& kwargs);
// click.Command(name, callback=..., params=..., help=..., epilog=...). Needs the GIL.
py::object click_command(const std::string& name, const py::cpp_function& callback,
                         const std::vector<py::object>& params, const std::string& help,
                         const std::optional<std::string>& epilog = std::nullopt);

}  // namespace tp
