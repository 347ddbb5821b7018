/*
 * Shared steps of the tools' command functions: putting standard output and error into UTF-8,
 * rewriting sys.argv before click parses it, switching on debug logging, ending a run with a
 * message and an exit status, summing up failed items, and writing templates or choosing
 * configuration files. fail, write_yaml_template and write_json_template end the process through
 * tp::exit instead of returning, as do finish_run and load_json_config_section on a failure.
 */
#include "common/command.hpp"

#include "common/core.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace tp {

void reencode_streams_utf8() {
  py::module_ sys = mod("sys");
  for (const char* name : {"stdout", "stderr"}) {
    py::object stream = sys.attr(name);
    if (stream.is_none() || !py::hasattr(stream, "encoding") || !py::hasattr(stream, "reconfigure")) continue;
    py::object encoding = stream.attr("encoding");
    // A stream whose encoding is missing, or is not utf-8 in any letter case, is reconfigured; one
    // already in UTF-8 is left as it is.
    if (!encoding.is_none() && lower(str(encoding)) == "utf-8") continue;
    stream.attr("reconfigure")("encoding"_a = "utf-8");
  }
}

void give_empty_option_values(std::initializer_list<const char*> options) {
  py::module_ sys = mod("sys");
  py::list argv = sys.attr("argv");
  py::list rewritten;
  size_t n = py::len(argv);
  // The arguments are compared as Python texts: an argument that is no valid UTF-8 on the
  // command line reaches Python with surrogate escapes, which have no UTF-8 form.
  for (size_t i = 0; i < n; ++i) {
    py::object arg = argv[i];
    rewritten.append(arg);
    if (!py::isinstance<py::str>(arg)) continue;
    bool named = false;
    for (const char* option : options) named = named || arg.equal(py::str(option));
    if (!named) continue;
    // A named option that ends the command line, or is followed by an argument starting with '-',
    // gets an empty string after it, so click reads it as given with an empty value: ["tool",
    // "--out", "-v"] becomes ["tool", "--out", "", "-v"]. Only sys.argv changes, so this must run
    // before the command line is parsed.
    bool last = i + 1 == n;
    if (last || (py::isinstance<py::str>(argv[i + 1]) && argv[i + 1].attr("startswith")("-").cast<bool>())) {
      rewritten.append(py::str(""));
    }
  }
  sys.attr("argv") = rewritten;
}

void enable_debug(bool debug, const char* app) {
  // The flag or an inherited PYCLI_DEBUG=1 turns debug on; setting the variable also makes
  // tide-pool's main print the traceback of an error that leaves a tool.
  if (!debug && !env_is("PYCLI_DEBUG", "1")) return;
  set_env("PYCLI_DEBUG", "1");
  mod("tidekit.app_logging").attr("setup_logging")(app, "debug"_a = true, "file"_a = py::none());
}

void fail(const std::string& message) {
  echo(message, true);
  tp::exit(1);
}

void finish_run(const py::object& result, const char* done_prefix, const char* error_prefix) {
  // Any two-item sequence is accepted; a false first item ends the run with status 1 and the error
  // prefix, otherwise the message follows the done prefix.
  py::tuple pair(result);
  if (pair.size() != 2) throw py::value_error("run() must return (success, message)");
  if (!truthy(pair[0])) fail(error_prefix + str(pair[1]));
  echo(done_prefix + str(pair[1]));
}

std::string FailedItems::line(size_t total, const std::string& what, size_t shown) const {
  // Four names with total 10, what "files" and shown 2 give "4 of 10 files failed: a, b and 2
  // more"; a total of 0 drops the "of 10" part.
  std::string out = std::to_string(names_.size());
  if (total > 0) out += " of " + std::to_string(total);
  out += " " + what + " failed: ";
  size_t n = std::min(shown, names_.size());
  for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + shown_name(names_[i]);
  if (names_.size() > n) out += " and " + std::to_string(names_.size() - n) + " more";
  return out;
}

std::string install_command(const char* package) {
  py::str requirement(package);
  // The range this toolbox declares ("openpyxl>=3.1.5,<4"), without an environment marker.
  guarded(
      [&] {
        py::object declared = mod("importlib.metadata").attr("requires")("tide-pool");
        if (declared.is_none()) return;
        // The name ends at the first blank, comparison sign, semicolon, bracket or parenthesis; it
        // is compared with the package regardless of case, and the first match gives the
        // requirement with its marker after ';' cut off.
        py::object name_end = mod("re").attr("compile")(R"([\s<>=!~;\[(])");
        for (auto item : declared) {
          py::str text(item);
          py::object end = name_end.attr("search")(text);
          py::object name = end.is_none() ? py::object(text) : text[py::slice(0, end.attr("start")().cast<long>(), 1)];
          if (!name.attr("lower")().equal(requirement.attr("lower")())) continue;
          requirement = py::str(text.attr("split")(";")[py::int_(0)].attr("strip")());
          return;
        }
      },
      [](const std::string&) {});  // not installed as a package: the bare name
  py::list argv;
  argv.append(mod("sys").attr("executable"));
  for (const char* a : {"-m", "pip", "install"}) argv.append(a);
  argv.append(requirement);
  // Quoted for the platform's own shell, so the line can be pasted as it is.
  if (str(mod("os").attr("name")) == "nt") return str(mod("subprocess").attr("list2cmdline")(argv));
  return str(mod("shlex").attr("join")(argv));
}

void write_yaml_template(const py::object& text, const char* file_name) {
  py::object path = mod("tidekit.fileIO").attr("save_yaml_template")(text, file_name);
  echo("✅ Success! Template file created at: " + shown_name(path));
  tp::exit(0);
}

void write_json_template(const py::object& mapping, const char* file_name, const char* success_prefix) {
  std::string written;
  bool ok =
      guarded([&] { written = shown_name(mod("tidekit.fileMg").attr("generate_json_template")(mapping, file_name)); },
              [&](const std::string& err) { echo(std::string("Error: Cannot write ") + file_name + ": " + err); });
  if (!ok) tp::exit(1);
  echo(success_prefix + written);
  tp::exit(0);
}

std::string choose_yaml_config(bool take_single, const Logger& log) {
  py::module_ fileIO = mod("tidekit.fileIO");
  py::list exts;
  exts.append(".yaml");
  exts.append(".yml");
  py::tuple found = fileIO.attr("find_files_with_extensions")("./", "extensions"_a = exts, "recursive"_a = false,
                                                              "prefix"_a = "config");
  py::list paths = found[0];
  // A file whose name is no UTF-8 is offered too; taken, it is refused by its name.
  auto taken = [](const py::handle& path) {
    if (!is_utf8_name(path)) {
      fail("❌ Error: The name of the configuration file '" + shown_name(path) +
           "' is not UTF-8 text (written in another encoding?): give it a UTF-8 name.");
    }
    return str(path);
  };
  // Only the current directory is searched; with take_single a lone match is used without asking,
  // otherwise the user picks, and an empty string means none was found or the choice was
  // cancelled.
  if (take_single && py::len(paths) == 1) {
    std::string config = taken(paths[0]);
    log.info("💬 偵測到僅有單一設定檔，已自動選用：" + shown_name(config));
    return config;
  }
  if (py::len(paths) > 0) {
    echo("\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---");
    py::object chosen = fileIO.attr("interactive_select_files")(paths, found[1], "extension"_a = "");
    if (truthy(chosen)) return taken(chosen[py::int_(0)][py::int_(0)]);
  }
  return "";
}

py::object load_json_config_section(const py::object& path) {
  py::list required;
  required.append("config");
  py::object loaded = mod("tidekit.fileMg").attr("load_json_file")(path, "required_keys"_a = required);
  if (!truthy(loaded)) tp::exit(1);  // the library has said why
  return loaded[py::int_(0)];
}

}  // namespace tp
