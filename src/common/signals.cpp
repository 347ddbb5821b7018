#include "common/signals.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "common/children.hpp"

namespace tp {

namespace {

// The termination signal that is ending this run (0: none). A plain number: only the main
// thread runs Python's signal handlers, and nothing else writes it.
int received_signal = 0;

py::object termination_handler() {
  return py::cpp_function(
      [](int signum, const py::object& /*frame*/) {
        if (received_signal != 0) return;  // already ending: let the clean-up finish
        received_signal = signum;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
      },
      py::arg("signum"), py::arg("frame"));
}

// Ctrl-C raises KeyboardInterrupt as Python's own handler does, every time it is pressed, and
// the run remembers that it was interrupted.
py::object interrupt_handler() {
  return py::cpp_function(
      [](int signum, const py::object& /*frame*/) {
        if (received_signal == 0) received_signal = signum;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
      },
      py::arg("signum"), py::arg("frame"));
}

}  // namespace

void run_as_program(const std::function<void()>& body) {
  py::module_ threading = mod("threading");
  if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) {
    body();  // signal handlers belong to the main thread
    return;
  }
  // The programs the run starts leave no orphan behind that could outlive an interrupted run:
  // this process adopts them while the run goes (common/children.hpp).
  AdoptingOrphans adopting;
  py::module_ signals = mod("signal");
  std::vector<std::pair<py::object, py::object>> previous;  // (signal, handler before)
  py::object handler = termination_handler();
  for (const char* name : {"SIGTERM", "SIGHUP"}) {
    if (!py::hasattr(signals, name)) continue;  // Windows has no SIGHUP
    py::object sig = signals.attr(name);
    py::object before = signals.attr("getsignal")(sig);
    if (before.is(signals.attr("SIG_IGN"))) continue;  // started under nohup or the like
    signals.attr("signal")(sig, handler);
    previous.emplace_back(sig, before.is_none() ? py::object(signals.attr("SIG_DFL")) : before);
  }
  // Ctrl-C: where Python's own handler is in place (not where the program was started with
  // interrupts ignored, nor where a caller installed its own).
  py::object sigint = signals.attr("SIGINT");
  py::object before_int = signals.attr("getsignal")(sigint);
  if (before_int.is(signals.attr("default_int_handler"))) {
    signals.attr("signal")(sigint, interrupt_handler());
    previous.emplace_back(sigint, before_int);
  }
  received_signal = 0;
  // A signal after this ends the process as it would have before the run.
  auto restore = [&] {
    for (const auto& [sig, before] : previous) signals.attr("signal")(sig, before);
  };
  try {
    body();
  } catch (py::error_already_set&) {
    restore();
    if (received_signal == 0) throw;
    // Whatever the interrupted run raised on its way out (click's "Aborted!" exit, an error
    // writing to a terminal that is gone), the signal ended it.
    tp::exit(128 + received_signal);
  } catch (std::exception&) {
    restore();
    if (received_signal == 0) throw;
    tp::exit(128 + received_signal);
  }
  restore();
  if (received_signal != 0) tp::exit(128 + received_signal);
}

}  // namespace tp
