#include "kivra_ui/general/permission_row.hpp"

#include <memory>

#include "desktop/i18n.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_motion/easing.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_motion/sequence.hpp"
#include "kivra_motion/transition.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
using el::El;

}  // namespace

El permission_button(const ViewContext& context, std::string label, std::uint8_t variant,
                      el::handler_kinds::Action action) {
  kivra_kit::actions::Button button;
  button.label = std::move(label);
  button.variant = variant;
  if (action) button.on_press = {std::move(action)};
  return std::move(button).build(context.theme).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

namespace {

namespace sequence = kivra_motion::sequence;
namespace easing = kivra_motion::easing;

// The control dips to 94 % and springs back once as it becomes allowed.
const sequence::Sequence& pop() {
  static const sequence::Keyframe frames[] = {
      {easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 0.0, 1.0F, 1.0F},
      {easing::CubicBezier{0.42F, 0.0F, 1.0F, 1.0F}, 0.14, 1.0F, 0.94F},
      {easing::Piecewise{easing::spring_table()}, 0.59, 1.0F, 1.0F},
  };
  static const sequence::Sequence once = sequence::Sequence::new_(frames);
  return once;
}

// The check and the word's ending wait for the dot to collapse, then fade in.
const sequence::Sequence& fade_in() {
  static const sequence::Keyframe frames[] = {
      {easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 0.0, 0.0F, 1.0F},
      {easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 0.10, 0.0F, 1.0F},
      {easing::CubicBezier{0.0F, 0.0F, 0.58F, 1.0F}, 0.15, 1.0F, 1.0F},
  };
  static const sequence::Sequence once = sequence::Sequence::new_(frames);
  return once;
}

// Entering and leaving alike over `seconds`, from and to the rest pose.
kivra_motion::transition::Transition settle(float seconds) {
  kivra_motion::transition::Transition t;
  t.enter = t.exit = kivra_motion::spring::Spring::new_(seconds, 0.0F);
  return t;
}

constexpr float kMotion = 0.16F;

}  // namespace

El allowed_mark(const ViewContext& context) {
  const auto& kit = context.theme;
  return el::group()
      .key("mark")
      .size(9, 16)
      // Where the pending dot was, it collapses to nothing at the check's centre.
      .child(status_dot(kit.success.icon).absolute(9.2F, 9.15F).size(0, 0).motion(kMotion, 0.0F))
      .child(el::group()
                 .key("ink")
                 .absolute(8.6F, 4.6F)
                 .size(6.8F, 6.8F)
                 .transition(settle(0.42F))
                 .sequence(fade_in())
                 .child(el::icon(16, kivra_kit::kit::held(kit.icon_check)).key("check").absolute(-4.6F, -4.6F).color(kit.success.icon)));
}

El allowed_status(const ViewContext& context, std::string id, std::uint8_t emphasis) {
  const auto& kit = context.theme;
  const std::string allow = looked_up("Allow");
  const std::string allowed = looked_up("Allowed");
  const bool emphasised = emphasis == kEmphasised;
  // The button's own fill with no alpha: it fades out while its hue stays.
  kivra::color::Color fill = emphasised ? kit.bg_contrast : kit.bg_button_neutral;
  fill.a = 0;
  // The text clears the check's glyph, which reaches past the mark's box, and keeps the button's
  // inset on its right.
  El status = el::group().key(std::move(id)).label(allowed).h(28).pl(11).pr(11).row().items_center().radius(kit.radius_lg).bg(fill);
  status.role = "status";
  if (emphasised) status = std::move(status).gradient(kivra::color::Color{}, kivra::color::Color{});
  const auto word = [&](std::string key, std::string text) {
    return el::text_owned(std::move(text)).key(std::move(key)).font(kit.text_label).color(kit.success.icon).a11y_hidden();
  };
  // The shared beginning stays where the button's label was; only the rest fades in.
  if (allowed.size() > allow.size() && allowed.starts_with(allow)) {
    return std::move(status)
        .child(word("label", allow).motion(0.3F, 0.0F))
        .child(word("suffix", allowed.substr(allow.size())).transition(settle(0.4F)).sequence(fade_in()));
  }
  return std::move(status).child(word("allowed", allowed));
}

El permission_row(const ViewContext& context, std::string id, PermissionRowState state, std::uint8_t emphasis,
                  el::handler_kinds::Action action) {
  const auto& kit = context.theme;
  const bool allowed = state == PermissionRowState::Allowed;
  El row = el::group().key(id + "-control").row().items_center().gap(allowed ? 6 : 12).motion(kMotion, 0.0F);
  if (allowed) {
    // One pill around the check and the word: the button's shadows go to the row.
    row = std::move(row).h(28).pl(7).radius(kit.radius_lg);
    kivra_kit::actions::add_shadows(row, kit, emphasis == kEmphasised ? kit.shadow_button_contrast : kit.shadow_button_neutral);
    return std::move(row)
        .child(allowed_mark(context).a11y_hidden())
        .child(allowed_status(context, std::move(id), emphasis).motion(kMotion, 0.0F))
        .sequence(pop());
  }
  if (state != PermissionRowState::NotAsked) {
    row = std::move(row).child(el::group()
                                   .key("mark")
                                   .size(8, 8)
                                   .a11y_hidden()
                                   .child(status_dot(kit.warning.icon).absolute(0, 0))
                                   .looping(kivra_motion::looping::LoopSpec{kivra_motion::looping::Pulse{1.0F, 0.45F}, 2.0}));
  }
  const bool emphasised = state == PermissionRowState::NotAsked && emphasis == kEmphasised;
  El button = permission_button(context, looked_up(state == PermissionRowState::NotInEffect ? "Still grey? Fix it" : "Allow"),
                            emphasised ? 4 : 0, std::move(action));
  return std::move(row).child(std::move(button).px(11).radius(kit.radius_lg).key(std::move(id)).motion(kMotion, 0.0F));
}

}  // namespace tavrin::kivra_ui::general
