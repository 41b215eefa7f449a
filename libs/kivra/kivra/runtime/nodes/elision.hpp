#pragma once
// The record of an elided text, kept by the runtime beside the text's layout, the buffers an
// elision search reuses, and the search itself: a text shortened to a width or to its line limit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivra/text/span.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime::text_layout {

// The shortened form of a text that did not fit: the source up to `prefix_end`, an ellipsis, and
// the source from `suffix_start` (the text's length when no suffix is kept). The ellipsis takes
// shown offsets [prefix_end, prefix_end + 3).
struct Elision {
  std::uint64_t prefix_end = 0;
  std::uint64_t suffix_start = 0;

  // A source range carried to the shown text: what touches the removed part reaches the ellipsis.
  el::text_spec::ByteRange map(std::uint32_t start, std::uint32_t end) const;
  // Every span, remapped; a span wholly removed is kept, empty.
  std::vector<text::span::Span> spans(std::span<const text::span::Span> items) const;
  // The items whose remapped range is not empty.
  std::vector<text::span::TextHighlight> highlights(std::span<const text::span::TextHighlight> items) const;
  std::vector<el::text_spec::ByteRange> rings(std::span<const el::text_spec::ByteRange> items) const;
  std::vector<el::text_spec::ByteRange> strikes(std::span<const el::text_spec::ByteRange> items) const;
  friend bool operator==(const Elision&, const Elision&) = default;
};

// The buffers one elision search reuses for every candidate. After a concealed text the string
// holds zeros.
struct ElisionScratch {
  std::string text;
  std::vector<text::span::Span> spans;
  std::vector<std::uint32_t> bounds;
};

struct ElidedLayout {
  text::SharedLayout layout;
  Elision elision;
};

// The alignment a text is laid out with: an unwrapped text is always start-aligned (its box places
// it), a wrapping one is centred, end-aligned or justified inside its layout.
std::uint8_t layout_alignment(const el::text_spec::TextSpec& spec);

// Single-line elision to `max_width` device pixels, at the elide position of the spec.
ElidedLayout truncated(text::TextSystem& text, const el::text_spec::TextSpec& spec, float pixel_scale,
                       float max_width, ElisionScratch& scratch);
ElidedLayout truncated(text::TextSystem& text, const el::text_spec::TextSpec& spec, float pixel_scale,
                       float max_width);
// Line-limited elision of a full layout: none when it shows within the spec's line limit.
std::optional<ElidedLayout> limit_lines(text::TextSystem& text, const el::text_spec::TextSpec& spec,
                                        const text::Layout& full, float pixel_scale, float max_width,
                                        ElisionScratch& scratch);
std::optional<ElidedLayout> limit_lines(text::TextSystem& text, const el::text_spec::TextSpec& spec,
                                        const text::Layout& full, float pixel_scale, float max_width);

}  // namespace kivra::runtime::text_layout
