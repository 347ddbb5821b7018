// The steps the tools' commands share: the load-time stream and argument set-up of the
// YAML tools, debug mode, configuration templates and the configuration file choice.
#pragma once

#include <initializer_list>

#include "common/core.hpp"

namespace tp {

// Standard output and standard error speak UTF-8 whatever the console's encoding.
// Needs the GIL.
void reencode_streams_utf8();

// Rewrites sys.argv so that each of the given options standing without a value (last, or
// followed by another option) carries the empty text, which the option parser then sees.
// Needs the GIL.
void give_empty_option_values(std::initializer_list<const char*> options);

// --debug or PYCLI_DEBUG=1: sets PYCLI_DEBUG to "1" and turns on debug logging for app.
// Needs the GIL and tidekit.app_logging importable.
void enable_debug(bool debug, const char* app);

// Prints message on standard error and ends the command with exit status 1. Needs the GIL.
[[noreturn]] void fail(const std::string& message);

// The final line of a YAML tool's run from the pair (success, message) that run() returned:
// done_prefix + message on standard output, or error_prefix + message on standard error and
// exit status 1. Needs the GIL.
void finish_run(const py::object& result, const char* done_prefix, const char* error_prefix);

// The items of a run that failed (diagrams, pages, crops, receipts, moves, ...), kept in the
// order they failed so that the run's last line can name them. A run with any failed item
// keeps what it did, ends with failed_line() and exit status 1.
class FailedItems {
 public:
  void add(std::string name) { names_.push_back(std::move(name)); }
  bool empty() const { return names_.empty(); }
  size_t size() const { return names_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  // "2 of 5 diagrams failed: a.mmd, b.mmd" (total 0 leaves out "of N"), each name as
  // shown_name shows it; past `shown` names the rest are counted: "a, b, c, d, e and 3 more".
  std::string line(size_t total, const std::string& what, size_t shown = 5) const;

 private:
  std::vector<std::string> names_;
};

// The command that installs a missing package into the environment this program runs in:
// this interpreter's own pip, with the version range the toolbox declares for the package
// ("/venv/bin/python -m pip install 'openpyxl>=3.1.5,<4'"), quoted for the platform's shell.
// A bare "pip install" may belong to another Python, and a name that is not the package's
// may be served to anyone who publishes it. Needs the GIL.
std::string install_command(const char* package);

// Writes a YAML tool's template into the current folder, prints where, exits 0. (A current
// folder whose name is not UTF-8 is written in too, and shown with its bytes escaped.)
// Needs the GIL and tidekit.fileIO importable.
[[noreturn]] void write_yaml_template(const py::object& text, const char* file_name);

// Writes a JSON tool's template into the current folder and prints success_prefix and its
// path (exit 0); a failed write prints "Error: Cannot write <file>: <why>" (exit 1).
// Needs the GIL and tidekit.fileMg importable.
[[noreturn]] void write_json_template(const py::object& mapping, const char* file_name, const char* success_prefix);

// The configuration for an empty -c: the config*.yaml / config*.yml files of the current
// folder, offered for choice; with take_single a lone file is taken without asking (and
// logged through log). "" when none is found or chosen.
// Needs the GIL, tidekit.fileIO importable and log's module loaded.
std::string choose_yaml_config(bool take_single, const Logger& log);

// The "config" section of a JSON configuration file through tidekit's loader; when the
// loader refuses the file (it says why), the command ends with exit status 1.
// Needs the GIL and tidekit.fileMg importable.
py::object load_json_config_section(const py::object& path);

}  // namespace tp
