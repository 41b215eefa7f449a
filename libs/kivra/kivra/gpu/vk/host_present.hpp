#pragma once
// The host-present surface: a window surface for X11 windows on CPU adapters. Mesa's lavapipe
// never lands a present in a 32-bit ARGB window (it keeps 0xff000000 with every present mode),
// while putting premultiplied ARGB into it from the client works; and into any other window its
// swapchain writes the whole image over the X connection at every present, whatever changed. So
// the frame is drawn into an image, the areas that changed since the last present are copied into
// host-visible memory once drawn, and those areas alone are put into the window at its depth,
// through a shared-memory segment that holds the last frame. The last frame is kept and put again
// when the window is exposed. A window whose shape follows what it draws (no compositing manager)
// presents here too, on any adapter: the frame's alpha is read before each put.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "kivra/gpu/surface.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/surface.hpp"

namespace kivra::gpu::vk {

struct HostPresentState;

// How frames reach the window: through a shared-memory segment the server reads (MIT-SHM), or
// sent over the connection (plain XPutImage). Shared memory falls back to plain puts where the
// server has no MIT-SHM or cannot attach the segment (a remote display).
enum class Puts : std::uint8_t { shared_memory, plain };

class HostPresentSurface final : public gpu::Surface {
 public:
  // `display` is the window's Xlib Display*; `visible` answers whether the window can be seen.
  static HostPresentSurface create_xlib(void* display, unsigned long window, std::function<bool()> visible,
                                        Puts puts = Puts::shared_memory);

  // B8G8R8A8 unorm and sRGB; FIFO and IMMEDIATE; Opaque and PreMultiplied (a window without
  // alpha in its visual shows none of it, but a shaped window's cut reads it).
  std::optional<SurfaceConfiguration> get_default_config(const gpu::Adapter& adapter, std::uint32_t width,
                                                          std::uint32_t height) override;
  SurfaceCapabilities get_capabilities(const gpu::Adapter& adapter) override;
  // Makes a new ring at the configured size. The device must be Kivra's Vulkan device.
  void configure(gpu::Device& device, const SurfaceConfiguration& config) override;
  // Occluded while the window is unmapped, outdated when its size is not the configured one.
  SurfaceTexture get_current_texture();
  // Copies the drawn image out and puts it into the window once the GPU has finished it.
  // `changed`, when given, holds the only areas (x, y, width, height in pixels) where this frame
  // differs from the one presented before it: only they are copied out and put, the rest stays as
  // the window shows it. Without it, or while the surface keeps no frame of this size and alpha
  // (the first present, or one after a present that did not land), the whole frame goes.
  using Area = std::array<std::uint32_t, 4>;
  void present(const Queue& queue, SurfaceTexture& texture, std::optional<std::span<const Area>> changed = std::nullopt);
  // Puts the last presented frame again (after an expose); false without one.
  bool put_again();
  // Numbers each texture handed out from now on and reports when it was put; none stops that.
  void observe_presents(std::shared_ptr<PresentObserver> observer);
  // Called with each frame's premultiplied ARGB words (rows of `width`, unpadded) after it was
  // copied out and before it is put; none stops that.
  using FrameHook = std::function<void(const std::uint32_t* argb, std::uint32_t width, std::uint32_t height)>;
  void on_frame(FrameHook hook);
  // The number of images in the ring, 0 before the first configure.
  std::uint32_t ring_size() const;
  // Whether the last put went through shared memory.
  bool put_through_shared_memory() const;
  // The pixels the last present copied out and put (0 when nothing had changed).
  std::uint64_t last_put_pixels() const;

  std::shared_ptr<HostPresentState> state;
};

// Whether a window of this depth on this adapter presents through the host-present surface: on a
// CPU device, a 32-bit visual always, any other unless KIVRA_SOFT_PRESENT is "0" (the driver's
// swapchain then); a real GPU driver keeps the swapchain.
bool wants_host_present(const Adapter& adapter, int window_depth);

}  // namespace kivra::gpu::vk
