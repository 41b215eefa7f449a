#include "kivra/runtime/window/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kivra/runtime/window/steps.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

bool WindowSteps::set_viewport(RuntimeCore& rt, float width, float height, float scale, bool content_fit) {
  if (content_fit && width == rt.window_.width && scale == rt.window_.pixel_scale) {
    rt.window_.height = height;
    return false;
  }
  if (width == rt.window_.width && height == rt.window_.height && scale == rt.window_.pixel_scale) return false;
  if (scale != rt.window_.pixel_scale && rt.layout_.text) {
    // Glyphs rasterised at the old scale would draw blurred or blocky at the new one.
    auto& atlas = rt.layout_.text->glyph_atlas();
    atlas.glyphs.clear();
    atlas.icons.clear();
    atlas.invalidate();
  }
  rt.window_.width = width;
  rt.window_.height = height;
  rt.window_.pixel_scale = scale;
  rt.motion_.scene.set_pixel_scale(scale);
  rt.frame_.needs_relayout = true;
  return true;
}

bool WindowSteps::resize_from_window(RuntimeCore& rt, float width, float height, float scale, bool content_fit) {
  if (content_fit && std::fabs(height - rt.window_.locked_height.value_or(rt.window_.height)) > 0.5F) {
    rt.window_.locked_height.reset();
    rt.frame_.needs_relayout = true;
  }
  return WindowSteps::set_viewport(rt, width, height, scale, content_fit);
}

bool set_viewport(RuntimeCore& rt, float width, float height, float scale, bool content_fit) {
  return WindowSteps::set_viewport(rt, width, height, scale, content_fit);
}

bool resize_from_window(RuntimeCore& rt, float width, float height, float scale, bool content_fit) {
  return WindowSteps::resize_from_window(rt, width, height, scale, content_fit);
}

float content_height_on_grid(float measured, float scale) {
  const float s = scale > 0.0F ? scale : 1.0F;
  return std::max(std::ceil(measured * s - 0.001F) / s, 1.0F);
}

namespace {
thread_local float build_inset = 0.0F;
}  // namespace

bool WindowSteps::set_titlebar_inset(RuntimeCore& rt, float inset) {
  const float value = std::isfinite(inset) && inset > 0.0F ? inset : 0.0F;
  if (value == rt.window_.titlebar_inset) return false;
  rt.window_.titlebar_inset = value;
  rt.frame_.needs_rebuild = true;
  rt.frame_.needs_relayout = true;
  return true;
}

bool set_titlebar_inset(RuntimeCore& rt, float inset) { return WindowSteps::set_titlebar_inset(rt, inset); }

float titlebar_inset_in_build() { return build_inset; }

TitlebarScope::TitlebarScope(float inset) : saved_(std::exchange(build_inset, inset)) {}
TitlebarScope::~TitlebarScope() { build_inset = saved_; }

}  // namespace kivra::runtime
