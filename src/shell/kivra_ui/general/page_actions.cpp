#include "kivra_ui/general/page_actions.hpp"

#include <algorithm>

#include "app_settings/hotkeys/shortcut_conflicts.hpp"
#include "feedback/feedback.hpp"
#include "base/thread.hpp"
#include "history/history.hpp"
#include "kivra_ui/history/actions.hpp"
#include "kivra_ui/language/options.hpp"
#include "tavrin/account/account.hpp"
#include "transcription/models.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace hk = app_settings::hotkeys;
using app_settings::AppSettings;
using host::ShellRequest;

// Saves the settings after `change`.
template <class Change>
bool save_with(DesktopWindowState& state, Change change) {
  auto settings = state.collect_settings();
  change(settings);
  return state.save_settings(std::move(settings));
}

}  // namespace

std::string_view channel_name() {
#ifdef TAVRIN_BUILD_CHANNEL
  return TAVRIN_BUILD_CHANNEL;
#else
  return "stable";
#endif
}

void choose_volume(DesktopWindowState& state, std::size_t index) {
  static constexpr float kVolumes[] = {0, 0.25F, 0.5F, 0.75F, 1.0F};
  if (index >= std::size(kVolumes)) return;
  const bool saved = save_with(state, [&](AppSettings& s) {
    s.sound_effects = index > 0;
    if (index > 0) s.sound_effect_volume = kVolumes[index];
  });
  // The user hears the new volume at once.
  if (saved && index > 0 && state.desktop_link.is_attached()) feedback::play(feedback::FeedbackCue::Start);
}

void choose_update_channel(DesktopWindowState& state, std::size_t index, std::string_view build_channel) {
  if (index > 1) return;
  const auto chosen = static_cast<app_settings::UpdateChannel>(index);
  const auto current = state.saved.updates.channel.value_or(build_channel == "dev" ? app_settings::UpdateChannel::dev
                                                                                   : app_settings::UpdateChannel::stable);
  if (chosen == current) return;
  if (save_with(state, [&](AppSettings& s) { s.updates.channel = chosen; })) {
    state.send_host_request(ShellRequest(ShellRequest::Kind::updater));
  }
}

void choose_recording_audio(DesktopWindowState& state, std::size_t index) {
  using B = app_settings::RecordingAudioBehavior;
  static constexpr B kOrder[] = {B::mute, B::pause_media, B::duck, B::do_nothing};
  if (index >= std::size(kOrder) || state.saved.recording_audio_behavior == kOrder[index]) return;
  save_with(state, [&](AppSettings& s) { s.recording_audio_behavior = kOrder[index]; });
}

void choose_indicator_position(DesktopWindowState& state, std::size_t index) {
  if (index > 2) return;
  const auto position = static_cast<app_settings::IndicatorPosition>(index);
  if (state.saved.indicator_position == position) return;
  save_with(state, [&](AppSettings& s) { s.indicator_position = position; });
}

std::optional<RecordedShortcut> single_modifier_on_side(const AppSettings& settings, ShortcutSlot slot,
                                                        hk::ModifierSide side) {
  if (slot != 0) return std::nullopt;
  RecordedShortcut shortcut = settings.dictation_hotkey;
  if (shortcut.key || shortcut.modifiers.function) return std::nullopt;
  auto& m = shortcut.modifiers;
  int count = 0;
  std::optional<hk::ModifierSide>* only = nullptr;
  for (auto* modifier : {&m.control, &m.option, &m.shift, &m.command}) {
    if (!*modifier) continue;
    count += **modifier == hk::ModifierSide::both ? 2 : 1;
    only = modifier;
  }
  if (count != 1) return std::nullopt;
  if (side != hk::ModifierSide::both) *only = side;
  if (hk::shortcut_taken(settings, hk::ShortcutSlot::dictation_hotkey, shortcut)) return std::nullopt;
  return shortcut;
}

void choose_shortcut_side(DesktopWindowState& state, std::size_t index) {
  static constexpr hk::ModifierSide kSides[] = {hk::ModifierSide::left, hk::ModifierSide::either,
                                                hk::ModifierSide::right};
  if (index >= std::size(kSides)) return;
  auto variant = single_modifier_on_side(state.collect_settings(), 0, kSides[index]);
  if (!variant) return;
  save_with(state, [&](AppSettings& s) { set_slot_shortcut(s, 0, std::move(*variant)); });
}

void choose_reminder_lead(DesktopWindowState& state, std::size_t index) {
  static constexpr std::uint8_t kMinutes[] = {0, 1, 2, 5};
  if (index >= std::size(kMinutes)) return;
  save_with(state, [&](AppSettings& s) { s.meetings.calendar.lead_minutes = kMinutes[index]; });
}

void toggle_calendar_exclusion(DesktopWindowState& state, const std::string& calendar) {
  save_with(state, [&](AppSettings& s) {
    auto& excluded = s.meetings.calendar.excluded_calendars;
    if (auto at = std::ranges::find(excluded, calendar); at != excluded.end()) {
      excluded.erase(at);
    } else {
      excluded.push_back(calendar);
    }
  });
}

void set_transcription_language(DesktopWindowState& state, const std::string& code, bool signed_in) {
  if (state.saved.transcription.language == code) return;
  if (signed_in) {
    state.send_host_request(ShellRequest(ShellRequest::Kind::change_transcription_language, 0, code));
    return;
  }
  save_with(state, [&](AppSettings& s) { s.transcription.language = code; });
}

void choose_language(DesktopWindowState& state, std::size_t index, const std::vector<std::string>& codes) {
  if (index >= codes.size() || codes[index] == state.saved.transcription.language) return;
  state.open_popup.reset();
  state.send_host_request(ShellRequest(ShellRequest::Kind::change_transcription_language, 0, codes[index]));
}

void choose_meeting_agent(DesktopWindowState& state, app_settings::Agent agent) {
  state.open_popup.reset();
  save_with(state, [&](AppSettings& s) {
    // The model and effort were the old agent's choices.
    if (s.meetings.agent != agent) {
      s.meetings.agent_model.reset();
      s.meetings.agent_effort.reset();
    }
    s.meetings.agent = agent;
  });
}

void choose_option(DesktopWindowState& state, const std::string& value, OptionSetter setter) {
  state.open_popup.reset();
  save_with(state, [&](AppSettings& s) { setter(s, value); });
}

void take_option(DesktopWindowState& state, std::string&& value, OptionSetter setter) {
  state.open_popup.reset();
  save_with(state, [&](AppSettings& s) { setter(s, std::move(value)); });
}

void choose_empty_option(DesktopWindowState& state, EmptySetter setter) {
  state.open_popup.reset();
  save_with(state, [&](AppSettings& s) { setter(s); });
}

void set_agent_model(AppSettings& settings, std::string model) { settings.meetings.agent_model = std::move(model); }

std::vector<std::uint8_t> permission_steps(const DesktopWindowState& state) {
  const auto& record = state.host_record;
  const bool shown = !state.visible || state.visible->load(std::memory_order_acquire);
  if (!shown || !record.permission_report) return {};
  std::vector<std::uint8_t> steps;
  // The panes count only while neither onboarding nor the Labs page covers them. This window
  // has no meeting capsule with a text field yet.
  const bool panes = state.onboarding == -2 && !state.force_section_switch;
  const auto pane = static_cast<Pane>(state.section);
  if ((record.permission_state == 1 || record.permission_state == 2) && panes && pane == Pane::dictation) steps.push_back(1);
  if (panes && pane == Pane::meetings && state.meetings_available() && state.meetings_view && !record.system_audio_granted) {
    steps.push_back(2);
  }
  if (panes && pane == Pane::annotate && state.saved.capture.enabled && record.screen_granted &&
      !record.screen_granted->first && !record.screen_granted->second) {
    steps.push_back(3);
  }
  return steps;
}

}  // namespace tavrin::kivra_ui::general
