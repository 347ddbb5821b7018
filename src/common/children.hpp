// Programs a tool starts and waits for (the Mermaid renderer, the AI agent, LibreOffice, a
// mail program). One rule for all of them, so that every run ends: the program runs in a
// session of its own and prints into files, never into a pipe that something it leaves behind
// could hold open; when the step that waits for it is left early (Ctrl-C, SIGTERM or SIGHUP,
// an error, its time limit), the program, its process group and every process it started,
// also those that moved into sessions of their own, are asked to end, killed after a grace
// period, and the program is reaped. A program meant to outlive the run (a mail program
// showing the draft) is released once the step is done with it.
//
// A process that a program leaves behind in a session of its own and whose parent then ends
// (a daemon: "( setsid sleep 300 & )") is no longer found by following parent ids. While a
// run goes, the tool process adopts such orphans (on Linux it is their child subreaper, see
// AdoptingOrphans): they become its own children, and a program ends with the orphans adopted
// since it started, whether it finished or was ended early; one released to outlive the run
// keeps them. Adopted orphans that have ended are reaped; a program this
// process started itself is never taken for one (its exit status stays its waiter's). What
// these helpers keep is one for all modules of the process; the first use in a module takes
// the GIL for a moment to find it, so "needs nothing" below holds once the module has used it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/core.hpp"

namespace tp {

// Makes this process adopt the orphans of the programs it starts while it lives (Linux:
// prctl(PR_SET_CHILD_SUBREAPER); elsewhere nothing), for the length of a run. When it goes,
// the adopted orphans that have ended are reaped, those still running are left to run (they
// go to the system's reaper when this process ends), and the setting is as it was. Needs
// nothing.
class AdoptingOrphans {
 public:
  AdoptingOrphans();
  ~AdoptingOrphans();
  AdoptingOrphans(const AdoptingOrphans&) = delete;
  AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;

 private:
  int before_ = 0;
  bool set_ = false;
};

// A program this process starts and reaps itself, outside tp::Child (slide-crop's renderers):
// never taken for an adopted orphan, so its exit status stays the caller's. Thread-safe; needs
// nothing.
void own_child_started(pid_t pid);
void own_child_reaped(pid_t pid);

// The orphans adopted after a point in time, with every process they started: made, it takes
// note of those adopted so far; found() lists those adopted since (and their descendants);
// end() kills them and reaps them, also what they leave behind as they die. Needs nothing (it
// reads /proc on Linux; elsewhere, and while this process adopts none, there are none).
class AdoptedSince {
 public:
  AdoptedSince();
  std::vector<pid_t> found() const;
  void end() const;

 private:
  std::vector<std::pair<pid_t, unsigned long long>> before_;  // (pid, start time) adopted earlier
};

// Reaps the adopted orphans that have ended (zombies whose parent is this process and that it
// did not start itself). Needs nothing.
void reap_ended_orphans();

// The end of a file object's content: at most the last `bytes` bytes, starting at a whole UTF-8
// character, as text (undecodable bytes replaced); with the file's size and how many bytes of
// it were left out. Needs the GIL.
struct FileTail {
  std::string text;
  long long size = 0, left_out = 0;
};
FileTail tail_of_file(const py::object& file, long long bytes);

class Child {
 public:
  // How the program's output is kept: in temporary files (read with output()/errors()), its
  // errors in the same file as its output, or left to the console / thrown away.
  enum class Output { files, merged, console, discard };

  // Starts argv (no shell) with stdin from /dev/null; `options` are further keywords of
  // subprocess.Popen (env, cwd). An error starting it propagates. Needs the GIL.
  explicit Child(const py::list& argv, Output output = Output::files, const py::dict& options = py::dict());
  // A program neither finished nor released is ended (see end()). Needs the GIL.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits until the program ends, at most `timeout` seconds (none: no limit); its exit status
  // (negative: the signal that ended it), or nothing when the time ran out first (it still
  // runs). An interrupt or any other error while waiting ends it and passes. Needs the GIL.
  std::optional<int> wait(std::optional<double> timeout = std::nullopt);
  // Ends the program and everything it started: SIGTERM, at most `grace` seconds for them to
  // go, then SIGKILL; reaps the program. A second interrupt meanwhile kills at once. Also
  // ends what a finished program left behind in its group and the daemons it left (orphans
  // adopted since it started). Needs the GIL.
  void end(double grace);
  // Leaves the program running after the run. Needs nothing.
  void release() { released_ = true; }

  // What the program printed so far into its output file (its errors too with Output::merged)
  // and into its error file, as text (undecodable bytes replaced); at most the last
  // `tail_bytes`. Empty for the other kinds of output. Needs the GIL.
  std::string output(long long tail_bytes = 1 << 20) const;
  std::string errors(long long tail_bytes = 1 << 20) const;
  // The files themselves (binary file objects; None for the other kinds of output).
  py::object output_file() const { return out_; }
  py::object error_file() const { return err_; }
  // The subprocess.Popen object.
  const py::object& process() const { return proc_; }

  // The time an ended program is given to close what it opened (a browser, an office process).
  static constexpr double kGraceSeconds = 10;

 private:
  py::object proc_, out_, err_;
  bool released_ = false;
  AdoptedSince orphans_;  // what the program leaves behind as orphans, adopted after its start
};

}  // namespace tp
