#pragma once
// The tests' reading of a media surface: "red", "blue" or "other" for the middle pixel of its
// frame, "none" before the first.

#include <cstddef>
#include <string>
#include <variant>

#include "kivra/video/native_surface.hpp"

namespace kivra::video::testing {

inline std::string middle_colour(const native_surface::NativeSurface& surface) {
  const auto held = surface.frame();
  if (!held) return "none";
  const native_surface::Frame& frame = *held->first;
  const auto& bgra = std::get<native_surface::BytesFrame>(frame.pixels).plane0;
  const std::size_t i = (std::size_t{frame.height / 2} * frame.width + frame.width / 2) * 4;
  const int r = bgra[i + 2];
  const int b = bgra[i];
  return r > 200 && b < 60 ? "red" : b > 200 && r < 60 ? "blue" : "other";
}

}  // namespace kivra::video::testing
