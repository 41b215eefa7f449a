#include "kivra_ui/general/page_actions.hpp"

#include <algorithm>

#include "app_settings/hotkeys/shortcut_conflicts.hpp"
#include "feedback/feedback.hpp"
#include "base/thread.hpp"
#include "history/history.hpp"
#include "kivra_ui/history/page.hpp"
#include "kivra_ui/labs/table.hpp"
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

void clear_history_action(DesktopWindowState& state) {
  auto& pane = state.history;
  if (!pane.clear_armed) {
    pane.clear_armed = true;
    return;
  }
  pane.clear_armed = false;
  if (!pane.store) {
    pane.listed.clear();
    pane.rows.clear();
    pane.selected.reset();
    return;
  }
  if (auto cleared = pane.store->clear(); !cleared) state.history_error = cleared.error().alternate();
  history::reload(state);
}

}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui::history {

void reload(DesktopWindowState& state) {
  auto& pane = state.history;
  if (!pane.store) return;
  pane.listed.clear();
  pane.rows = pane.store->search(pane.search).entries;
  for (const auto& entry : pane.rows) pane.listed.push_back(entry.id);
  pane.stats = pane.store->stats();
  if (pane.selected && std::ranges::find(pane.listed, *pane.selected) == pane.listed.end()) pane.selected.reset();
  // An unreadable "history.json" lists nothing, which must not read as an empty history.
  if (auto unread = pane.store->read_error()) state.history_error = std::move(*unread);
}

void set_retention(DesktopWindowState& state, app_settings::HistoryRetention retention) {
  state.open_popup.reset();
  if (state.saved.history_retention == retention) return;
  auto settings = state.collect_settings();
  settings.history_retention = retention;
  if (!state.save_settings(std::move(settings))) return;
  if (state.history.store) {
    if (auto changed = state.history.store->set_retention(retention); !changed) state.history_error = changed.error().alternate();
  }
  reload(state);
}

void delete_entry(DesktopWindowState& state, std::uint64_t entry) {
  auto& pane = state.history;
  if (!pane.store) {
    std::erase_if(pane.rows, [&](const ::tavrin::history::HistoryEntry& e) { return e.id == entry; });
    std::erase(pane.listed, entry);
    if (pane.selected == entry) pane.selected.reset();
    return;
  }
  if (auto deleted = pane.store->delete_(entry); !deleted) state.history_error = deleted.error().alternate();
  reload(state);
}

std::vector<std::string> again_model_options(const DesktopWindowState& state) {
  const std::uint8_t availability = state.history.model_availability;
  if (availability == 0) return {};
  if (availability == 2 && state.host_link.is_attached()) {
    const bool serves = transcription::models::model_for_language(state.saved.transcription.language).has_value();
    if (!serves || !::tavrin::tavrin::account::is_signed_in()) return {};
  }
  return {"Tavrin"};
}

void choose_again_model(DesktopWindowState& state, std::uint64_t entry, const std::string& model,
                        std::size_t language_count, const TranscribeWorker& worker) {
  state.open_popup.reset();
  auto& pane = state.history;
  if (language_count >= 2) {
    pane.picker = std::pair(entry, model);
    pane.picker_language = state.saved.transcription.language;
    return;
  }
  pane.picker.reset();
  transcribe_again(state, entry, model, std::nullopt, worker);
}

void choose_again_language(DesktopWindowState& state, std::string_view display_name) {
  state.open_popup.reset();
  if (!state.history.picker) return;
  const auto options = language::language_options();
  if (options.size() < 2) return;
  const auto found = std::ranges::find(options, display_name, &language::LanguageOption::label);
  if (found != options.end()) state.history.picker_language = found->code;
}

void replace_with_again(DesktopWindowState& state, std::uint64_t entry) {
  auto& pane = state.history;
  auto& job = state.transcribe_again;
  if (pane.job_entry != entry || !job.status || job.status->error) return;
  if (pane.store) {
    auto replaced = pane.store->replace_text(entry, job.status->text, pane.job_key, pane.job_language);
    if (!replaced) state.history_error = replaced.error().alternate();
  } else if (auto row = std::ranges::find(pane.rows, entry, &::tavrin::history::HistoryEntry::id); row != pane.rows.end()) {
    row->final_text = job.status->text;
  }
  job.status.reset();
  reload(state);
}

void use_version(DesktopWindowState& state, std::uint64_t entry, std::size_t version) {
  auto& pane = state.history;
  pane.version_copied.reset();
  if (pane.store) {
    if (auto used = pane.store->restore_version(entry, version); !used) state.history_error = used.error().alternate();
  } else if (auto row = std::ranges::find(pane.rows, entry, &::tavrin::history::HistoryEntry::id);
             row != pane.rows.end() && version < row->versions.size()) {
    std::swap(row->final_text, row->versions[version].final_text);
  }
  reload(state);
}

void transcribe_again(DesktopWindowState& state, std::uint64_t entry, const std::string& key,
                      std::optional<std::string> language, TranscribeWorker worker) {
  state.open_popup.reset();
  auto& pane = state.history;
  if (state.transcribe_again.receiver || !pane.store) return;
  const auto recording = pane.store->recording_path(entry);
  if (!recording) return;
  std::string asked = language.value_or(state.saved.transcription.language);
  if (!worker) {
    worker = [](const std::filesystem::path& path, std::string code) { return transcribe_recording(path, code); };
  }
  auto [sender, receiver] = base::channel<JobStatus>(1);
  pane.job_entry = entry;
  pane.job_key = key;
  // "auto" asks the worker to find the language; the job remembers no language then.
  pane.job_language = language && *language != "auto" ? language : std::nullopt;
  state.transcribe_again.status.reset();
  auto started = base::try_spawn("tavrin-transcribe-again", [sender = std::move(sender), worker = std::move(worker),
                                                             path = *recording, asked = std::move(asked),
                                                             wake = state.wake]() mutable {
    auto done = worker(path, std::move(asked));
    (void)sender.try_send(done ? JobStatus{std::move(*done), false} : JobStatus{std::move(done.error()), true});
    if (wake && *wake) (*wake)();
  });
  if (!started) {
    state.transcribe_again.status = JobStatus{started.error().alternate(), true};
    return;
  }
  // The window polls the job's channel; nothing waits for the thread.
  started->detach();
  state.transcribe_again.receiver = std::move(receiver);
}

}  // namespace tavrin::kivra_ui::history

namespace tavrin::kivra_ui::labs {

void toggle_labs_feature(DesktopWindowState& state, ::tavrin::labs::LabsFeature feature, policy::PolicyFlags flags) {
  using ::tavrin::labs::LabsFeature;
  if (flags.has(policy::DISABLE_LABS)) return;
  if (feature == LabsFeature::annotate_replay && flags.has(policy::DISABLE_ANNOTATE)) return;
  const bool on = !::tavrin::labs::feature_value(feature, state.saved);
  if (!on) keep_group_open(state, group_of(feature));
  auto settings = state.collect_settings();
  ::tavrin::labs::set_feature_value(feature, settings, on);
  if (!state.save_settings(std::move(settings))) return;
  if (feature == LabsFeature::keyboard_language) state.open_popup.reset();
  if (feature == LabsFeature::pause_browser && on && !state.browser_control_requested) {
    state.browser_control_requested = true;
    state.send_main_message(host::HostRequest(host::BROWSER_CONTROL));
  }
}

}  // namespace tavrin::kivra_ui::labs
