#include <array>

#include "kivra/playground/playground.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::runtime {

namespace {

// The property the motion scene animates a node's background colour under.
constexpr kivra_motion::props::PropId kBackgroundProp{64};

// The node whose background the window shows: the staged scene's root while a playground is
// open, else the arena's root; none when the arena has no such node.
std::optional<std::uint32_t> backdrop_node(const RuntimeCore& rt) {
  if (rt.tooling().playground && rt.tooling().playground->open) {
    for (std::uint32_t i = 0; i < rt.arena().nodes.size(); ++i) {
      if (rt.arena().nodes[i].key && playground::is_stage(*rt.arena().nodes[i].key)) return i;
    }
  }
  if (rt.arena().nodes.empty()) return std::nullopt;
  return 0U;
}

// The node's background, linear, as the scene shows it this frame.
color::Color shown_background(const RuntimeCore& rt, std::uint32_t node) {
  const types::Node& n = rt.arena().nodes[node];
  color::Color c = n.background;
  if (rt.motion().scene.store.has_live_track(n.id, kBackgroundProp)) {
    if (const auto animated = rt.motion().scene.value<color::Color>(n.id, kBackgroundProp)) c = *animated;
  }
  return c;
}

}  // namespace

color::Color RuntimeCore::background_color() const {
  if (window_.transparent_background) return color::Color{0, 0, 0, 0};
  const std::optional<std::uint32_t> root = backdrop_node(*this);
  if (!root) return color::Color{0, 0, 0, 1};
  color::Color c = shown_background(*this, *root);
  if (window_.srgb_output) {
    c.r = kivra_motion::value::srgb_encode(c.r);
    c.g = kivra_motion::value::srgb_encode(c.g);
    c.b = kivra_motion::value::srgb_encode(c.b);
  }
  // Where the root's own fill is translucent the scene draws it over this; the clear stays opaque.
  c.a = 1.0F;
  return c;
}

RuntimeCore::Darkness RuntimeCore::background_is_dark() const {
  if (window_.transparent_background) return Darkness::unknown;
  const std::optional<std::uint32_t> root = backdrop_node(*this);
  if (!root) return Darkness::unknown;
  const color::Color c = shown_background(*this, *root);
  if (c.a <= 0.5F) return Darkness::unknown;
  const float luminance = (0.2126F * c.r + 0.7152F * c.g) + 0.0722F * c.b;
  return luminance < 0.25F ? Darkness::dark : Darkness::light;
}

}  // namespace kivra::runtime
