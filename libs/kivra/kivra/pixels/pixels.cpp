#include "kivra/pixels/pixels.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/panic.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/live/source.hpp"

namespace kivra::pixels {

std::atomic<std::uint64_t> next_pixels_id{1};

namespace {

float fraction_of(Align align) { return static_cast<float>(std::min<std::uint8_t>(static_cast<std::uint8_t>(align), 2)) * 0.5F; }

// The shown part of one axis: `visible` of the image, placed by the alignment.
std::pair<float, float> texture_interval(Align align, float visible) {
  if (align == Align::Centre) return {(1.0F - visible) * 0.5F, (1.0F + visible) * 0.5F};
  const float start = (1.0F - visible) * fraction_of(align);
  return {start, start + visible};
}

// Clamped to [1, box]; a box under one unit wins over the lower bound.
float at_least_one_within(float size, float box) { return std::min(std::max(size, 1.0F), box); }

bool near_whole(float v) { return std::fabs(v - std::round(v)) <= 1.0F / 512.0F; }

std::array<float, 4> toward(const std::array<float, 4>& from, const std::array<float, 4>& to, float s) {
  if (s >= 1.0F) return to;
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = from[i] + (to[i] - from[i]) * s;
  return out;
}

}  // namespace

Pixels::Pixels() : id_(next_pixels_id.fetch_add(1, std::memory_order_relaxed)), source_(live::Source::new_(0)) {}

void Pixels::set(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  if (rgba.size() != std::size_t{width} * height * 4) base::fatal("rgba must hold width * height pixels");
  {
    const std::lock_guard guard(mutex_);
    frame_.width = width;
    frame_.height = height;
    frame_.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
    frame_.decoded.reset();
    ++frame_.version;
  }
  source_->notify();
}

void Pixels::set_decoded(Rc<const image::Decoded> decoded) {
  if (!decoded || decoded->mips.empty()) base::fatal("a decoded image has at least one level");
  {
    const std::lock_guard guard(mutex_);
    frame_.width = decoded->mips.front().width;
    frame_.height = decoded->mips.front().height;
    frame_.rgba.reset();
    frame_.decoded = std::move(decoded);
    ++frame_.version;
  }
  source_->notify();
}

std::pair<std::uint32_t, std::uint32_t> Pixels::size() const {
  const std::lock_guard guard(mutex_);
  return {frame_.width, frame_.height};
}

Signature Pixels::signature() const {
  const std::lock_guard guard(mutex_);
  return {id_, frame_.version};
}

Frame Pixels::frame() const {
  const std::lock_guard guard(mutex_);
  return frame_;
}

void unpremultiply(std::span<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    if (alpha == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      rgba[i + c] = alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255U, (rgba[i + c] * 255U + alpha / 2) / alpha));
    }
  }
}

Fitted fit_in(Fit fit, std::array<float, 4> box, std::array<std::uint32_t, 2> image, float snap) {
  Fitted out;
  out.rect = box;
  const float bw = box[2];
  const float bh = box[3];
  if (fit.mode == FitMode::Stretch || image[0] == 0 || image[1] == 0 || !(bw > 0.0F) || !(bh > 0.0F)) return out;
  const float s = near_whole(bw) && near_whole(bh) ? std::clamp(snap, 0.0F, 1.0F) : 0.0F;
  const float iw = static_cast<float>(image[0]);
  const float ih = static_cast<float>(image[1]);
  const float ax = fraction_of(fit.x);
  const float ay = fraction_of(fit.y);

  if (fit.natural) {
    const float w = std::min(iw, bw);
    const float h = std::min(ih, bh);
    const auto [u0, u1] = texture_interval(fit.x, w / iw);
    const auto [v0, v1] = texture_interval(fit.y, h / ih);
    out.source = {u0, v0, u1, v1};
    out.rect = {box[0] + (bw - w) * ax, box[1] + (bh - h) * ay, w, h};
    if (s > 0.0F) {
      out.rect = toward(out.rect, {box[0] + std::round((bw - w) * ax), box[1] + std::round((bh - h) * ay), w, h}, s);
    }
    return out;
  }
  if (fit.mode == FitMode::Cover) {
    const float scale = std::max(bw / iw, bh / ih);
    const auto [u0, u1] = texture_interval(fit.x, bw / (iw * scale));
    const auto [v0, v1] = texture_interval(fit.y, bh / (ih * scale));
    out.source = {u0, v0, u1, v1};
    return out;
  }
  const float scale = std::min(bw / iw, bh / ih);
  const float w = at_least_one_within(iw * scale, bw);
  const float h = at_least_one_within(ih * scale, bh);
  out.rect = {box[0] + (bw - w) * ax, box[1] + (bh - h) * ay, w, h};
  if (s > 0.0F) {
    const float sw = at_least_one_within(std::round(iw * scale), bw);
    const float sh = at_least_one_within(std::round(ih * scale), bh);
    out.rect = toward(out.rect, {box[0] + std::round((bw - sw) * ax), box[1] + std::round((bh - sh) * ay), sw, sh}, s);
  }
  return out;
}

}  // namespace kivra::pixels
