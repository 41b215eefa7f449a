#pragma once
// Content slides of a growth list: when a row changes height, what is laid out after it jumps to
// its new place at once; a slide keeps that content where it showed and lets the displacement
// spring back to nothing, unless the row's own growth will carry the content there. Commit starts
// slides with `follow` and ends a row's with `land`; the growth step advances them and drops the
// slides of rows that left. Main thread only.

#include <cstdint>
#include <span>
#include <vector>

#include "kivra/growth/grow_track.hpp"
#include "kivra_motion/spring.hpp"

namespace kivra::runtime::content_slide {

struct Slide {
  std::uint32_t following = 0;  // still tied to its row's growth
  float anchor = 0.0F;          // the row's shown height when the slide was last tied to it
  std::uint64_t content_id = 0;
  std::uint64_t owner = 0;      // the row whose track the slide follows
  float offset = 0.0F;          // displacement still to show, points
  float velocity = 0.0F;        // points per second
  friend bool operator==(const Slide&, const Slide&) = default;
};

struct ContentSlides {
  std::vector<Slide> slides;  // order carries no meaning

  // Hands `offset` to the slides; answers what the caller must still apply itself (0 when a slide
  // took it). A slide is started only when the offset points against the row's remaining growth.
  float follow(std::uint64_t content_id, std::uint64_t owner, const growth::GrowTrack& track, float offset);
  void land(std::uint64_t owner);
  // Keeps only the slides whose owner is among `owners`.
  void keep(std::span<const std::uint64_t> owners);
  // Advances the owner's slides by `steps` sub-steps of 1/240 s; answers whether one is left.
  bool step(const kivra_motion::spring::Spring& spring, std::uint64_t owner, const growth::GrowTrack& track,
            std::uint32_t steps);
  bool empty() const { return slides.empty(); }
  bool any_of(std::uint64_t owner) const;
};

}  // namespace kivra::runtime::content_slide
