#include "kivra_ui/pieces/list_editor.hpp"

#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::list_editor {

namespace el = kivra::el;


el::El remove_button(const ViewContext& context, std::uint8_t size_step, std::uint64_t id,
                     std::function<void(DesktopWindowState&, std::uint64_t)> remove) {
  kivra_kit::actions::IconButton button;
  button.label = std::string(desktop::i18n::translate("Remove"));
  button.icon = context.theme.icon_close;
  button.size = size_step;
  button.variant = 3;
  button.on_press = {std::make_shared<const std::function<void(el::handler_kinds::States&, el::tx::Tx&)>>(
      [id, remove = std::move(remove)](el::handler_kinds::States& states, el::tx::Tx& tx) {
        remove(states.get<DesktopWindowState>(), id);
        tx.changed = true;
      })};
  return std::move(std::move(button).build(context.theme).key("remove"))
      .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

}  // namespace tavrin::kivra_ui::list_editor
