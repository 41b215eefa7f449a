#include "kivra_ui/general/notice.hpp"

#include <functional>
#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::general {

namespace el = kivra::el;
using el::El;

El message_notice(const ViewContext& context, std::string key, std::string title, std::string detail, El trailing) {
  const auto& kit = context.theme;
  // A notice may stand from before a change of language, in the words it was made in.
  title = desktop::i18n::translate_stored(title);
  detail = desktop::i18n::translate_stored(detail);
  El message = el::group()
                   .key("message")
                   .column()
                   .grow(1)
                   .shrink()
                   .min_w(0)
                   .py(4)
                   .gap(2)
                   .child(el::text_owned(std::move(title)).key("title").font(kit.text_label).color(kit.warning.fg).wrap());
  // An empty detail would still take a line, leaving the title at the top of a box too tall.
  if (!detail.empty()) {
    message = std::move(message).child(el::text_owned(std::move(detail)).key("detail").font(small_text_style()).color(kit.text_muted).wrap());
  }
  // The text sits level with the close button, however many lines either takes.
  return el::group()
      .key(std::move(key))
      .row()
      .items_center()
      .pl(12)
      .pr(6)
      .py(6)
      .gap(8)
      .radius(kit.radius_md)
      .bg(kit.warning.bg)
      .border(kit.warning.border, 0.5F)
      .child(std::move(message))
      .child(std::move(trailing));
}

El dismiss_button(const ViewContext& context, std::string key, std::string title, std::string detail) {
  kivra_kit::actions::IconButton close;
  close.label = std::string(desktop::i18n::translate("Close"));
  close.icon = context.theme.icon_close;
  close.variant = 3;
  close.on_press = {window_press([](DesktopWindowState& s) { s.meetings.recording_error.reset(); })};
  El button = std::move(std::move(close).build(context.theme).key("dismiss"))
                  .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
  return message_notice(context, std::move(key), std::move(title), std::move(detail), std::move(button));
}

std::optional<El> window_notices(const ViewContext& context, const std::vector<WindowNotice>& notices) {
  if (notices.empty()) return std::nullopt;
  constexpr std::size_t kShown = 3;
  El column = el::group().key("window-notices").column().px(24).pt(12).gap(8);
  for (std::size_t i = notices.size() > kShown ? notices.size() - kShown : 0; i < notices.size(); ++i) {
    kivra_kit::actions::IconButton close;
    close.label = std::string(desktop::i18n::translate("Close"));
    close.icon = context.theme.icon_close;
    close.variant = 3;
    close.on_press = {window_press([cause = notices[i].cause](DesktopWindowState& s) {
      std::erase_if(s.notices, [&](const WindowNotice& shown) { return shown.cause == cause; });
    })};
    El button = std::move(std::move(close).build(context.theme).key("dismiss"))
                    .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
    column = std::move(column).child(
        message_notice(context, "window-notice-" + std::to_string(i), notices[i].text, std::string(), std::move(button)));
  }
  return column;
}

}  // namespace tavrin::kivra_ui::general
