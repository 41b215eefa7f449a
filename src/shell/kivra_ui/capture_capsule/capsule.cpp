#include "kivra_ui/capture_capsule/capsule.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "base/log.hpp"
#include "kivra/el/tx.hpp"

namespace tavrin::kivra_ui::capture_capsule {

namespace {

namespace cp = capsule_phase;
constexpr double kHideDelay = 0.5;

std::uint8_t meter_mode(const CapsulePhase& phase) {
  if (std::holds_alternative<cp::Recording>(phase)) return 1;
  if (std::holds_alternative<cp::Processing>(phase)) return 2;
  return 0;
}

// The meter's mode, and its pulse when the shell's width moved.
void update_meter(CapsuleScene& scene) {
  auto& cells = *scene.meter;
  const std::uint8_t mode = meter_mode(scene.surface.phase);
  const std::uint8_t before = cells.mode.exchange(mode);
  cells.instant.store(scene.surface.instant);
  if (scene.surface.motion_counter != scene.seen_counter) {
    scene.seen_counter = scene.surface.motion_counter;
    // At least 0.2 s, and 0.2 s for a period that is not a number.
    const float period = scene.surface.pulse_period;
    cells.trigger_pulse(std::isnan(period) ? 0.2F : std::max(period, 0.2F));
  } else if (mode != before && mode != 0) {
    cells.unpark();
  }
}

}  // namespace

std::uint8_t feedback_cue(std::uint8_t model_cue) {
  static constexpr std::uint8_t table[] = {5, 6, 4, 0};
  return table[model_cue & 3];
}

std::string timer_text(double elapsed) {
  const auto s = static_cast<std::uint64_t>(std::max(elapsed, 0.0));
  const std::uint64_t seconds = s % 60;
  return std::to_string(s / 60) + (seconds < 10 ? ":0" : ":") + std::to_string(seconds);
}

void pass_on(CapsuleScene& scene, const std::vector<CapsuleAction>& actions) {
  if (scene.action_sink)
    for (const auto& action : actions) scene.action_sink(action);
  auto cues = std::exchange(scene.model.cues, {});
  if (scene.play_cue)
    for (const auto cue : cues) scene.play_cue(cue);
}

namespace {

// Where the controls went, in overlay points: what a look at a misplaced capsule starts from.
void log_layout(const surface::Surface& surface) {
  std::ostringstream regions;
  for (const auto& region : surface.regions) {
    if (&region != &surface.regions.front()) regions << "; ";
    regions << region.key << ' ' << region.rect.x << ' ' << region.rect.y << ' ' << region.rect.width << ' '
            << region.rect.height;
    if (region.selected) regions << " selected";
  }
  // A result also says what it reads: its title and detail, its action and the keys beside a
  // ready one.
  std::string title, detail, action, keys;
  if (const auto* done = std::get_if<cp::Done>(&surface.phase)) {
    title = done->title;
    detail = done->detail.value_or("");
    action = done->action.value_or("");
    if (done->ready) {
      for (const auto& key : surface.keys()) keys += (keys.empty() ? "" : " ") + key;
    }
  }
  BASE_DEBUG("tavrin::kivra_ui::capture_capsule", "capture capsule laid out", {"phase", std::string(phase_name(surface.phase))},
             {"regions", regions.str()}, {"title", title}, {"detail", detail}, {"action", action}, {"keys", keys});
}

}  // namespace

bool sync_phase(CapsuleScene& scene, double now) {
  CapsulePhase shown = phase_of(scene.model, now);
  if (auto* done = std::get_if<cp::Done>(&shown); done && done->accent == 0 && done->permission == 0)
    done->accent = scene.thumbnail && !scene.thumbnail->rgba.empty() ? 2 : 0;
  return scene.surface.set_phase(std::move(shown), now);
}

bool step(CapsuleScene& scene, kivra::el::tx::Tx& tx, double now) {
  if (scene.closed) return false;
  scene.now = now;
  scene.surface.instant = scene.instant;
  bool changed = false;
  // 2. The feed's updates, in arrival order.
  for (auto& update : std::exchange(scene.updates, {})) {
    changed = true;
    if (update.kind == CapsuleUpdate::Kind::capture_state && update.first == 0) {
      scene.recording_since = now;
      scene.timer_logged = false;
      scene.relayout = true;
      scene.thumbnail.reset();
    }
    const auto actions = scene.model.apply(std::move(update), now);
    pass_on(scene, actions);
    // Each phase an update leads to is logged, also one that a slow frame never gets to draw
    // because the next update came with it.
    if (const std::string_view phase = phase_name(phase_of(scene.model, now)); phase != scene.phase_logged) {
      BASE_DEBUG("tavrin::kivra_ui::capture_capsule", "capture capsule phase", {"phase", std::string(phase)});
      scene.phase_logged = phase;
    }
  }
  // 3 and 4. Time, and whatever cues are left.
  changed = scene.model.tick(now) || changed;
  pass_on(scene, {});
  // 5 and 6. The shown phase, and a placement that waited for this frame.
  bool laid_out = sync_phase(scene, now);
  changed = laid_out || changed;
  std::vector<double> wakes;
  if (auto& deferred = scene.surface.deferred) {
    if (deferred->due <= now + 1e-9) {
      auto placing = std::move(*deferred);
      deferred.reset();
      scene.surface.place_regions(placing.rect, std::move(placing.items), now);
      changed = true;
      laid_out = true;
    } else {
      wakes.push_back(deferred->due - now);
    }
  }
  if (laid_out && scene.surface.placed) log_layout(scene.surface);
  // 7 and 8. The overlay stays up half a second after the phase hides.
  const bool hidden = std::holds_alternative<cp::Hidden>(scene.surface.phase);
  if (!hidden) {
    scene.hidden_since.reset();
  } else if (!scene.hidden_since) {
    scene.hidden_since = now;
  }
  // Only a shown overlay stays up: at start-up the hidden capsule never shows.
  const bool visible = !hidden || (scene.visible && now - *scene.hidden_since < kHideDelay);
  if (hidden && visible) wakes.push_back(*scene.hidden_since + kHideDelay - now);
  if (scene.relayout || (visible && !scene.visible)) {
    if (scene.overlay.place) scene.overlay.place();
    scene.relayout = false;
  }
  // 9 and 10. The model's next deadline and the timer's next whole second.
  if (const auto due = scene.model.wants_frame()) wakes.push_back(*due - now);
  if (scene.recording_since) {
    const double elapsed = std::max(now - *scene.recording_since, 0.0);
    if (auto shown = timer_text(elapsed); shown != scene.timer_text || !scene.timer_logged) {
      BASE_DEBUG("tavrin::kivra_ui::capture_capsule", "capture capsule timer", {"text", shown});
      scene.timer_text = std::move(shown);
      scene.timer_logged = true;
    }
    scene.timer_live.set(scene.timer_text);
    changed = scene.surface.set_timer(scene.timer_text, now) || changed;
    wakes.push_back(std::floor(elapsed) + 1 - elapsed);
  }
  // 11. The meter.
  update_meter(scene);
  // 12. Visibility, and the capsule's rectangle for the capture host's input.
  if (visible != scene.visible) {
    scene.visible = visible;
    if (scene.overlay.show) scene.overlay.show(visible);
  }
  if (scene.overlay.publish_geometry) scene.overlay.publish_geometry(visible, scene.surface.rect);
  // 13 to 15. Choosing: the overlay's input, the route for Escape and the picker's target.
  const auto* choosing = std::get_if<cp::Selecting>(&scene.surface.phase);
  if ((choosing != nullptr) != scene.selecting) {
    scene.selecting = choosing != nullptr;
    if (scene.overlay.selecting) scene.overlay.selecting(scene.selecting);
  }
  if (std::holds_alternative<model_phase::Selecting>(scene.model.phase)) {
    if (!scene.choosing_route && scene.overlay.register_choosing_route)
      scene.choosing_route = scene.overlay.register_choosing_route();
  } else {
    scene.choosing_route.reset();
  }
  const std::uint8_t target = choosing ? choosing->target : 255;
  if (target != scene.picker_target) {
    scene.picker_target = target;
    if (scene.overlay.picker_target) scene.overlay.picker_target(target);
  }
  // 16 and 17. The next wake, the phase markers and the instant flag.
  if (!wakes.empty()) {
    const double soonest = std::max(*std::ranges::min_element(wakes), 0.0);
    tx.wake_after(std::chrono::nanoseconds(static_cast<std::int64_t>(soonest * 1e9)));
  }
  for (const auto& name : std::exchange(scene.surface.phase_log, {})) tx.mark(name);
  if (scene.surface.layout_requested) tx.instant = true;
  return changed;
}

namespace {

void after_input(CapsuleScene& scene, kivra::el::tx::Tx& tx) {
  if (sync_phase(scene, scene.now) && scene.surface.placed) log_layout(scene.surface);
  update_meter(scene);
  tx.wake_after(std::chrono::nanoseconds(0));
}

}  // namespace

void press(CapsuleScene& scene, RegionKind region, kivra::el::tx::Tx& tx) {
  const auto actions = scene.model.press(region, scene.now);
  pass_on(scene, actions);
  after_input(scene, tx);
}

void press_shown(CapsuleScene& scene, RegionKind region, std::uint8_t shown_phase, kivra::el::tx::Tx& tx) {
  // Where a press landed, and whether the phase it was built for still shows: what a look at a
  // click that did nothing starts from.
  BASE_DEBUG("tavrin::kivra_ui::capture_capsule", "capture capsule pressed",
             {"region", std::string(surface::kind_name(static_cast<std::uint8_t>(region)))},
             {"taken", scene.model.phase.index() == shown_phase});
  if (scene.model.phase.index() != shown_phase) {
    after_input(scene, tx);
    return;
  }
  press(scene, region, tx);
}

void hover(CapsuleScene& scene, bool hovered, kivra::el::tx::Tx& tx) {
  if (hovered == scene.hovered) return;
  scene.hovered = hovered;
  scene.model.hovered = hovered;
  if (!hovered) {
    // Only ever later; a time that is not a number is replaced.
    const auto later = [](double time, double at_least) { return std::isnan(time) || time < at_least ? at_least : time; };
    const double t = scene.now;
    scene.model.hold_until = later(scene.model.hold_until, t + 1.2);
    if (auto* r = std::get_if<model_phase::Recording>(&scene.model.phase); r && r->confirm_until)
      r->confirm_until = later(*r->confirm_until, t + 1.5);
  }
  after_input(scene, tx);
}

}  // namespace tavrin::kivra_ui::capture_capsule
