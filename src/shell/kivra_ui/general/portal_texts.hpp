#pragma once
// What the settings show about a desktop shortcuts portal: what the desktop granted a shortcut,
// why it refused one, and the cancel row that tells the user to bind the command in the
// desktop where the desktop binds the keys.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"

namespace tavrin::kivra_ui::general {

// The desktop portal's entry for the slot once its list has arrived, the first of equal ids;
// none where the desktop does not bind the slot's keys (no portal, no list yet, no entry).
const PortalShortcut* portal_shortcut(const DesktopWindowState& state, ShortcutSlot slot);
std::optional<std::pair<std::string, kivra::color::Color>> portal_grant_status(const DesktopWindowState& state,
                                                                                const ViewContext& context,
                                                                                ShortcutSlot slot);
std::optional<kivra::el::El> portal_refusal_notice(const DesktopWindowState& state, const ViewContext& context,
                                                   ShortcutSlot slot);
// The description and the rows of the cancel shortcut: the recorder's row, or an instruction
// once the portal's list has arrived.
std::pair<std::string, std::vector<kivra::el::El>> cancel_shortcut_row(const DesktopWindowState& state,
                                                                       const ViewContext& context);

}  // namespace tavrin::kivra_ui::general
