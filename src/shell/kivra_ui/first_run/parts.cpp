#include "kivra_ui/first_run/parts.hpp"

#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::first_run {

std::string text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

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
