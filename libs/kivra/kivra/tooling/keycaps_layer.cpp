#include "kivra/tooling/keycaps_layer.hpp"

#include <utility>

namespace kivra::tooling {

namespace {

// A press ripple lasts as long as the overlay keeps its marker.
constexpr double kRippleSeconds = 0.12;

std::optional<input::keycaps::Theme> caps_theme(std::optional<windows::KeysCorner> corner, windows::KeysTheme theme) {
  if (!corner) return std::nullopt;
  using T = input::keycaps::Theme;
  return theme == windows::KeysTheme::light ? T::light : theme == windows::KeysTheme::dark ? T::dark : T::automatic;
}

}  // namespace

std::uint8_t keycaps_position(std::optional<windows::KeysCorner> corner) {
  using C = windows::KeysCorner;
  switch (corner.value_or(C::bottom_left)) {
    case C::top_left: return 0;
    case C::top: return 1;
    case C::top_right: return 2;
    case C::bottom_left: return 3;
    case C::bottom: return 4;
    case C::bottom_right: return 5;
  }
  return 3;
}

KeycapsLayer::KeycapsLayer(const gpu::vk::Device& device, gpu::TextureFormat format,
                           std::optional<windows::KeysCorner> corner, windows::KeysTheme theme, bool ripples, float width,
                           float height, float scale)
    : overlay_(caps_theme(corner, theme), keycaps_position(corner), ripples, scale, 34.0F, 8.0F),
      theme_(theme),
      runtime_(overlay::keycaps::make_runtime(overlay::keycaps::Scene{{}, {}, keycaps_position(corner), true}, scale,
                                              width, height)),
      renderer_(device, format) {}

void KeycapsLayer::draw(const gpu::vk::Device& device, const gpu::vk::Queue& queue, gpu::vk::CommandEncoder& encoder,
                        const gpu::vk::TextureView& target, std::uint32_t width, std::uint32_t height, double t,
                        bool dark_window) {
  const input::keycaps::Shown shown = overlay_.frame(t);
  overlay::keycaps::Scene scene;
  scene.position = overlay_.options();
  scene.dark = theme_ == windows::KeysTheme::dark || (theme_ == windows::KeysTheme::auto_ && dark_window);
  for (const input::keycaps::Cap& c : shown.caps) scene.caps.push_back({c.label, c.count});
  for (const auto& [marker, style] : shown.markers) {
    scene.ripples.push_back({marker.x, marker.y, static_cast<float>((t - marker.time) / kRippleSeconds), style});
  }
  // Nothing to show draws nothing, so a frame without caps keeps the window's own pixels.
  if (scene.caps.empty() && scene.ripples.empty()) {
    last_ = t;
    return;
  }
  if (!(scene == runtime_.state())) {
    runtime_.state() = std::move(scene);
    runtime_.request_rebuild();
  }
  (void)runtime_.advance(t - last_, 0);
  last_ = t;
  renderer_.upload_images(device, queue, runtime_.image_pages());
  renderer_.prepare(device, queue, runtime_.paint_resources(), runtime_.draw_list(), width, height);
  runtime_.note_retained_layers();
  renderer_.draw_over(encoder, target);
}

}  // namespace kivra::tooling
