#include "capture_host/ink.hpp"

#include <algorithm>

#include "marvex_capture/sketch.hpp"

namespace tavrin::capture_host::ink {
namespace {

constexpr std::uint64_t kHoldMs = 650;
constexpr std::uint64_t kLaserMs = 420;
constexpr std::uint64_t kFrameNs = 16'667'000;
constexpr std::uint64_t kCueMs = 1100;  // the start cue's length: its rise and its fall

float smoothstep(float x) { return x * x * (3 - 2 * x); }

}  // namespace

float ink_opacity(std::uint64_t age_ms) {
  if (age_ms <= kHoldMs) return 1;
  const float x = std::min(static_cast<float>(age_ms - kHoldMs) / static_cast<float>(kHoldMs), 1.0F);
  return (1 - x) * (1 - x);
}

bool laser_kept(std::uint64_t end_ms, std::uint64_t t_ms) { return end_ms + kLaserMs >= t_ms; }

float start_cue(std::uint64_t t_ms) {
  const float t = static_cast<float>(t_ms);
  const float s = std::min(t / 120.0F, 1.0F);
  const float r = std::clamp((t - 350.0F) / 750.0F, 0.0F, 1.0F);
  return smoothstep(s) * (1 - smoothstep(r));
}

std::vector<std::array<float, 3>> laser_trail(const std::vector<marvex_capture::model::TimedPoint>& points,
                                              std::uint64_t now_ms, std::uint64_t window_ms, float width,
                                              float height) {
  std::vector<std::array<float, 3>> out;
  const double now = static_cast<double>(now_ms), window = static_cast<double>(window_ms);
  const double start = now - window;
  std::optional<marvex_capture::model::TimedPoint> before;
  for (const auto& p : points) {
    const double t = static_cast<double>(p.t);
    if (t > now + 50) break;
    if (t < start) {
      before = p;
      continue;
    }
    if (before && out.empty()) {
      // The trail starts exactly at the window's start, faded out.
      const double span = t - static_cast<double>(before->t);
      const double f = span > 0 ? (start - static_cast<double>(before->t)) / span : 1.0;
      const auto x = static_cast<float>(before->x + (p.x - before->x) * f);
      const auto y = static_cast<float>(before->y + (p.y - before->y) * f);
      out.push_back({x * width, y * height, 0.0F});
    }
    const auto opacity = static_cast<float>(std::clamp(1 - (now - t) / window, 0.0, 1.0));
    out.push_back({p.x * width, p.y * height, opacity});
  }
  return out;
}

bool frame(InkScene& scene, Overlay* overlay, Tx& tx, const std::optional<Running>& running, std::uint64_t now_ns,
           bool input_live, bool pen_active, const std::function<void(bool)>& capsule,
           std::optional<std::uint64_t> held_at_ns) {
  if (overlay == nullptr) return false;
  const auto pen_to = [&](bool active) {
    overlay->set_input_mode(active ? 3 : 1);
    if (active) overlay->raise();
    scene.pen_on = active;
    if (capsule) capsule(active);
  };
  if (!running) {
    if (!scene.shown) return false;
    if (scene.pen_on) pen_to(false);
    scene = InkScene{};
    overlay->hide();
    tx.mark_dirty();
    return true;
  }
  const auto snapshot = running->snapshot();
  const std::uint64_t t = now_ns > running->start_ns ? (now_ns - running->start_ns) / 1'000'000 : 0;
  InkScene next;
  const float width = static_cast<float>(std::max(snapshot.display.width, 1.0));
  const float height = static_cast<float>(std::max(snapshot.display.height, 1.0));
  next.size = {width, height};
  if (snapshot.pointer) next.head = std::array<float, 2>{snapshot.pointer->first, snapshot.pointer->second};
  // Whether anything drawn changes with time alone, so that the next frame must come.
  bool moving = false;
  const auto walk = [&](const marvex_capture::model::Stroke& stroke) {
    if (stroke.laser) {
      if (!laser_kept(stroke.t1, t)) return;
      moving = true;
      const auto trail = laser_trail(stroke.timed_points(), t, kLaserMs, width, height);
      std::vector<marvex_capture::sketch::ValuePoint> faded;
      faded.reserve(trail.size());
      for (const auto& p : trail) faded.push_back({p[0], p[1], p[2]});
      std::vector<std::array<float, 3>> smoothed;
      for (const auto& p : marvex_capture::sketch::smooth_laser_points(faded)) smoothed.push_back({p.x, p.y, p.value});
      if (smoothed.size() > 1) next.trails.push_back(std::move(smoothed));
      return;
    }
    const float opacity = ink_opacity(t > stroke.t1 ? t - stroke.t1 : 0);
    if (opacity <= 0) return;
    moving = true;
    std::vector<marvex_capture::sketch::Point2> scaled;
    for (const auto& p : stroke.normalized_points()) scaled.push_back({p[0] * width, p[1] * height});
    InkStroke drawn{{}, opacity};
    for (const auto& p : marvex_capture::sketch::smooth_ink_points(scaled)) drawn.points.push_back({p.x, p.y, p.value});
    if (!drawn.points.empty()) next.strokes.push_back(std::move(drawn));
  };
  for (const auto& stroke : snapshot.strokes) walk(stroke);
  if (snapshot.ink) walk(*snapshot.ink);
  if (snapshot.laser) walk(*snapshot.laser);
  next.glow = snapshot.start_cue ? start_cue(t) : 0;
  // The cue rises and falls over its first 1.1 s.
  if (snapshot.start_cue && t < kCueMs) moving = true;
  // A stroke in progress grows with the input, which rings the doorbell; its points are read a
  // frame later too, in case the telemetry had not taken them yet.
  if (snapshot.ink || snapshot.laser) moving = true;

  const bool active = input_live && pen_active;
  const bool pen_changed = active != scene.pen_on;
  if (pen_changed) pen_to(active);
  next.pen_on = scene.pen_on;
  next.applied = scene.applied;
  next.shown = scene.shown;
  if (next.applied != snapshot.display) {
    overlay->set_frame(snapshot.display);
    next.applied = snapshot.display;
  }
  if (!next.shown) {
    overlay->show();
    next.shown = true;
  }
  const bool changed = pen_changed || next.strokes != scene.strokes || next.trails != scene.trails ||
                       next.head != scene.head || next.glow != scene.glow || next.size != scene.size;
  // A change is followed for one more frame; at rest the overlay sleeps until the doorbell or
  // the moment a press in progress counts as held.
  if (moving || changed) {
    tx.wake_after(kFrameNs);
  } else if (held_at_ns && *held_at_ns > now_ns && !pen_active) {
    tx.wake_after(*held_at_ns - now_ns);
  }
  scene = std::move(next);
  if (changed) tx.mark_dirty();
  return changed;
}

void RunningInk::set_running(std::optional<Running> running) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    running_ = std::move(running);
    wake = wake_;
  }
  if (wake) wake();
}

std::optional<Running> RunningInk::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void RunningInk::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void RunningInk::poke() const {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    wake = wake_;
  }
  if (wake) wake();
}

}  // namespace tavrin::capture_host::ink
