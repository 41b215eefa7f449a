#include "kivra_ui/labs/table.hpp"

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/tx.hpp"

namespace tavrin::kivra_ui::labs {

namespace {

constexpr const char* kTarget = "tavrin::kivra_ui::labs";

// Group numbers by feature number.
constexpr std::uint8_t kGroups[::tavrin::labs::FEATURE_COUNT] = {
    0, 3, 1, 0, 5, 0, 5, 5, 1, 1, 1, 1, 3, 5, 1, 1, 5, 5, 5,
    2, 2, 0, 3, 5, 2, 0, 0, 3, 1, 3, 0, 3, 3, 4, 3, 3, 4,
};

// Where a row is offered.
enum class Offer : std::uint8_t { always, meetings, linux_, linux_replay, macos, macos_replay, not_macos, share, windows };
// What a row needs before it can be switched.
enum class Needs : std::uint8_t { nothing, live_transcript, keyboard_layout };

struct RowSpec {
  LabsFeature feature;
  const char* title;
  const char* description;
  std::string_view icon;
  LabsCategory category;
  Offer offer;
  Needs needs = Needs::nothing;
};

using F = LabsFeature;
constexpr const char* kTapOrHold = "In Toggle mode, hold the shortcut to dictate until you let go; a short tap still starts and stops";

// The page's rows in order. The playground's row comes first and is always taken out again.
constexpr RowSpec kRows[] = {
    {F::playground, "Playground", "Scene and story browser in the window", "tavrin-row-sparkles", 0, Offer::always},
    {F::settings_search, "Settings search", "Find any setting in General with a search field", "magnifying-glass", 0, Offer::always},
    {F::live_chapters, "Live chapters", "Break meeting transcripts into chapters while recording", "tavrin-meetings", 3,
     Offer::meetings, Needs::live_transcript},
    {F::subtitle_export, "Subtitle export", "Export meeting transcripts as SRT or VTT subtitles with tavrin meetings show",
     "tavrin-meetings", 3, Offer::meetings},
    {F::stop_when_call_ends, "Stop when the call ends",
     "Stop a recording Tavrin started on its own 30 s after the call app leaves the microphone and goes quiet",
     "tavrin-row-timer", 3, Offer::meetings},
    {F::movable_meeting_capsules, "Movable meeting capsules",
     "Drag meeting capsules out of the way; they come back in the corner you left them", "tavrin-meetings", 3,
     Offer::meetings},
    {F::meeting_notes_vocabulary, "Vocabulary in meeting notes",
     "Meeting titles and summaries read your vocabulary, so names are spelled the way you wrote them",
     "tavrin-row-book", 3, Offer::meetings},
    {F::meeting_finished_event, "Meeting finished event",
     "Tell apps on this computer when a meeting's transcript is ready. They get only the meeting's ID, through "
     "Tavrin's local API",
     "tavrin-row-globe", 3, Offer::meetings},
    {F::follow_live_transcript, "Follow live transcript",
     "While a meeting records, the transcript scrolls to the newest line. Scroll up to read earlier text; scroll back "
     "to the bottom to follow again.",
     "tavrin-meetings", 3, Offer::meetings, Needs::live_transcript},
    {F::more_call_apps, "More call apps",
     "Offer to record calls in Signal, Telegram, WeChat, LINE, Webex, Element and the Phone app, and name calls on "
     "more websites.",
     "tavrin-row-globe", 3, Offer::meetings},
    {F::keyboard_language, "Keyboard language",
     "Changing the keyboard layout switches the dictation language to the one you map it to", "tavrin-row-keyboard", 0,
     Offer::always, Needs::keyboard_layout},
    {F::special_keys, "Special keys alone",
     "Use Menu, Pause, or Scroll Lock as a shortcut without a modifier, such as Caps Lock remapped to Menu",
     "tavrin-row-keyboard", 5, Offer::linux_},
    {F::section_key, "Section key alone",
     "Use the § key, left of 1 on ISO keyboards, as a shortcut without a modifier. Tavrin takes § from every app while "
     "it's bound",
     "tavrin-row-keyboard", 5, Offer::linux_},
    {F::tap_or_hold, "Tap or hold", kTapOrHold, "tavrin-row-keyboard", 5, Offer::linux_},
    {F::gnome_clipboard_restore, "Restore clipboard on GNOME",
     "Put back what you copied before a dictation, through XWayland. Works only while XWayland is already running",
     "tavrin-row-paste", 1, Offer::linux_},
    {F::gnome_meeting_capsules, "Floating meeting capsules on GNOME",
     "Show the recording offer and recording indicator floating over your call, through XWayland. Works only while "
     "XWayland is already running",
     "tavrin-meetings", 3, Offer::linux_},
    {F::mouse_shortcuts, "Mouse shortcuts", "Record mouse buttons as shortcuts", "tavrin-row-mouse", 5, Offer::macos},
    {F::pause_browser, "Also pause the browser",
     "While dictating with Pause media: YouTube and other tabs, resumed only if Tavrin paused them", "tavrin-row-globe",
     0, Offer::macos},
    {F::keep_on_clipboard, "Keep dictation on clipboard",
     "Leave the dictation on the clipboard after pasting instead of restoring what was there", "tavrin-row-paste", 1,
     Offer::macos},
    {F::copy_only, "Copy dictation only", "Put the dictation on the clipboard instead of pasting it", "tavrin-row-paste",
     1, Offer::macos},
    {F::second_dictation_shortcut, "Second dictation shortcut",
     "Another shortcut that dictates like the main one, such as a key on an external keyboard", "tavrin-row-keyboard",
     5, Offer::macos},
    {F::smart_spacing, "Smart spacing", "Add a space before a dictation pasted right after a word", "tavrin-row-paste", 1,
     Offer::macos},
    {F::sided_modifier_chords, "Sided modifier chords",
     "Record which side each modifier of a shortcut is on, such as Right ⌘ + Right ⌥", "tavrin-row-keyboard", 5,
     Offer::macos},
    {F::tap_or_hold, "Tap or hold", kTapOrHold, "tavrin-row-keyboard", 5, Offer::macos},
    {F::recent_dictations, "Copy recent dictations",
     "Copy one of your last five dictations from the menu bar, under Paste Last Dictation", "tavrin-history", 2,
     Offer::macos},
    {F::hide_menu_bar_icon, "Hide menu bar icon",
     "Hide Tavrin's icon from the menu bar. Shortcuts keep working; open Tavrin again from Finder or Spotlight for "
     "Settings",
     "tavrin-row-mic", 0, Offer::macos},
    {F::notch_indicator, "Notch indicator",
     "On a screen with a notch, the recording indicator grows out of the notch instead of sitting below the menu bar",
     "tavrin-row-wave", 0, Offer::macos},
    {F::screenshots, "Screenshots",
     "Press ⌘⇧4 to capture an area, or press Space for a window. The shot goes on the clipboard and into a folder",
     "tavrin-row-camera", 4, Offer::macos},
    {F::annotate_replay, "Screen recording 15 s replay",
     "Save the last 15 seconds of your screen. macOS shows the screen-recording dot the whole time it's on",
     "tavrin-marvex", 4, Offer::macos_replay},
    {F::annotate_replay, "Screen recording 15 s replay",
     "Save the last 15 seconds of your screen. Tavrin keeps them in memory the whole time it's on",
     "tavrin-marvex", 4, Offer::linux_replay},
    {F::skip_pauses, "Skip long pauses",
     "Shorten long pauses before a whole dictation goes to the model, so slow computers paste sooner",
     "tavrin-row-timer", 0, Offer::not_macos},
    {F::restore_shortcut_default, "Restore shortcut default",
     "Offer Restore default next to Paste last dictation's shortcut", "tavrin-row-keyboard", 5, Offer::always},
    {F::spoken_formatting, "Spoken formatting",
     "Say \"new line\", \"new paragraph\", \"open quote\", or \"close quote\" to insert line breaks and quotation marks",
     "tavrin-row-paste", 1, Offer::always},
    {F::spoken_symbols, "Spoken symbols",
     "Say \"comma\", \"colon\", \"hashtag\", \"underscore\", or \"slash\" to insert the symbol joined to its words",
     "tavrin-row-paste", 1, Offer::always},
    {F::filler_words, "Remove filler words",
     "Remove filler words such as um and uh from dictations, without an AI model", "tavrin-row-paste", 1, Offer::always},
    {F::history_stats, "Dictation stats",
     "Show a summary of your retained dictations at the top of History, with tavrin history stats", "tavrin-history", 2,
     Offer::always},
    {F::keep_recordings, "Keep recordings",
     "Keep the audio of dictations saved to History, so you can transcribe them again", "tavrin-history", 2,
     Offer::always},
    {F::share_shortcut, "Share dictation shortcut with other apps", "Lets apps such as Discord detect the same key",
     "tavrin-row-keyboard", 5, Offer::share},
    {F::terminal_paste, "Terminal paste", "Paste with Ctrl+Shift+V so terminals accept it", "tavrin-row-terminal", 1,
     Offer::windows},
};

bool offered(const RowSpec& spec, const RowsContext& context) {
  switch (spec.offer) {
    case Offer::always: return true;
    case Offer::meetings: return context.meetings;
    case Offer::linux_: return context.platform == 0;
    case Offer::linux_replay: return context.platform == 0 && context.replay;
    case Offer::macos: return context.platform == 1;
    case Offer::macos_replay: return context.platform == 1 && context.replay;
    case Offer::not_macos: return context.platform != 1;
    case Offer::share: return context.share_shortcut;
    case Offer::windows: return context.platform == 2;
  }
  return false;
}

std::string text(const char* english) { return std::string(desktop::i18n::translate(english)); }

// A feature an administrator's policy governs shows as managed and cannot be switched.
bool managed(::tavrin::labs::LabsFeature feature, policy::PolicyFlags flags) {
  return ::tavrin::labs::policy_group(static_cast<std::uint8_t>(feature), flags).has_value();
}

}  // namespace

const std::array<std::string_view, 6> GROUP_NAMES{"dictation", "output", "history", "meetings", "annotate", "shortcuts"};

LabsCategory category_from_name(std::string_view name) {
  for (std::size_t i = 0; i < GROUP_NAMES.size(); ++i) {
    if (GROUP_NAMES[i] == name) return static_cast<LabsCategory>(i);
  }
  return NO_CATEGORY;
}

std::uint8_t group_of(LabsFeature feature) { return kGroups[static_cast<std::size_t>(feature)]; }

RowsContext rows_context(const DesktopWindowState& state) {
  const auto offering = ::tavrin::labs::Offering::this_build();
  RowsContext context;
  context.platform = offering.macos ? 1 : 0;
  context.meetings = state.meetings_available();
  // The X11 layer reads the keyboard layout; this build runs on no display server without one.
  context.keyboard_layout = true;
  context.share_shortcut = ::tavrin::labs::is_offered(LabsFeature::share_shortcut, offering);
  context.replay = offering.replay;
  context.policy = policy::managed();
  return context;
}

std::vector<LabsRow> feature_rows(const DesktopWindowState& state, const RowsContext& context) {
  std::vector<LabsRow> rows;
  for (const auto& spec : kRows) {
    if (!offered(spec, context)) continue;
    LabsRow row{text(spec.title), text(spec.description), spec.icon, spec.feature, spec.category, false, true};
    if (spec.needs == Needs::live_transcript && !state.edit.meetings.live_transcript) {
      row.description = text("Needs Meetings › Live transcript.");
    } else if (spec.needs == Needs::keyboard_layout && !context.keyboard_layout) {
      row.description =
          text("Works on macOS, Windows and Linux with X11. Wayland offers no way to read the keyboard layout.");
    } else if (managed(spec.feature, context.policy)) {
      row.description = text("Managed by your organization");
    } else {
      row.on = ::tavrin::labs::feature_value(spec.feature, state.edit);
      row.disabled = false;
    }
    rows.push_back(std::move(row));
  }
  std::erase_if(rows, [](const LabsRow& row) { return row.feature == F::playground; });
  return rows;
}

std::vector<LabsRow> feature_rows(const DesktopWindowState& state) { return feature_rows(state, rows_context(state)); }

const LabsRow* find_row(const std::vector<LabsRow>& rows, std::string_view key) {
  for (const auto& row : rows) {
    if (::tavrin::labs::feature_id(row.feature) == key) return &row;
  }
  return nullptr;
}

bool group_open(const DesktopWindowState& state, std::uint8_t group) {
  const auto& groups = state.saved.labs.groups;
  if (auto stored = groups.find(std::string(GROUP_NAMES[group])); stored != groups.end()) return stored->second;
  for (const auto& row : feature_rows(state)) {
    if (row.category == group && row.on) return true;
  }
  return false;
}

void keep_group_open(DesktopWindowState& state, std::uint8_t group) {
  const std::string name(GROUP_NAMES[group]);
  if (state.saved.labs.groups.contains(name)) return;
  bool any_on = false;
  for (const auto& row : feature_rows(state)) any_on = any_on || (row.category == group && row.on);
  if (!any_on) return;
  auto settings = state.collect_settings();
  settings.labs.groups[name] = true;
  state.save_settings(settings);
}

void toggle_labs_section(DesktopWindowState& state, std::uint8_t group) {
  const bool open = group_open(state, group);
  auto settings = state.collect_settings();
  settings.labs.groups[std::string(GROUP_NAMES[group])] = !open;
  state.save_settings(settings);
}

void choose_labs_chip(DesktopWindowState& state, kivra::el::tx::Tx& tx, LabsCategory chip) {
  tx.instant = true;
  tx.event_flag = true;
  state.labs_page.chip = chip;
}

void toggle_labs_tab(DesktopWindowState& state, kivra::el::tx::Tx& tx) {
  tx.instant = true;
  tx.event_flag = true;
  state.labs_page.on_only = !state.labs_page.on_only;
}

bool on_action(const WindowAction& action, DesktopWindowState& state, FrameOutput& frame) {
  state.apply_labs_action(action, frame);
  return true;
}

namespace {

// Opens the page over the Dictation pane with its state made afresh.
void open_fresh(DesktopWindowState& state, kivra::el::tx::Tx& tx) {
  state.select_pane(Pane::dictation, tx);
  state.force_section_switch = true;
  state.labs_page = LabsPageState{};
  tx.changed = true;
  tx.changed_layout = true;
}

}  // namespace

void apply_link(DesktopWindowState& state, const LabsLink& link, kivra::el::tx::Tx& tx, const RowsContext& context) {
  state.show_pane(PaneTarget{PaneTarget::Kind::dictation, std::nullopt}, tx);
  if (!state.started_with_labs) {
    BASE_WARN(kTarget, "ignoring Labs link because --labs is not enabled");
    return;
  }
  open_fresh(state, tx);
  state.labs_page.on_only = link.tab;
  if (link.category) {
    const auto category = category_from_name(*link.category);
    if (category == NO_CATEGORY) {
      BASE_WARN(kTarget, "a Labs link named no category", {"category", *link.category});
    } else {
      state.labs_page.chip = category;
    }
  }
  if (link.search) state.labs_page.search = kivra::edit::TextEdit(*link.search);
  if (link.feature) {
    const auto rows = feature_rows(state, context);
    const auto* row = find_row(rows, *link.feature);
    if (row == nullptr) {
      BASE_WARN(kTarget, "a Labs link named no feature this Tavrin has", {"feature", *link.feature});
    } else if (!link.category) {
      state.labs_page.chip = row->category;
    }
  }
}

void apply_link(DesktopWindowState& state, const LabsLink& link, kivra::el::tx::Tx& tx) {
  apply_link(state, link, tx, rows_context(state));
}

void toggle_page(DesktopWindowState& state, kivra::el::tx::Tx& tx) {
  if (state.force_section_switch) {
    // The open page makes the selection run in full, which closes it.
    state.select_pane(Pane::dictation, tx);
    return;
  }
  if (!state.started_with_labs && !state.labs_available) return;
  open_fresh(state, tx);
}

void toggle_labs_feature(DesktopWindowState& state, ::tavrin::labs::LabsFeature feature, policy::PolicyFlags flags) {
  using ::tavrin::labs::LabsFeature;
  if (managed(feature, flags)) return;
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
