#include "kivra/runtime/viewport.hpp"

#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

bool set_viewport(RuntimeCore& rt, float width, float height, float scale, bool content_fit) {
  if (content_fit && width == rt.width && scale == rt.pixel_scale) {
    rt.height = height;
    return false;
  }
  if (width == rt.width && height == rt.height && scale == rt.pixel_scale) return false;
  if (scale != rt.pixel_scale && rt.text) {
    // Glyphs rasterised at the old scale would draw blurred or blocky at the new one.
    auto& atlas = rt.text->glyph_atlas();
    atlas.glyphs.clear();
    atlas.icons.clear();
    atlas.invalidate();
  }
  rt.width = width;
  rt.height = height;
  rt.pixel_scale = scale;
  rt.scene.set_pixel_scale(scale);
  rt.needs_relayout = true;
  return true;
}

}  // namespace kivra::runtime
