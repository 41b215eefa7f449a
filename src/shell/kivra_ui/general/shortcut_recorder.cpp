#include "kivra_ui/general/shortcut_recorder.hpp"

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "app_settings/hotkeys/shortcut_conflicts.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_layout/style/style.hpp"
#include "kivra_ui/general/portal_texts.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui {

bool DesktopWindowState::recorder_step(kivra::el::tx::Tx& tx, double clock) {
  return general::poll_shortcut_recorder(*this, tx, clock);
}

}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
namespace hk = app_settings::hotkeys;
using kivra::el::El;
using host::ShellRequest;

constexpr std::uint16_t kPrimaryButton = 0x8000;

bool needs_key(ShortcutSlot slot) { return slot == 1 || slot == 2 || slot == 3 || slot == 5 || slot == 6; }

void start_listening(DesktopWindowState& state, ShortcutSlot slot, std::optional<std::string> message) {
  // A failed watch still records: the user sees why no key arrives, and a click or Esc ends it.
  if (auto refusal = state.desktop_link.send(ShellRequest(ShellRequest::Kind::start_recording_shortcut, slot))) {
    state.error_text = std::string(desktop::i18n::translate("Couldn't watch the keyboard to record a shortcut")) +
                         ": " + refusal->alternate();
  }
  state.recorder = ShortcutRecorder{1, slot, {}, std::move(message)};
}

void stop_listening(DesktopWindowState& state) {
  state.send_host_request(ShellRequest(ShellRequest::Kind::stop_recording_shortcut));
  state.recorder.phase = 0;
}

// Shows a refusal as a recording does: the same slot's capture keeps running with the new text.
void show_refusal(DesktopWindowState& state, ShortcutSlot slot, std::string message) {
  auto& recorder = state.recorder;
  if (recorder.phase == 1 && recorder.slot == slot) {
    recorder.message = std::move(message);
    return;
  }
  if (recorder.phase == 1) stop_listening(state);
  start_listening(state, slot, std::move(message));
}

// A keycap: the key's name in a small raised box.
El keycap(const ViewContext& context, std::string key, std::string text) {
  const auto& kit = context.theme;
  return el::group()
      .key(std::move(key))
      .h(20)
      .px(6)
      .items_center()
      .radius(kit.radius_sm)
      .bg(kit.surface_raised)
      .border(kit.border_base, std::max(context.hairline, 0.5F))
      .child(el::text_owned(std::move(text)).font(small_text_style()).color(kit.text_base));
}

// A held modifier's keycap text, in the Linux keyboard's names.
std::string modifier_cap(std::string_view name, std::optional<hk::ModifierSide> side) {
  switch (side.value_or(hk::ModifierSide::either)) {
    case hk::ModifierSide::left: return "Left " + std::string(name);
    case hk::ModifierSide::right: return "Right " + std::string(name);
    case hk::ModifierSide::both: return "Left+Right " + std::string(name);
    case hk::ModifierSide::either: break;
  }
  return std::string(name);
}

el::text_spec::TextFont label_font(const ViewContext& context) {
  auto font = context.theme.text_body_strong;
  font.line_height = 16;
  return font;
}

}  // namespace

std::optional<std::string> shortcut_refusal(const app_settings::AppSettings& saved, ShortcutSlot slot,
                                            const RecordedShortcut& shortcut) {
  if (shortcut.key && shortcut.modifiers.empty()) {
    const auto code = static_cast<std::uint16_t>(shortcut.key->code);
    if (code == kPrimaryButton || hk::parse_mouse_button(shortcut.key->label) == 1) {
      return std::string(desktop::i18n::translate("Add a modifier"));
    }
  }
  if (!shortcut.key && needs_key(slot)) return std::string(desktop::i18n::translate("Add a key"));
  if (hk::shortcut_taken(saved, static_cast<hk::ShortcutSlot>(std::min<ShortcutSlot>(slot, 6)), shortcut)) {
    return std::string(desktop::i18n::translate("Already in use"));
  }
  return std::nullopt;
}

void set_slot_shortcut(app_settings::AppSettings& settings, ShortcutSlot slot, RecordedShortcut shortcut) {
  switch (slot) {
    case 0: settings.dictation_hotkey = std::move(shortcut); break;
    case 1: settings.paste_last_hotkey = std::move(shortcut); break;
    case 2: settings.capture.hotkey = std::move(shortcut); break;
    case 3: settings.capture.replay_hotkey = std::move(shortcut); break;
    case 4: settings.second_dictation_hotkey = std::move(shortcut); break;
    case 5: settings.cancel_hotkey = std::move(shortcut); break;
    default: settings.screenshots.hotkey = std::move(shortcut); break;
  }
}

bool save_recorded_shortcut(DesktopWindowState& state, ShortcutSlot slot, const RecordedShortcut& shortcut) {
  auto settings = state.collect_settings();
  set_slot_shortcut(settings, slot, shortcut);
  return state.save_settings(std::move(settings));
}

void toggle_recording(DesktopWindowState& state, ShortcutSlot slot) {
  if (state.recorder.phase == 1) {
    const bool same = state.recorder.slot == slot;
    stop_listening(state);
    if (same) return;
  }
  start_listening(state, slot, std::nullopt);
}

void apply_shortcut(DesktopWindowState& state, ShortcutSlot slot, RecordedShortcut shortcut) {
  if (auto refusal = shortcut_refusal(state.saved, slot, shortcut)) {
    show_refusal(state, slot, std::move(*refusal));
    return;
  }
  if (state.recorder.phase == 1) state.send_host_request(ShellRequest(ShellRequest::Kind::stop_recording_shortcut));
  state.recorder.phase = 0;
  save_recorded_shortcut(state, slot, shortcut);
}

bool poll_shortcut_recorder(DesktopWindowState& state, kivra::el::tx::Tx& tx, double now) {
  auto& recorder = state.recorder;
  auto* shell = state.desktop_link.host();
  if (shell) {
    auto event = shell->take_recorder_event();
    using Kind = host::CaptureEvent::Kind;
    if (event.kind != Kind::nothing) {
      if (recorder.phase != 1) return false;
      // Held modifiers that follow each other between two turns show only the last state.
      while (event.kind == Kind::held) {
        recorder.held = event.shortcut.modifiers;
        if (!recorder.held.empty()) recorder.message.reset();
        auto next = shell->take_recorder_event();
        if (next.kind == Kind::nothing) return true;
        event = std::move(next);
      }
      switch (event.kind) {
        case Kind::cancelled: stop_listening(state); return true;
        case Kind::message:
          recorder = ShortcutRecorder{1, recorder.slot, {}, std::move(event.text)};
          return true;
        case Kind::recorded: {
          const auto slot = recorder.slot;
          if (auto refusal = shortcut_refusal(state.saved, slot, event.shortcut)) {
            recorder.held = {};
            recorder.message = std::move(*refusal);
            return true;
          }
          stop_listening(state);
          if (save_recorded_shortcut(state, slot, event.shortcut)) state.recorder = ShortcutRecorder{3, slot};
          return true;
        }
        default: return false;
      }
    }
  }
  if (recorder.phase != 3) return false;
  if (!recorder.timer_armed) {
    recorder.timer_armed = true;
    recorder.deadline = now + 1.0;
    tx.wake_after(std::chrono::seconds(1));
    return true;
  }
  if (now >= recorder.deadline) {
    recorder.phase = 0;
    return true;
  }
  return false;
}

RecorderView recorder_view(const DesktopWindowState& state, ShortcutSlot slot) {
  const auto& recorder = state.recorder;
  RecorderView view;
  if (recorder.slot != slot) return view;
  if (recorder.phase == 3) {
    view.just_saved = true;
  } else if (recorder.phase == 1) {
    if (recorder.message) {
      view.kind = RecorderView::Kind::message;
      view.message = *recorder.message;
    } else if (!recorder.held.empty()) {
      view.kind = RecorderView::Kind::held;
      view.held = recorder.held;
    } else {
      view.kind = RecorderView::Kind::prompt;
    }
  }
  return view;
}

std::string shortcut_text(const RecordedShortcut& shortcut) {
  std::vector<std::string> parts;
  const auto& held = shortcut.modifiers;
  if (held.function) parts.emplace_back("fn");
  if (held.control) parts.push_back(modifier_cap("Ctrl", held.control));
  if (held.option) parts.push_back(modifier_cap("Alt", held.option));
  if (held.shift) parts.push_back(modifier_cap("Shift", held.shift));
  if (held.command) parts.push_back(modifier_cap("Super", held.command));
  if (shortcut.key) parts.push_back(shortcut.key->label);
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "+") + part;
  return text;
}

El control_row(std::string key) { return el::group().key(std::move(key)).row().h(28).gap(8).items_center(); }

El shortcut_recorder(const ViewContext& context, const RecorderView& view, bool pulse) {
  const auto& kit = context.theme;
  const auto font = label_font(context);
  namespace tr = desktop::i18n;
  if (view.kind == RecorderView::Kind::idle) {
    El content = view.just_saved
                     ? el::group()
                           .key("saved")
                           .row()
                           .gap(2)
                           .items_center()
                           .child(el::icon(16, std::make_shared<const kivra::text::icon::Icon>(*kit.icon_check_small))
                                      .key("check")
                                      .color(kit.success.icon))
                           .child(el::text(tr::translate("Saved")).key("label").font(font).color(kit.text_base))
                     : el::group().key("change").child(
                           el::text(tr::translate("Change shortcut")).key("label").font(font).color(kit.text_base));
    return control_row("shortcut").justify_center().px(11).child(std::move(content));
  }
  // The dot's pulse waits for Kivra's looping motion on plain elements; the dot stays lit.
  static_cast<void>(pulse);
  El dot = status_dot(kit.danger.icon);
  El content;
  if (view.kind == RecorderView::Kind::prompt) {
    content = el::text(tr::translate("Press shortcut")).key("prompt").font(font).color(kit.text_base);
  } else if (view.kind == RecorderView::Kind::message) {
    content = el::text_owned(view.message).key("rejected").font(font).color(kit.danger.fg);
  } else {
    El keys = el::group().key("keys").row().gap(3);
    std::size_t index = 0;
    auto add = [&](std::string text) {
      keys = std::move(keys).child(keycap(context, "key" + std::to_string(index++), std::move(text)));
    };
    if (view.held.function) add("fn");
    if (view.held.control) add(modifier_cap("Ctrl", view.held.control));
    if (view.held.option) add(modifier_cap("Alt", view.held.option));
    if (view.held.shift) add(modifier_cap("Shift", view.held.shift));
    if (view.held.command) add(modifier_cap("Super", view.held.command));
    content = el::group()
                  .key("held")
                  .row()
                  .gap(4)
                  .items_center()
                  .shrink()
                  .py(3)
                  .pr(8)
                  .clip_fade(0, 0, 8, 0)
                  .child(std::move(keys))
                  .child(el::text("\u2026").key("ellipsis").font(font).color(kit.text_weak));
  }
  // The key as a PC keyboard prints it and as the shortcut fields name it.
  El escape = keycap(context, "escape", "Esc").label(std::string(tr::translate("Esc to cancel")));
  return control_row("listening")
      .pl(11)
      .pr(3)
      .child(std::move(dot))
      .child(std::move(content))
      .child(el::group().grow(1))
      .child(std::move(escape));
}

}  // namespace tavrin::kivra_ui::general
