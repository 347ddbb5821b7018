#!/usr/bin/env python3
"""Adds a tool to tide-pool: every file and entry a tool needs, in the shape DEVELOPING.md
describes, with a small job that the tests already accept. Then fill in the logic.

    scripts/new_tool.py word-count "counts the words of a text file"

The command name is lowercase words joined by "-"; the description is the tool's one line in
the README's table and the start of its help. Written: src/tidepool/<tool>/ (module.cpp,
<tool>.hpp, <tool>_app.cpp, defaults.cpp), tests/test_<tool>.py, the tool's row in the
command table of tests/test_commands.py, its template in tests/fixtures/templates/, its stub
in stubs/tidepool/, its entry in the tool list of CMakeLists.txt (and so in the stub of
tidepool._cli), its row in the README's table and a section of the README. The files are
formatted with the pinned formatters of .venv when they are there.
"""

import json
import keyword
import re
import subprocess
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
NAME = re.compile(r"[a-z][a-z0-9]*(-[a-z0-9]+)*")
TOOL_LIST = re.compile(r"set\(tp_tools\s+([^)]*)\)")
# A module name is also the tool's C++ namespace.
# The settings of a new tool: DEFAULT_CONFIG and its template.
DEFAULT_CONFIG = {"config": {"input_file": "./input.txt"}}
CPP_KEYWORDS = set(
    "alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class "
    "compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype "
    "default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline "
    "int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register "
    "reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch template "
    "this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t "
    "while xor xor_eq py tp std".split()
)


def fail(message):
    sys.exit(f"new_tool: {message}")


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def sentence(text):
    return text[0].upper() + text[1:] + ("" if text.endswith(".") else ".")


def files_of(command, description):
    tool = command.replace("-", "_")
    cls = "".join(part.capitalize() for part in command.split("-")) + "App"
    logger = cls.removesuffix("App")
    template = f"config_{tool}_template.json"
    about = description.rstrip(".")
    doc = c_string(f"{tool}: {about}.")
    help_text = c_string(sentence(about))
    folder = f"src/tidepool/{tool}"
    files = {}

    files[f"{folder}/{tool}.hpp"] = f"""\
// {tool}: {about}.
#pragma once

#include "common/core.hpp"

namespace {tool} {{

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.{tool}";
inline const tp::Logger log(kModule);

// The loaded module, for the names a caller may have replaced (DEFAULT_CONFIG, {cls}, ...).
inline py::object module_attr(const char* name) {{ return py::module_::import(kModule).attr(name); }}

// DEFAULT_CONFIG: the default settings, and the template --generate-config writes.
py::dict default_config();

// The tool object, made from the "config" section of the configuration.
class {cls} {{
 public:
  explicit {cls}(const py::object& config_dict);
  // The job: (success, message).
  py::tuple run() const;

  py::object input_file;
}};

void bind_app(py::module_& m);

}}  // namespace {tool}
"""

    files[f"{folder}/defaults.cpp"] = f"""\
// The default configuration of {tool} (DEFAULT_CONFIG, the template --generate-config writes).
#include "tidepool/{tool}/{tool}.hpp"

namespace {tool} {{

py::dict default_config() {{
  py::dict section;
  section["input_file"] = "./input.txt";
  py::dict config;
  config["config"] = section;
  return config;
}}

}}  // namespace {tool}
"""

    files[f"{folder}/{tool}_app.cpp"] = f"""\
// The tool object of {tool}: its settings and its job.
#include <algorithm>

#include "common/core.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/{tool}/{tool}.hpp"

namespace {tool} {{

using namespace tp;

{cls}::{cls}(const py::object& config_dict) {{
  if (!is_mapping(config_dict)) {{
    raise(PyExc_TypeError,
          "The 'config' section must be a mapping of settings (a JSON object), not " + type_name(config_dict));
  }}
  input_file = get(config_dict, "input_file", py::str("./input.txt"));
}}

// The job so far: the lines of the input file (a regular file only). Replace it with the tool's own.
py::tuple {cls}::run() const {{
  std::string path = fspath(input_file);
  std::string text, problem;
  if (!guarded([&] {{ text = read_regular_text(path); }}, [&](const std::string& err) {{ problem = err; }})) {{
    return py::make_tuple(false, "Cannot read " + path + ": " + problem);
  }}
  size_t lines = std::count(text.begin(), text.end(), '\\n') + (!text.empty() && text.back() != '\\n');
  return py::make_tuple(true, path + ": " + std::to_string(lines) + " lines");
}}

void bind_app(py::module_& m) {{
  py::class_<{cls}>(m, "{cls}", py::dynamic_attr(), {c_string(sentence(about))})
      .def(py::init<const tp::Settings&>(), py::arg("config_dict"))
      .def_readwrite("input_file", &{cls}::input_file)
      .def(
          "run", [](const {cls}& self) -> tp::RunResult {{ return self.run(); }},
          "Does the job; returns (success, message).");
}}

}}  // namespace {tool}
"""

    files[f"{folder}/module.cpp"] = f"""\
// The {tool} module: its default configuration, the tool class and the command "{command}".
#include "common/click.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/signals.hpp"
#include "tidepool/{tool}/{tool}.hpp"

namespace {tool} {{
namespace {{

using namespace tp;
using namespace pybind11::literals;

constexpr const char* kTemplateFile = "{template}";

void cmd_{tool}(const py::object& config, bool generate_config) {{
  if (generate_config)
    write_json_template(module_attr("DEFAULT_CONFIG"), kTemplateFile, "Success! Template file created at: ");

  if (config.is_none()) {{
    echo("Error: Please provide a JSON file path using --config or -c.");
    echo("Hint: Run 'tide-pool {command} --generate-config' to get a template.");
    tp::exit(1);
  }}

  // The loader refuses what is no configuration file and says why (exit status 1).
  py::object section = load_json_config_section(config);
  py::object app = module_attr("{cls}")(section);
  finish_run(app.attr("run")(), "Done: ", "Error: ");
}}

py::object make_command() {{
  py::object path_type = mod("click").attr("Path")("exists"_a = true, "file_okay"_a = true, "dir_okay"_a = true);
  std::vector<py::object> params = {{
      click_option({{"--config", "-c"}}, py::dict("type"_a = path_type, "default"_a = py::none(),
                                                "help"_a = "Specify the JSON config file path")),
      click_option({{"--generate-config"}},
                   py::dict("is_flag"_a = true, "default"_a = false, "help"_a = "Generate {template}")),
  }};
  py::cpp_function callback(&cmd_{tool}, py::arg("config"), py::arg("generate_config"));
  return click_command("{command}", callback, params, {help_text},
                       std::string("\\b\\n"
                                   "No outside program and no environment variable is used.\\n"
                                   "\\b\\n"
                                   "Examples:\\n"
                                   "  1. Generate config template:\\n"
                                   "     tide-pool {command} --generate-config\\n"
                                   "\\b\\n"
                                   "  2. Run with configuration:\\n"
                                   "     tide-pool {command} -c config_{tool}.json\\n"));
}}

}}  // namespace
}}  // namespace {tool}

PYBIND11_MODULE({tool}, m) {{
  using namespace {tool};
  m.doc() = {doc};

  // The utility library and the module logger.
  py::module_::import("tidekit.fileMg");
  m.attr("log") = py::module_::import("tidekit.app_logging").attr("lazy_logger")("{logger}");

  // The default configuration, the tool class and the command.
  m.attr("DEFAULT_CONFIG") = default_config();
  bind_app(m);
  m.attr("cmd_{tool}") = make_command();

  // main(): the command on the process's own command line.
  m.def(
      "main", [] {{ tp::run_as_program([] {{ module_attr("cmd_{tool}")(); }}); }},
      "Run the command {command} on the process's own command line.");
}}
"""

    files[f"tests/test_{tool}.py"] = f'''\
"""{command}: {about}."""

import json


def test_a_run_reports_on_its_input_file_and_fails_on_a_missing_one(tmp_path, run_cli):
    (tmp_path / "input.txt").write_text("one\\ntwo\\nthree\\n", encoding="utf-8")
    (tmp_path / "cfg.json").write_text(json.dumps({{"config": {{"input_file": "input.txt"}}}}), encoding="utf-8")
    result = run_cli("{command}", "-c", "cfg.json")
    assert result.returncode == 0, result
    assert result.stdout == "Done: input.txt: 3 lines\\n"

    (tmp_path / "input.txt").unlink()
    result = run_cli("{command}", "-c", "cfg.json")
    assert result.returncode == 1, result
    assert "Error: Cannot read input.txt: " in result.stderr
'''

    files[f"tests/fixtures/templates/{template}"] = json.dumps(DEFAULT_CONFIG, indent=4) + "\n"

    files[f"stubs/tidepool/{tool}.pyi"] = f'''\
"""
{tool}: {about}.
"""
from __future__ import annotations
import click.core
import tidekit.app_logging
import typing
__all__: list[str] = {sorted([cls, "DEFAULT_CONFIG", f"cmd_{tool}", "log", "main"])!r}
class {cls}:
    """
    {sentence(about)}
    """
    input_file: typing.Any
    def __init__(self, config_dict: dict[str, typing.Any]) -> None:
        ...
    def run(self) -> tuple[bool, str]:
        """
        Does the job; returns (success, message).
        """
def main() -> None:
    """
    Run the command {command} on the process's own command line.
    """
DEFAULT_CONFIG: dict = {DEFAULT_CONFIG!r}
cmd_{tool}: click.core.Command
log: tidekit.app_logging.LazyLogger
'''

    readme_section = f"""\
## {command}

```sh
tide-pool {command} --generate-config   # writes {template}
tide-pool {command} -c {template}
```

{sentence(about)}

Settings (the `config` section): `input_file` (default `./input.txt`), a regular file. The run
ends with `Done: <file>: <n> lines`, or with `Error: Cannot read <file>: <why>` on standard
error and exit status 1.

"""
    return tool, cls, template, files, readme_section


def command_table_row(command, tool):
    return textwrap.indent(
        textwrap.dedent(f"""\
            Tool(
                "{command}",
                "config_{tool}_template.json",
                SUCCESS,
                True,
                without_config=needs_config("{command}", "--generate-config' to get a template"),
            ),
            """),
        "    ",
    )


def add_to_tool_list(text, tool):
    m = TOOL_LIST.search(text)
    if not m:
        fail("CMakeLists.txt has no set(tp_tools ...)")
    tools = m.group(1).split()
    return text[: m.start()] + f"set(tp_tools {' '.join([*tools, tool])})" + text[m.end() :], tools


def add_to_command_table(text, row):
    start = text.index("\nTOOLS = [\n")
    end = text.index("\n]\n", start)
    return text[: end + 1] + row + text[end + 1 :]


def add_to_cli_stub(text, commands):
    new, n = re.subn(r"^TOOLS: tuple = \(.*\)$", f"TOOLS: tuple = {tuple(commands)!r}", text, flags=re.M)
    if n != 1:
        fail("stubs/tidepool/_cli.pyi has no TOOLS line")
    return new


def add_to_readme(text, last_command, command, description, section):
    # The opening table: one row a tool, in the order of the tool list.
    row = f"| `{last_command}` |"
    at = text.index(row)
    end = text.index("\n", at) + 1
    text = text[:end] + f"| `{command}` | {description.rstrip('.')} |\n" + text[end:]
    # The tools' sections are in the same order: the new one after the last.
    at = text.index(f"\n## {last_command}\n")
    following = text.index("\n## ", at + 1)
    return text[: following + 1] + section + text[following + 1 :]


def format_written(paths):
    venv = ROOT / ".venv" / "bin"
    tools = {
        ".cpp": [venv / "clang-format", "-i"],
        ".hpp": [venv / "clang-format", "-i"],
        ".py": [venv / "ruff", "format", "-q"],
        ".txt": [venv / "cmake-format", "-i"],
    }
    missing = False
    for path in paths:
        tool = tools.get(path.suffix)
        if tool is None:
            continue
        if not tool[0].exists():
            missing = True
            continue
        subprocess.run([*map(str, tool), str(path)], check=True, cwd=ROOT)
    if missing:
        print(
            "new_tool: the formatters of .venv are missing (scripts/install.sh --test); run pre-commit", file=sys.stderr
        )


def main():
    if len(sys.argv) != 3 or not sys.argv[2].strip():
        fail('usage: scripts/new_tool.py <command-name> "<what it does, one line>"')
    command, description = sys.argv[1], " ".join(sys.argv[2].split())
    if not NAME.fullmatch(command):
        fail(f"'{command}' is no command name: lowercase letters and digits, words joined by '-' (word-count)")
    if re.search(r'[\\|"]', description):
        fail('the description is one line of plain text, without \\, | or "')
    tool = command.replace("-", "_")
    if keyword.iskeyword(tool) or tool in CPP_KEYWORDS:
        fail(f"'{tool}' is a reserved word of Python or C++: choose another name")

    cmake = ROOT / "CMakeLists.txt"
    cmake_text, tools = add_to_tool_list(cmake.read_text(encoding="utf-8"), tool)
    if tool in tools or (ROOT / "src" / "tidepool" / tool).exists():
        fail(f"there is a tool or folder '{tool}' already")

    tool, cls, template, files, section = files_of(command, description)
    commands = [t.replace("_", "-") for t in [*tools, tool]]
    edits = {
        cmake: cmake_text,
        ROOT / "tests/test_commands.py": add_to_command_table(
            (ROOT / "tests/test_commands.py").read_text(encoding="utf-8"), command_table_row(command, tool)
        ),
        ROOT / "stubs/tidepool/_cli.pyi": add_to_cli_stub(
            (ROOT / "stubs/tidepool/_cli.pyi").read_text(encoding="utf-8"), commands
        ),
        ROOT / "README.md": add_to_readme(
            (ROOT / "README.md").read_text(encoding="utf-8"), commands[-2], command, description, section
        ),
    }
    for name in files:
        if (ROOT / name).exists():
            fail(f"{name} exists already")
    written = []
    for name, text in files.items():
        path = ROOT / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        written.append(path)
    for path, text in edits.items():
        path.write_text(text, encoding="utf-8")
    format_written([*written, *edits])

    print(
        textwrap.dedent(f"""\
            Added the tool {command} ({cls} in src/tidepool/{tool}/). Next:
              git add -A                       # pre-commit sees only the files git knows
              scripts/rebuild.sh               # builds and installs the new module
              .venv/bin/python -m pytest -q tests/test_{tool}.py tests/test_commands.py
            Then fill in the job ({tool}_app.cpp), its settings (defaults.cpp, the template in
            tests/fixtures/templates/{template}), its test and its README section; after
            changing public names run scripts/stubs.sh.""")
    )


if __name__ == "__main__":
    main()
