#pragma once
// An overlay window's surface as frame pacing acquires from it, for each backend's window: its
// `visible_now()`, `surface()`, `next_texture()`, `config` and `texture`.

#include <optional>

#include "kivra/frame/surface_stats.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/window/missed.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/window/surface_config.hpp"

namespace kivra::overlay {

template <class Window>
class Acquiring final : public window::pacing::AcquireSurface {
 public:
  Acquiring(Window& win, gpu::vk::Device& device, bool check) : win_(win), device_(device), check_(check) {}
  std::optional<bool> occluded() override {
    if (!check_) return std::nullopt;
    return !win_.visible_now()();
  }
  window::pacing::SurfaceAnswer next() override {
    using A = window::pacing::SurfaceAnswer;
    using S = gpu::vk::SurfaceTexture::Status;
    win_.texture = win_.next_texture();
    switch (win_.texture.status) {
      case S::Good: return A::texture;
      case S::Outdated:
        (void)window::configure(win_.surface(), device_, win_.config);
        return A::outdated;
      case S::Occluded: return A::occluded;
      case S::Lost: return A::lost;
      case S::Timeout: return A::timeout;
    }
    return A::other;
  }
  std::expected<void, window::ConfigureError> reconfigure() override {
    return window::configure(win_.surface(), device_, win_.config);
  }

 private:
  Window& win_;
  gpu::vk::Device& device_;
  bool check_;
};

// A frame's texture from `win`'s surface on the GPU its backend's windows share, as frame pacing
// acquires it: none, or what kind of miss it was.
template <class Window>
std::optional<window::pacing::MissKind> acquire_frame(Window& win, const render::Gpu& gpu, unsigned attempts,
                                                      frame::surface_stats::SurfaceMeter& meter, bool check) {
  gpu::vk::Device device = gpu.device;
  Acquiring<Window> surface(win, device, check);
  return window::pacing::acquire_checked(surface, attempts, meter, check);
}

}  // namespace kivra::overlay
