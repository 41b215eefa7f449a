#include "kivra_ui/onboarding/controller.hpp"

#include <algorithm>
#include <tuple>

#include "app_paths/app_paths.hpp"
#include "audio/input_level.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "desktop/onboarding.hpp"
#include "kivra_ui/onboarding/finish.hpp"
#include "app_settings/models.hpp"
#include "kivra_ui/practice/practice.hpp"
#include "kivra_ui/window_state.hpp"
#include "system_setup/setup_state.hpp"
#include "tavrin/account/account.hpp"

namespace tavrin::kivra_ui::onboarding {

namespace {

constexpr const char* kTarget = "tavrin::kivra_ui::onboarding";

namespace steps = desktop::onboarding;
using steps::ActionCode;
using steps::EventKind;
using steps::OnboardingStep;
using first_run::Page;

bool signed_in(const DesktopWindowState& state) { return state.account.kind == AccountView::Kind::signed_in; }

// The account is fine: a preview's requirement byte, or in the running app the setup word's rule.
bool account_fine(const DesktopWindowState& state) {
  if (state.account_requirement != 2 || !live(state)) return state.account_requirement != 0;
  return steps::ready_byte(state.saved.transcription.language, signed_in(state)) == 1;
}

// The permission bytes: the host's report, a preview's word, else the probes of this machine.
std::pair<std::uint8_t, std::uint8_t> permission_bytes(const DesktopWindowState& state, bool ready) {
  const auto& record = state.host_record;
  const std::uint32_t word = record.permission_report || state.origin == DesktopWindowState::Origin::preview
                                 ? record.setup_bytes
                                 : steps::setup_state_with(ready ? 1 : 0);
  return {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16)};
}

steps::OnboardingEvent status_of(const DesktopWindowState& state) {
  const bool ready = account_fine(state);
  const auto [microphone, accessibility] = permission_bytes(state, ready);
  const bool accepted = static_cast<bool>(app_settings::models::model_for_language(state.saved.transcription.language));
  const bool signing_in = accepted && state.account.kind == AccountView::Kind::signing_in;
  const bool failed = !signing_in && state.account.kind == AccountView::Kind::failed;
  const std::uint32_t word = (ready ? 1U : 0U) | (std::uint32_t{microphone} << 8) | (std::uint32_t{accessibility} << 16);
  return steps::status_event(word, signing_in, failed);
}

void record(const DesktopWindowState& state, OnboardingStep step) {
  if (live(state)) steps::record_step(step);
}

// What the page shows, to tell whether a refresh changed it.
auto display_of(const DesktopWindowState& state) {
  const auto& m = *state.onboarding_model;
  return std::make_tuple(m.step, m.practice, m.ready, m.microphone, m.accessibility, m.signing_in, m.sign_in_failed,
                         m.relaunch_deferred, m.relaunch_offered, m.microphone_requested, m.accessibility_requested,
                         m.accessibility_guide_open, m.account_step_started,
                         state.first_run ? static_cast<int>(state.first_run->page) : -1);
}

// Host-fed events: the practice codes of the event log's dictation records while the practice
// runs, and the dictation listener's event-tap failure.
std::vector<steps::OnboardingEvent> fed_events(DesktopWindowState& state, bool active) {
  if (state.origin == DesktopWindowState::Origin::preview) return {};
  std::vector<steps::PracticeInput> inputs;
  if (auto* host = state.host_link.host()) {
    inputs = host->poll_onboarding(active);
  } else {
    if (!state.practice_tail) state.practice_tail = std::make_shared<practice::HostPractice>();
    inputs = practice::inputs_without_host(state.practice_tail->reader, active);
  }
  std::vector<steps::OnboardingEvent> events;
  for (const auto input : inputs) {
    if (input.kind == steps::PracticeInput::Kind::DictationSignal) {
      events.push_back(steps::event(EventKind::PracticeCode, input.value));
    } else {
      events.push_back(steps::event(EventKind::EventTapFailed) | (input.value ? steps::kRelaunchSettledBit : 0));
    }
  }
  return events;
}

steps::LaunchFacts facts_of(const DesktopWindowState& state) {
  steps::LaunchFacts facts;
  facts.ready = account_fine(state);
  std::tie(facts.microphone, facts.accessibility) = permission_bytes(state, facts.ready);
  facts.shows_permissions = true;  // the Linux host always reports the permissions
  facts.practice_enabled = true;
  return facts;
}

// Creates the first-run state and leaves welcome at once: the page never rests on it.
void create_first_run(DesktopWindowState& state, double clock) {
  state.first_run.emplace();
  auto& model = *state.onboarding_model;
  if (model.step == OnboardingStep::Welcome) {
    dispatch(state, steps::step(model, steps::event(EventKind::Next)), clock);
    if (state.onboarding_model && state.onboarding_model->step != OnboardingStep::Welcome) {
      record(state, state.onboarding_model->step);
    }
  }
}

void sync_onboarding_number(DesktopWindowState& state) {
  state.onboarding = state.onboarding_model ? static_cast<std::int32_t>(state.onboarding_model->step) : -2;
}

}  // namespace

first_run::PracticeMeter practice_meter_step(first_run::PracticeMeter meter, std::optional<std::uint64_t> age_ms,
                                             float sample) {
  if (!age_ms || *age_ms > 250) return {};
  const float heard = std::min(std::clamp(sample, 0.0F, 1.0F) * 3.0F, 1.0F);
  return {std::max(heard, meter.level - 0.12F), true};
}

bool practice_meter(DesktopWindowState& state) {
  if (!state.first_run) return false;
  auto& meter = state.first_run->meter;
  const first_run::PracticeMeter before = meter;
  const bool listening = state.onboarding_model && state.first_run->page == first_run::Page::sentence &&
                         state.onboarding_model->practice == steps::Practice::Listening;
  if (!listening) {
    meter = {};
    return meter != before;
  }
  const auto stamp = audio::LAST_INPUT_LEVEL.stamp_ms.load(std::memory_order_acquire);
  const auto now = audio::level_clock_ms();
  const auto age = stamp == 0 ? std::nullopt : std::optional<std::uint64_t>(now > stamp ? now - stamp : 0);
  meter = practice_meter_step(meter, age, audio::LAST_INPUT_LEVEL.level.load(std::memory_order_relaxed));
  return meter != before;
}

bool live(const DesktopWindowState& state) {
  return state.origin == DesktopWindowState::Origin::app && state.host_link.is_attached();
}

void dispatch(DesktopWindowState& state, steps::Action action, double clock) {
  switch (action.code) {
    case ActionCode::None: return;
    case ActionCode::AskMicrophone: state.apply(host::HostRequest(host::PERMISSION, 0)); return;
    case ActionCode::OpenGuide:
      state.apply(host::HostRequest::with_value(host::PERMISSION, 1, action.payload));
      return;
    case ActionCode::ClearStaleEntry:
      state.apply(host::HostRequest::with_value(host::PERMISSION, 2, action.payload));
      return;
    case ActionCode::AccountStep: {
      const auto& language = state.saved.transcription.language;
      if ((!live(state) || signed_in(state)) && app_settings::models::model_for_language(language)) {
        state.send_host_request(host::ShellRequest(host::ShellRequest::Kind::start_browser_sign_in, 0, language));
      }
      return;
    }
    case ActionCode::SetupComplete:
      if (state.onboarding_model) state.onboarding_model->advance_at = clock;
      return;
    case ActionCode::Relaunch: state.apply(host::HostRequest(host::RESTART)); return;
    case ActionCode::Finish:
      state.onboarding_model.reset();
      state.first_run.reset();
      sync_onboarding_number(state);
      return;
  }
}

void send(DesktopWindowState& state, steps::OnboardingEvent event, double clock) {
  if (!state.onboarding_model) return;
  const auto before = state.onboarding_model->step;
  dispatch(state, steps::step(*state.onboarding_model, event), clock);
  if (state.onboarding_model && state.onboarding_model->step != before) record(state, state.onboarding_model->step);
  sync_onboarding_number(state);
}

bool refresh(DesktopWindowState& state, double clock) {
  state.onboarding_clock = clock;
  // Without onboarding nothing is probed: the probes ask the sound server and the display.
  if (!state.onboarding_model) return false;
  const auto status = status_of(state);
  const auto before = display_of(state);
  auto& model = *state.onboarding_model;
  const auto step_before = model.step;
  auto action = steps::step(model, status);
  const auto& pending = state.host_record.pending_lists;
  model.accessibility_guide_open = std::ranges::find(pending, std::uint8_t{1}) != pending.end() &&
                                   (model.accessibility == 1 || model.accessibility == 2) && model.accessibility_requested;
  if (model.advance_at && clock - *model.advance_at >= kAdvanceDelay) {
    model.advance_at.reset();
    if (model.step == OnboardingStep::Setup) action = steps::step(model, steps::event(EventKind::Next));
  }
  if (model.ready && model.all_ok() && !model.completion_recorded) {
    model.completion_recorded = true;
    if (live(state)) {
      const auto folder = app_paths::app_data_dir();
      auto marked = folder ? steps::mark_complete(*folder) : base::Result<void>(std::unexpected(folder.error()));
      if (!marked) BASE_WARN(kTarget, "could not record onboarding completion", {"error", marked.error().alternate()});
    }
  }
  dispatch(state, action, clock);
  bool fed = false;
  const auto practice_before = state.onboarding_model ? state.onboarding_model->practice : steps::Practice{};
  for (const auto event : fed_events(state, step_before == OnboardingStep::TryIt)) {
    fed = true;
    send(state, event, clock);
  }
  // The dictation is pasted as a Control+V to whichever element has the keyboard focus. A click
  // beside the field since the page showed blurs it (as a press on empty space does), and the
  // sentence would go nowhere: the field takes the focus back as the dictation starts.
  if (fed && state.first_run && state.first_run->page == Page::sentence && state.onboarding_model &&
      state.onboarding_model->practice == steps::Practice::Listening && practice_before != steps::Practice::Listening) {
    state.first_run->sentence.set_focused(true);
    state.first_run->field_wanted = true;
  }
  if (state.onboarding_model && state.onboarding_model->step != step_before) record(state, state.onboarding_model->step);
  sync_page(state, clock);
  sync_onboarding_number(state);
  if (!state.onboarding_model || fed) return true;
  return display_of(state) != before;
}

std::expected<void, std::string> open(DesktopWindowState& state, double clock) {
  const auto cannot_open = [] { return std::unexpected(std::string(desktop::i18n::translate("Tavrin could not open onboarding"))); };
  if (live(state)) {
    // The user is told that setup did not open; why (a file that cannot be rewritten) goes to the log.
    if (auto reopened = steps::reopen(); !reopened) {
      BASE_WARN(kTarget, "could not reopen onboarding", {"error", reopened.error().alternate()});
      return cannot_open();
    }
  }
  if (auto settings = state.collect_settings(); !(settings == state.saved)) state.save_settings(std::move(settings));
  state.first_run.reset();
  state.onboarding_model = steps::fresh_state(facts_of(state));
  create_first_run(state, clock);
  sync_page(state, clock);
  sync_onboarding_number(state);
  if (!state.first_run) return cannot_open();
  return {};
}

void launch(DesktopWindowState& state) {
  steps::LaunchFacts facts;
  facts.ready = steps::ready_byte(state.saved.transcription.language, tavrin::account::is_signed_in()) == 1;
  const auto word = steps::setup_state_with(facts.ready ? 1 : 0);
  facts.microphone = static_cast<std::uint8_t>(word >> 8);
  facts.accessibility = static_cast<std::uint8_t>(word >> 16);
  facts.complete = steps::is_complete();
  facts.resume = steps::take_resume_step();  // always, so that a stamp is consumed even when not needed
  if (!facts.complete) facts.recorded = steps::recorded_step();
  facts.shows_permissions = true;
  state.onboarding_model = steps::initial_state(facts);
  start(state, 0);
}

void start(DesktopWindowState& state, double clock) {
  if (!state.onboarding_model || state.first_run) return;
  create_first_run(state, clock);
  sync_page(state, clock);
  sync_onboarding_number(state);
}

void advance(DesktopWindowState& state, double clock) {
  if (!state.onboarding_model) return;
  const bool landed = state.onboarding_model->practice == steps::Practice::Landed;
  send(state, steps::event(landed ? EventKind::Next : EventKind::SkipPractice), clock);
  sync_page(state, clock);
}

void sync_page(DesktopWindowState& state, double clock) {
  if (!state.first_run) return;
  if (!state.onboarding_model) {
    state.first_run.reset();
    return;
  }
  auto& run = *state.first_run;
  const auto& model = *state.onboarding_model;
  const auto paste = static_cast<first_run::PasteAccess>(state.paste_permission);
  const bool paste_ok = paste == first_run::PasteAccess::allowed || paste == first_run::PasteAccess::skipped ||
                        paste == first_run::PasteAccess::none;
  const bool stale = !model.relaunch_offered && (model.microphone == 3 || model.accessibility == 3) &&
                     model.microphone != 1 && model.microphone != 2 && model.accessibility != 1 &&
                     model.accessibility != 2;
  const bool rows_allowed = model.all_ok();
  Page page = Page::permissions;
  bool hold = false;
  if (!account_fine(state)) {
    page = Page::account;
  } else if (!rows_allowed) {
    page = Page::permissions;
  } else if (!stale && paste_ok) {
    const bool preview = state.desktop_link.is_queued();
    if (run.page == Page::permissions && !preview && !(run.all_set_at && clock - *run.all_set_at >= kAdvanceDelay)) {
      hold = true;
    } else {
      switch (model.step) {
        case OnboardingStep::Welcome:
        case OnboardingStep::Setup: page = run.page != Page::account ? Page::permissions : Page::account; break;
        case OnboardingStep::TryIt: page = Page::sentence; break;
        case OnboardingStep::Done:
          if (state.meetings_available()) {
            page = Page::meetings;
          } else {
            finish_setup(state);
            return;
          }
          break;
      }
    }
  }
  if (hold) page = Page::permissions;
  const bool all_granted = rows_allowed && !stale && paste_ok;
  if (page == Page::permissions) {
    run.permissions_reached = true;
    if (!all_granted) {
      run.all_set_at.reset();
    } else if (!run.all_set_at) {
      run.all_set_at = clock;
    }
  }
  if (page != run.page) {
    run.page = page;
    run.practice_page = page == Page::sentence;
    // The practice field takes keyboard focus as its page shows, so that the first dictation
    // pastes into it without a click: a field its state marks focused claims focus at the
    // window's next rebuild.
    if (page == Page::sentence) run.sentence.set_focused(true);
  }
}

void open_at_page(DesktopWindowState& state, Page page, double clock) {
  state.first_run.reset();
  if (!state.onboarding_model) return;
  create_first_run(state, clock);
  sync_page(state, clock);
  (void)refresh(state, clock);
  sync_page(state, clock);
  for (int i = 0; i < 4 && state.first_run && state.first_run->page < page; ++i) {
    if (state.first_run->page == Page::sentence) {
      advance(state, clock);
    } else {
      send(state, steps::event(EventKind::Next), clock);
      sync_page(state, clock);
    }
  }
}

void simulate_practice(DesktopWindowState& state, const std::string& text, double clock) {
  for (const std::uint8_t code : {0, 1, 4}) send(state, steps::event(EventKind::PracticeCode, code), clock);
  if (state.first_run) state.first_run->sentence = kivra::edit::TextEdit(text);
}

}  // namespace tavrin::kivra_ui::onboarding
