// A mail draft as it is written: header texts that stay on their line, and the whole message
// written and read back as a mail program reads it. The .eml writer of the mail client checks
// every draft with this, and the mail draft tool checks its recipient settings with it before
// anything runs. Messages are email.message.EmailMessage objects; every check raises
// ValueError whose message begins with the label of what the user gave ("郵件欄位 To",
// "設定 mail_to").
#pragma once

#include <functional>
#include <string>

#include "common/core.hpp"

namespace tp {

// A header text holds no line break and no control character: a line break would start a
// header of its own, a NUL or an escape is read differently by each mail program. `decoded`
// says in the message that the text was found after decoding. Needs the GIL.
void check_header_text(const std::string& label, const py::str& text, bool decoded = false);

// The label of a header of the message (its name in lower case; `in_part` when it belongs to
// a part of a multipart message, such as an attachment) or, for an empty name, of a body.
using DraftLabel = std::function<std::string(const std::string& header, bool in_part)>;

// The bytes of the draft, folded for mail (lines of at most 78 characters where the mail
// library folds soundly, else of at most 998, the limit of the mail standard). The bytes are
// read back whole as a mail program reads them and must give the same message: every header
// of every part (the same names in the same order, the same addresses, the same texts but for
// their white space) and every body. The texts the message holds and those read back, decoded,
// must pass check_header_text. A draft that no folding writes soundly (a header folded into an
// empty line, an encoded word that decodes to a line break) raises ValueError naming the first
// header that differs by its label. Needs the GIL.
py::bytes draft_bytes(const py::object& message, const DraftLabel& label_of);

// A message holding `header` set to `value` (a text or the addresses of parse_recipients),
// with another header and a body after it, written and read back as draft_bytes does: the
// check of one value before a draft exists. Needs the GIL.
void check_draft_header(const std::string& label, const char* header, const py::object& value);

}  // namespace tp
