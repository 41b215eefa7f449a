#include "kivra_ui/pieces/live_language_plate.hpp"

#include "desktop/i18n.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/state/language_label.hpp"

namespace tavrin::kivra_ui::inline pieces {

kivra::el::El live_language_plate(const LiveTextState& state, const ViewContext& context) {
  namespace el = kivra::el;
  el::El root = el::group().key("live-text").w_full().h_full().px(4).row().items_center().justify_center();
  if (!state.language) return root;
  const auto& kit = context.theme;
  const std::string name = language_display_name(*state.language);
  std::string sentence = desktop::i18n::translate_named("Sounds like {language}", {{"language", name}});
  // One accent for the dot and the sentence, on a plate between the raised and floating surfaces.
  const auto accent = kit.text_accent;
  auto text = el::text_owned(std::move(sentence))
                  .key("language-warning-text")
                  .font(kit.text_body)
                  .color(accent)
                  .single_line()
                  .truncate();
  auto row = el::group().key("language-warning").row().gap(6).items_center().child(status_dot(accent)).child(
      std::move(text));
  el::El plate = el::group()
                     .key("plate")
                     .h(28)
                     .max_w(552)
                     .px(12)
                     .row()
                     .items_center()
                     .radius(14)
                     .bg(blend(kit.surface_raised, kit.surface_float, 0.85F))
                     .border(kit.border_base, context.hairline);
  for (const auto& layer : kit.shadow_raised) plate = std::move(plate).box_shadow(layer);
  return std::move(root).child(std::move(plate).child(std::move(row)));
}

}  // namespace tavrin::kivra_ui::pieces
