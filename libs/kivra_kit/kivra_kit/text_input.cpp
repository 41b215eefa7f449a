#include "kivra_kit/text_input.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "kivra/el/input_spec.hpp"
#include "kivra/theme/theme.hpp"

namespace kivra_kit::text_input {

using kivra::el::El;
using kit::Color;

namespace {

using kit::held;

Color blended(const kit::FieldRoles& roles, Color c) {
  return roles.blend_base ? kivra::theme::for_blend(c, *roles.blend_base) : c;
}

Color with_alpha(Color c, float alpha) {
  c.a = alpha;
  return c;
}

// The hover fill composited over the field's background.
Color hovered_background(const kit::FieldRoles& roles) {
  const Color b = roles.background;
  const Color h = roles.hover;
  const float a = h.a + b.a * (1.0F - h.a);
  if (a <= 0.0F) return {};
  const auto mix = [&](float bc, float hc) { return (bc * b.a * (1.0F - h.a) + hc * h.a) / a; };
  return {mix(b.r, h.r), mix(b.g, h.g), mix(b.b, h.b), a};
}

struct Common {
  const kivra::edit::TextEdit& edit;
  const std::string& placeholder;
  const std::optional<std::string>& label;
  bool invalid;
  bool bare;
  std::uint8_t state;
};

// The input element's colours, input record, accessibility and disabled state.
El dress_input(El input, const kit::Kit& kit, const kit::FieldRoles& roles, const Common& c) {
  const bool disabled = c.state == kDisabled;
  const bool error_colour = !disabled && c.invalid && (roles.colours_invalid_text || c.bare);
  const Color text = error_colour ? roles.error : roles.text;
  const Color placeholder = error_colour ? roles.error : roles.placeholder;
  kivra::edit::model::RichStyle rich;
  rich.code_color = std::nullopt;
  rich.marker_color = roles.marker;
  rich.code_background = roles.code_background;
  rich.faint_background = roles.faint_background;
  rich.link_color = roles.link;
  rich.accent_color = roles.accent;
  El e = std::move(input).color(text).rich_style(rich);
  if (e.input_record) {
    e.input_record->placeholder = c.placeholder;
    e.input_record->placeholder_color = placeholder;
    e.input_record->selection_color = blended(roles, with_alpha(roles.link, 0.3F));
  }
  (void)kit;
  if (c.label && !c.label->empty()) {
    std::move(e).label(*c.label);
  } else if (!c.placeholder.empty()) {
    std::move(e).label(c.placeholder);
  }
  return std::move(e).disabled(disabled);
}

El apply_modifiers(El e, Modifiers& modifiers, Modifiers& handlers, bool disabled) {
  El out = std::move(e).apply(std::move(modifiers));
  if (!disabled) out = std::move(out).apply(std::move(handlers));
  return out;
}

El surface(El box, const kit::Kit& kit, const kit::FieldRoles& roles, float first, float second, std::uint8_t state,
           bool invalid, bool focused) {
  const bool disabled = state == kDisabled;
  const bool hot = state == kHovered && !invalid && !focused;
  El e = std::move(box).radius(roles.radius).bg(hot ? hovered_background(roles) : roles.background);
  e = std::move(e)
          .gradient(blended(roles, with_alpha(roles.tint, first)), blended(roles, with_alpha(roles.tint, second)))
          .token_motion(roles.motion);
  const auto shadows = [&](El el) {
    for (const kit::ShadowLayer& layer : roles.shadows) el = std::move(el).box_shadow(layer);
    return el;
  };
  (void)kit;
  if (disabled) return shadows(std::move(e)).opacity(0.5F);
  // The field's own edge: the focus ring of the runtime goes to the focused text inside it, never
  // to this box around it, so the box draws its ring itself while its text has the focus.
  if (invalid) return std::move(e).border(roles.error, 1.0F);
  if (focused || state == kFocused) return std::move(e).border(roles.focus, 1.0F);
  e = shadows(std::move(e));
  if (state == 0) e = std::move(e).hover_bg(roles.hover);
  return e;
}

}  // namespace

El TextInput::build(const kit::Kit& kit) && {
  const kit::FieldRoles roles = kit.field();
  const bool disabled = state == kDisabled;
  const kit::Font style = font.value_or(roles.input);
  El input = kivra::el::text_input(edit, style).single_line().key("input").grow(1.0F).shrink();
  input = dress_input(std::move(input), kit, roles, {edit, placeholder, label, invalid, bare, state});
  input = std::move(input).a11y_extra_text(description.value_or(std::string())).invalid(invalid);
  input = apply_modifiers(std::move(input), modifiers, handlers, disabled);

  const float line = style.resolved_line_height();
  const float h = height ? std::max(*height, line) : std::max(line + 12.0F, tall ? 32.0F : 28.0F);
  El value = kivra::el::group().key("value").row().items_center().grow(1.0F).shrink().gap(6.0F);
  if (icon != nullptr) {
    value = std::move(value).child(kivra::el::group().key("leading").pl(8.0F).child(
        kivra::el::icon(icon_size, held(icon)).color(roles.icon)));
  } else {
    value = std::move(value).child(kivra::el::group().w(2.0F));
  }
  value = std::move(value).child(std::move(input));
  El box = kivra::el::group().key("textbox").row().items_center().h(h).pr(8.0F).gap(8.0F).child(std::move(value));
  box.role = "textbox";
  box = width ? std::move(box).w(*width) : std::move(box).w_full();
  if (trailing) box = std::move(box).child(kivra::el::group().key("trailing").child(std::move(*trailing)));
  if (clearable || (copyable && !edit.secure())) {
    const bool clear = clearable;
    const float side = clear ? 28.0F : 20.0F;
    El button = kivra::el::group()
                    .key("action")
                    .label(clear ? clear_label : copy_label)
                    .size(side, side)
                    .items_center()
                    .justify_center()
                    .radius(clear ? roles.clear_radius : roles.copy_radius)
                    .child(kivra::el::icon(16.0F, held(clear ? roles.clear_icon : roles.copy_icon)).color(roles.icon))
                    .disabled(disabled);
    button.role = "button";
    if (clear) button = std::move(button).mr(-8.0F);
    if (!disabled) {
      button = std::move(button).hover_bg(roles.hover);
      if (roles.hover.a < 0.999F) {
        const float press = std::clamp((roles.press_alpha - roles.hover.a) / (1.0F - roles.hover.a), 0.0F, 1.0F);
        button = std::move(button).press_bg(with_alpha(roles.hover, press));
      }
      button = std::move(button).apply(std::move(action_handlers));
    }
    box = std::move(box).child(std::move(button));
  }
  const bool focused = edit.focused() && !disabled;
  if (bare) return disabled ? std::move(box).opacity(0.5F) : std::move(box);
  return surface(std::move(box), kit, roles, 0.06F, 0.02F, state, invalid && !disabled, focused);
}

TextArea TextArea::auto_grow(std::size_t min, std::size_t max) && {
  const std::size_t m = std::max<std::size_t>(min, 1);
  grow_rows = std::pair{m, std::max(max, m)};
  return std::move(*this);
}

El TextArea::build(const kit::Kit& kit) && {
  const kit::FieldRoles roles = kit.field();
  const bool disabled = state == kDisabled;
  kit::Font style = roles.body;
  style.line_height = kAreaLine;
  El input = kivra::el::text_input(edit, style).key("input").w_full();
  input = dress_input(std::move(input), kit, roles, {edit, placeholder, label, invalid, false, state});
  input = std::move(input).a11y_extra_text(std::string());
  input = apply_modifiers(std::move(input), modifiers, handlers, disabled);

  const auto lines = static_cast<float>(rows) * kAreaLine;
  El box = kivra::el::group().key("textbox").padding(8.0F);
  box.role = "textbox";
  if (!grow_rows && !max_height) {
    box = std::move(box).min_h(std::max(lines + 16.0F, 80.0F)).child(std::move(input));
  } else if (!grow_rows) {
    const float view = std::max(*max_height - 16.0F, kAreaLine);
    const float content = std::min(std::max(lines, 64.0F), view);
    if (input.input_record) input.input_record->scrolled_by_parent = true;
    El scroll = kivra::el::group().key("scroll").w_full().shrink().min_h(content).max_h(view).scroll_y().child(
        std::move(input));
    box = std::move(box).min_h(content + 16.0F).child(std::move(scroll));
  } else {
    El grown = kivra::el::auto_grow(std::move(input), static_cast<std::uint32_t>(grow_rows->first),
                                    static_cast<std::uint32_t>(grow_rows->second));
    if (max_height) {
      const float most = std::min(*max_height, static_cast<float>(grow_rows->second) * kAreaLine);
      grown = std::move(grown).max_h(std::max(most, kAreaLine));
    }
    box = std::move(box).child(std::move(grown));
  }
  box = width ? std::move(box).w(*width) : std::move(box).w_full();
  const bool focused = edit.focused() && !disabled;
  return surface(std::move(box), kit, roles, 0.02F, 0.0F, state, invalid && !disabled, focused);
}

}  // namespace kivra_kit::text_input
