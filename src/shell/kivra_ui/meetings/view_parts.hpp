#pragma once
// The small builders the Meetings pane's views share: a handler that changes the window state,
// buttons, captions and the translated text of the pane.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace kivra::text::icon {
struct Icon;
}

namespace tavrin::kivra_ui::meetings::view_parts {

using Change = WindowTxChange;
// A press handler that runs `change` on the window state and marks the turn changed.
kivra::el::handler_kinds::Action action(Change change);
std::string pane_text(std::string_view text);
kivra::el::El button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, Change press);
kivra::el::El icon_button(const ViewContext& context, std::string key, std::string label, const kivra::text::icon::Icon* icon,
                          Change press);
kivra::el::El caption(const ViewContext& context, std::string key, std::string text);
// The rows' fallback glyphs and the in-person button's: a microphone (the sidebar's drawing) and
// a call's handset.
extern const kivra::text::icon::Icon kRowMic;
extern const kivra::text::icon::Icon kRowCall;
// The five call apps' marks, 16 units, filled with the current colour, in the apps' order: Zoom,
// Google Meet, Microsoft Teams, Slack, Webex.
extern const kivra::text::icon::Icon kProviderMarks[5];
// The pointer cursor of everything pressable.
kivra::el::El pointer(kivra::el::El element);

}  // namespace tavrin::kivra_ui::meetings::view_parts
