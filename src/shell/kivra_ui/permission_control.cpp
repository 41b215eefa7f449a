#include "kivra_ui/permission_control.hpp"

#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
using el::El;

std::string permission_text(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

El action_button(const ViewContext& context, std::string label, std::uint8_t variant,
                 el::handler_kinds::Action action) {
  kivra_kit::actions::Button button;
  button.label = std::move(label);
  button.variant = variant;
  if (action) button.on_press = {std::move(action)};
  return std::move(button).build(context.theme).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

}  // namespace

El checked_status_label(const ViewContext& context, std::string key, std::string text) {
  const auto& kit = context.theme;
  return el::group()
      .key(std::move(key))
      .row()
      .gap(4)
      .items_center()
      .child(el::icon(16, kivra_kit::kit::held(kit.icon_check_small)).key("check").color(kit.success.icon))
      .child(el::text_owned(std::move(text)).key("label").font(kit.text_body).color(kit.text_muted));
}

El permission_row(const ViewContext& context, std::string key, std::uint8_t state, bool flag, bool stale,
                  el::handler_kinds::Action action, std::optional<std::uint8_t> button_style) {
  if (state >= 3) return checked_status_label(context, std::move(key), permission_text("Allowed"));
  // A request under way and a grant not in effect show a dot beside the button; the dot's pulse
  // waits for Kivra's looping motion on plain elements and stays lit.
  const bool waiting = state == 1 || state == 2 || stale;
  const std::string label = permission_text(state == 2 ? "Still grey? Fix it" : "Allow");
  El row = el::group().key(std::move(key)).row().gap(8).items_center();
  if (waiting) row = std::move(row).child(status_dot(context.theme.warning.icon).key("pending"));
  static_cast<void>(flag);
  return std::move(row).child(
      action_button(context, label, button_style.value_or(state == 0 ? 4 : 0), std::move(action)).key("allow"));
}

}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui {

using kivra::el::El;

El permission_control(const ViewContext& context, std::string key, std::uint8_t status, bool flag, bool system_settings,
                      kivra::el::handler_kinds::Action action, std::optional<std::uint8_t> button_style) {
  namespace el = kivra::el;
  switch (status) {
    case 0:
      return general::checked_status_label(context, std::move(key), general::permission_text("Allowed"));
    case 1:
    case 2:
    case 3:
      return general::permission_row(context, std::move(key), static_cast<std::uint8_t>(status - 1),
                                     status == 1 ? flag : true, false, std::move(action), button_style);
    case 4:
      return general::action_button(context,
                                    general::permission_text(system_settings ? "Open System Settings" : "Open Settings"),
                                    button_style.value_or(0), std::move(action))
          .key(std::move(key));
    case 6:
    case 7:
      return el::group().key(std::move(key));
    default:
      return el::text(desktop::i18n::translate("Needs a restart"))
          .key(std::move(key))
          .font(context.theme.text_small_strong)
          .color(context.theme.text_muted);
  }
}

}  // namespace tavrin::kivra_ui
