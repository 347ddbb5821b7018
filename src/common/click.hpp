// click commands and options built from C++.
#pragma once

#include "common/core.hpp"

namespace tp {

// click.Option(decls, **kwargs)
// The context settings of every command: -h works like --help.
py::dict help_settings();

py::object click_option(const std::vector<std::string>& decls, const py::dict& kwargs);
// click.Command(name, callback=..., params=..., help=..., epilog=...)
py::object click_command(const std::string& name, const py::cpp_function& callback,
                         const std::vector<py::object>& params, const std::string& help,
                         const std::optional<std::string>& epilog = std::nullopt);

}  // namespace tp
