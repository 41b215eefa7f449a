#pragma once
// A text flight carries a piece of text from where it was shown to where it shows after the view
// changed: the departing text is frozen as glyph draw records at launch, a rectangle travels from
// its extent to the landing text's on a spring, the departing copy fades out while the landing
// text fades in, and the flight ends when its spring settles. Main thread only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/render/instance.hpp"
#include "kivra_motion/layer.hpp"

namespace kivra::flight {

// x, y, width, height in points.
struct Extent {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  friend bool operator==(const Extent&, const Extent&) = default;
};
// min x, min y, max x, max y in points.
struct Bounds {
  float min_x = 0.0F;
  float min_y = 0.0F;
  float max_x = 0.0F;
  float max_y = 0.0F;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};
// An edge fade: the four widths and the rectangle its ramps start from, in points.
struct Fade {
  render::Vec4 widths{};
  render::Vec4 ramp = render::kNoClip;
};

// The spring of a flight's progress, seconds, and the 150 ms cross-fade that stands in for it
// under reduced motion.
inline constexpr float kFlightDuration = 0.32F;
inline constexpr double kReducedFade = 0.15;

struct TextFlight {
  std::string departure;  // selectors
  std::string landing;
  std::vector<render::Instance> glyphs;  // the departing text's glyphs at launch, device pixels
  kivra_motion::layer::Animated progress_spring;  // 0 to 1
  Extent from;
  Bounds from_clip;
  Extent to;  // the landing text's extent, refreshed every frame; `from` until measured
  double started = 0.0;
  Extent current;
  Bounds current_clip;
  float scale = 1.0F;  // device pixels per point at launch
  float depart_alpha = 1.0F;
  float land_alpha = 0.0F;

  static TextFlight new_(std::string departure, std::string landing, const Extent& from, const Bounds& from_clip,
                         std::vector<render::Instance> glyphs, float scale, double now);
  bool departs(std::string_view key, std::optional<std::string_view> name) const;
  bool lands(std::string_view key, std::optional<std::string_view> name) const;
  // Stores the landing extent, moves `current` and tells whether the flight has landed.
  bool measure(const Extent& landing_extent, bool reduced_motion, double now);
  float progress(bool reduced_motion, double now) const;
  // The departing and the landing opacities.
  std::pair<float, float> alphas(const Extent& landing_extent, bool reduced_motion, double now) const;
};

// Maps one draw record from the rectangle `from` into `to`: its quad scales with the width ratio
// while its atlas region keeps its pixel size; its colour is multiplied by `alpha`, its clip
// becomes `clip` and its edge fade is packed again against it. `scale` takes points to pixels.
render::Instance transformed(const render::Instance& instance, const Extent& from, const Extent& to, const Bounds& clip,
                             const Fade& fade, float scale, float alpha);

}  // namespace kivra::flight
