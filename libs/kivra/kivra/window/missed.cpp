#include "kivra/window/missed.hpp"

#include <algorithm>
#include <cstdio>

namespace kivra::window::pacing {

std::optional<MissKind> acquire_checked(AcquireSurface& surface, unsigned attempts,
                                        kivra::frame::surface_stats::SurfaceMeter& meter, bool check_occlusion) {
  namespace ss = kivra::frame::surface_stats;
  const auto failed = [&](std::uint64_t ss::Counters::*counter) {
    ++(meter.counts().*counter);
    meter.publish(std::chrono::steady_clock::now());
  };
  if (check_occlusion && surface.occluded().value_or(false)) {
    // An occluded window is never asked for a texture: it would only block or be thrown away.
    meter.skipped();
    return MissKind::not_now;
  }
  while (true) {
    switch (surface.next()) {
      case SurfaceAnswer::texture:
        return std::nullopt;
      case SurfaceAnswer::occluded:
        failed(&ss::Counters::occluded);
        return MissKind::not_now;
      case SurfaceAnswer::outdated:
        failed(&ss::Counters::outdated);
        return MissKind::not_now;
      case SurfaceAnswer::timeout:
      case SurfaceAnswer::other:
        failed(&ss::Counters::timeout);
        return MissKind::not_yet;
      case SurfaceAnswer::lost:
      case SurfaceAnswer::out_of_memory:
        failed(&ss::Counters::outdated);
        break;
    }
    auto repaired = surface.reconfigure();
    if (!repaired) {
      std::fprintf(stderr, "kivra: a surface refused its configuration: %s\n", repaired.error().message().c_str());
      std::fflush(stderr);
      return MissKind::refused;
    }
    if (attempts == 0) return MissKind::repaired;
    --attempts;
  }
}

std::optional<Instant> Missed::retry(MissKind kind, bool quiet, Instant now) {
  switch (kind) {
    case MissKind::repaired:
    case MissKind::refused:
      return now + kRetryFloor;
    case MissKind::not_yet:
      if (quiet) return std::nullopt;
      return now + std::chrono::milliseconds(16);
    case MissKind::not_now:
      break;
  }
  const Duration delay = std::clamp(backoff, kRetryFloor, kRetryCap);
  // A stored zero stays zero: it keeps giving the floor until the caller stores another value.
  backoff = std::min(backoff * 2, kRetryCap);
  return now + delay;
}

bool HiddenPace::ready(Instant now) const { return !last || now >= *last + kHiddenInterval; }

bool HiddenPace::changed(Instant now) {
  const bool answer = ready(now);
  due = !answer;
  return answer;
}

std::optional<Instant> HiddenPace::deadline() const {
  if (last && due) return *last + kHiddenInterval;
  return std::nullopt;
}

bool HiddenPace::take_due(Instant now) {
  if (last && due && now >= *last + kHiddenInterval) {
    due = false;
    return true;
  }
  return false;
}

}  // namespace kivra::window::pacing
