#pragma once
// Small text operations of the views: white space collapsed in typed names and searches, and the
// text of notes blocks joined.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::kivra_ui::inline pieces {

// Every run of white space made one space, none at either end; nothing when no text is left.
std::optional<std::string> collapse_whitespace(std::string_view text);
// The blocks' texts joined with an empty line between two blocks. No view calls it yet: a
// meeting's notes are kept and copied as one Markdown text, not as blocks.
std::string join_blocks(std::span<const std::string> block_texts);

}  // namespace tavrin::kivra_ui::pieces
