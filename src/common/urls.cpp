/*
 * Checks web addresses that settings put into pages, using Python's re and urllib.parse.
 */
#include "common/urls.hpp"

#include "common/regex.hpp"
#include "common/text.hpp"

using namespace pybind11::literals;

namespace tp {

bool is_web_address(const std::string& link) {
  static const Regex web(R"((?i)^https?://)");
  return !web.match(py::str(link)).is_none();
}

std::string page_address_setting(const std::string& setting, const std::string& value) {
  static const Regex scheme(R"(^[A-Za-z][A-Za-z0-9+.\-]*:)");
  static const Regex unsafe(R"([\s\x00-\x1f\x7f-\x9f\\])");
  py::str text(value);
  auto refuse = [&](const std::string& why) {
    raise(PyExc_ValueError, "The " + setting + " must be an http:// or https:// address or a relative path, not " +
                                str(py::repr(text)) + ": " + why + ".");
  };
  // The character check runs first, so a value with stray white space is refused before its scheme
  // is looked at.
  if (!unsafe.search(text).is_none()) refuse("it holds white space, a control character or a backslash");
  if (!scheme.match(text).is_none()) {
    if (!is_web_address(value)) refuse("only http:// and https:// addresses are taken");
    if (str(mod("urllib.parse").attr("urlsplit")(text).attr("netloc")).empty()) refuse("the address names no host");
  } else if (starts_with(value, "//")) {
    refuse("an address that begins with // leads to another host");
  }
  // Characters of a URL that are harmless in an attribute and in a quoted script text stay.
  return mod("urllib.parse").attr("quote")(text, "safe"_a = "/:@!$()*+,;=-._~%?#[]").cast<std::string>();
}

}  // namespace tp
