// MermaidConverter: Markdown files become pages, Mermaid files become SVG drawings
// (through the outside renderer mmdc) and pages, and index.html lists this run's pages.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#ifdef __linux__
#include <signal.h>
#include <unistd.h>
#endif

#include "common/children.hpp"
#include "common/command.hpp"
#include "common/core.hpp"
#include "common/fences.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/placeholders.hpp"
#include "common/regex.hpp"
#include "common/run_files.hpp"
#include "common/stub_types.hpp"
#include "common/text.hpp"
#include "tidepool/chartpress/chartpress.hpp"

namespace chartpress {

using namespace tp;
using namespace pybind11::literals;

namespace {

constexpr const char* kNoRenderer =
    "Mermaid CLI ('mmdc') is not installed or not in PATH.\n"
    "Please install it via: npm install -g @mermaid-js/mermaid-cli";
constexpr const char* kNothingProduced = "No .md or .mmd files were found in the input folder.";

// A page title, configured or the file's base name, is text: it is escaped for the page
// ("Docs <R&D>" shows as typed, and no title can close the <title> element).
struct Title {
  std::string text;  // for log lines
  std::string html;  // for the pages and the index
};

Title title_for(const py::object& titles, const char* key, const std::string& name, const std::string& base_name) {
  if (!is_mapping(titles)) {
    raise(PyExc_TypeError, std::string("The setting '") + key +
                               "' must map file names to titles (a JSON object), not " + type_name(titles));
  }
  py::str k(name);
  if (titles.contains(k) && !titles[k].is_none()) {
    std::string t = str(titles[k]);
    return {t, html_escape(t)};
  }
  return {base_name, html_escape(base_name)};
}

// The link to a page: the file name percent-encoded (so "#", "?", "%" and a "scheme:" stay
// part of the file name), then escaped for the attribute.
std::string link_item(const std::string& page_file, const char* icon, const Title& title) {
  std::string href = mod("urllib.parse").attr("quote")(py::str(page_file), "safe"_a = "").cast<std::string>();
  return "<li><a href=\"" + html_escape(href, true) + "\"><span class=\"icon\">" + icon + "</span> " + title.html +
         "</a></li>";
}

std::string section(const char* heading, const std::vector<std::string>& links) {
  if (links.empty()) return "";
  std::string out = std::string("<h3>") + heading + "</h3><ul>";
  for (const auto& l : links) out += l;
  return out + "</ul>";
}

// The regular files of the folder whose lower-cased name ends with the extension, by the
// shared listing rules: a link to a file counts; folders, FIFOs, devices, hidden names,
// AppleDouble files ("._x.md") and office owner files ("~$x.md") are left out. A name that is
// no UTF-8 is listed too (its `utf8` false): the run counts it as failed.
std::vector<ListedFile> entries_with(const std::string& folder, const char* ext) {
  auto keep = [&](const std::string&, const std::string& name, bool is_folder) {
    return !is_folder && ends_with(lower(name), ext);
  };
  return list_regular_files(folder, false, keep);
}

std::string base_name_of(const std::string& name) { return splitext(name).first; }

std::string fill_page(const std::string& title_html, const std::string& body) {
  return fill_placeholders(str(module_attr("PAGE_TEMPLATE")), {{"title", title_html}, {"body_content", body}});
}

void flush_console() {
  py::module_ sys = mod("sys");
  for (const char* stream : {"stdout", "stderr"}) {
    py::object s = sys.attr(stream);
    if (!s.is_none()) guarded([&] { s.attr("flush")(); }, [](const std::string&) {});
  }
}

// What the renderer said on its error stream: its lines up to the first line of a stack
// trace or a blank line, so that a parse error keeps where and what ("Parse error on line 3:",
// the line with its marker under the place, "Expecting ...") and not the renderer's calls.
std::string renderer_message(const py::object& text) {
  static const Regex stack_frame(R"(^\s*(?:at\s|\S+ \((?:[A-Za-z][\w+.-]*:|/).*:\d+:\d+\)$))");
  constexpr size_t kMaxLines = 12;
  std::string out;
  size_t lines = 0;
  for (auto item : py::str(text).attr("splitlines")()) {
    py::str line = py::reinterpret_borrow<py::str>(item).attr("rstrip")();
    if (str(line).empty()) {
      if (lines > 0) break;
      continue;
    }
    if (stack_frame.contains(line) || lines == kMaxLines) break;
    out += (lines++ ? "\n" : "") + str(line);
  }
  return out;
}

// For some syntax errors the renderer draws its error picture (an SVG whose root element
// carries aria-roledescription="error") and exits 0. Empty when the drawing's text is a diagram;
// else what the picture says ("Syntax error in text (mermaid version 11.17.2)").
std::string error_picture(const std::string& text) {
  py::module_ et = mod("xml.etree.ElementTree");
  bool is_error = false;
  guarded(
      [&] {
        // Only the root element is needed: the parser is fed until it has seen it.
        py::tuple events = py::make_tuple("start");
        py::object parser = et.attr("XMLPullParser")("events"_a = events);
        py::str whole(text);
        const py::ssize_t n = py::len(whole), chunk = 1 << 16;
        for (py::ssize_t at = 0; at < n; at += chunk) {
          parser.attr("feed")(whole[py::slice(at, std::min(n, at + chunk), 1)]);
          for (auto event : parser.attr("read_events")()) {
            py::object root = py::reinterpret_borrow<py::tuple>(event)[1];
            is_error = str(root.attr("get")("aria-roledescription", "")) == "error";
            return;
          }
        }
      },
      [](const std::string&) {});  // not XML: a drawing the page shows as it is
  if (!is_error) return "";
  std::vector<std::string> said;
  guarded(
      [&] {
        for (auto element : et.attr("fromstring")(py::str(text)).attr("iter")()) {
          std::string tag = str(element.attr("tag"));
          if (tag != "text" && !ends_with(tag, "}text")) continue;
          std::string t = strip(str(py::str("").attr("join")(element.attr("itertext")())));
          if (!t.empty()) said.push_back(t);
        }
      },
      [](const std::string&) {});
  if (said.empty()) return "an error picture";
  std::string out = said[0];
  for (size_t i = 1; i < said.size(); ++i) out += (i == 1 ? " (" : ", ") + said[i];
  return said.size() > 1 ? out + ")" : out;
}

// The processes whose command line names the folder: a browser that the renderer started in a
// session of its own names its profile there. (Linux: read from /proc; elsewhere none.)
std::vector<pid_t> processes_naming(const std::string& folder) {
  std::vector<pid_t> found;
#ifdef __linux__
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(folder) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
#else
  (void)folder;
#endif
  return found;
}

// Removes the renderer's temporary folder. A renderer interrupted before it could close its
// browser leaves that browser running on its own, writing into the folder: after an interrupt
// the process groups of whatever still names the folder are ended first (never this program's
// own), then the folder is removed, tried again for a moment while those processes let go of it.
void remove_scratch(const std::string& scratch, bool interrupted) {
#ifdef __linux__
  for (pid_t pid : interrupted ? processes_naming(scratch) : std::vector<pid_t>()) {
    pid_t group = getpgid(pid);
    if (group > 0 && group != getpgrp()) kill(-group, SIGKILL);
  }
#else
  (void)interrupted;
#endif
  py::object rmtree = mod("shutil").attr("rmtree");
  for (int attempt = 0; attempt < 100 && path_exists(scratch); ++attempt) {
    if (attempt > 0) mod("time").attr("sleep")(0.05);
    rmtree(scratch, "ignore_errors"_a = true);
  }
}

// Starts mmdc with -i <diagram> -o <svg> (and -p <puppeteer configuration> when one is
// named) as an argument list (no shell, so names reach it unchanged) and waits for it; its
// console output is the user's to see. Returns the drawing's text; a render that fails, also
// one that reports success without a drawing (no SVG file, an empty one, the error picture),
// raises.
std::string render(const std::string& diagram_path, const std::string& svg_path, const std::string& puppeteer_config) {
  py::object program = mod("shutil").attr("which")("mmdc");
  if (program.is_none()) raise(PyExc_FileNotFoundError, "mmdc is no longer found on PATH");
  flush_console();  // our earlier lines first, then the renderer's
  // A relative path that begins with "-" would be read as an option: "./-out/x.svg" cannot be.
  auto as_operand = [](const std::string& p) { return starts_with(p, "-") ? "./" + p : p; };
  py::list argv;
  argv.append(program);  // as found: the folder it lies in may have a name that is no UTF-8
  for (const std::string& a : {std::string("-i"), as_operand(diagram_path), std::string("-o"), as_operand(svg_path)}) {
    argv.append(a);
  }
  if (!puppeteer_config.empty()) {
    argv.append("-p");
    argv.append(as_operand(puppeteer_config));
  }
  // The renderer's own output (a browser that cannot start prints a whole stack trace) is for
  // debugging: it passes through only with PYCLI_DEBUG=1; otherwise a failure is told by the
  // message the renderer wrote on its error stream, without its stack trace.
  const bool debug = env_is("PYCLI_DEBUG", "1");
  // The renderer and its browser keep their temporary files (the browser's profile) in a folder
  // of their own, removed however the render ends: a browser ended early leaves them behind.
  const std::string scratch = str(mod("tempfile").attr("mkdtemp")("prefix"_a = "chartpress-"));
  py::dict child_env = mod("os").attr("environ").attr("copy")();
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) child_env[name] = scratch;
  int status = 0;
  std::string errors;
  try {
    // Its output goes to files (a browser it leaves behind cannot hold the run up); Ctrl-C,
    // SIGTERM and SIGHUP end it with everything it started (common/children.hpp).
    Child renderer(argv, debug ? Child::Output::console : Child::Output::files, py::dict("env"_a = child_env));
    status = *renderer.wait();
    errors = renderer.errors();
  } catch (py::error_already_set&) {
    remove_scratch(scratch, true);
    throw;
  }
  remove_scratch(scratch, false);
  if (status == 0) {
    // Success without a picture fails this diagram alone, as a failed render does.
    if (!path_exists(svg_path)) {
      raise(PyExc_FileNotFoundError, "mmdc reported success but wrote no SVG file at " + shown_name(svg_path));
    }
    // An empty drawing, or the error picture, is no drawing of the diagram: it does not stay
    // beside the pages.
    auto refuse = [&](const std::string& why) {
      std::string kept;
      guarded([&] { mod("os").attr("remove")(svg_path); },
              [&](const std::string& err) { kept = " (it could not be removed: " + err + ")"; });
      raise(PyExc_RuntimeError, why + kept);
    };
    std::string drawing, unreadable;
    guarded([&] { drawing = read_text(svg_path); }, [&](const std::string& err) { unreadable = err; });
    if (!unreadable.empty())
      refuse("mmdc wrote an SVG file that cannot be read at " + shown_name(svg_path) + ": " + unreadable);
    if (strip(drawing).empty()) refuse("mmdc reported success but wrote an empty SVG file at " + shown_name(svg_path));
    std::string picture = error_picture(drawing);
    if (!picture.empty()) refuse("mmdc drew its error picture instead of the diagram: " + picture);
    return drawing;
  }
  std::string why;
  if (!debug) {
    std::string message = renderer_message(py::str(errors));
    if (!message.empty()) why = ": " + message;
  }
  if (status < 0) raise(PyExc_RuntimeError, "mmdc was stopped by signal " + std::to_string(-status) + why);
  raise(PyExc_RuntimeError, "mmdc exited with status " + std::to_string(status) + why);
}

// The run's files: each page, drawing and the index is written once, over none of the inputs
// (nor the configuration, nor the renderer's browser set-up): "a.md" and "a.mmd" would both make
// a.html, "index.md" would make the page the index replaces. Refused before anything is
// touched, naming both.
void check_run_files(const std::string& in, const std::string& out, const std::vector<ListedFile>& documents,
                     const std::vector<ListedFile>& diagrams, const std::string& puppeteer_config,
                     const char* puppeteer_from) {
  RunFiles files;
  if (!diagrams.empty()) files.reads(puppeteer_config, puppeteer_from);
  for (const auto* listed : {&documents, &diagrams}) {
    for (const ListedFile& f : *listed) {
      if (f.utf8) files.reads(path_join(in, f.rel), "the file '" + f.rel + "'");
    }
  }
  for (const auto* listed : {&documents, &diagrams}) {
    for (const ListedFile& f : *listed) {
      if (!f.utf8) continue;
      const std::string base = base_name_of(f.rel);
      files.writes(path_join(out, base + ".html"), "the page of '" + f.rel + "'");
      if (listed == &diagrams) files.writes(path_join(out, base + ".svg"), "the drawing of '" + f.rel + "'");
    }
  }
  files.writes(path_join(out, "index.html"), "the index page");
  files.check();
}

}  // namespace

MermaidConverter::MermaidConverter(const py::object& config_dict) : conf(config_dict) {
  if (!is_mapping(config_dict)) {
    raise(PyExc_TypeError,
          "The 'config' section must be a mapping of settings (a JSON object), not " + type_name(config_dict));
  }
  input_folder = get(conf, "input_folder", py::str("./data_chartpress"));
  output_folder = get(conf, "output_folder", py::str("./data_chartpress/html_out"));
  // A title setting given as null is taken as not given.
  auto title_setting = [&](const char* key, py::object fallback) {
    py::object value = get(conf, key, fallback);
    return value.is_none() ? fallback : value;
  };
  index_title = title_setting("index_title", py::str("Project Documentation"));
  doc_titles = title_setting("doc_titles", py::dict());
  chart_titles = title_setting("chart_titles", py::dict());
  // The browser set-up of the renderer (for example the system's Chromium): the setting,
  // else TIDEPOOL_PUPPETEER_CONFIG.
  py::object puppeteer = get(conf, "puppeteer_config", py::none());
  puppeteer_config = puppeteer.is_none() ? strip(env("TIDEPOOL_PUPPETEER_CONFIG")) : str(puppeteer);
  log.debug(conf);
}

bool MermaidConverter::check_mmdc() const { return !mod("shutil").attr("which")("mmdc").is_none(); }

void MermaidConverter::prepare_output_dir() const {
  std::string out = folder_setting(output_folder, "output_folder");
  if (!path_exists(out)) {
    // exist_ok: a folder named through one that is not made yet ("out/new/..") exists once that one is.
    mod("os").attr("makedirs")(out, py::arg("exist_ok") = true);
    log.info("Created output directory: " + shown_name(out));
  }
}

py::tuple MermaidConverter::run() const {
  if (!check_mmdc()) {
    log.error(kNoRenderer);
    raise(PyExc_RuntimeError, kNoRenderer);
  }
  const std::string in = folder_setting(input_folder, "input_folder");
  if (!path_exists(in)) raise(PyExc_FileNotFoundError, "Input folder not found: " + shown_name(in));
  const std::string out = folder_setting(output_folder, "output_folder");
  const std::vector<ListedFile> documents = entries_with(in, ".md"), diagrams = entries_with(in, ".mmd");
  check_run_files(
      in, out, documents, diagrams, puppeteer_config,
      conf.contains("puppeteer_config") ? "the setting 'puppeteer_config'" : "the file of TIDEPOOL_PUPPETEER_CONFIG");
  prepare_output_dir();

  std::vector<std::string> md_links, chart_links;
  size_t found = 0;  // .md and .mmd files met
  tp::FailedItems failed;

  // A file whose name is no UTF-8 is one failed item, named with its bytes escaped.
  auto usable = [&](const ListedFile& f, const char* what) {
    if (f.utf8) return true;
    log.error(std::string("Failed to ") + what + " " + shown_name(f.rel) + ": " + kNotUtf8Name);
    failed.add(f.rel);
    return false;
  };

  // Documents: a file that fails is logged and skipped.
  for (const ListedFile& listed : documents) {
    ++found;
    if (!usable(listed, "process")) continue;
    const std::string& name = listed.rel;
    const std::string base = base_name_of(name);
    const std::string page_file = base + ".html";
    const std::string src = path_join(in, name);
    const std::string page_path = path_join(out, page_file);
    const Title title = title_for(doc_titles, "doc_titles", name, base);
    log.info("Processing Markdown: " + shown_name(name) + " -> " + shown_name(title.text));
    bool converted = guarded(
        [&] {
          std::string html = render_markdown(read_text(src), {"fenced_code", "tables"});
          write_text_atomic(page_path, fill_page(title.html, html));
          md_links.push_back(link_item(page_file, "📘", title));
        },
        [&](const std::string& err) { log.error("Failed to process " + shown_name(name) + ": " + err); });
    if (!converted) failed.add(name);
  }

  // Diagrams: a render that fails (also one that reports success without a drawing) is
  // logged and skipped, and so is a page that cannot be written.
  for (const ListedFile& listed : diagrams) {
    ++found;
    if (!usable(listed, "convert")) continue;
    const std::string& name = listed.rel;
    const std::string base = base_name_of(name);
    const std::string page_file = base + ".html";
    const std::string diagram_path = path_join(in, name);
    const std::string svg_path = path_join(out, base + ".svg");
    const std::string page_path = path_join(out, page_file);
    const Title title = title_for(chart_titles, "chart_titles", name, base);
    log.info("Converting diagram: " + shown_name(name) + " -> " + shown_name(title.text) + " ...");
    // The page an earlier run made from this diagram shows a drawing that no longer matches
    // its source once this render has failed: it goes.
    auto drop_earlier_page = [&] {
      py::module_ os = mod("os");
      if (!os.attr("path").attr("lexists")(page_path).cast<bool>() || is_dir(page_path)) return;
      guarded(
          [&] {
            os.attr("remove")(page_path);
            log.info("Removed the page of an earlier run: " + shown_name(page_path));
          },
          [&](const std::string& err) {
            log.error("Cannot remove the page of an earlier run " + shown_name(page_path) + ": " + err);
          });
    };
    std::string drawing;
    bool rendered = guarded(
        [&] {
          // A drawing left by an earlier run must not pass for this run's result.
          py::module_ os = mod("os");
          if (os.attr("path").attr("lexists")(svg_path).cast<bool>()) {
            guarded([&] { os.attr("remove")(svg_path); },
                    [&](const std::string& err) {
                      raise(PyExc_OSError, "cannot remove the SVG file of an earlier run: " + err);
                    });
          }
          drawing = render(diagram_path, svg_path, puppeteer_config);
        },
        [&](const std::string& err) { log.error("Failed to convert " + shown_name(name) + ": " + err); });
    if (!rendered) {
      drop_earlier_page();
      failed.add(name);
      continue;
    }
    bool paged = guarded(
        [&] { write_text_atomic(page_path, fill_page(title.html, drawing)); },
        [&](const std::string& err) { log.error("Failed to make the page of " + shown_name(name) + ": " + err); });
    if (!paged) {
      drop_earlier_page();
      failed.add(name);
      continue;
    }
    chart_links.push_back(link_item(page_file, "📊", title));
  }

  if (md_links.empty() && chart_links.empty()) {
    if (found == 0) return py::make_tuple(false, kNothingProduced);
    // Files were there and every one failed: that is no warning but a failed run.
    raise(PyExc_RuntimeError, found == 1
                                  ? std::string("No page was produced: the only .md or .mmd file in the input folder "
                                                "failed (see the error above).")
                                  : "No page was produced: all " + std::to_string(found) +
                                        " .md and .mmd files in the input folder failed (see the errors above).");
  }

  log.info("Generating index.html ...");
  const std::string index =
      fill_placeholders(str(module_attr("INDEX_TEMPLATE")), {{"index_title", html_escape(str(index_title))},
                                                             {"md_section", section("Documentation", md_links)},
                                                             {"chart_section", section("Flow Charts", chart_links)}});
  write_text_atomic(path_join(out, "index.html"), index);
  // The pages made and the index stay; the files without a page fail the run.
  if (!failed.empty()) raise(PyExc_RuntimeError, failed.line(found, "files"));
  return py::make_tuple(true, "Successfully generated documentation in: " + shown_name(out) + "/index.html");
}

void bind_converter(py::module_& m) {
  py::class_<MermaidConverter>(m, "MermaidConverter", py::dynamic_attr(),
                               "Turns the .md and .mmd files of one input folder into HTML pages with an index.")
      .def(py::init<const tp::Settings&>(), py::arg("config_dict"))
      .def_readwrite("conf", &MermaidConverter::conf)
      .def_readwrite("input_folder", &MermaidConverter::input_folder)
      .def_readwrite("output_folder", &MermaidConverter::output_folder)
      .def_readwrite("index_title", &MermaidConverter::index_title)
      .def_readwrite("doc_titles", &MermaidConverter::doc_titles)
      .def_readwrite("chart_titles", &MermaidConverter::chart_titles)
      .def("_check_mmdc", &MermaidConverter::check_mmdc, "True when an mmdc program is found on PATH.")
      .def("_prepare_output_dir", &MermaidConverter::prepare_output_dir,
           "Creates the output folder when nothing is there.")
      .def(
          "run", [](const MermaidConverter& self) -> tp::RunResult { return self.run(); },
          "Builds the site; returns (success, message).");
}

}  // namespace chartpress
