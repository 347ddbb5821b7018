// How a run of the command program ends on a signal: SIGTERM (a service manager, kill) and
// SIGHUP (a closed terminal) are handled as Ctrl-C is, so that every clean-up an interrupt runs
// (children ended and reaped, scratch files removed, partial files dropped) runs for them too,
// and the run then exits with 128 + the signal's number (130 for Ctrl-C, 143, 129).
#pragma once

#include <functional>

#include "common/core.hpp"

namespace tp {

// Runs body, the whole of a program's run, with SIGTERM and SIGHUP raising KeyboardInterrupt
// in the main thread (a signal that the program was started with ignored, as under nohup,
// stays ignored; a second signal while the first is being cleaned up after is not raised
// again). However body ends, after such a signal or Ctrl-C the run ends with
// SystemExit(128 + signal), and the signals' earlier handlers are back in place. While body
// runs, this process adopts the orphans of the programs it starts (tp::AdoptingOrphans), so
// that a program ended early ends with them. Called from another thread than the main one,
// body just runs. Needs the GIL.
void run_as_program(const std::function<void()>& body);

}  // namespace tp
