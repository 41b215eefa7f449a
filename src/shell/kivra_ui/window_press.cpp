#include "kivra_ui/window_press.hpp"

#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

kivra::el::handler_kinds::Action window_press(std::function<void(DesktopWindowState&)> change) {
  return kivra::states::wrap<DesktopWindowState>(
      [change = std::move(change)](DesktopWindowState& state, kivra::el::tx::Tx& tx) {
        change(state);
        tx.changed = true;
      });
}

std::string looked_up(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

}  // namespace tavrin::kivra_ui
