#include "common/children.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#ifdef __linux__
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "common/core.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace tp {

namespace {

// What every module of the process shares: each links its own copy of this file, so the
// state lives once, in pybind11's data shared by all modules of the interpreter.
struct ChildrenState {
  std::mutex mutex;
  std::vector<pid_t> own;  // the programs this process started and reaps itself
  // Whether this process adopts orphans now (an AdoptingOrphans lives). Only then is a child it
  // did not start itself an orphan it adopted: a caller's own programs are never touched.
  std::atomic<bool> adopting{false};
};

ChildrenState& state() {
  static std::atomic<ChildrenState*> found{nullptr};  // this module's way to it, once looked up
  ChildrenState* shared = found.load();
  if (shared == nullptr) {
    py::gil_scoped_acquire gil;  // the first look-up of this module needs the interpreter
    shared = &py::get_or_create_shared_data<ChildrenState>("tidepool.children");
    found.store(shared);
  }
  return *shared;
}

bool is_own(pid_t pid) {
  ChildrenState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  return std::find(st.own.begin(), st.own.end(), pid) != st.own.end();
}

#ifdef __linux__

struct ProcessEntry {
  pid_t pid, parent, group, session;
  char state;
  unsigned long long started;  // clock ticks after boot: with the pid, names one process
};

// Every process of the system as /proc shows it (those that end meanwhile are left out).
std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) state parent group session ... starttime (field 22) ...": the name may hold
    // blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0, session = 0;
    if (!(fields >> state >> parent >> group >> session)) continue;
    std::string skipped;
    for (int i = 7; i < 22 && fields >> skipped; ++i) {
    }
    unsigned long long started = 0;
    if (!(fields >> started)) continue;
    found.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent), static_cast<pid_t>(group),
                     static_cast<pid_t>(session), state, started});
  }
  return found;
}

// The processes that the roots started, and those they started, at any depth (roots left out).
std::vector<pid_t> descendants_of(const std::vector<ProcessEntry>& all, std::vector<pid_t> roots) {
  const size_t given = roots.size();
  for (size_t i = 0; i < roots.size(); ++i) {
    for (const ProcessEntry& p : all) {
      if (p.parent == roots[i] && std::find(roots.begin(), roots.end(), p.pid) == roots.end()) roots.push_back(p.pid);
    }
  }
  roots.erase(roots.begin(), roots.begin() + static_cast<std::ptrdiff_t>(given));
  return roots;
}

std::vector<pid_t> descendants(pid_t root) { return descendants_of(processes(), {root}); }

// An orphan this process adopted: its child, in a session other than this process's (every
// program a run starts has a session of its own), that it did not start itself.
bool adopted(const ProcessEntry& p) {
  return state().adopting && p.parent == getpid() && p.session != getsid(0) && !is_own(p.pid);
}

// Whether any of the processes, or a member of the group, still runs; a zombie has ended.
bool any_running(const std::vector<pid_t>& pids, pid_t group) {
  for (const ProcessEntry& p : processes()) {
    if (p.state == 'Z') continue;
    if ((group > 0 && p.group == group) || std::find(pids.begin(), pids.end(), p.pid) != pids.end()) return true;
  }
  return false;
}

// Sends the signal to the members of the group and to each process (and the group each leads),
// never to this program's own group; one that is gone already is no error. A group is
// signalled only while it has members, so its number cannot stand for another group.
void signal_all(pid_t group, const std::vector<pid_t>& pids, int sig) {
  const pid_t own = getpgrp();
  std::vector<pid_t> groups;
  if (group > 0) groups.push_back(group);
  for (pid_t pid : pids) {
    kill(pid, sig);
    if (getpgid(pid) == pid) groups.push_back(pid);
  }
  const std::vector<ProcessEntry> all = processes();
  for (pid_t g : groups) {
    if (g == own) continue;
    bool members = std::any_of(all.begin(), all.end(), [&](const ProcessEntry& p) { return p.group == g; });
    if (members) kill(-g, sig);
  }
}

#endif

}  // namespace

AdoptingOrphans::AdoptingOrphans() {
#ifdef __linux__
  ChildrenState& st = state();
  if (st.adopting) return;  // a run inside a run: the outer one adopts
  if (prctl(PR_GET_CHILD_SUBREAPER, &before_) != 0) before_ = 0;
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;  // not allowed here: orphans go as before
  st.adopting = set_ = true;
#endif
}

AdoptingOrphans::~AdoptingOrphans() {
#ifdef __linux__
  if (!set_) return;
  reap_ended_orphans();
  state().adopting = false;
  prctl(PR_SET_CHILD_SUBREAPER, before_);
#endif
}

void own_child_started(pid_t pid) {
  ChildrenState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.own.push_back(pid);
}

void own_child_reaped(pid_t pid) {
  ChildrenState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  auto at = std::find(st.own.begin(), st.own.end(), pid);
  if (at != st.own.end()) st.own.erase(at);
}

AdoptedSince::AdoptedSince() {
#ifdef __linux__
  if (!state().adopting) return;
  for (const ProcessEntry& p : processes()) {
    if (adopted(p)) before_.emplace_back(p.pid, p.started);
  }
#endif
}

std::vector<pid_t> AdoptedSince::found() const {
#ifdef __linux__
  if (!state().adopting) return {};
  const std::vector<ProcessEntry> all = processes();
  std::vector<pid_t> roots;
  for (const ProcessEntry& p : all) {
    if (adopted(p) && std::find(before_.begin(), before_.end(), std::make_pair(p.pid, p.started)) == before_.end()) {
      roots.push_back(p.pid);
    }
  }
  if (roots.empty()) return roots;
  std::vector<pid_t> under = descendants_of(all, roots);
  roots.insert(roots.end(), under.begin(), under.end());
  return roots;
#else
  return {};
#endif
}

void AdoptedSince::end() const {
#ifdef __linux__
  // Killed, then reaped: what a dying orphan leaves behind is adopted in turn and killed too.
  for (int round = 0; round < 40; ++round) {
    const std::vector<pid_t> left = found();
    if (left.empty()) break;
    signal_all(0, left, SIGKILL);
    reap_ended_orphans();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
#endif
}

void reap_ended_orphans() {
#ifdef __linux__
  if (!state().adopting) return;
  for (const ProcessEntry& p : processes()) {
    if (p.state == 'Z' && adopted(p)) waitpid(p.pid, nullptr, WNOHANG);
  }
#endif
}

FileTail tail_of_file(const py::object& file, long long bytes) {
  FileTail tail;
  if (file.is_none()) return tail;
  tail.size = file.attr("seek")(0, 2).cast<long long>();
  const long long skipped = std::max(0LL, tail.size - bytes);
  file.attr("seek")(skipped);
  std::string read = file.attr("read")(bytes).cast<std::string>();
  size_t start = 0;  // a character cut at the start is left out whole
  while (skipped > 0 && start < read.size() && start < 4 && (static_cast<unsigned char>(read[start]) & 0xC0) == 0x80) {
    ++start;
  }
  tail.left_out = skipped + static_cast<long long>(start);
  tail.text = str(py::bytes(read.substr(start)).attr("decode")("utf-8", "replace"));
  return tail;
}

Child::Child(const py::list& argv, Output output, const py::dict& options) : out_(py::none()), err_(py::none()) {
  py::module_ subprocess = mod("subprocess");
  py::dict kw(options);
  kw["stdin"] = subprocess.attr("DEVNULL");
  switch (output) {
    case Output::files:
    case Output::merged:
      out_ = mod("tempfile").attr("TemporaryFile")();
      kw["stdout"] = out_;
      if (output == Output::files) {
        err_ = mod("tempfile").attr("TemporaryFile")();
        kw["stderr"] = err_;
      } else {
        kw["stderr"] = subprocess.attr("STDOUT");
      }
      break;
    case Output::discard:
      kw["stdout"] = subprocess.attr("DEVNULL");
      kw["stderr"] = subprocess.attr("DEVNULL");
      break;
    case Output::console:
      break;
  }
  if (str(mod("os").attr("name")) == "nt") {
    kw["creationflags"] = subprocess.attr("CREATE_NEW_PROCESS_GROUP");
  } else {
    kw["start_new_session"] = true;
  }
  try {
    proc_ = subprocess.attr("Popen")(argv, **kw);
    own_child_started(proc_.attr("pid").cast<pid_t>());
  } catch (py::error_already_set&) {
    for (const py::object& f : {out_, err_}) {
      if (!f.is_none()) guarded([&] { f.attr("close")(); }, [](const std::string&) {});
    }
    throw;
  }
}

Child::~Child() {
  py::error_scope keep;  // an error on its way out stays the one to tell
  try {
    if (proc_ && !released_) {
      end(proc_.attr("poll")().is_none() ? kGraceSeconds : 0);
      own_child_reaped(proc_.attr("pid").cast<pid_t>());
    }
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("ending a program the run started");
  }
  reap_ended_orphans();
  for (const py::object& f : {out_, err_}) {
    if (f && !f.is_none()) {
      try {
        f.attr("close")();
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("closing a program's output file");
      }
    }
  }
}

std::optional<int> Child::wait(std::optional<double> timeout) {
  try {
    py::object status = timeout ? proc_.attr("wait")("timeout"_a = *timeout) : proc_.attr("wait")();
    return status.cast<int>();
  } catch (py::error_already_set& e) {
    if (e.matches(mod("subprocess").attr("TimeoutExpired"))) return std::nullopt;
    end(kGraceSeconds);  // Ctrl-C, SIGTERM, SIGHUP or an error: the program ends with the step
    throw;
  }
}

void Child::end(double grace) {
#ifdef __linux__
  const pid_t pid = proc_.attr("pid").cast<pid_t>();
  // Until the program is reaped its number is ours to signal; after that only its group's
  // leftovers are (what it left in its group when it ended).
  auto unreaped = [&] { return proc_.attr("returncode").is_none(); };
  // Ended early (it still runs): everything it started ends with it. Who belongs to it is
  // found while it still runs: what it started may have moved into sessions of their own,
  // where its group does not reach. What it left behind there when its parent ended (a
  // daemon) is an orphan this process adopted since the program started: that one ends with
  // the program however the program ended.
  const bool early = unreaped();
  const std::vector<pid_t> family = early ? descendants(pid) : std::vector<pid_t>();
  auto everyone = [&] {
    std::vector<pid_t> all = family;
    for (pid_t orphan : orphans_.found()) {
      if (std::find(all.begin(), all.end(), orphan) == all.end()) all.push_back(orphan);
    }
    return all;
  };
  auto send = [&](int sig) {
    if (unreaped()) kill(pid, sig);
    signal_all(pid, everyone(), sig);
  };
  try {
    if (grace > 0) {
      send(SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
      while (std::chrono::steady_clock::now() < deadline) {
        proc_.attr("poll")();  // reaps the program once it has ended
        reap_ended_orphans();
        if (!unreaped() && !any_running(everyone(), pid)) break;
        mod("time").attr("sleep")(0.05);
      }
    }
  } catch (py::error_already_set&) {
    send(SIGKILL);  // a second interrupt: no more waiting
    proc_.attr("wait")();
    orphans_.end();
    throw;
  }
  send(SIGKILL);
  proc_.attr("wait")();
  orphans_.end();  // killed and reaped
#else
  if (proc_.attr("poll")().is_none()) {
    guarded([&] { proc_.attr("terminate")(); }, [](const std::string&) {});
    try {
      proc_.attr("wait")("timeout"_a = grace);
    } catch (py::error_already_set& e) {
      if (!e.matches(mod("subprocess").attr("TimeoutExpired"))) {
        guarded([&] { proc_.attr("kill")(); }, [](const std::string&) {});
        proc_.attr("wait")();
        throw;
      }
    }
    guarded([&] { proc_.attr("kill")(); }, [](const std::string&) {});
  }
  proc_.attr("wait")();
#endif
}

std::string Child::output(long long tail_bytes) const { return tail_of_file(out_, tail_bytes).text; }
std::string Child::errors(long long tail_bytes) const { return tail_of_file(err_, tail_bytes).text; }

}  // namespace tp
