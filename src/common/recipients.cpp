#include "common/recipients.hpp"

#include <vector>

#include "common/core.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace tp {

namespace {

// One recipient: "name@example.com", "Smith, John <john.smith@example.com>" or
// "\"Smith, John\" <john.smith@example.com>".
py::object parse_recipient(const std::string& label, const std::string& text) {
  static const Regex named(R"(^(.*?)\s*<([^<>]*)>$)");
  // An RFC 2047 encoded word: what it decodes to is checked where the draft is written.
  static const Regex encoded_word(R"(=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=)");
  // A name in double quotes is one quoted string: "\"Smith, John\" <john@example.com> \"Doe,
  // Jane\"" begins and ends with a quote but is two names with an address between them.
  static const Regex quoted(R"re((?s)"((?:[^"\\]|\\.)*)"\Z)re");
  static const Regex escaped(R"((?s)\\(.))");
  py::object address_type = mod("email.headerregistry").attr("Address");
  std::string name, addr = text;
  py::object m = named.match(py::str(text));
  if (!m.is_none()) {
    name = strip(group(m, 1));
    addr = strip(group(m, 2));
    py::object quoted_name = quoted.match(py::str(name));
    if (!quoted_name.is_none()) {
      name = escaped.sub(R"(\1)", quoted_name.attr("group")(1));
    } else if (encoded_word.sub("", py::str(name)).find_first_of("<>@") != std::string::npos) {
      // Two recipients without the ";" between them: the first would become part of a name.
      raise(PyExc_ValueError,
            label + " 的收件人「" + text +
                "」的名稱中含有地址或角括號：收件人之間請以 ; 分隔（名稱本身含有這些字元時請加上雙引號）。");
    }
  }
  py::object address;
  bool ok = guarded([&] { address = address_type("display_name"_a = name, "addr_spec"_a = addr); },
                    [](const std::string&) {});
  if (!ok || str(address.attr("username")).empty() || str(address.attr("domain")).empty()) {
    raise(PyExc_ValueError,
          label + " 的收件人無法解析：「" + text + "」（應為 name@example.com 或 名稱 <name@example.com>）。");
  }
  return address;
}

}  // namespace

// Outlook separates recipients with ";"; a "," separates them too, except inside a quoted
// name, inside <...> and in a name written before its <address> ("Smith, John
// <john.smith@example.com>" is one recipient).
py::tuple parse_recipients(const std::string& label, const std::string& line) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false, angled = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && quoted && i + 1 < line.size()) {
      current += c;
      current += line[++i];
      continue;
    }
    if (c == '"' && !angled) quoted = !quoted;
    if (c == '<' && !quoted) angled = true;
    if (c == '>' && !quoted) angled = false;
    if ((c == ';' || c == ',') && !quoted && !angled) {
      pieces.push_back(current);
      pieces.emplace_back(1, c);
      current.clear();
      continue;
    }
    current += c;
  }
  pieces.push_back(current);

  // A piece before a "," that is neither an address nor a named one is the start of the next
  // recipient's name.
  py::list out;
  std::string pending;
  for (size_t i = 0; i < pieces.size(); i += 2) {
    std::string piece = pending + pieces[i];
    pending.clear();
    std::string one = strip(piece);
    bool before_comma = i + 1 < pieces.size() && pieces[i + 1] == ",";
    bool is_address = one.find('@') != std::string::npos || one.find('<') != std::string::npos;
    if (before_comma && !one.empty() && !is_address) {
      pending = piece + ",";
      continue;
    }
    if (!one.empty()) out.append(parse_recipient(label, one));
  }
  return py::tuple(out);
}

}  // namespace tp
