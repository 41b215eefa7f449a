// The frame step: every phase of one frame, in the order they run.

#include <algorithm>

#include "kivra/input/time.hpp"
#include "kivra/live/source.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/trace/action_tracker.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/runtime/requests/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/trace/steps.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

namespace {
// Delayed hover changes and the held press are taken this close before their due time.
constexpr double due_tolerance = 0.000001;
// Consecutive steps a virtual list may keep asking for a new window before the step stops
// asking for frames on its behalf.
constexpr std::uint32_t virtual_settle_limit = 13;
// A leaving node drawn fainter than this is as good as unseen.
constexpr float kUnseenOpacity = 1.0F / 512.0F;
// Bits of the frame's animation sources.
constexpr std::uint16_t kSourceTracks = 1U << 0U;
constexpr std::uint16_t kSourceGrowth = 1U << 1U;
constexpr std::uint16_t kSourceTextFlight = 1U << 7U;
constexpr std::uint16_t kSourceScroll = 1U << 2U;
constexpr std::uint16_t kSourceLoop = 1U << 4U;
constexpr std::uint16_t kSourceScaleSettle = 1U << 5U;
constexpr std::uint16_t kSourceVideo = 1U << 6U;
}  // namespace

bool RuntimeCore::step(double length, double motion_part, double rest_part) {
  // 1. Input time: none outside an action.
  const input::time::Scope no_input(std::nullopt);
  // Whatever the step changes, the element listing kept from before it no longer answers.
  const ListingHold listing_hold(*this);
  // 2. Interaction tracker. Whether this frame takes input or rebuilds is what the scroll
  // watchers learn as the frame's flag; wheel steps do not count, since they are the scrolling
  // that a watcher (an overlay scroll bar) shows.
  const bool takes_input = std::ranges::any_of(
      frame_.actions.items(), [](const action::Queued& q) { return q.action.kind() != action::Kind::wheel; });
  // A relayout in place (a live text that changed its size) builds nothing: only a run of the
  // view or a remount of list rows makes the frame busy for the watchers.
  const std::uint64_t builds_before = commit_.view_runs + virtual_rows_.remounts;
  // The text system's shapings before the frame, which the tracker counts for it.
  const std::uint64_t shaped_before = tooling_.tracker && layout_.text ? layout_.text->full_layouts() : 0;
  if (tooling_.tracker) {
    // An interaction built but not shown by a presented frame is reported now.
    if (const auto finished = tooling_.tracker->frame_begins(!frame_.actions.empty())) TraceSteps::report_interaction(*this, *finished);
  }
  // 3. Live wake: a hidden window leaves the flag set for the first frame after it shows.
  const bool woken = window_.visible && live_.live_wake && live_.live_wake->take_pending();
  // 4. The thread's chosen font families, which another window may have changed.
  TextSteps::follow_families(*this);
  // 5. Virtual list frame marks.
  for (auto& [path, list] : virtual_rows_.virtual_lists) list.frame_mark = false;
  // 6. Pending transaction.
  el::tx::Tx frame_tx = std::exchange(frame_.pending, el::tx::Tx{});
  // 7. A repaint asked for since the last frame (hover and press visuals, a local-only change)
  // makes this frame one that shows something new.
  frame_.repaint = false;
  const bool repaint_asked = std::exchange(frame_.repaint_requested, false);
  // Nothing reached this frame from outside: the frame pass may keep the last paint.
  bool quiet = !woken && !repaint_asked && frame_.actions.empty() && !frame_tx.asked_for_work();
  // 8. Clock.
  FrameSteps::clock_phase(*this, length, motion_part, rest_part);
  // 9. Delayed hover changes that came due.
  const std::size_t flips_before = hover_.flips.size();
  PointerSteps::due_flips(*this);
  // Nothing came due or was queued before the frame pass: with a pass that keeps its paint, the
  // step changed nothing the element listing reads.
  bool untouched = hover_.flips.size() == flips_before;
  // 10. Held press.
  if (pointer_.held_press && pointer_.held_press->due <= clock_.now + due_tolerance) {
    const records::Pointer::HeldPress press = *std::exchange(pointer_.held_press, std::nullopt);
    if (this->pointer().press && this->pointer().press->key == press.path && find_keyed(press.path)) {
      frame_.actions.push(action::Action::make<action::Kind::held_press>(action::Drag{.path = press.path}));
    }
  }
  // A held press whose time is up ends at its kept release; what the release queues runs in this
  // frame's action pass.
  if (pointer_.press_hold && pointer_.press_hold->release_pending && pointer_.press_hold->until <= clock_.now + due_tolerance) PointerSteps::end_held_press(*this);
  // 11. Hooks.
  PassResult pass;
  if (window_.tick_hook && !frame_.early_frame) {
    el::tx::Tx tx = new_tx();
    // A hook that changed the state is shown this frame, as the idle check's run of it is.
    if (window_.tick_hook(clock_.now, real_states(), tx)) {
      pass.frame_reasons |= records::commit_why::poll;
      frame_.needs_rebuild = true;
    }
    action::merge(frame_tx, std::move(tx));
  }
  // The playground's stage: its due steps and frame hooks, and the keys its scripts pressed.
  if (tooling_.playground && tooling_.playground->stage_wants_frame() && !frame_.early_frame) {
    el::tx::Tx tx = new_tx();
    if (tooling_.playground->step_stage(tx, clock_.now)) {
      pass.frame_reasons |= 0x1;
      frame_.needs_rebuild = true;
      // A stage whose frame hook keeps changing it is drawn again on the next frame.
      if (tooling_.playground->stage_wants_frame()) tx.wake_after(std::chrono::nanoseconds(16'666'667));
    }
    retarget_states();
    action::merge(frame_tx, std::move(tx));
  }
  if (tooling_.playground && !tooling_.playground->pressed_keys.empty()) {
    std::vector<edit::keys::KeyEvent> pressed = std::exchange(tooling_.playground->pressed_keys, {});
    tooling_.playground->pressed_count += pressed.size();
    for (edit::keys::KeyEvent& key : pressed) {
      if (tooling_.event_logging) log_event("press " + key.key);
      key.repeat = false;
      frame_.actions.push(action::Action::make<action::Kind::key_event>(
          action::KeyEventInput{std::make_shared<const edit::keys::KeyEvent>(std::move(key)), 0, 1}));
    }
  }
  // 12. First build: a focus change finds a built tree.
  if (arena_.commit_count == 0 && frame_.actions.has(action::Kind::window_focus)) rebuild(el::tx::Tx{});
  // 13. Pointer leftovers and finished drags out of the window.
  if (pointer_.pending_drag_out) {
    frame_.actions.push(action::Action::make<action::Kind::drag_end>(
        action::DragEnd{*std::exchange(pointer_.pending_drag_out, std::nullopt), drag_out::DragOutcome{}}));
  }
  std::vector<action::DragOutEnd> finished = std::exchange(*pointer_.drag_out_outcomes, {});

  // Virtual lists hear which rows they show before the queue runs.
  ScrollingSteps::update_virtual_windows(*this);
  // Finished file dialogs answer their callbacks before the rest of the queue runs.
  RequestSteps::deliver_file_dialog_answers(*this);
  untouched = untouched && frame_.actions.empty() && finished.empty() && pass.frame_reasons == 0;
  const std::uint64_t commits_before = arena_.commit_count;
  const std::uint64_t moving_before = frame_.moving_frames;
  FrameSteps::action_pass(*this, frame_tx, std::move(finished), pass);
  // Flights measure their departures in the tree still on screen, before it is built again.
  TextSteps::launch_text_flights(*this, frame_tx);
  FrameSteps::commit_decision(*this, frame_tx, pass);

  // 14. Live values, forced by a wake, by a bound value still pending, or by a wake since.
  const bool force_live =
      window_.visible && (woken || live_.live_refresh || (live_.live_wake && live_.live_wake->is_pending()));
  RebuildSteps::refresh_live_text(*this, force_live);
  // 15. Skip-idle mark.
  frame_.idle_time_skipped = std::exchange(frame_.skip_idle_time, false);
  // 16. Frame pass.
  quiet = quiet && pass.frame_reasons == 0 && !force_live && !live_.live_refresh;
  frame_.quiet_turn = quiet;
  const bool busy = takes_input || commit_.view_runs + virtual_rows_.remounts != builds_before;
  const bool live_motion = advance_frame(busy ? 1 : 0, frame_.idle_time_skipped ? 0.0 : rest_part);
  // 17. The selection's holders hear what the commit and the selection pass changed once the
  // texts are drawn where they now stand: the actions run in the next step.
  for (action::Action& a : SelectionSteps::selection_change_actions(*this)) frame_.actions.push(std::move(a));
  // 18. Virtual settle check.
  bool settling = false;
  bool any_needs = false;
  for (auto& [path, list] : virtual_rows_.virtual_lists) {
    if (list.active && RebuildSteps::virtual_window_stale(*this, path, list)) {
      any_needs = true;
      break;
    }
  }
  if (any_needs) {
    ++frame_.virtual_settle_count;
    settling = frame_.virtual_settle_count < virtual_settle_limit;
  } else {
    frame_.virtual_settle_count = 0;
  }
  // 19. Result.
  // A bound value still pending reads again in the next frame.
  frame_.pending_live = live_.live_refresh;
  const bool live_text_changed = live_.live_refresh;
  if (live_text_changed) frame_.more_frames |= 0x100;
  if (clock_.time_rate <= 0) frame_.more_frames = 0;
  if (settling) frame_.more_frames |= 0x200;
  frame_.animating = settling || (clock_.time_rate > 0 && (live_text_changed || live_motion));
  frame_.still_step = untouched && quiet && commits_before == arena_.commit_count && moving_before == frame_.moving_frames;
  // 20. Tracker end.
  if (tooling_.tracker) {
    const std::uint64_t shaped_after = layout_.text ? layout_.text->full_layouts() : shaped_before;
    tooling_.tracker->built(shaped_after - std::min(shaped_before, shaped_after), arena_.nodes.size());
  }
  return frame_.animating || repaint_asked;
}

bool RuntimeCore::advance_frame(std::uint8_t flags, double dt) {
  ++frame_.frame_passes;
  // 1. The clock: motion everywhere below samples the scene at the new time.
  clock_.unapplied_scene_delta = 0.0;
  const double d = dt * clock_.time_rate;
  clock_.frame_delta = static_cast<float>(d);
  clock_.last_scaled_step = d;
  clock_.scene_time += d;
  motion_.scene.set_time(clock_.scene_time);
  // 3. Moving and drifting loops steer their nodes' offsets.
  if (!motion_.loops.empty()) MotionSteps::step_loop_offsets(*this);
  // 4. Unseen presence: a leaving node nobody can see goes now instead of playing its exit.
  if (presence_.unseen_presence) {
    const std::size_t n = arena_.nodes.size();
    const bool inherited_known = arena_.inherited.size() == n;
    const bool visible_known = paint_.paint_scratch.visible.size() == n;
    std::vector<std::uint8_t> unseen;
    bool computed = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const bool faint = inherited_known && arena_.inherited[i].opacity < kUnseenOpacity;
      const bool hidden = visible_known && paint_.paint_scratch.visible[i] == 0;
      if (!(faint || hidden) || !motion_.scene.leaving(arena_.nodes[i].id)) continue;
      if (flights::has_flight(flight_.flights, arena_.nodes[i].id)) continue;
      if (!computed) {
        unseen = FrameSteps::unseen_mask(*this);
        computed = true;
      }
      if (i < unseen.size() && unseen[i] != 0) motion_.scene.unmount(arena_.nodes[i].id);
    }
  }
  // 5. The scene's frame, and 6. the nodes whose exit ended leave the arena in this same pass.
  const kivra_motion::scene::FrameOutput report = motion_.scene.frame();
  if (tooling_.animated_seen) MotionSteps::note_animated_tracks(*this);
  if (!report.removed.empty()) FrameSteps::sweep_departed(*this);
  CommitSteps::retain_flights(*this, !report.removed.empty());
  // 13. The frame's animation sources so far.
  std::uint16_t sources = report.animating ? kSourceTracks : 0;
  // Growing content follows its new height in fixed steps.
  if (step_motion_tracks(clock_.frame_delta)) sources |= kSourceGrowth;
  // Rows that finished folding at the end of their container let go of its offset; the other
  // holds move their containers by what their rows grew or folded.
  if (!growth_.fold_holds.empty()) {
    PointerSteps::release_fold_holds(*this);
    MotionSteps::apply_fold_holds(*this);
  }
  // Scroll containers coast, glide and follow their bottoms by the frame's scaled time.
  scrolling_.pending_slack_time += clock_.frame_delta;
  if (step_scrolling(clock_.frame_delta)) sources |= kSourceScroll;
  // 14. Scroll watchers see this frame's positions before anything paints.
  FrameSteps::run_scroll_watch(*this, (flags & 1U) != 0);
  // 15. Values published while the watchers ran show in this frame. The flag stays for the next
  // frame to clear, so that a window is called at most once a frame.
  RebuildSteps::refresh_live_text(*this, window_.visible && live_.live_wake && live_.live_wake->is_pending());
  // 16. From here to the last reader of the frame, `is_exiting` reads one byte per node.
  build_exit_mask();
  // A layer mounted or leaving since the commit moves the focus scope.
  update_focus_scope();
  // 17. Paint, then anchoring and reveals: an iteration that moved an offset paints again, at
  // most three times; a further move waits for the next frame.
  // A quiet frame in which nothing paint reads has changed keeps the last paint.
  const bool held = std::exchange(frame_.quiet_turn, false) && sources == 0 && report.removed.empty() &&
                    !(window_.visible && live_.live_wake && live_.live_wake->is_pending()) && PaintSteps::last_paint_holds(*this);
  // What the paint read is noted as it painted: whatever the steps after it change shows as a
  // difference in the next frame.
  bool still_at_paint = paint_.holdable;
  if (held) {
    ++paint_.paints_held;
  } else {
    build_paint();
    for (int repaint_count = 0; repaint_count < 3 && (!scrolling_.keeps.empty() || !scrolling_.reveals.empty()); ++repaint_count) {
      if (!FrameSteps::anchor_and_reveal(*this)) break;
      build_paint();
    }
    still_at_paint = PaintSteps::paint_still(*this);
    paint_.held_inputs = still_at_paint ? PaintSteps::paint_inputs(*this) : 0;
  }
  // Kept positions and reveals outlive this frame only while content moves under them.
  if (!scrolling_.keeps.empty() || !scrolling_.reveals.empty()) {
    std::erase_if(scrolling_.reveals, [&](const sticky::Reveal& r) { return !FrameSteps::reveal_still_needed(*this, r); });
    FrameSteps::keep_while_animating(*this);
  }
  // Content that moved or changed under a resting pointer updates hover and the visuals.
  if (pointer_.pointer) PointerSteps::update_hover(*this, pointer_.pointer->x, pointer_.pointer->y);
  if (pointer_.pointer || pointer_.press) PointerSteps::interaction_states_now(*this);
  // 18. After the last paint: bound drawn rectangles, the scroll edges, then the resting-box
  // watch, in the three frames after a scroll view moved reporting every move.
  const bool drawn_pending = FrameSteps::publish_drawn_rects(*this);
  FrameSteps::record_rewind(*this);
  // Text in flight measures its landing and is drawn above everything; a landed flight goes.
  if (TextSteps::step_text_flights(*this)) sources |= kSourceTextFlight;
  FrameSteps::scroll_edges(*this);
  double signature = 0.0;
  for (const auto& [id, st] : scrolling_.scrolls) signature += st.x + st.y + st.slack.amount();
  reads_.quiet_frames = signature != reads_.scroll_signature ? 0 : reads_.quiet_frames + (reads_.quiet_frames < 1000 ? 1 : 0);
  reads_.scroll_signature = signature;
  const bool resting_queued = FrameSteps::watch_resting_boxes(*this);
  // The virtual windows, then the layout-read watches, see the boxes this frame laid out; past a
  // few quiet frames the watches only record.
  ScrollingSteps::update_virtual_windows(*this);
  const bool quiet = frame_.settle_counter > 3;
  queue_layout_reads(quiet, false);
  queue_layout_reads(quiet, true);
  // 19. The mask holds indices of this arena only until the next commit or sweep.
  paint_.invalidate_exit_mask();
  // 20. A loop that paint drew running, a cached layer or pixel snapping that has not settled
  // keeps frames coming; the frame's images are placed.
  if (motion_.looping_active) sources |= kSourceLoop;
  if (motion_.video_active) sources |= kSourceVideo;
  if (paint_.cache_settling || paint_.paint_scratch.glides.unsettled()) sources |= kSourceScaleSettle;
  // The images a kept paint draws stay placed: only a frame that painted ends the atlas's frame.
  if (!held) paint_.image_atlas.end_frame();
  // 21. The result. A paint that drew nothing that follows the clock may stand for the next frames.
  paint_.holdable = still_at_paint && sources == 0 && PaintSteps::paint_still(*this);
  // A pass that kept the last paint and leaves nothing moving changed nothing the listing reads
  // beyond what its stamp counts (the scene's presents, the store's writes, the scroll offsets).
  if (!(held && paint_.holdable)) ++frame_.moving_frames;
  motion_.anim_sources.bits = sources;
  frame_.more_frames = sources;
  return sources != 0 || motion_.scene.animating() || drawn_pending || resting_queued;
}

std::vector<std::uint8_t> FrameSteps::unseen_mask(const RuntimeCore& rt) {
  const std::size_t n = rt.arena_.nodes.size();
  if (!rt.presence_.unseen_presence || rt.arena_.inherited.size() != n || rt.paint_.paint_scratch.visible.size() != n) return {};
  std::vector<std::uint8_t> seen(rt.paint_.paint_scratch.visible.begin(), rt.paint_.paint_scratch.visible.end());
  // A node is seen when it or any descendant was drawn.
  for (std::uint32_t i = 0; i < n; ++i) {
    if (seen[i] == 0) continue;
    for (std::uint32_t at = i; rt.arena_.nodes[at].parented() && rt.arena_.nodes[at].parent < n;) {
      at = rt.arena_.nodes[at].parent;
      if (seen[at] != 0) break;
      seen[at] = 1;
    }
  }
  std::vector<std::uint8_t> out(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = rt.arena_.inherited[i].opacity < kUnseenOpacity || seen[i] == 0 ? 1 : 0;
  return out;
}

std::optional<std::uint32_t> FrameSteps::node_at_path(const RuntimeCore& rt, std::string_view path) {
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == path) return i;
  }
  return std::nullopt;
}

}  // namespace kivra::runtime
