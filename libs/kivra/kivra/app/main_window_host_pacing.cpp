// The main window host's pacing: the turn's wake and redraw, the motion clock, missed frames.

#include "kivra/app/main_window_host.hpp"
#include "kivra/app/main_window_host_native.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "kivra/app/tooling_runs.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/input/time.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/ready_signal.hpp"
#include "kivra/window/windows.hpp"
#include "kivra/window/clipboard_flush.hpp"
#include "kivra/window/pacing.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::window::host {

namespace {

constexpr std::string_view kFirstFrameLate = "launcher first frame was not ready within two seconds";

}  // namespace

std::pair<bool, double> WindowHost::step_clock(Instant frame_time, bool force) {
  // Motion follows the elapsed time while something animates; only an idle window steps by the
  // nominal 1/120 s, so a new animation never starts with the idle gap. (The runtime's `force`
  // is its commit mark, not animation: keyed to it, a loaded machine's slow frames each moved
  // animations by 1/120 s, and a dialog's entrance took minutes to settle.)
  const bool live = force || runtime_.frame().animating || anim_.has_value();
  const auto [a, b] = clock_.step(frame_time, live);
  const bool changed = runtime_.advance(a, b);
  return {changed, a + b};
}

void WindowHost::frame_missed(pacing::MissKind kind, bool stepped, Instant now) {
  if (win_) {
    win_->settled.reset();
    if (kind == pacing::MissKind::not_now) {
      win_->first.skipped(now);
      hidden_after_skip_ = true;
      stop_pacing();
    }
    // A running display link wakes the window anyway: a not-yet miss then needs no retry.
    retry_at_ = win_->missed.retry(kind, win_->link && win_->link->running(), now);
  }
  if (!stepped) advance_without_drawing();
  notify_observer(HostCode::skipped, now, std::nullopt);
}

void WindowHost::on_hidden() {
  if (!win_) return;
  if (trace_) trace_->settle_presents();
  stop_pacing();
  win_->settled.reset();
  win_->first.skipped(Clock::now());
  finish_frame_animation();
  if (shown_) {
    set_runtime_visible(false);
    advance_without_drawing();
  }
  notify_observer(HostCode::skipped, Clock::now(), std::nullopt);
}

void WindowHost::begin_iteration(StartCause cause) {
  const Instant now = cause.start == Instant{} ? Clock::now() : cause.start;
  using K = StartCause::Kind;
  meter_.turn(cause.kind == K::resume_time_reached || cause.kind == K::poll,
              cause.kind == K::resume_time_reached && cause.slept, now);
  // An image cursor is set again on the timer's wakes: the window library may have replaced it.
  if (win_ && cause.kind == K::resume_time_reached) win_->cursor.reassert(win_->window);
  // Reveal watch: frames are asked for every 16 ms until the first one is ready or the limit
  // passes; past it the window stays hidden with the launch error.
  if (win_ && reveal_check_ && now >= *reveal_check_) {
    if (now < win_->first.reveal_deadline) {
      reveal_check_ = now + 16ms;
      request_redraw();
    } else {
      reveal_check_.reset();
      if (first_completed_) {
        win_->first.frame_ready = true;
        if (std::exchange(win_->first.reveal_requested, false)) show_revealed();
        serve_requests(nullptr);
      } else {
        set_launch_error(std::string(kFirstFrameLate));
      }
    }
  }
  if (retry_at_ && now >= *retry_at_) {
    retry_at_.reset();
    hidden_after_skip_ = false;
    if (shown_ || in_.draws_while_hidden) {
      request_redraw();
      redraw_by_turn_ = true;
    }
  }
  if (!shown_ && win_ && win_->hidden.take_due(now)) request_redraw();
  if (cause.kind == StartCause::Kind::wait_cancelled || cause.kind == StartCause::Kind::init) return;
  const auto wake = pacing::paced_wake(runtime_);
  if (!wake || *wake > now) return;
  if (!win_ || !shown_) {
    if (!in_.draws_while_hidden || !runtime_.frame().actions.empty()) {
      if (!win_ || !in_.draws_while_hidden) {
        advance_without_drawing();
        return;
      }
    } else {
      const bool changed = advance_without_drawing();
      if (!changed || !win_) return;
      // A hidden frame at most every 250 ms; a change inside that interval is owed.
      if (!runtime_.has_pending_work() && !reveal_check_ && !win_->hidden.changed(now)) return;
      request_redraw();
      return;
    }
  } else if (hidden_after_skip_ || (retry_at_ && *retry_at_ > now && !reveal_check_)) {
    advance_without_drawing();
    return;
  }
  request_redraw();
  redraw_by_turn_ = true;
}

bool WindowHost::advance_without_drawing() {
  if (!runtime_.frame().actions.empty() || runtime_.has_pending_work() || !runtime_.pointer().drag_out_outcomes->empty()) {
    bool changed = runtime_.advance(0, 0);
    if (changed) changed = runtime_.advance(0, 0) || changed;
    window::flush_clipboard(clipboard_, runtime_);
    return changed;
  }
  // The frameless settle: the clock and the tick hook run and the due timers are taken, so a
  // hidden window's next wake is its next timer, not the one it just slept through.
  const bool changed = runtime_.catch_up();
  window::flush_clipboard(clipboard_, runtime_);
  return changed;
}

std::optional<Instant> WindowHost::wake_deadline() {
  const Instant now = Clock::now();
  std::optional<Instant> paced = pacing::paced_wake(runtime_);
  if (!shown_) paced = earliest(paced, rest_at_);
  // A waiting look is asked once more when its time is up, whatever else the loop waits for.
  for (const auto& waiting : waiting_looks_) paced = earliest(paced, waiting.until);
  if (!win_) return paced;
  // A running display link paces the window; its ticks wake the loop.
  std::optional<Instant> at = display_link_running() ? std::nullopt : paced;
  at = earliest(at, reveal_check_);
  if (!ready_signalled_) at = earliest(at, win_->first.ready_deadline());
  at = earliest(at, retry_at_);
  at = earliest(at, win_->cursor.reassert_at(now));
  if (!shown_) at = earliest(at, win_->hidden.deadline());
  // A file drag over the shown window follows the pointer at frame pace.
  if (shown_ && (file_drag_hovering_ || !drops_.steps.empty())) at = earliest(at, now + 16ms);
  return at;
}

}  // namespace kivra::window::host
