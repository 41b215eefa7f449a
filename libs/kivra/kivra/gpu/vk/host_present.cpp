#include "kivra/gpu/vk/host_present.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/panic.hpp"
#include "kivra/gpu/vk/encoder.hpp"

// Xlib for the puts only; its macros would clash with our names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Bool
#undef Status
#undef None

namespace kivra::gpu::vk {

struct HostPresentImage {
  Texture texture;
  Buffer readback;
};

struct HostPresentState {
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  std::function<bool()> visible;
  std::shared_ptr<DeviceState> device;
  SurfaceConfiguration config;
  std::vector<HostPresentImage> ring;
  std::uint32_t next = 0;
  std::uint32_t row_bytes = 0;  // padded, as copies out of a texture want
  std::vector<std::uint32_t> last;  // the last frame, ARGB, unpadded
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  // MIT-SHM: a segment of the last frame's size, attached to the server; dropped for good once
  // the server refused it.
  Puts puts = Puts::shared_memory;
  XShmSegmentInfo shm{};
  XImage* shm_image = nullptr;
  bool shm_refused = false;
  bool last_put_shared = false;
  std::shared_ptr<PresentObserver> observer;
  HostPresentSurface::FrameHook on_frame;
  int depth = 32;  // the window's visual's

  void drop_shm() {
    if (shm_image == nullptr) return;
    XShmDetach(display, &shm);
    XSync(display, False);
    shm_image->data = nullptr;  // the segment's, not the image's to free
    XDestroyImage(shm_image);
    shm_image = nullptr;
    shmdt(shm.shmaddr);
    shm = XShmSegmentInfo{};
  }
  ~HostPresentState() {
    drop_shm();
    if (gc != nullptr) XFreeGC(display, gc);
  }
};

namespace {

std::uint32_t padded_row(std::uint32_t width) { return (width * 4 + 255) / 256 * 256; }

// Set by the error handler while a segment is attached: a remote server cannot map our memory.
bool shm_attach_failed = false;
int note_attach_error(Display*, XErrorEvent*) {
  shm_attach_failed = true;
  return 0;
}

// A segment of the last frame's size, attached to the server; false when shared memory is
// unavailable here, which then holds for the rest of the surface's life.
bool ensure_shm(HostPresentState& s) {
  if (s.puts != Puts::shared_memory || s.shm_refused) return false;
  if (s.shm_image != nullptr && static_cast<std::uint32_t>(s.shm_image->width) == s.last_width &&
      static_cast<std::uint32_t>(s.shm_image->height) == s.last_height) {
    return true;
  }
  s.drop_shm();
  XWindowAttributes attributes{};
  if (XShmQueryExtension(s.display) == 0 || XGetWindowAttributes(s.display, s.window, &attributes) == 0) {
    s.shm_refused = true;
    return false;
  }
  XImage* image = XShmCreateImage(s.display, attributes.visual, attributes.depth, ZPixmap, nullptr, &s.shm, s.last_width,
                                  s.last_height);
  // The frame is kept as little-endian ARGB words; a server of another layout gets plain puts.
  if (image == nullptr || image->byte_order != LSBFirst || image->bits_per_pixel != 32) {
    if (image != nullptr) XDestroyImage(image);
    s.shm_refused = true;
    return false;
  }
  const int id = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (id < 0) {
    XDestroyImage(image);
    s.shm_refused = true;
    return false;
  }
  s.shm.shmid = id;
  s.shm.shmaddr = image->data = static_cast<char*>(shmat(id, nullptr, 0));
  s.shm.readOnly = False;
  if (s.shm.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    image->data = nullptr;
    XDestroyImage(image);
    s.shm = XShmSegmentInfo{};
    s.shm_refused = true;
    return false;
  }
  // The attach is answered asynchronously: synced under an error handler of our own.
  XSync(s.display, False);
  shm_attach_failed = false;
  auto* previous = XSetErrorHandler(note_attach_error);
  const bool attached = XShmAttach(s.display, &s.shm) != 0;
  XSync(s.display, False);
  XSetErrorHandler(previous);
  // Marked for removal now: it goes once both sides have let go, even after a crash.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached || shm_attach_failed) {
    shmdt(s.shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    s.shm = XShmSegmentInfo{};
    s.shm_refused = true;
    return false;
  }
  s.shm_image = image;
  return true;
}

void put(HostPresentState& s) {
  if (s.last.empty() || s.display == nullptr) return;
  if (ensure_shm(s)) {
    for (std::uint32_t y = 0; y < s.last_height; ++y) {
      std::memcpy(s.shm_image->data + static_cast<std::size_t>(y) * s.shm_image->bytes_per_line,
                  s.last.data() + static_cast<std::size_t>(y) * s.last_width, s.last_width * 4);
    }
    XShmPutImage(s.display, s.window, s.gc, s.shm_image, 0, 0, 0, 0, s.last_width, s.last_height, False);
    // The server reads the segment while it puts: the next frame waits until it has.
    XSync(s.display, False);
    s.last_put_shared = true;
    return;
  }
  XImage image{};
  image.width = static_cast<int>(s.last_width);
  image.height = static_cast<int>(s.last_height);
  image.format = ZPixmap;
  image.data = reinterpret_cast<char*>(s.last.data());
  image.byte_order = LSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = LSBFirst;
  image.bitmap_pad = 32;
  image.depth = s.depth;
  image.bytes_per_line = static_cast<int>(s.last_width * 4);
  image.bits_per_pixel = 32;
  image.red_mask = 0xff0000;
  image.green_mask = 0x00ff00;
  image.blue_mask = 0x0000ff;
  if (XInitImage(&image) == 0) return;
  XPutImage(s.display, s.window, s.gc, &image, 0, 0, 0, 0, s.last_width, s.last_height);
  XFlush(s.display);
  s.last_put_shared = false;
}

}  // namespace

HostPresentSurface HostPresentSurface::create_xlib(void* display, unsigned long window, std::function<bool()> visible,
                                                   Puts puts) {
  auto state = std::make_shared<HostPresentState>();
  state->puts = puts;
  state->display = static_cast<Display*>(display);
  state->window = window;
  state->visible = std::move(visible);
  state->gc = XCreateGC(state->display, window, 0, nullptr);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(state->display, window, &attributes) != 0) state->depth = attributes.depth;
  HostPresentSurface surface;
  surface.state = std::move(state);
  return surface;
}

SurfaceCapabilities HostPresentSurface::get_capabilities(const gpu::Adapter&) {
  SurfaceCapabilities caps;
  caps.formats = {TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb};
  caps.present_modes = {PresentMode::Fifo, PresentMode::Immediate};
  caps.alpha_modes = {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied};
  caps.usages = usage::RENDER_ATTACHMENT | usage::COPY_SRC | usage::COPY_DST;
  return caps;
}

std::optional<SurfaceConfiguration> HostPresentSurface::get_default_config(const gpu::Adapter&, std::uint32_t width,
                                                                           std::uint32_t height) {
  SurfaceConfiguration config;
  config.format = TextureFormat::Bgra8Unorm;
  config.width = width;
  config.height = height;
  config.present_mode = PresentMode::Fifo;
  config.alpha_mode = CompositeAlphaMode::Opaque;
  return config;
}

void HostPresentSurface::configure(gpu::Device& device, const SurfaceConfiguration& config) {
  auto* ours = dynamic_cast<Device*>(&device);
  if (ours == nullptr || !ours->state) base::fatal("Kivra's Vulkan backend needs a Vulkan device");
  if (config.format != TextureFormat::Bgra8Unorm && config.format != TextureFormat::Bgra8UnormSrgb) {
    refuse("host-present surface format " + std::string(name(config.format)));
  }
  auto& s = *state;
  s.device = ours->state;
  s.config = config;
  s.config.width = std::max<std::uint32_t>(config.width, 1);
  s.config.height = std::max<std::uint32_t>(config.height, 1);
  s.row_bytes = padded_row(s.config.width);
  s.ring.clear();
  s.next = 0;
  const std::uint32_t count = std::max<std::uint32_t>(config.desired_maximum_frame_latency, 1) + 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    TextureDescriptor texture;
    texture.label = "host-present image";
    texture.size = {s.config.width, s.config.height, 1};
    texture.format = s.config.format;
    texture.usage = usage::RENDER_ATTACHMENT | usage::COPY_SRC | usage::COPY_DST;
    texture.view_formats = config.view_formats;
    BufferDescriptor buffer;
    buffer.label = "host-present readback";
    buffer.size = static_cast<std::uint64_t>(s.row_bytes) * s.config.height;
    buffer.usage = buffer_usage::MAP_READ | buffer_usage::COPY_DST;
    s.ring.push_back(HostPresentImage{ours->create_texture(texture), ours->create_buffer(buffer)});
  }
}

SurfaceTexture HostPresentSurface::get_current_texture() {
  auto& s = *state;
  SurfaceTexture out;
  if (s.visible && !s.visible()) {
    out.status = SurfaceTexture::Status::Occluded;
    return out;
  }
  XWindowAttributes attributes{};
  if (s.ring.empty() || XGetWindowAttributes(s.display, s.window, &attributes) == 0 ||
      static_cast<std::uint32_t>(attributes.width) != s.config.width ||
      static_cast<std::uint32_t>(attributes.height) != s.config.height) {
    out.status = SurfaceTexture::Status::Outdated;
    return out;
  }
  out.status = SurfaceTexture::Status::Good;
  out.texture = s.ring[s.next].texture;
  if (s.observer) out.present_id = s.observer->handed_out();
  return out;
}

void HostPresentSurface::observe_presents(std::shared_ptr<PresentObserver> observer) {
  state->observer = std::move(observer);
}

void HostPresentSurface::present(const Queue& queue, SurfaceTexture& texture) {
  auto& s = *state;
  // The image's put is its present; a frame that never reached it reports no time.
  const auto report = [&](bool put) {
    if (s.observer && texture.present_id != 0) s.observer->presented(texture.present_id, put ? monotonic_seconds() : 0.0);
  };
  if (texture.status != SurfaceTexture::Status::Good || !texture.texture || s.ring.empty()) {
    report(false);
    return;
  }
  auto& image = s.ring[s.next];
  s.next = (s.next + 1) % static_cast<std::uint32_t>(s.ring.size());
  Device device(s.device);
  auto encoder = device.create_command_encoder("host-present copy");
  TexelCopyBufferLayout layout;
  layout.bytes_per_row = s.row_bytes;
  encoder.copy_texture_to_buffer(image.texture, 0, {}, image.readback, layout, {s.config.width, s.config.height, 1});
  queue.submit({encoder.finish()});
  bool mapped = false;
  image.readback.map_async(MapMode::Read, [&](bool ok) { mapped = ok; });
  // The put waits for the frame's work on the timeline; a CPU device has it done at once.
  (void)device.poll(true);
  if (!mapped) {
    report(false);
    return;
  }
  const auto bytes = image.readback.mapped_range(0, image.readback.size());
  s.last_width = s.config.width;
  s.last_height = s.config.height;
  s.last.resize(static_cast<std::size_t>(s.last_width) * s.last_height);
  const bool opaque = s.config.alpha_mode == CompositeAlphaMode::Opaque;
  for (std::uint32_t y = 0; y < s.last_height; ++y) {
    auto* row = s.last.data() + static_cast<std::size_t>(y) * s.last_width;
    std::memcpy(row, bytes.data() + static_cast<std::size_t>(y) * s.row_bytes, s.last_width * 4);
    if (opaque) {
      for (std::uint32_t x = 0; x < s.last_width; ++x) row[x] |= 0xff000000u;
    }
  }
  image.readback.unmap();
  texture.texture.reset();
  if (s.on_frame) s.on_frame(s.last.data(), s.last_width, s.last_height);
  put(s);
  report(true);
}

void HostPresentSurface::on_frame(FrameHook hook) { state->on_frame = std::move(hook); }

bool HostPresentSurface::put_again() {
  if (state->last.empty()) return false;
  put(*state);
  return true;
}

bool HostPresentSurface::put_through_shared_memory() const { return state->last_put_shared; }

std::uint32_t HostPresentSurface::ring_size() const { return static_cast<std::uint32_t>(state->ring.size()); }

bool wants_host_present(const Adapter& adapter, int window_depth) {
  return window_depth == 32 && adapter.info().device_type == DeviceType::Cpu;
}

}  // namespace kivra::gpu::vk
