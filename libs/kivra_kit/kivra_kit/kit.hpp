#pragma once
// The design context every kit widget builds with: text styles, shadow stacks, icons, status
// colours, colour roles, springs and radii, resolved for one appearance and one blend mode.

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kivra/el/shadow.hpp"
#include "kivra/render/color.hpp"
#include "kivra/text/symbols.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra_motion/spring.hpp"

namespace kivra_kit::kit {

using kivra::color::Color;
using ShadowLayer = kivra::el::Shadow;
using Shadows = std::vector<ShadowLayer>;
using Font = kivra::el::text_spec::TextFont;
using Icon = kivra::text::icon::Icon;

// An icon the element tree can hold: the kit's icons live for the whole process, so the pointer
// is shared without an owner.
inline std::shared_ptr<const Icon> held(const Icon* icon) { return {std::shared_ptr<const Icon>(), icon}; }

struct Status {
  Color bg, fg, border, icon;
};

// The colour roles, in one block that a ring-colour hook reads.
struct Colors {
  Color background_base, bg_base, bg_deep, bg_layer_1, bg_layer_2, bg_layer_3, bg_layer_4, bg_inverse, bg_contrast,
      bg_button_neutral, bg_icon_button_contrast, bg_accent, contrast_sheen, contrast_hover, text_on_contrast,
      icon_on_contrast, text_base, text_muted, text_faint, text_inverse, text_contrast, text_accent, icon_base,
      icon_muted, icon_faint, icon_inverse, icon_contrast, icon_accent, border_muted, border_base, border_strong,
      border_focus, overlay_hover, overlay_pressed, overlay_contrast_hover, overlay_contrast_pressed, overlay_scrim,
      depth_top, depth_bottom, light_base, dark_base, grey_200, grey_300, surface_base, surface_weak, surface_hover,
      surface_raised_stronger, surface_raised, surface_raised_hover, surface_float, surface_disabled, border_weak,
      border_hover, border_active, border_disabled, text_strong, text_weak, text_invert_strong, icon_weaker,
      border_line, icon_plain, icon_invert, icon_strong, text_plain;
};

// What the text fields and the rolling text read of a kit, by role.
struct FieldRoles {
  Font body;
  Font input;
  Color text, placeholder, error, focus, icon;
  Color background;
  Color hover;  // the hover fill, its alpha included
  float press_alpha = 0;
  Color tint;  // the colour of the field's gradient
  Color link, marker, code_background, faint_background, accent;
  float radius = 0;
  float clear_radius = 0;
  float copy_radius = 0;
  const Icon* clear_icon = nullptr;
  const Icon* copy_icon = nullptr;
  std::vector<ShadowLayer> shadows;
  std::pair<float, float> motion;  // duration and bounce
  bool colours_invalid_text = false;
  std::optional<Color> blend_base;
};

// The colour a widget gives the hairline rings (layers of blur 0) of a stack it draws.
using RingColourHook = Color (*)(const Colors&, std::span<const ShadowLayer>);

struct Kit : Colors {
  Font text_body, text_body_strong, text_body_tight, text_caption, text_caption_strong, text_large, text_large_strong,
      text_label, text_label_strong, text_small, text_small_strong, text_small_alt;

  Shadows shadow_raised, shadow_floating, shadow_overlay, shadow_button_neutral, shadow_button_contrast,
      shadow_elements, shadow_switch_off, shadow_switch_on, shadow_md, shadow_xs;

  const Icon *icon_check, *icon_check_small, *icon_chevron_down, *icon_chevron_up, *icon_caret_right,
      *icon_triangle_down, *icon_triangle_right, *icon_close, *icon_close_small, *icon_copy, *icon_search, *icon_lock,
      *icon_eye, *icon_eye_off, *icon_circle_x, *icon_dash;

  Status success, warning, danger, info;

  kivra_motion::spring::Spring spring_quick, spring_standard, spring_gentle;
  RingColourHook ring_colour_hook = nullptr;
  std::optional<Color> blend_base;
  float radius_xs = 2, radius_sm = 4, radius_md = 6, radius_lg = 8, radius_xl = 10;
  bool dark = false;
  bool themed = false;

  // The framework's own look, from the neutral design tokens.
  static Kit neutral(bool dark);

  // `colour`'s red, green and blue with `alpha`, through the blend rule.
  Color alpha(const Color& colour, float alpha) const;
  Color light(float alpha) const;
  Color dark_a(float alpha) const;
  // The text selection: the accent text colour at 0.3.
  Color selection() const;
  // A drawn stack: its layers, and the colour its rings take when the kit has a hook.
  struct Layers {
    std::span<const ShadowLayer> layers;
    std::optional<Color> ring;
  };
  Layers shadow_layers(std::span<const ShadowLayer> stack) const;
  // The stack as the widget draws it: one shadow per layer, the rings recoloured by the hook.
  Shadows drawn(std::span<const ShadowLayer> stack) const;
  // The roles of the text fields and the rolling text.
  FieldRoles field() const;
};

}  // namespace kivra_kit::kit

namespace kivra_kit {
// The icons the kit draws are Kivra's own.
namespace glyphs = kivra::text::symbols;
}  // namespace kivra_kit
