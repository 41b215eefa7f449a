#include "kivra_ui/onboarding/scenes.hpp"

#include <algorithm>
#include <map>

#include "desktop/i18n.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::onboarding {

namespace {

namespace steps = desktop::onboarding;
using steps::EventKind;

constexpr double kClock = 10.0;

void add_once(std::vector<std::uint8_t>& lists, std::uint8_t list) {
  if (std::ranges::find(lists, list) == lists.end()) lists.push_back(list);
}

// The host's report of this window: the ready bit, the microphone and accessibility bytes.
void report(DesktopWindowState& state, bool ready, std::uint8_t microphone, std::uint8_t accessibility) {
  state.account_requirement = ready ? 1 : 0;
  state.host_record.permission_report = true;
  state.host_record.setup_bytes = (ready ? 1U : 0U) | (std::uint32_t{microphone} << 8) | (std::uint32_t{accessibility} << 16);
}

first_run::Page page_of(std::uint8_t page) { return static_cast<first_run::Page>(std::min<std::uint8_t>(page, 3)); }

}  // namespace

void mac_scene(DesktopWindowState& state, std::uint8_t variant, std::uint8_t page) {
  state.saved.transcription.language = "et";
  state.edit.transcription.language = "et";
  const bool ready = variant != 0;
  report(state, ready, 1, 2);
  state.account.kind = ready ? AccountView::Kind::signed_in : AccountView::Kind::signed_out;
  steps::OnboardingState model;
  model.ready = ready;
  model.microphone = 1;
  model.accessibility = 2;
  model.shows_permissions = model.microphone_was_missing = model.practice_enabled = true;
  state.onboarding_model = model;
  (void)refresh(state, kClock);
  send(state, steps::event(EventKind::Next), kClock);
  if (variant == 2) {
    send(state, steps::event(EventKind::Request, steps::kRequestMicrophone), kClock);
    send(state, steps::event(EventKind::Request, steps::kRequestAccessibility), kClock);
    add_once(state.host_record.requested_lists, 1);
    add_once(state.host_record.pending_lists, 1);
  }
  static constexpr std::uint8_t kStates[][2] = {{1, 2}, {1, 2}, {0, 2}, {2, 2}, {0, 3}, {0, 0}};
  const auto& bytes = kStates[std::min<std::uint8_t>(variant, 5)];
  report(state, ready, bytes[0], bytes[1]);
  (void)refresh(state, kClock);
  if (variant >= 5) send(state, steps::event(EventKind::Next), kClock);
  if (state.onboarding_model) state.onboarding_model->advance_at.reset();
  if (variant == 6) send(state, steps::event(EventKind::EventTapFailed), kClock);
  if (variant == 7) send(state, steps::event(EventKind::SkipPractice), kClock);
  open_at_page(state, page_of(page), kClock);
  if (variant == 7) state.host_record.system_audio_granted = false;
}

void generic_scene(DesktopWindowState& state, std::uint8_t variant, std::uint8_t page) {
  state.saved.transcription.language = "et";
  state.edit.transcription.language = "et";
  report(state, false, 0, 0);
  auto model = steps::scene_state(steps::OnboardingStep::Welcome, 0, true, true);
  (void)steps::step(model, steps::event(EventKind::Next));
  model.advance_at.reset();
  model.completion_recorded = false;
  state.onboarding_model = model;
  state.account.kind = AccountView::Kind::signed_out;
  if (variant > 2) {
    report(state, true, 0, 0);
    state.account.kind = AccountView::Kind::signed_in;
    if (variant == 4) state.paste_permission = 0;
  } else if (variant == 1) {
    state.account.kind = AccountView::Kind::signing_in;
  } else if (variant == 2) {
    state.account.kind = AccountView::Kind::failed;
    state.account.message = std::string(desktop::i18n::translate("The connection was reset."));
  }
  state.host_record.launch_at_login = 0;
  state.host_record.launch_at_login_error.reset();
  (void)refresh(state, kClock);
  open_at_page(state, page_of(page), kClock);
}

void microphone_only_scene(DesktopWindowState& state) {
  report(state, false, 2, 0);
  auto model = steps::scene_state(steps::OnboardingStep::Welcome, 0x0200, false, true);
  model.microphone_was_missing = true;
  (void)steps::step(model, steps::event(EventKind::Next));
  state.onboarding_model = model;
  report(state, true, 2, 0);
  (void)refresh(state, kClock);
  open_at_page(state, first_run::Page::permissions, kClock);
}

std::optional<DesktopWindowState> scene(std::string_view name) {
  struct Entry {
    char builder;  // 'm' macOS, 'g' generic, 'o' microphone only
    std::uint8_t variant;
    std::uint8_t page;
  };
  static const std::map<std::string_view, Entry> kScenes = {
      {"linux-onboarding", {'m', 0, 0}},          {"linux-onboarding-permissions", {'m', 1, 1}},
      {"linux-onboarding-denied", {'m', 3, 1}},   {"linux-onboarding-stale", {'m', 2, 1}},
      {"linux-onboarding-restart", {'m', 4, 1}},  {"linux-onboarding-sentence", {'m', 5, 2}},
      {"linux-onboarding-reopen", {'m', 6, 2}},   {"linux-onboarding-meetings", {'m', 7, 3}},
      {"onboarding", {'g', 0, 0}},              {"onboarding-estonian", {'g', 0, 0}},
      {"onboarding-russian", {'g', 0, 0}},      {"onboarding-signing-in", {'g', 1, 0}},
      {"onboarding-sign-in-failed", {'g', 2, 0}}, {"onboarding-paste", {'g', 4, 1}},
      {"onboarding-sentence", {'g', 3, 2}},     {"onboarding-sentence-listening", {'g', 3, 2}},
      {"onboarding-sentence-landed", {'g', 3, 2}}, {"onboarding-meetings", {'g', 3, 3}},
      {"windows-onboarding-microphone", {'o', 0, 1}},
  };
  const auto found = kScenes.find(name);
  if (found == kScenes.end()) return std::nullopt;
  auto state = DesktopWindowState::preview();
  state.preview_meetings = true;
  state.meetings_shown = state.meetings_available();
  const auto& [builder, variant, page] = found->second;
  if (builder == 'm') {
    mac_scene(state, variant, page);
  } else if (builder == 'g') {
    generic_scene(state, variant, page);
  } else {
    microphone_only_scene(state);
  }
  if (name == "onboarding-estonian" || name == "onboarding-russian") {
    state.saved.ui_language = state.edit.ui_language = name == "onboarding-estonian" ? "et" : "ru";
    desktop::i18n::set_language(*state.saved.ui_language);
  }
  if (name == "onboarding-sentence-listening") send(state, steps::event(EventKind::PracticeCode, 0), kClock);
  if (name == "onboarding-sentence-landed") simulate_practice(state, "Hello, this is my first dictated sentence.", kClock);
  return state;
}

}  // namespace tavrin::kivra_ui::onboarding
