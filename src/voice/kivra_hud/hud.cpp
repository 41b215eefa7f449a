#include "kivra_hud/hud.hpp"

#include <cmath>

namespace tavrin::kivra_hud {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kMinimumTranscribing{200};

void enter_transcribing(Hud& hud, Instant now) {
  if (hud.status != HudStatus::transcribing) hud.processing_since = now;
  hud.status = HudStatus::transcribing;
  hud.state_since = now;
  hud.done_pending = false;
}

// What a job's end leaves: `outcome` when it was the last thing running, else the recording or
// the other jobs' processing. None (a successful end) waits for the done look.
void job_ended(Hud& hud, std::uint64_t id, std::optional<HudStatus> outcome, Instant now) {
  if (hud.pending.erase(id) == 0) return;
  if (hud.pending.empty() && !hud.recording) {
    if (outcome) {
      hud.status = *outcome;
      hud.state_since = now;
      hud.done_pending = false;
    } else {
      if (hud.status != HudStatus::transcribing) {
        hud.status = HudStatus::transcribing;
        hud.processing_since = now;
      }
      hud.done_pending = true;
    }
  } else if (hud.recording) {
    hud.status = HudStatus::recording;
  } else {
    enter_transcribing(hud, now);
  }
}

// The end of a recording without a job: the other jobs' processing, else `otherwise`.
void recording_over(Hud& hud, HudStatus otherwise, Instant now, bool stamp) {
  hud.recording = false;
  hud.done_pending = false;
  if (stamp) hud.state_since = now;
  if (!hud.pending.empty()) {
    enter_transcribing(hud, now);
  } else {
    hud.status = otherwise;
  }
}

// A new recording starts from a fresh scope that keeps only what the voice's range was found to
// be; without motion its capsule stands at the recording size at once and only fades in.
void rebuild_scope(Hud& hud, bool reduce) {
  const float peak = hud.scope.peak, floor = hud.scope.floor;
  hud.scope = dot_scope::apply_tuning(hud.scope.tuning);
  hud.scope.peak = peak, hud.scope.floor = floor;
  if (reduce) {
    hud.scope.scale.rest(1);
    hud.scope.softness.rest(0);
    hud.scope.width.rest(hud.scope.tuning.width);
    hud.scope.unfurl = 1;
  }
}

}  // namespace

std::string_view status_text(HudStatus status) {
  switch (status) {
    case HudStatus::recording: return "Recording";
    case HudStatus::transcribing: return "Transcribing";
    case HudStatus::failed: return "Failed";
    case HudStatus::on_clipboard: return "Copied: press Ctrl+V to paste";
    default: return {};
  }
}

dot_scope::Tuning fitted_tuning(const dot_scope::Tuning& requested, const hud_placement::Placement& placement) {
  dot_scope::Tuning t = requested;
  if (placement.kind == 0) {
    float margin = (t.height - (t.rows - 1) * t.spacing) / 2;
    if (margin < 3 && t.rows > 2) margin += t.spacing;
    const float side = 2 * margin;
    t.columns = std::floor((placement.available_width - 14 - side) / t.spacing) + 1;
    t.width = t.processing_width = side + t.spacing * (t.columns - 1);
  }
  return dot_scope::sanitized(t);
}

Hud Hud::fresh(const dot_scope::Tuning& tuning, Instant now) {
  Hud hud;
  hud.requested = tuning;
  hud.scope = dot_scope::apply_tuning(tuning);
  hud.state_since = hud.processing_since = now;
  return hud;
}

void Hud::apply(const HudUpdate& update, Instant now, bool reduce) {
  using K = HudUpdate::Kind;
  animating = true;
  reduce_motion = reduce;
  switch (update.kind) {
    case K::reset:
      recording = false;
      pending.clear();
      status = HudStatus::idle;
      done_pending = false;
      level_db = -120.0f;
      simulate = false;
      break;
    case K::tuning:
      requested = update.tuning;
      scope.tuning = fitted_tuning(update.tuning, placement);
      dot_scope::resize_history(scope);
      break;
    case K::simulate_voice:
      simulate = true;
      simulate_phase = 0;
      break;
    case K::recording_started:
      simulate = false;
      recording = true;
      done_pending = false;
      state_since = now;
      level_db = -120.0f;
      look = 0;
      status = HudStatus::recording;
      rebuild_scope(*this, reduce);
      break;
    case K::level: {
      // A NaN never compares greater than 0, so it reads as silence.
      const float x = update.rms > 0 ? update.rms : 0.0f;
      level_db = 20.0f * std::log10(x + 0.000001f);
      break;
    }
    case K::job_queued:
      recording = false;
      pending.insert(update.sequence);
      enter_transcribing(*this, now);
      break;
    case K::job_transcribing:
    case K::processing_phase_b:
      if (!pending.contains(update.sequence)) break;
      if (recording) {
        status = HudStatus::recording;
      } else {
        enter_transcribing(*this, now);
      }
      break;
    case K::recording_ended:
      recording_over(*this, HudStatus::idle, now, false);
      break;
    case K::recording_cancelled:
      recording_over(*this, HudStatus::cancelled, now, true);
      break;
    case K::job_finished:
      job_ended(*this, update.sequence, std::nullopt, now);
      break;
    case K::job_cancelled:
      job_ended(*this, update.sequence, HudStatus::cancelled, now);
      break;
    case K::job_failed:
      job_ended(*this, update.sequence, HudStatus::failed, now);
      break;
    case K::job_on_clipboard:
      job_ended(*this, update.sequence, HudStatus::on_clipboard, now);
      break;
    case K::failed:
      recording_over(*this, HudStatus::failed, now, true);
      break;
    case K::language_warning:
      scope.warning = update.language.has_value();
      // Another language is another text, measured anew.
      if (update.language && update.language != warning_language) warning_measured = false;
      warning_language = update.language;
      break;
  }
}

void Hud::tick(Instant now) {
  if (done_pending && now - processing_since >= kMinimumTranscribing) {
    status = HudStatus::done;
    state_since = now;
    done_pending = false;
  }
  switch (status) {
    case HudStatus::recording: look = 0; break;
    case HudStatus::transcribing: look = 1; break;
    case HudStatus::done:
    case HudStatus::on_clipboard: look = 2; break;
    case HudStatus::failed: look = 3; break;
    default: break;  // a cancelled HUD fades in the look it had
  }
}

milliseconds outcome_hold(const Hud& hud) {
  switch (hud.status) {
    case HudStatus::done: return milliseconds(hud.placement.kind == 1 ? 700 : 240);
    case HudStatus::failed: return milliseconds(600);
    case HudStatus::on_clipboard: return milliseconds(4000);
    default: return milliseconds(0);  // idle is never seen; a cancel's hold is nothing
  }
}

bool Hud::showing(Instant now) const {
  if (status == HudStatus::recording || status == HudStatus::transcribing) return true;
  return now - state_since < outcome_hold(*this);
}

}  // namespace tavrin::kivra_hud
