// The action pass and the commit decision: queued actions run in order, with a commit before
// every barrier action when something changed; afterwards the frame decides between a full
// commit, a relayout and none.

#include <utility>

#include "kivra/input/time.hpp"
#include "kivra/runtime/scroll/settle.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/trace/action_tracker.hpp"

namespace kivra::runtime {

namespace {
constexpr std::uint16_t reason_quiet = 0x4;
constexpr std::uint16_t reason_read_back = 0x8;
constexpr std::uint16_t reason_rebuild = 0x10;
constexpr std::uint16_t reason_relayout = 0x20;
constexpr std::uint16_t reason_force = 0x40;
constexpr std::uint16_t reason_virtual = 0x80;
constexpr std::uint16_t reason_barrier = 0x100;
// Commits caused only by quiet changes or moved reads stop reading back after these many.
constexpr std::uint32_t read_back_settle_limit = 3;
}  // namespace

void RuntimeCore::commit_with(el::tx::Tx& frame_tx, std::uint16_t commit_reasons) {
  reasons |= commit_reasons;
  if (tracker) tracker->committed(commit_reasons);
  current_reasons = commit_reasons;
  struct ResetReasons {
    std::uint16_t& value;
    ~ResetReasons() { value = 0; }
  } reset{current_reasons};
  // A window shown again or resized keeps what the user was looking at where it was.
  if (std::exchange(anchored_mark, false)) anchored_rebuild = true;
  capture_keeps(frame_tx);
  rebuild(frame_tx);
  anchored_rebuild = false;
  restore_keeps();
}

void RuntimeCore::action_pass(el::tx::Tx& frame_tx, std::vector<action::DragOutEnd> finished, PassResult& pass) {
  // 1. Ordering.
  std::vector<action::Queued> list = action::order_drag_ends(actions.take(), std::move(finished), open_drags);
  // 2. A file drag never runs against a tree about to change, and is held back at most once.
  const bool was_deferred = std::exchange(deferred_last_frame, false);
  const auto defers = [](const action::Queued& q) {
    return q.action.kind() == action::Kind::file_drag && q.action.get<action::Kind::file_drag>().phase != 3;
  };
  if ((pass.changed || needs_rebuild) && !was_deferred && std::any_of(list.begin(), list.end(), defers)) {
    deferred.clear();
    std::vector<action::Queued> kept;
    for (action::Queued& q : list) {
      (q.action.kind() == action::Kind::file_drag ? deferred : kept).push_back(std::move(q));
    }
    list = std::move(kept);
  }
  // 3. Run each in order.
  for (const action::Queued& q : list) {
    const input::time::Scope stamp(q.input_time);
    if (q.action.roles().barrier) {
      if (!frame_tx.playground_requests.empty()) {
        frame_tx.playground_requests.clear();
        frame_tx.repaint_all = true;
      }
      if (pass.changed || needs_rebuild) {
        if (force) frame_tx.repaint_all = true;
        repaint = repaint || frame_tx.repaint_all;
        const std::uint16_t commit_reasons =
            static_cast<std::uint16_t>((needs_rebuild ? reason_barrier | reason_rebuild : reason_barrier) | pass.frame_reasons);
        commit_with(frame_tx, commit_reasons);
        pass.frame_reasons = 0;
      }
      pass.changed = false;
    }
    const bool result = run_action(q.action, frame_tx);
    if (q.action.quiet()) {
      pass.quiet_changed = pass.quiet_changed || result;
    } else {
      pass.changed = pass.changed || result;
      if (result) pass.frame_reasons |= 0x2;
    }
    if (q.action.kind() == action::Kind::hover) pass.hover_seen = true;
  }
  // 4 and 5. The pending selection request, then the selection's change reports.
  if (auto request = std::exchange(pending_selection_request, std::nullopt)) {
    apply_selection_request(std::move(*request), request->silent);
  }
  if (report_selection_changes(frame_tx)) pass.changed = true;
  // 6. Window requests; a pop-up menu asked for opens at once.
  window_requests::serve(*this, frame_tx);
  next_popup_menu();
  // 7. A pop-up menu takes the pointer: hover changes run now, the rest waits.
  if (menu_showing && (!hovered.empty() || press || pointer || dragged_path)) {
    // Cancelling forgets the pointer, which reports every hovered element off.
    cancel_pointer();
    for (action::Queued& q : actions.take()) {
      if (q.action.kind() == action::Kind::hover_change) {
        if (run_action(q.action, frame_tx)) {
          pass.changed = true;
          pass.frame_reasons |= 0x2;
        }
      } else {
        actions.push_queued(std::move(q));
      }
    }
    window_requests::serve(*this, frame_tx);
  }
  // 8. Deferred actions run first in the next step.
  if (!deferred.empty()) {
    deferred_last_frame = true;
    actions.prepend(std::exchange(deferred, {}));
  }
  // 9. Wake-after requests.
  schedule_wakes(frame_tx.wakes, now);
}

void RuntimeCore::commit_decision(el::tx::Tx& frame_tx, PassResult& pass) {
  // A box the view read has moved since it was built: the view must see where it went. After a
  // few quiet frames the reads are no longer checked.
  const bool moved_reads = settle_counter <= read_back_settle_limit && !layout_reads.empty() &&
                           layout_reads_changed(std::nullopt, false);
  read_back_moved = moved_reads;
  const bool rebuild_mark = needs_rebuild;
  const bool relayout_mark = needs_relayout;
  bool virtual_wants = false;
  bool commit = false;
  if (rebuild_mark || relayout_mark) {
    settle_counter = 0;
    commit = true;
  } else {
    if (!force) {
      for (auto& [path, list] : virtual_lists) {
        if (virtual_window_stale(path, list)) {
          virtual_wants = true;
          break;
        }
      }
    }
    if (virtual_wants || force || pass.changed) {
      settle_counter = 0;
      commit = true;
    } else if (pass.quiet_changed || moved_reads) {
      ++settle_counter;
      commit = true;
    }
  }
  if (commit) commit_now(frame_tx, pass, rebuild_mark, relayout_mark, moved_reads, virtual_wants);
  scroll_requests(frame_tx, pass.hover_seen);
  selection_settle(frame_tx);
}

void RuntimeCore::commit_now(el::tx::Tx& frame_tx, PassResult& pass, bool rebuild_mark, bool relayout_mark,
                             bool moved_reads, bool virtual_wants) {
  std::uint16_t commit_reasons = 0;
  if (force) frame_tx.repaint_all = true;
  repaint = frame_tx.repaint_all;
  relayout_only = commit_count != 0 && !(pass.changed || rebuild_mark || pass.quiet_changed || force);
  commit_reasons = pass.frame_reasons;
  if (pass.quiet_changed) commit_reasons |= reason_quiet;
  if (moved_reads) commit_reasons |= reason_read_back;
  if (rebuild_mark) commit_reasons |= reason_rebuild;
  if (relayout_mark) commit_reasons |= reason_relayout;
  if (force) commit_reasons |= reason_force;
  if (virtual_wants) commit_reasons |= reason_virtual;
  force = false;
  commit_with(frame_tx, commit_reasons);
}

}  // namespace kivra::runtime
