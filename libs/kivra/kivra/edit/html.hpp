#pragma once
// The editor's HTML dialect for the clipboard: reading any HTML fragment tolerantly into an
// editor, writing a range of an editor back, and the small text routines both use (character
// references, escaping, attributes, safe link targets, inline styles). Nothing is fetched or run:
// scripts and styles are dropped, and links keep only safe targets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/edit/model.hpp"

namespace kivra::edit {
class TextEdit;
}

namespace kivra::edit::html {

// Character references replaced once: "&amp;lt;" gives "&lt;". Unknown or malformed ones stay.
std::string decode_entities(std::string_view text);
// Appends the text with &, <, > and " escaped.
void escape_into(std::string_view text, std::string& out);
// The decoded value of an attribute in a tag's attribute text; none when it is absent or has no
// value.
std::optional<std::string> attr_value(std::string_view attributes, std::string_view name);
// Relative references and http, https, mailto and tel targets; every other scheme is refused.
bool is_safe_href(std::string_view target);

struct StyleMarks {
  std::vector<model::Mark::Tag> add;
  std::vector<model::Mark::Tag> remove;
};
// The marks a `style` attribute adds and removes, in the order found.
StyleMarks style_marks(std::string_view style);

// Every input yields an editor: rich, its caret at the end, with an empty history.
TextEdit parse_html(std::string_view html);
// The fragment for the bytes from..to (from < to) of an editor whose invariants hold.
std::string serialize_range(const TextEdit& editor, std::size_t from, std::size_t to);

}  // namespace kivra::edit::html
