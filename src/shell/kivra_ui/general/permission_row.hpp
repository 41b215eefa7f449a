#pragma once
// The control at the end of a permission's settings row: Allow, a request under way, turned on
// but not in effect, or granted, with the motions between them.

#include <cstdint>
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
// The row's push button with the pointing hand, in `variant`; `action` runs on a press.
kivra::el::El permission_button(const ViewContext& context, std::string label, std::uint8_t variant,
                                kivra::el::handler_kinds::Action action);
// The control at the end of a permission's row, keyed "{id}-control": "Allow" (keyed `id`), a
// pulsing dot beside it while asked, "Still grey? Fix it" while the grant is not in effect, and
// the check with "Allowed" (which pops once) when allowed. `action` runs on a press of the button.
kivra::el::El permission_row(const ViewContext& context, std::string id, PermissionRowState state,
                             std::uint8_t emphasis, kivra::el::handler_kinds::Action action);

}  // namespace tavrin::kivra_ui::general
