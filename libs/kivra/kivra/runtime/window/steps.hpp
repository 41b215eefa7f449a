#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's window/ room, over the runtime they are handed.
struct WindowSteps {
  // --- Layout: the retained layout store and, per arena node, its slot, its layout fields and
  static void take_measured_layouts(RuntimeCore& rt);

  // --- The window's size, scale and title-bar inset as the host hands them (window/viewport.hpp
  // says what each answers).
  static bool set_viewport(RuntimeCore& rt, float width, float height, float scale, bool content_fit);
  static bool resize_from_window(RuntimeCore& rt, float width, float height, float scale, bool content_fit);
  static bool set_titlebar_inset(RuntimeCore& rt, float inset);
};

}  // namespace kivra::runtime
