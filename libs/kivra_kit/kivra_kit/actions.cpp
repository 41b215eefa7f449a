#include "kivra_kit/actions.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "base/unicode_text.hpp"
#include "kivra/el/shelf.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/theme/theme.hpp"
#include "kivra_kit/shared_parts.hpp"

namespace kivra_kit::actions {

namespace {

using kivra::el::El;
using kit::Color;
using kit::Kit;

struct Size {
  float height, padding, icon, gap, radius;
};

Size button_size(const Kit& kit, bool compact, std::uint8_t size) {
  if (compact) {
    static constexpr std::array<float, 3> HEIGHT{24, 28, 32}, PADDING{9, 11, 15};
    const std::size_t i = std::min<std::size_t>(size, 2);
    return {HEIGHT[i], PADDING[i], 16, 6, i == 0 ? kit.radius_sm : kit.radius_md};
  }
  static constexpr std::array<float, 5> HEIGHT{16, 20, 24, 28, 36}, PADDING{8, 10, 12, 14, 18},
      ICON{12, 14, 16, 16, 16}, GAP{4, 6, 6, 6, 6};
  const std::size_t i = std::min<std::size_t>(size, 4);
  const std::array<float, 5> radius{kit.radius_sm, kit.radius_sm, kit.radius_md, kit.radius_lg, kit.radius_xl};
  return {HEIGHT[i], PADDING[i], ICON[i], GAP[i], radius[i]};
}

Size icon_button_size(const Kit& kit, bool compact, std::uint8_t size) {
  if (compact) {
    static constexpr std::array<float, 3> SIDE{20, 24, 28};
    const std::size_t i = std::min<std::size_t>(size, 2);
    return {SIDE[i], 0, 16, 0, i == 0 ? kit.radius_sm : kit.radius_md};
  }
  static constexpr std::array<float, 5> SIDE{16, 20, 24, 28, 36}, ICON{12, 16, 16, 16, 18};
  const std::size_t i = std::min<std::size_t>(size, 4);
  const std::array<float, 5> radius{kit.radius_sm, kit.radius_sm, kit.radius_md, kit.radius_md, kit.radius_lg};
  return {SIDE[i], 0, ICON[i], 0, radius[i]};
}

// Blended over `base` through the kit's blend rule, when the kit has a blend base.
Color blended(const Kit& kit, const Color& c, const Color& base) {
  return kit.blend_base ? kivra::theme::for_blend(c, base) : c;
}

bool is_ghost(std::uint8_t variant) { return variant >= 6 && variant <= 8; }

using kit::held;

// What both buttons share once their palette and size are known, added to the element in place.
void dress(El& e, const Kit& kit, const ButtonColors& colors, ButtonState state, bool inert, const Size& size,
         const std::optional<std::string>& tip, Handlers on_press) {
  std::move(e).h(size.height).radius(size.radius).items_center().justify_center();
  if (tip) std::move(e).help(*tip);
  const bool disabled = state == ButtonState::Disabled;
  if (!disabled && !inert) shared_parts::focusable(e, kivra::el::focus::FocusRing{kit.border_focus, 2, 2.5F});
  Color fill = colors.background;
  if (state == ButtonState::Hover) fill = over(colors.hover, colors.background);
  if (state == ButtonState::Pressed) fill = over(colors.pressed, colors.background);
  std::move(e).bg(fill);
  if (state == ButtonState::Rest && !inert) {
    std::move(e).hover_bg(colors.hover).press_bg(live_pressed(colors.hover, colors.pressed));
  }
  if (colors.has_gradient) {
    shared_parts::add_shadows(e, kit, colors.shadows, std::pair{colors.gradient_top, colors.gradient_bottom});
  } else {
    shared_parts::add_shadows(e, kit, colors.shadows);
  }
  if (colors.has_border) std::move(e).border(colors.border, colors.border_width);
  if (state == ButtonState::Focused) std::move(e).outline(kit.border_focus, 2, 2.5F);
  if (disabled) std::move(e).dim(colors.dim);
  if (disabled || inert) std::move(e).disabled();
  if (!disabled && !inert) {
    if (Action press = combined(std::move(on_press))) std::move(e).on_press(std::move(press));
  }
  e.role = "button";
}

}  // namespace

void add_shadows(El& e, const Kit& kit, std::span<const kit::ShadowLayer> stack) {
  shared_parts::add_shadows(e, kit, stack);
}

Color over(const Color& o, const Color& b) {
  const float a = o.a + b.a * (1 - o.a);
  if (a <= 0) return {};
  const auto channel = [&](float oc, float bc) { return (bc * b.a * (1 - o.a) + oc * o.a) / a; };
  return {channel(o.r, b.r), channel(o.g, b.g), channel(o.b, b.b), a};
}

Color live_pressed(const Color& hover, const Color& pressed) {
  Color out = pressed;
  if (hover.a < 0.999F) out.a = std::clamp((pressed.a - hover.a) / (1 - hover.a), 0.0F, 1.0F);
  return out;
}

ButtonColors palette(const Kit& kit, std::uint8_t variant) {
  ButtonColors c;
  c.hover = kit.overlay_hover;
  c.pressed = kit.overlay_pressed;
  c.label = c.icon = kit.text_base;
  switch (variant > 9 ? 0 : variant) {
    case 1:
    case 2:
      c.label = c.icon = variant == 1 ? kit.danger.fg : kit.warning.fg;
      [[fallthrough]];
    case 0:
      c.background = kit.bg_button_neutral;
      c.shadows = kit.shadow_button_neutral;
      break;
    case 3:
      c.has_border = true;
      c.border_width = 1;
      c.border = kit.border_muted;
      break;
    case 4:
      c.background = kit.bg_contrast;
      c.label = c.icon = kit.text_contrast;
      c.hover = blended(kit, kit.overlay_contrast_hover, c.background);
      c.pressed = blended(kit, kit.overlay_contrast_pressed, c.background);
      c.shadows = kit.shadow_button_contrast;
      c.has_gradient = true;
      c.gradient_top = blended(kit, kit.light(0.2F), c.background);
      c.gradient_bottom = kit.light(0);
      c.dim = 0.4F;
      break;
    case 5:
      c.background = kit.bg_icon_button_contrast;
      c.label = c.icon = kit.text_on_contrast;
      c.hover = blended(kit, kit.contrast_hover, c.background);
      c.pressed = blended(kit, kit.overlay_contrast_pressed, c.background);
      c.shadows = kit.shadow_button_contrast;
      c.has_gradient = true;
      c.gradient_top = blended(kit, kit.contrast_sheen, c.background);
      c.gradient_bottom = kit.light(0);
      c.dim = 0.4F;
      break;
    case 7:
      c.label = kit.text_muted;
      c.icon = kit.icon_muted;
      break;
    case 8:
      c.label = kit.text_faint;
      c.icon = kit.icon_faint;
      break;
    case 9:
      c.background = kit.bg_layer_2;
      c.hover = c.pressed = Color{};
      c.has_border = true;
      c.border_width = 0.5F;
      c.border = kit.border_muted;
      c.dim = 1;
      break;
    default:  // the ghost: transparent with the neutral overlays
      break;
  }
  return c;
}

std::string shortcut_display(const std::string& shortcut) {
  const std::string_view trimmed = base::unicode::trim(shortcut);
  const auto parsed = kivra::shortcuts::parse::Shortcut::from_str(trimmed);
  if (!parsed) return std::string(trimmed);
  std::string caps;
  for (const std::string& cap : parsed->menu_keycaps()) caps += cap;
  return caps;
}

std::optional<std::string> tool_tip(const std::optional<std::string>& help, const std::string& label,
                                    const std::optional<std::string>& shortcut) {
  const std::string display = shortcut ? shortcut_display(*shortcut) : std::string();
  if (display.empty()) return help;
  const std::string& first = help ? *help : label;
  return first.empty() ? display : first + "  " + display;
}

Action combined(Handlers handlers) {
  std::erase(handlers, nullptr);
  if (handlers.empty()) return nullptr;
  if (handlers.size() == 1) return std::move(handlers.front());
  return std::make_shared<const std::function<void(kivra::el::handler_kinds::States&, kivra::el::handler_kinds::Tx&)>>(
      [list = std::move(handlers)](kivra::el::handler_kinds::States& s, kivra::el::handler_kinds::Tx& tx) {
        for (const Action& h : list) (*h)(s, tx);
      });
}

El Button::build(const Kit& kit) && {
  const Size sz = button_size(kit, compact, size);
  const bool disabled = state == ButtonState::Disabled;
  ButtonColors colors = palette(kit, variant);
  const std::uint8_t v = variant > 9 ? 0 : variant;
  if (!disabled && selected.value_or(false) && is_ghost(v)) {
    colors.background = colors.pressed;
    if (v == 7) {
      colors.label = kit.text_base;
      colors.icon = kit.icon_base;
    }
  }
  kit::Font style = v == 7 ? kit.text_body : kit.text_body_strong;
  if (!compact && size <= 1) style = v == 7 ? kit.text_caption : kit.text_caption_strong;
  if (!compact && size == 0) style.size = 9;
  const auto tip = tool_tip(help, label, shortcut);
  El e;
  std::move(e).row().px(sz.padding).gap(sz.gap).label(label);
  if (help) std::move(e).a11y_text(*help);
  if (shortcut) e.a11y.more().shortcut = shortcut_display(*shortcut);
  if (selected) e.a11y.toggled = *selected ? 1 : 0;
  kivra::el::shelf::ListShelf<El>::reserve(e.kids, icon != nullptr ? 2 : 1);
  if (icon != nullptr) std::move(e).child(kivra::el::icon(sz.icon, held(icon)).color(colors.icon).key("icon"));
  if (auto* rolling = std::get_if<rolling_text::RollingText>(&content)) {
    // The button moves with the rolling text's own timing, so that its width follows the roll.
    std::move(e).motion(rolling->duration, rolling->bounce);
    rolling->font = style;
    rolling->color = colors.label;
    std::move(e).child(std::move(*rolling).build(kit));
  } else if (auto* builder = std::get_if<ContentBuilder>(&content); builder != nullptr && *builder) {
    std::move(e).child((*builder)(style, colors.label));
  } else {
    shared_parts::text_child(e, std::move(label), "label", std::move(style), colors.label);
  }
  dress(e, kit, colors, state, v == 9, sz, tip, std::move(on_press));
  return e;
}

El IconButton::build(const Kit& kit) && {
  const Size sz = icon_button_size(kit, compact, size);
  ButtonColors colors = palette(kit, variant == 0 ? 0 : variant <= 2 ? 5 : 6);
  if (variant == 1 || variant == 2) colors.icon = kit.icon_on_contrast;
  if (variant >= 4) colors.icon = state == ButtonState::Pressed ? kit.icon_base : kit.icon_muted;
  if (state != ButtonState::Disabled && selected.value_or(false) && variant >= 3) {
    colors.background = colors.pressed;
    if (variant >= 4) colors.icon = kit.icon_base;
  }
  const std::string name = label ? *label : help.value_or("");
  const auto tip = tool_tip(help, label.value_or(""), shortcut);
  El e = kivra::el::group().w(sz.height).label(name);
  if (label && help) std::move(e).a11y_text(*help);
  if (shortcut) e.a11y.more().shortcut = shortcut_display(*shortcut);
  if (selected) e.a11y.toggled = *selected ? 1 : 0;
  if (icon != nullptr) std::move(e).child(kivra::el::icon(sz.icon, held(icon)).color(colors.icon).key("icon"));
  dress(e, kit, colors, state, false, sz, tip, std::move(on_press));
  return e;
}

}  // namespace kivra_kit::actions
