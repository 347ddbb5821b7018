// Recipients as people write them in an address line, as Outlook takes them: "name@example.com",
// "Smith, John <john.smith@example.com>" or "\"Smith, John\" <john.smith@example.com>", one
// after another, separated by ";" (or by "," outside a name). The mail draft tool checks its
// settings with this before anything runs, and the mail layer reads the draft's lines with it.
#pragma once

#include "common/core.hpp"

namespace tp {

// The recipients of an address line, each an email.headerregistry.Address. A recipient that
// is no address, or whose name (unless quoted) holds an address, a "<" or a ">" (a ";" left out
// between two recipients: "Ann <a@example.com> Bob <b@example.com>"), raises ValueError
// "<label> 的收件人...「the recipient」...". Needs the GIL.
py::tuple parse_recipients(const std::string& label, const std::string& line);

}  // namespace tp
