#include "kivra_ui/screen_recording/page.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app_settings/hotkeys/shortcut_conflicts.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/first_run/page.hpp"
#include "kivra_ui/first_run/parts.hpp"
#include "kivra_ui/pieces/desktop_capabilities.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/meetings/settings_view.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/general/permission_row.hpp"
#include "kivra_ui/screen_recording/retention.hpp"
#include "kivra_ui/pieces/scrim.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "marvex_capture/handoff.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui::screen_recording {

namespace {

namespace el = kivra::el;
using el::El;
using meetings::view_parts::action;
using meetings::view_parts::pointer;

constexpr std::uint8_t kScreenRecording = 3;
constexpr std::string_view kShortcutTaken =
    "The capture shortcut is already in use. Change it below before turning captures on.";

std::string capture_text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

std::string could_not_update(std::string_view reason) {
  return capture_text("Could not update Screen recording:") + " " + std::string(reason);
}

const kivra::text::icon::Icon kTrash{
    "trash",
    R"(<path d="M3.5 5.5h13M8 5.5V4h4v1.5M5.5 5.5l.75 11h7.5l.75-11" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
    20};

bool annotate_managed() { return policy::managed().has(policy::DISABLE_ANNOTATE); }

bool holds(const std::vector<std::uint8_t>& lists, std::uint8_t permission) {
  return std::ranges::find(lists, permission) != lists.end();
}

El switch_row(const ViewContext& context, std::string key, std::string title, std::string description, bool on,
              meetings::view_parts::Change press) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = on;
  toggle.hide_label = true;
  toggle.label = title;
  El row = described_switch_row(context, std::move(key), nullptr, std::move(title), std::move(description),
                                std::move(toggle), "switch");
  return pointer(std::move(row).focusable().on_press(action(std::move(press))));
}

El muted_row(const ViewContext& context, std::string key, std::string title, std::string description, El control) {
  return described_row_owned(context, std::move(key), nullptr, std::move(title),
                             std::make_pair(std::move(description), context.theme.text_muted), std::move(control));
}

// The screen-recording permission: "Restart Tavrin" while a restart is needed, else the
// permission control in the state the host's lists give.
El permission_item(const DesktopWindowState& state, const ViewContext& context, const CaptureStatus& status) {
  const auto& record = state.host_record;
  if (status.restart_needed) {
    El restart = meetings::view_parts::button(context, "screen-recording-restart", capture_text("Restart Tavrin"), 0,
                                              [](DesktopWindowState& s, el::tx::Tx&) {
                                                s.apply(host::HostRequest::with_value(host::PERMISSION, host::PERMISSION_RESTART, kScreenRecording));
                                              });
    return described_row(context, "screen-recording", nullptr, capture_text("Screen Recording"), capture_text("Turns on when Tavrin restarts"),
                         std::move(restart));
  }
  const bool not_in_effect = holds(record.pending_lists, kScreenRecording);
  std::uint8_t shown = 0;  // NotAsked
  if (status.screen_recording_allowed) {
    shown = 3;
  } else if (not_in_effect) {
    shown = 2;
  } else if (holds(record.requested_lists, kScreenRecording)) {
    shown = 1;
  }
  const std::string description = status.screen_recording_allowed ? capture_text("Lets Tavrin record your screen")
                                  : not_in_effect ? capture_text("An older Tavrin entry can keep this off")
                                                  : capture_text("Required to record your screen. Your desktop asks the first time you record, or allow it here.");
  const std::uint8_t variant = shown == 2 ? 2 : 1;
  El control = general::permission_row(context, "screen-recording-allow", static_cast<general::PermissionRowState>(shown), general::kStandard,
                              action([variant](DesktopWindowState& s, el::tx::Tx&) {
                                s.apply(host::HostRequest::with_value(host::PERMISSION, variant, kScreenRecording));
                              }));
  return described_row(context, "screen-recording", nullptr, capture_text("Screen Recording"), description, std::move(control));
}

El keys_card(const ViewContext& context, std::string key, const std::vector<std::string>& captions) {
  std::vector<El> caps;
  for (std::size_t i = 0; i < captions.size(); ++i) caps.push_back(first_run::keycap(context, captions[i], i));
  return gradient_card(context, std::move(key), std::move(caps));
}

std::vector<El> how_rows(const DesktopWindowState& state, const ViewContext& context) {
  // Worked out once and shared by the three cards that show the capture shortcut.
  const auto captions = first_run::shortcut_key_labels(state.saved.capture.hotkey);
  struct Step {
    const char* key;
    const char* title;
    const char* card;
    const char* body;
  };
  static constexpr Step kSteps[] = {
      {"how-start", "Start", "how-start-keys", "Tap the shortcut to start recording; talk as you go"},
      {"how-draw", "Draw", "how-draw-keys",
       "While it records, hold the shortcut and move the pointer; no click needed. Shift draws too"},
      {"how-pen", "Pen", "how-pen-keys", "Or click the pen on the bar, then drag to draw; click it again or press Esc to stop"},
      {"how-stop", "Stop", "how-stop-keys", "Tap the shortcut again: the annotation is copied, ready to paste"},
      {"how-paste", "Paste", nullptr, "Paste it anywhere, or click Inspect on the capsule to open it"},
  };
  std::vector<El> rows;
  unsigned number = 1;
  for (const auto& step : kSteps) {
    std::optional<El> card;
    if (step.card) {
      // "Esc" is a key's name, never translated.
      card = std::string_view(step.card) == "how-pen-keys" ? keys_card(context, step.card, {"Esc"})
                                                            : keys_card(context, step.card, captions);
    }
    rows.push_back(numbered_row(context, step.key, number++, capture_text(step.title), std::move(card), capture_text(step.body)));
  }
  return rows;
}

// A retention chosen from its menu; the appended option is the setting as it stands, so choosing
// it only closes the choice.
void retention_pick_press(DesktopWindowState& s, el::tx::Tx& tx, std::size_t at) {
  if (at < std::size(screen_recording::kRetentionPresets)) {
    screen_recording::set_retention(s, static_cast<std::uint8_t>(at));
  } else {
    s.open_popup.reset();
  }
  tx.changed = true;
}

std::vector<El> storage_rows(const DesktopWindowState& state, const ViewContext& context, const CaptureStatus& status) {
  const auto& capture = state.saved.capture;
  const std::filesystem::path folder =
      capture.folder && !capture.folder->empty() ? std::filesystem::path(*capture.folder) : marvex_capture::handoff::builtin_captures_dir();
  std::optional<std::filesystem::path> home;
  if (const char* value = std::getenv("HOME"); value && *value) home = std::filesystem::path(value);
  El controls = el::group()
                    .key("controls")
                    .row()
                    .gap(8)
                    .items_center()
                    .child(meetings::view_parts::button(context, "reveal-capture-folder", capture_text("Reveal"), 0,
                                                        [](DesktopWindowState& s, el::tx::Tx&) {
                                                          s.apply(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_REVEAL_CAPTURES));
                                                        }))
                    .child(meetings::view_parts::button(context, "choose-capture-folder", meetings::folder_display(folder, home), 0,
                                                        [](DesktopWindowState& s, el::tx::Tx&) {
                                                          s.apply(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_CHOOSE_CAPTURES));
                                                        }));
  std::vector<El> rows;
  rows.push_back(described_row(context, "capture-folder", nullptr, capture_text("Annotations folder"), std::nullopt, std::move(controls)));

  // The "Keep" choice: the three presets, and the stored pair appended when it is none of them.
  const auto& presets = screen_recording::kRetentionPresets;
  const auto current = screen_recording::retention_label(capture.media_days, capture.bundle_days);
  kivra_kit::select::Select select("capture-retention-menu", 220);
  select.open = state.open_popup && state.open_popup->same_layer(screen_recording::retention_layer());
  select.label = capture_text("Keep");
  std::vector<std::string> labels;
  bool preset_chosen = false;
  for (const auto& preset : presets) {
    labels.push_back(screen_recording::retention_label(preset.media_days, preset.bundle_days));
    if (preset.media_days == capture.media_days && preset.bundle_days == capture.bundle_days) preset_chosen = true;
  }
  // The option selected is the one whose label the trigger shows: the appended one comes last.
  if (!preset_chosen) labels.push_back(current);
  for (const auto& label : labels) select.options.emplace_back(std::nullopt, label);
  select.trigger_modifier = [](El e) {
    return pointer(std::move(e).on_press(action([](DesktopWindowState& s, el::tx::Tx&) {
      s.toggle_layer(screen_recording::retention_layer());
    })));
  };
  // The kit asks for each option's press in the options' order; counting the calls tells the
  // appended option from a preset of the same label ("Forever" for a pair of none and 30 days).
  select.on_pick = [next = std::make_shared<std::size_t>(0)](const std::string&) -> kivra_kit::menu::Modifier {
    const std::size_t at = (*next)++;
    return [at](El e) {
      return std::move(e).on_press(kivra::states::wrap<DesktopWindowState>(retention_pick_press, at));
    };
  };
  std::vector<El> floating;
  El control = with_scrim(std::move(select).current(current)).build(context.theme, floating);
  std::string description = capture.bundle_days
                                ? desktop::i18n::translate_with("Video and audio go first; annotations are removed after {} days",
                                                                std::to_string(*capture.bundle_days))
                            : capture.media_days ? capture_text("Video and audio go first; annotations stay until you remove them")
                                                 : capture_text("Annotations stay until you remove them");
  rows.push_back(muted_row(context, "capture-retention", capture_text("Keep"), std::move(description), std::move(control)));
  for (auto& e : floating) rows.push_back(std::move(e));
  if (status.folder_error) rows.push_back(body_copy("capture-folder-error", *status.folder_error, context.theme.danger.fg));
  return rows;
}

}  // namespace

std::optional<CaptureStatus> capture_status(const DesktopWindowState& state) {
  const auto& record = state.host_record;
  if (!record.captures_folder_read) return std::nullopt;
  CaptureStatus status;
  status.folder_error = record.captures_folder_error;
  status.capture_error = state.capture_error;
  status.screen_recording_allowed = record.screen_recording_granted;
  // Granted, but the running process still works without it.
  status.restart_needed = record.screen_granted && record.screen_granted->first != record.screen_granted->second;
  return status;
}

void toggle_captures(DesktopWindowState& state) {
  if (annotate_managed()) return;
  if (state.recorder.phase == 1) {
    state.send_host_request(host::ShellRequest(host::ShellRequest::Kind::stop_recording_shortcut));
  }
  state.recorder.phase = 0;
  const bool present = capture_status(state).has_value();
  const bool was_on = state.saved.capture.enabled;
  auto settings = state.collect_settings();
  if (was_on) {
    settings.capture.enabled = false;
  } else if (app_settings::hotkeys::shortcut_taken(settings, app_settings::hotkeys::ShortcutSlot::capture_hotkey,
                                                   settings.capture.hotkey)) {
    // Without a capture status the line under the switch has nowhere to come from, so the
    // refusal becomes the window's error rather than being lost.
    if (present) {
      state.capture_error = capture_text(kShortcutTaken);
    } else {
      state.error_text = could_not_update(capture_text(kShortcutTaken));
    }
    return;
  } else {
    settings.capture.enabled = true;
  }
  const bool saved = state.save_settings(std::move(settings));
  if (present) state.capture_error = saved ? std::nullopt : state.error_text;
}

namespace {

void clear_replay_shortcut_press(DesktopWindowState& s, el::tx::Tx&) {
  auto settings = s.collect_settings();
  settings.capture.replay_hotkey.reset();
  s.save_settings(std::move(settings));
}

void flip_show_in_recordings_press(DesktopWindowState& s, el::tx::Tx&) {
  auto settings = s.collect_settings();
  settings.capture.show_overlays_in_recordings = !settings.capture.show_overlays_in_recordings;
  s.save_settings(std::move(settings));
}

}  // namespace

El screen_recording_section(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  const auto& capture = state.saved.capture;
  const auto status = capture_status(state).value_or(CaptureStatus{});
  const bool on = capture.enabled;
  El content = el::group().key("content").column().w_full().gap(24);

  std::vector<SectionItem> enable;
  if (annotate_managed()) {
    enable.push_back({managed_switch_row(context, "capture-enabled", nullptr, capture_text("Screen recording"))});
  } else {
    enable.push_back({switch_row(context, "capture-enabled", capture_text("Screen recording"),
                                 on ? capture_text("Record your screen, draw on it, and talk over it with the shortcut below")
                                    : capture_text("Off. Tavrin records nothing and keeps no shortcut until you turn this on."),
                                 on, [](DesktopWindowState& s, el::tx::Tx&) { toggle_captures(s); })});
  }
  SectionItem::Group fold{"capture-error-fold", {}};
  if (status.capture_error) fold.items.push_back({body_copy("capture-error", could_not_update(*status.capture_error), kit.danger.fg)});
  enable.push_back({std::move(fold)});
  content = std::move(content).child(grouped_rows(context, "enable", std::move(enable)));
  // Where the desktop keeps capture or the overlays from working, the page says so under the switch.
  if (state.runtime_status) {
    constexpr desktop::CapabilityName kShown[] = {desktop::CapabilityName::capture, desktop::CapabilityName::overlays};
    if (auto section = desktop_capabilities_section(context, state.runtime_status->capabilities, kShown)) {
      content = std::move(content).child(std::move(*section));
    }
  }

  std::vector<El> shortcuts;
  shortcuts.push_back(muted_row(context, "capture-shortcut", capture_text("Shortcut"),
                                on ? capture_text("Tap to start and stop; hold while recording to draw") : capture_text("Saved for when Screen recording is on"),
                                general::shortcut_field(state, context, 2, capture_text("Shortcut"))));
  if (state.replay_supported && state.saved.labs.annotate_replay) {
    El replay = el::group().key("capture-replay-shortcut-control").row().gap(4).items_center().child(
        general::shortcut_field(state, context, 3, capture_text("Replay last 15 s")));
    if (capture.replay_hotkey) {
      replay = std::move(replay).child(meetings::view_parts::icon_button(
          context, "clear-capture-replay-shortcut", capture_text("Clear shortcut"), &kTrash, clear_replay_shortcut_press));
    }
    shortcuts.push_back(muted_row(context, "capture-replay-shortcut", capture_text("Replay last 15 s"),
                                  capture_text("Press to save the last 15 s; hold to narrate over it"), std::move(replay)));
  }
  if (on) {
    shortcuts.push_back(permission_item(state, context, status));
    shortcuts.push_back(switch_row(context, "capture-show-in-recordings", capture_text("Show in screen recordings"),
                                   capture_text("Lets recordings, annotations included, show Tavrin's capsule, ink, and HUD, for demos"),
                                   capture.show_overlays_in_recordings, flip_show_in_recordings_press));
  }
  content = std::move(content).child(titled_section(context, "capture", capture_text("Shortcuts"), std::move(shortcuts)));
  if (on) {
    content = std::move(content)
                  .child(titled_section(context, "how", capture_text("How it works"), how_rows(state, context)))
                  .child(titled_section(context, "storage", capture_text("Storage"), storage_rows(state, context, status)));
  }
  return inset_area(context, "scroll", std::move(content), false, 4, 24);
}

}  // namespace tavrin::kivra_ui::screen_recording
