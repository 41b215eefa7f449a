#include "kivra_ui/window_press.hpp"

#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

kivra::el::handler_kinds::Action window_press(std::function<void(DesktopWindowState&)> change) {
  namespace hk = kivra::el::handler_kinds;
  return std::make_shared<const std::function<void(hk::States&, kivra::el::tx::Tx&)>>(
      [change = std::move(change)](hk::States& states, kivra::el::tx::Tx& tx) {
        change(states.get<DesktopWindowState>());
        tx.changed = true;
      });
}

std::string looked_up(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

}  // namespace tavrin::kivra_ui
