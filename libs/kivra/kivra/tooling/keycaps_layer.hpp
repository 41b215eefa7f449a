#pragma once
// The keycaps layer of a tooling run ("--keys", "--pointer"): the keycaps overlay's model fed with
// the script's keys, chords and presses, and its scene drawn by a runtime and renderer of its
// own over each frame after the window's content. It shows in the frames and never in the tree.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/input/keycaps.hpp"
#include "kivra/overlay/keycaps_scene.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/window/run_options.hpp"

namespace kivra::tooling {

class KeycapsLayer {
 public:
  // Caps only with a corner, ripples only with `ripples`; the viewport in points at `scale`.
  KeycapsLayer(const gpu::vk::Device& device, gpu::TextureFormat format, std::optional<windows::KeysCorner> corner,
               windows::KeysTheme theme, bool ripples, float width, float height, float scale);

  void key(const edit::keys::KeyEvent& key, double t) { overlay_.key(key, t); }
  void chord(std::uint8_t modifiers, std::string_view key_name, double t) { overlay_.chord(modifiers, key_name, t); }
  void press(double t, float x, float y) { overlay_.press(t, x, y); }

  // The scene at `t` (caps dark over a dark window unless the theme says otherwise), drawn over
  // the target's content.
  void draw(const gpu::vk::Device& device, const gpu::vk::Queue& queue, gpu::vk::CommandEncoder& encoder,
            const gpu::vk::TextureView& target, std::uint32_t width, std::uint32_t height, double t, bool dark_window);

  // The target's format changed (the runtime's colour conversion switched).
  void set_format(const gpu::vk::Device& device, gpu::TextureFormat format) { renderer_.set_format(device, format); }

  // What the last draw showed.
  const overlay::keycaps::Scene& scene() { return runtime_.state(); }

 private:
  input::keycaps::Overlay overlay_;
  windows::KeysTheme theme_;
  runtime::Runtime<overlay::keycaps::Scene> runtime_;
  render::Renderer renderer_;
  double last_ = 0.0;
};

// The scene's position byte for a corner: bottom left when none is given.
std::uint8_t keycaps_position(std::optional<windows::KeysCorner> corner);

}  // namespace kivra::tooling
