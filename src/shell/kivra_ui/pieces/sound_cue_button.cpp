#include "kivra_ui/pieces/sound_cue_button.hpp"

#include <functional>
#include <memory>
#include <string>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace el = kivra::el;

bool cue_playable(std::uint8_t set, std::uint8_t cue) { return !(cue == 2 && (set == 1 || set == 6)); }

el::El sound_cue_button(const ViewContext& context, std::uint8_t set, std::uint8_t cue, bool previewing) {
  const auto& kit = context.theme;
  const std::string_view english = kCueNames[cue < std::size(kCueNames) ? cue : 0];
  const std::string name(desktop::i18n::translate(english));
  const bool enabled = cue_playable(set, cue);
  el::El label = el::text_owned(name).key("label").font(kit.text_small).color(
      previewing ? kit.text_inverse : enabled ? kit.text_base : kit.text_faint);
  el::El button = el::group()
                      .key(std::string(english))
                      .row()
                      .items_center()
                      .h(24)
                      .px(9)
                      .radius(kit.radius_sm)
                      .border(previewing ? kit.bg_inverse : kit.border_weak, context.hairline)
                      .label(name)
                      .child(std::move(label));
  button.role = "button";
  if (previewing) button = std::move(button).bg(kit.bg_inverse);
  if (!enabled) return button;
  if (!previewing) button = std::move(button).hover_bg(kit.overlay_hover).press_bg(kit.overlay_pressed);
  return std::move(button)
      .focusable()
      .focus_ring(kit.border_focus, 2, 2)
      .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}})
      .on_press(std::make_shared<const std::function<void(el::handler_kinds::States&, el::tx::Tx&)>>(
          [set, cue](el::handler_kinds::States& states, el::tx::Tx& tx) {
            states.get<DesktopWindowState>().preview_sound_cue(set, cue);
            tx.changed = true;
          }));
}

}  // namespace tavrin::kivra_ui::pieces
