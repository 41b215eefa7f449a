#pragma once
// The capture capsule's text: one text system per thread over the embedded faces, and the widths
// the surface and the glyph slots take from it with the built-in theme's text style.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "kivra_ui/capture_capsule/surface.hpp"

namespace kivra::text {
class TextSystem;
}

namespace tavrin::kivra_ui::capture_capsule {

// Made on first use on the calling thread.
kivra::text::TextSystem& text_system();
// The same system, for the capsule's runtime to draw with what it measures with.
std::shared_ptr<kivra::text::TextSystem> shared_text_system();
// A text's width in the given style, through the thread's text system.
float measure(std::string_view text, surface::Style style);
surface::Measure capsule_measure();

// One glyph slot of "Processing…": its character, the width of the text before it and its own
// advance.
struct GlyphSlot {
  std::string character = " ";
  float before = 0;
  float advance = 0;
  friend bool operator==(const GlyphSlot&, const GlyphSlot&) = default;
};
using ProcessingGlyphs = std::array<GlyphSlot, 24>;
// The translated "Processing…", character by character; slots beyond its length stay blank.
ProcessingGlyphs processing_glyphs();
// The same for any text: its first 24 characters.
ProcessingGlyphs glyph_slots(std::string_view text);

}  // namespace tavrin::kivra_ui::capture_capsule
