#pragma once
// The pure parts of text selection: the unit a press selects (a caret, a word, a line), copy
// limits pulled off a range, growing a word or line selection by the unit under the pointer, and
// the tests by which a selection survives a rebuild (texts that still hold what it relied on,
// key paths that name the same element).

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "kivra/text/text_spec.hpp"

namespace kivra::runtime::selectable {

// Any byte value other than 0 and 1 behaves as a line.
enum class SelectionUnit : std::uint8_t { Char = 0, Word = 1, Line = 2 };

using Range = std::pair<std::uint64_t, std::uint64_t>;

// The unit around byte `offset` of `text`, on character boundaries.
Range unit_at(std::string_view text, std::uint64_t offset, SelectionUnit unit);
// The range pulled off uncopied text at both ends; a range uncopied throughout stays as it was.
Range trim_uncopied(std::span<const el::text_spec::ByteRange> uncopied, std::uint64_t start, std::uint64_t end);
// (anchor offset, focus offset) of a word or line drag: the first unit with the unit under the
// pointer. Dragging backwards makes the first unit's far end the anchor.
Range extend(std::uint64_t anchor_start, std::uint64_t anchor_end, std::uint64_t start, std::uint64_t end);
// Whether `now` still holds what a selection end relied on in `before`: with `upto` 0 the whole
// old text at its start, else its first `upto` bytes, on a character boundary of both.
bool kept(std::string_view before, std::string_view now, std::uint64_t upto);
// Whether two key paths name the same element once positional segments above the last explicit
// key are set aside; a path without an explicit segment never matches.
bool same_keyed_path(std::string_view a, std::string_view b);
// An offset of a middle-elided text's layout (head, ellipsis, tail) in its source text.
std::uint64_t elided_source_offset(std::uint64_t shown, std::uint64_t head_end, std::uint64_t tail_start);

}  // namespace kivra::runtime::selectable
