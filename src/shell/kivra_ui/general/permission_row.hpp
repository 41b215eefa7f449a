#pragma once
// The permission controls of the settings rows and the first-run steps: the row control of one
// permission (Allow, a request under way, turned on but not in effect, granted) and the control
// that matches where a permission stands.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/el/handler_kinds.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::general {

// Where a permission stands, as the calling page works it out.
enum class PermissionRowState : std::uint8_t { NotAsked = 0, Asked = 1, NotInEffect = 2, Allowed = 3 };
// The caller's emphasis: it picks the "Allow" button's style before any ask, and the look the
// "Allowed" status fades from.
inline constexpr std::uint8_t kEmphasised = 0;
inline constexpr std::uint8_t kStandard = 1;

// The allowed check: the pending dot collapses into it while the ink fades in.
kivra::el::El allowed_mark(const ViewContext& context);
// "Allowed" in place of the button keyed `id`, so that the one morphs into the other; where the
// word begins with "Allow", only its ending fades in.
kivra::el::El allowed_status(const ViewContext& context, std::string id, std::uint8_t emphasis);
// The control at the end of a permission's row, keyed "{id}-control": "Allow" (keyed `id`), a
// pulsing dot beside it while asked, "Still grey? Fix it" while the grant is not in effect, and
// the check with "Allowed" (which pops once) when allowed. `action` runs on a press of the button.
kivra::el::El permission_row(const ViewContext& context, std::string id, PermissionRowState state,
                             std::uint8_t emphasis, kivra::el::handler_kinds::Action action);

}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui {

// The control for a permission's status, in the settings rows and the first-run steps alike: 0
// allowed, 1 to 3 the row control's states NotAsked to NotInEffect, 4 a settings button ("Open
// System Settings" with `system_settings`, else "Open Settings"), 6 and 7 nothing, anything else
// "Needs a restart". Every form carries `key`; in statuses 1 to 3 it is the button's, in a row
// keyed "{key}-control". `button_style` 4 emphasises the button before any ask: the first-run
// page emphasises only the row to act on next.
kivra::el::El permission_control(const ViewContext& context, std::string key, std::uint8_t status,
                                 bool system_settings, kivra::el::handler_kinds::Action action,
                                 std::optional<std::uint8_t> button_style = std::nullopt);

}  // namespace tavrin::kivra_ui
