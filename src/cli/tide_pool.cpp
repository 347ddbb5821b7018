// The tide-pool command program: loads every tool module, registers each tool's
// command object under the name it declares, and runs the one the command line names.
#include "cli/tools.hpp"
#include "common/click.hpp"
#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/signals.hpp"
#include "common/text.hpp"

namespace {

using namespace tp;
using namespace pybind11::literals;
using tp_cli::kTools;

// A module whose initialisation raised is reported by Python as ImportError "initialization
// failed", with what was raised as its cause (a chain of them when a module it needs failed
// the same way). Returns what really happened: the first error of the chain that is not
// such a wrapper.
py::object real_cause(py::object error) {
  py::object import_error = mod("builtins").attr("ImportError");
  while (py::isinstance(error, import_error) && str(error) == "initialization failed") {
    py::object cause = error.attr("__cause__");
    if (cause.is_none()) break;
    error = cause;
  }
  return error;
}

py::object load_tool(const std::string& name) {
  std::string full = "tidepool." + name;
  if (mod("importlib.util").attr("find_spec")(full).is_none()) return py::none();  // not part of this build
  try {
    return py::module_::import(full.c_str());
  } catch (py::error_already_set& e) {
    py::object cause = real_cause(e.value());
    // An interrupt (or an exit) while the module loaded ends the run, whatever wraps it.
    if (!py::isinstance(cause, mod("builtins").attr("Exception"))) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(cause.ptr())), cause.ptr());
      throw py::error_already_set();
    }
    echo("tide-pool: the command module '" + name +
             "' could not be loaded: " + str(py::type::of(cause).attr("__name__")) + ": " + str(cause),
         true);
    return py::none();
  }
}

// Bytes of the command line that are no UTF-8 (a name written in another encoding) reach
// Python as surrogate escapes; the tools work on UTF-8 text throughout, so such an argument
// is refused here, shown as its bytes, before any tool starts.
void refuse_non_utf8(const py::list& args) {
  for (auto arg : args) {
    if (!py::isinstance<py::str>(arg) || is_utf8_name(arg)) continue;
    echo("Error: The argument '" + shown_name(arg) +
             "' is not UTF-8 text (a name in another encoding?); tide-pool takes UTF-8 names only: rename the file "
             "or give the text in UTF-8.",
         true);
    tp::exit(2);
  }
}

// Loads the tools and builds the command group. Ctrl-C at any moment of it ends the run
// (exit status 130) before any file is touched.
py::object build_group() {
  // Log lines of the tools go to standard error; a tool in debug mode raises the level itself.
  mod("tidekit.app_logging").attr("setup_logging")("TidePool", "debug"_a = false, "file"_a = py::none());

  // Every module is loaded before the command line is parsed: loading may rewrite sys.argv.
  py::module_ click = mod("click");
  py::object group = click.attr("Group")(
      "tide-pool", "help"_a = "tide-pool: desk-work tools for documentation, reports, expense claims and orders.",
      "context_settings"_a = help_settings());
  click.attr("version_option")(py::none(), "-V", "--version", "package_name"_a = "tide-pool",
                               "prog_name"_a = "tide-pool")(group);
  for (const char* tool : kTools) {
    py::object module = load_tool(tool);
    if (module.is_none()) continue;
    std::string attr = std::string("cmd_") + tool;
    if (!py::hasattr(module, attr.c_str())) {
      echo("tide-pool: the command module '" + std::string(tool) + "' has no " + attr, true);
      continue;
    }
    py::object command = module.attr(attr.c_str());
    // The listing shows each tool's whole first help paragraph, not click's shortened one.
    if (command.attr("short_help").is_none() && !command.attr("help").is_none()) {
      py::object first = mod("inspect").attr("cleandoc")(command.attr("help")).attr("split")("\n\n")[py::int_(0)];
      command.attr("short_help") = py::str(" ").attr("join")(first.attr("split")());
    }
    group.attr("add_command")(command);
  }
  return group;
}

void run_command_line() {
  py::object group;
  try {
    group = build_group();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyboardInterrupt)) throw;
    echo("Aborted!", true);
    tp::exit(130);
  }

  py::list argv = mod("sys").attr("argv");
  py::list args = argv[py::slice(1, py::len(argv), 1)];
  refuse_non_utf8(args);
  try {
    group.attr("main")("args"_a = args, "prog_name"_a = "tide-pool", "standalone_mode"_a = true);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    // An error that left a tool: one readable line; the traceback in debug mode.
    std::string line = "Error: " + str(e.type().attr("__name__")) + ": " + error_text(e);
    if (env_is("PYCLI_DEBUG", "1")) {
      e.restore();
      PyErr_Print();
    }
    echo(line, true);
    tp::exit(1);
  }
}

// SIGTERM and SIGHUP end a run as Ctrl-C does, with exit status 143 and 129.
void main_entry() { tp::run_as_program(run_command_line); }

}  // namespace

PYBIND11_MODULE(_cli, m) {
  m.doc() = "The tide-pool command program.";
  // The tools' command names, in the order the toolbox lists them (the one list of the build):
  // the tests and benchmarks read them here.
  py::list tools;
  for (const char* tool : kTools) tools.append(tp::replace_all(tool, "_", "-"));
  m.attr("TOOLS") = py::tuple(tools);
  m.def("main", &main_entry, "Run tide-pool with the process's command line.");
}
