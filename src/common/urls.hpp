// Web addresses that settings put into pages: where a page loads its scripts from, where a
// link leads. Such a value ends up in an attribute or in a script's import, where a
// "javascript:" address or a quote would run code of its own.
#pragma once

#include <string>

#include "common/core.hpp"

namespace tp {

// Whether a link is a full web address: it begins with http:// or https:// (any letter case).
// Needs the GIL.
bool is_web_address(const std::string& link);

// A web address setting (named by `setting` in messages, e.g. "the environment variable
// TIDEPOOL_CDN_BASE"): an http:// or https:// address with a host, or a relative path. Any
// other scheme (javascript:, data:, file:, ...), a network path ("//host/"), a backslash, white
// space or a control character is refused with ValueError naming the setting and the value.
// The accepted address comes back with every character that could end an HTML attribute or a
// quoted script text (quotes, <, >, &, `, ...) percent-encoded, so it can stand in either.
// Needs the GIL.
std::string page_address_setting(const std::string& setting, const std::string& value);

}  // namespace tp
