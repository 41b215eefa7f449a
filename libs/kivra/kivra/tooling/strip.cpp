#include "kivra/tooling/strip.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/sat_cast.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/playground/view.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/tooling/args.hpp"

namespace kivra::tooling::crop {

namespace {

std::uint32_t edge(float value) { return base::sat_cast<std::uint32_t>(std::isnan(value) ? 0.0F : std::max(value, 0.0F)); }

}  // namespace

std::optional<PixelRect> pixel_rect(const std::array<float, 4>& box, float s, std::uint32_t width,
                                    std::uint32_t height) {
  const std::uint32_t x0 = edge(std::floor(box[0] * s));
  const std::uint32_t y0 = edge(std::floor(box[1] * s));
  const std::uint32_t x1 = std::min(edge(std::ceil((box[0] + box[2]) * s)), width);
  const std::uint32_t y1 = std::min(edge(std::ceil((box[1] + box[3]) * s)), height);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<PixelRect> snapshot_rect(std::span<const Element> listing, const windows::RunOptions& options,
                                       std::uint32_t width, std::uint32_t height, float scale, const Stage& stage) {
  const std::optional<std::string>& key = options.crop_key;
  auto rect_of = [&](const Element& element) {
    auto rect = pixel_rect(element.box, scale, width, height);
    if (!rect) args::die("--crop " + *key + ": the element is empty or outside the frame");
    return rect;
  };
  if (options.playground && !options.whole_window && stage.is_stage) {
    for (std::size_t i = 0; i < listing.size(); ++i) {
      const Element& e = listing[i];
      if (e.exiting || !e.key || !stage.is_stage(*e.key)) continue;
      if (!key) return pixel_rect(e.box, scale, width, height);
      const auto on_stage = stage.element ? stage.element(listing, i, *key) : std::nullopt;
      if (!on_stage) {
        args::die("--crop " + *key +
                  ": no element on the playground's stage has that key or path; --whole-window searches the whole "
                  "window");
      }
      return rect_of(listing[*on_stage]);
    }
  }
  if (!key) return std::nullopt;
  for (const Element& e : listing) {
    if (!e.exiting && (e.key == *key || e.path == *key)) return rect_of(e);
  }
  args::die("--crop " + *key + ": no element has that key or path");
}

std::optional<std::size_t> stage_element(std::span<const Element> listing, std::size_t stage, std::string_view key) {
  (void)stage;
  // The playground's own lookup over the frame: elements on their way out are skipped.
  std::vector<playground::testing::LaidOut> laid;
  laid.reserve(listing.size());
  for (const Element& e : listing) {
    laid.push_back({e.key, e.path, e.parent ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*e.parent)) : std::nullopt,
                    e.exiting});
  }
  return playground::testing::stage_element(laid, key);
}

std::vector<std::uint8_t> crop(std::span<const std::uint8_t> pixels, std::uint32_t width, const PixelRect& rect) {
  std::vector<std::uint8_t> out(std::size_t{rect.w} * rect.h * 4);
  const std::size_t row = std::size_t{rect.w} * 4;
  for (std::uint32_t i = 0; i < rect.h; ++i) {
    const std::size_t from = (std::size_t{rect.x} + (std::size_t{rect.y} + i) * width) * 4;
    std::memcpy(out.data() + i * row, pixels.data() + from, row);
  }
  return out;
}

}  // namespace kivra::tooling::crop

namespace kivra::tooling::strip {

namespace {

constexpr std::uint8_t kBackground[4] = {128, 128, 128, 255};

struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

Size tile_size(std::uint32_t width, std::uint32_t height, std::span<const PixelRect> regions, std::uint32_t gap) {
  if (regions.empty()) return {width, height};
  Size size;
  for (const auto& r : regions) {
    size.w = std::max(size.w, r.w);
    size.h += r.h;
  }
  size.h += gap * static_cast<std::uint32_t>(regions.size() - 1);
  return size;
}

std::vector<std::uint8_t> background(std::size_t pixels) {
  std::vector<std::uint8_t> out(pixels * 4);
  for (std::size_t i = 0; i < out.size(); i += 4) std::memcpy(out.data() + i, kBackground, 4);
  return out;
}

}  // namespace

Tile tile(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
          std::span<const PixelRect> regions, std::uint32_t gap) {
  if (regions.empty()) return Tile{width, height, {pixels.begin(), pixels.end()}};
  const Size size = tile_size(width, height, regions, gap);
  auto out = background(std::size_t{size.w} * size.h);
  std::size_t top = 0;
  for (const auto& r : regions) {
    // In 64 bits: x + w can wrap in 32 for a region far right of the frame.
    if (std::uint64_t{r.x} + r.w > width || std::uint64_t{r.y} + r.h > height) args::die("--crop outside the frame");
    for (std::uint32_t i = 0; i < r.h; ++i) {
      const std::size_t from = (std::size_t{r.y + i} * width + r.x) * 4;
      std::memcpy(out.data() + ((top + i) * size.w) * 4, pixels.data() + from, std::size_t{r.w} * 4);
    }
    top += std::size_t{r.h} + gap;
  }
  return Tile{size.w, size.h, std::move(out)};
}

void write_strip(const std::filesystem::path& path, std::span<const Tile> tiles,
                 std::uint32_t width, std::uint32_t height, std::span<const PixelRect> regions, std::uint32_t gap,
                 std::uint32_t columns) {
  if (tiles.empty()) return;
  const Size b = tile_size(width, height, regions, gap);
  const std::size_t cols = std::min<std::size_t>(std::max<std::uint32_t>(columns, 1), tiles.size());
  const std::size_t rows = (tiles.size() + cols - 1) / cols;
  const std::size_t image_w = gap * (cols - 1) + std::size_t{b.w} * cols;
  const std::size_t image_h = std::size_t{b.h} * rows + gap * (rows - 1);
  auto image = background(image_w * image_h);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const std::size_t left = (i % cols) * (b.w + gap);
    const std::size_t top = (i / cols) * (b.h + gap);
    // A tile of another size (a window whose pixel size changed) is clipped to its cell and never
    // read past its end.
    const Tile& t = tiles[i];
    const std::size_t rows_in = std::min<std::size_t>(t.h, t.w == 0 ? 0 : t.pixels.size() / 4 / t.w);
    const std::size_t copy_w = std::min<std::size_t>(t.w, b.w);
    for (std::size_t y = 0; y < std::min<std::size_t>(rows_in, b.h); ++y) {
      std::memcpy(image.data() + ((top + y) * image_w + left) * 4, t.pixels.data() + y * t.w * 4, copy_w * 4);
    }
  }
  if (auto wrote = render::write_png(path, base::sat_cast<std::uint32_t>(static_cast<double>(image_w)),
                                     base::sat_cast<std::uint32_t>(static_cast<double>(image_h)), image);
      !wrote) {
    args::die(path.string() + ": " + wrote.error().code().message());
  }
}

}  // namespace kivra::tooling::strip
