#include "kivra/runtime/nodes/content_slide.hpp"

#include <algorithm>
#include <cmath>

namespace kivra::runtime::content_slide {
namespace {

constexpr float kTied = 1.0F / 64.0F;
constexpr float kRest = 1.0F / 128.0F;
constexpr float kRestSpeed = 0.5F;

}  // namespace

float ContentSlides::follow(std::uint64_t content_id, std::uint64_t owner, const growth::GrowTrack& track,
                            float offset) {
  float carried = 0.0F;
  if (const auto at = std::ranges::find(slides, content_id, &Slide::content_id); at != slides.end()) {
    carried = at->offset;
    *at = slides.back();
    slides.pop_back();
  }
  const float x = offset + carried;
  const float remaining = track.target - track.current;
  if (x * remaining < 0.0F && std::fabs(remaining) > kTied) {
    slides.push_back(Slide{1, track.current, content_id, owner, x, 0.0F});
    return 0.0F;
  }
  return x;
}

void ContentSlides::land(std::uint64_t owner) { std::erase_if(slides, [&](const Slide& s) { return s.owner == owner; }); }

void ContentSlides::keep(std::span<const std::uint64_t> owners) {
  std::erase_if(slides, [&](const Slide& s) { return std::ranges::find(owners, s.owner) == owners.end(); });
}

bool ContentSlides::any_of(std::uint64_t owner) const { return std::ranges::find(slides, owner, &Slide::owner) != slides.end(); }

bool ContentSlides::step(const kivra_motion::spring::Spring& spring, std::uint64_t owner,
                         const growth::GrowTrack& track, std::uint32_t steps) {
  const float d = track.target - track.current;
  const float elapsed = static_cast<float>(steps) * growth::kStep;
  for (Slide& s : slides) {
    if (s.owner != owner) continue;
    if (s.following != 0) {
      // While the row still grows towards the content, the slide shrinks with the growth left.
      const float g = track.target - s.anchor;
      if (std::fabs(g) > kTied && g * s.offset < 0.0F) {
        const float next = s.offset * std::clamp(d / g, 0.0F, 1.0F);
        if (elapsed > 0.0F) s.velocity = (next - s.offset) / elapsed;
        s.offset = next;
        s.anchor = track.current;
        continue;
      }
      s.following = 0;
    }
    for (std::uint32_t k = 0; k < steps; ++k) {
      const auto [position, velocity] = spring.sample(s.offset, s.velocity, 0.0F, growth::kStep);
      s.offset = position;
      s.velocity = velocity;
    }
  }
  std::erase_if(slides, [](const Slide& s) {
    return std::fabs(s.offset) <= kRest && (s.following != 0 || std::fabs(s.velocity) <= kRestSpeed);
  });
  return any_of(owner);
}

}  // namespace kivra::runtime::content_slide
