#include "kivra/runtime/window/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

bool set_viewport(RuntimeCore& rt, float width, float height, float scale, bool content_fit) {
  if (content_fit && width == rt.window().width && scale == rt.window().pixel_scale) {
    room_records(rt).window().height = height;
    return false;
  }
  if (width == rt.window().width && height == rt.window().height && scale == rt.window().pixel_scale) return false;
  if (scale != rt.window().pixel_scale && rt.layout().text) {
    // Glyphs rasterised at the old scale would draw blurred or blocky at the new one.
    auto& atlas = rt.layout().text->glyph_atlas();
    atlas.glyphs.clear();
    atlas.icons.clear();
    atlas.invalidate();
  }
  room_records(rt).window().width = width;
  room_records(rt).window().height = height;
  room_records(rt).window().pixel_scale = scale;
  room_records(rt).motion().scene.set_pixel_scale(scale);
  room_records(rt).frame().needs_relayout = true;
  return true;
}

bool resize_from_window(RuntimeCore& rt, float width, float height, float scale, bool content_fit) {
  if (content_fit && std::fabs(height - rt.window().locked_height.value_or(rt.window().height)) > 0.5F) {
    room_records(rt).window().locked_height.reset();
    room_records(rt).frame().needs_relayout = true;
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
  if (value == rt.window().titlebar_inset) return false;
  room_records(rt).window().titlebar_inset = value;
  room_records(rt).frame().needs_rebuild = true;
  room_records(rt).frame().needs_relayout = true;
  return true;
}

float titlebar_inset_in_build() { return build_inset; }

TitlebarScope::TitlebarScope(float inset) : saved_(std::exchange(build_inset, inset)) {}
TitlebarScope::~TitlebarScope() { build_inset = saved_; }

}  // namespace kivra::runtime
