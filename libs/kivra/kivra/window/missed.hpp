#pragma once
// Why a frame could not be drawn and when to try again: the miss kinds of acquiring a surface
// texture with a bounded repair of a lost surface, the back-off after misses, and the slow pace
// of a hidden window. Pure values over the instants the caller passes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "kivra/frame/surface_stats.hpp"
#include "kivra/window/surface_config.hpp"

namespace kivra::window::pacing {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

enum class MissKind : std::uint8_t {
  not_now = 0,   // the window is occluded, or the surface is outdated
  not_yet = 1,   // the surface timed out, or failed for no given reason
  repaired = 2,  // the surface was lost and reconfigured, with no attempt left to acquire again
  refused = 3,   // reconfiguring the lost surface failed
};

// What a surface answers when asked for its next texture.
enum class SurfaceAnswer : std::uint8_t { texture, outdated, timeout, other, lost, out_of_memory, occluded };

// The surface as acquiring sees it; the window host adapts its GPU surface to this.
class AcquireSurface {
 public:
  virtual ~AcquireSurface() = default;
  // Whether the window is occluded; none when the surface cannot tell.
  virtual std::optional<bool> occluded() = 0;
  // Asks for the next texture; on `texture` the implementation holds it for the caller.
  virtual SurfaceAnswer next() = 0;
  // Configures the surface again with its current configuration.
  virtual std::expected<void, ConfigureError> reconfigure() = 0;
};

// None: a texture is in hand. A refused reconfiguration prints "kivra: a surface refused its
// configuration: {}" on standard error.
std::optional<MissKind> acquire_checked(AcquireSurface& surface, unsigned attempts,
                                        kivra::frame::surface_stats::SurfaceMeter& meter, bool check_occlusion);
inline std::optional<MissKind> acquire(AcquireSurface& surface, unsigned attempts,
                                       kivra::frame::surface_stats::SurfaceMeter& meter) {
  return acquire_checked(surface, attempts, meter, true);
}

inline constexpr Duration kRetryFloor = std::chrono::milliseconds(250);
inline constexpr Duration kRetryCap = std::chrono::seconds(2);
inline constexpr Duration kHiddenInterval = std::chrono::milliseconds(250);

// The back-off of not-now misses. The stored value only grows here (doubling, capped at 2 s);
// resetting it after a drawn frame is the caller's.
struct Missed {
  Duration backoff = kRetryFloor;
  // The instant of the next try, or none when a quiet not-yet miss needs none.
  std::optional<Instant> retry(MissKind kind, bool quiet, Instant now);
};

// A hidden window draws at most one frame per 250 ms; a change inside that interval is owed.
struct HiddenPace {
  std::optional<Instant> last;  // the last hidden frame, set by the caller
  bool due = false;

  bool ready(Instant now) const;
  // Content changed while hidden: whether a frame may be drawn now; otherwise it is owed.
  bool changed(Instant now);
  std::optional<Instant> deadline() const;
  // Whether the owed frame is due now; answers true once.
  bool take_due(Instant now);
};

}  // namespace kivra::window::pacing
