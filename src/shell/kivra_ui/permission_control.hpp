#pragma once
// The permission controls of the settings rows and the first-run steps: the row control of one
// permission (Allow, a request under way, turned on but not in effect, granted), the checked
// status label, and the control that matches where a permission stands.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/el/handler_kinds.hpp"
#include "kivra_ui/rows.hpp"

namespace tavrin::kivra_ui::general {

// A status label with a check mark, keyed `key`.
kivra::el::El checked_status_label(const ViewContext& context, std::string key, std::string text);
// State 0 "Allow", 1 a request under way ("Allow" beside a dot), 2 turned on but not in effect
// ("Still grey? Fix it" beside a dot), 3 granted ("Allowed"). The action runs on a press of the
// first three; `stale` marks a grant the system may no longer honour.
kivra::el::El permission_row(const ViewContext& context, std::string key, std::uint8_t state, bool flag, bool stale,
                             kivra::el::handler_kinds::Action action,
                             std::optional<std::uint8_t> button_style = std::nullopt);

}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui {

// The control for a permission's status, in the settings rows and the first-run steps alike: 0
// allowed, 1 to 3 the row control's states 0 to 2, 4 a settings button ("Open System Settings"
// with `system_settings`, else "Open Settings"), 6 and 7 nothing, anything else "Needs a
// restart". Every form carries `key`. `button_style`, when given, is the widget set's style of
// the button in statuses 1 to 4: the first-run page emphasises only the row to act on next.
kivra::el::El permission_control(const ViewContext& context, std::string key, std::uint8_t status, bool flag,
                                 bool system_settings, kivra::el::handler_kinds::Action action,
                                 std::optional<std::uint8_t> button_style = std::nullopt);

}  // namespace tavrin::kivra_ui
