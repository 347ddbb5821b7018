#include "common/children.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#ifdef __linux__
#include <signal.h>
#include <unistd.h>
#endif

#include "common/core.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace tp {

namespace {

#ifdef __linux__

struct ProcessEntry {
  pid_t pid, parent, group;
  char state;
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
    // "pid (name) state parent group ...": the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0, group = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3) continue;
    found.push_back(
        {static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent), static_cast<pid_t>(group), state});
  }
  return found;
}

// The processes that root started, and those they started, at any depth.
std::vector<pid_t> descendants(pid_t root) {
  const std::vector<ProcessEntry> all = processes();
  std::vector<pid_t> found{root};
  for (size_t i = 0; i < found.size(); ++i) {
    for (const ProcessEntry& p : all) {
      if (p.parent == found[i] && std::find(found.begin(), found.end(), p.pid) == found.end()) found.push_back(p.pid);
    }
  }
  found.erase(found.begin());
  return found;
}

// Whether any of the processes, or a member of the group, still runs; a zombie has ended.
bool any_running(const std::vector<pid_t>& pids, pid_t group) {
  for (const ProcessEntry& p : processes()) {
    if (p.state == 'Z') continue;
    if (p.group == group || std::find(pids.begin(), pids.end(), p.pid) != pids.end()) return true;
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
    if (proc_ && !released_) end(proc_.attr("poll")().is_none() ? kGraceSeconds : 0);
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("ending a program the run started");
  }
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
  // Who belongs to the program, found while it still runs: what it started may have moved
  // into sessions of its own, where its group does not reach.
  const std::vector<pid_t> family = unreaped() ? descendants(pid) : std::vector<pid_t>();
  auto send = [&](int sig) {
    if (unreaped()) kill(pid, sig);
    signal_all(pid, family, sig);
  };
  try {
    if (grace > 0) {
      send(SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
      while (std::chrono::steady_clock::now() < deadline) {
        proc_.attr("poll")();  // reaps the program once it has ended
        if (!unreaped() && !any_running(family, pid)) break;
        mod("time").attr("sleep")(0.05);
      }
    }
  } catch (py::error_already_set&) {
    send(SIGKILL);  // a second interrupt: no more waiting
    proc_.attr("wait")();
    throw;
  }
  send(SIGKILL);
  proc_.attr("wait")();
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
