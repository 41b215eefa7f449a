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
  renderer.upload_images(gpu.device, gpu.queue, runtime.image_pages());
  renderer.prepare(gpu.device, gpu.queue, runtime.paint_resources(), runtime.draw_list(), width, height);
  auto encoder = gpu.device.create_command_encoder("drag image");
  renderer.draw(encoder, target.view, background);
  target.copy(encoder);
  renderer.submit(gpu.queue, std::move(encoder));
  const std::vector<std::uint8_t> frame = target.read(gpu.device);

  DragImage image{x1 - x0, y1 - y0, {}, static_cast<float>(x0) / pixel_scale, static_cast<float>(y0) / pixel_scale};
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const auto row = frame.begin() + (static_cast<std::ptrdiff_t>(y) * width + x0) * 4;
    image.rgba.insert(image.rgba.end(), row, row + static_cast<std::ptrdiff_t>(image.width) * 4);
  }
  // The image is RGBA whatever the surface's byte order.
  if (bgra) {
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  }
  // The renderer draws premultiplied; the drag's picture is straight.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const unsigned a = image.rgba[i + 3];
    if (a == 0 || a == 255) continue;
    for (std::size_t c = i; c < i + 3; ++c) image.rgba[c] = static_cast<std::uint8_t>(std::min(255U, (image.rgba[c] * 255U + a / 2) / a));
  }
  return image;
}

DragImage file_icon(std::uint32_t side) {
  DragImage icon{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4, 0)};
  // In 64ths of the side: the page, its outline and the folded top-right corner.
  const auto at = [side](float units) { return static_cast<int>(std::lround(units * static_cast<float>(side) / 64.0F)); };
  const int left = at(12);
  const int right = at(52);
  const int top = at(4);
  const int bottom = at(60);
  const int fold = at(12);
  const int line = std::max(1, at(1.5F));
  const auto put = [&](int x, int y, std::uint8_t grey) {
    std::uint8_t* px = &icon.rgba[(static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)) * 4];
    px[0] = px[1] = px[2] = grey;
    px[3] = 255;
  };
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const int into_fold = (x - (right - fold)) - (y - top);  // > 0 above the fold's diagonal
      if (into_fold > 0) continue;
      const bool edge = x < left + line || x >= right - line || y < top + line || y >= bottom - line ||
                        into_fold > -line || (x >= right - fold && y < top + fold && y >= top + fold - line) ||
                        (x >= right - fold && x < right - fold + line && y < top + fold);
      put(x, y, edge ? 110 : 250);
    }
  }
  return icon;
}

std::optional<PointerPicture> pointer_picture(const DragItem& item, std::optional<DragImage> snapshot,
                                              std::array<float, 2> press, std::array<float, 2> pointer,
                                              float pixel_scale) {
  if (pixel_scale <= 0.0F) pixel_scale = 1.0F;
  // The item's own picture wins over the window's pixels of the element.
  std::optional<DragImage> picture = item.image ? item.image : std::move(snapshot);
  if (picture && item.background) flatten(*picture, *item.background);
  if (!picture && !item.files.empty()) {
    picture = file_icon(static_cast<std::uint32_t>(std::lround(64.0F * pixel_scale)));
    picture->x = press[0] - 32.0F;
    picture->y = press[1] - 32.0F;
  }
  if (!picture || picture->width == 0 || picture->height == 0 ||
      picture->rgba.size() != static_cast<std::size_t>(picture->width) * picture->height * 4) {
    return std::nullopt;
  }
  // One copy per dragged item, each 3 points further right and down, drawn back to front.
  const std::size_t copies = std::clamp<std::size_t>(item.files.size(), 1, 5);
  const auto step = static_cast<std::uint32_t>(std::lround(3.0F * pixel_scale));
  const std::uint32_t extra = step * static_cast<std::uint32_t>(copies - 1);
  PointerPicture out;
  out.image = DragImage{picture->width + extra, picture->height + extra, {}, picture->x, picture->y};
  out.image.rgba.assign(static_cast<std::size_t>(out.image.width) * out.image.height * 4, 0);
  for (std::size_t k = copies; k-- > 0;) {
    const std::uint32_t off = step * static_cast<std::uint32_t>(k);
    for (std::uint32_t y = 0; y < picture->height; ++y) {
      for (std::uint32_t x = 0; x < picture->width; ++x) {
        const std::uint8_t* src = &picture->rgba[(static_cast<std::size_t>(y) * picture->width + x) * 4];
        std::uint8_t* dst = &out.image.rgba[(static_cast<std::size_t>(y + off) * out.image.width + x + off) * 4];
        // Straight alpha "over".
        const float sa = src[3] / 255.0F;
        const float da = dst[3] / 255.0F;
        const float oa = sa + da * (1.0F - sa);
        for (int c = 0; c < 3; ++c) {
          const float v = oa > 0.0F ? (src[c] * sa + dst[c] * da * (1.0F - sa)) / oa : 0.0F;
          dst[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0F, 255.0F)));
        }
        dst[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0F));
      }
    }
  }
  out.dx = static_cast<int>(std::lround((picture->x - pointer[0]) * pixel_scale));
  out.dy = static_cast<int>(std::lround((picture->y - pointer[1]) * pixel_scale));
  return out;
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
