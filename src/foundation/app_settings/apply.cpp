#include "app_settings/apply.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include <unistd.h>

#include "app_settings/agents.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"

#include "app_settings/policy_fields.hpp"
#include "base/unicode_text.hpp"
#include "platform/replay.hpp"
#include "app_settings/vocabulary.hpp"
#include "app_settings/meetings_folder.hpp"
#include "app_settings/speaker_name.hpp"

namespace tavrin::app_settings {

namespace {

using hotkeys::ShortcutSlot;

// Each snapshot has its own lock; `apply` takes them one after another and never holds two.
struct Published {
  std::atomic<bool> release_microphone{false};
  std::atomic<bool> avoid_bluetooth{true};
  std::atomic<std::uint64_t> bluetooth_changes{0};
  std::atomic<bool> meetings{true};
  std::atomic<bool> capture{false};
  std::atomic<bool> overlays{false};
  std::atomic<MeetingSummaries> summaries{MeetingSummaries::tavrin};

  std::shared_mutex values_lock;
  PublishedValues values;

  std::shared_mutex snapshot_lock;
  std::shared_ptr<const SettingsSnapshot> snapshot;

  std::shared_mutex language_lock;
  TranscriptionLanguage language{AppSettings{}.transcription.language, 0};

  std::shared_mutex microphone_lock;
  MicrophoneChoice microphone;

  std::mutex listeners_lock;
  std::vector<ApplyListener> apply_listeners;
  std::vector<BindingsListener> bindings_listeners;
  std::vector<PolicyApplyListener> policy_apply_listeners;
  std::vector<std::weak_ptr<base::Doorbell>> change_bells;
};

Published& published() {
  static Published state;
  return state;
}

}  // namespace

void ring_change_bells() {
  std::vector<std::shared_ptr<base::Doorbell>> bells;
  {
    auto& state = published();
    std::lock_guard lock(state.listeners_lock);
    std::erase_if(state.change_bells, [](const std::weak_ptr<base::Doorbell>& bell) { return bell.expired(); });
    for (const auto& bell : state.change_bells)
      if (auto held = bell.lock()) bells.push_back(std::move(held));
  }
  for (const auto& bell : bells) bell->ring();
}

void hang_change_bell(const std::shared_ptr<base::Doorbell>& bell) {
  if (!bell) return;
  auto& state = published();
  std::lock_guard lock(state.listeners_lock);
  const auto same = [&](const std::weak_ptr<base::Doorbell>& hung) { return hung.lock() == bell; };
  if (std::none_of(state.change_bells.begin(), state.change_bells.end(), same)) state.change_bells.push_back(bell);
}

namespace {

bool dictation_has_key(const AppSettings& settings) { return settings.dictation_hotkey.key.has_value(); }

RecordingAudioAction audio_action(RecordingAudioBehavior behavior) {
  switch (behavior) {
    case RecordingAudioBehavior::mute: return RecordingAudioAction::mute;
    case RecordingAudioBehavior::duck:
    case RecordingAudioBehavior::pause_media: return RecordingAudioAction::lower;
    case RecordingAudioBehavior::do_nothing: return RecordingAudioAction::nothing;
  }
  return RecordingAudioAction::lower;
}

std::optional<std::string> not_blank(const std::optional<std::string>& text) {
  if (!text || base::unicode::trim(*text).empty()) return std::nullopt;
  return text;
}

PublishedValues values_of(const AppSettings& settings, policy::PolicyFlags flags) {
  PublishedValues v;
  v.sound_effects = settings.sound_effects;
  v.sound_theme = settings.sound_theme;
  // NaN is not a volume: it plays as silence.
  v.sound_effect_volume = settings.sound_effect_volume >= 0.0F ? std::min(settings.sound_effect_volume, 1.0F) : 0.0F;
  v.indicator_position = settings.indicator_position;
  v.recording_duck_volume = settings.recording_duck_volume;
  v.pause_browser_media = settings.pause_browser_media;
  v.language_detection = settings.language_detection;
  v.shortcut_mode = settings.shortcut_mode;
  v.recording_audio = audio_action(settings.recording_audio_behavior);
  v.double_tap_lock = settings.double_tap_lock;
  v.double_tap_only = settings.double_tap_only && settings.double_tap_lock && dictation_has_key(settings);
  v.agents = settings.agents;
  v.meeting_agent = {settings.meetings.agent, not_blank(settings.meetings.agent_model),
                     not_blank(settings.meetings.agent_effort)};
  v.screenshots = settings.screenshots;
  if (settings.labs.screenshots &&
      !hotkeys::shortcut_taken(settings, ShortcutSlot::screenshots_hotkey, settings.screenshots.hotkey, flags)) {
    v.screenshot_binding = settings.screenshots.hotkey;
  }
  v.capture = settings.capture;
  const auto& m = settings.meetings;
  v.show_recording_indicator = m.show_recording_indicator;
  v.live_transcript = m.live_transcript;
  v.live_transcript_microphone = m.live_transcript_microphone;
  v.live_transcript_system = m.live_transcript_system;
  v.speaker_recognition = m.speaker_recognition;
  v.visual_speaker_id = m.visual_speaker_id;
  v.webcam_speaker_id = m.webcam_speaker_id;
  v.recording_indicator_corner = m.recording_indicator_corner;
  v.meetings_output_folder = m.output_folder && !m.output_folder->empty() ? std::filesystem::path(*m.output_folder)
                                                                          : default_meetings_dir();
  if (m.your_name) {
    if (auto name = speaker_name(*m.your_name)) v.your_name = std::move(*name);
  }
  v.providers = m.providers;
  v.calendar = m.calendar;
  v.replacements = settings.replacements;
  v.vocabulary = settings.vocabulary;
  return v;
}

ShortcutBindings bindings_of(const AppSettings& settings, policy::PolicyFlags flags) {
  return bindings_from_settings(settings, flags, platform::replay::clip_buffering_supported());
}

// Copies, so that a listener runs without the lock.
std::vector<PolicyApplyListener> policy_apply_listeners() {
  auto& state = published();
  std::lock_guard lock(state.listeners_lock);
  return state.policy_apply_listeners;
}

std::vector<ApplyListener> apply_listeners() {
  auto& state = published();
  std::lock_guard lock(state.listeners_lock);
  return state.apply_listeners;
}

void notify_bindings_changed() {
  std::vector<BindingsListener> listeners;
  {
    auto& state = published();
    std::lock_guard lock(state.listeners_lock);
    listeners = state.bindings_listeners;
  }
  for (BindingsListener listener : listeners) listener();
  ring_change_bells();
}

void publish(const AppSettings& settings, policy::PolicyFlags flags) {
  auto& state = published();
  for (PolicyApplyListener listener : policy_apply_listeners()) listener(settings, flags);
  state.release_microphone.store(settings.release_microphone_while_idle);
  if (state.avoid_bluetooth.exchange(settings.avoid_bluetooth_microphone) != settings.avoid_bluetooth_microphone) {
    state.bluetooth_changes.fetch_add(1);
  }
  state.meetings.store(settings.meetings.enabled && !flags.has(policy::DISABLE_MEETINGS));
  state.capture.store(settings.capture.enabled);
  state.overlays.store(settings.capture.show_overlays_in_recordings);
  state.summaries.store(settings.meetings.summaries);
  {
    auto values = values_of(settings, flags);
    std::unique_lock lock(state.values_lock);
    state.values = std::move(values);
  }
  {
    auto snapshot = std::make_shared<const SettingsSnapshot>(
        SettingsSnapshot{std::make_shared<const AppSettings>(settings), bindings_of(settings, flags)});
    std::unique_lock lock(state.snapshot_lock);
    state.snapshot = std::move(snapshot);
  }
  {
    std::unique_lock lock(state.language_lock);
    if (state.language.language != settings.transcription.language) {
      state.language.language = settings.transcription.language;
      ++state.language.changes;
    }
  }
  {
    std::optional<std::string> microphone;
    if (settings.microphone && !base::unicode::trim(*settings.microphone).empty()) {
      microphone = std::string(base::unicode::trim(*settings.microphone));
    }
    std::unique_lock lock(state.microphone_lock);
    if (state.microphone.name != microphone) {
      state.microphone.name = std::move(microphone);
      ++state.microphone.changes;
    }
  }
  agents::apply_snapshot(settings.agents, settings.meetings.agent);
  app_settings::vocabulary::replace(app_settings::vocabulary::terms_of(settings.vocabulary));
  for (ApplyListener listener : apply_listeners()) listener(settings);
  notify_bindings_changed();
}

}  // namespace

void apply(const AppSettings& settings, policy::PolicyFlags flags) {
  if (flags.any()) {
    AppSettings policed = settings;
    impose_policy(policed, flags);
    if (!(policed == settings)) {
      publish(policed, flags);
      return;
    }
  }
  publish(settings, flags);
}

void apply(const AppSettings& settings) { apply(settings, policy::managed()); }

base::Result<void> save_and_apply(const AppSettings& settings, const std::filesystem::path& path,
                                  policy::PolicyFlags flags) {
  BASE_TRY(persistence::save_settings(settings, path, flags));
  apply(settings, flags);
  return {};
}

base::Result<void> save_and_apply(const AppSettings& settings, const std::filesystem::path& path) {
  return save_and_apply(settings, path, policy::managed());
}

ShortcutBindings bindings_from_settings(const AppSettings& settings, policy::PolicyFlags flags, bool replay_supported) {
  ShortcutBindings bindings;
  bindings.dictation = settings.dictation_hotkey;
  bindings.paste_last = settings.paste_last_hotkey;
  bindings.meetings = settings.meetings.enabled && !flags.has(policy::DISABLE_MEETINGS);
  if (settings.capture.enabled) {
    bindings.capture = settings.capture.hotkey;
    const auto& replay = settings.capture.replay_hotkey;
    if (settings.labs.annotate_replay && replay_supported && replay &&
        !hotkeys::shortcut_taken(settings, ShortcutSlot::capture_replay_hotkey, *replay, flags)) {
      bindings.capture_replay = replay;
    }
  }
  const auto& second = settings.second_dictation_hotkey;
  if (settings.labs.second_dictation_shortcut && second &&
      !hotkeys::shortcut_taken(settings, ShortcutSlot::second_dictation_hotkey, *second, flags)) {
    bindings.second_dictation = second;
  }
  if (settings.shortcut_mode != ShortcutMode::hold) bindings.cancel = settings.cancel_hotkey;
  return bindings;
}

ShortcutBindings bindings_from_settings(const AppSettings& settings) {
  return bindings_from_settings(settings, policy::managed(), platform::replay::clip_buffering_supported());
}

ShortcutBindings default_bindings() {
  ShortcutBindings bindings;
  bindings.dictation = default_dictation_hotkey();
  bindings.paste_last = default_paste_last_hotkey();
  return bindings;
}

std::shared_ptr<const SettingsSnapshot> settings_snapshot() {
  auto& state = published();
  std::shared_lock lock(state.snapshot_lock);
  return state.snapshot;
}

ShortcutBindings current_bindings() {
  auto snapshot = settings_snapshot();
  return snapshot ? snapshot->bindings : default_bindings();
}

void rebuild_bindings() {
  auto& state = published();
  auto seen = settings_snapshot();
  if (!seen) {
    // The defaults are built on every read until the first apply; the tap's copy is not.
    notify_bindings_changed();
    return;
  }
  auto rebuilt = std::make_shared<const SettingsSnapshot>(
      SettingsSnapshot{seen->settings, bindings_of(*seen->settings, policy::managed())});
  std::unique_lock lock(state.snapshot_lock);
  // An apply in between wins: its bindings were built from newer settings.
  if (state.snapshot == seen) state.snapshot = std::move(rebuilt);
  lock.unlock();
  notify_bindings_changed();
}

void add_apply_listener(ApplyListener listener) {
  auto& state = published();
  std::lock_guard lock(state.listeners_lock);
  if (std::find(state.apply_listeners.begin(), state.apply_listeners.end(), listener) == state.apply_listeners.end()) {
    state.apply_listeners.push_back(listener);
  }
}

void add_policy_apply_listener(PolicyApplyListener listener) {
  auto& state = published();
  std::lock_guard lock(state.listeners_lock);
  auto& listeners = state.policy_apply_listeners;
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
}

void add_bindings_listener(BindingsListener listener) {
  auto& state = published();
  std::lock_guard lock(state.listeners_lock);
  if (std::find(state.bindings_listeners.begin(), state.bindings_listeners.end(), listener) ==
      state.bindings_listeners.end()) {
    state.bindings_listeners.push_back(listener);
  }
}

TranscriptionLanguage transcription_language() {
  auto& state = published();
  std::shared_lock lock(state.language_lock);
  return state.language;
}

MicrophoneChoice microphone_choice() {
  auto& state = published();
  std::shared_lock lock(state.microphone_lock);
  return state.microphone;
}

bool release_microphone_while_idle() { return published().release_microphone.load(); }
bool avoid_bluetooth_microphone() { return published().avoid_bluetooth.load(); }
std::uint64_t bluetooth_avoidance_changes() { return published().bluetooth_changes.load(); }
bool meetings_enabled() { return published().meetings.load(); }
bool capture_enabled() { return published().capture.load(); }
bool show_overlays_in_recordings() { return published().overlays.load(); }
MeetingSummaries meeting_summaries() { return published().summaries.load(); }

PublishedValues published_values() {
  auto& state = published();
  std::shared_lock lock(state.values_lock);
  return state.values;
}

std::optional<hotkeys::Hotkey> screenshot_binding() {
  auto& state = published();
  std::shared_lock lock(state.values_lock);
  return state.values.screenshot_binding;
}

void apply_dock_icon(bool show, const DockIconControl& control) {
  // The platform's application object belongs to the main thread.
  if (::gettid() != ::getpid()) {
    BASE_WARN("tavrin::app_settings", "Dock icon visibility must be changed on the main thread");
    return;
  }
  if (!control.shown || !control.set || control.shown() == show) return;
  if (!control.set(show)) BASE_WARN("tavrin::app_settings", "could not change Dock icon visibility", {"visible", show});
}

void apply_dock_icon(bool show) { apply_dock_icon(show, DockIconControl{}); }

}  // namespace tavrin::app_settings
