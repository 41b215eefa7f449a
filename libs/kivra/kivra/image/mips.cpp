#include "kivra/image/mips.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "kivra_motion/value.hpp"

namespace kivra::image {

namespace {

struct SrgbTables {
  std::array<float, 256> decoded{};
  std::array<float, 256> threshold{};     // the linear value halfway to the next byte
  std::array<std::uint16_t, 4097> coarse{};  // bytes whose threshold is at most k / 4096

  SrgbTables() {
    const auto decode = kivra_motion::value::srgb_decode;
    for (int i = 0; i < 256; ++i) decoded[i] = decode(static_cast<float>(i) / 255.0F);
    for (int i = 0; i < 255; ++i) threshold[i] = decode((static_cast<float>(i) + 0.5F) / 255.0F);
    threshold[255] = std::numeric_limits<float>::infinity();
    std::uint16_t count = 0;
    for (int k = 0; k <= 4096; ++k) {
      const float at = static_cast<float>(k) / 4096.0F;
      while (count < 255 && threshold[count] <= at) ++count;
      coarse[k] = count;
    }
  }
};

const SrgbTables& tables() {
  static const SrgbTables t;
  return t;
}

struct Linear {
  float r = 0, g = 0, b = 0, a = 0;
};

// The nearest byte to a linear value, from the tables the caller holds.
inline std::uint8_t encode_with(const SrgbTables& t, float linear) {
  // A NaN is no light; any other value is clamped to 0..1, where truncation is the floor.
  const float x = linear == linear ? std::clamp(linear, 0.0F, 1.0F) : 0.0F;
  std::uint16_t code = t.coarse[static_cast<std::size_t>(x * 4096.0F)];
  if (!(x < t.threshold[code])) ++code;
  return static_cast<std::uint8_t>(std::min<std::uint16_t>(code, 255));
}

void write_pixel(const SrgbTables& t, std::uint8_t* out, const Linear& sum, float weight) {
  const float alpha = std::clamp(sum.a / weight, 0.0F, 1.0F);
  const auto a_byte = static_cast<std::uint8_t>(std::min(255.0F, std::round(alpha * 255.0F)));
  const float cap = static_cast<float>(a_byte) / 255.0F;
  out[0] = encode_with(t, std::clamp(sum.r / weight, 0.0F, cap));
  out[1] = encode_with(t, std::clamp(sum.g / weight, 0.0F, cap));
  out[2] = encode_with(t, std::clamp(sum.b / weight, 0.0F, cap));
  out[3] = a_byte;
}

// One pixel of a level as a linear premultiplied sample: the straight input is premultiplied on
// the fly, a built level's bytes are premultiplied already. Read in place, so that no level is
// ever held in floats.
Linear linear_at(const SrgbTables& t, const std::uint8_t* p, bool straight) {
  const float a = static_cast<float>(p[3]) / 255.0F;
  const float k = straight ? a : 1.0F;
  return Linear{t.decoded[p[0]] * k, t.decoded[p[1]] * k, t.decoded[p[2]] * k, a};
}

// The source spans of each target index, with their overlap lengths: the box of target i covers
// [i × n / m, (i + 1) × n / m) of the source.
std::vector<std::vector<std::pair<std::uint32_t, float>>> spans(std::uint32_t n, std::uint32_t m) {
  std::vector<std::vector<std::pair<std::uint32_t, float>>> out(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    const double lo = static_cast<double>(i) * n / m;
    const double hi = static_cast<double>(i + 1) * n / m;
    for (auto s = static_cast<std::uint32_t>(std::floor(lo)); s < n && s < hi; ++s) {
      const double overlap = std::min<double>(hi, s + 1.0) - std::max<double>(lo, s);
      if (overlap > 0.0) out[i].emplace_back(s, static_cast<float>(overlap));
    }
  }
  return out;
}

Mip reduce(std::span<const std::uint8_t> src, bool straight, std::uint32_t w, std::uint32_t h) {
  Mip out;
  out.width = std::max<std::uint32_t>(1, w / 2);
  out.height = std::max<std::uint32_t>(1, h / 2);
  out.bytes.resize(std::size_t{out.width} * out.height * 4);
  const SrgbTables& t = tables();
  const auto add = [&](Linear& sum, std::uint32_t x, std::uint32_t y, float weight) {
    const Linear p = linear_at(t, src.data() + (std::size_t{y} * w + x) * 4, straight);
    sum.r += p.r * weight;
    sum.g += p.g * weight;
    sum.b += p.b * weight;
    sum.a += p.a * weight;
  };
  if (w % 2 == 0 && h % 2 == 0) {
    for (std::uint32_t y = 0; y < out.height; ++y) {
      const std::uint8_t* top = src.data() + std::size_t{2 * y} * w * 4;
      const std::uint8_t* bottom = top + std::size_t{w} * 4;
      std::uint8_t* row = out.bytes.data() + std::size_t{y} * out.width * 4;
      for (std::uint32_t x = 0; x < out.width; ++x) {
        const std::uint8_t* a = top + std::size_t{x} * 8;
        const std::uint8_t* b = bottom + std::size_t{x} * 8;
        if ((a[3] & a[7] & b[3] & b[7]) == 255) {
          // Four opaque pixels: the same sums and rounding as below, with every weight 1 and
          // the alpha whole.
          for (int c = 0; c < 3; ++c) {
            float sum = 0.0F;
            sum += t.decoded[a[c]];
            sum += t.decoded[a[4 + c]];
            sum += t.decoded[b[c]];
            sum += t.decoded[b[4 + c]];
            row[std::size_t{x} * 4 + c] = encode_with(t, std::clamp(sum / 4.0F, 0.0F, 1.0F));
          }
          row[std::size_t{x} * 4 + 3] = 255;
          continue;
        }
        Linear sum;
        add(sum, 2 * x, 2 * y, 1.0F);
        add(sum, 2 * x + 1, 2 * y, 1.0F);
        add(sum, 2 * x, 2 * y + 1, 1.0F);
        add(sum, 2 * x + 1, 2 * y + 1, 1.0F);
        write_pixel(t, out.bytes.data() + (std::size_t{y} * out.width + x) * 4, sum, 4.0F);
      }
    }
    return out;
  }
  const auto columns = spans(w, out.width);
  const auto rows = spans(h, out.height);
  const float area = (static_cast<float>(w) / out.width) * (static_cast<float>(h) / out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      Linear sum;
      for (const auto& [sy, wy] : rows[y]) {
        for (const auto& [sx, wx] : columns[x]) add(sum, sx, sy, wx * wy);
      }
      write_pixel(t, out.bytes.data() + (std::size_t{y} * out.width + x) * 4, sum, area);
    }
  }
  return out;
}

}  // namespace

float srgb_decode(std::uint8_t byte) { return tables().decoded[byte]; }

std::uint8_t srgb_encode(float linear) { return encode_with(tables(), linear); }

namespace {

bool valid_size(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  return width >= 1 && width <= kLargestSide && height >= 1 && height <= kLargestSide && bytes == std::size_t{width} * height * 4;
}

// The chain from a base level that holds the straight pixels: they are premultiplied in place,
// and the first reduction reads `straight`, the straight pixels, or the base itself when every
// pixel is opaque (premultiplying changes no opaque pixel).
Decoded chain(Mip base, std::span<const std::uint8_t> straight) {
  const SrgbTables& t = tables();
  for (std::size_t i = 0; i < base.bytes.size(); i += 4) {
    std::uint8_t* p = base.bytes.data() + i;
    if (p[3] == 255) continue;
    const float a = static_cast<float>(p[3]) / 255.0F;
    for (int c = 0; c < 3; ++c) p[c] = encode_with(t, std::min(std::max(t.decoded[p[c]] * a, 0.0F), a));
  }
  Decoded out;
  const std::uint32_t width = base.width;
  const std::uint32_t height = base.height;
  out.mips.push_back(std::move(base));
  if (straight.empty()) straight = out.mips.front().bytes;
  std::uint32_t w = width;
  std::uint32_t h = height;
  while (w >= 2 || h >= 2) {
    const bool first = out.mips.size() == 1;
    Mip next = reduce(first ? straight : std::span<const std::uint8_t>(out.mips.back().bytes), first, w, h);
    w = next.width;
    h = next.height;
    out.mips.push_back(std::move(next));
  }
  return out;
}

}  // namespace

std::expected<Decoded, Error> build_mips(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> straight) {
  if (!valid_size(width, height, straight.size())) {
    return std::unexpected(Error(ErrorKind::limits, "RGBA image dimensions or byte length are invalid"));
  }
  return chain(Mip{std::vector<std::uint8_t>(straight.begin(), straight.end()), width, height}, straight);
}

std::expected<Decoded, Error> build_mips(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>&& straight) {
  if (!valid_size(width, height, straight.size())) {
    return std::unexpected(Error(ErrorKind::limits, "RGBA image dimensions or byte length are invalid"));
  }
  bool opaque = true;
  for (std::size_t i = 3; i < straight.size() && opaque; i += 4) opaque = straight[i] == 255;
  if (!opaque) {
    const std::span<const std::uint8_t> kept(straight);
    return chain(Mip{std::vector<std::uint8_t>(kept.begin(), kept.end()), width, height}, kept);
  }
  // An opaque image's base level is its straight pixels: the decoded buffer becomes it.
  return chain(Mip{std::move(straight), width, height}, {});
}

}  // namespace kivra::image
