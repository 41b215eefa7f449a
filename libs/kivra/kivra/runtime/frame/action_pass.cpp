// The action pass and the commit decision: queued actions run in order, with a commit before
// every barrier action when something changed; afterwards the frame decides between a full
// commit, a relayout and none.

#include <algorithm>
#include <iterator>
#include <utility>

#include "kivra/el/visual.hpp"
#include "kivra/input/time.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/nodes/prepare.hpp"
#include "kivra/runtime/scroll/settle.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/trace/action_tracker.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"

namespace kivra::runtime {

namespace {
namespace why = records::commit_why;
constexpr std::uint16_t reason_quiet = why::layout;
constexpr std::uint16_t reason_read_back = why::read;
constexpr std::uint16_t reason_rebuild = why::dirty;
constexpr std::uint16_t reason_relayout = why::relayout;
constexpr std::uint16_t reason_force = why::settle;
constexpr std::uint16_t reason_virtual = why::virtual_;
constexpr std::uint16_t reason_barrier = why::route;
// Commits caused only by quiet changes or moved reads stop reading back after these many.
constexpr std::uint32_t read_back_settle_limit = 3;
}  // namespace

void FrameSteps::commit_with(RuntimeCore& rt, el::tx::Tx& frame_tx, std::uint16_t commit_reasons) {
  // A turn that asked for no motion lands what it changed at once.
  if (frame_tx.instant) {
    commit_reasons |= why::instant;
    rt.commit_.step_context.instant = true;
  }
  rt.frame_.reasons |= commit_reasons;
  if (rt.tooling_.tracker) rt.tooling_.tracker->committed(commit_reasons);
  rt.frame_.current_reasons = commit_reasons;
  struct ResetReasons {
    std::uint16_t& value;
    ~ResetReasons() { value = 0; }
  } reset{rt.frame_.current_reasons};
  // A window shown again or resized keeps what the user was looking at where it was.
  if (std::exchange(rt.scrolling_.anchored_mark, false)) rt.scrolling_.anchored_rebuild = true;
  FrameSteps::capture_keeps(rt, frame_tx);
  rt.rebuild(frame_tx);
  rt.scrolling_.anchored_rebuild = false;
  FrameSteps::restore_keeps(rt);
}

void FrameSteps::action_pass(RuntimeCore& rt, el::tx::Tx& frame_tx, std::vector<action::DragOutEnd> finished, RuntimeCore::PassResult& pass) {
  // 1. Ordering.
  std::vector<action::Queued> list = action::order_drag_ends(rt.frame_.actions.take(), std::move(finished), rt.pointer_.open_drags);
  // 2. A file drag never runs against a tree about to change, and is held back at most once.
  const bool was_deferred = std::exchange(rt.frame_.deferred_last_frame, false);
  const auto defers = [](const action::Queued& q) {
    return q.action.kind() == action::Kind::file_drag && q.action.get<action::Kind::file_drag>().phase != 3;
  };
  if ((pass.changed || rt.frame_.needs_rebuild) && !was_deferred && std::any_of(list.begin(), list.end(), defers)) {
    rt.frame_.deferred.clear();
    std::vector<action::Queued> kept;
    for (action::Queued& q : list) {
      (q.action.kind() == action::Kind::file_drag ? rt.frame_.deferred : kept).push_back(std::move(q));
    }
    list = std::move(kept);
  }
  // 3. Run each in order.
  for (const action::Queued& q : list) {
    const input::time::Scope stamp(q.input_time);
    if (q.action.roles().barrier) {
      // The frame's playground requests reach the playground before the barrier's commit, so
      // that a click and a key of one frame are both carried out.
      if (!frame_tx.playground_requests.empty()) {
        std::vector<playground::Request> requests = std::exchange(frame_tx.playground_requests, {});
        if (rt.tooling_.playground) {
          std::ranges::move(requests, std::back_inserter(rt.tooling_.playground->pending));
          rt.frame_.needs_rebuild = true;
        }
        frame_tx.repaint_all = true;
      }
      if (pass.changed || rt.frame_.needs_rebuild) {
        if (rt.frame_.force) frame_tx.repaint_all = true;
        rt.frame_.repaint = rt.frame_.repaint || frame_tx.repaint_all;
        const std::uint16_t commit_reasons =
            static_cast<std::uint16_t>((rt.frame_.needs_rebuild ? reason_barrier | reason_rebuild : reason_barrier) | pass.frame_reasons);
        FrameSteps::commit_with(rt, frame_tx, commit_reasons);
        pass.frame_reasons = 0;
      }
      pass.changed = false;
    }
    const bool result = rt.run_action(q.action, frame_tx);
    if (q.action.quiet()) {
      pass.quiet_changed = pass.quiet_changed || result;
    } else {
      pass.changed = pass.changed || result;
      if (result) pass.frame_reasons |= why::input;
    }
    if (q.action.kind() == action::Kind::hover) pass.hover_seen = true;
  }
  // 4 and 5. The pending selection request, then the selection's change reports.
  if (auto request = std::exchange(rt.selection_.pending_selection_request, std::nullopt)) {
    SelectionSteps::apply_selection_request(rt, std::move(*request), request->silent);
  }
  if (SelectionSteps::report_selection_changes(rt, frame_tx)) pass.changed = true;
  // 6. Window requests; a pop-up menu asked for opens at once.
  window_requests::serve(rt, frame_tx);
  rt.next_popup_menu();
  // 7. A pop-up menu takes the pointer: hover changes run now, the rest waits.
  if (rt.requests_.menu_showing && (!rt.hover_.hovered.empty() || rt.pointer_.press || rt.pointer_.pointer || rt.pointer_.dragged_path)) {
    // Cancelling forgets the pointer, which reports every hovered element off.
    rt.cancel_pointer();
    for (action::Queued& q : rt.frame_.actions.take()) {
      if (q.action.kind() == action::Kind::hover_change) {
        if (rt.run_action(q.action, frame_tx)) {
          pass.changed = true;
          pass.frame_reasons |= why::input;
        }
      } else {
        rt.frame_.actions.push_queued(std::move(q));
      }
    }
    window_requests::serve(rt, frame_tx);
  }
  // 8. Deferred actions run first in the next step.
  if (!rt.frame_.deferred.empty()) {
    rt.frame_.deferred_last_frame = true;
    rt.frame_.actions.prepend(std::exchange(rt.frame_.deferred, {}));
  }
  // 9. Wake-after requests.
  rt.schedule_wakes(frame_tx.wakes, rt.clock_.now);
}

namespace {

// Whether a scroll view is still moving: it stepped, glides or carries momentum.
bool scroll_in_motion(const RuntimeCore& rt) {
  return std::ranges::any_of(rt.scrolling().scrolls, [](const auto& entry) {
    const types::ScrollState& s = entry.second;
    return s.scrolling || s.bottom_glide != 0 || s.x_glide != 0 || s.y_velocity != 0.0F || s.x_velocity != 0.0F;
  });
}

// Boxes shaped by their images whose producers changed the images' shape take the new ratio
// into their retained styles (`nodes`, the committed tree's, of which the first `live` are in the
// arena); answers whether any did, so that the tree is laid out again without building the view.
bool take_pixel_ratios(std::vector<BuiltNode>& nodes, std::size_t live) {
  bool changed = false;
  for (std::size_t i = 0; i < nodes.size() && i < live; ++i) {
    if (!nodes[i].follows_pixels) continue;
    const el::El& element = nodes[i].element();
    if (!element.visual.cold || !element.visual.cold->pixels) continue;
    const float ratio = flatten::pixel_ratio(*element.visual.cold->pixels);
    if (ratio == nodes[i].pixel_ratio) continue;
    nodes[i].pixel_ratio = ratio;
    nodes[i].writable_element().style.set_aspect_ratio(ratio > 0.0F ? std::optional<float>(ratio) : std::nullopt);
    changed = true;
  }
  return changed;
}

}  // namespace

void FrameSteps::commit_decision(RuntimeCore& rt, el::tx::Tx& frame_tx, RuntimeCore::PassResult& pass) {
  // While a scroll view moves, the boxes the view read move with it: their read-back goes on
  // until a few frames after it stops.
  const bool moving = !rt.reads_.layout_reads.empty() && scroll_in_motion(rt);
  if (moving) rt.frame_.settle_counter = 0;
  // A box the view read has moved since it was built: the view must see where it went. After a
  // few quiet frames the reads are no longer checked.
  const bool moved_reads = rt.frame_.settle_counter <= read_back_settle_limit && !rt.reads_.layout_reads.empty() &&
                           rt.layout_reads_changed(std::nullopt, false);
  rt.frame_.read_back_moved = moved_reads;
  if (std::exchange(rt.frame_.check_pixel_ratios, false) && take_pixel_ratios(rt.commit_.retained_tree.nodes, rt.arena_.nodes.size())) {
    rt.frame_.needs_relayout = true;
  }
  const bool rebuild_mark = rt.frame_.needs_rebuild;
  const bool relayout_mark = rt.frame_.needs_relayout;
  bool virtual_wants = false;
  bool commit = false;
  if (rebuild_mark || relayout_mark) {
    rt.frame_.settle_counter = 0;
    commit = true;
  } else {
    if (!rt.frame_.force) {
      for (auto& [path, list] : rt.virtual_rows_.virtual_lists) {
        if (RebuildSteps::virtual_window_stale(rt, path, list)) {
          virtual_wants = true;
          break;
        }
      }
    }
    if (virtual_wants || rt.frame_.force || pass.changed) {
      rt.frame_.settle_counter = 0;
      commit = true;
    } else if (pass.quiet_changed || moved_reads) {
      rt.frame_.settle_counter = moving || scroll_in_motion(rt) ? 0 : rt.frame_.settle_counter + 1;
      commit = true;
    }
  }
  if (commit) FrameSteps::commit_now(rt, frame_tx, pass, rebuild_mark, relayout_mark, moved_reads, virtual_wants);
  FrameSteps::scroll_requests(rt, frame_tx, pass.hover_seen);
  SelectionSteps::selection_settle(rt, frame_tx);
}

void FrameSteps::commit_now(RuntimeCore& rt, el::tx::Tx& frame_tx, RuntimeCore::PassResult& pass, bool rebuild_mark, bool relayout_mark,
                             bool moved_reads, bool virtual_wants) {
  std::uint16_t commit_reasons = 0;
  if (rt.frame_.force) frame_tx.repaint_all = true;
  rt.frame_.repaint = frame_tx.repaint_all;
  rt.frame_.relayout_only = rt.arena_.commit_count != 0 && !(pass.changed || rebuild_mark || pass.quiet_changed || rt.frame_.force);
  commit_reasons = pass.frame_reasons;
  if (pass.quiet_changed) commit_reasons |= reason_quiet;
  if (moved_reads) commit_reasons |= reason_read_back;
  if (rebuild_mark) commit_reasons |= reason_rebuild;
  if (relayout_mark) commit_reasons |= reason_relayout;
  if (rt.frame_.force) commit_reasons |= reason_force;
  if (virtual_wants) commit_reasons |= reason_virtual;
  rt.frame_.force = false;
  FrameSteps::commit_with(rt, frame_tx, commit_reasons);
}

}  // namespace kivra::runtime
