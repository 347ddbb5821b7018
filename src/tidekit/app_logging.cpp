// tidekit.app_logging: module loggers and the console logging set-up.
#include "common/core.hpp"
#include "common/stub_types.hpp"

using namespace pybind11::literals;

namespace {

using namespace tp;

// A logger that looks its logging.Logger up by name on every call, so a module
// can create it at load, before anybody has configured logging.
class LazyLogger {
 public:
  explicit LazyLogger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // Looks the logger up by name on each call, so handlers and levels configured after this object
  // was made still apply; level is the name of a logging.Logger method, and args and kwargs pass
  // through unchanged.
  void log(const char* level, const py::object& msg, const py::Args<py::object>& args,
           const py::KWArgs<py::object>& kwargs) const {
    mod("logging").attr("getLogger")(name_).attr(level)(msg, *args, **kwargs);
  }

 private:
  std::string name_;
};

// A stream that writes to whatever sys.stderr is at the moment of writing
// (test runners and click swap it).
struct StderrProxy {
  // Finds sys.stderr again on every write, so a stream swapped in after logging was set up still
  // gets the lines.
  void write(const Typed<"str">& text) const { mod("sys").attr("stderr").attr("write")(text); }
  void flush() const {
    py::object err = mod("sys").attr("stderr");
    // When sys.stderr is None, flush does nothing.
    if (!err.is_none()) err.attr("flush")();
  }
};

// Set on each handler that setup_logging installs; the next call removes only handlers carrying
// it, so calling setup twice does not print every line twice.
constexpr const char* kHandlerMark = "_tidekit_handler";

Typed<"logging.Logger"> setup_logging(const std::string& app_name, bool debug, const OptionalPath& file) {
  py::module_ logging = mod("logging");
  py::object root = logging.attr("getLogger")();
  // Replace the handlers an earlier call installed; leave everybody else's alone.
  for (auto h : py::list(root.attr("handlers"))) {
    if (py::hasattr(h, kHandlerMark)) root.attr("removeHandler")(h);
  }
  std::string fmt =
      debug ? "%(asctime)s [%(levelname)s] %(name)s: %(message)s" : "[%(levelname)s] %(name)s: %(message)s";
  py::object formatter = logging.attr("Formatter")(fmt, "%H:%M:%S");
  // The proxy class is taken from the imported tidekit.app_logging module, so it is the registered
  // _StderrProxy and not a C++ object Python cannot see.
  py::object console = logging.attr("StreamHandler")(py::module_::import("tidekit.app_logging").attr("_StderrProxy")());
  console.attr("setFormatter")(formatter);
  py::setattr(console, kHandlerMark, py::bool_(true));
  root.attr("addHandler")(console);
  if (!file.is_none()) {
    py::object fh = logging.attr("FileHandler")(file, "encoding"_a = "utf-8");
    // No date format is given here, so file lines carry logging's full date and time, while
    // console lines carry only the time.
    fh.attr("setFormatter")(logging.attr("Formatter")("%(asctime)s [%(levelname)s] %(name)s: %(message)s"));
    py::setattr(fh, kHandlerMark, py::bool_(true));
    root.attr("addHandler")(fh);
  }
  // Set on the root logger, so every logger without a level of its own, including each
  // LazyLogger's, logs at DEBUG or INFO from here on.
  root.attr("setLevel")(logging.attr(debug ? "DEBUG" : "INFO"));
  return logging.attr("getLogger")(app_name);
}

}  // namespace

PYBIND11_MODULE(app_logging, m) {
  m.doc() = "Module loggers and console logging set-up.";

  py::class_<StderrProxy>(m, "_StderrProxy", "A stream that writes to whatever sys.stderr is when it writes.")
      .def(py::init<>())
      .def("write", &StderrProxy::write, py::arg("text"))
      .def("flush", &StderrProxy::flush);

  auto cls =
      py::class_<LazyLogger>(m, "LazyLogger", "A module logger that finds its logging.Logger by name at each call.")
          .def(py::init<std::string>(), py::arg("name"))
          .def_property_readonly("name", &LazyLogger::name, "The logger's name.");
  // Each level name becomes a method. The lambda keeps the literal's pointer, which stays valid
  // for the program's whole life.
  for (const char* level : {"debug", "info", "warning", "error", "critical", "exception"}) {
    cls.def(
        level,
        [level](const LazyLogger& self, const py::object& msg, const py::Args<py::object>& args,
                const py::KWArgs<py::object>& kwargs) { self.log(level, msg, args, kwargs); },
        py::arg("msg"), "Log msg (formatted with args, as logging does) at this method's level.");
  }
  cls.def("__repr__", [](const LazyLogger& self) { return "<LazyLogger " + self.name() + ">"; });

  m.def(
      "lazy_logger", [](const std::string& name) { return LazyLogger(name); }, py::arg("name"),
      "The logger of one tool, resolved by name when it is used.");
  m.def("setup_logging", &setup_logging, py::arg("app_name"), py::arg("debug") = false, py::arg("file") = py::none(),
        "Send log lines to standard error (and to a file when one is named); debug shows debug lines too.");
}
