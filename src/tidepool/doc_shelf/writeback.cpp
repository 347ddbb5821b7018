// Writing the configuration back. The file's own text is edited through a round-tripping
// YAML library (ruamel.yaml), so its comments, blank lines, key order and quoting stay, and
// only the keys the run changed, added or removed are touched.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "common/core.hpp"
#include "common/files.hpp"
#include "common/names.hpp"
#include "common/text.hpp"
#include "tidepool/doc_shelf/doc_shelf.hpp"

using namespace pybind11::literals;

namespace doc_shelf {

namespace {

bool same_value(const py::handle& a, const py::handle& b) {
  if (a.is(b)) return true;
  return py::type::of(a).is(py::type::of(b)) && a.equal(b);
}

// True when the loader reads the text, written plain, as that text (not as a number, a
// boolean, a date or null).
bool plain_reads_as_text(const py::object& text) {
  py::object resolver = tp::mod("yaml.resolver").attr("Resolver")();
  py::object tag = resolver.attr("resolve")(tp::mod("yaml").attr("ScalarNode"), text, py::make_tuple(true, false));
  return tp::str(tag) == "tag:yaml.org,2002:str";
}

// A new text value written in the quoting style of `like` (the value it replaces, or a
// neighbour's); plain only where the loader reads it back as the same text.
py::object styled(const py::object& value, const py::object& like) {
  if (!py::isinstance<py::str>(value)) return value;
  py::module_ scalars = tp::mod("ruamel.yaml.scalarstring");
  if (!like.is_none() && py::isinstance(like, scalars.attr("ScalarString"))) {
    return py::type::of(like)(value);
  }
  if (!plain_reads_as_text(value)) return scalars.attr("DoubleQuotedScalarString")(value);
  return value;
}

// Before a key goes, the comments and blank lines that follow its line are handed to the
// nearest key before it that stays (the library files them under the key they follow).
void keep_following_comments(const py::object& data, const py::list& keys, size_t index, const py::object& removed) {
  py::object items = data.attr("ca").attr("items");
  py::object key = keys[index];
  py::object entry = items.attr("get")(key);
  if (entry.is_none() || py::len(entry) < 3 || entry[py::int_(2)].is_none()) return;
  std::string value = tp::str(entry[py::int_(2)].attr("value"));
  size_t eol = value.find('\n');
  std::string rest = eol == std::string::npos ? "" : value.substr(eol + 1);  // the key's own line ends here
  if (rest.empty()) return;
  for (size_t i = index; i-- > 0;) {
    py::object prev = keys[i];
    if (removed.contains(prev)) continue;
    py::list blank;
    for (int n = 0; n < 4; ++n) blank.append(py::none());
    py::object prev_entry = items.attr("setdefault")(prev, blank);
    while (py::len(prev_entry) < 3) prev_entry.attr("append")(py::none());
    py::object token = prev_entry[py::int_(2)];
    if (token.is_none()) {
      prev_entry[py::int_(2)] = tp::mod("ruamel.yaml.tokens").attr("CommentToken")("\n" + rest, py::none(), py::none());
    } else {
      token.attr("value") = py::str(tp::str(token.attr("value")) + rest);
    }
    return;
  }
}

// The text of each top-level value of a YAML mapping, by key, as the range [start, end) of
// characters, for the keys written once; read from the parser's events, so an alias is the
// alias as written. A block collection ends with its last item (not with the blank lines and
// comments after it) and, on the lines below its key, starts at the start of its first line;
// a comment after the value, on its last line, is part of it.
std::map<std::string, std::pair<size_t, size_t>> value_spans(const py::str& text) {
  std::map<std::string, std::pair<size_t, size_t>> spans;
  py::module_ yaml = tp::mod("yaml");
  py::module_ events = tp::mod("yaml.events");
  py::object scalar = events.attr("ScalarEvent"), alias = events.attr("AliasEvent");
  py::object collection_start = events.attr("CollectionStartEvent");
  py::object collection_end = events.attr("CollectionEndEvent");
  auto index = [](const py::handle& mark) { return mark.attr("index").cast<size_t>(); };

  std::map<std::string, int> seen;
  int depth = 0;       // 1 inside the top-level mapping
  bool at_key = true;  // the next event at depth 1 is a key
  std::string key;     // the key whose value is being read
  size_t key_end_line = 0, from = 0, last_leaf = 0;
  std::vector<bool> flows;  // flow style of the open collections
  auto finish = [&](size_t to) {
    if (++seen[key] > 1) {
      spans.erase(key);
      return;
    }
    py::ssize_t eol = text.attr("find")("\n", to).cast<py::ssize_t>();
    size_t line_end = eol < 0 ? py::len(text) : static_cast<size_t>(eol);
    std::string rest = tp::strip(tp::str(text[py::slice(to, line_end, 1)]));
    if (rest.empty() || rest[0] == '#') to = line_end;
    spans[key] = {from, to};
  };
  for (auto event : yaml.attr("parse")(text, "Loader"_a = yaml.attr("SafeLoader"))) {
    bool is_scalar = py::isinstance(event, scalar), is_alias = py::isinstance(event, alias);
    bool opens = py::isinstance(event, collection_start), closes = py::isinstance(event, collection_end);
    if (!is_scalar && !is_alias && !opens && !closes) continue;
    if (depth == 0) {  // the document's root
      if (!py::isinstance(event, events.attr("MappingStartEvent"))) return {};
      depth = 1;
      continue;
    }
    if (depth == 1 && at_key) {
      if (closes) break;          // the end of the top-level mapping
      if (!is_scalar) return {};  // a key that is no plain text: the file is left to the round trip
      key = tp::str(event.attr("value"));
      key_end_line = event.attr("end_mark").attr("line").cast<size_t>();
      at_key = false;
      continue;
    }
    if (depth == 1) {  // the value starts
      py::object mark = event.attr("start_mark");
      from = index(mark);
      if (opens) {
        bool block = !tp::truthy(event.attr("flow_style"));
        if (block && mark.attr("line").cast<size_t>() > key_end_line) from -= mark.attr("column").cast<size_t>();
        flows.push_back(!block);
        ++depth;
        continue;
      }
      finish(index(event.attr("end_mark")));
      at_key = true;
      continue;
    }
    // inside a collection value
    if (opens) {
      flows.push_back(tp::truthy(event.attr("flow_style")));
      ++depth;
      continue;
    }
    if (is_scalar || is_alias) {
      last_leaf = index(event.attr("end_mark"));
      continue;
    }
    // closes
    bool flow = flows.back();
    flows.pop_back();
    if (flow) last_leaf = index(event.attr("end_mark"));
    if (--depth == 1) {
      finish(last_leaf);
      at_key = true;
    }
  }
  return spans;
}

// The dumped text with the value of every key the run left alone put back exactly as the
// file wrote it (the round trip would refold a quoted value over two lines, respace a flow
// list, ...).
py::str keep_untouched_values(const py::str& original, const py::str& dumped, const py::list& changed) {
  auto before = value_spans(original);
  auto after = value_spans(dumped);
  std::vector<std::pair<std::pair<size_t, size_t>, std::pair<size_t, size_t>>> swaps;  // dumped range, original range
  for (const auto& [name, range] : after) {
    auto it = before.find(name);
    if (it == before.end() || changed.contains(py::str(name))) continue;
    swaps.push_back({range, it->second});
  }
  std::sort(swaps.begin(), swaps.end());
  py::list pieces;
  size_t pos = 0;
  for (const auto& [to, from] : swaps) {
    if (to.first < pos) continue;
    pieces.append(dumped[py::slice(pos, to.first, 1)]);
    pieces.append(original[py::slice(from.first, from.second, 1)]);
    pos = to.second;
  }
  pieces.append(dumped[py::slice(pos, py::len(dumped), 1)]);
  return py::str("").attr("join")(pieces);
}

// The configuration file's new text: its own text with the run's changes, or an error when
// the edited text would not read back as exactly the configuration the run holds.
std::string edited_text(const std::string& path, const py::dict& before, const py::object& config, bool& changed_any) {
  py::bytes raw = tp::read_bytes(path);
  std::string raw_text = raw.cast<std::string>();
  bool bom = tp::starts_with(raw_text, "\xEF\xBB\xBF");
  bool crlf = raw_text.find("\r\n") != std::string::npos;
  std::string text = tp::read_regular_text(path);

  py::list removed;
  for (auto item : before) {
    if (!config.contains(item.first)) removed.append(item.first);
  }
  py::list changed;
  for (auto key : py::list(config.attr("keys")())) {
    if (!before.contains(key) || !same_value(before[key], config[key])) changed.append(key);
  }
  changed_any = py::len(removed) > 0 || py::len(changed) > 0;
  if (!changed_any) return text;  // nothing to edit: the file is not even parsed again

  py::module_ ruamel = tp::mod("ruamel.yaml");
  py::object rt = ruamel.attr("YAML")("typ"_a = "rt");
  rt.attr("preserve_quotes") = true;
  rt.attr("width") = py::int_(1 << 30);  // long values are never re-wrapped
  py::tuple guessed = tp::mod("ruamel.yaml.util").attr("load_yaml_guess_indent")(text);
  if (!guessed[1].is_none()) {
    rt.attr("indent")("mapping"_a = guessed[1], "sequence"_a = guessed[1],
                      "offset"_a = guessed[2].is_none() ? py::object(py::int_(0)) : py::object(guessed[2]));
  }
  py::object data = rt.attr("load")(text);
  if (!py::isinstance(data, tp::mod("ruamel.yaml.comments").attr("CommentedMap"))) {
    throw py::value_error("the file is not a block mapping");
  }

  py::list keys(data.attr("keys")());
  py::object last_text = py::none();  // the quoting of the file's values, for new ones
  for (size_t i = 0; i < py::len(keys); ++i) {
    py::object value = data[keys[i]];
    if (py::isinstance<py::str>(value)) last_text = value;
  }
  for (size_t i = 0; i < py::len(keys); ++i) {
    if (!removed.contains(keys[i])) continue;
    keep_following_comments(data, keys, i, removed);
    data.attr("__delitem__")(keys[i]);
  }
  for (auto key : changed) {
    py::object like = data.contains(key) ? py::object(data[key]) : last_text;
    data[key] = styled(config[key], like);
  }

  py::object out = tp::mod("io").attr("StringIO")();
  rt.attr("dump")(data, out);
  std::string result = tp::str(out.attr("getvalue")());

  // The keys the run did not change keep their exact text, where the file still reads back
  // as the run's configuration with it.
  tp::guarded(
      [&] {
        py::str kept = keep_untouched_values(py::str(text), py::str(result), changed);
        if (tp::mod("yaml").attr("safe_load")(kept).equal(py::dict(config))) result = tp::str(kept);
      },
      [](const std::string&) {});

  // The written text must read back as the run's configuration, nothing more, nothing less.
  py::object reread = tp::mod("yaml").attr("safe_load")(py::str(result));
  if (!reread.equal(py::dict(config))) throw py::value_error("the edited text would not read back unchanged");

  if (crlf) result = tp::replace_all(result, "\n", "\r\n");
  if (bom) result = "\xEF\xBB\xBF" + result;
  return result;
}

}  // namespace

bool write_back_config(const std::string& path, const py::dict& before, const py::object& config,
                       const std::vector<std::string>& removed_documents) {
  std::string text;
  std::string problem;
  bool changed_any = true;
  bool kept_format = tp::guarded([&] { text = edited_text(path, before, config, changed_any); },
                                 [&](const std::string& err) { problem = tp::single_spaced(err); });
  if (kept_format && !changed_any) return true;  // nothing to write: the file stays as it is

  // Documents leave the file only with the previous file kept beside it.
  std::string backup;
  bool ok = tp::guarded(
      [&] {
        if (!removed_documents.empty() || !kept_format) {
          py::bytes new_bytes = kept_format ? py::bytes(py::str(text).attr("encode")("utf-8")) : py::bytes("");
          backup = tp::keep_numbered_backup(path, new_bytes);
        }
        if (!removed_documents.empty()) {
          std::string names;
          for (const auto& d : removed_documents) names += (names.empty() ? "" : "、") + tp::shown_name(d);
          log.warning("⚠️ 寫回設定檔時移除了找不到檔案的項目：" + names +
                      (backup.empty() ? std::string() : "；原設定檔已備份為 " + tp::shown_name(backup)));
        }
      },
      [&](const std::string& err) { log.error("❌ 無法備份設定檔 '" + tp::shown_name(path) + "'，未寫回: " + err); });
  if (!ok) return false;

  if (!kept_format) {
    log.warning("⚠️ 無法保留設定檔的註解與格式 (" + problem + ")，" +
                (backup.empty() ? std::string() : "原檔已備份為 " + tp::shown_name(backup) + "，") +
                "改以一般格式寫回。");
    return tp::truthy(tp::mod("tidekit.fileIO").attr("save_yaml_config")(path, config, "logger"_a = log.object()));
  }
  return tp::guarded(
      [&] {
        tp::write_text_atomic(path, py::str(text).cast<std::string>());
        log.info("✅ 已寫回設定檔：" + tp::shown_name(path));
      },
      [&](const std::string& err) { log.error("❌ 無法寫回設定檔 '" + tp::shown_name(path) + "': " + err); });
}

}  // namespace doc_shelf
