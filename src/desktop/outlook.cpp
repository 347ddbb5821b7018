// tidepool._outlook: the mail client of the mail tools.
//
// Dispatch("Outlook.Application") hands out the real Outlook application where pywin32's
// COM client can be imported (Windows with Outlook). Everywhere else it hands out our own
// application object with the members the tools use (CreateItem(0); To, CC, Subject,
// HTMLBody, Attachments.Add, Save, Display), which writes each draft as a standard .eml
// message marked "X-Unsent: 1", so that mail programs open it as a draft to edit and send.
//
// Settings (environment):
//   TIDEPOOL_DRAFTS_DIR     the folder the drafts are written to (default ~/tide-pool-drafts)
//   TIDEPOOL_MAIL_PROGRAM   the desktop's mail program, as a command; Display starts it with
//                           the draft's path as its last argument (for example "xdg-open" or
//                           "thunderbird"). Without it Display logs where the draft was saved.
#include "../common/pyutil.hpp"

namespace {

using namespace tp;

constexpr const char* kLog = "Outlook";
constexpr const char* kDraftsVar = "TIDEPOOL_DRAFTS_DIR";
constexpr const char* kMailProgramVar = "TIDEPOOL_MAIL_PROGRAM";

void report(const char* level, const std::string& msg) { log_to(py::none(), level, msg, kLog); }

// A header value must stay on one line: a line break would start a header of its own.
std::string header_value(const char* field, const py::object& value) {
  std::string text = value.is_none() ? "" : str(value);
  py::str t(text);
  if (!py::str("").attr("join")(t.attr("splitlines")()).equal(t)) {
    raise(PyExc_ValueError, std::string("郵件欄位 ") + field + " 不可包含換行字元。");
  }
  return text;
}

// Outlook separates recipients with ";", a mail header with ",".
std::string address_list(const std::string& recipients) {
  std::string out;
  for (auto part : py::str(recipients).attr("split")(";")) {
    std::string one = strip(str(part));
    if (one.empty()) continue;
    out += (out.empty() ? "" : ", ") + one;
  }
  return out;
}

std::string drafts_folder() {
  std::string folder = strip(env(kDraftsVar));
  py::object path = folder.empty() ? mod("pathlib").attr("Path").attr("home")().attr("__truediv__")("tide-pool-drafts")
                                   : mod("pathlib").attr("Path")(folder).attr("expanduser")();
  mod("os").attr("makedirs")(path, "exist_ok"_a = true);
  return str(path);
}

// A file name from the subject: no path separators, no characters that file systems refuse.
std::string draft_stem(const std::string& subject) {
  static const Regex unsafe(R"([\x00-\x1f\x7f<>:"/\\|?*]+)");
  std::string name = py::str(unsafe.sub("_", py::str(subject))).attr("strip")(" .").cast<std::string>();
  name = py::str(py::str(name)[py::slice(0, 80, 1)]).attr("rstrip")(" .").cast<std::string>();
  return name.empty() ? "草稿" : name;
}

// ------------------------------------------------------------------ attachments

struct Attachment {
  std::string path;  // absolute
  std::string name;  // the file name in the mail
  py::object data;   // the file's bytes when it was added
};

class Attachments {
 public:
  std::string Add(const py::object& source, const py::object& /*type*/, const py::object& /*position*/,
                  const py::object& display_name) {
    std::string path = abspath(tp::fspath(source));
    if (is_dir(path)) raise(PyExc_IsADirectoryError, "無法附加資料夾：" + path);
    if (!is_file(path)) raise(PyExc_FileNotFoundError, "找不到附加檔案：" + path);
    std::string name = truthy(display_name) ? str(display_name) : basename(path);
    items.push_back({path, name, read_bytes(path)});
    return name;
  }
  size_t Count() const { return items.size(); }

  std::vector<Attachment> items;
};

// ------------------------------------------------------------------ the mail item

class MailItem {
 public:
  std::string to, cc, subject, html;
  Attachments attachments;
  std::string saved_path;

  py::bytes message() const {
    py::object policy = mod("email.policy");
    py::object msg = mod("email.message").attr("EmailMessage")("policy"_a = policy.attr("default"));
    std::string to_line = address_list(to), cc_line = address_list(cc);
    if (!to_line.empty()) msg["To"] = to_line;
    if (!cc_line.empty()) msg["Cc"] = cc_line;
    msg["Subject"] = subject;
    msg["Date"] = mod("email.utils").attr("formatdate")("localtime"_a = true);
    msg["X-Unsent"] = "1";
    msg.attr("set_content")(html, "subtype"_a = "html");
    for (const auto& a : attachments.items) {
      py::tuple guessed = mod("mimetypes").attr("guess_type")(a.name);
      std::string type = "application/octet-stream";
      if (!guessed[0].is_none() && guessed[1].is_none()) type = str(guessed[0]);
      size_t slash = type.find('/');
      msg.attr("add_attachment")(a.data, "maintype"_a = type.substr(0, slash), "subtype"_a = type.substr(slash + 1),
                                 "filename"_a = a.name);
    }
    return msg.attr("as_bytes")("policy"_a = policy.attr("SMTP"));
  }

  // The first save writes a new file next to the other drafts and never over one of them;
  // a later save of the same item brings its own file up to date.
  void Save() {
    py::bytes data = message();
    if (!saved_path.empty() && path_exists(saved_path)) {
      write_bytes_atomic(saved_path, data);
      return;
    }
    std::string folder = drafts_folder();
    std::string staging = path_join(folder, "." + str(mod("uuid").attr("uuid4")().attr("hex")) + ".eml.partial");
    write_bytes_atomic(staging, data);
    std::string stem = draft_stem(subject);
    try {
      for (int n = 1;; ++n) {
        std::string candidate = path_join(folder, stem + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".eml");
        try {
          rename_no_replace(staging, candidate);
          saved_path = candidate;
          return;
        } catch (py::error_already_set& e) {
          if (!e.matches(PyExc_FileExistsError) || n >= 10000) throw;
        }
      }
    } catch (py::error_already_set&) {
      if (path_exists(staging)) mod("os").attr("remove")(staging);
      throw;
    }
  }

  void Display() {
    if (saved_path.empty()) Save();
    std::string command = strip(env(kMailProgramVar));
    if (command.empty()) {
      report("info",
             "💬 郵件草稿已儲存於：" + saved_path + "（未設定 " + kMailProgramVar + "，請以郵件程式開啟此檔案）");
      return;
    }
    py::list argv;
    bool parsed =
        guarded([&] { argv = mod("shlex").attr("split")(command, "posix"_a = str(mod("os").attr("name")) != "nt"); },
                [](const std::string&) {});
    py::object program = parsed && py::len(argv) > 0 ? mod("shutil").attr("which")(argv[0]) : py::object(py::none());
    if (program.is_none()) {
      raise(PyExc_FileNotFoundError,
            std::string("找不到 ") + kMailProgramVar + " 指定的郵件程式；郵件草稿已儲存於：" + saved_path);
    }
    argv[0] = program;
    argv.append(saved_path);
    py::module_ subprocess = mod("subprocess");
    py::dict kw("stdin"_a = subprocess.attr("DEVNULL"), "stdout"_a = subprocess.attr("DEVNULL"),
                "stderr"_a = subprocess.attr("DEVNULL"));
    if (str(mod("os").attr("name")) != "nt") kw["start_new_session"] = true;
    bool started = guarded([&] { subprocess.attr("Popen")(argv, **kw); }, [](const std::string&) {});
    if (!started) {
      raise(PyExc_OSError,
            std::string("無法啟動 ") + kMailProgramVar + " 指定的郵件程式；郵件草稿已儲存於：" + saved_path);
    }
    report("info", "✅ 已以郵件程式開啟郵件草稿：" + saved_path);
  }
};

class Application {
 public:
  MailItem CreateItem(int item_type) const {
    if (item_type != 0) raise(PyExc_ValueError, "此郵件程式只提供郵件項目 (CreateItem(0))。");
    return MailItem();
  }
};

py::object dispatch(const std::string& prog_id) {
  if (try_import("win32com.client")) return mod("win32com.client").attr("Dispatch")(prog_id);
  if (lower(prog_id) != "outlook.application")
    raise(PyExc_OSError, "無法啟動 " + prog_id + "：此系統沒有 COM automation。");
  return py::cast(Application());
}

}  // namespace

PYBIND11_MODULE(_outlook, m) {
  m.doc() = "The mail client: Outlook through COM where it exists, .eml drafts elsewhere.";

  py::class_<Attachments>(m, "Attachments")
      .def("Add", &Attachments::Add, py::arg("Source"), py::arg("Type") = py::none(), py::arg("Position") = py::none(),
           py::arg("DisplayName") = py::none())
      .def_property_readonly("Count", &Attachments::Count)
      .def("__len__", &Attachments::Count);

  auto text_property = [](const char* field, std::string MailItem::*member) {
    return std::make_pair(py::cpp_function([member](const MailItem& item) { return item.*member; }),
                          py::cpp_function([field, member](MailItem& item, const py::object& value) {
                            item.*member = header_value(field, value);
                          }));
  };
  py::class_<MailItem> item(m, "MailItem");
  for (auto [field, member] :
       {std::pair{"To", &MailItem::to}, {"CC", &MailItem::cc}, {"Subject", &MailItem::subject}}) {
    auto [getter, setter] = text_property(field, member);
    item.def_property(field, getter, setter);
  }
  item.def_property(
          "HTMLBody", [](const MailItem& i) { return i.html; },
          [](MailItem& i, const py::object& value) { i.html = value.is_none() ? "" : str(value); })
      .def_property_readonly(
          "Attachments", [](MailItem& i) -> Attachments& { return i.attachments; },
          py::return_value_policy::reference_internal)
      .def("Save", &MailItem::Save)
      .def(
          "Display", [](MailItem& i, const py::object& /*modal*/) { i.Display(); }, py::arg("Modal") = false,
          "Show the draft: open it with the mail program, or say where it was saved.");

  py::class_<Application>(m, "Application")
      .def(py::init<>())
      .def("CreateItem", &Application::CreateItem, py::arg("ItemType"));

  m.def("Dispatch", &dispatch, py::arg("prog_id"),
        "The application object for a program identifier such as \"Outlook.Application\".");
}
