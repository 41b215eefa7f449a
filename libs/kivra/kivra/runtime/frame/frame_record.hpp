#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Why the frame step ran the application's view or committed, one bit per reason; the frame's
// `reasons` collects them from every commit of the frame (the motion sampler reads and clears
// it), the tracker hears each commit's. `kCommitWhyNames` names bit k.
namespace commit_why {
inline constexpr std::uint16_t poll = 1U << 0;      // the window's tick hook changed the state
inline constexpr std::uint16_t input = 1U << 1;     // an input action's handler changed it
inline constexpr std::uint16_t layout = 1U << 2;    // a layout or resting-box watch changed it
inline constexpr std::uint16_t read = 1U << 3;      // a box the view read moved
inline constexpr std::uint16_t dirty = 1U << 4;     // a rebuild was asked for
inline constexpr std::uint16_t relayout = 1U << 5;  // a relayout was asked for
inline constexpr std::uint16_t settle = 1U << 6;    // the window forced a commit
inline constexpr std::uint16_t virtual_ = 1U << 7;  // a virtual list's window went stale
inline constexpr std::uint16_t route = 1U << 8;     // committed before a barrier action
inline constexpr std::uint16_t instant = 1U << 9;   // the commit's transaction asked for no motion
inline constexpr std::array<std::string_view, 10> kCommitWhyNames{"poll",     "input",  "layout",  "read",  "dirty",
                                                                   "relayout", "settle", "virtual", "route", "instant"};
}  // namespace commit_why

// The frame step's turn: the pending transaction, the queued actions and the marks that decide what
// the frame does.
struct Frame {
  std::vector<std::uint32_t> sweep_remap;  // old arena index to new; none_position: swept

  std::uint64_t local_change_count = 0;  // handler turns that changed only widget state
  bool repaint_requested = false;

  // --- Turns, actions and time.
  el::tx::Tx pending;
  action::ActionQueue actions;
  std::vector<action::Queued> deferred;

  bool needs_rebuild = true;
  bool needs_relayout = false;
  bool relayout_only = false;
  bool read_back_moved = false;
  bool commit_pending = false;
  std::uint16_t reasons = 0;
  std::uint16_t current_reasons = 0;

  bool animating = false;
  bool early_frame = false;  // a host timer woke this frame before any wake was due
  // Dirty marks of the frame step.
  bool force = false;
  bool repaint = false;
  bool check_pixel_ratios = false;
  bool check_selection = false;
  bool caret_reveal = false;
  bool interaction_states = false;
  bool pending_live = false;
  bool relayout_kind = false;
  bool skip_idle_time = false;
  bool idle_time_skipped = false;
  bool deferred_last_frame = false;
  // Set by the step for the frame pass it runs: no input, repaint, wake, live value or hook
  // reached this frame, so the pass may keep the last paint when nothing it reads has changed.
  bool quiet_turn = false;
  std::uint16_t more_frames = 0;
  std::uint32_t settle_counter = 0;
  std::uint32_t virtual_settle_count = 0;
  std::uint64_t frame_passes = 0;
  // Frame passes that may have changed what the element listing reads: every pass but one that
  // kept the last paint and ends with the window still (`still_frame`), so that a window at rest
  // answers its kept listing frame after frame.
  std::uint64_t moving_frames = 0;
  // The last step was one such pass, with nothing queued, due or committed before it: the
  // listing kept from before the step still answers after it.
  bool still_step = false;
  std::uint64_t paint_builds = 0;  // paints run, counting the repaints after anchoring and reveals
};

}  // namespace kivra::runtime::records
