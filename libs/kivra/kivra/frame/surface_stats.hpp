#pragma once
// What a window's surface did, counted per window: redraws asked for, frames skipped and
// presented, and why acquiring failed. The host reads the presented count to know whether a draw
// reached the screen; tooling reads the rest.

#include <cstdint>

namespace kivra::frame::surface_stats {

struct SurfaceMeter {
  std::uint64_t redraws = 0;
  std::uint64_t paced_redraws = 0;
  std::uint64_t skipped = 0;
  std::uint64_t presented = 0;
  std::uint64_t outdated = 0;
  std::uint64_t timeouts = 0;  // timed out, or failed for no given reason
  std::uint64_t lost = 0;      // lost, out of memory, or refused its configuration
  bool pacing = false;

  void redraw(bool paced) {
    ++redraws;
    if (paced) ++paced_redraws;
  }
  void skip() { ++skipped; }
  void present() { ++presented; }
  void set_pacing(bool on) { pacing = on; }
};

}  // namespace kivra::frame::surface_stats
