#include "kivra_ui/pieces/scrim.hpp"

#include <functional>
#include <memory>

#include "kivra/el/states.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace el = kivra::el;
using kivra::el::El;

using Dismiss = el::handler_kinds::Action;

// One shared action: the scrim's press and the content's dismiss both close the open layer.
Dismiss dismiss_action() {
  return std::make_shared<const std::function<void(el::handler_kinds::States&, el::handler_kinds::Tx&)>>(
      [](el::handler_kinds::States& states, el::handler_kinds::Tx&) {
        states.get<DesktopWindowState>().open_popup.reset();
      });
}

std::pair<El, kivra_kit::menu::Modifier> scrim_for(const std::string& key) {
  auto dismiss = dismiss_action();
  El scrim = el::group().key(key + "-scrim").absolute(0, 0).w_full().h_full().on_press(dismiss);
  // Pressing turns a group into a button; the scrim is no control of its own.
  scrim.role = "none";
  kivra_kit::menu::Modifier content = [dismiss](El e) { return std::move(e).on_dismiss(dismiss, true); };
  return {std::move(scrim), std::move(content)};
}

}  // namespace

kivra_kit::select::Select with_scrim(kivra_kit::select::Select select) {
  select.extra = scrim_for(select.id);
  return select;
}

kivra_kit::menu::Menu with_scrim(kivra_kit::menu::Menu menu) {
  menu.extra = scrim_for(menu.id);
  return menu;
}

}  // namespace tavrin::kivra_ui::pieces
