#pragma once
// The first-run tests' look into a built element tree: an element by key, and the texts under it.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/text/text_spec.hpp"

namespace tavrin::kivra_ui::first_run::test_tree {

inline const kivra::el::El* find(const kivra::el::El& e, std::string_view key) {
  if (e.key_text == key) return &e;
  for (const auto& kid : e.kids) {
    if (const auto* found = find(kid, key)) return found;
  }
  return nullptr;
}

inline void collect(const kivra::el::El& e, std::vector<std::string>& out) {
  if (e.text_part) out.push_back(e.text_part->text);
  for (const auto& kid : e.kids) collect(kid, out);
}

// Whether `text` is shown under `e` (none shows nothing).
inline bool shows(const kivra::el::El* e, std::string_view text) {
  std::vector<std::string> all;
  if (e) collect(*e, all);
  return std::ranges::find(all, text) != all.end();
}

}  // namespace tavrin::kivra_ui::first_run::test_tree
