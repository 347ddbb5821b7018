// XML read through expat: the parts of office packages (workbooks) as a stream of events,
// with namespaces resolved, entities decoded, line ends normalised, and the byte position of
// every tag, so that an editor can change some elements and keep every other byte as it was.
// Plain C++: nothing here needs the GIL (a handler that calls Python needs it for the parse).
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp::xml {

// An element or attribute name with its namespace resolved: `ns()` is the namespace's URI ("" for
// none), `prefix()` the prefix the document wrote ("" for the default namespace). The parts are
// found when asked for; `is()` compares without taking the name apart.
class Name {
 public:
  explicit Name(const char* raw) : raw_(raw) {}
  std::string_view ns() const;
  std::string_view local() const;
  std::string_view prefix() const;
  // Whether the name is `local` in the namespace `uri`.
  bool is(std::string_view uri, std::string_view local) const;
  // The local name when the name is in the namespace `uri`, else "".
  std::string_view local_in(std::string_view uri) const;
  // The name as written: "prefix:local" or "local".
  std::string qualified() const;

 private:
  const char* raw_;  // "uri SEP local [SEP prefix]", or "local" for a name in no namespace
};

// The attributes of a start tag, in document order; namespace declarations are not among them.
class Attrs {
 public:
  explicit Attrs(const char** raw) : raw_(raw) {}
  // The value of the attribute with this local name and no namespace (as "r", "t", "s" of a
  // cell); nullptr when absent.
  const char* get(const char* local) const;
  size_t size() const;
  Name name(size_t i) const { return Name(raw_[2 * i]); }
  // The name as the parser reports it: the local name for an attribute in no namespace.
  const char* raw_name(size_t i) const { return raw_[2 * i]; }
  const char* value(size_t i) const { return raw_[2 * i + 1]; }

 private:
  const char** raw_;
};

class Parser;

// What the document says, event by event. Text may come in several pieces.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start(const Name& name, const Attrs& attrs) = 0;
  virtual void end(const Name& name) = 0;
  virtual void text(std::string_view text) = 0;
  // A namespace declaration of the element whose start follows (prefix "" for the default).
  virtual void namespace_declared(std::string_view /*prefix*/, std::string_view /*uri*/) {}

 protected:
  // Inside start() and end(): where the tag being reported stands in the input, in bytes:
  // its first byte, and the byte after it. For the end of an element written `<x/>` both are
  // the end of that tag (so begin == end tells such an element).
  long long tag_begin() const;
  long long tag_end() const;

 private:
  friend class Parser;
  const Parser* parser_ = nullptr;
};

// The document is not well-formed XML (`cut_off`: it ends before its root element does).
class Error : public std::runtime_error {
 public:
  Error(const std::string& what, bool cut_off) : std::runtime_error(what), cut_off_(cut_off) {}
  bool cut_off() const { return cut_off_; }

 private:
  bool cut_off_;
};

// One document, fed in pieces. A document type declaration is refused (no workbook part
// has one, and it is where entity expansion attacks live).
class Parser {
 public:
  explicit Parser(Handler& handler);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses the next piece; `last` on the final one. Throws Error, or rethrows what a handler
  // threw.
  void feed(std::string_view data, bool last);
  // Inside a handler: the byte offset of the current tag in the whole input, and its length in
  // bytes (0 for the end of an element written as `<x/>`).
  long long offset() const;
  int length() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses a whole document.
void parse(std::string_view document, Handler& handler);

// A start tag as data, for writing one element anew: its name as written ("x:c"), and its
// namespace declarations and attributes in document order, with their names as written
// ("xmlns:x", "r:id") and their values unescaped. Written back with double quotes, each
// attribute once.
struct StartTag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;

  // The tag being reported, with the namespace declarations reported just before it.
  static StartTag of(const Name& name, const Attrs& attrs,
                     const std::vector<std::pair<std::string, std::string>>& declarations);
  const std::string* get(std::string_view attribute) const;
  // Replaces the attribute's value, or adds the attribute at the end.
  void set(const std::string& attribute, const std::string& value);
  std::string text(bool empty = false) const;  // "<name a="v">", or "<name a="v"/>"
};

// Escapes text for element content (&, <, >) or, with `attribute`, for a double-quoted
// attribute value (also ", tab, line feed and carriage return, which would otherwise be
// normalised away).
std::string escape(std::string_view text, bool attribute = false);

}  // namespace tp::xml
