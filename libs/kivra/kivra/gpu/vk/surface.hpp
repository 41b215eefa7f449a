#pragma once
// Window surfaces on Kivra's Vulkan backend: a swapchain on an X11 window or a Wayland surface,
// from the display and window the window layer hands over. The window layer also says whether the window can be seen,
// so that a hidden or minimised window is told "occluded" without acquiring an image.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kivra/gpu/surface.hpp"
#include "kivra/gpu/vk/device.hpp"

namespace kivra::gpu::vk {

struct SurfaceState;
struct OutputState;

struct SurfaceTexture {
  enum class Status : std::uint8_t { Good, Timeout, Occluded, Outdated, Lost };
  Status status = Status::Timeout;
  std::optional<Texture> texture;
  std::shared_ptr<OutputState> output;
  std::uint64_t present_id = 0;  // the present observer's number for it; 0 without one
};

class Surface final : public gpu::Surface {
 public:
  // `display` is the window's Xlib Display*; `visible` answers whether the window can be seen.
  static Surface create_xlib(const Instance& instance, void* display, unsigned long window,
                             std::function<bool()> visible);
  // `display` is a wl_display* and `surface` the wl_surface* to present on (the main window's or an
  // overlay's layer surface); Wayland composites every surface's alpha.
  static Surface create_wayland(const Instance& instance, void* display, void* surface, std::function<bool()> visible);

  std::optional<SurfaceConfiguration> get_default_config(const gpu::Adapter& adapter, std::uint32_t width,
                                                          std::uint32_t height) override;
  SurfaceCapabilities get_capabilities(const gpu::Adapter& adapter) override;
  // The device must be Kivra's Vulkan device.
  void configure(gpu::Device& device, const SurfaceConfiguration& config) override;
  // The next image; with two presented frames outstanding it first waits (at most 1000 ms) for
  // the older one. Acquiring waits at most 1 s for an image (then Timeout); a surface whose last
  // present was answered out of date or suboptimal answers Outdated once, so that the caller
  // configures it again; a lost surface answers Lost.
  SurfaceTexture get_current_texture();
  // For tests: results that stand in for the driver's, taken in order (VkResult values); a
  // success, or an empty list, lets the driver answer. The acquire script records each timeout
  // it was given, in nanoseconds.
  struct Script {
    std::vector<std::int32_t> acquire;
    std::vector<std::int32_t> present;
    std::vector<std::uint64_t> acquire_timeouts;
  };
  void script(Script script);
  Script script() const;
  // The number of images the last configure asked for (2 for latency 1, else 3), and the number
  // the swapchain has: never fewer than the device's minimum.
  std::uint32_t requested_image_count() const;
  std::uint32_t image_count() const;
  // Numbers each texture handed out from now on and reports its present; none stops that.
  void observe_presents(std::shared_ptr<PresentObserver> observer);

  std::shared_ptr<SurfaceState> state;
};

// Gives an acquired image up: the command buffer held back for it is committed. Vulkan cannot take
// an acquired image back unpresented, and keeping it would starve the swapchain after a few
// discards, so the image is presented as it is.
void discard(const Queue& queue, SurfaceTexture& texture);

// Presents an acquired image: the command buffer held back for it goes with it, or an empty one.
// Good only when the image reached the presentation engine: Outdated (out of date or suboptimal;
// the next acquire answers Outdated) or Lost otherwise. `changed`, when given, holds the areas
// (x, y, width, height in pixels) where the image differs from the one presented before: a
// device with VK_KHR_incremental_present tells the presentation engine of those alone.
SurfaceTexture::Status present(const Queue& queue, SurfaceTexture& texture,
                               std::optional<std::span<const std::array<std::uint32_t, 4>>> changed = std::nullopt);
// Whether the device was made with VK_KHR_incremental_present.
bool incremental_present(const Device& device);

}  // namespace kivra::gpu::vk
