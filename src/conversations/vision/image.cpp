#include "vision/image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "vision/analyzer.hpp"

namespace tavrin::vision {
namespace {

std::uint8_t to_byte(float value) {
  // Halves away from zero, then limited to 0..255 (NaN becomes 0).
  const float rounded = std::round(value);
  if (!(rounded > 0.0F)) return 0;
  if (rounded >= 255.0F) return 255;
  return static_cast<std::uint8_t>(rounded);
}

// floor/ceil of a float as an unsigned pixel index limited to 0..limit (NaN gives 0).
std::uint32_t clamp_index(float value, std::uint32_t limit) {
  if (!(value > 0.0F)) return 0;
  if (value >= static_cast<float>(limit)) return limit;
  return static_cast<std::uint32_t>(value);
}

float luma(const std::uint8_t* p) {
  return 0.299F * static_cast<float>(p[0]) + 0.587F * static_cast<float>(p[1]) + 0.114F * static_cast<float>(p[2]);
}

}  // namespace

base::Result<RgbImage> RgbImage::from_bytes(std::vector<std::uint8_t> bytes, std::uint32_t width,
                                            std::uint32_t height) {
  // width × height fits 64 bits; three times that may not, and then no buffer matches it.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  const bool fits = pixels <= std::numeric_limits<std::uint64_t>::max() / 3;
  const std::uint64_t needed = fits ? pixels * 3 : std::numeric_limits<std::uint64_t>::max();
  if (!fits || needed != bytes.size()) {
    return std::unexpected(base::Report("an RGB image of " + std::to_string(width) + "x" + std::to_string(height) +
                                        " needs " + std::to_string(needed) +
                                        " bytes, got " + std::to_string(bytes.size())));
  }
  return RgbImage(std::move(bytes), width, height);
}

RgbImage RgbImage::filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                          std::uint8_t b) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    bytes[i] = r;
    bytes[i + 1] = g;
    bytes[i + 2] = b;
  }
  return RgbImage(std::move(bytes), width, height);
}

std::vector<std::uint8_t> RgbImage::take_bytes() && {
  width_ = 0;
  height_ = 0;
  return std::move(bytes_);
}

std::array<float, 3> RgbImage::sample(float x, float y) const {
  if (bytes_.empty()) return {0, 0, 0};
  const float max_x = static_cast<float>(width_ - 1);
  const float max_y = static_cast<float>(height_ - 1);
  x = std::isnan(x) ? 0.0F : std::clamp(x, 0.0F, max_x);
  y = std::isnan(y) ? 0.0F : std::clamp(y, 0.0F, max_y);
  const auto x0 = static_cast<std::uint32_t>(std::floor(x));
  const auto y0 = static_cast<std::uint32_t>(std::floor(y));
  const std::uint32_t x1 = std::min(x0 + 1, width_ - 1);
  const std::uint32_t y1 = std::min(y0 + 1, height_ - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const std::uint8_t* p00 = pixel(x0, y0);
  const std::uint8_t* p10 = pixel(x1, y0);
  const std::uint8_t* p01 = pixel(x0, y1);
  const std::uint8_t* p11 = pixel(x1, y1);
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    out[c] = (1 - fx) * (1 - fy) * static_cast<float>(p00[c]) + fx * (1 - fy) * static_cast<float>(p10[c]) +
             (1 - fx) * fy * static_cast<float>(p01[c]) + fx * fy * static_cast<float>(p11[c]);
  }
  return out;
}

RgbImage RgbImage::resize(std::uint32_t width, std::uint32_t height) const {
  if (width == 0 || height == 0 || bytes_.empty()) {
    // No pixels to sample from gives black of the asked size; no pixels asked gives no bytes.
    return filled(width, height, 0, 0, 0);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
  const float scale_y = static_cast<float>(height_) / static_cast<float>(std::max<std::uint32_t>(height, 1));
  const float scale_x = static_cast<float>(width_) / static_cast<float>(std::max<std::uint32_t>(width, 1));
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < height; ++i) {
    const float sy = scale_y * (static_cast<float>(i) + 0.5F) - 0.5F;
    for (std::uint32_t j = 0; j < width; ++j) {
      const float sx = scale_x * (static_cast<float>(j) + 0.5F) - 0.5F;
      const auto rgb = sample(sx, sy);
      out[at++] = to_byte(rgb[0]);
      out[at++] = to_byte(rgb[1]);
      out[at++] = to_byte(rgb[2]);
    }
  }
  return RgbImage(std::move(out), width, height);
}

std::optional<RgbImage> RgbImage::crop(float x, float y, float width, float height) const {
  const std::uint32_t left = clamp_index(std::floor(x), width_);
  const std::uint32_t top = clamp_index(std::floor(y), height_);
  const std::uint32_t right = clamp_index(std::ceil(x + width), width_);
  const std::uint32_t bottom = clamp_index(std::ceil(y + height), height_);
  if (left >= right || top >= bottom) return std::nullopt;
  const std::uint32_t w = right - left;
  const std::uint32_t h = bottom - top;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t row = top; row < bottom; ++row) {
    const std::uint8_t* from = pixel(left, row);
    out.insert(out.end(), from, from + static_cast<std::size_t>(w) * 3);
  }
  return RgbImage(std::move(out), w, h);
}

std::vector<std::uint8_t> rgb_from_rgba(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out;
  out.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    out.push_back(rgba[i]);
    out.push_back(rgba[i + 1]);
    out.push_back(rgba[i + 2]);
  }
  return out;
}

float mouth_motion(const RgbImage& previous, const RgbImage& current, std::uint32_t first, std::uint32_t end) {
  if (end <= first) return 0;
  if (previous.width() != 112 || current.width() != 112) return 0;
  if (end > previous.height() || end > current.height()) return 0;
  float sum = 0;
  for (std::uint32_t r = first; r < end; ++r) {
    for (std::uint32_t c = 32; c < 80; ++c) sum += std::fabs(luma(previous.pixel(c, r)) - luma(current.pixel(c, r)));
  }
  return sum / (static_cast<float>(end - first) * 12240.0F);
}

namespace analyzer {
namespace {

// The five-point template of 112 × 112 face crops, centred on its mean, and the fixed constants
// of that mean and the points' squared spread.
constexpr double kMeanX = 56.02615966796875;
constexpr double kMeanY = 71.90078125;
constexpr double kSpread = 2702.047227379813;
constexpr std::array<std::array<double, 2>, 5> kTemplate{{
    {38.2946, 51.6963},
    {73.5318, 51.5014},
    {56.0252, 71.7366},
    {41.5493, 92.3655},
    {70.7299, 92.2041},
}};

}  // namespace

RgbImage align_face(const RgbImage& image, const Landmarks& landmarks) {
  double mx = 0;
  double my = 0;
  for (const Point& point : landmarks) {
    mx += point.x;
    my += point.y;
  }
  mx /= 5;
  my /= 5;
  double a = 0;
  double b = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    const double u = kTemplate[k][0] - kMeanX;
    const double v = kTemplate[k][1] - kMeanY;
    const double dx = landmarks[k].x - mx;
    const double dy = landmarks[k].y - my;
    a += dx * u + dy * v;
    b += dy * u - dx * v;
  }
  a /= kSpread;
  b /= kSpread;
  const double tx = mx - (a * kMeanX - b * kMeanY);
  const double ty = my - (a * kMeanY + b * kMeanX);
  const auto fa = static_cast<float>(a);
  const auto fb = static_cast<float>(b);
  const auto ftx = static_cast<float>(tx);
  const auto fty = static_cast<float>(ty);
  std::vector<std::uint8_t> out(ALIGNED_SIDE * ALIGNED_SIDE * 3);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < ALIGNED_SIDE; ++i) {
    for (std::uint32_t j = 0; j < ALIGNED_SIDE; ++j) {
      const float fj = static_cast<float>(j);
      const float fi = static_cast<float>(i);
      const auto rgb = image.sample(fa * fj - fb * fi + ftx, fb * fj + fa * fi + fty);
      out[at++] = to_byte(rgb[0]);
      out[at++] = to_byte(rgb[1]);
      out[at++] = to_byte(rgb[2]);
    }
  }
  return *RgbImage::from_bytes(std::move(out), ALIGNED_SIDE, ALIGNED_SIDE);
}

}  // namespace analyzer
}  // namespace tavrin::vision
