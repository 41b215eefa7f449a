#pragma once
// How an editor's marks become the styled spans, strike entries and link entries of its text.

#include <cstdint>
#include <vector>

#include "kivra/edit/model.hpp"
#include "kivra/text/span.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::edit::display {

// Appends the drawing of one mark over the display range start..end; nothing when it is empty.
// `base_weight` is the font weight of the element's text.
void push_mark_spans(const model::MarkRange& mark, std::uint32_t start, std::uint32_t end, float base_weight,
                     const model::RichStyle& style, std::vector<text::span::Span>& spans,
                     std::vector<el::text_spec::ByteRange>& strikes, std::vector<text::span::Link>& links);

}  // namespace kivra::edit::display
