#pragma once
// Pill chips colour their labels through ordinary spans.

#include <vector>

#include "kivra/text/span.hpp"

namespace kivra::el::pills {

// The spans with one colour-only span over every chip that has a text colour, flattened.
std::vector<text::span::Span> with_pill_colors(std::vector<text::span::Span> spans,
                                               const std::vector<text::span::PillChip>& chips);

}  // namespace kivra::el::pills
