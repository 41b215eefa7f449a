// The frame step: every phase of one frame, in the order they run.

#include "kivra/input/time.hpp"
#include "kivra/live/source.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/action_tracker.hpp"

namespace kivra::runtime {

namespace {
// Delayed hover changes and the held press are taken this close before their due time.
constexpr double due_tolerance = 0.000001;
// Consecutive steps a virtual list may keep asking for a new window before the step stops
// asking for frames on its behalf.
constexpr std::uint32_t virtual_settle_limit = 13;
}  // namespace

bool RuntimeCore::step(double length, double motion_part, double rest_part) {
  // 1. Input time: none outside an action.
  const input::time::Scope no_input(std::nullopt);
  // 2. Interaction tracker.
  if (tracker) tracker->frame_begins(!actions.empty());
  // 3. Live wake.
  const bool woken = live_wake && live_wake->take_pending();
  // 5. Virtual list frame marks.
  for (auto& [path, list] : virtual_lists) list.frame_mark = false;
  // 6. Pending transaction.
  el::tx::Tx frame_tx = std::exchange(pending, el::tx::Tx{});
  // 7.
  repaint = false;
  // 8. Clock.
  clock_phase(length, motion_part, rest_part);
  // 9. Delayed hover changes.
  std::vector<DelayedHover> due_hovers;
  std::erase_if(delayed_hovers, [&](DelayedHover& h) {
    if (h.due > now + due_tolerance) return false;
    due_hovers.push_back(std::move(h));
    return true;
  });
  for (DelayedHover& h : due_hovers) {
    std::erase(hovered_paths, h.path);
    if (h.entered) hovered_paths.push_back(h.path);
    actions.push(action::Action::make<action::Kind::hover_change>(action::HoverChange{std::move(h.path), h.entered}));
  }
  // 10. Held press.
  if (held_press && held_press->due <= now + due_tolerance) {
    const HeldPress press = *std::exchange(held_press, std::nullopt);
    if (pressed_path == press.path && node_at_path(press.path)) {
      actions.push(action::Action::make<action::Kind::held_press>(action::Drag{press.path, {}, {}, 0, false}));
    }
  }
  // 11. Hooks.
  PassResult pass;
  if (tick_hook && !early_frame) {
    el::tx::Tx tx = new_tx();
    if (tick_hook(now, states(), tx)) pass.frame_reasons |= 0x1;
    action::merge(frame_tx, std::move(tx));
  }
  // 12. First build: a focus change finds a built tree.
  if (commit_count == 0 && actions.has(action::Kind::window_focus)) rebuild(el::tx::Tx{});
  // 13. Pointer leftovers and finished drags out of the window.
  if (pending_drag_out) {
    actions.push(action::Action::make<action::Kind::drag_end>(
        action::DragEnd{*std::exchange(pending_drag_out, std::nullopt), drag_out::DragOutcome{}}));
  }
  std::vector<action::DragOutEnd> finished = std::exchange(*drag_out_outcomes, {});

  action_pass(frame_tx, std::move(finished), pass);
  commit_decision(frame_tx, pass);

  // 15. Skip-idle mark.
  idle_time_skipped = std::exchange(skip_idle_time, false);
  // 16. Frame pass.
  const bool live_motion = frame_pass(idle_time_skipped ? 0.0 : rest_part);
  // 18. Virtual settle check.
  bool settling = false;
  bool any_needs = false;
  for (auto& [path, list] : virtual_lists) {
    if (list.active && virtual_needs_window(list)) {
      any_needs = true;
      break;
    }
  }
  if (any_needs) {
    ++virtual_settle_count;
    settling = virtual_settle_count < virtual_settle_limit;
  } else {
    virtual_settle_count = 0;
  }
  // 19. Result.
  // Live text is refreshed by the full commit; until then a wake only keeps the mark.
  pending_live = pending_live || woken;
  const bool live_text_changed = false;
  if (live_text_changed) more_frames |= 0x100;
  if (time_rate <= 0) more_frames = 0;
  if (settling) more_frames |= 0x200;
  animating = settling || (time_rate > 0 && (live_text_changed || live_motion));
  // 20. Tracker end.
  if (tracker) tracker->built(0, nodes.size());
  // 21. URLs.
  for (el::tx::UrlRequest& url : frame_tx.urls) opened_urls.push_back(std::move(url.url));
  return animating;
}

bool RuntimeCore::frame_pass(double idle) {
  // The least frame pass: the commit laid the tree out; the motion scene advances to this
  // frame's time and presents what moved, and paint turns the node list into this frame's
  // display list.
  ++frame_passes;
  more_frames = 0;
  scene_time += idle * time_rate;
  unapplied_scene_delta = 0.0;
  scene.set_time(scene_time);
  scene.frame();
  build_paint();
  return scene.animating();
}

bool RuntimeCore::virtual_needs_window(const el::virtual_list::VirtualList& list) const {
  return list.needs_window(false, 0.0F);
}

std::optional<std::uint32_t> RuntimeCore::node_at_path(std::string_view path) const {
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].path && *nodes[i].path == path) return i;
  }
  return std::nullopt;
}

}  // namespace kivra::runtime
