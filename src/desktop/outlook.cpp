// tidepool._outlook: the mail client of the mail tools.
//
// Dispatch("Outlook.Application") hands out the real Outlook application where pywin32's
// COM client can be imported (Windows with Outlook). Everywhere else it hands out our own
// application object with the members the tools use (CreateItem(0); To, CC, Subject,
// HTMLBody, Attachments.Add and the attachment's PropertyAccessor for its content id, Save,
// Display), which writes each draft as a standard .eml message marked "X-Unsent: 1", so that
// mail programs open it as a draft to edit and send. An attachment given a content id is a
// picture of the body: it goes into the message's multipart/related part, beside the HTML.
//
// Settings (environment):
//   TIDEPOOL_DRAFTS_DIR     the folder the drafts are written to (default ~/tide-pool-drafts)
//   TIDEPOOL_MAIL_PROGRAM   the desktop's mail program, as a command; Display starts it with
//                           the draft's path as its last argument (for example "xdg-open" or
//                           "thunderbird"). Without it Display only saves; the item's
//                           saved_path and opened tell the caller what happened. A mail
//                           program that exits with a status other than 0 within five
//                           seconds has failed: Display raises OSError.
#include <memory>
#include <utility>
#include <vector>

#include "common/children.hpp"
#include "common/core.hpp"
#include "common/files.hpp"
#include "common/mail_draft.hpp"
#include "common/names.hpp"
#include "common/paths.hpp"
#include "common/recipients.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace {

using namespace tp;

constexpr const char* kDraftsVar = "TIDEPOOL_DRAFTS_DIR";
constexpr const char* kMailProgramVar = "TIDEPOOL_MAIL_PROGRAM";
constexpr double kMailProgramCheckSeconds = 5;  // how long Display watches the mail program for a failure

std::string header_value(const char* field, const py::object& value) {
  std::string text = value.is_none() ? "" : str(value);
  check_header_text(std::string("郵件欄位 ") + field, py::str(text));
  return text;
}

py::object new_message() {
  return mod("email.message").attr("EmailMessage")("policy"_a = mod("email.policy").attr("default"));
}

// The folder of the drafts: TIDEPOOL_DRAFTS_DIR (a leading ~ is the home folder), else
// tide-pool-drafts in the home folder. Nothing is made. A home folder whose name is not UTF-8
// is refused by the variable that names it (HOME), as the other variables are.
std::string drafts_path() {
  std::string folder = strip(env(kDraftsVar));
  py::object text = expand_home(py::str(folder.empty() ? "~/tide-pool-drafts" : folder));
  if (!is_utf8_name(text)) refuse_name(text);
  return str(text);
}

std::string drafts_folder() {
  std::string folder = drafts_path();
  mod("os").attr("makedirs")(folder, "exist_ok"_a = true);
  return folder;
}

// A file name from the subject: no path separators, no characters that file systems refuse,
// and within the name limit once the counter and ".eml" are added.
std::string draft_stem(const std::string& subject) {
  static const Regex unsafe(R"([\x00-\x1f\x7f<>:"/\\|?*]+)");
  std::string name = py::str(unsafe.sub("_", py::str(subject))).attr("strip")(" .").cast<std::string>();
  return name.empty() ? "草稿" : name;
}

// The draft's file name for the n-th try: "stem.eml", "stem (2).eml", ...
std::string draft_name(const std::string& stem, int n) {
  std::string tail = (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".eml";
  std::string head = py::str(cut_utf8(stem, kMaxNameBytes - tail.size())).attr("rstrip")(" .").cast<std::string>();
  return fit_file_name(head, tail);
}

// ------------------------------------------------------------------ attachments

// The MAPI property of an attachment's content id (PR_ATTACH_CONTENT_ID, as text), through
// which an HTML body shows an attached picture with <img src="cid:...">.
constexpr const char* kContentIdTags[] = {"http://schemas.microsoft.com/mapi/proptag/0x3712001f",
                                          "http://schemas.microsoft.com/mapi/proptag/0x3712001e"};

// An attachment's file name, checked as the draft will carry it.
void check_attachment_name(const std::string& name) {
  const std::string label = "郵件欄位 附件檔名";
  check_header_text(label, py::str(name));
  py::object part = new_message();
  part.attr("add_attachment")(py::bytes(""), "maintype"_a = "application", "subtype"_a = "octet-stream",
                              "filename"_a = name);
  draft_bytes(part, [&](const std::string&, bool) { return label; });
}

struct Attachment {
  std::string path;        // absolute
  std::string name;        // the file name in the mail
  py::object data;         // the file's bytes when it was added
  std::string content_id;  // set: a part of the HTML body (multipart/related), not an attachment
};

bool is_content_id_tag(const std::string& schema) {
  for (const char* tag : kContentIdTags) {
    if (lower(schema) == tag) return true;
  }
  return false;
}

// Outlook's Attachment.PropertyAccessor, for the one property the tools set.
class PropertyAccessor {
 public:
  explicit PropertyAccessor(std::shared_ptr<Attachment> a) : attachment_(std::move(a)) {}

  void SetProperty(const std::string& schema, const py::object& value) {
    if (!is_content_id_tag(schema)) raise(PyExc_ValueError, "此郵件程式不支援附件屬性：" + schema);
    std::string id = header_value("Content-ID", value);
    if (id.empty() || id.find_first_of(" <>\"") != std::string::npos) {
      raise(PyExc_ValueError, "附件的 Content-ID 不可為空，也不可包含空白、引號或角括號：" + id);
    }
    attachment_->content_id = id;
  }
  py::object GetProperty(const std::string& schema) const {
    if (!is_content_id_tag(schema)) raise(PyExc_ValueError, "此郵件程式不支援附件屬性：" + schema);
    return py::str(attachment_->content_id);
  }

 private:
  std::shared_ptr<Attachment> attachment_;
};

class Attachments {
 public:
  std::shared_ptr<Attachment> Add(const py::object& source, const py::object& /*type*/, const py::object& /*position*/,
                                  const py::object& display_name) {
    std::string path = absolute_where_possible(tp::fspath(source));
    if (is_dir(path)) raise(PyExc_IsADirectoryError, "無法附加資料夾：" + shown_name(path));
    if (!is_file(path)) raise(PyExc_FileNotFoundError, "找不到附加檔案：" + shown_name(path));
    std::string name = truthy(display_name) ? str(display_name) : basename(path);
    check_attachment_name(name);
    auto item = std::make_shared<Attachment>(Attachment{path, name, read_bytes(path), ""});
    items.push_back(item);
    return item;
  }
  size_t Count() const { return items.size(); }

  std::vector<std::shared_ptr<Attachment>> items;
};

// ------------------------------------------------------------------ the mail item

class MailItem {
 public:
  std::string to, cc, subject, html;
  Attachments attachments;
  std::string saved_path;  // where Save wrote the draft
  bool opened = false;     // whether Display started a mail program on it

  py::bytes message() const {
    py::object policy = mod("email.policy");
    py::object msg = mod("email.message").attr("EmailMessage")("policy"_a = policy.attr("default"));
    py::tuple to_list = parse_recipients("郵件欄位 To", to), cc_list = parse_recipients("郵件欄位 CC", cc);
    if (py::len(to_list) > 0) msg["To"] = to_list;
    if (py::len(cc_list) > 0) msg["Cc"] = cc_list;
    msg["Subject"] = subject;
    msg["Date"] = mod("email.utils").attr("formatdate")("localtime"_a = true);
    msg["X-Unsent"] = "1";
    msg.attr("set_content")(html, "subtype"_a = "html");
    auto type_of = [](const Attachment& a) {
      py::tuple guessed = mod("mimetypes").attr("guess_type")(a.name);
      std::string type = "application/octet-stream";
      if (!guessed[0].is_none() && guessed[1].is_none()) type = str(guessed[0]);
      size_t slash = type.find('/');
      return std::make_pair(type.substr(0, slash), type.substr(slash + 1));
    };
    // The parts the body shows (those with a content id) first: the body and they make one
    // multipart/related part, which the attachments then follow.
    for (const auto& a : attachments.items) {
      if (a->content_id.empty()) continue;
      auto [maintype, subtype] = type_of(*a);
      msg.attr("add_related")(a->data, "maintype"_a = maintype, "subtype"_a = subtype,
                              "cid"_a = "<" + a->content_id + ">", "disposition"_a = "inline", "filename"_a = a->name);
    }
    for (const auto& a : attachments.items) {
      if (!a->content_id.empty()) continue;
      auto [maintype, subtype] = type_of(*a);
      msg.attr("add_attachment")(a->data, "maintype"_a = maintype, "subtype"_a = subtype, "filename"_a = a->name);
    }
    // Written whole and read back: a header the mail library folds into an empty line would
    // put the headers after it into the body.
    return draft_bytes(msg, [](const std::string& header, bool in_part) {
      if (in_part) return std::string(header.empty() ? "郵件內文" : "郵件欄位 附件檔名");
      if (header == "to") return std::string("郵件欄位 To");
      if (header == "cc") return std::string("郵件欄位 CC");
      if (header == "subject") return std::string("郵件欄位 Subject");
      return header.empty() ? std::string("郵件內文") : "郵件欄位 " + header;
    });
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
        std::string candidate = path_join(folder, draft_name(stem, n));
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
    if (command.empty()) return;  // nothing to start: the caller says where the draft is
    py::list argv;
    bool parsed =
        guarded([&] { argv = mod("shlex").attr("split")(command, "posix"_a = str(mod("os").attr("name")) != "nt"); },
                [](const std::string&) {});
    py::object program = parsed && py::len(argv) > 0 ? mod("shutil").attr("which")(argv[0]) : py::object(py::none());
    if (program.is_none()) {
      raise(PyExc_FileNotFoundError,
            std::string("找不到 ") + kMailProgramVar + " 指定的郵件程式；郵件草稿已儲存於：" + shown_name(saved_path));
    }
    argv[0] = program;
    argv.append(saved_path);
    std::unique_ptr<Child> viewer;
    bool started =
        guarded([&] { viewer = std::make_unique<Child>(argv, Child::Output::discard); }, [](const std::string&) {});
    if (!started) {
      raise(PyExc_OSError, std::string("無法啟動 ") + kMailProgramVar + " 指定的郵件程式；郵件草稿已儲存於：" +
                               shown_name(saved_path));
    }
    // A mail program that cannot open the draft says so at once, with its exit status; one
    // still running after a few seconds has the draft open and stays open after the run, as
    // does what a launcher that ended handed the draft to. Only a signal while it is watched
    // ends it, with everything it started.
    std::optional<int> status = viewer->wait(kMailProgramCheckSeconds);
    viewer->release();
    if (status && *status != 0) {
      std::string how =
          *status < 0 ? "被訊號 " + std::to_string(-*status) + " 結束" : "結束時回傳代碼 " + std::to_string(*status);
      raise(PyExc_OSError, std::string(kMailProgramVar) + " 指定的郵件程式" + how +
                               "，未能開啟郵件草稿；郵件草稿已儲存於：" + shown_name(saved_path));
    }
    opened = true;
  }
};

class Application {
 public:
  MailItem CreateItem(int item_type) const {
    if (item_type != 0) raise(PyExc_ValueError, "此郵件程式只提供郵件項目 (CreateItem(0))。");
    // The settings are read before a draft exists: one that cannot be used is refused by its
    // name, and no draft is left behind.
    drafts_path();
    env(kMailProgramVar);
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

  py::class_<PropertyAccessor>(m, "PropertyAccessor")
      .def("SetProperty", &PropertyAccessor::SetProperty, py::arg("SchemaName"), py::arg("Value"),
           "Sets the attachment's content id (PR_ATTACH_CONTENT_ID), the only property supported.")
      .def("GetProperty", &PropertyAccessor::GetProperty, py::arg("SchemaName"));

  py::class_<Attachment, std::shared_ptr<Attachment>>(m, "Attachment")
      .def_property_readonly("FileName", [](const Attachment& a) { return a.name; })
      .def_property_readonly("DisplayName", [](const Attachment& a) { return a.name; })
      .def_property_readonly("PathName", [](const Attachment& a) { return a.path; })
      .def_property_readonly(
          "PropertyAccessor", [](const std::shared_ptr<Attachment>& a) { return PropertyAccessor(a); },
          "Set PR_ATTACH_CONTENT_ID here to show the attachment in the HTML body (src=\"cid:...\").");

  py::class_<Attachments>(m, "Attachments")
      .def("Add", &Attachments::Add, py::arg("Source"), py::arg("Type") = py::none(), py::arg("Position") = py::none(),
           py::arg("DisplayName") = py::none(), "Attaches a file; returns the attachment.")
      .def_property_readonly("Count", &Attachments::Count)
      .def("__len__", &Attachments::Count);

  auto text_property = [](const char* field, std::string MailItem::* member) {
    return std::make_pair(py::cpp_function([member](const MailItem& item) { return item.*member; }),
                          py::cpp_function([field, member](MailItem& item, const py::object& value) {
                            std::string text = header_value(field, value);
                            // Refused now, not at Save: a recipient that is no address, and a text
                            // that decodes to a control character where the draft will hold it.
                            const std::string label = std::string("郵件欄位 ") + field;
                            if (member == &MailItem::subject) {
                              check_draft_header(label, "Subject", py::str(text));
                            } else {
                              py::tuple list = parse_recipients(label, text);
                              if (py::len(list) > 0) check_draft_header(label, "To", list);
                            }
                            item.*member = text;
                          }));
  };
  py::class_<MailItem> item(m, "MailItem");
  for (auto [field, member] :
       {std::pair{"To", &MailItem::to}, {"CC", &MailItem::cc}, {"Subject", &MailItem::subject}}) {
    auto [get_text, set_text] = text_property(field, member);
    item.def_property(field, get_text, set_text);
  }
  item.def_property(
          "HTMLBody", [](const MailItem& i) { return i.html; },
          [](MailItem& i, const py::object& value) { i.html = value.is_none() ? "" : str(value); })
      .def_property_readonly(
          "Attachments", [](MailItem& i) -> Attachments& { return i.attachments; },
          py::return_value_policy::reference_internal)
      .def("Save", &MailItem::Save)
      .def_property_readonly(
          "saved_path",
          [](const MailItem& i) -> py::object {
            return i.saved_path.empty() ? py::object(py::none()) : py::str(i.saved_path);
          },
          "Where the draft was saved (None before Save).")
      .def_readonly("opened", &MailItem::opened, "Whether Display started a mail program on the draft.")
      .def(
          "Display", [](MailItem& i, const py::object& /*modal*/) { i.Display(); }, py::arg("Modal") = false,
          "Show the draft: open it with the mail program, or say where it was saved.");

  py::class_<Application>(m, "Application")
      .def(py::init<>())
      .def("CreateItem", &Application::CreateItem, py::arg("ItemType"));

  m.def("Dispatch", &dispatch, py::arg("prog_id"),
        "The application object for a program identifier such as \"Outlook.Application\".");
}
