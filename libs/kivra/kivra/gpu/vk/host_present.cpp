#include "kivra/gpu/vk/host_present.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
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
  // The last frame, ARGB, unpadded: in the shared segment while there is one, else here.
  std::vector<std::uint32_t> last;
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  // Whether the kept frame is the last one presented at the configured size and alpha, so that
  // a present may copy and put only what changed since.
  bool kept = false;
  std::uint64_t put_pixels = 0;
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
  // The frame is kept as little-endian ARGB words, row after row; a server of another layout gets
  // plain puts.
  if (image == nullptr || image->byte_order != LSBFirst || image->bits_per_pixel != 32 ||
      static_cast<std::uint32_t>(image->bytes_per_line) != s.last_width * 4) {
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
  // The segment now holds the kept frame: what the vector held moves in, and the vector goes.
  if (s.last.size() == static_cast<std::size_t>(s.last_width) * s.last_height) {
    std::memcpy(image->data, s.last.data(), s.last.size() * 4);
  } else {
    s.kept = false;
  }
  s.last = {};
  return true;
}

// The kept frame's pixels at its size, in the segment or the vector, which is made to fit.
std::uint32_t* kept_pixels(HostPresentState& s) {
  if (ensure_shm(s)) return reinterpret_cast<std::uint32_t*>(s.shm_image->data);
  const std::size_t count = static_cast<std::size_t>(s.last_width) * s.last_height;
  if (s.last.size() != count) {
    s.last.assign(count, 0);
    s.kept = false;
  }
  return s.last.data();
}

using Area = HostPresentSurface::Area;

// Puts the areas of the kept frame into the window.
void put(HostPresentState& s, std::span<const Area> areas) {
  if (s.display == nullptr || s.last_width == 0 || s.last_height == 0) return;
  if (s.shm_image != nullptr) {
    for (const auto& a : areas) {
      XShmPutImage(s.display, s.window, s.gc, s.shm_image, static_cast<int>(a[0]), static_cast<int>(a[1]),
                   static_cast<int>(a[0]), static_cast<int>(a[1]), a[2], a[3], False);
    }
    // The server reads the segment while it puts: the next frame writes into it once it has.
    XSync(s.display, False);
    s.last_put_shared = true;
    return;
  }
  if (s.last.empty()) return;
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
  for (const auto& a : areas) {
    XPutImage(s.display, s.window, s.gc, &image, static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[0]),
              static_cast<int>(a[1]), a[2], a[3]);
  }
  XFlush(s.display);
  s.last_put_shared = false;
}

// The areas of a frame of this size that a present copies and puts: the changed ones cut to the
// frame, or all of it. Overlapping areas are copied twice, which gives the same pixels.
std::vector<Area> areas_to_put(const HostPresentState& s, std::optional<std::span<const Area>> changed) {
  const std::uint32_t width = s.config.width;
  const std::uint32_t height = s.config.height;
  if (!changed || !s.kept) return {{0, 0, width, height}};
  std::vector<Area> out;
  std::uint64_t pixels = 0;
  for (const auto& a : *changed) {
    const std::uint32_t x0 = std::min(a[0], width);
    const std::uint32_t y0 = std::min(a[1], height);
    const std::uint32_t x1 = std::min<std::uint64_t>(std::uint64_t{a[0]} + a[2], width);
    const std::uint32_t y1 = std::min<std::uint64_t>(std::uint64_t{a[1]} + a[3], height);
    if (x1 <= x0 || y1 <= y0) continue;
    out.push_back({x0, y0, x1 - x0, y1 - y0});
    pixels += std::uint64_t{x1 - x0} * (y1 - y0);
  }
  // Areas that cover most of the frame go as one.
  if (pixels >= std::uint64_t{width} * height) return {{0, 0, width, height}};
  return out;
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
  // The kept frame stays what the window shows: a present after this one may build on it, unless
  // its alpha was put another way (a new size is seen at the present).
  if (config.alpha_mode != s.config.alpha_mode) s.kept = false;
  s.device = ours->state;
  s.config = config;
  s.config.width = std::max<std::uint32_t>(config.width, 1);
  s.config.height = std::max<std::uint32_t>(config.height, 1);
  s.row_bytes = padded_row(s.config.width);
  s.ring.clear();
  s.next = 0;
  // A present waits for its frame before it puts it, so one image serves every frame: the
  // renderer then gives it only what changed since the frame before.
  const std::uint32_t count = 1;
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

void HostPresentSurface::present(const Queue& queue, SurfaceTexture& texture,
                                 std::optional<std::span<const Area>> changed) {
  auto& s = *state;
  // The image's put is its present; a frame that never reached it reports no time.
  const auto report = [&](bool put) {
    if (s.observer && texture.present_id != 0) s.observer->presented(texture.present_id, put ? monotonic_seconds() : 0.0);
  };
  s.put_pixels = 0;
  if (texture.status != SurfaceTexture::Status::Good || !texture.texture || s.ring.empty()) {
    s.kept = false;
    report(false);
    return;
  }
  auto& image = s.ring[s.next];
  s.next = (s.next + 1) % static_cast<std::uint32_t>(s.ring.size());
  if (s.last_width != s.config.width || s.last_height != s.config.height) {
    s.last_width = s.config.width;
    s.last_height = s.config.height;
    s.kept = false;
  }
  std::uint32_t* kept = kept_pixels(s);
  const auto areas = areas_to_put(s, changed);
  if (areas.empty()) {
    // Nothing changed: the window shows this frame already.
    texture.texture.reset();
    report(true);
    return;
  }
  Device device(s.device);
  auto encoder = device.create_command_encoder("host-present copy");
  for (const auto& a : areas) {
    TexelCopyBufferLayout layout;
    layout.offset = std::uint64_t{a[1]} * s.row_bytes + std::uint64_t{a[0]} * 4;
    layout.bytes_per_row = s.row_bytes;
    encoder.copy_texture_to_buffer(image.texture, 0, {a[0], a[1], 0}, image.readback, layout, {a[2], a[3], 1});
  }
  queue.submit({encoder.finish()});
  bool mapped = false;
  image.readback.map_async(MapMode::Read, [&](bool ok) { mapped = ok; });
  // The put waits for the frame's work on the timeline; a CPU device has it done at once.
  (void)device.poll(true);
  if (!mapped) {
    s.kept = false;
    report(false);
    return;
  }
  const auto bytes = image.readback.mapped_range(0, image.readback.size());
  const bool opaque = s.config.alpha_mode == CompositeAlphaMode::Opaque;
  for (const auto& a : areas) {
    for (std::uint32_t y = a[1]; y < a[1] + a[3]; ++y) {
      auto* row = kept + static_cast<std::size_t>(y) * s.last_width + a[0];
      std::memcpy(row, bytes.data() + static_cast<std::size_t>(y) * s.row_bytes + std::size_t{a[0]} * 4, std::size_t{a[2]} * 4);
      if (opaque) {
        for (std::uint32_t x = 0; x < a[2]; ++x) row[x] |= 0xff000000u;
      }
    }
    s.put_pixels += std::uint64_t{a[2]} * a[3];
  }
  image.readback.unmap();
  texture.texture.reset();
  s.kept = true;
  if (s.on_frame) s.on_frame(kept, s.last_width, s.last_height);
  put(s, areas);
  report(true);
}

void HostPresentSurface::on_frame(FrameHook hook) { state->on_frame = std::move(hook); }

bool HostPresentSurface::put_again() {
  auto& s = *state;
  if (!s.kept || s.last_width == 0 || s.last_height == 0) return false;
  const Area whole{0, 0, s.last_width, s.last_height};
  put(s, std::span(&whole, 1));
  return true;
}

bool HostPresentSurface::put_through_shared_memory() const { return state->last_put_shared; }

std::uint64_t HostPresentSurface::last_put_pixels() const { return state->put_pixels; }

std::uint32_t HostPresentSurface::ring_size() const { return static_cast<std::uint32_t>(state->ring.size()); }

bool wants_host_present(const Adapter& adapter, int window_depth) {
  if (adapter.info().device_type != DeviceType::Cpu) return false;
  if (window_depth == 32) return true;
  const char* soft = std::getenv("KIVRA_SOFT_PRESENT");
  return soft == nullptr || std::string_view(soft) != "0";
}

}  // namespace kivra::gpu::vk
