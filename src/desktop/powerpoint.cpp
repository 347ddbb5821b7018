// tidepool._powerpoint: the presentation application that the slide tools drive.
//
// Where the COM bindings (comtypes.client) import, CreateObject hands out the real
// Microsoft PowerPoint application. Everywhere else it hands out an application with the
// members the tools use (Visible, Presentations.Open, Slides(n), Export, Close, Quit) that
// renders real slide images: LibreOffice converts the deck to PDF once per opened
// presentation (hidden slides included, so page n is slide n) and pdftoppm renders one page
// per exported slide at exactly the requested width, with the slide's aspect ratio.
// Both programs run from argument lists, in a private folder, with a time limit; every
// failure raises, as the real application does. Several slides exported in one call
// (ExportSlides) render at the same time, one pdftoppm per processor core (at most 8), and
// each slide that fails is told in the call's result while the others are written.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "common/children.hpp"
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace {

using namespace tp;

constexpr const char* kModule = "tidepool._powerpoint";
constexpr double kConvertTimeout = 300;  // seconds for LibreOffice to turn one deck into PDF
constexpr double kRenderTimeout = 120;   // seconds for pdftoppm to render one slide
constexpr double kEmuPerPixel = 9525;    // 914400 EMU per inch, 96 pixels per inch
// LibreOffice's PDF export with hidden slides kept in the page sequence.
constexpr const char* kPdfFilter = R"(pdf:impress_pdf_Export:{"ExportHiddenSlides":{"type":"boolean","value":"true"}})";

py::object error_class() { return mod(kModule).attr("PowerPointError"); }

[[noreturn]] void fail(const std::string& msg) {
  PyErr_SetObject(error_class().ptr(), py::str(msg).ptr());
  throw py::error_already_set();
}

// The last lines a program printed, for an error message.
std::string tail_of(const std::string& output) {
  py::list lines = py::str(output).attr("strip")().attr("splitlines")();
  size_t n = py::len(lines);
  size_t from = n > 8 ? n - 8 : 0;
  std::string out;
  for (size_t i = from; i < n; ++i) out += (out.empty() ? "" : " | ") + str(lines[i]);
  return out.empty() ? "(no output)" : out;
}

// Runs a program from an argument list in a session of its own, waits at most `timeout`
// seconds, and returns (exit status, everything it printed). Whatever it leaves in its process
// group (LibreOffice's launcher may leave its office process behind) ends with it, and so
// does all of it on a time-out or an interrupt (common/children.hpp).
// `env` is the program's whole environment (None: this process's).
std::pair<int, std::string> run_program(const std::vector<std::string>& args, double timeout,
                                        const py::object& env = py::none()) {
  Child program(py::cast(args), Child::Output::merged, py::dict("env"_a = env));
  std::optional<int> status = program.wait(timeout);
  if (!status) {
    program.end(0);
    fail("'" + basename(args[0]) + "' did not finish within " + std::to_string(static_cast<int>(timeout)) +
         " seconds and was stopped");
  }
  return {*status, program.output()};
}

std::string find_program(const char* name, const char* package) {
  py::object found = mod("shutil").attr("which")(name);
  if (found.is_none()) {
    fail(std::string("'") + name +
         "' was not found on the PATH; it is needed to export slides without PowerPoint "
         "(Debian package " +
         package + ")");
  }
  return str(found);
}

// A positive pixel count from a number the caller passed (4800, 4800.0).
long pixels(const py::object& value, const char* what) {
  if (py::isinstance<py::bool_>(value) || !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value))) {
    raise(PyExc_TypeError, std::string(what) + " must be a number of pixels, not " +
                               str(py::type::of(value).attr("__name__")) + ": " + str(py::repr(value)));
  }
  double v = value.cast<double>();
  if (!std::isfinite(v) || std::llround(v) < 1 || v > 1e6) {
    raise(PyExc_ValueError, std::string(what) + " must be a positive number of pixels, not " + str(py::repr(value)));
  }
  return std::lround(v);
}

void remove_tree_quietly(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(std::u8string(folder.begin(), folder.end())), ec);
}

// ------------------------------------------------------------------ rendering slides at once

// How many slides render at the same time: the processor cores this process may use, at most 8.
size_t render_slots() {
  long n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<long>(std::thread::hardware_concurrency());
  return static_cast<size_t>(std::clamp(n, 1L, 8L));
}

// The width and height that a PNG file states in its header; nothing when the file is empty
// or no PNG.
std::optional<std::pair<unsigned long, unsigned long>> png_size(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  std::array<unsigned char, 24> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(head.data(), kSignature, 8) != 0 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned long>(head[at]) << 24) | (static_cast<unsigned long>(head[at + 1]) << 16) |
           (static_cast<unsigned long>(head[at + 2]) << 8) | static_cast<unsigned long>(head[at + 3]);
  };
  return std::make_pair(be32(16), be32(20));
}

std::string read_log(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// One slide to render: pdftoppm writes `root`.png and prints into `log`.
struct RenderJob {
  long long slide = 0;
  std::string target, root, log;
  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
  int status = 0;       // as waitpid reports it
  int spawn_error = 0;  // errno when the program could not be started
  bool ran = false, timed_out = false;

  std::string image() const { return root + ".png"; }
  bool succeeded() const { return ran && !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Starts a program in a session of its own with stdin from /dev/null and its output in a
// file. Touches no Python object, so it runs without the GIL.
pid_t spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& log_path, int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The interpreter ignores SIGPIPE and may block signals: the child starts with the defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGXFSZ}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  error = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return -1;
  own_child_started(pid);  // reaped here, never taken for an orphan
  return pid;
}

// Ends a started program and everything in its group, and reaps it.
void end_and_reap(RenderJob& job) {
  if (job.pid <= 0) return;
  kill(-job.pid, SIGKILL);
  int status = 0;
  while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
  }
  own_child_reaped(job.pid);
  job.status = status;
  job.pid = -1;
}

// Waits up to about 50 ms for one of the running programs to end, reaping those that ended
// and stopping those past the time limit. No Python.
void reap_some(std::vector<RenderJob>& jobs, std::vector<size_t>& running, double timeout) {
  for (int round = 0; round < 10; ++round) {
    bool ended = false;
    auto now = std::chrono::steady_clock::now();
    for (auto it = running.begin(); it != running.end();) {
      RenderJob& job = jobs[*it];
      int status = 0;
      pid_t r = waitpid(job.pid, &status, WNOHANG);
      if (r == job.pid || (r < 0 && errno == ECHILD)) {
        own_child_reaped(job.pid);
        job.status = r == job.pid ? status : -1;
        job.pid = -1;
      } else if (std::chrono::duration<double>(now - job.started).count() > timeout) {
        end_and_reap(job);
        job.timed_out = true;
      } else {
        ++it;
        continue;
      }
      it = running.erase(it);
      ended = true;
    }
    if (ended || running.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// This process's environment as it stands in os.environ, for the programs it starts.
std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  py::object items = mod("os").attr("environb").attr("items")();
  for (auto item : items) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    out.push_back(pair[0].cast<std::string>() + "=" + pair[1].cast<std::string>());
  }
  return out;
}

// Runs `make_args(job)` for every job, as many at a time as there are render slots, in the
// order given; a job that fails leaves the others to run. An interruption ends and reaps every
// running program before it passes on.
void run_all(std::vector<RenderJob>& jobs, const std::function<std::vector<std::string>(const RenderJob&)>& make_args,
             double timeout) {
  std::vector<std::vector<std::string>> args;
  for (const auto& job : jobs) args.push_back(make_args(job));
  std::vector<std::string> env = child_environment();
  size_t slots = render_slots(), next = 0;
  std::vector<size_t> running;
  const AdoptedSince orphans;  // what a renderer leaves behind when its parent ends
  auto end_all = [&] {
    py::gil_scoped_release nogil;
    for (size_t i : running) end_and_reap(jobs[i]);
    running.clear();
    orphans.end();
  };
  try {
    while (true) {
      while (running.size() < slots && next < jobs.size()) {
        RenderJob& job = jobs[next];
        job.pid = spawn_program(args[next], env, job.log, job.spawn_error);
        job.started = std::chrono::steady_clock::now();
        job.ran = job.pid > 0;
        if (job.ran) running.push_back(next);
        ++next;
      }
      if (running.empty()) break;
      {
        py::gil_scoped_release nogil;
        reap_some(jobs, running, timeout);
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  } catch (py::error_already_set&) {
    end_all();
    throw;
  } catch (std::exception&) {
    end_all();
    throw;
  }
}

void remove_quietly(const std::string& file) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(std::u8string(file.begin(), file.end())), ec);
}

// ------------------------------------------------------------------ the rendering application

// One opened presentation: its private folder holds a copy of the deck, LibreOffice's
// profile and the PDF with one page per slide. Closing removes the folder.
class Presentation {
 public:
  explicit Presentation(const std::string& path) : full_name_(absolute_where_possible(path)) {
    if (!is_file(full_name_)) {
      raise(PyExc_FileNotFoundError, "The presentation does not exist: " + shown_name(full_name_));
    }
    std::string soffice = find_program("soffice", "libreoffice-impress");
    pdftoppm_ = find_program("pdftoppm", "poppler-utils");

    py::object deck = mod("pptx").attr("Presentation")(full_name_);
    slide_count_ = py::len(deck.attr("slides"));
    py::object w = deck.attr("slide_width"), h = deck.attr("slide_height");
    if (w.is_none() || h.is_none() || w.cast<double>() <= 0 || h.cast<double>() <= 0) {
      fail("The presentation has no slide size: " + shown_name(full_name_));
    }
    slide_w_ = w.cast<double>();
    slide_h_ = h.cast<double>();

    folder_ = str(mod("tempfile").attr("mkdtemp")("prefix"_a = "tidepool-slides-"));
    try {
      std::string suffix = lower(splitext(full_name_).second);
      std::string copy = path_join(folder_, "deck" + (suffix.empty() ? std::string(".pptx") : suffix));
      mod("shutil").attr("copyfile")(full_name_, copy);
      std::string outdir = path_join(folder_, "pdf");
      std::string profile = str(mod("pathlib").attr("Path")(path_join(folder_, "profile")).attr("as_uri")());
      // LibreOffice's own temporary files (lu*.tmp, left behind when it is stopped) go into
      // the private folder too, and leave with it.
      std::string office_tmp = path_join(folder_, "tmp");
      mod("os").attr("mkdir")(office_tmp, 0700);
      py::dict env(mod("os").attr("environ"));
      env["TMPDIR"] = office_tmp;
      auto [status, output] = run_program({soffice, "--headless", "--norestore", "-env:UserInstallation=" + profile,
                                           "--convert-to", kPdfFilter, "--outdir", outdir, copy},
                                          kConvertTimeout, env);
      pdf_ = path_join(outdir, splitext(basename(copy)).first + ".pdf");
      if (status != 0 || !is_file(pdf_)) {
        fail("LibreOffice could not convert " + shown_name(full_name_) + " to PDF (exit status " +
             std::to_string(status) + "): " + tail_of(output));
      }
      size_t pages = py::len(mod("pypdf").attr("PdfReader")(pdf_).attr("pages"));
      if (pages != slide_count_) {
        fail("LibreOffice made " + std::to_string(pages) + " pages of the " + std::to_string(slide_count_) +
             " slides of " + shown_name(full_name_) + "; the slide images would not match their slides");
      }
    } catch (py::error_already_set&) {
      remove_tree_quietly(folder_);
      throw;
    } catch (std::exception&) {
      remove_tree_quietly(folder_);
      throw;
    }
  }

  ~Presentation() {
    if (!closed_) remove_tree_quietly(folder_);  // never closed: no Python here, the interpreter may be gone
  }

  Presentation(const Presentation&) = delete;
  Presentation& operator=(const Presentation&) = delete;

  void Close() {
    if (closed_) return;
    closed_ = true;
    mod("shutil").attr("rmtree")(folder_, "ignore_errors"_a = true);
  }

  size_t count() const { return slide_count_; }
  const std::string& full_name() const { return full_name_; }
  bool closed() const { return closed_; }

  void check_slide(const py::object& index) const {
    if (py::isinstance<py::bool_>(index) || !py::isinstance<py::int_>(index)) {
      raise(PyExc_TypeError, "A slide is chosen by its number, not by " + str(py::type::of(index).attr("__name__")));
    }
    long long n = index.cast<long long>();
    if (n < 1 || static_cast<size_t>(n) > slide_count_) {
      raise(PyExc_IndexError,
            "The presentation has no slide " + str(index) + " (it has " + std::to_string(slide_count_) + " slides)");
    }
  }

  // Renders each slide n of `slides` as a PNG of width × height pixels at the path beside it
  // in `targets`, several at a time. Each image is checked (pdftoppm exits 0 with a tiny black
  // image when it cannot allocate the page) before its target is written. One entry per slide:
  // empty when its image was written, else why it was not (its target is left as it was); a
  // slide that fails leaves the others to render.
  std::vector<std::string> render(const std::vector<long long>& slides, const std::vector<std::string>& targets,
                                  long width, long height) {
    if (closed_) fail("The presentation has been closed: " + shown_name(full_name_));
    std::vector<RenderJob> jobs(slides.size());
    for (size_t i = 0; i < slides.size(); ++i) {
      jobs[i].slide = slides[i];
      jobs[i].target = targets[i];
      jobs[i].root = path_join(folder_, "slide-" + std::to_string(i + 1) + "-" + std::to_string(slides[i]));
      jobs[i].log = jobs[i].root + ".log";
    }
    auto tidy = [&] {
      for (const auto& job : jobs) {
        remove_quietly(job.image());
        remove_quietly(job.log);
      }
    };
    std::vector<std::string> failures;
    try {
      run_all(
          jobs,
          [&](const RenderJob& job) {
            std::string page = std::to_string(job.slide);
            std::vector<std::string> args{pdftoppm_, "-png", "-f", page, "-l", page, "-singlefile"};
            for (const auto& a : {std::string("-scale-to-x"), std::to_string(width), std::string("-scale-to-y"),
                                  std::to_string(height), pdf_, job.root}) {
              args.push_back(a);
            }
            return args;
          },
          kRenderTimeout);
      for (const auto& job : jobs) {
        std::string why = check_rendered(job, width, height);
        if (why.empty()) {
          guarded(
              [&] {
                write_atomic(job.target,
                             [&](const std::string& tmp) { mod("shutil").attr("copyfile")(job.image(), tmp); });
              },
              [&](const std::string& err) {
                why = "The image of slide " + std::to_string(job.slide) + " could not be written to " +
                      shown_name(job.target) + ": " + err;
              });
        }
        failures.push_back(why);
      }
    } catch (py::error_already_set&) {
      tidy();
      throw;
    } catch (std::exception&) {
      tidy();
      throw;
    }
    tidy();
    return failures;
  }

  std::pair<long, long> size_for(const py::object& scale_width, const py::object& scale_height) const {
    bool has_w = !scale_width.is_none(), has_h = !scale_height.is_none();
    long w = has_w ? pixels(scale_width, "ScaleWidth") : 0;
    long h = has_h ? pixels(scale_height, "ScaleHeight") : 0;
    if (!has_w && !has_h) w = std::max(1L, std::lround(slide_w_ / kEmuPerPixel));
    if (!has_w) w = std::max(1L, std::lround(static_cast<double>(h) * slide_w_ / slide_h_));
    if (!has_h) h = std::max(1L, std::lround(static_cast<double>(w) * slide_h_ / slide_w_));
    return {w, h};
  }

 private:
  // Why a slide did not render into an image of exactly width × height pixels; empty when it did.
  std::string check_rendered(const RenderJob& job, long width, long height) const {
    std::string page = std::to_string(job.slide);
    if (!job.ran) {
      return "pdftoppm could not be started to render slide " + page + " of " + shown_name(full_name_) + ": " +
             std::strerror(job.spawn_error);
    }
    if (job.timed_out) {
      return "'pdftoppm' did not finish slide " + page + " within " + std::to_string(static_cast<int>(kRenderTimeout)) +
             " seconds and was stopped";
    }
    std::string said = tail_of(read_log(job.log));
    if (!job.succeeded()) {
      std::string how = WIFSIGNALED(job.status) ? "signal " + std::to_string(WTERMSIG(job.status))
                                                : "exit status " + std::to_string(WEXITSTATUS(job.status));
      return "pdftoppm could not render slide " + page + " of " + shown_name(full_name_) + " (" + how + "): " + said;
    }
    auto size = png_size(job.image());
    if (!size)
      return "pdftoppm wrote no usable PNG image for slide " + page + " of " + shown_name(full_name_) + ": " + said;
    if (size->first != static_cast<unsigned long>(width) || size->second != static_cast<unsigned long>(height)) {
      return "pdftoppm rendered slide " + page + " of " + shown_name(full_name_) + " as " +
             std::to_string(size->first) + "×" + std::to_string(size->second) + " pixels instead of " +
             std::to_string(width) + "×" + std::to_string(height) + "; the image is not used: " + said;
    }
    return "";
  }

  std::string full_name_, folder_, pdf_, pdftoppm_;
  size_t slide_count_ = 0;
  double slide_w_ = 0, slide_h_ = 0;
  bool closed_ = false;
};

void check_filter(const std::string& filter_name) {
  if (lower(filter_name) != "png") {
    raise(PyExc_ValueError, "Export filter '" + filter_name + "' is not supported here; slides are exported as PNG");
  }
}

// Presentation.ExportSlides: what Slides(n).Export does for each slide, with the slides
// rendered at the same time; a slide that fails leaves the others to be written. Returns
// {slide number: why} of the slides whose image was not written (empty when all were). Not a
// PowerPoint member: callers look for it and export slide by slide where it is missing.
py::typing::Dict<py::int_, py::str> export_slides(const py::object& self, const py::sequence& indexes,
                                                  const py::sequence& file_names, const std::string& filter_name,
                                                  const py::object& scale_width, const py::object& scale_height) {
  check_filter(filter_name);
  auto& pres = self.cast<Presentation&>();
  if (py::len(indexes) != py::len(file_names)) {
    raise(PyExc_ValueError, "ExportSlides needs one file name per slide, not " + std::to_string(py::len(file_names)) +
                                " for " + std::to_string(py::len(indexes)) + " slides");
  }
  std::vector<long long> slides;
  std::vector<std::string> targets;
  for (size_t i = 0; i < py::len(indexes); ++i) {
    py::object index = indexes[i];
    pres.check_slide(index);
    slides.push_back(index.cast<long long>());
    targets.push_back(tp::fspath(file_names[i]));
  }
  auto [w, h] = pres.size_for(scale_width, scale_height);
  py::typing::Dict<py::int_, py::str> failed;
  if (slides.empty()) return failed;
  std::vector<std::string> why = pres.render(slides, targets, w, h);
  for (size_t i = 0; i < slides.size(); ++i) {
    if (!why[i].empty()) failed[py::int_(slides[i])] = py::str(why[i]);
  }
  return failed;
}

class Slide {
 public:
  Slide(py::object presentation, long long index) : presentation_(std::move(presentation)), index_(index) {}

  long long index() const { return index_; }

  void Export(const py::object& file_name, const std::string& filter_name, const py::object& scale_width,
              const py::object& scale_height) {
    check_filter(filter_name);
    auto& pres = presentation_.cast<Presentation&>();
    auto [w, h] = pres.size_for(scale_width, scale_height);
    std::string why = pres.render({index_}, {tp::fspath(file_name)}, w, h)[0];
    if (!why.empty()) fail(why);
  }

 private:
  py::object presentation_;
  long long index_;
};

// Presentation.Slides: called with a number (Slides(3)) or through Item, Count and len().
class Slides {
 public:
  explicit Slides(py::object presentation) : presentation_(std::move(presentation)) {}
  Slide item(const py::object& index) const {
    presentation_.cast<const Presentation&>().check_slide(index);
    return Slide(presentation_, index.cast<long long>());
  }
  size_t count() const { return presentation_.cast<const Presentation&>().count(); }

 private:
  py::object presentation_;
};

class Application {
 public:
  py::object visible = py::int_(0);

  py::object open(const py::object& file_name) {
    if (quit_) fail("The application has quit");
    py::object pres = py::cast(std::make_unique<Presentation>(tp::fspath(file_name)));
    open_.append(pres);
    return pres;
  }

  // Quitting closes whatever is still open.
  void quit() {
    quit_ = true;
    for (auto p : open_) p.cast<Presentation&>().Close();
    open_ = py::list();
  }

  size_t count() const { return py::len(open_); }

 private:
  py::list open_;
  bool quit_ = false;
};

// Application.Presentations: Open(path) and Count.
struct Presentations {
  py::object app;
};

// The application for the program identifier: the real one where COM exists, ours elsewhere.
py::object create_object(const std::string& progid, const py::args& args, const py::kwargs& kwargs) {
  if (try_import("comtypes.client")) return mod("comtypes.client").attr("CreateObject")(progid, *args, **kwargs);
  if (lower(progid) != "powerpoint.application") {
    fail("Only 'PowerPoint.Application' can be created without COM automation, not '" + progid + "'");
  }
  return py::cast(Application());
}

}  // namespace

PYBIND11_MODULE(_powerpoint, m) {
  m.doc() =
      "The presentation application of the slide tools: real PowerPoint through COM where comtypes imports, "
      "else LibreOffice and pdftoppm behind the same members.";

  m.attr("PowerPointError") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "tidepool._powerpoint.PowerPointError",
      "The presentation application could not open, render or export a presentation.", PyExc_RuntimeError, nullptr));

  // Every class is registered before any method names it, so signatures carry Python names.
  py::class_<Presentation> presentation(m, "Presentation",
                                        "An opened presentation, rendered once to one PDF page per slide.");
  py::class_<Slides> slides(m, "Slides");
  py::class_<Slide> slide(m, "Slide");
  py::class_<Presentations> presentations(m, "Presentations");
  py::class_<Application> application(m, "Application",
                                      "A presentation application without PowerPoint: LibreOffice and pdftoppm.");

  presentation.def_property_readonly("Slides", [](py::object self) { return Slides(self); })
      .def_property_readonly("FullName", &Presentation::full_name)
      .def_property_readonly("Name", [](const Presentation& p) { return basename(p.full_name()); })
      .def("ExportSlides", &export_slides, py::arg("Indexes"), py::arg("FileNames"), py::arg("FilterName"),
           py::arg("ScaleWidth") = py::none(), py::arg("ScaleHeight") = py::none(),
           "Slides(n).Export for each slide number n of Indexes to the file name beside it, the slides rendered at "
           "the same time; a slide that fails leaves the others to be written. Returns {slide number: why} of the "
           "slides whose image was not written.")
      .def("Close", &Presentation::Close, "Closes the presentation (nothing is saved) and removes its rendering.");

  slides.def("__call__", &Slides::item, py::arg("Index"))
      .def("Item", &Slides::item, py::arg("Index"))
      .def_property_readonly("Count", &Slides::count)
      .def("__len__", &Slides::count);

  slide.def_property_readonly("SlideIndex", &Slide::index)
      .def_property_readonly("SlideNumber", &Slide::index)
      .def("Export", &Slide::Export, py::arg("FileName"), py::arg("FilterName"), py::arg("ScaleWidth") = py::none(),
           py::arg("ScaleHeight") = py::none(),
           "Writes the whole slide as an image of ScaleWidth pixels (height from the slide's aspect ratio).");

  presentations
      .def(
          "Open",
          [](Presentations& self, const py::object& file_name, const py::args&, const py::kwargs&) {
            return self.app.cast<Application&>().open(file_name);
          },
          py::arg("FileName"))
      .def_property_readonly("Count", [](Presentations& self) { return self.app.cast<Application&>().count(); });

  application.def(py::init<>())
      .def_readwrite("Visible", &Application::visible)
      .def_property_readonly("Presentations", [](py::object self) { return Presentations{self}; })
      .def("Quit", &Application::quit, "Closes the open presentations; the application cannot open more.");

  m.def("CreateObject", &create_object, py::arg("progid"),
        "comtypes.client.CreateObject where COM automation exists; else the rendering Application for "
        "'PowerPoint.Application'.");
}
