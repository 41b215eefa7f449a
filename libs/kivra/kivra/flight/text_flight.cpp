#include "kivra/flight/text_flight.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivra/flight/selects.hpp"

namespace kivra::flight {

namespace {

// 1 − 2^−25: the reduced-motion fade counts as done from here.
constexpr double kLandedShare = 0.9999999701976776;

float clamp01(float v) { return std::clamp(v, 0.0F, 1.0F); }

float reduced_share(double started, double now) {
  return static_cast<float>(std::clamp((now - started) / kReducedFade, 0.0, 1.0));
}

}  // namespace

TextFlight TextFlight::new_(std::string departure, std::string landing, const Extent& from, const Bounds& from_clip,
                            std::vector<render::Instance> glyphs, float scale, double now) {
  TextFlight f;
  f.departure = std::move(departure);
  f.landing = std::move(landing);
  f.glyphs = std::move(glyphs);
  f.progress_spring.goal = 0.0F;
  f.progress_spring.epsilon = 1.0F / 1024.0F;
  f.progress_spring.velocity_epsilon = 0.009765625F;
  f.progress_spring.retarget(1.0F, kFlightDuration, 0.0F, now);
  f.from = from;
  f.from_clip = from_clip;
  f.to = from;
  f.started = now;
  f.current = from;
  f.current_clip = from_clip;
  f.scale = scale;
  return f;
}

bool TextFlight::departs(std::string_view key, std::optional<std::string_view> name) const {
  return selects(departure, key, name);
}

bool TextFlight::lands(std::string_view key, std::optional<std::string_view> name) const {
  return selects(landing, key, name);
}

float TextFlight::progress(bool reduced_motion, double now) const {
  if (reduced_motion) return reduced_share(started, now);
  return clamp01(progress_spring.sample(now).first);
}

bool TextFlight::measure(const Extent& landing_extent, bool reduced_motion, double now) {
  to = landing_extent;
  if (reduced_motion) {
    current = to;
    return (now - started) / kReducedFade >= kLandedShare;
  }
  const float p = progress(false, now);
  current = Extent{from.x + (to.x - from.x) * p, from.y + (to.y - from.y) * p, from.width + (to.width - from.width) * p,
                   from.height + (to.height - from.height) * p};
  const kivra_motion::layer::Segment& running = progress_spring.segments[0];
  if (running.kind == 0) return true;
  // An end that is not a number counts as long past.
  const double end = std::isnan(running.end) ? -std::numeric_limits<double>::infinity() : running.end;
  return now >= end;
}

std::pair<float, float> TextFlight::alphas(const Extent& landing_extent, bool reduced_motion, double now) const {
  if (reduced_motion) {
    const float p = reduced_share(started, now);
    return {1.0F - p, p};
  }
  const float b = progress(false, now);
  // A landing of another line height would show two texts at odds: the departure goes early.
  if (std::fabs(landing_extent.height - from.height) > 2.0F) {
    return {clamp01(1.0F - 4.0F * b), clamp01((b - 0.1F) / 0.3F)};
  }
  return {clamp01(1.0F - b / 0.4F), clamp01(2.0F * b)};
}

render::Instance transformed(const render::Instance& instance, const Extent& from, const Extent& to, const Bounds& clip,
                             const Fade& fade, float scale, float alpha) {
  render::Instance out = instance;
  const float k = to.width / std::max(from.width, 0.01F);
  out.rect[0] = scale * (to.x + (instance.rect[0] / scale - from.x) * k);
  out.rect[1] = scale * (to.y + (instance.rect[1] / scale - from.y) * k);
  out.rect[2] = instance.rect[2] * k;
  out.rect[3] = instance.rect[3] * k;
  for (float& c : out.fill) c *= alpha;
  out.clip = {clip.min_x * scale, clip.min_y * scale, clip.max_x * scale, clip.max_y * scale};
  const render::Vec4 widths{fade.widths[0] * scale, fade.widths[1] * scale, fade.widths[2] * scale,
                            fade.widths[3] * scale};
  const render::Vec4 ramp{fade.ramp[0] * scale, fade.ramp[1] * scale, fade.ramp[2] * scale, fade.ramp[3] * scale};
  const auto words = render::pack_fade(widths, ramp, out.clip);
  std::copy_n(words.begin(), 3, out.fade.begin());
  return out;
}

}  // namespace kivra::flight
