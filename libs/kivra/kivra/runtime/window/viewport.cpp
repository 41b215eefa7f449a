#include "kivra/runtime/window/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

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

bool resize_from_window(RuntimeCore& rt, float width, float height, float scale, bool content_fit) {
  if (content_fit && std::fabs(height - rt.locked_height.value_or(rt.height)) > 0.5F) {
    rt.locked_height.reset();
    rt.needs_relayout = true;
  }
  return set_viewport(rt, width, height, scale, content_fit);
}

float content_height_on_grid(float measured, float scale) {
  const float s = scale > 0.0F ? scale : 1.0F;
  return std::max(std::ceil(measured * s - 0.001F) / s, 1.0F);
}

namespace {
thread_local float build_inset = 0.0F;
}  // namespace

bool set_titlebar_inset(RuntimeCore& rt, float inset) {
  const float value = std::isfinite(inset) && inset > 0.0F ? inset : 0.0F;
  if (value == rt.titlebar_inset) return false;
  rt.titlebar_inset = value;
  rt.needs_rebuild = true;
  rt.needs_relayout = true;
  return true;
}

float titlebar_inset_in_build() { return build_inset; }

TitlebarScope::TitlebarScope(float inset) : saved_(std::exchange(build_inset, inset)) {}
TitlebarScope::~TitlebarScope() { build_inset = saved_; }

}  // namespace kivra::runtime
