#pragma once
// The control for where a permission stands, in the settings rows and the first-run steps alike:
// the row's control while it can be asked for, a settings button, "Allowed" or "Needs a restart".

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/el/handler_kinds.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::first_run {

// The control for a permission's status: 0 allowed, 1 to 3 the row control's states NotAsked to
// NotInEffect, 4 a settings button ("Open System Settings" with `system_settings`, else "Open
// Settings"), 6 and 7 nothing, anything else "Needs a restart". Every form carries `key`; in statuses 1 to 3 it is the button's, in a row
// keyed "{key}-control". `button_style` 4 emphasises the button before any ask: the first-run
// page emphasises only the row to act on next.
kivra::el::El permission_control(const ViewContext& context, std::string key, std::uint8_t status,
                                 bool system_settings, kivra::el::handler_kinds::Action action,
                                 std::optional<std::uint8_t> button_style = std::nullopt);

}  // namespace tavrin::kivra_ui::first_run
