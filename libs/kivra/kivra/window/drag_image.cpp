#include "kivra/window/drag_image.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::drag_out {

std::optional<DragImage> snapshot(const render::Gpu& gpu, render::Renderer& renderer, runtime::RuntimeCore& runtime,
                                  std::uint32_t width, std::uint32_t height, const std::array<float, 4>& background,
                                  const Region& region, float pixel_scale) {
  const gpu::TextureFormat format = renderer.format();
  const bool bgra = format == gpu::TextureFormat::Bgra8Unorm || format == gpu::TextureFormat::Bgra8UnormSrgb;
  const bool rgba = format == gpu::TextureFormat::Rgba8Unorm || format == gpu::TextureFormat::Rgba8UnormSrgb;
  if (!bgra && !rgba) return std::nullopt;
  const auto clamp_to = [](float v, std::uint32_t end) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0F, static_cast<float>(end)));
  };
  const std::uint32_t x0 = clamp_to(std::floor(region[0] * pixel_scale), width);
  const std::uint32_t y0 = clamp_to(std::floor(region[1] * pixel_scale), height);
  const std::uint32_t x1 = clamp_to(std::ceil((region[0] + region[2]) * pixel_scale), width);
  const std::uint32_t y1 = clamp_to(std::ceil((region[1] + region[3]) * pixel_scale), height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;

  auto target = render::Offscreen::with_format(gpu.device, width, height, format);
  renderer.upload_images(gpu.device, gpu.queue, runtime.image_atlas.pages);
  renderer.prepare(gpu.device, gpu.queue, runtime.paint_resources(), runtime.draw_list(), width, height);
  auto encoder = gpu.device.create_command_encoder("drag image");
  renderer.draw(encoder, target.view, background);
  target.copy(encoder);
  renderer.submit(gpu.queue, std::move(encoder));
  const std::vector<std::uint8_t> frame = target.read(gpu.device);

  DragImage image{x1 - x0, y1 - y0, {}};
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const auto row = frame.begin() + (static_cast<std::ptrdiff_t>(y) * width + x0) * 4;
    image.rgba.insert(image.rgba.end(), row, row + static_cast<std::ptrdiff_t>(image.width) * 4);
  }
  // The image is RGBA whatever the surface's byte order.
  if (bgra) {
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  }
  return image;
}

}  // namespace kivra::drag_out

namespace kivra::window {

std::optional<drag_out::DragImage> drag_image(const Snapshot& snapshot, const std::array<float, 4>& background,
                                              std::uint32_t width, std::uint32_t height, float pixel_scale,
                                              const DragRequest& request) {
  if (!snapshot || request.own_image) return std::nullopt;
  return snapshot(width, height, background, request.region, pixel_scale);
}

}  // namespace kivra::window
