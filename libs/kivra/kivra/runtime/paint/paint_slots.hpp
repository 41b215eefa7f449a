#pragma once
// Slots the renderer fills from what lies under them: a node's layer effect and a backdrop blur.
// Each is one instance (an effect of a translucent node sits in its own opacity layer).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/el/effect.hpp"
#include "kivra/render/instance.hpp"

namespace kivra::runtime::paint_slots {

// Where an effect slot lies: the node's box, its radii, its clip and its already packed fade.
struct SlotGeometry {
  render::Vec4 rect{};  // x, y, width, height
  render::Vec4 radii{};
  render::Vec4 clip = render::kNoClip;
  std::array<std::uint32_t, 4> fade{};
};

// Appends the slot (kind 12) whose code names the effect for the renderer; below full opacity it
// sits between a layer opener and a scope end. Answers whether it was layered and the index of
// the slot instance.
std::pair<bool, std::size_t> push_effect(std::vector<render::Instance>& out, const el::effect::EffectSlot& effect,
                                         std::uint32_t code, const SlotGeometry& at, float scale, float opacity);

struct BackdropBox {
  render::Vec4 rect{};  // x, y, width, height
  render::Vec4 radii{};
  bool continuous = false;
};
struct BackdropClip {
  render::Vec4 clip = render::kNoClip;  // x0, y0, x1, y1
  render::Vec4 fade_widths{};
  render::Vec4 fade_rect = render::kNoClip;
};
struct RoundedClip {
  render::Vec4 rect{};  // x0, y0, x1, y1
  render::Vec4 radii{};
};

// Appends one backdrop-blur instance (kind 13) over the box and answers its corner radius,
// negative for continuous corners. `blur` is in points; `scale` turns it into device pixels.
float push_backdrop_blur(std::vector<render::Instance>& out, const BackdropBox& box, const BackdropClip& clip,
                         const std::optional<RoundedClip>& rounded, float blur, float scale, float intensity);

}  // namespace kivra::runtime::paint_slots
