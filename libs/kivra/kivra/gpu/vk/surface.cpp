#include "kivra/gpu/vk/surface.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <vector>
#include <string>

#include "base/panic.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/gpu/vk/state.hpp"

// Xlib's types for the surface's creation only; its macros would clash with our names.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
// The Wayland surface's creation names the client library's objects only as pointers.
#include <vulkan/vulkan_wayland.h>
#undef Bool
#undef Status
#undef None
// The Wayland surface's creation names the compositor's objects by pointer only: no Wayland header.
#include <vulkan/vulkan_wayland.h>

namespace kivra::gpu::vk {

struct SurfaceState {
  std::shared_ptr<InstanceState> instance;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::function<bool()> visible;
  bool visual_alpha = false;  // the window's visual has an alpha channel (depth 32)
  bool wayland = false;

  std::mutex mutex;
  std::shared_ptr<DeviceState> device;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<TextureState>> images;
  std::vector<bool> presented_before;
  std::vector<VkSemaphore> ready;  // per image: its rendering is done, it may be presented
  VkFence acquired = VK_NULL_HANDLE;
  std::uint32_t requested = 0;
  // An acquire whose fence did not signal within its time: the fence is still in use, and the
  // image it acquired (of `pending_swapchain`) comes with it.
  bool fence_pending = false;
  std::uint32_t pending_index = 0;
  VkSwapchainKHR pending_swapchain = VK_NULL_HANDLE;
  // The last present was answered out of date or suboptimal: the next acquire says so.
  bool reconfigure = false;
  Surface::Script script;
  std::shared_ptr<PresentObserver> observer;

  void destroy_swapchain() {
    if (!device) return;
    vkDeviceWaitIdle(device->device);
    for (auto semaphore : ready) vkDestroySemaphore(device->device, semaphore, nullptr);
    ready.clear();
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device->device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    images.clear();
    presented_before.clear();
  }
  ~SurfaceState() {
    destroy_swapchain();
    if (device && acquired != VK_NULL_HANDLE) vkDestroyFence(device->device, acquired, nullptr);
    vkDestroySurfaceKHR(instance->instance, surface, nullptr);
  }
};

struct OutputState {
  std::shared_ptr<SurfaceState> surface;
  std::uint32_t index = 0;
};

namespace {

constexpr std::uint64_t kAcquireTimeoutNs = 1'000'000'000;

std::optional<TextureFormat> format_of(VkFormat format) {
  switch (format) {
    case VK_FORMAT_B8G8R8A8_UNORM: return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB: return TextureFormat::Bgra8UnormSrgb;
    case VK_FORMAT_R8G8B8A8_UNORM: return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB: return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_R16G16B16A16_SFLOAT: return TextureFormat::Rgba16Float;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return TextureFormat::Rgb10a2Unorm;
    default: return std::nullopt;
  }
}

VkPhysicalDevice physical_of(const gpu::Adapter& adapter) {
  const auto* ours = dynamic_cast<const Adapter*>(&adapter);
  if (ours == nullptr || !ours->state) base::fatal("Kivra's Vulkan backend needs a Vulkan adapter");
  return ours->state->physical;
}

VkPresentModeKHR present_mode(PresentMode mode, const std::vector<VkPresentModeKHR>& offered, bool wayland) {
  auto has = [&](VkPresentModeKHR m) { return std::find(offered.begin(), offered.end(), m) != offered.end(); };
  switch (mode) {
    case PresentMode::AutoVsync:
      // A Wayland compositor never tears, and FIFO there makes the present wait inside the driver
      // for the frame callback of the one before, which a compositor sends only while the surface
      // is drawn: a surface hidden, unmapped or off every output would hold the presenting thread
      // for good. Mailbox keeps the compositor's pacing without that wait; the loop paces itself.
      if (wayland && has(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
      return VK_PRESENT_MODE_FIFO_KHR;
    case PresentMode::Fifo: return VK_PRESENT_MODE_FIFO_KHR;
    case PresentMode::FifoRelaxed: return has(VK_PRESENT_MODE_FIFO_RELAXED_KHR) ? VK_PRESENT_MODE_FIFO_RELAXED_KHR
                                                                                : VK_PRESENT_MODE_FIFO_KHR;
    case PresentMode::AutoNoVsync:
    case PresentMode::Immediate:
      if (has(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
      return has(VK_PRESENT_MODE_MAILBOX_KHR) ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_FIFO_KHR;
    case PresentMode::Mailbox:
      return has(VK_PRESENT_MODE_MAILBOX_KHR) ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_FIFO_KHR;
  }
  return VK_PRESENT_MODE_FIFO_KHR;
}

VkCompositeAlphaFlagBitsKHR composite(CompositeAlphaMode mode, VkCompositeAlphaFlagsKHR offered) {
  VkCompositeAlphaFlagBitsKHR wanted = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  switch (mode) {
    case CompositeAlphaMode::PreMultiplied: wanted = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR; break;
    case CompositeAlphaMode::PostMultiplied: wanted = VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR; break;
    case CompositeAlphaMode::Inherit: wanted = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR; break;
    default: break;
  }
  if (offered & wanted) return wanted;
  for (auto bit : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                   VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
    if (offered & bit) return bit;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cb, &dependency);
}

}  // namespace

Surface Surface::create_xlib(const Instance& instance, void* display, unsigned long window,
                             std::function<bool()> visible) {
  if (!instance.state->xlib_surface) base::fatal("Kivra's Vulkan backend needs VK_KHR_xlib_surface");
  auto state = std::make_shared<SurfaceState>();
  state->instance = instance.state;
  state->visible = std::move(visible);
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = static_cast<Display*>(display);
  info.window = window;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(info.dpy, window, &attributes) != 0) state->visual_alpha = attributes.depth == 32;
  check(vkCreateXlibSurfaceKHR(instance.state->instance, &info, nullptr, &state->surface), "a Vulkan surface");
  Surface surface;
  surface.state = std::move(state);
  return surface;
}

Surface Surface::create_wayland(const Instance& instance, void* display, void* surface, std::function<bool()> visible) {
  if (!instance.state->wayland_surface) base::fatal("Kivra's Vulkan backend needs VK_KHR_wayland_surface");
  auto state = std::make_shared<SurfaceState>();
  state->instance = instance.state;
  state->visible = std::move(visible);
  state->wayland = true;
  VkWaylandSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
  info.display = static_cast<wl_display*>(display);
  info.surface = static_cast<wl_surface*>(surface);
  // A Wayland surface composites its alpha: the window's opaque region, not its format, says
  // what shows through.
  state->visual_alpha = true;
  check(vkCreateWaylandSurfaceKHR(instance.state->instance, &info, nullptr, &state->surface), "a Vulkan surface");
  Surface made;
  made.state = std::move(state);
  return made;
}

SurfaceCapabilities Surface::get_capabilities(const gpu::Adapter& adapter) {
  const VkPhysicalDevice physical = physical_of(adapter);
  SurfaceCapabilities out;
  out.usages = 0;
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(physical, dynamic_cast<const Adapter&>(adapter).state->family, state->surface,
                                       &supported);
  if (!supported) return out;
  std::uint32_t count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, state->surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, state->surface, &count, formats.data());
  for (const auto& format : formats) {
    if (format.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
    if (auto ours = format_of(format.format)) out.formats.push_back(*ours);
  }
  vkGetPhysicalDeviceSurfacePresentModesKHR(physical, state->surface, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(physical, state->surface, &count, modes.data());
  for (auto mode : modes) {
    if (mode == VK_PRESENT_MODE_FIFO_KHR) out.present_modes.push_back(PresentMode::Fifo);
    if (mode == VK_PRESENT_MODE_FIFO_RELAXED_KHR) out.present_modes.push_back(PresentMode::FifoRelaxed);
    if (mode == VK_PRESENT_MODE_IMMEDIATE_KHR) out.present_modes.push_back(PresentMode::Immediate);
    if (mode == VK_PRESENT_MODE_MAILBOX_KHR) out.present_modes.push_back(PresentMode::Mailbox);
  }
  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, state->surface, &caps);
  if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) out.alpha_modes.push_back(CompositeAlphaMode::Opaque);
  // A window without alpha in its visual composites nothing of the image's alpha, whatever the
  // driver offers: offering more would draw "transparent" pixels that show as black.
  if (!state->visual_alpha) {
    if (out.alpha_modes.empty()) out.alpha_modes.push_back(CompositeAlphaMode::Opaque);
    caps.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  }
  if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) {
    out.alpha_modes.push_back(CompositeAlphaMode::PreMultiplied);
  }
  if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR) {
    out.alpha_modes.push_back(CompositeAlphaMode::PostMultiplied);
  }
  if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) out.alpha_modes.push_back(CompositeAlphaMode::Inherit);
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) out.usages |= usage::RENDER_ATTACHMENT;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) out.usages |= usage::COPY_SRC;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) out.usages |= usage::COPY_DST;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT) out.usages |= usage::TEXTURE_BINDING;
  return out;
}

std::optional<SurfaceConfiguration> Surface::get_default_config(const gpu::Adapter& adapter, std::uint32_t width,
                                                                 std::uint32_t height) {
  const auto caps = get_capabilities(adapter);
  if (caps.formats.empty()) return std::nullopt;
  SurfaceConfiguration config;
  config.format = caps.formats.front();
  config.width = width;
  config.height = height;
  config.present_mode = PresentMode::Fifo;
  config.alpha_mode = CompositeAlphaMode::Auto;
  return config;
}

void Surface::configure(gpu::Device& device, const SurfaceConfiguration& config) {
  auto* ours = dynamic_cast<Device*>(&device);
  if (ours == nullptr || !ours->state) base::fatal("Kivra's Vulkan backend needs a Vulkan device");
  if (config.color_space != ColorSpace::Srgb) refuse("surface color space " + std::string(name(config.color_space)));
  const auto& d = ours->state;
  const std::lock_guard lock(state->mutex);
  if (state->device && state->device != d) state->destroy_swapchain();
  state->device = d;
  state->reconfigure = false;
  if (state->acquired == VK_NULL_HANDLE) {
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    check(vkCreateFence(d->device, &fence, nullptr, &state->acquired), "a Vulkan fence");
  }
  const VkPhysicalDevice physical = d->adapter->physical;
  // A window whose display went away answers these as a device that cannot present to it would:
  // both reach the caller's error scope, which decides whether the program can go on.
  VkBool32 supported = VK_FALSE;
  const VkResult support = vkGetPhysicalDeviceSurfaceSupportKHR(physical, d->adapter->family, state->surface, &supported);
  if (support != VK_SUCCESS || !supported) {
    d->report(ErrorFilter::Validation, "Kivra's Vulkan backend needs a device that can present to the window");
    return;
  }
  VkSurfaceCapabilitiesKHR caps{};
  if (const VkResult got = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, state->surface, &caps); got != VK_SUCCESS) {
    d->report(ErrorFilter::Validation, "the window's surface capabilities: VkResult " + std::to_string(static_cast<int>(got)));
    return;
  }
  std::uint32_t count = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(physical, state->surface, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(physical, state->surface, &count, modes.data());

  // Latency 1 gives two images, 2 or more three.
  std::uint32_t images = config.desired_maximum_frame_latency <= 1 ? 2 : 3;
  state->requested = images;
  images = std::max(images, caps.minImageCount);
  if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);

  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = state->surface;
  info.minImageCount = images;
  info.imageFormat = vk_format(config.format);
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = {std::clamp(config.width, caps.minImageExtent.width, caps.maxImageExtent.width),
                      std::clamp(config.height, caps.minImageExtent.height, caps.maxImageExtent.height)};
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (config.usage & usage::COPY_SRC) info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (config.usage & usage::COPY_DST) info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (config.usage & usage::TEXTURE_BINDING) info.imageUsage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = composite(config.alpha_mode, caps.supportedCompositeAlpha);
  info.presentMode = present_mode(config.present_mode, modes, state->wayland);
  info.clipped = VK_TRUE;
  const VkSwapchainKHR old = state->swapchain;
  info.oldSwapchain = old;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  // A lost surface (or one another swapchain holds) keeps the old swapchain, which stays valid.
  if (const VkResult made = vkCreateSwapchainKHR(d->device, &info, nullptr, &swapchain); made != VK_SUCCESS) {
    d->report(ErrorFilter::Validation, "a Vulkan swapchain: VkResult " + std::to_string(static_cast<int>(made)));
    return;
  }
  state->destroy_swapchain();
  state->swapchain = swapchain;

  vkGetSwapchainImagesKHR(d->device, swapchain, &count, nullptr);
  std::vector<VkImage> handles(count);
  vkGetSwapchainImagesKHR(d->device, swapchain, &count, handles.data());
  for (VkImage image : handles) {
    auto texture = std::make_shared<TextureState>();
    texture->device = d;
    texture->image = image;
    texture->format = config.format;
    texture->size = {info.imageExtent.width, info.imageExtent.height, 1};
    texture->usage = config.usage;
    texture->borrowed = true;
    texture->drawable = true;
    state->images.push_back(std::move(texture));
    state->presented_before.push_back(false);
    VkSemaphoreCreateInfo semaphore{};
    semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore ready = VK_NULL_HANDLE;
    check(vkCreateSemaphore(d->device, &semaphore, nullptr, &ready), "a Vulkan semaphore");
    state->ready.push_back(ready);
  }
}

namespace {

// An acquired image, moved into the general layout for the frame's work.
SurfaceTexture acquired_texture(const std::shared_ptr<SurfaceState>& state, const std::shared_ptr<DeviceState>& device,
                                std::uint32_t index) {
  SurfaceTexture out;
  const std::lock_guard lock(state->mutex);
  auto texture = state->images[index];
  {
    // Into the general layout, before the work that draws into it.
    const std::lock_guard device_lock(device->mutex);
    auto& uploads = device->uploads_locked();
    image_barrier(uploads.commands->cb, texture->image,
                  state->presented_before[index] ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_GENERAL);
  }
  out.status = SurfaceTexture::Status::Good;
  out.texture = Texture{texture};
  out.output = std::make_shared<OutputState>(OutputState{state, index});
  if (state->observer) out.present_id = state->observer->handed_out();
  return out;
}

}  // namespace

std::uint32_t Surface::requested_image_count() const {
  const std::lock_guard lock(state->mutex);
  return state->requested;
}

std::uint32_t Surface::image_count() const {
  const std::lock_guard lock(state->mutex);
  return static_cast<std::uint32_t>(state->images.size());
}

SurfaceTexture Surface::get_current_texture() {
  SurfaceTexture out;
  if (state->visible && !state->visible()) {
    out.status = SurfaceTexture::Status::Occluded;
    return out;
  }
  std::shared_ptr<DeviceState> device;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  {
    const std::lock_guard lock(state->mutex);
    device = state->device;
    swapchain = state->swapchain;
  }
  if (!device || swapchain == VK_NULL_HANDLE) return out;
  // At most two presented frames in flight: the third acquisition waits for the oldest.
  std::optional<std::uint64_t> oldest;
  {
    const std::lock_guard lock(device->mutex);
    if (device->presented.size() >= 2) {
      oldest = device->presented.front();
      device->presented.pop_front();
    }
  }
  if (oldest && device->completed() < *oldest) device->wait(*oldest, 1000);

  {
    const std::lock_guard lock(state->mutex);
    if (std::exchange(state->reconfigure, false)) {
      out.status = SurfaceTexture::Status::Outdated;
      return out;
    }
  }
  std::uint32_t index = 0;
  if (state->fence_pending) {
    // The image of an earlier acquire whose fence was late: wait for it again, as long.
    if (vkWaitForFences(device->device, 1, &state->acquired, VK_TRUE, kAcquireTimeoutNs) != VK_SUCCESS) return out;
    vkResetFences(device->device, 1, &state->acquired);
    state->fence_pending = false;
    if (state->pending_swapchain == swapchain) {
      index = state->pending_index;
      return acquired_texture(state, device, index);
    }
  }
  VkResult result = VK_SUCCESS;
  {
    const std::lock_guard lock(state->mutex);
    if (!state->script.acquire.empty()) {
      result = static_cast<VkResult>(state->script.acquire.front());
      state->script.acquire.erase(state->script.acquire.begin());
      state->script.acquire_timeouts.push_back(kAcquireTimeoutNs);
    }
  }
  // A server that never releases an image must not hang the main thread: 1 s, then Timeout.
  if (result == VK_SUCCESS) {
    result = vkAcquireNextImageKHR(device->device, swapchain, kAcquireTimeoutNs, VK_NULL_HANDLE, state->acquired, &index);
  }
  if (result == VK_ERROR_OUT_OF_DATE_KHR) {
    out.status = SurfaceTexture::Status::Outdated;
    return out;
  }
  if (result == VK_ERROR_SURFACE_LOST_KHR) {
    out.status = SurfaceTexture::Status::Lost;
    return out;
  }
  if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
    out.status = SurfaceTexture::Status::Timeout;
    return out;
  }
  if (vkWaitForFences(device->device, 1, &state->acquired, VK_TRUE, kAcquireTimeoutNs) != VK_SUCCESS) {
    state->fence_pending = true;
    state->pending_index = index;
    state->pending_swapchain = swapchain;
    return out;
  }
  vkResetFences(device->device, 1, &state->acquired);
  return acquired_texture(state, device, index);
}

void discard(const Queue& queue, SurfaceTexture& texture) { (void)present(queue, texture); }

void Surface::observe_presents(std::shared_ptr<PresentObserver> observer) {
  const std::lock_guard lock(state->mutex);
  state->observer = std::move(observer);
}

void Surface::script(Script script) {
  const std::lock_guard lock(state->mutex);
  state->script = std::move(script);
}

Surface::Script Surface::script() const {
  const std::lock_guard lock(state->mutex);
  return state->script;
}

namespace {

// Main thread only, as the presents that run it.
std::function<void()>& present_wait() {
  static std::function<void()> work;
  return work;
}

// A CPU device draws the frame on its own threads, and its present blocks until they are done:
// a frame of a loaded machine holds the main thread there for most of its time. The wait is
// taken here in short turns instead, with the installed work between them. A real GPU presents
// without waiting for the frame, and is left to do so.
void serve_while_drawing(const DeviceState& device, std::uint64_t value) {
  const auto& work = present_wait();
  if (!work || !device.adapter || device.adapter->properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) return;
  while (!device.wait(value, 4)) work();
}

}  // namespace

void set_present_wait(std::function<void()> work) { present_wait() = std::move(work); }

bool incremental_present(const Device& device) { return device.state && device.state->incremental_present; }

SurfaceTexture::Status present(const Queue& queue, SurfaceTexture& texture,
                               std::optional<std::span<const std::array<std::uint32_t, 4>>> changed) {
  if (!texture.output) return SurfaceTexture::Status::Outdated;
  auto& surface = *texture.output->surface;
  const std::uint32_t index = texture.output->index;
  auto& device = *queue.state;
  const std::lock_guard surface_lock(surface.mutex);
  const std::lock_guard lock(device.mutex);
  device.flush_uploads_locked();
  device.commit_held_locked();
  // An empty frame still presents: a command buffer that only hands the image over.
  auto commands = begin_commands(queue.state);
  full_barrier(commands->cb);
  image_barrier(commands->cb, surface.images[index]->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  check(vkEndCommandBuffer(commands->cb), "a Vulkan command buffer");
  const VkCommandBuffer cb = commands->cb;
  const std::uint64_t value = device.submit_locked(cb, KeepList{std::move(commands), surface.images[index]},
                                                   surface.ready[index]);
  serve_while_drawing(device, value);
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &surface.ready[index];
  info.swapchainCount = 1;
  info.pSwapchains = &surface.swapchain;
  info.pImageIndices = &index;
  // The areas that changed, cut to the image; none at all says the image is unchanged.
  std::vector<VkRectLayerKHR> rects;
  VkPresentRegionKHR region{};
  VkPresentRegionsKHR regions{};
  if (changed && device.incremental_present) {
    const Extent3d extent = surface.images[index]->size;
    for (const auto& a : *changed) {
      const std::uint32_t x = std::min(a[0], extent.width);
      const std::uint32_t y = std::min(a[1], extent.height);
      const std::uint32_t w = std::min(a[2], extent.width - x);
      const std::uint32_t h = std::min(a[3], extent.height - y);
      if (w > 0 && h > 0) rects.push_back({{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {w, h}, 0});
    }
    region.rectangleCount = static_cast<std::uint32_t>(rects.size());
    region.pRectangles = rects.data();
    regions.sType = VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR;
    regions.swapchainCount = 1;
    regions.pRegions = &region;
    info.pNext = &regions;
  }
  VkResult result = VK_SUCCESS;
  if (!surface.script.present.empty()) {
    result = static_cast<VkResult>(surface.script.present.front());
    surface.script.present.erase(surface.script.present.begin());
  }
  // A scripted failure still hands the image back, so that the swapchain is not starved.
  const VkResult real = vkQueuePresentKHR(device.queue, &info);
  if (result == VK_SUCCESS) result = real;
  device.presented.push_back(value);
  texture.output.reset();
  // The nearest to a presentation time Vulkan on X11 gives: when the present was handed over.
  if (surface.observer && texture.present_id != 0) {
    const bool shown = result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
    surface.observer->presented(texture.present_id, shown ? monotonic_seconds() : 0.0);
  }
  if (result == VK_SUCCESS) {
    surface.presented_before[index] = true;
    return SurfaceTexture::Status::Good;
  }
  if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR) {
    surface.reconfigure = true;
    return SurfaceTexture::Status::Outdated;
  }
  return SurfaceTexture::Status::Lost;
}

}  // namespace kivra::gpu::vk
