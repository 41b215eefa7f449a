// The main window's update step: one function per step, run in this order every turn; a step's
// change never stops the later ones.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "audio/input_level.hpp"
#include "desktop/i18n.hpp"
#include "desktop/paste_permission.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/activity/page.hpp"
#include "kivra_ui/explainer/dialog.hpp"
#include "kivra_ui/general/microphones.hpp"
#include "kivra_ui/history/actions.hpp"
#include "kivra_ui/hud_lab/lab.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/saved_speakers.hpp"
#include "kivra_ui/meetings/speaker_jobs.hpp"
#include "kivra_ui/meetings/vision_status.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/replace_words/dialog.hpp"
#include "policy/policy.hpp"
#include "kivra_ui/window_state.hpp"
#include "meeting/manifest.hpp"
#include "meeting/store.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "tavrin/account/account.hpp"
#include "kivra_ui/window/sidebar.hpp"
#include "updater/updater.hpp"

namespace tavrin::kivra_ui {

namespace {

using namespace std::chrono_literals;
using State = DesktopWindowState;
using kivra::el::tx::Tx;

constexpr double kAutoSavePause = 0.25;
constexpr double kMeterPeriod = 0.033;

bool visible(const State& state) {
  return !state.visible || state.visible->load(std::memory_order_acquire);
}

// 1. A visible window looks again four times a second.
bool visibility_wake(State& state, Tx& tx, double clock) {
  if (!state.visible || !state.visible->load(std::memory_order_acquire)) return false;
  if (state.next_visibility_check && clock < *state.next_visibility_check) return false;
  state.next_visibility_check = clock + 0.25;
  tx.wake_after(250ms);
  return false;
}

// 2. Text and list edits are saved 250 ms after the first unsaved change, not the last, so
// that continuous typing still saves.
bool automatic_save(State& state, Tx&, double clock) {
  auto collected = state.collect_settings();
  if (collected == state.saved) {
    state.dirty_since.reset();
    return false;
  }
  if (!state.dirty_since) state.dirty_since = clock;
  if (clock - *state.dirty_since + 1e-9 < kAutoSavePause) return false;
  // A failed save keeps the dirty time, so a later turn tries again.
  state.save_settings(std::move(collected));
  return true;
}

// 3. The answer to a paste permission request: granted hides the row (2), refused shows the
// Ctrl+V explanation (3).
bool paste_answer(State& state, Tx&, double) {
  const auto answer = desktop::paste_permission::take();
  if (answer == desktop::paste_permission::EMPTY) return false;
  state.paste_permission = static_cast<std::uint8_t>(answer ^ 3U);
  return true;
}

// Takes a job's one report without waiting; a channel closed without one is said in words.
bool poll_job(BackgroundJob& job, std::string_view stopped) {
  if (!job.receiver) return false;
  auto received = job.receiver->try_recv();
  if (received) {
    job.status = std::move(*received);
  } else if (received.error() == base::TryRecvError::disconnected) {
    job.status = JobStatus{std::string(desktop::i18n::translate(stopped)), true};
  } else {
    return false;
  }
  job.receiver.reset();
  return true;
}

// 4. The history pane's transcribe-again job.
bool transcribe_again_job(State& state, Tx&, double) { return poll_job(state.transcribe_again, "Transcription stopped."); }

// 5. While the history pane is shown it lists its store again once a second, so that new
// dictations appear.
bool history_refresh(State& state, Tx&, double clock) {
  auto& pane = state.history;
  const bool shown = state.section == static_cast<std::uint8_t>(Pane::history) && !state.force_section_switch;
  if (!shown || !pane.store) {
    pane.next_reload.reset();
    return false;
  }
  if (pane.next_reload && clock < *pane.next_reload) return false;
  pane.next_reload = clock + 1.0;
  auto rows = pane.rows;
  auto stats = pane.stats;
  auto error = state.history_error;
  history::reload(state);
  return rows != pane.rows || stats != pane.stats || error != state.history_error;
}

// 6. The check of the meetings agent, wanted while its settings show with notes by the user's
// own agent. A check starts when the settings come into view, or the chosen agent is one not
// checked last; a running check is polled without waiting.
bool agent_check(State& state, Tx& tx, double) {
  const bool wanted = agent_check_wanted(state, policy::managed());
  const bool shown_before = state.agent_check_shown;
  state.agent_check_shown = wanted;
  auto& job = state.agent_check;
  bool changed = false;
  const auto chosen = state.saved.meetings.agent;
  if (wanted && chosen && state.desktop_link.is_attached() && !job.receiver &&
      (!shown_before || !job.agent || *job.agent != *chosen)) {
    start_agent_check(state);
    changed = true;
  }
  if (!job.receiver) return changed;
  auto received = job.receiver->try_recv();
  if (received) {
    job.outcome = std::move(*received);
  } else if (received.error() == base::TryRecvError::disconnected) {
    job.outcome = std::unexpected(desktop::acp::AgentFailure{
        desktop::acp::AgentFailure::Kind::Other, std::string(desktop::i18n::translate("the check stopped"))});
  } else {
    tx.wake_after(250ms);
    return changed;
  }
  job.receiver.reset();
  return true;
}

// 7. The microphone picker's listing: its result once it arrives, and a new listing when the
// device list changed since the last one started while the picker is open. The running app's
// General pane also lists once as it shows, and again as the devices change, so that its
// explanation follows the microphone Tavrin hears.
bool microphones(State& state, Tx&, double) {
  const bool changed = general::poll_microphone_listing(state);
  const bool open = state.open_popup && state.open_popup->kind == 0;
  const bool general_shown = state.origin == State::Origin::app && visible(state) &&
                             state.section == static_cast<std::uint8_t>(Pane::general) &&
                             !state.force_section_switch && state.onboarding == -2;
  const bool revised = audio::DEVICE_LIST_REVISION.load(std::memory_order_acquire) != state.microphone_revision;
  if (!state.microphone_job && ((open && revised) || (general_shown && (revised || !state.microphones)))) {
    general::start_microphone_listing(state);
  }
  return changed;
}

// 8. The permission steps the main model shows.
bool permission_prompts(State& state, Tx&, double) {
  auto steps = general::permission_steps(state);
  if (steps == state.host_record.permission_steps) return false;
  state.host_record.permission_steps = std::move(steps);
  return true;
}

AccountView account_view(const ::tavrin::tavrin::account::SignInState& signed_in) {
  namespace account = ::tavrin::tavrin::account;
  AccountView view;
  if (std::holds_alternative<account::SigningIn>(signed_in)) view.kind = AccountView::Kind::signing_in;
  if (const auto* failed = std::get_if<account::Failed>(&signed_in)) {
    view.kind = AccountView::Kind::failed;
    view.message = failed->error;
  }
  if (const auto* in = std::get_if<account::SignedIn>(&signed_in)) {
    view.kind = AccountView::Kind::signed_in;
    view.email = in->email.value_or("");
    view.name = in->name.value_or("");
  }
  return view;
}

// 9. The host brings the window's record up to date; the running app's window also reads the
// account, whose sign-in runs on the runtime's thread.
bool host_poll(State& state, Tx& tx, double) {
  auto* attached = state.host_link.host();
  bool changed = attached ? attached->sync(state.host_record) : false;
  if (attached) changed = hud_lab::follow_current(state) || changed;
  if (state.origin == State::Origin::app) {
    auto account = account_view(::tavrin::tavrin::account::state());
    if (!(account == state.account)) {
      state.account = std::move(account);
      changed = true;
    }
    // The updater wakes the window when its state changes; a download's progress is looked at
    // twice a second.
    auto update = update_view_of(updater::shared().get(), policy::updates_disabled());
    if (update && update->status == UpdateStatus::downloading) tx.wake_after(500ms);
    if (update != state.update_view) {
      state.update_view = std::move(update);
      changed = true;
    }
  }
  return changed;
}

// 10. Launch at login once its state is known.
bool launch_at_login(State& state, Tx&, double) {
  const bool determined_now = state.launch_at_login_seen == 255 && state.host_record.launch_at_login != 255;
  state.launch_at_login_seen = state.host_record.launch_at_login;
  return determined_now;
}

// 11. The meetings list, while the Meetings pane shows: the host's feed answers at most once a
// second unless the host changed a meeting, so the window looks again a second later. The open
// meeting and the search are named in each poll: the feed answers a newly opened meeting at once
// with its transcript, and a new search with the meetings whose transcripts hold it, at once or,
// when the host searches on a thread of its own, at the poll after it woke the window. Only one
// wake waits for that second at a time: a wake asked at every turn would leave one behind for
// each frame of an animation, and each of those, a second on, would ask for the next, so the
// window would turn at frame pace for good. A host that reads on a thread of its own is asked
// once as soon as the window shows, on any page, and wakes the window with the list: the first
// click on Meetings shows the rows it read, and no frame waits for the folder.
bool meetings_list(State& state, Tx& tx, double clock) {
  const bool shown = state.section == static_cast<std::uint8_t>(Pane::meetings) && !state.force_section_switch;
  auto* host = state.host_link.host();
  const bool ahead = !shown && host && !state.meetings.listed && host->meetings_read_ahead() && visible(state);
  if ((!shown && !ahead) || !state.meetings_available() || !host) {
    state.meetings.next_poll.reset();
    return false;
  }
  if (shown && (!state.meetings.next_poll || clock >= *state.meetings.next_poll)) {
    state.meetings.next_poll = clock + 1.0;
    tx.wake_after(1s);
  }
  std::string search = base::unicode::to_lower(state.meetings.search.text());
  auto answer = host->poll_meetings(state.meetings.selected, search);
  // The items' hits are for the search the host last answered: this one, once it has.
  std::string searched = host->meetings_searched();
  const bool search_answered = searched != state.meetings.searched;
  state.meetings.searched = std::move(searched);
  if (!answer) return search_answered;
  const std::optional<std::string> selected = state.meetings.selected;
  const bool changed = meetings::take_feed(state, std::move(*answer));
  // A recording the feed opened is scrolled into the list's view, however far down it was.
  if (state.meetings.selected && state.meetings.selected != selected) {
    tx.reveals.push_back(kivra::el::tx::ScrollReveal{"meeting-" + *state.meetings.selected, std::nullopt, 0, false});
  }
  return changed;
}

// The space the meetings folder takes, measured on a thread of its own each time the Meetings
// settings show: a walk of every recording is no work for the main thread.
bool measure_space(State& state, Tx& tx) {
  auto& pane = state.meetings;
  if (!state.meetings_view) {
    const bool had = pane.space_used.has_value();
    pane.space_used.reset();
    return had;
  }
  if (pane.space_measure) {
    if (!pane.space_measure->done.load(std::memory_order_acquire)) {
      tx.wake_after(250ms);
      return false;
    }
    pane.space_used = pane.space_measure->bytes;
    pane.space_measure.reset();
    return true;
  }
  if (pane.space_used) return false;
  auto folder = meeting::meetings_dir();
  if (!folder) return false;
  auto measure = std::make_shared<meetings::MeetingsPaneState::SpaceMeasure>();
  auto started = base::try_spawn("meetings-space", [measure, folder = std::move(*folder)] {
    measure->bytes = meeting::bytes_kept(folder);
    measure->done.store(true, std::memory_order_release);
  });
  if (!started) return false;
  started->detach();
  pane.space_measure = std::move(measure);
  tx.wake_after(250ms);
  return false;
}

// 12. The meetings pane's live meeting and speaker identification work; the played meeting's
// position. The saved speakers' jobs, the add-speaker job and the list load run on threads of
// their own: the poll only takes what they delivered, since the library waits on the keyring.
bool meetings_background(State& state, Tx& tx, double clock) {
  bool changed = meetings::refresh_playback(state, tx);
  changed = measure_space(state, tx) || changed;
  changed = meetings::follow_vision_models(state, clock) || changed;
  return speakers::poll(state) || changed;
}

// 13. A transcript line whose field is no longer active is committed.
bool transcript_edits(State&, Tx&, double) { return false; }

// 14. The activity log, followed while the Activity page is shown, and while the Dictation page
// is, whose status says why the newest dictation failed.
bool activity(State& state, Tx&, double) {
  std::optional<std::filesystem::path> path;
  if (state.host_record.event_log_path) path = *state.host_record.event_log_path;
  const auto pane = static_cast<Pane>(state.section);
  return activity::sync_log(state.activity, path, pane == Pane::activity || pane == Pane::dictation);
}

// The editor's rows differ from the list the window last saved.
bool replacements_unsaved(const State& state) { return pairs_from_rows(state.replacements.rows) != state.saved.replacements; }
bool vocabulary_unsaved(const State& state) { return vocabulary_entries(state.vocabulary) != state.saved.vocabulary; }
bool your_name_unsaved(const State& state) {
  const auto& stored = state.saved.meetings.your_name;
  return state.your_name.text() != (stored ? std::string_view(*stored) : std::string_view());
}

// Settings changed elsewhere: taken over, except an editor the user is changing.
bool adopt_settings(State& state, const app_settings::AppSettings& settings) {
  if (state.runtime_settings && *state.runtime_settings == settings) return false;
  bool changed = false;
  if (!(settings == state.saved)) {
    const bool keep_replacements = replacements_unsaved(state);
    const bool keep_vocabulary = vocabulary_unsaved(state);
    const bool keep_your_name = your_name_unsaved(state);
    const bool new_replacements = settings.replacements != state.saved.replacements;
    const bool new_vocabulary = settings.vocabulary != state.saved.vocabulary;
    const bool new_your_name = settings.meetings.your_name != state.saved.meetings.your_name;
    state.saved = settings;
    state.edit = settings;
    if (new_replacements && !keep_replacements) state.rebuild_replacements();
    if (new_vocabulary && !keep_vocabulary) state.rebuild_vocabulary();
    if (new_your_name && !keep_your_name) state.rebuild_your_name();
    state.meetings_shown = state.meetings_available();
    if (!state.meetings_shown) state.meetings_view = false;
    changed = true;
  }
  state.runtime_settings = settings;
  return changed;
}

// 15. The running app's status, read only while its host is attached.
bool runtime_status(State& state, Tx&, double) {
  if (!state.desktop_link.is_attached()) return false;
  bool changed = false;
  const auto status = desktop::runtime_handle();
  std::optional<std::string> text;
  if (!status) text = std::string(desktop::i18n::translate("Tavrin's runtime is not running"));
  if (text != state.runtime_text) {
    state.runtime_text = std::move(text);
    changed = true;
  }
  if (status) {
    if (!state.runtime_status || !(*state.runtime_status == *status)) {
      state.runtime_status = *status;
      changed = true;
    }
    if (status->settings) changed = adopt_settings(state, *status->settings) || changed;
  }
  const auto pane = static_cast<Pane>(state.section);
  if (pane == Pane::hud_lab || pane == Pane::activity || (pane == Pane::meetings && !state.meetings_shown)) {
    state.section = static_cast<std::uint8_t>(Pane::dictation);
    state.open_popup.reset();
    changed = true;
  }
  return changed;
}

// 16. When the running app first reported itself busy.
bool since_time(State& state, Tx&, double clock) {
  const bool busy = state.runtime_status && state.runtime_status->busy;
  if (busy && !state.busy_since) {
    state.busy_since = clock;
    return true;
  }
  if (!busy && state.busy_since) {
    state.busy_since.reset();
    return true;
  }
  return false;
}

// 17. The first-run onboarding.
bool onboarding(State& state, Tx& tx, double clock) {
  bool changed = onboarding::refresh(state, clock);
  changed = onboarding::practice_meter(state) || changed;
  if (state.first_run && std::exchange(state.first_run->field_wanted, false)) {
    tx.focus_element("field/input");
    changed = true;
  }
  // The running app's first-run page looks again soon, so that a microphone plugged in or a
  // sign-in finished shows without any input; the sentence page follows the practice closely.
  if (state.first_run && state.origin == State::Origin::app) {
    tx.wake_after(state.first_run->page == first_run::Page::sentence ? 40ms : 250ms);
  }
  return changed;
}

// 18. The General pane's input level meter.
std::optional<float> meter_reading(const State& state, double clock, bool& remaining) {
  const auto& meter = state.meter;
  if (meter.samples && meter.sample_rate > 0) {
    const auto& samples = *meter.samples;
    const auto end = static_cast<std::size_t>(std::max(0.0, clock * meter.sample_rate));
    if (end > samples.size()) return std::nullopt;
    remaining = end < samples.size();
    const auto window = static_cast<std::size_t>(std::floor(meter.sample_rate * kMeterPeriod));
    float peak = 0;
    for (auto i = end > window ? end - window : 0; i < end; ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak;
  }
  const auto stamp = audio::LAST_INPUT_LEVEL.stamp_ms.load(std::memory_order_acquire);
  if (stamp == 0 || audio::level_clock_ms() - stamp >= 250) return std::nullopt;
  return std::clamp(audio::LAST_INPUT_LEVEL.level.load(std::memory_order_relaxed), 0.0F, 1.0F);
}

bool level_meter(State& state, Tx& tx, double clock) {
  if (state.section != static_cast<std::uint8_t>(Pane::general) || state.force_section_switch || state.onboarding != -2) {
    return false;
  }
  auto& meter = state.meter;
  const bool from_samples = meter.samples && meter.sample_rate > 0;
  if (!from_samples && !(state.desktop_link.is_attached() && visible(state))) return false;
  bool remaining = false;
  const auto reading = meter_reading(state, clock, remaining);
  const bool was_active = meter.active;
  const auto was_step = meter.step;
  if (reading) {
    meter.level = std::max(std::clamp(*reading * 3.0F, 0.0F, 1.0F), meter.level - 0.12F);
    meter.active = true;
  } else {
    meter.level = 0;
    meter.active = false;
  }
  meter.step = static_cast<std::uint8_t>(std::min(255.0F, std::floor(meter.level * 6.0F)));
  if ((meter.step > 0 || remaining) && (!meter.next_wake || clock >= *meter.next_wake)) {
    meter.next_wake = clock + kMeterPeriod;
    tx.wake_after(33ms);
  }
  return meter.active != was_active || meter.step != was_step;
}

// 19. The explainer's animation clock.
bool explainer_clock(State& state, Tx& tx, double clock) { return explainer::clock_step(state, tx, clock); }

// 20. The sound-set preview: its HUD miniature follows the update's clock while the Sounds dialog
// shows it; a demo past its length ends once the HUD no longer draws. A held demo stays as it is.
bool sound_preview(State& state, Tx& tx, double clock) {
  namespace sound_hud = sound_sets::hud;
  if (state.sound_preview == sound_hud::kNoPreview || state.sound_preview_frozen) return false;
  if (!state.sound_set_preview || !state.sound_sets_open) {
    state.sound_preview = sound_hud::kNoPreview;
    state.sound_set_preview.reset();
    return true;
  }
  if (!state.sound_preview_origin) state.sound_preview_origin = clock;
  state.sound_preview_elapsed = (clock - *state.sound_preview_origin) * 1000.0;
  sound_hud::advance(*state.sound_set_preview, static_cast<float>(state.sound_preview_elapsed / 1000.0));
  if (state.sound_preview_elapsed >= sound_hud::demo_length_ms(state.sound_preview) && !state.sound_set_preview->snapshot) {
    state.sound_preview = sound_hud::kNoPreview;
    state.sound_set_preview.reset();
    return true;
  }
  if (visible(state) && (!state.sound_preview_next_wake || clock >= *state.sound_preview_next_wake)) {
    state.sound_preview_next_wake = clock + 0.016667;
    tx.wake_after(std::chrono::nanoseconds(16'667'000));
  }
  return true;
}

// 21. The shortcut recorder.
bool shortcut_recorder(State& state, Tx& tx, double clock) { return state.recorder_step(tx, clock); }

using Step = bool (*)(State&, Tx&, double);
constexpr Step kSteps[] = {
    visibility_wake, automatic_save,   paste_answer,     transcribe_again_job, history_refresh, agent_check,
    microphones,     permission_prompts, host_poll,      launch_at_login,      meetings_list,   meetings_background,
    transcript_edits, activity,        runtime_status,   since_time,           onboarding,      level_meter,
    explainer_clock, sound_preview,    shortcut_recorder,
};

}  // namespace

bool agent_check_wanted(const DesktopWindowState& state, policy::PolicyFlags flags) {
  const auto& meetings = state.saved.meetings;
  return state.section == static_cast<std::uint8_t>(Pane::meetings) && !state.force_section_switch &&
         !flags.has(policy::DISABLE_MEETINGS) && meetings.enabled && state.meetings_view &&
         meetings.summaries == app_settings::MeetingSummaries::agent &&
         !flags.has(policy::DISABLE_AGENT_PROCESSING) && visible(state);
}

void start_agent_check(DesktopWindowState& state) {
  auto& job = state.agent_check;
  const auto agent = state.saved.meetings.agent;
  if (!agent) return;
  job.agent = agent;
  job.outcome.reset();
  auto [reply, receiver] = base::channel<desktop::acp::CheckOutcome>(1);
  const auto& configured = app_settings::settings_of(state.saved.agents, *agent).command;
  if (auto started = state.agent_prober(*agent, configured, std::move(reply)); !started) {
    job.receiver.reset();
    job.outcome = std::unexpected(desktop::acp::AgentFailure{desktop::acp::AgentFailure::Kind::Other,
                                                             started.error().alternate()});
    return;
  }
  job.receiver = std::move(receiver);
}

bool DesktopWindowState::update(Tx& tx, double clock) {
  bool changed = tooling_feed && tooling_feed(*this, tx, clock);
  for (const auto step : kSteps) changed = step(*this, tx, clock) || changed;
  return changed;
}

}  // namespace tavrin::kivra_ui
