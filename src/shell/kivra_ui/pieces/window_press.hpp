#pragma once
// What the settings pieces share to build their controls: press handlers that change the main
// window's state and mark the window changed, the widget set's push button with the pointing
// hand, and a text looked up in the interface language.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra/el/handler_kinds.hpp"

namespace kivra::text::icon {
struct Icon;
}

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::inline pieces {

struct ViewContext;

using WindowChange = std::function<void(DesktopWindowState&)>;
using WindowTxChange = std::function<void(DesktopWindowState&, kivra::el::tx::Tx&)>;

// A press handler (through `kivra::states::wrap`) that runs `change` on the window's state and
// marks the window changed.
kivra::el::handler_kinds::Action window_press(WindowChange change);
kivra::el::handler_kinds::Action window_press(WindowTxChange change);

// A push button of the widget set keyed `key`, in `variant` (4 the emphasised one, 0 plain), with
// an optional icon and the pointing hand.
kivra::el::El window_button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant,
                            kivra::el::handler_kinds::Action press, const kivra::text::icon::Icon* icon = nullptr);

// The widget set's ghost icon button keyed `key`, labelled for assistive technology, with the
// pointing hand.
kivra::el::El window_icon_button(const ViewContext& context, std::string key, std::string label,
                                 const kivra::text::icon::Icon* icon, kivra::el::handler_kinds::Action press);

std::string looked_up(std::string_view text);

}  // namespace tavrin::kivra_ui::pieces
