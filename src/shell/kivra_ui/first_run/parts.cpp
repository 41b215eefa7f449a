#include "kivra_ui/first_run/parts.hpp"

#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::first_run {

std::string text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

kivra::el::El button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, Press press) {
  return button(context, std::move(key), std::move(label), variant,
                kivra::el::handler_kinds::Action(std::make_shared<const Press>(std::move(press))));
}

kivra::el::El button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant,
                     kivra::el::handler_kinds::Action press) {
  kivra_kit::actions::Button b;
  b.label = std::move(label);
  b.variant = variant;
  b.on_press = {std::move(press)};
  return std::move(std::move(b).build(context.theme).key(std::move(key)))
      .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

kivra::el::El keycap(const ViewContext& context, std::string label, std::size_t n) {
  namespace el = kivra::el;
  return el::group()
      .key("key" + std::to_string(n))
      .px(8)
      .py(2)
      .radius(6)
      .border(context.theme.border_base, 1)
      .child(el::text_owned(std::move(label)).key("cap").font(context.theme.text_body_strong).color(context.theme.text_base));
}

}  // namespace tavrin::kivra_ui::first_run
