#pragma once
// The settings as the running process sees them. Workers on other threads never read
// "settings.json": they read what `apply` published here (atomic flags, snapshots each under its
// own reader-writer lock, the whole settings with their shortcut bindings) and notice changes
// through three change counters. This publication stays process-wide on purpose: any thread
// asks for the current settings without being handed anything, and every save is followed by an
// apply, so the process always runs on what is on disk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/settings.hpp"
#include "app_settings/hotkeys/shortcut_conflicts.hpp"
#include "base/channel.hpp"
#include "base/report.hpp"
#include "policy/policy.hpp"

namespace tavrin::app_settings {

// Publishes the settings under this process's administrator policy. When the policy forces
// something off that `settings` has on, the policed copy is published instead, so published
// state never shows a feature the policy disables. Applying the same settings twice changes no
// counter.
void apply(const AppSettings& settings);
void apply(const AppSettings& settings, policy::PolicyFlags flags);

// The audio layer and the shortcut tap sit above the settings and keep copies of their own (the
// tap compares key events with a snapshot on the X event thread). They take their share through
// listeners that the run modes register once at start-up; each apply calls every apply listener
// with the settings it published, after publishing them here, and each change of the published
// bindings (an apply or a rebuild) calls every bindings listener. Adding a listener twice keeps one.
using ApplyListener = void (*)(const AppSettings& published);
using BindingsListener = void (*)();
void add_apply_listener(ApplyListener listener);
void add_bindings_listener(BindingsListener listener);

// The interface language and the Labs mask follow the settings as well. Their modules register
// these listeners from their own source files, so that every process that reads them, tests
// included, has them. They are also told the policy, and run before anything is published here,
// so that neither is ever behind the published snapshot. Adding a listener twice keeps one.
using PolicyApplyListener = void (*)(const AppSettings& published, policy::PolicyFlags flags);
void add_policy_apply_listener(PolicyApplyListener listener);

// A worker that sleeps until something happens hangs a bell here and reads the published
// settings when it rings: each apply, each change of the bindings and each keyboard layout
// notice rings every bell still held by someone. The bell is held weakly; one hung twice rings once.
void hang_change_bell(const std::shared_ptr<base::Doorbell>& bell);
// Rings them; the layout notice calls it, and so does every change of the bindings.
void ring_change_bells();

// Saves through the one settings writer and, when that succeeded, applies.
base::Result<void> save_and_apply(const AppSettings& settings, const std::filesystem::path& path);
base::Result<void> save_and_apply(const AppSettings& settings, const std::filesystem::path& path,
                                  policy::PolicyFlags flags);

// The shortcuts the global shortcut matcher listens for.
struct ShortcutBindings {
  hotkeys::Hotkey dictation;
  std::optional<hotkeys::Hotkey> paste_last;
  bool meetings = false;  // the fixed meeting-recording shortcut (`hotkeys::meetings_hotkey`)
  std::optional<hotkeys::Hotkey> capture;
  std::optional<hotkeys::Hotkey> capture_replay;
  std::optional<hotkeys::Hotkey> second_dictation;
  std::optional<hotkeys::Hotkey> cancel;  // only outside hold mode
  friend bool operator==(const ShortcutBindings&, const ShortcutBindings&) = default;
};

// The bindings of these settings: dictation; paste-last when set; the meeting shortcut while
// meetings are on and not turned off by policy; the capture shortcut while captures are on, and
// with it the replay shortcut while its Labs switch is on, the system can keep a replay and no
// other action has it; the second dictation shortcut while its Labs switch is on, it is set and
// no other action has it; the cancel shortcut unless the mode is hold.
ShortcutBindings bindings_from_settings(const AppSettings& settings, policy::PolicyFlags flags, bool replay_supported);
ShortcutBindings bindings_from_settings(const AppSettings& settings);

// The bindings of the default record: the dictation and paste-last shortcuts only. They are the
// published bindings until the first apply.
ShortcutBindings default_bindings();

// The whole settings with the bindings built from them; replaced whole by every apply.
struct SettingsSnapshot {
  std::shared_ptr<const AppSettings> settings;
  ShortcutBindings bindings;
};
// None before the first apply.
std::shared_ptr<const SettingsSnapshot> settings_snapshot();
// The published bindings, the default ones before the first apply.
ShortcutBindings current_bindings();
// After a keyboard layout change: builds the bindings again from the settings in the snapshot
// (or the defaults) and stores them, unless an apply replaced the snapshot meanwhile.
void rebuild_bindings();

// A value with the counter of its changes, read together under one lock.
struct TranscriptionLanguage {
  std::string language;  // a language code or "auto"
  std::uint64_t changes = 0;
};
TranscriptionLanguage transcription_language();

struct MicrophoneChoice {
  std::optional<std::string> name;  // none: the system's default input
  std::uint64_t changes = 0;
};
MicrophoneChoice microphone_choice();

bool release_microphone_while_idle();
bool avoid_bluetooth_microphone();
std::uint64_t bluetooth_avoidance_changes();
// `meetings.enabled`, false whenever DisableMeetings is set.
bool meetings_enabled();
bool capture_enabled();
bool show_overlays_in_recordings();
MeetingSummaries meeting_summaries();

// What other audio does while dictating: 0 mute, 1 lower (duck, and pause_media), 2 nothing.
enum class RecordingAudioAction : std::uint8_t { mute = 0, lower = 1, nothing = 2 };

// The meeting-notes agent set-up; model and effort only when not blank.
struct MeetingAgent {
  std::optional<Agent> agent;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  friend bool operator==(const MeetingAgent&, const MeetingAgent&) = default;
};

// The plain values and the sections the other parts of the app take their settings from.
struct PublishedValues {
  bool sound_effects = true;
  SoundSet sound_theme = kDefaultSoundSet;
  float sound_effect_volume = 0.5F;  // clamped to 0..1
  IndicatorPosition indicator_position = kDefaultIndicatorPosition;
  float recording_duck_volume = 0.2F;
  bool pause_browser_media = false;
  bool language_detection = true;
  ShortcutMode shortcut_mode = kDefaultShortcutMode;
  RecordingAudioAction recording_audio = RecordingAudioAction::lower;
  bool double_tap_lock = true;
  // Only with double_tap_lock and a dictation shortcut that has a key.
  bool double_tap_only = false;
  AgentsSettings agents;
  MeetingAgent meeting_agent;
  ScreenshotSettings screenshots;
  // The screenshot shortcut while its Labs switch is on and no other action has it.
  std::optional<hotkeys::Hotkey> screenshot_binding;
  CaptureSettings capture;
  bool show_recording_indicator = true;
  bool live_transcript = false;
  bool live_transcript_microphone = true;
  bool live_transcript_system = true;
  bool speaker_recognition = true;
  bool visual_speaker_id = true;
  bool webcam_speaker_id = false;
  MeetingIndicatorCorner recording_indicator_corner = kDefaultMeetingIndicatorCorner;
  std::filesystem::path meetings_output_folder;   // the default folder when not set or empty
  std::optional<std::string> your_name;           // none when it fails the speaker-name check
  std::vector<MeetingProviderChoice> providers;
  CalendarSettings calendar;
  std::vector<TextReplacement> replacements;
  std::vector<SavedEntry> vocabulary;
};
PublishedValues published_values();
// The screenshot shortcut of `published_values`, alone: the event tap reads it for its keys.
std::optional<hotkeys::Hotkey> screenshot_binding();

// Whether the app shows an icon in the Dock (the regular activation policy) or not (the
// accessory one). Linux has no Dock: there the window's own taskbar entry comes and goes with
// the window, and the default control changes nothing.
struct DockIconControl {
  std::function<bool()> shown;         // the application's current policy
  std::function<bool(bool show)> set;  // false when the platform refuses
};
// Shows or hides the Dock icon; only on the main thread, elsewhere it logs a warning and does
// nothing. A refusal of the platform is logged.
void apply_dock_icon(bool show);
void apply_dock_icon(bool show, const DockIconControl& control);

}  // namespace tavrin::app_settings
