#include "capture_host/ink.hpp"

#include <algorithm>

namespace tavrin::capture_host::ink {
namespace {

constexpr std::uint64_t kHoldMs = 650;
constexpr std::uint64_t kLaserMs = 420;
constexpr std::uint64_t kFrameNs = 16'667'000;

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

bool frame(InkScene& scene, Overlay* overlay, Tx& tx, const std::optional<Running>& running, std::uint64_t now_ns,
           bool input_live, bool pen_active, const std::function<void(bool)>& capsule) {
  if (overlay == nullptr) return false;
  const auto pen_to = [&](bool active) {
    overlay->set_input_mode(active ? 3 : 1);
    if (active) overlay->raise();
    scene.pen = active;
    if (capsule) capsule(active);
  };
  if (!running) {
    if (!scene.shown) return false;
    if (scene.pen) pen_to(false);
    scene = InkScene{};
    overlay->hide();
    tx.mark_dirty();
    return true;
  }
  const auto snapshot = running->snapshot();
  const std::uint64_t t = now_ns > running->start_ns ? (now_ns - running->start_ns) / 1'000'000 : 0;
  InkScene next;
  next.width = static_cast<float>(std::max(snapshot.display.width, 1.0));
  next.height = static_cast<float>(std::max(snapshot.display.height, 1.0));
  next.pointer = snapshot.pointer;
  const auto walk = [&](const marvex_capture::model::Stroke& stroke) {
    if (stroke.laser) {
      if (!laser_kept(stroke.t1, t)) return;
      std::vector<OverlayPoint> trail;
      for (const auto& p : stroke.timed_points())
        if (p.t + kLaserMs >= t) trail.emplace_back(p.x * next.width, p.y * next.height);
      if (trail.size() > 1) next.trails.push_back(std::move(trail));
      return;
    }
    const float opacity = ink_opacity(t > stroke.t1 ? t - stroke.t1 : 0);
    if (opacity <= 0) return;
    InkScene::Stroke drawn{{}, opacity};
    for (const auto& p : stroke.normalized_points()) drawn.points.emplace_back(p[0] * next.width, p[1] * next.height);
    if (!drawn.points.empty()) next.strokes.push_back(std::move(drawn));
  };
  for (const auto& stroke : snapshot.strokes) walk(stroke);
  if (snapshot.ink) walk(*snapshot.ink);
  if (snapshot.laser) walk(*snapshot.laser);
  next.intro = snapshot.start_cue ? start_cue(t) : 0;

  const bool active = input_live && pen_active;
  const bool pen_changed = active != scene.pen;
  if (pen_changed) pen_to(active);
  next.pen = scene.pen;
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
  tx.wake_after(kFrameNs);
  const bool changed = pen_changed || next.strokes != scene.strokes || next.trails != scene.trails ||
                       next.pointer != scene.pointer || next.intro != scene.intro || next.width != scene.width ||
                       next.height != scene.height;
  scene = std::move(next);
  if (changed) tx.mark_dirty();
  return changed;
}

}  // namespace tavrin::capture_host::ink
