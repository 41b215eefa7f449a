#include "kivra_ui/screenshot_thumbnail/editor/export.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "base/sat_cast.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/families.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks/drawing.hpp"
#include "screenshots/screenshots.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

namespace {

constexpr std::string_view kTarget = "tavrin::kivra_ui::screenshot_thumbnail::editor::export";

// A crop value as a whole pixel count from `low` up to `high`; NaN counts as `low`.
std::uint32_t whole(float value, std::uint32_t low, std::uint32_t high) {
  const float v = std::isnan(value) ? static_cast<float>(low) : std::max(value, static_cast<float>(low));
  return std::min(base::sat_cast<std::uint32_t>(std::trunc(v)), high);
}

base::Result<std::string> encode(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba, float scale) {
  return screenshots::encode_png(screenshots::Image{w, h, std::move(rgba)}, scale);
}

// The marks drawn over the shot and read back, or why they could not be.
base::Result<std::vector<std::uint8_t>> draw_marks(const ExportJob& job, const OutputRect& out) {
  auto instance = kivra::render::Gpu::instance_for();
  if (!instance) return std::unexpected(base::Report(instance.error()));
  auto gpu = kivra::render::Gpu::try_new(*instance);
  if (!gpu) return std::unexpected(base::Report(gpu.error()));
  const std::uint32_t limit = job.texture_limit.value_or((*gpu)->device.limits().max_texture_dimension_2d);
  // The whole shot is drawn, not only the rectangle that is kept.
  if (std::max(job.width, job.height) > limit) {
    return std::unexpected(base::Report("the shot is larger than the GPU draws (" + std::to_string(limit) + " px)"));
  }

  // The marks are drawn over nothing and laid over the shot's own pixels here: sampled by the
  // GPU, an image one texel a pixel can still pick a neighbour's texel at a texel's edge.
  auto shot = BASE_TRY(marks::crop_pixels(*job.pixels, job.width, out.x0, out.y0, out.w, out.h));
  export_::ExportScene scene{job.marks, nullptr, job.width, job.height,
                             {static_cast<float>(out.x0), static_cast<float>(out.y0)}, job.scale};
  kivra::runtime::Config config;
  config.text = std::make_shared<kivra::text::TextSystem>(kivra::text::TextSystem::for_window(
      {}, kivra::text::families::Pair{"Inter", kivra::text::families::DEFAULT_SECONDARY}));
  config.width = static_cast<float>(out.w);
  config.height = static_cast<float>(out.h);
  config.pixel_scale = 1.0F;
  kivra::runtime::Runtime<export_::ExportScene> runtime(std::move(scene), std::move(config),
                                                        [](export_::ExportScene& s) { return export_::view(s); });
  // The target holds sRGB bytes, which the shaders write themselves.
  runtime.set_srgb_output(true);
  runtime.advance(0.0, 0.0);

  const auto format = kivra::gpu::TextureFormat::Rgba8Unorm;
  const auto& device = (*gpu)->device;
  kivra::render::Renderer renderer(device, format);
  auto target = kivra::render::Offscreen::with_format(device, out.w, out.h, format);
  renderer.upload_images(device, (*gpu)->queue, runtime.image_pages());
  renderer.prepare(device, (*gpu)->queue, runtime.paint_resources(), runtime.draw_list(), out.w, out.h);
  auto encoder = device.create_command_encoder("screenshot export");
  renderer.draw(encoder, target.view, {0, 0, 0, 0});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const std::vector<std::uint8_t> drawn = target.read(device);
  if (drawn.size() != shot.size()) {
    return std::unexpected(base::Report("the screenshot's read-back is shorter than its size"));
  }
  // The marks, premultiplied, over the shot's straight pixels.
  for (std::size_t i = 0; i + 3 < shot.size(); i += 4) {
    const unsigned a = drawn[i + 3];
    if (a == 0) continue;
    const unsigned below = shot[i + 3];
    const unsigned alpha = a + (below * (255 - a) + 127) / 255;
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned premultiplied = drawn[i + c] + (shot[i + c] * below / 255 * (255 - a) + 127) / 255;
      shot[i + c] = static_cast<std::uint8_t>(std::min(255u, alpha ? (premultiplied * 255 + alpha / 2) / alpha : 0));
    }
    shot[i + 3] = static_cast<std::uint8_t>(alpha);
  }
  return shot;
}

}  // namespace

OutputRect output_rect(const std::optional<Rect>& crop, std::uint32_t width, std::uint32_t height) {
  if (!crop) return {0, 0, width, height};
  OutputRect r;
  r.x0 = whole(crop->x, 0, width == 0 ? 0 : width - 1);
  r.y0 = whole(crop->y, 0, height == 0 ? 0 : height - 1);
  r.w = whole(crop->width, 1, width - r.x0);
  r.h = whole(crop->height, 1, height - r.y0);
  return r;
}

namespace marks {

base::Result<std::vector<std::uint8_t>> crop_pixels(std::span<const std::uint8_t> rgba, std::uint32_t row_length,
                                                    std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                                                    std::uint32_t h) {
  const std::uint64_t end = h == 0 ? 0 : (std::uint64_t{y0} + h - 1) * row_length + x0 + w;
  if (x0 + std::uint64_t{w} > row_length || end * 4 > rgba.size()) {
    return std::unexpected(base::Report("the screenshot's pixels are shorter than its size"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t y = y0; y < y0 + h; ++y) {
    const auto row = rgba.subspan((std::size_t{row_length} * y + x0) * 4, std::size_t{w} * 4);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace marks

namespace export_ {

kivra::el::El view(const ExportScene& scene) {
  const float w = static_cast<float>(scene.width), h = static_cast<float>(scene.height);
  auto shot = kivra::el::group().key("shot").absolute(-scene.origin.x, -scene.origin.y).size(w, h);
  if (scene.image) shot = std::move(shot).pixels_fit(scene.image, kivra::pixels::FitMode::Stretch);
  for (const auto& mark : scene.marks) shot = std::move(shot).child(marks::mark_element(mark, 1.0f, scene.scale));
  return kivra::el::group().size(static_cast<float>(scene.width), static_cast<float>(scene.height)).child(std::move(shot));
}

base::Result<Rendered> render_png(const ExportJob& job) {
  const OutputRect out = output_rect(job.crop, job.width, job.height);
  Rendered rendered;
  if (!job.marks.empty()) {
    auto drawn = draw_marks(job, out);
    if (drawn) {
      rendered.png = BASE_TRY(encode(out.w, out.h, std::move(*drawn), job.scale));
      return rendered;
    }
    BASE_WARN(kTarget, "exporting the screenshot without its marks", {"error", drawn.error().alternate()});
    rendered.marks_dropped = true;
  }
  static const std::vector<std::uint8_t> none;
  const auto& pixels = job.pixels ? *job.pixels : none;
  auto cropped = BASE_TRY(marks::crop_pixels(pixels, job.width, out.x0, out.y0, out.w, out.h));
  rendered.png = BASE_TRY(encode(out.w, out.h, std::move(cropped), job.scale));
  return rendered;
}


}  // namespace export_

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
