// tidepool._powerpoint: the presentation application that the slide tools drive.
//
// Where the COM bindings (comtypes.client) import, CreateObject hands out the real
// Microsoft PowerPoint application. Everywhere else it hands out an application with the
// members the tools use (Visible, Presentations.Open, Slides(n), Export, Close, Quit) that
// renders real slide images: LibreOffice converts the deck to PDF once per opened
// presentation (hidden slides included, so page n is slide n) and pdftoppm renders one page
// per exported slide at exactly the requested width, with the slide's aspect ratio.
// Both programs run from argument lists, in a private folder, with a time limit; every
// failure raises, as the real application does.
#include <cmath>
#include <filesystem>
#include <system_error>

#include "../common/pyutil.hpp"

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

// Kills whatever is left of the process group a program was started in (LibreOffice's
// launcher may leave its office process behind). Only processes of that group are touched.
void kill_group(const py::object& proc) {
  py::module_ os = mod("os");
  try {
    os.attr("killpg")(proc.attr("pid"), mod("signal").attr("SIGKILL"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ProcessLookupError) && !e.matches(PyExc_PermissionError)) throw;
  }
}

// Runs a program from an argument list in a session of its own, waits at most `timeout`
// seconds, and returns (exit status, everything it printed).
std::pair<int, std::string> run_program(const std::vector<std::string>& args, double timeout) {
  py::module_ sp = mod("subprocess");
  py::object proc = sp.attr("Popen")(py::cast(args), "stdin"_a = sp.attr("DEVNULL"), "stdout"_a = sp.attr("PIPE"),
                                     "stderr"_a = sp.attr("STDOUT"), "start_new_session"_a = true, "text"_a = true,
                                     "encoding"_a = "utf-8", "errors"_a = "replace");
  py::object out;
  try {
    out = proc.attr("communicate")("timeout"_a = timeout)[py::int_(0)];
  } catch (py::error_already_set& e) {
    kill_group(proc);
    proc.attr("communicate")();
    if (e.matches(sp.attr("TimeoutExpired"))) {
      fail("'" + basename(args[0]) + "' did not finish within " + std::to_string(static_cast<int>(timeout)) +
           " seconds and was stopped");
    }
    throw;
  }
  kill_group(proc);
  return {proc.attr("returncode").cast<int>(), out.is_none() ? std::string() : str(out)};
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

// ------------------------------------------------------------------ the rendering application

// One opened presentation: its private folder holds a copy of the deck, LibreOffice's
// profile and the PDF with one page per slide. Closing removes the folder.
class Presentation {
 public:
  explicit Presentation(const std::string& path) : full_name_(abspath(path)) {
    if (!is_file(full_name_)) raise(PyExc_FileNotFoundError, "The presentation does not exist: " + full_name_);
    std::string soffice = find_program("soffice", "libreoffice-impress");
    pdftoppm_ = find_program("pdftoppm", "poppler-utils");

    py::object deck = mod("pptx").attr("Presentation")(full_name_);
    slide_count_ = py::len(deck.attr("slides"));
    py::object w = deck.attr("slide_width"), h = deck.attr("slide_height");
    if (w.is_none() || h.is_none() || w.cast<double>() <= 0 || h.cast<double>() <= 0) {
      fail("The presentation has no slide size: " + full_name_);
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
      auto [status, output] = run_program({soffice, "--headless", "--norestore", "-env:UserInstallation=" + profile,
                                           "--convert-to", kPdfFilter, "--outdir", outdir, copy},
                                          kConvertTimeout);
      pdf_ = path_join(outdir, splitext(basename(copy)).first + ".pdf");
      if (status != 0 || !is_file(pdf_)) {
        fail("LibreOffice could not convert " + full_name_ + " to PDF (exit status " + std::to_string(status) +
             "): " + tail_of(output));
      }
      size_t pages = py::len(mod("pypdf").attr("PdfReader")(pdf_).attr("pages"));
      if (pages != slide_count_) {
        fail("LibreOffice made " + std::to_string(pages) + " pages of the " + std::to_string(slide_count_) +
             " slides of " + full_name_ + "; the slide images would not match their slides");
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

  // Renders slide n as a PNG of width × height pixels at `target`, through a temporary
  // file next to it.
  void render(long long n, const std::string& target, long width, long height) {
    if (closed_) fail("The presentation has been closed: " + full_name_);
    std::string root = path_join(folder_, "slide-" + std::to_string(n));
    std::string page = std::to_string(n);
    auto [status, output] =
        run_program({pdftoppm_, "-png", "-f", page, "-l", page, "-scale-to-x", std::to_string(width), "-scale-to-y",
                     std::to_string(height), "-singlefile", pdf_, root},
                    kRenderTimeout);
    std::string rendered = root + ".png";
    if (status != 0 || !is_file(rendered)) {
      fail("pdftoppm could not render slide " + page + " of " + full_name_ + " (exit status " + std::to_string(status) +
           "): " + tail_of(output));
    }
    try {
      write_atomic(target, [&](const std::string& tmp) { mod("shutil").attr("copyfile")(rendered, tmp); });
    } catch (py::error_already_set&) {
      mod("os").attr("remove")(rendered);
      throw;
    }
    mod("os").attr("remove")(rendered);
  }

  std::pair<long, long> size_for(const py::object& scale_width, const py::object& scale_height) const {
    bool has_w = !scale_width.is_none(), has_h = !scale_height.is_none();
    long w = has_w ? pixels(scale_width, "ScaleWidth") : 0;
    long h = has_h ? pixels(scale_height, "ScaleHeight") : 0;
    if (!has_w && !has_h) w = std::max(1L, std::lround(slide_w_ / kEmuPerPixel));
    if (!has_w) w = std::max(1L, std::lround(h * slide_w_ / slide_h_));
    if (!has_h) h = std::max(1L, std::lround(w * slide_h_ / slide_w_));
    return {w, h};
  }

 private:
  std::string full_name_, folder_, pdf_, pdftoppm_;
  size_t slide_count_ = 0;
  double slide_w_ = 0, slide_h_ = 0;
  bool closed_ = false;
};

class Slide {
 public:
  Slide(py::object presentation, long long index) : presentation_(std::move(presentation)), index_(index) {}

  long long index() const { return index_; }

  void Export(const py::object& file_name, const std::string& filter_name, const py::object& scale_width,
              const py::object& scale_height) {
    std::string f = lower(filter_name);
    if (f != "png") {
      raise(PyExc_ValueError, "Export filter '" + filter_name + "' is not supported here; slides are exported as PNG");
    }
    auto& pres = presentation_.cast<Presentation&>();
    auto [w, h] = pres.size_for(scale_width, scale_height);
    pres.render(index_, tp::fspath(file_name), w, h);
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
