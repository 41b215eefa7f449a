#include "kivra_ui/pieces/modal.hpp"

#include <utility>

#include "kivra/el/tx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_motion/transition.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace el = kivra::el;
using el::El;

kivra_motion::transition::Transition fade(float scale) {
  kivra_motion::transition::Transition t;
  t.enter_pose.opacity = 0;
  t.enter_pose.scale = scale;
  t.exit_pose = t.enter_pose;
  return t;
}

El answering(El e, bool clicks, el::handler_kinds::Action action) {
  return clicks ? std::move(e).on_click(std::move(action)) : std::move(e).on_press(std::move(action));
}

}  // namespace

ModalLayers modal_dialog(const ViewContext& context, ModalDialog dialog, std::source_location where) {
  const auto& kit = context.theme;
  auto inside = dialog.inside ? std::move(dialog.inside) : window_press([](DesktopWindowState&, el::tx::Tx&) {});
  El box = el::group().key(std::move(dialog.key), where).label(std::move(dialog.label)).w(dialog.width);
  if (dialog.keeps_width) box = std::move(box).min_w(dialog.width);
  box = std::move(box)
            .column()
            .pt(18)
            .px(18)
            .pb(14)
            .gap(dialog.gap)
            .radius(kit.radius_xl)
            // The window's own surface: the floating surface is the dark one of tool tips in the
            // light look.
            .bg(kit.bg_base)
            .border(kit.border_base, context.hairline);
  box = answering(std::move(box), dialog.answers_clicks, std::move(inside));
  for (auto& child : dialog.content) box = std::move(box).child(std::move(child));
  if (dialog.shadow) {
    for (const auto& shadow : kit.drawn(kit.shadow_overlay)) box = std::move(box).box_shadow(shadow);
  }
  box.role = "dialog";

  El scrim = el::group().key(dialog.name + "-scrim", where).absolute(0, 0).w_full().h_full().bg(kit.overlay_scrim);
  scrim = answering(std::move(scrim), dialog.answers_clicks, dialog.close);
  if (dialog.motion) scrim = std::move(scrim).transition(fade(1));
  scrim.role = "none";

  El layer = el::group()
                 .key(dialog.name + "-layer", where)
                 .absolute(0, 0)
                 .w_full()
                 .h_full()
                 .items_center()
                 .justify_center()
                 .on_dismiss(std::move(dialog.close), dialog.outside_press);
  if (dialog.motion) layer = std::move(layer).transition(fade(0.96F));
  layer = std::move(layer).child(std::move(box));
  layer.role = dialog.layer_role;
  return {std::move(scrim), std::move(layer)};
}

}  // namespace tavrin::kivra_ui::pieces
