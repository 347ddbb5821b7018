/*
 * Turns expat's callbacks into Handler events and takes apart the names expat reports. Each name
 * arrives as URI, local name and prefix joined by kSep, and Name reads those parts out of the raw
 * string only when asked. Parser owns an Impl holding the expat parser, the handler and any
 * exception a handler threw; feed() runs expat piece by piece and turns a stored exception, a
 * document type or an expat error into a C++ throw. A live Parser is linked to its handler, which
 * lets tag_begin() and tag_end() read the current byte positions.
 */
#include "common/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

namespace tp::xml {

namespace {

// Separates the namespace URI, the local name and the prefix in the names expat reports;
// no name or URI holds it (XML forbids the character).
constexpr char kSep = '\x01';

}  // namespace

std::string_view Name::ns() const {
  // Example: "u\x01c\x01x" has ns "u", local "c" and prefix "x"; a plain "c" has no separator, so
  // its ns and prefix are empty.
  const char* sep = std::strchr(raw_, kSep);
  return sep ? std::string_view(raw_, static_cast<size_t>(sep - raw_)) : std::string_view();
}

std::string_view Name::local() const {
  const char* sep = std::strchr(raw_, kSep);
  if (sep == nullptr) return raw_;
  const char* start = sep + 1;
  const char* end = std::strchr(start, kSep);
  return end ? std::string_view(start, static_cast<size_t>(end - start)) : std::string_view(start);
}

std::string_view Name::prefix() const {
  const char* sep = std::strchr(raw_, kSep);
  if (sep == nullptr) return {};
  const char* second = std::strchr(sep + 1, kSep);
  return second ? std::string_view(second + 1) : std::string_view();
}

bool Name::is(std::string_view uri, std::string_view want) const {
  const char* p = raw_;
  if (!uri.empty()) {
    if (std::strncmp(p, uri.data(), uri.size()) != 0 || p[uri.size()] != kSep) return false;
    p += uri.size() + 1;
  }
  if (std::strncmp(p, want.data(), want.size()) != 0) return false;
  const char after = p[want.size()];
  // The byte after the match must end the local name, so "cols" does not pass for "col".
  return after == '\0' || after == kSep;
}

std::string_view Name::local_in(std::string_view uri) const {
  // A name in no namespace holds no separator, so raw_[uri.size()] is never kSep for it, and the
  // result is empty.
  if (std::strncmp(raw_, uri.data(), uri.size()) != 0 || raw_[uri.size()] != kSep) return {};
  const char* start = raw_ + uri.size() + 1;
  const char* end = start;
  while (*end != '\0' && *end != kSep) ++end;
  return std::string_view(start, static_cast<size_t>(end - start));
}

std::string Name::qualified() const {
  std::string out(prefix());
  if (!out.empty()) out += ':';
  out += local();
  return out;
}

const char* Attrs::get(const char* local) const {
  // raw_ is expat's array of name and value pointers, ended by a null name. Only the raw name is
  // compared, so an attribute in a namespace, reported as a joined triplet, never matches.
  for (const char** a = raw_; *a != nullptr; a += 2) {
    if (std::strcmp(a[0], local) == 0) return a[1];
  }
  return nullptr;
}

size_t Attrs::size() const {
  size_t n = 0;
  for (const char** a = raw_; *a != nullptr; a += 2) ++n;
  return n;
}

struct Parser::Impl {
  XML_Parser parser;
  Handler& handler;
  std::exception_ptr failure;  // what a handler threw; expat is C and must not be unwound
  bool doctype = false;

  explicit Impl(Handler& h) : parser(XML_ParserCreateNS(nullptr, kSep)), handler(h) {
    if (parser == nullptr) throw std::bad_alloc();
    // Triplets make expat add the prefix to each name, which prefix() and qualified() need in
    // order to write names back as the document wrote them.
    XML_SetReturnNSTriplet(parser, 1);
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Impl::on_start, &Impl::on_end);
    XML_SetCharacterDataHandler(parser, &Impl::on_text);
    XML_SetStartNamespaceDeclHandler(parser, &Impl::on_namespace);
    XML_SetStartDoctypeDeclHandler(parser, &Impl::on_doctype);
  }
  ~Impl() { XML_ParserFree(parser); }

  // Runs a handler; anything it throws stops the parser and is rethrown once expat returns.
  template <typename F>
  static void guard(void* data, F&& f) {
    auto* self = static_cast<Impl*>(data);
    // Once a handler has failed, any later callbacks expat still makes are skipped, so the
    // exception rethrown is the first one.
    if (self->failure) return;
    try {
      f(*self);
    } catch (...) {  // rethrown by feed() as it stands: C code cannot be unwound
      self->failure = std::current_exception();
      XML_StopParser(self->parser, XML_FALSE);
    }
  }
  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    guard(data, [&](Impl& self) { self.handler.start(Name(name), Attrs(atts)); });
  }
  static void XMLCALL on_end(void* data, const XML_Char* name) {
    guard(data, [&](Impl& self) { self.handler.end(Name(name)); });
  }
  static void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    guard(data, [&](Impl& self) { self.handler.text(std::string_view(s, static_cast<size_t>(len))); });
  }
  static void XMLCALL on_namespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
    guard(data, [&](Impl& self) { self.handler.namespace_declared(prefix ? prefix : "", uri ? uri : ""); });
  }
  static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* self = static_cast<Impl*>(data);
    self->doctype = true;
    // Stops at the declaration itself, before any entity in it is expanded; feed() turns the flag
    // into an Error.
    XML_StopParser(self->parser, XML_FALSE);
  }
};

// The handler points back at this parser for tag_begin() and tag_end(). The destructor clears that
// pointer, so a handler that outlives its parser reports 0.
Parser::Parser(Handler& handler) : impl_(std::make_unique<Impl>(handler)) { handler.parser_ = this; }
Parser::~Parser() { impl_->handler.parser_ = nullptr; }

long long Handler::tag_begin() const { return parser_ ? parser_->offset() : 0; }
long long Handler::tag_end() const { return parser_ ? parser_->offset() + parser_->length() : 0; }

void Parser::feed(std::string_view data, bool last) {
  // expat takes pieces of at most INT_MAX bytes.
  constexpr size_t kPiece = 1u << 30;
  // A do-while, so that an empty final piece still reaches XML_Parse and ends the document. 1 <<
  // 30 stays below INT_MAX, so the int cast cannot overflow.
  do {
    const size_t n = std::min(data.size(), kPiece);
    const bool final_piece = last && n == data.size();
    const XML_Status status =
        XML_Parse(impl_->parser, data.data(), static_cast<int>(n), final_piece ? XML_TRUE : XML_FALSE);
    if (impl_->failure) std::rethrow_exception(impl_->failure);
    if (impl_->doctype) throw Error("it declares a document type, which no workbook part does", false);
    if (status != XML_STATUS_OK) {
      const XML_Error code = XML_GetErrorCode(impl_->parser);
      // On the final piece, these errors mean the input stopped early, as a truncated part would,
      // rather than being malformed where it stands.
      const bool cut_off = final_piece && (code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                                           code == XML_ERROR_UNCLOSED_CDATA_SECTION || code == XML_ERROR_PARTIAL_CHAR);
      // expat counts columns from 0, so the +1 reports them from 1, as line numbers are reported.
      throw Error(std::string(XML_ErrorString(code)) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(impl_->parser)) + ", column " +
                      std::to_string(XML_GetCurrentColumnNumber(impl_->parser) + 1),
                  cut_off);
    }
    data.remove_prefix(n);
  } while (!data.empty());
}

long long Parser::offset() const { return static_cast<long long>(XML_GetCurrentByteIndex(impl_->parser)); }
int Parser::length() const { return XML_GetCurrentByteCount(impl_->parser); }

void parse(std::string_view document, Handler& handler) {
  Parser parser(handler);
  parser.feed(document, true);
}

StartTag StartTag::of(const Name& name, const Attrs& attrs,
                      const std::vector<std::pair<std::string, std::string>>& declarations) {
  StartTag tag;
  tag.name = name.qualified();
  // Declarations come first, as they stood before the attributes; the default namespace is written
  // as plain "xmlns".
  for (const auto& [prefix, uri] : declarations)
    tag.attributes.emplace_back(prefix.empty() ? "xmlns" : "xmlns:" + prefix, uri);
  for (size_t i = 0, n = attrs.size(); i < n; ++i)
    tag.attributes.emplace_back(attrs.name(i).qualified(), attrs.value(i));
  return tag;
}

const std::string* StartTag::get(std::string_view attribute) const {
  for (const auto& [n, v] : attributes)
    if (n == attribute) return &v;
  return nullptr;
}

void StartTag::set(const std::string& attribute, const std::string& value) {
  for (auto& [n, v] : attributes) {
    if (n == attribute) {
      v = value;
      return;
    }
  }
  // Example: setting "s" to "3" on <c r="A1"> gives <c r="A1" s="3">, while an existing "s" keeps
  // its place among the attributes.
  attributes.emplace_back(attribute, value);
}

std::string StartTag::text(bool empty) const {
  std::string out = "<" + name;
  for (const auto& [n, v] : attributes) out += " " + n + "=\"" + escape(v, true) + "\"";
  return out + (empty ? "/>" : ">");
}

std::string escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        // A raw tab or line feed inside an attribute would be read back as a space by
        // attribute-value normalisation, so they become character references there only.
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        out += "&#13;";  // a raw one would be read back as a line feed
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tp::xml
