#pragma once
// Editor states written compactly for the editing tests: "ab|c" is a caret after "ab";
// "a[bc]d" selects "bc" with the anchor at '[' and the focus at ']'; "a]bc[d" is the same
// selection made backwards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/edit/text_edit.hpp"

namespace kivra::edit::edit_states {

inline TextEdit state(std::string_view spec, std::vector<model::Block> blocks = {},
                      std::vector<model::MarkRange> marks = {}, std::vector<std::uint32_t> soft = {}) {
  std::string text;
  std::optional<std::size_t> anchor, focus;
  for (const char c : spec) {
    if (c == '|') {
      anchor = focus = text.size();
    } else if (c == '[') {
      anchor = text.size();
    } else if (c == ']') {
      focus = text.size();
    } else {
      text.push_back(c);
    }
  }
  TextEdit e(text);
  e.set_line_mode(LineMode::MultiLine);
  if (!blocks.empty()) e.blocks_mut() = std::move(blocks);
  e.marks_mut() = std::move(marks);
  e.soft_breaks_mut() = std::move(soft);
  e.sync_invariants();
  e.set_selection(anchor.value_or(text.size()), focus.value_or(text.size()));
  return e;
}

inline std::string shown(const TextEdit& e) {
  std::string out(e.text());
  const std::size_t a = e.anchor();
  const std::size_t f = e.focus();
  if (a == f) return out.insert(f, "|");
  // Insert the later marker first so that the earlier offset stays right.
  if (a > f) return out.insert(a, "[").insert(f, "]");
  return out.insert(f, "]").insert(a, "[");
}

}  // namespace kivra::edit::edit_states
