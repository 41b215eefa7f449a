#include "kivra_ui/first_run/permission_control.hpp"

#include <utility>

#include "desktop/i18n.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/general/permission_row.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::first_run {

using kivra::el::El;

El permission_control(const ViewContext& context, std::string key, std::uint8_t status, bool system_settings,
                      kivra::el::handler_kinds::Action action, std::optional<std::uint8_t> button_style) {
  namespace el = kivra::el;
  switch (status) {
    case 0:
      return label_with_check(context, std::move(key), looked_up("Allowed"));
    case 1:
    case 2:
    case 3:
      // The first-run page emphasises the row to act on next.
      return general::permission_row(context, std::move(key), static_cast<general::PermissionRowState>(status - 1),
                                     button_style == std::uint8_t{4} ? general::kEmphasised : general::kStandard,
                                     std::move(action));
    case 4:
      return general::permission_button(context,
                                    looked_up(system_settings ? "Open System Settings" : "Open Settings"),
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

}  // namespace tavrin::kivra_ui::first_run
