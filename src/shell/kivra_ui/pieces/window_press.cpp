#include "kivra_ui/pieces/window_press.hpp"

#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline pieces {

kivra::el::handler_kinds::Action window_press(WindowChange change) {
  return kivra::states::wrap<DesktopWindowState>(
      [change = std::move(change)](DesktopWindowState& state, kivra::el::tx::Tx& tx) {
        change(state);
        tx.changed = true;
      });
}

kivra::el::handler_kinds::Action window_press(WindowTxChange change) {
  return kivra::states::wrap<DesktopWindowState>(
      [change = std::move(change)](DesktopWindowState& state, kivra::el::tx::Tx& tx) {
        change(state, tx);
        tx.changed = true;
      });
}

kivra::el::El window_button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant,
                            kivra::el::handler_kinds::Action press, const kivra::text::icon::Icon* icon) {
  kivra_kit::actions::Button b;
  b.label = std::move(label);
  b.variant = variant;
  b.icon = icon;
  b.on_press = {std::move(press)};
  return std::move(std::move(b).build(context.theme).key(std::move(key)))
      .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

kivra::el::El window_icon_button(const ViewContext& context, std::string key, std::string label,
                                 const kivra::text::icon::Icon* icon, kivra::el::handler_kinds::Action press) {
  kivra_kit::actions::IconButton b;
  b.label = std::move(label);
  b.icon = icon;
  b.variant = 3;
  b.on_press = {std::move(press)};
  return std::move(std::move(b).build(context.theme).key(std::move(key)))
      .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

std::string looked_up(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

}  // namespace tavrin::kivra_ui::pieces
