// The vocabulary of Labs features: ids, settings keys, mask bits, where each is offered.

#include <algorithm>

#include "app_settings/settings.hpp"
#include "platform/replay.hpp"
#include "labs/labs.hpp"

namespace tavrin::labs {

namespace {

constexpr Offered kAll = Offered::everywhere;
constexpr Offered kNotMac = Offered::not_on_macos;
// Linux has no Dock or menu bar icon to hide, and its shortcut tap cannot let other apps see the
// dictation shortcut: the settings behind these two do nothing there.
constexpr bool kNotOnLinux = false;

// Why the speech-model features went away; string literal so that it joins each id's message.
#define NO_SPEECH_MODEL "Tavrin transcribes in the cloud and runs no speech model on this computer"

}  // namespace

// Descriptions that name a key say the key a PC keyboard has: Super for Command, Alt for Option;
// those that name a place say the Linux desktop's (the tray menu for the menu bar). The
// translation tables keep the macOS texts too.
const std::array<FeatureInfo, FEATURE_COUNT> FEATURES{{
    {"playground", LABS_SETTING_KEYS[0], 3, Offered::development_only, ""},
    {"live-chapters", LABS_SETTING_KEYS[1], 2, kAll, "Break meeting transcripts into chapters while recording"},
    {"terminal-paste", LABS_SETTING_KEYS[2], -1, kNotMac, "Paste with Ctrl+Shift+V, for apps that ignore Ctrl+V"},
    {"keyboard-language", LABS_SETTING_KEYS[3], -1, kAll,
     "Changing the keyboard layout switches the dictation language"},
    {"mouse-shortcuts", LABS_SETTING_KEYS[4], 5, kAll, "Record mouse buttons as shortcuts"},
    {"pause-browser", LABS_SETTING_KEYS[5], -1, kAll, "Also pause the browser while dictating, with Pause media"},
    {"share-shortcut", LABS_SETTING_KEYS[6], -1, kNotMac,
     "Let apps such as Discord see the dictation shortcut too", kNotOnLinux},
    {"restore-shortcut-default", LABS_SETTING_KEYS[7], -1, kAll,
     "Offer Restore default next to Paste last dictation's shortcut"},
    {"keep-on-clipboard", LABS_SETTING_KEYS[8], 7, kAll,
     "Leave the dictation on the clipboard after pasting instead of restoring what was there"},
    {"copy-only", LABS_SETTING_KEYS[9], 8, kAll, "Put the dictation on the clipboard instead of pasting it"},
    {"spoken-formatting", LABS_SETTING_KEYS[10], 9, kAll,
     R"(Turn spoken "new line", "new paragraph", and "open/close quote" (or Estonian "uus rida", "uus lõik", "jutumärgid lahti/kinni") into line breaks and quotation marks)"},
    {"filler-words", LABS_SETTING_KEYS[11], 10, kAll,
     "Remove filler words such as um, uh, or Estonian ee and õõ from dictations, without an AI model"},
    {"subtitle-export", LABS_SETTING_KEYS[12], 11, kAll,
     "Export meeting transcripts as SRT or VTT subtitles with tavrin meetings show"},
    {"second-dictation-shortcut", LABS_SETTING_KEYS[13], -1, kAll,
     "Another shortcut that dictates like the main one (second_dictation_hotkey), such as a key on an external "
     "keyboard"},
    {"smart-spacing", LABS_SETTING_KEYS[14], 12, kAll, "Add a space before a dictation pasted right after a word"},
    {"spoken-symbols", LABS_SETTING_KEYS[15], 13, kAll,
     R"(Turn spoken "comma", "colon", "hashtag", "underscore", Estonian "koma", "koolon", "alakriips", and similar words into symbols joined to their words)"},
    {"sided-modifier-chords", LABS_SETTING_KEYS[16], 14, kAll,
     "Record which side each modifier of a shortcut is on, such as Right Super + Right Alt"},
    {"tap-or-hold", LABS_SETTING_KEYS[17], 15, kAll,
     "In Toggle mode, hold the shortcut to dictate until you let go; a short tap still starts and stops"},
    {"special-keys", LABS_SETTING_KEYS[18], -1, kNotMac,
     "Use Menu, Pause, or Scroll Lock alone as a shortcut, such as Caps Lock remapped to Menu"},
    {"history-stats", LABS_SETTING_KEYS[19], 18, kAll,
     "Show a summary of your retained dictations at the top of History, with tavrin history stats"},
    {"recent-dictations", LABS_SETTING_KEYS[20], 19, kAll,
     "Copy one of your last five dictations from Tavrin's tray menu, under Paste Last Dictation"},
    {"skip-pauses", LABS_SETTING_KEYS[21], 16, kNotMac,
     "Shorten long pauses before a whole dictation goes to the model, so slow computers paste sooner"},
    {"stop-when-call-ends", LABS_SETTING_KEYS[22], 20, kAll,
     "Stop a meeting recording Tavrin started on its own 30 s after the call app leaves the microphone and goes "
     "quiet"},
    {"section-key", LABS_SETTING_KEYS[23], -1, kNotMac,
     "Use the § key, left of 1 on ISO keyboards, alone as a shortcut; Tavrin takes § from every app while it's "
     "bound"},
    {"keep-recordings", LABS_SETTING_KEYS[24], 21, kAll,
     "Keep the audio of dictations saved to History, so you can transcribe them again with another model"},
    {"settings-search", LABS_SETTING_KEYS[25], -1, kAll, "Find any setting in General with a search field"},
    {"hide-menu-bar-icon", LABS_SETTING_KEYS[26], 22, kAll,
     "Hide Tavrin's menu bar icon; shortcuts keep working, and opening Tavrin again shows Settings", kNotOnLinux},
    {"movable-meeting-capsules", LABS_SETTING_KEYS[27], 23, kAll,
     "Drag meeting capsules such as Meeting transcript ready out of the way; they come back in the corner you "
     "left them"},
    {"gnome-clipboard-restore", LABS_SETTING_KEYS[28], 25, kNotMac,
     "Put the previous clipboard back after a paste on GNOME Wayland, through the XWayland clipboard while "
     "XWayland is running"},
    {"meeting-notes-vocabulary", LABS_SETTING_KEYS[29], 26, kAll,
     "Meeting titles and summaries read your vocabulary, so names are spelled the way you wrote them"},
    {"notch-indicator", LABS_SETTING_KEYS[30], 27, kAll,
     "On a screen with a notch, the recording indicator grows out of the notch instead of sitting below the top "
     "panel"},
    {"meeting-finished-event", LABS_SETTING_KEYS[31], 28, kAll,
     "Tell apps on this computer when a meeting's transcript is ready, through the local API's GET "
     "/meetings/events (the meeting's id only)"},
    {"gnome-meeting-capsules", LABS_SETTING_KEYS[32], 29, kNotMac,
     "Show the meeting capsules (recording offer, recording indicator) floating over your call on GNOME Wayland, "
     "through XWayland while XWayland is running"},
    {"screenshots", LABS_SETTING_KEYS[33], 30, kAll,
     "Take a screenshot of an area or a window with a shortcut (Super-Shift-4 by default): copied, saved, and "
     "shown in the corner"},
    {"follow-live-transcript", LABS_SETTING_KEYS[34], -1, kAll,
     "While a meeting records, the transcript scrolls to the newest line. Scroll up to read earlier text; scroll "
     "back to the bottom to follow again."},
    {"more-call-apps", LABS_SETTING_KEYS[35], 24, kAll,
     "Offer to record calls in Signal, Telegram, WeChat, LINE, Webex, Element and the Phone app, and name calls "
     "on more websites."},
    {"annotate-replay", LABS_SETTING_KEYS[36], 31, Offered::with_replay,
     "Save the last 15 seconds of your screen with tavrin capture replay or capture.replay_hotkey; Tavrin keeps "
     "them in memory the whole time it's on"},
}};

// The day each feature came to Labs (YYYYMMDD), by feature number: the features of the newest
// day are the Labs page's "New in Labs".
const std::array<std::uint32_t, FEATURE_COUNT> ADDED_ON{{
    20250310, 20250412, 20250412, 20250520, 20250520, 20250611, 20250611, 20250702,
    20250815, 20250815, 20250903, 20250903, 20251001, 20251001, 20251112, 20251112,
    20251203, 20251203, 20260114, 20261030, 20260205, 20260205, 20260317, 20260317,
    20261030, 20261030, 20260428, 20260428, 20260519, 20260519, 20260623, 20260623,
    20260714, 20260812, 20260812, 20260915, 20260915,
}};

const std::array<std::uint32_t, FEATURE_COUNT> INTRODUCED_ON{{
    20261030, 20261030, 20261030, 20261030, 20261030, 20261030, 20261030,            // 0-6
    20261031, 20261031, 20261031, 20261031, 20261031, 20261031, 20261031, 20261031,  // 7-14
    20261031, 20261031, 20261031,                                                    // 15-17
    20261101, 20261101, 20261101, 20261101,                                          // 18-21
    20261102, 20261102, 20261102,                                                    // 22-24
    20261106, 20261102,                                                              // 25, 26
    20261103, 20261103, 20261103, 20261103,                                          // 27-30
    20261104, 20261104, 20261104, 20261104,                                          // 31-34
    20261106, 20261104,                                                              // 35, 36
}};

bool newest_first(std::size_t a, std::size_t b) {
  const auto date = [](std::size_t id) { return id < FEATURE_COUNT ? INTRODUCED_ON[id] : 0U; };
  if (date(a) != date(b)) return date(a) > date(b);
  return a > b;
}

const std::array<RetiredFeature, 16> RETIRED_FEATURES{{
    {"live-text", "live-text was removed: " NO_SPEECH_MODEL},
    {"vocabulary-biasing", "vocabulary-biasing was removed: " NO_SPEECH_MODEL},
    {"unload-idle", "unload-idle was removed: " NO_SPEECH_MODEL},
    {"picker-sort-filter", "picker-sort-filter was removed: " NO_SPEECH_MODEL},
    {"benchmark-details", "benchmark-details was removed: " NO_SPEECH_MODEL},
    {"parakeet-ultra", "parakeet-ultra was removed: " NO_SPEECH_MODEL},
    {"picker-active-first", "picker-active-first was removed: " NO_SPEECH_MODEL},
    {"model-in-place", "model-in-place was removed: " NO_SPEECH_MODEL},
    {"picker-downloaded", "picker-downloaded was removed: " NO_SPEECH_MODEL},
    {"custom-models", "custom-models was removed: " NO_SPEECH_MODEL},
    {"meeting-platform-icons",
     "meeting-platform-icons graduated: the Meetings list always shows each recording's call app icon now"},
    {"language-detection",
     "language-detection graduated: it is General's Language detection switch now (`tavrin settings set "
     "language_detection on`)"},
    {"meetings", "meetings graduated: Meetings is a core feature now (`tavrin settings set meetings.enabled on`)"},
    {"annotate", "annotate graduated: Annotate is a core feature now (`tavrin settings set capture.enabled on`)"},
    {"screen-context",
     "screen-context was removed: dictation isn't rewritten by an AI agent any more, so no still of a window goes "
     "anywhere"},
    {"output-fixes", "output-fixes was removed with the Output page; General › Replace words fixes a word Tavrin "
                     "mishears"},
}};

#undef NO_SPEECH_MODEL

namespace {

bool& setting_field(LabsFeature feature, app_settings::AppSettings& settings) {
  auto& labs = settings.labs;
  switch (feature) {
    case LabsFeature::playground: return labs.playground;
    case LabsFeature::live_chapters: return labs.live_chapters;
    case LabsFeature::terminal_paste: return settings.paste_with_shift;
    case LabsFeature::keyboard_language: return settings.keyboard_language.enabled;
    case LabsFeature::mouse_shortcuts: return labs.mouse_shortcuts;
    case LabsFeature::pause_browser: return settings.pause_browser_media;
    case LabsFeature::share_shortcut: return settings.share_dictation_shortcut;
    case LabsFeature::restore_shortcut_default: return labs.restore_shortcut_default;
    case LabsFeature::keep_on_clipboard: return labs.keep_on_clipboard;
    case LabsFeature::copy_only: return labs.copy_only;
    case LabsFeature::spoken_formatting: return labs.spoken_formatting;
    case LabsFeature::filler_words: return labs.filler_words;
    case LabsFeature::subtitle_export: return labs.subtitle_export;
    case LabsFeature::second_dictation_shortcut: return labs.second_dictation_shortcut;
    case LabsFeature::smart_spacing: return labs.smart_spacing;
    case LabsFeature::spoken_symbols: return labs.spoken_symbols;
    case LabsFeature::sided_modifier_chords: return labs.sided_modifier_chords;
    case LabsFeature::tap_or_hold: return labs.tap_or_hold;
    case LabsFeature::special_keys: return labs.standalone_special_keys;
    case LabsFeature::history_stats: return labs.history_stats;
    case LabsFeature::recent_dictations: return labs.recent_dictations;
    case LabsFeature::skip_pauses: return labs.skip_pauses;
    case LabsFeature::stop_when_call_ends: return labs.stop_when_call_ends;
    case LabsFeature::section_key: return labs.section_key_alone;
    case LabsFeature::keep_recordings: return labs.keep_recordings;
    case LabsFeature::settings_search: return labs.settings_search;
    case LabsFeature::hide_menu_bar_icon: return labs.hide_menu_bar_icon;
    case LabsFeature::movable_meeting_capsules: return labs.movable_meeting_capsules;
    case LabsFeature::gnome_clipboard_restore: return labs.gnome_clipboard_restore;
    case LabsFeature::meeting_notes_vocabulary: return labs.meeting_notes_vocabulary;
    case LabsFeature::notch_indicator: return labs.notch_indicator;
    case LabsFeature::meeting_finished_event: return labs.meeting_finished_event;
    case LabsFeature::gnome_meeting_capsules: return labs.gnome_meeting_capsules;
    case LabsFeature::screenshots: return labs.screenshots;
    case LabsFeature::follow_live_transcript: return labs.follow_live_transcript;
    case LabsFeature::more_call_apps: return labs.more_call_apps;
    case LabsFeature::annotate_replay: return labs.annotate_replay;
  }
  return labs.playground;  // unreachable: every feature is listed above
}

}  // namespace

bool development_build() {
#ifdef TAVRIN_DEVELOPER_CHANNEL
  return true;
#else
  return false;
#endif
}

Offering Offering::this_build() {
#ifdef __APPLE__
  constexpr bool macos = true;
#else
  constexpr bool macos = false;
#endif
#ifdef __linux__
  constexpr bool linux_ = true;
#else
  constexpr bool linux_ = false;
#endif
  return {macos, development_build(), platform::replay::clip_buffering_supported(), linux_};
}

const FeatureInfo& feature_info(LabsFeature feature) { return FEATURES[static_cast<std::size_t>(feature)]; }
std::string_view feature_id(LabsFeature feature) { return feature_info(feature).id; }
std::string_view feature_setting_key(LabsFeature feature) { return feature_info(feature).setting_key; }

bool is_offered(LabsFeature feature, const Offering& offering) {
  if (offering.linux_ && !feature_info(feature).on_linux) return false;
  switch (feature_info(feature).offered) {
    case Offered::everywhere: return true;
    case Offered::not_on_macos: return !offering.macos;
    case Offered::development_only: return offering.development;
    case Offered::with_replay: return offering.replay;
  }
  return false;
}

std::optional<std::string_view> retired_message(std::string_view name) {
  for (const auto& row : RETIRED_FEATURES) {
    if (row.id == name) return row.message;
  }
  return std::nullopt;
}

std::vector<std::string_view> offered_feature_names(std::span<const std::size_t> ids, const Offering& offering) {
  std::vector<std::string_view> names;
  for (const std::size_t id : ids) {
    if (id >= FEATURE_COUNT || !is_offered(static_cast<LabsFeature>(id), offering)) continue;
    names.push_back(FEATURES[id].id);
  }
  return names;
}

std::vector<std::string_view> offered_feature_names(const Offering& offering) {
  std::array<std::size_t, FEATURE_COUNT> ids{};
  for (std::size_t i = 0; i < FEATURE_COUNT; ++i) ids[i] = i;
  return offered_feature_names(ids, offering);
}

base::Result<LabsFeature> parse_feature(std::string_view name, const Offering& offering) {
  if (auto message = retired_message(name)) return std::unexpected(base::Report(*message));
  std::string offered;
  for (const auto id : offered_feature_names(offering)) {
    if (id == name) {
      for (std::size_t i = 0; i < FEATURE_COUNT; ++i)
        if (FEATURES[i].id == name) return static_cast<LabsFeature>(i);
    }
    if (!offered.empty()) offered += ", ";
    offered += id;
  }
  return std::unexpected(
      base::Report("unknown Labs feature " + std::string(name) + "; this Tavrin has: " + offered));
}

base::Result<LabsFeature> parse_feature(std::string_view name) { return parse_feature(name, Offering::this_build()); }

bool feature_value(LabsFeature feature, const app_settings::AppSettings& settings) {
  // The field is only read here.
  return setting_field(feature, const_cast<app_settings::AppSettings&>(settings));
}

void set_feature_value(LabsFeature feature, app_settings::AppSettings& settings, bool on) {
  setting_field(feature, settings) = on;
}

std::string feature_link(std::string_view scheme, LabsFeature feature) {
  return std::string(scheme) + "://labs/" + std::string(feature_id(feature));
}

}  // namespace tavrin::labs
