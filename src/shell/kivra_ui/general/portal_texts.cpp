#include "kivra_ui/general/portal_texts.hpp"

#include "desktop/i18n.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
namespace tr = desktop::i18n;

std::optional<std::string_view> portal_id(ShortcutSlot slot) {
  switch (slot) {
    case 0: return "dictation";
    case 1: return "paste-last";
    case 2: return "capture";
    default: return std::nullopt;
  }
}

}  // namespace

const PortalShortcut* portal_shortcut(const DesktopWindowState& state, ShortcutSlot slot) {
  const auto& status = state.runtime_status;
  const auto id = portal_id(slot);
  if (!status || !status->portal_present || !status->portal_shortcuts || !id) return nullptr;
  for (const auto& entry : *status->portal_shortcuts) {
    if (entry.id == *id) return &entry;
  }
  return nullptr;
}

namespace {

bool list_arrived(const DesktopWindowState& state) {
  return state.runtime_status && state.runtime_status->portal_present && state.runtime_status->portal_shortcuts;
}

std::optional<app_settings::hotkeys::Hotkey> slot_shortcut(const app_settings::AppSettings& settings, ShortcutSlot slot) {
  switch (slot) {
    case 0: return settings.dictation_hotkey;
    case 1: return settings.paste_last_hotkey;
    case 2: return settings.capture.hotkey;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::pair<std::string, kivra::color::Color>> portal_grant_status(const DesktopWindowState& state,
                                                                                const ViewContext& context,
                                                                                ShortcutSlot slot) {
  const auto* entry = portal_shortcut(state, slot);
  if (!entry) return std::nullopt;
  const auto& kit = context.theme;
  if (entry->trigger) return std::pair(tr::translate_with("Your desktop granted {}", *entry->trigger), kit.text_weak);
  if (entry->desktop_assigned) {
    return std::pair(std::string(tr::translate("Your desktop assigns this key itself, so Tavrin can't confirm it")),
                     kit.text_weak);
  }
  return std::pair(std::string(tr::translate("Your desktop did not grant this shortcut")), kit.danger.fg);
}

std::optional<el::El> portal_refusal_notice(const DesktopWindowState& state, const ViewContext& context,
                                            ShortcutSlot slot) {
  const auto* entry = portal_shortcut(state, slot);
  if (!entry || entry->trigger || entry->desktop_assigned) return std::nullopt;
  const auto own = slot_shortcut(state.saved, slot);
  const bool mouse = own && own->key && app_settings::hotkeys::mouse_button_of(own->key->code).has_value();
  const std::string_view text =
      mouse ? "Configure mouse shortcuts in your Wayland desktop using the tavrin commands"
            : "Your desktop kept a shortcut for itself. Record another one, or free it in your desktop's keyboard "
              "settings (on niri, remove its bind from config.kdl).";
  return body_copy("refused", std::string(tr::translate(text)), context.theme.danger.fg);
}

std::pair<std::string, std::vector<el::El>> cancel_shortcut_row(const DesktopWindowState& state,
                                                                const ViewContext& context) {
  std::vector<el::El> rows;
  if (list_arrived(state)) {
    std::string instruction(tr::translate("Bind tavrin dictation cancel to a key in your desktop's keyboard shortcuts"));
    rows.push_back(described_row(context, "cancel-shortcut", nullptr, std::string(tr::translate("Cancel")), instruction,
                                 el::group().key("cancel-shortcut-control")));
    return {std::move(instruction), std::move(rows)};
  }
  // The shortcut row of the cancel slot, with its recorder.
  std::string description(tr::translate("Discards the recording"));
  rows = shortcut_row(state, context, "cancel-shortcut", nullptr, std::string(tr::translate("Cancel")), 5, description);
  return {std::move(description), std::move(rows)};
}

}  // namespace tavrin::kivra_ui::general
