// Filling a page or mail template that holds named placeholders such as "{title}".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tp {

// Replaces every "{name}" of the given names by its value in a single pass over the
// template. Any other brace is template text, and an inserted value is never scanned
// again, so values holding "{title}" or style-sheet braces stay as they are.
inline std::string fill_placeholders(const std::string& tpl,
                                     const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  out.reserve(tpl.size());
  size_t i = 0;
  while (i < tpl.size()) {
    if (tpl[i] == '{') {
      bool hit = false;
      for (const auto& [name, value] : values) {
        size_t close = i + 1 + name.size();
        if (close < tpl.size() && tpl[close] == '}' && tpl.compare(i + 1, name.size(), name) == 0) {
          out += value;
          i = close + 1;
          hit = true;
          break;
        }
      }
      if (hit) continue;
    }
    out += tpl[i++];
  }
  return out;
}

}  // namespace tp
