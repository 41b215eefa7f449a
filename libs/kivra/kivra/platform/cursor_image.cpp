#include "kivra/platform/cursor_image.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "platform/png_image.hpp"
#include "platform/x11_cursor.hpp"

namespace kivra::cursor::image {

namespace {

constexpr std::uint32_t kLargest = 256;
constexpr std::size_t kMostEntries = 32;
constexpr std::uint64_t kMostBytes = 8'388'608;

std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }

std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
}

// One pass of a triangle (bilinear) filter along rows or columns, widened when shrinking, on
// premultiplied RGBA; `stride` steps across the axis being resized.
std::vector<float> resize_axis(const std::vector<float>& in, std::uint32_t from, std::uint32_t to,
                               std::uint32_t lines, bool along_rows) {
  std::vector<float> out(std::size_t{to} * lines * 4, 0.0F);
  const double ratio = static_cast<double>(from) / to;
  const double widen = std::max(ratio, 1.0);
  const double support = widen;
  std::vector<double> weights;
  for (std::uint32_t o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto right = static_cast<std::int64_t>(std::min<double>(from, std::ceil(centre + support)));
    weights.clear();
    double total = 0.0;
    for (std::int64_t i = left; i < right; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs((i + 0.5 - centre) / widen));
      weights.push_back(w);
      total += w;
    }
    if (total <= 0.0) continue;
    for (std::uint32_t line = 0; line < lines; ++line) {
      double sum[4] = {0, 0, 0, 0};
      for (std::int64_t i = left; i < right; ++i) {
        const std::size_t at = along_rows ? (std::size_t{line} * from + static_cast<std::size_t>(i)) * 4
                                          : (static_cast<std::size_t>(i) * lines + line) * 4;
        const double w = weights[static_cast<std::size_t>(i - left)] / total;
        for (int c = 0; c < 4; ++c) sum[c] += in[at + c] * w;
      }
      const std::size_t dst = along_rows ? (std::size_t{line} * to + o) * 4 : (std::size_t{o} * lines + line) * 4;
      for (int c = 0; c < 4; ++c) out[dst + c] = static_cast<float>(sum[c]);
    }
  }
  return out;
}

}  // namespace

std::expected<Built, std::string> build(const CursorImage& image, float scale) {
  auto decoded = ::platform::png::decode(image.png, ::platform::png::Layout::rgba);
  if (!decoded) return std::unexpected(decoded.error().text());
  const std::uint32_t w = decoded->width;
  const std::uint32_t h = decoded->height;
  if (w > kLargest || h > kLargest) {
    return std::unexpected(std::to_string(w) + "\u00d7" + std::to_string(h) + " px is over the " +
                           std::to_string(kLargest) + " px limit");
  }
  const float s = scale > 0.0F && std::isfinite(scale) ? scale : 2.0F;
  const auto fit = [&](std::uint32_t d) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(static_cast<double>(d) * s / 2.0)));
  };
  Built out;
  out.scale = s;
  out.width = fit(w);
  out.height = fit(h);
  std::vector<std::uint8_t>& px = decoded->pixels;
  // Premultiplied once: a resize filters premultiplied colours, and X cursors take them so.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + c] = premultiply(px[i + c], px[i + 3]);
  }
  if (out.width != w || out.height != h) {
    std::vector<float> f(px.begin(), px.end());
    f = resize_axis(f, w, out.width, h, true);
    f = resize_axis(f, h, out.height, out.width, false);
    px.resize(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) px[i] = static_cast<std::uint8_t>(std::clamp(std::lround(f[i]), 0L, 255L));
    // The filter's result is taken back to straight alpha and premultiplied again as the
    // cursor's, so that rounding matches an unresized picture's.
    for (std::size_t i = 0; i < px.size(); i += 4) {
      for (int c = 0; c < 3; ++c) px[i + c] = premultiply(unpremultiply(px[i + c], px[i + 3]), px[i + 3]);
    }
  }
  out.argb.resize(std::size_t{out.width} * out.height);
  for (std::size_t i = 0; i < out.argb.size(); ++i) {
    const std::uint8_t* p = &px[i * 4];
    out.argb[i] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  const auto hot = [&](float at, std::uint32_t size) {
    const double pixel = std::floor(static_cast<double>(s) * at);
    return static_cast<std::uint32_t>(std::clamp(pixel, 0.0, static_cast<double>(size - 1)));
  };
  out.hot_x = hot(image.hot_x, out.width);
  out.hot_y = hot(image.hot_y, out.height);
  return out;
}

Cache::Cache()
    : Cache(
          [](const Built& b) {
            return ::platform::x11::cursor::from_premultiplied(b.argb, b.width, b.height, b.hot_x, b.hot_y);
          },
          [](CursorId id) { ::platform::x11::cursor::release(id); }) {}

Cache::Cache(Maker maker, Releaser releaser) : maker_(std::move(maker)), releaser_(std::move(releaser)) {}

Cache::~Cache() {
  for (const Entry& e : entries_) {
    if (e.cursor && releaser_) releaser_(*e.cursor);
  }
}

std::optional<std::optional<CursorId>> Cache::find(const CursorImage& image, float scale) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->image == image && std::bit_cast<std::uint32_t>(it->scale) == std::bit_cast<std::uint32_t>(scale)) {
      Entry hit = *it;
      entries_.erase(it);
      entries_.push_back(hit);
      return hit.cursor;
    }
  }
  return std::nullopt;
}

std::optional<CursorId> Cache::get(const CursorImage& image, float scale) {
  if (auto hit = find(image, scale)) return *hit;
  Entry entry{image, scale, std::nullopt, 0};
  auto built = build(image, scale);
  std::expected<CursorId, std::string> made = std::unexpected(std::string());
  if (built) {
    made = maker_(*built);
  } else {
    made = std::unexpected(built.error());
  }
  if (made) {
    entry.cursor = *made;
    entry.cost = std::uint64_t{built->width} * built->height * 4;
  } else {
    std::fprintf(stderr, "kivra: cursor image (%zu bytes) shows the arrow instead: %s\n", image.png.size(),
                 made.error().c_str());
    std::fflush(stderr);
  }
  entries_.push_back(entry);
  bytes_ += entry.cost;
  while (entries_.size() > 1 && (entries_.size() > kMostEntries || bytes_ > kMostBytes)) {
    const Entry& oldest = entries_.front();
    bytes_ -= oldest.cost;
    if (oldest.cursor && releaser_) releaser_(*oldest.cursor);
    entries_.pop_front();
  }
  return entry.cursor;
}

Cache& thread_cache() {
  thread_local Cache cache;
  return cache;
}

}  // namespace kivra::cursor::image
