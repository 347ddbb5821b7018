#include "common/mail_draft.hpp"

#include <tuple>
#include <vector>

#include "common/core.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace tp {

namespace {

constexpr size_t kLongestLine = 998;  // the mail standard's limit for a line, without its CR LF

// How a part reads: each header as (name in lower case, what it says), and its body.
struct PartReading {
  std::vector<std::pair<std::string, py::object>> headers;
  py::object body;  // None for a multipart part
};

// One part of a message as the mail library holds it: whether it is a part of a multipart
// message, and each header as (name in lower case, name as written, raw value).
struct RawPart {
  py::object part;
  bool in_part;
  std::vector<std::tuple<std::string, py::object, py::object>> headers;
};

// The parts of a message in order, each with its raw headers.
std::vector<RawPart> raw_parts(const py::object& message) {
  std::vector<RawPart> parts;
  for (auto part_handle : message.attr("walk")()) {
    RawPart raw{py::reinterpret_borrow<py::object>(part_handle), !parts.empty(), {}};
    for (auto item : raw.part.attr("raw_items")()) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      raw.headers.emplace_back(str(py::str(pair[0]).attr("lower")()), pair[0], pair[1]);
    }
    parts.push_back(std::move(raw));
  }
  return parts;
}

// A text with its RFC 2047 encoded words decoded, as a mail program shows it. The mail library
// decodes them where it reads a draft, also inside a quoted name, so a text the message holds
// is compared and checked as decoded. A text that does not decode stays as it is.
py::str decoded(const py::handle& text) {
  py::str out = py::str(text);
  if (!out.contains("=?")) return out;
  guarded(
      [&] {
        py::module_ header = mod("email.header");
        out = py::str(header.attr("make_header")(header.attr("decode_header")(out)));
      },
      [](const std::string&) {});
  return out;
}

// What a header says: its addresses (name with its white space collapsed, user, domain) or
// its text with its white space collapsed; on the side of the message written, with its
// encoded words decoded. The mail library reads a header only when asked, and a damaged one can
// make it fail: such a header says None, which no sound one says.
py::object header_says(const py::object& part, const py::handle& name, const py::handle& raw, bool decode) {
  py::object says = py::none();
  guarded(
      [&] {
        py::object value = part.attr("policy").attr("header_fetch_parse")(name, raw);
        auto collapse = [&](const py::handle& text) {
          return py::str(single_spaced(str(decode ? decoded(text) : py::str(text))));
        };
        if (py::hasattr(value, "addresses")) {
          py::list addresses;
          for (auto a : value.attr("addresses")) {
            addresses.append(py::make_tuple(collapse(a.attr("display_name")), a.attr("username"), a.attr("domain")));
          }
          says = py::tuple(addresses);
        } else {
          says = collapse(value);
        }
      },
      [](const std::string&) {});
  return says;
}

std::vector<PartReading> read_message(const py::object& message, bool decode) {
  std::vector<PartReading> parts;
  for (const RawPart& raw : raw_parts(message)) {
    const py::object& part = raw.part;
    PartReading reading;
    for (const auto& [name, given, value] : raw.headers) {
      reading.headers.emplace_back(name, header_says(part, given, value, decode));
    }
    reading.body = py::none();
    if (!truthy(part.attr("is_multipart")())) {
      reading.body = py::str("(unreadable)");
      guarded(
          [&] {
            py::object content = part.attr("get_content")();
            // The draft's lines end in CR LF; the message's texts may end in LF or a lone CR.
            reading.body = py::isinstance<py::str>(content)
                               ? py::object(content.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n"))
                               : content;
          },
          [](const std::string&) {});
    }
    parts.push_back(std::move(reading));
  }
  return parts;
}

// Every text the message holds passes check_header_text, decoded: header values and the names
// of their addresses.
void check_texts(const py::object& message, const DraftLabel& label_of) {
  for (const RawPart& raw : raw_parts(message)) {
    for (const auto& [name, given, raw_value] : raw.headers) {
      std::string label = label_of(name, raw.in_part);
      py::object value;
      if (!guarded([&] { value = raw.part.attr("policy").attr("header_fetch_parse")(given, raw_value); },
                   [](const std::string&) {})) {
        continue;  // unreadable: the comparison names it
      }
      check_header_text(label, decoded(value), true);
      if (py::hasattr(value, "addresses")) {
        for (auto a : value.attr("addresses")) check_header_text(label, decoded(a.attr("display_name")), true);
      }
    }
  }
}

// The label of the first thing the read-back message says differently, or "" when it reads
// the same.
std::string first_difference(const std::vector<PartReading>& wrote, const std::vector<PartReading>& read,
                             const DraftLabel& label_of) {
  for (size_t i = 0; i < wrote.size() || i < read.size(); ++i) {
    bool in_part = i > 0;
    if (i >= wrote.size() || i >= read.size()) return label_of("", in_part);
    const auto& w = wrote[i].headers;
    const auto& r = read[i].headers;
    for (size_t k = 0; k < w.size() || k < r.size(); ++k) {
      if (k >= w.size()) return label_of(r[k].first, in_part);
      if (k >= r.size() || w[k].first != r[k].first || !w[k].second.equal(r[k].second)) {
        return label_of(w[k].first, in_part);
      }
    }
    if (!wrote[i].body.equal(read[i].body)) return label_of("", in_part);
  }
  return "";
}

// The label of the first line longer than the standard allows, or "": the header it belongs
// to, or a body. The message is the draft as read back, whose headers keep their folded lines
// and whose bodies their encoded text.
std::string overlong_line(const py::object& message, const DraftLabel& label_of) {
  auto too_long = [](const py::handle& text, size_t first_line_extra) {
    size_t extra = first_line_extra;
    for (auto line : py::str(text).attr("splitlines")()) {
      if (py::len(line) + extra > kLongestLine) return true;
      extra = 0;
    }
    return false;
  };
  for (const RawPart& raw : raw_parts(message)) {
    for (const auto& [name, given, value] : raw.headers) {
      if (too_long(value, py::len(given) + 2)) return label_of(name, raw.in_part);  // after "Name: "
    }
    if (!truthy(raw.part.attr("is_multipart")()) && too_long(raw.part.attr("get_payload")(), 0)) {
      return label_of("", raw.in_part);
    }
  }
  return "";
}

}  // namespace

void check_header_text(const std::string& label, const py::str& t, bool decoded) {
  static const Regex control(R"([\x00-\x1f\x7f-\x9f])");
  const std::string after = decoded ? " 解碼後" : " ";
  if (!py::str("").attr("join")(t.attr("splitlines")()).equal(t)) {
    raise(PyExc_ValueError, label + after + "不可包含換行字元。");
  }
  py::object bad = control.search(t);
  if (!bad.is_none()) {
    std::string code = str(py::str("U+{:04X}").attr("format")(mod("builtins").attr("ord")(bad.attr("group")(0))));
    raise(PyExc_ValueError, label + after + "不可包含控制字元 (" + code + ")。");
  }
}

py::bytes draft_bytes(const py::object& message, const DraftLabel& label_of) {
  py::object policies = mod("email.policy");
  py::object smtp = policies.attr("SMTP");
  check_texts(message, label_of);
  std::string problem;
  // The mail library folds at 78 characters, and a word it cannot fit there (an address of
  // 80 characters) can leave an empty line inside the header, which ends the headers for
  // every reader. Without folding at 78, such a header stays whole on its line.
  for (const py::object& policy : {smtp, smtp.attr("clone")("max_line_length"_a = kLongestLine)}) {
    py::bytes raw = message.attr("as_bytes")("policy"_a = policy);
    std::vector<PartReading> wrote = read_message(message, true);  // as written: with its boundaries
    py::object back;
    bool parsed =
        guarded([&] { back = mod("email").attr("message_from_bytes")(raw, "policy"_a = policies.attr("default")); },
                [](const std::string&) {});
    if (parsed) check_texts(back, label_of);  // what a mail program decodes there
    problem = parsed ? first_difference(wrote, read_message(back, false), label_of) : label_of("", false);
    if (problem.empty()) problem = overlong_line(back, label_of);
    if (problem.empty()) return raw;
  }
  raise(PyExc_ValueError, problem + " 寫入郵件草稿後讀回的內容與原本不同（標頭折行後斷開，或解碼後含有換行字元）。");
}

void check_draft_header(const std::string& label, const char* header, const py::object& value) {
  py::object message = mod("email.message").attr("EmailMessage")("policy"_a = mod("email.policy").attr("default"));
  message[header] = value;
  message["X-Unsent"] = "1";
  message.attr("set_content")("");
  draft_bytes(message, [&](const std::string&, bool) { return label; });
}

}  // namespace tp
