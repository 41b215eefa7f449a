#include "kivra_ui/dictation/rows.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/explainer/dialog.hpp"
#include "kivra_ui/general/app_rows.hpp"
#include "kivra_ui/state/language_label.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/general/portal_texts.hpp"
#include "kivra_ui/dictation/recording_audio.hpp"
#include "kivra_ui/replace_words/dialog.hpp"
#include "kivra_ui/pieces/desktop_capabilities.hpp"
#include "kivra_ui/pieces/settings_fold.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "transcription/language_id.hpp"

namespace tavrin::kivra_ui::dictation {

namespace {

namespace el = kivra::el;
using el::El;
using app_settings::AppSettings;
namespace hk = app_settings::hotkeys;

using meetings::view_parts::pointer;

}  // namespace

void flip_setting_press(DesktopWindowState& state, kivra::el::tx::Tx& tx, bool AppSettings::*setting,
                        const AfterFlip& after) {
  const bool was = state.saved.*setting;
  auto settings = state.collect_settings();
  settings.*setting = !was;
  if (state.save_settings(std::move(settings)) && after) after(state, was);
  tx.changed = true;
}

namespace {

bool desktop_owns_shortcuts(const DesktopWindowState& state) {
  return state.dictation_capabilities.shortcut_backend == 3;
}

// The road this desktop gives Tavrin's shortcuts, as the running app's status tells it; none
// (an X11 session's) before the status came.
desktop::ShortcutRoad shortcut_road(const DesktopWindowState& state) {
  desktop::ShortcutRoad road;
  const auto& status = state.runtime_status;
  if (!status) return road;
  road.wayland = status->wayland;
  road.portal = status->portal_present;
  if (status->portal_shortcuts) {
    road.dictation_granted = std::ranges::any_of(*status->portal_shortcuts, [](const desktop::PortalShortcut& s) {
      return s.id == "dictation" && (s.trigger || s.desktop_assigned);
    });
  }
  road.gnome_keybindings = status->gnome_keybindings;
  road.gnome_toggle_added =
      state.gnome_toggle_written ? state.gnome_toggle_written->has_value() : status->gnome_toggle.has_value();
  return road;
}

// A row that is itself a switch for one setting (`flip_setting_press`).
El switch_row(const ViewContext& context, std::string key, std::string title, std::optional<std::string> description,
              bool on, bool AppSettings::*setting, AfterFlip after = {}) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = on;
  toggle.hide_label = true;
  toggle.label = title;
  El row = described_switch_row(context, std::move(key), nullptr, std::move(title), std::move(description),
                                std::move(toggle));
  return pointer(std::move(row).focusable().on_press(
      kivra::states::wrap<DesktopWindowState>(flip_setting_press, setting, std::move(after))));
}

// A button that shows a setting's value; its accessible name carries the setting's name too.
El value_button(const ViewContext& context, std::string id, const std::string& setting, std::string value,
                std::function<void(DesktopWindowState&)> press) {
  std::string name = setting + ": " + value;
  kivra_kit::actions::Button button;
  button.label = std::move(value);
  button.icon = context.theme.icon_caret_right;
  button.on_press = {window_press(std::move(press))};
  return pointer(std::move(button).build(context.theme).key(id + "-control").label(std::move(name)));
}

// The language codes the current model takes, with their labels.
std::vector<std::string> language_codes(const DesktopWindowState& state) {
  const auto table = language::table_codes();
  return language::language_options(table, state.transcription_model);
}

// The language model's download under the detection switch: how far it is, or why it failed.
// Nothing while the model is in place or was never asked for.
std::optional<El> language_model_line(const DesktopWindowState& state, const ViewContext& context) {
  using Phase = transcription::language_id::ModelState::Phase;
  // A preview never shows the process's own download, which another window may have left failed.
  const auto model = state.language_model_state                         ? state.language_model_state()
                     : state.origin == DesktopWindowState::Origin::preview ? transcription::language_id::ModelState{}
                                                                           : transcription::language_id::model_store().state();
  const auto megabytes = [](std::uint64_t bytes) { return std::to_string((bytes + 500'000) / 1'000'000); };
  std::string text;
  if (model.phase == Phase::downloading) {
    text = desktop::i18n::translate_named("Downloading the language model: {received} of {total} MB",
                                          {{"received", megabytes(model.received)}, {"total", megabytes(model.total)}});
  } else if (model.phase == Phase::failed) {
    text = desktop::i18n::translate_with("The language model could not be downloaded: {}", desktop::i18n::translate_stored(model.failure));
  } else {
    return std::nullopt;
  }
  const auto colour = model.phase == Phase::failed ? context.theme.danger.fg : context.theme.text_muted;
  return body_copy("language-model-state", std::move(text), colour);
}

// Language detection turned on loads the detector once (the window's loader when it has one).
void load_detector_when_turned_on(DesktopWindowState& s, bool was) {
  if (was) return;
  if (s.load_language_detector) {
    s.load_language_detector();
  } else {
    transcription::language_id::load_detector();
  }
}

void language_rows(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers,
                   const std::string& query, std::vector<El>& rows) {
  const auto codes = language_codes(state);
  if (codes.size() <= 1) return;
  const std::string title = looked_up("Language");
  if (settings_search_matches(query, title)) {
    std::vector<std::string> labels;
    std::size_t current = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      labels.push_back(language_label(codes[i]));
      if (codes[i] == state.saved.transcription.language) current = i;
    }
    std::ranges::move(general::choice_row(context, state, "transcription-language", title, std::move(labels), current,
                            [codes](DesktopWindowState& s, std::size_t i) { general::choose_language(s, i, codes); }, layers), std::back_inserter(rows));
  }
  const std::string detection = looked_up("Language detection");
  // What the switch does depends on the language chosen above: Auto always detects, a set
  // language is only watched for another one.
  const std::string detection_description =
      state.saved.transcription.language == "auto"
          ? looked_up("Auto detects the language you speak on this computer: Estonian unless another is clearly "
                      "heard. Downloads a 117 MB model once.")
          : looked_up("Warns when you speak a language other than the one set above. Downloads a 117 MB model once.");
  if (settings_search_matches(query, detection, detection_description)) {
    rows.push_back(switch_row(context, "language-detection", detection, detection_description,
                              state.saved.language_detection, &AppSettings::language_detection,
                              load_detector_when_turned_on));
    if (state.saved.language_detection || state.saved.transcription.language == "auto") {
      if (auto model = language_model_line(state, context)) rows.push_back(std::move(*model));
    }
  }
}

}  // namespace

std::vector<std::string> audio_behavior_labels(std::span<const app_settings::RecordingAudioBehavior> behaviors) {
  static constexpr const char* kLabels[] = {"Mute", "Lower audio", "Pause media", "Do nothing"};
  std::vector<std::string> labels;
  for (const auto behavior : behaviors) labels.push_back(looked_up(kLabels[static_cast<std::size_t>(behavior)]));
  return labels;
}

bool offers_shortcut_side(const AppSettings& settings) {
  const auto& shortcut = settings.dictation_hotkey;
  if (shortcut.key || shortcut.modifiers.function) return false;
  int count = 0;
  for (const auto& modifier : {shortcut.modifiers.control, shortcut.modifiers.option, shortcut.modifiers.shift,
                               shortcut.modifiers.command}) {
    if (modifier) count += *modifier == hk::ModifierSide::both ? 2 : 1;
  }
  return count == 1;
}

El shortcut_mode_row(const DesktopWindowState& state, const ViewContext& context) {
  const std::string title = looked_up("Shortcut mode");
  return described_row(context, "shortcut-mode", nullptr, title, std::nullopt,
                       value_button(context, "shortcut-mode", title, explainer::mode_name(explainer::current_mode(state.saved)),
                                    [](DesktopWindowState& s) { s.open_explainer(); }));
}

std::optional<El> dictation_basics(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers,
                                   const std::string& query) {
  const auto& saved = state.saved;
  std::vector<El> rows;
  if (!desktop_owns_shortcuts(state)) {
    if (settings_search_matches(query, looked_up("Shortcut"))) {
      std::ranges::move(general::shortcut_row(state, context, "dictation-shortcut", nullptr, looked_up("Shortcut"), 0,
                                               std::nullopt),
                        std::back_inserter(rows));
    }
    const std::string mode = explainer::mode_name(explainer::current_mode(saved));
    if (settings_search_matches(query, looked_up("Shortcut mode"), mode)) {
      rows.push_back(shortcut_mode_row(state, context));
      // On Wayland each kind of shortcut works or not by the road the desktop gives.
      std::ranges::move(shortcut_kind_rows(context, desktop::shortcut_kinds(shortcut_road(state))), std::back_inserter(rows));
    }
    if (saved.shortcut_mode == app_settings::ShortcutMode::toggle) {
      auto [description, cancel] = general::cancel_shortcut_row(state, context);
      if (settings_search_matches(query, looked_up("Cancel"), description)) std::ranges::move(std::move(cancel), std::back_inserter(rows));
    }
    const std::string second = looked_up("Second dictation shortcut");
    const std::string second_description = looked_up("Dictates like the shortcut above");
    if (saved.labs.second_dictation_shortcut && settings_search_matches(query, second, second_description)) {
      std::ranges::move(general::shortcut_row(state, context, "second-dictation-shortcut", nullptr, second, 4,
                                               second_description),
                        std::back_inserter(rows));
    }
    const std::string desktop = looked_up("Desktop shortcuts");
    const std::string desktop_description = looked_up("Change the keys your desktop gave Tavrin");
    if (state.dictation_capabilities.shortcut_settings_openable &&
        settings_search_matches(query, desktop, desktop_description)) {
      El open = meetings::view_parts::button(context, "configure-shortcuts-control", looked_up("Open"), 0,
                                             [](DesktopWindowState& s, el::tx::Tx&) {
                                               s.send_host_request(host::ShellRequest(host::ShellRequest::Kind::open_shortcut_settings));
                                             });
      rows.push_back(described_row(context, "configure-shortcuts", nullptr, desktop, desktop_description, std::move(open)));
    }
  }
  language_rows(state, context, layers, query, rows);
  const std::string replace = looked_up("Replace words");
  const std::string pairs = replace_words::pair_count_label(state);
  if (settings_search_matches(query, replace, pairs)) {
    rows.push_back(described_row(context, "replace-words", nullptr, replace, std::nullopt,
                                 value_button(context, "replace-words", replace, pairs,
                                              [](DesktopWindowState& s) { replace_words::open(s); })));
  }
  const std::string microphone = looked_up("Turn off the mic when not dictating");
  const std::string microphone_description =
      saved.release_microphone_while_idle
          ? looked_up("The mic opens only while you dictate; the first moment can be clipped")
          : looked_up("The mic stays ready so dictation starts instantly; your system shows it in use");
  if (settings_search_matches(query, microphone, microphone_description)) {
    rows.push_back(switch_row(context, "microphone-mode", microphone, microphone_description,
                              saved.release_microphone_while_idle, &AppSettings::release_microphone_while_idle));
  }
  if (rows.empty()) return std::nullopt;
  return grouped_rows(context, "basics", std::move(rows));
}

std::vector<El> dictation_extras(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers,
                                 const std::string& query) {
  const auto& saved = state.saved;
  const auto& offered = state.dictation_capabilities;
  std::vector<El> rows;
  if (!desktop_owns_shortcuts(state) && offered.shortcut_side && offers_shortcut_side(saved) &&
      settings_search_matches(query, looked_up("Shortcut side"))) {
    const auto& m = saved.dictation_hotkey.modifiers;
    hk::ModifierSide side = hk::ModifierSide::left;
    for (const auto& modifier : {m.control, m.option, m.shift, m.command}) {
      if (modifier) {
        side = *modifier;
        break;
      }
    }
    const std::size_t current = side == hk::ModifierSide::either ? 1 : side == hk::ModifierSide::right ? 2 : 0;
    std::ranges::move(general::choice_row(context, state, "dictation-side", looked_up("Shortcut side"),
                            {looked_up("Left"), looked_up("Either"), looked_up("Right")}, current,
                            [](DesktopWindowState& s, std::size_t i) { general::choose_shortcut_side(s, i); }, layers), std::back_inserter(rows));
  }
  if (offered.enable_on_launch && settings_search_matches(query, looked_up("Enable on launch"))) {
    rows.push_back(switch_row(context, "enable-on-launch", looked_up("Enable on launch"), std::nullopt,
                              saved.enable_on_launch, &AppSettings::enable_on_launch));
  }
  if (!desktop_owns_shortcuts(state) && settings_search_matches(query, looked_up("Paste last dictation"))) {
    std::ranges::move(general::shortcut_row(state, context, "paste-last", nullptr, looked_up("Paste last dictation"), 1,
                                             std::nullopt),
                      std::back_inserter(rows));
  }
  std::ranges::move(recording_audio_rows(state, context, layers, query), std::back_inserter(rows));
  if (settings_search_matches(query, looked_up("Dictation HUD"))) {
    std::ranges::move(general::choice_row(context, state, "indicator", looked_up("Dictation HUD"),
                            {looked_up("Top"), looked_up("Bottom"), looked_up("Off")},
                            static_cast<std::size_t>(saved.indicator_position),
                            [](DesktopWindowState& s, std::size_t i) { general::choose_indicator_position(s, i); }, layers), std::back_inserter(rows));
  }
  const std::string terminal = looked_up("Terminal paste");
  const std::string terminal_description = looked_up("Paste with Ctrl+Shift+V so terminals accept it");
  if (offered.terminal_paste && settings_search_matches(query, terminal, terminal_description)) {
    rows.push_back(switch_row(context, "terminal-paste", terminal, terminal_description, saved.paste_with_shift,
                              &AppSettings::paste_with_shift));
  }
  const std::string note = looked_up(
      "This desktop doesn't let Tavrin put your clipboard back after a paste. Turn on Labs \u203a Restore clipboard on "
      "GNOME to try it.");
  if (offered.clipboard_not_restored && !saved.labs.gnome_clipboard_restore &&
      settings_search_matches(query, looked_up("Restore clipboard on GNOME"), note)) {
    rows.push_back(body_copy("clipboard-restore-note", note, context.theme.text_weak));
  }
  return rows;
}

}  // namespace tavrin::kivra_ui::dictation
