#include "kivra/frame/surface_stats.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

namespace kivra::frame::surface_stats {

namespace {

constexpr std::uint64_t kSpinRate = 400;
constexpr auto kStale = std::chrono::seconds(2);

std::uint64_t rate_of(std::uint64_t now, std::uint64_t before, double seconds) {
  // Halves round away from zero, as std::round does.
  return static_cast<std::uint64_t>(std::round(static_cast<double>(now - before) / seconds));
}

std::string summary(const SurfaceStats& s) {
  const Counters& r = s.rates;
  const Counters& t = s.totals;
  char line[512];
  std::snprintf(line, sizeof line,
                ": %llu redraws/s (%llu unpaced), %llu presents/s, %llu failed acquires/s (occluded %llu, timeout %llu, "
                "outdated %llu), %llu skipped/s, %llu loop turns/s (%llu wakes); totals %llu presents, %llu failed, "
                "%llu skipped; pacing: ",
                static_cast<unsigned long long>(r.redraws), static_cast<unsigned long long>(r.unpaced),
                static_cast<unsigned long long>(r.presented), static_cast<unsigned long long>(r.failed()),
                static_cast<unsigned long long>(r.occluded), static_cast<unsigned long long>(r.timeout),
                static_cast<unsigned long long>(r.outdated), static_cast<unsigned long long>(r.skipped),
                static_cast<unsigned long long>(r.turns), static_cast<unsigned long long>(r.wakes),
                static_cast<unsigned long long>(t.presented), static_cast<unsigned long long>(t.failed()),
                static_cast<unsigned long long>(t.skipped));
  return s.label + line + s.pacing.text();
}

}  // namespace

std::string Pacing::text() const {
  switch (tag) {
    case Tag::Idle:
      return "idle";
    case Tag::DisplayLink:
      return "display link";
    case Tag::Unpaced:
      return "unpaced";
    case Tag::Vsync:
      return "vsync";
    case Tag::DisplayLinkFailed:
      return "display link failed (" + std::to_string(code) + ")";
  }
  return "idle";
}

SurfaceStats read(const StatsHandle& shared, Instant now) {
  auto guard = shared->lock.lock();
  SurfaceStats snapshot = shared->stats;
  if (!snapshot.updated || now - *snapshot.updated > kStale) snapshot.rates = Counters{};
  return snapshot;
}

SurfaceMeter::SurfaceMeter(std::string_view label, StatsHandle shared, Instant now)
    : window_start_(now), shared_(std::move(shared)) {
  auto guard = shared_->lock.lock();
  shared_->stats.label = std::string(label);
}

void SurfaceMeter::turn(bool timed, bool slept_until_timer, Instant now) {
  ++counts_.turns;
  if (timed) ++counts_.wakes;
  waited_ = waited_ || slept_until_timer;
  publish(now);
}

void SurfaceMeter::redraw(bool paced, Instant now) {
  ++counts_.redraws;
  if (!paced && !waited_) ++counts_.unpaced;
  waited_ = false;
  publish(now);
}

void SurfaceMeter::skipped(Instant now) {
  ++counts_.skipped;
  publish(now);
}

void SurfaceMeter::presented(Instant now) {
  ++counts_.presented;
  publish(now);
}

void SurfaceMeter::set_pacing(Pacing pacing) {
  pacing_ = pacing;
  auto guard = shared_->lock.lock();
  shared_->stats.pacing = pacing;
}

void SurfaceMeter::publish(Instant now) {
  const auto elapsed = now > window_start_ ? now - window_start_ : Instant::duration::zero();
  std::string line;
  {
    auto guard = shared_->lock.lock();
    SurfaceStats& s = shared_->stats;
    s.totals = counts_;
    if (elapsed < std::chrono::seconds(1)) return;
    const double secs = std::chrono::duration<double>(elapsed).count();
    const Counters& c = counts_;
    const Counters& p = previous_;
    s.rates = Counters{rate_of(c.redraws, p.redraws, secs),   rate_of(c.unpaced, p.unpaced, secs),
                       rate_of(c.presented, p.presented, secs), rate_of(c.skipped, p.skipped, secs),
                       rate_of(c.occluded, p.occluded, secs), rate_of(c.timeout, p.timeout, secs),
                       rate_of(c.outdated, p.outdated, secs), rate_of(c.turns, p.turns, secs),
                       rate_of(c.wakes, p.wakes, secs)};
    s.updated = now;
    if (s.rates.failed() > kSpinRate || s.rates.unpaced > kSpinRate) {
      ++spun_windows_;
    } else {
      spun_windows_ = 0;
    }
    if (spun_windows_ >= 2 && !warned_) line = summary(s);
  }
  previous_ = counts_;
  window_start_ = now;
  if (!line.empty()) {
    warned_ = true;
    std::fprintf(stderr, "kivra: surface has spun for %u s, a bug in Kivra: %s\n", spun_windows_, line.c_str());
    std::fflush(stderr);
  }
}

}  // namespace kivra::frame::surface_stats
