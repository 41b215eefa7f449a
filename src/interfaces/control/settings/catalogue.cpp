#include "control/settings/catalogue.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/unicode_text.hpp"
#include "desktop/acp/acp.hpp"

namespace tavrin::control::settings {

namespace {

constexpr std::string_view kSoundTheme[] = {"signature", "classic", "click", "soft", "wood", "analog", "thock"};
constexpr std::string_view kRecordingAudioBehavior[] = {"mute", "pause_media", "do_nothing", "duck"};
constexpr std::string_view kShortcutMode[] = {"hold", "toggle"};
constexpr std::string_view kHistoryRetention[] = {"off", "day", "week", "month", "forever"};
constexpr std::string_view kMeetingsSummaries[] = {"off", "tavrin", "mac", "agent"};
constexpr std::string_view kMeetingsAgent[] = {"claude", "codex", "rozodedu", "copilot", "cursor"};
constexpr std::string_view kMeetingsRecordingIndicatorCorner[] = {"top_right", "top_left", "bottom_right", "bottom_left"};
constexpr std::string_view kMeetingsCalendarLeadMinutes[] = {"0", "1", "2", "5"};
constexpr std::string_view kUiLanguage[] = {"et", "en", "ru"};
constexpr std::string_view kIndicatorPosition[] = {"top", "bottom", "hidden"};
constexpr std::string_view kUpdatesChannel[] = {"stable", "dev"};

}  // namespace

const std::array<SettingSpec, 91> SETTINGS{{
    {SettingKind::boolean(), "keyboard_language.enabled",
     "Labs: switch the dictation language when the keyboard layout changes (Linux, Windows, X11)",
     std::nullopt, false},
    {SettingKind::of(KindTag::json), "keyboard_language.mappings",
     "Keyboard layout IDs mapped to a dictation language code; absent layouts leave the language as set (Linux, Windows, X11)",
     std::nullopt, false},
    {SettingKind::boolean(), "release_microphone_while_idle",
     "Release the microphone between dictations",
     std::nullopt, false},
    {SettingKind::boolean(), "sound_effects",
     "Play recording and error tones",
     std::nullopt, false},
    {SettingKind::number(0, 1), "sound_effect_volume",
     "Tone volume from 0 to 1; 0 turns tones off",
     std::nullopt, false},
    {SettingKind::choice(kSoundTheme), "sound_theme",
     "Which sounds play; classic, Tavrin's original tones, is the default",
     std::nullopt, false},
    {SettingKind::of(KindTag::text), "microphone",
     "Microphone by name; system-default (or none) follows the system's default input",
     std::nullopt, true},
    {SettingKind::boolean(), "avoid_bluetooth_microphone",
     "System default records from the built-in or another wired microphone, not a Bluetooth headset's",
     std::nullopt, false},
    {SettingKind::choice(kRecordingAudioBehavior), "recording_audio_behavior",
     "What other audio does while you dictate",
     std::nullopt, false},
    {SettingKind::number(0, 1), "recording_duck_volume",
     "Fraction of original output volume while lowering audio, from 0 to 1",
     std::nullopt, false},
    {SettingKind::boolean(), "pause_browser_media",
     "Labs: also pause a playing browser tab while dictating (Linux, with Pause media)",
     std::nullopt, false},
    {SettingKind::boolean(), "double_tap_lock",
     "Double-tap the dictation shortcut to keep recording hands-free",
     std::nullopt, false},
    {SettingKind::boolean(), "double_tap_only",
     "Only a double tap starts dictation (needs double_tap_lock and a key chord)",
     std::nullopt, false},
    {SettingKind::choice(kShortcutMode), "shortcut_mode",
     "Hold the shortcut while speaking, or press once to start and again to finish",
     std::nullopt, false},
    {SettingKind::shortcut(ShortcutSlot::dictation_hotkey), "dictation_hotkey",
     "The dictation shortcut",
     std::nullopt, false},
    {SettingKind::shortcut(ShortcutSlot::paste_last_hotkey), "paste_last_hotkey",
     "The paste-last-dictation shortcut; none turns it off",
     std::nullopt, true},
    {SettingKind::shortcut(ShortcutSlot::cancel_hotkey), "cancel_hotkey",
     "Toggle mode's cancel shortcut, Escape by default: discards the recording, nothing pasted or saved. Tavrin takes the key only while a toggled recording runs",
     std::nullopt, false},
    {SettingKind::shortcut(ShortcutSlot::second_dictation_hotkey), "second_dictation_hotkey",
     "Labs: another shortcut that dictates like dictation_hotkey, such as a key on an external keyboard (Linux, with labs.second_dictation_shortcut); none (the default) turns it off",
     std::nullopt, true},
    {SettingKind::shortcut(ShortcutSlot::screenshots_hotkey), "screenshots.hotkey",
     "Labs: the screenshot shortcut, super+shift+4 by default: drag an area, or press space to pick a window (Linux, with labs.screenshots)",
     std::nullopt, false},
    {SettingKind::of(KindTag::path), "screenshots.folder",
     "Labs: folder screenshots are saved to; none uses the Desktop (Linux)",
     std::nullopt, true},
    {SettingKind::boolean(), "show_dock_icon",
     "Keep Tavrin in the taskbar when Settings is closed (Linux)",
     std::nullopt, false},
    {SettingKind::of(KindTag::text), "transcription.model",
     "The dictation model",
     "change the transcription model with `tavrin model use`", false},
    {SettingKind::of(KindTag::text), "transcription.language",
     "The dictation language",
     "change the transcription model with `tavrin model use`", false},
    {SettingKind::boolean(), "language_detection",
     "With a language set, warn on the HUD when another is spoken (on by default). Auto needs no switch: it always detects the spoken language on this computer, Estonian unless another is clearly heard. Either downloads a 117 MB model once",
     std::nullopt, false},
    {SettingKind::of(KindTag::text), "agents.claude.command",
     "The Claude ACP adapter's command line; none looks for claude-agent-acp, then runs it with npx",
     std::nullopt, true},
    {SettingKind::of(KindTag::text), "agents.codex.command",
     "The Codex ACP adapter's command line; none looks for codex-acp, then runs it with npx",
     std::nullopt, true},
    {SettingKind::of(KindTag::text), "agents.rozodedu.command",
     "RozoDedu's ACP command line; none looks for rozodedu and runs `rozodedu acp`, then runs it with npx",
     std::nullopt, true},
    {SettingKind::of(KindTag::text), "agents.copilot.command",
     "Copilot CLI's ACP command line; none looks for copilot and runs `copilot --acp --effort=low`, then runs it with npx",
     std::nullopt, true},
    {SettingKind::of(KindTag::text), "agents.cursor.command",
     "Cursor CLI's ACP command line; none looks for Cursor's agent and runs `agent acp`",
     std::nullopt, true},
    {SettingKind::https_address(), "agents.cursor.install_address",
     "The https:// address of Cursor's install script in the command that Copy command gives; none uses https://cursor.com/install",
     std::nullopt, true},
    {SettingKind::choice(kHistoryRetention), "history_retention",
     "How long dictation history is kept (forever by default)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.settings_search",
     "Labs: a search field at the top of General that filters its rows",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.live_chapters",
     "Labs: chapter meeting transcripts while recording",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.playground",
     "Labs: the scene and story browser in the window",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.mouse_shortcuts",
     "Labs: record mouse buttons as shortcuts (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.restore_shortcut_default",
     "Labs: offer Restore default beside the Paste last dictation shortcut",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.keep_on_clipboard",
     "Labs: leave the dictation on the clipboard after pasting instead of restoring what was there (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.copy_only",
     "Labs: put the dictation on the clipboard instead of pasting it (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.spoken_formatting",
     "Labs: turn spoken \"new line\", \"new paragraph\", and \"open/close quote\" into line breaks and quotation marks",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.spoken_symbols",
     "Labs: turn spoken \"comma\", \"colon\", \"hashtag\", \"underscore\", and similar words into symbols joined to their words",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.filler_words",
     "Labs: remove filler words such as um and uh from dictations, without an AI model",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.subtitle_export",
     "Labs: export meeting transcripts as SRT or VTT subtitles with tavrin meetings show --srt|--vtt",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.second_dictation_shortcut",
     "Labs: second_dictation_hotkey dictates like the dictation shortcut (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.smart_spacing",
     "Labs: add a space before a dictation pasted right after a word (Linux)",
     std::nullopt, false},
    // X11 tells the sides apart too; a PC keyboard's keys for Command and Option are Super and Alt.
    {SettingKind::boolean(), "labs.sided_modifier_chords",
     "Labs: the shortcut recorder keeps which side each modifier of a modifier-only chord is on, such as Right Super + Right Alt (Linux, X11)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.tap_or_hold",
     "Labs: in Toggle mode, a press held past the hold threshold dictates until it lifts; a short tap still starts and stops (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.standalone_special_keys",
     "Labs: shortcuts may use Menu, Pause, or Scroll Lock, alone or with modifiers (Linux); off puts such a shortcut back to its default",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.section_key_alone",
     "Labs: a shortcut may be the § key, left of 1 on ISO keyboards, with no modifier (Linux); off puts such a shortcut back to its default",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.keep_recordings",
     "Labs: dictations saved to History keep their audio, so History can transcribe them again with another model; off stops saving, clearing History deletes it",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.history_stats",
     "Labs: a summary of retained dictations at the top of History, and tavrin history stats",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.recent_dictations",
     "Labs: a Copy Recent Dictation submenu in the tray menu that copies one of the last five dictations (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.hide_menu_bar_icon",
     "Labs: hide Tavrin's tray icon while nothing records; shortcuts keep working, and opening Tavrin again from the applications menu shows Settings (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.notch_indicator",
     "Labs: with indicator_position top, the recording indicator grows out of the notch on a screen that has one, and sits at the top edge elsewhere (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.skip_pauses",
     "Labs: a dictation transcribed as a whole clip hears only the start and end of each long pause, so slow computers paste sooner (Linux and Windows)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.stop_when_call_ends",
     "Labs: a meeting recording Tavrin started on its own stops 30 s after its call app leaves the microphone and goes quiet, unless you keep recording (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.more_call_apps",
     "Labs: offer to record calls in Signal, Telegram, WeChat, LINE, Webex, Element and the Phone app, and name calls on Google Voice, Messenger, Teams, FaceTime, GroupMe, and Webex pages",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.movable_meeting_capsules",
     "Labs: drag meeting capsules such as Meeting transcript ready out of the way; they show in the corner you left them, shared with the recording capsule (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.meeting_notes_vocabulary",
     "Labs: final meeting titles and summaries read the vocabulary, so names are spelled the way you wrote them",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.meeting_finished_event",
     "Labs: the local API's GET /meetings/events tells one subscriber each finished meeting's id once its final transcript is written; no transcript, audio, path, or title",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.screenshots",
     "Labs: screenshots.hotkey (super+shift+4) drags out an area or, after space, picks a window; the PNG is copied and saved to screenshots.folder (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.annotate_replay",
     "Labs: keep a rolling 15-second screen buffer so tavrin capture replay or capture.replay_hotkey saves what just happened; the buffer stays in memory and needs an X display",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.gnome_clipboard_restore",
     "Labs: on Wayland desktops without data-control, such as GNOME, a paste restores the previous clipboard through XWayland while it is already running (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.gnome_meeting_capsules",
     "Labs: on Wayland desktops without layer-shell, such as GNOME, the meeting capsules float over the call through XWayland while it is already running (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "labs.follow_live_transcript",
     "Labs: while a meeting records, its transcript in Meetings scrolls to the newest line; scroll up to read earlier text, back to the bottom to follow again",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.enabled",
     "Meetings, call detection, recording, and transcripts",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.live_transcript",
     "Transcribe meetings while they record: the in-call transcript, copying turns before Stop, provisional titles, and Labs live chapters; off, nothing is sent before Stop unless turned on while recording",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.live_transcript_microphone",
     "Live transcribe your own microphone while recording (used as the default when meetings.live_transcript is on)",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.live_transcript_system",
     "Live transcribe system audio (other participants) while recording (used as the default when meetings.live_transcript is on)",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.speaker_recognition",
     "Keep the voiceprints of a meeting's speakers and name the ones you saved; they stay on this computer, sealed with a key in the system keyring; off, none is asked for or kept",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.visual_speaker_id",
     "Read participant names and faces locally from your video-call window during calls to complement voice diarization; images stay on this computer and are never saved or uploaded",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.webcam_speaker_id",
     "Use your local webcam during in-person (microphone-only) meetings to tell speakers apart by face and lip motion; frames stay in memory on this computer and are never saved or uploaded",
     std::nullopt, false},
    {SettingKind::of(KindTag::text), "meetings.your_name",
     "Your name: your side of a call carries it in the final transcript, the summary and the Markdown file of meetings recorded from then on; none leaves it as You",
     std::nullopt, true},
    {SettingKind::of(KindTag::path), "meetings.output_folder",
     "Folder for meeting Markdown; none uses ~/Documents/Tavrin Meetings",
     std::nullopt, true},
    {SettingKind::choice(kMeetingsSummaries), "meetings.summaries",
     "Who summarizes meetings: off, tavrin (a summary of the whole transcript, no titles), mac (titles and summaries by the on-device model, nothing leaves this computer), or agent (sends the transcript to your AI, meetings.agent)",
     std::nullopt, false},
    {SettingKind::choice(kMeetingsAgent), "meetings.agent",
     "Your AI: the coding agent meeting notes go to when meetings.summaries is agent, over ACP; another agent clears meetings.agent_model and meetings.agent_effort; none until chosen",
     std::nullopt, true},
    {SettingKind::of(KindTag::text), "meetings.agent_model",
     "Your AI's model, one of the values its agent lists (its `model` option); none uses Tavrin's pick for that agent (haiku for Claude, the agent's own default elsewhere)",
     std::nullopt, true},
    {SettingKind::of(KindTag::text), "meetings.agent_effort",
     "Your AI's thinking, one of the values its agent lists (its `thought_level` option); none uses low",
     std::nullopt, true},
    {SettingKind::boolean(), "meetings.show_recording_indicator",
     "Show the floating recording indicator during meetings",
     std::nullopt, false},
    {SettingKind::choice(kMeetingsRecordingIndicatorCorner), "meetings.recording_indicator_corner",
     "Screen corner of the meeting recording indicator",
     std::nullopt, false},
    {SettingKind::of(KindTag::json), "meetings.providers",
     "Per-app call choices, as a JSON array of {key, label, policy: ask|always_record|never_offer}",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.calendar.connected",
     "A calendar is connected for meeting reminders",
     "connect a calendar from Settings › Meetings, which reads the iCalendar files in the data folder's calendars folder", false},
    {SettingKind::of(KindTag::json), "meetings.calendar.excluded_calendars",
     "Calendars left out of reminders, as a JSON array of EventKit identifiers",
     std::nullopt, false},
    {SettingKind::boolean(), "meetings.calendar.remind",
     "Remind before calendar meetings",
     std::nullopt, false},
    {SettingKind::choice(kMeetingsCalendarLeadMinutes), "meetings.calendar.lead_minutes",
     "Minutes before a meeting its reminder shows",
     std::nullopt, false},
    {SettingKind::boolean(), "enable_on_launch",
     "Start listening when Tavrin opens (Windows and Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "paste_with_shift",
     "Paste with Ctrl-Shift-V for terminals (Linux and Windows)",
     std::nullopt, false},
    {SettingKind::boolean(), "gnome_keyboard_shortcuts",
     "Tavrin's own GNOME custom keyboard shortcuts, for GNOME without a shortcuts portal (Linux)",
     std::nullopt, false},
    {SettingKind::boolean(), "share_dictation_shortcut",
     "Labs: let other apps see the dictation shortcut too (Windows)",
     std::nullopt, false},
    {SettingKind::choice(kUiLanguage), "ui_language",
     "Interface language; none follows the system",
     std::nullopt, true},
    {SettingKind::choice(kIndicatorPosition), "indicator_position",
     "Where the dictation HUD appears",
     std::nullopt, false},
    {SettingKind::choice(kUpdatesChannel), "updates.channel",
     "Update channel; none follows the build (dev builds use dev, others stable)",
     std::nullopt, true},
}};

const std::array<SettingSpec, 7> CAPTURE_SETTINGS{{
    {SettingKind::boolean(), "capture.enabled",
     "Annotate: record the screen while you draw and talk (off by default)",
     std::nullopt, false},
    {SettingKind::shortcut(ShortcutSlot::capture_hotkey), "capture.hotkey",
     "The Annotate shortcut: press to start recording and again to finish",
     std::nullopt, false},
    {SettingKind::shortcut(ShortcutSlot::capture_replay_hotkey), "capture.replay_hotkey",
     "Labs: shortcut to export the last 15 s from Annotate's rolling replay buffer, or hold to narrate over it; none turns it off",
     std::nullopt, true},
    {SettingKind::of(KindTag::path), "capture.folder",
     "Folder for new captures; none uses the built-in captures folder",
     std::nullopt, true},
    {SettingKind::integer(1, 3650), "capture.media_days",
     "Days a capture keeps its video and audio; none keeps them",
     std::nullopt, true},
    {SettingKind::integer(1, 3650), "capture.bundle_days",
     "Days a capture is kept; none keeps it",
     std::nullopt, true},
    {SettingKind::boolean(), "capture.show_overlays_in_recordings",
     "Let screen recordings, captures included, show Tavrin's capsules, ink, and HUD (for demos)",
     std::nullopt, false},
}};

namespace {

using base::unicode::ascii_lower;

struct RetiredKey {
  std::string_view key;
  std::string_view replacement;
};
constexpr RetiredKey kRetiredKeys[] = {
    {"meetings.summarize_with_apple_intelligence", "meetings.summaries mac"},
    {"meetings.summarize_with_rozodedu", "meetings.summaries agent"},
};

std::string without(std::string_view text, std::string_view dropped) {
  std::string out;
  for (char c : text) {
    if (dropped.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

// Lower case with every "-" made "_", how choices are compared.
std::string choice_form(std::string_view text) {
  std::string out = ascii_lower(text);
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

std::string shortest(double value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

bool is_null_word(const SettingSpec& spec, std::string_view trimmed) {
  const std::string lower = ascii_lower(trimmed);
  if (trimmed.empty() || lower == "none" || lower == "null") return true;
  return spec.key == "microphone" && lower == "system-default";
}

std::expected<base::json::Value, ControlFailure> parse_bool(const SettingSpec& spec, std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (std::string_view word : {"1", "on", "yes", "true"}) {
    if (lower == word) return base::json::Value(true);
  }
  for (std::string_view word : {"0", "no", "off", "false"}) {
    if (lower == word) return base::json::Value(false);
  }
  return std::unexpected(invalid_value(spec.key, "expected on or off"));
}

std::expected<base::json::Value, ControlFailure> parse_number(const SettingSpec& spec, std::string_view text) {
  const auto& kind = spec.kind;
  std::string_view digits = text;
  // from_chars takes a "-" but not a "+".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool read = error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
                    !(text.front() == '+' && (digits.front() == '-' || digits.front() == '+'));
  if (!read || !std::isfinite(value) || value < kind.number_min || value > kind.number_max) {
    return std::unexpected(invalid_value(spec.key, number_reason(kind.number_min, kind.number_max)));
  }
  return base::json::Value(value);
}

std::expected<base::json::Value, ControlFailure> parse_integer(const SettingSpec& spec, std::string_view text) {
  const auto& kind = spec.kind;
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  std::uint64_t value = 0;
  bool read = false;
  if (all_digits) {
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    read = error == std::errc() && end == digits.data() + digits.size();
  }
  if (!read || value < kind.integer_min || value > kind.integer_max) {
    return std::unexpected(invalid_value(spec.key, integer_reason(kind.integer_min, kind.integer_max)));
  }
  return base::json::Value(value);
}

std::expected<base::json::Value, ControlFailure> parse_choice(const SettingSpec& spec, std::string_view text) {
  const std::string wanted = choice_form(text);
  for (std::string_view choice : spec.kind.choices) {
    if (choice_form(choice) != wanted) continue;
    if (spec.key == "meetings.calendar.lead_minutes") {
      unsigned minutes = 0;
      std::from_chars(choice.data(), choice.data() + choice.size(), minutes);
      return base::json::Value(minutes);
    }
    return base::json::Value(std::string(choice));
  }
  return std::unexpected(invalid_value(spec.key, choice_reason(spec.kind.choices)));
}

std::expected<base::json::Value, ControlFailure> parse_path(const SettingSpec& spec, std::string_view text) {
  std::string path(text);
  if (text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      return std::unexpected(invalid_value(spec.key, "no home folder to expand ~ in"));
    }
    path = (std::filesystem::path(home) / std::string(text.substr(2))).string();
  }
  if (!std::filesystem::path(path).is_absolute()) {
    return std::unexpected(invalid_value(spec.key, "expected an absolute path"));
  }
  return base::json::Value(base::unicode::utf8_lossy(path));
}

std::expected<base::json::Value, ControlFailure> parse_json(const SettingSpec& spec, std::string_view text) {
  auto value = base::json::parse(text);
  if (!value) return std::unexpected(invalid_value(spec.key, value.error().text()));
  return std::move(*value);
}

}  // namespace

std::vector<const SettingSpec*> all_settings() {
  std::vector<const SettingSpec*> out;
  out.reserve(SETTING_COUNT);
  for (const auto& spec : SETTINGS) out.push_back(&spec);
  for (const auto& spec : CAPTURE_SETTINGS) out.push_back(&spec);
  return out;
}

const SettingSpec* find_setting(std::string_view key) {
  for (const SettingSpec* spec : all_settings()) {
    if (spec->key == key) return spec;
  }
  return nullptr;
}

std::vector<const SettingSpec*> select_settings(std::string_view query) {
  std::vector<const SettingSpec*> out;
  for (const SettingSpec* spec : all_settings()) {
    const std::string_view key = spec->key;
    if (key == query || (key.size() > query.size() && key.starts_with(query) && key[query.size()] == '.')) {
      out.push_back(spec);
    }
  }
  return out;
}

std::string_view kind_name(const SettingKind& kind) {
  switch (kind.tag) {
    case KindTag::bool_: return "bool";
    case KindTag::number: return "number";
    case KindTag::integer: return "integer";
    case KindTag::choice: return "choice";
    case KindTag::text: return "text";
    case KindTag::shortcut: return "shortcut";
    case KindTag::path: return "path";
    case KindTag::json: return "json";
  }
  return "json";
}

std::string setting_pointer(std::string_view key) {
  std::string pointer = "/";
  for (char c : key) pointer += c == '.' ? '/' : c;
  return pointer;
}

const SettingSpec* suggest_setting(std::string_view text) {
  const std::string squeezed = without(text, "-_");
  for (const SettingSpec* spec : all_settings()) {
    const std::string_view key = spec->key;
    if (key.ends_with(text) || text.ends_with(key) || without(key, "_") == squeezed) return spec;
  }
  return nullptr;
}

ControlFailure unknown_setting(std::string_view key) {
  for (const auto& retired : kRetiredKeys) {
    if (retired.key == key) {
      return {"`" + std::string(key) + "` was replaced: use `tavrin settings set " +
                  std::string(retired.replacement) + "`",
              "unknown-setting"};
    }
  }
  std::string hint;
  if (const SettingSpec* suggested = suggest_setting(key)) {
    hint = " Did you mean `" + std::string(suggested->key) + "`?";
  }
  return {"unknown setting `" + std::string(key) + "`." + hint + " Run `tavrin settings list` for every key.",
          "unknown-setting"};
}

ControlFailure read_only_failure(const SettingSpec& spec) {
  return {"`" + std::string(spec.key) + "` can't be set here: " + std::string(spec.read_only.value_or("")),
          "read-only"};
}

ControlFailure invalid_value(std::string_view key, std::string_view reason) {
  return {"invalid value for `" + std::string(key) + "`: " + std::string(reason), "invalid-value"};
}

std::string number_reason(double min, double max) {
  return "expected a number from " + shortest(min) + " to " + shortest(max);
}

std::string integer_reason(std::uint64_t min, std::uint64_t max) {
  return "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

std::string choice_reason(std::span<const std::string_view> choices) {
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ", ";
    out += choices[i];
  }
  return out;
}

std::expected<base::json::Value, ControlFailure> parse_value(const SettingSpec& spec, std::string_view text,
                                                             const ShortcutReader& read_shortcut) {
  if (spec.read_only) return std::unexpected(read_only_failure(spec));
  const std::string_view trimmed = base::unicode::trim(text);
  if (spec.nullable && is_null_word(spec, trimmed)) return base::json::Value(nullptr);
  switch (spec.kind.tag) {
    case KindTag::bool_: return parse_bool(spec, trimmed);
    case KindTag::number: return parse_number(spec, trimmed);
    case KindTag::integer: return parse_integer(spec, trimmed);
    case KindTag::choice: return parse_choice(spec, trimmed);
    case KindTag::text:
      if (spec.kind.https_only) {
        if (!desktop::acp::is_install_address(trimmed)) {
          return std::unexpected(invalid_value(spec.key, "expected an https:// address without spaces or shell characters"));
        }
        return base::json::Value(std::string(trimmed));
      }
      return base::json::Value(base::unicode::utf8_lossy(text));
    case KindTag::path: return parse_path(spec, trimmed);
    case KindTag::json: return parse_json(spec, text);
    case KindTag::shortcut:
      if (!read_shortcut) return std::unexpected(ControlFailure{"shortcuts can't be read here", "internal"});
      return read_shortcut(trimmed);
  }
  return std::unexpected(ControlFailure{"unknown setting kind", "internal"});
}

}  // namespace tavrin::control::settings
