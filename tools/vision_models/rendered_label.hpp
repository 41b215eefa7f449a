#pragma once
// Name labels drawn as a call window draws them: one line of dark text on a light plate, laid out
// and rasterised by Kivra's text engine with the app's built-in Inter face, so that the vision
// tests read real glyph shapes, word gaps and anti-aliased edges rather than filled rectangles.

#include <cstdint>
#include <string>
#include <vector>

namespace vision_models {

inline constexpr std::uint8_t kLabelInk = 25;     // the text's grey
inline constexpr std::uint8_t kLabelPaper = 235;  // the plate's grey

// Half-open pixel bounds.
struct PixelBounds {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RenderedLabel {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // packed rows, top to bottom
  // Where the glyphs put ink (any coverage), in the label's pixels.
  PixelBounds ink;
};

// `text` at `size_px` pixels, cut `margin` pixels round its ink. An empty picture when the text
// has no ink.
RenderedLabel render_label(const std::string& text, float size_px, int margin);

}  // namespace vision_models
