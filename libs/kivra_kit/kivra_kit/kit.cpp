#include "kivra_kit/kit.hpp"

#include "kivra/theme/theme.hpp"

namespace kivra_kit::kit {

namespace {

Font font(float size, float weight, float line_height) {
  Font f;
  f.size = size;
  f.weight = weight;
  f.line_height = line_height;
  return f;
}

Color with(Color c, float alpha) {
  c.a = alpha;
  return c;
}

Status neutral_status(float hue, bool dark) {
  const float f = dark ? 0.3F : 0.95F;
  const float h = dark ? 0.75F : 0.5F;
  const float l = dark ? 0.4F : 0.85F;
  const Color fg = kivra::color::oklch(h, 0.15F, hue);
  return {kivra::color::oklcha(f, 0.04F, hue, 1.0F), fg, kivra::color::oklch(l, 0.08F, hue), fg};
}

}  // namespace

Kit Kit::neutral(bool dark) {
  const kivra::tok::Tokens t = kivra::tok::theme(dark);
  const Color accent = kivra::tok::accent(0, dark);
  const Color white{1, 1, 1, 1};
  Kit k;
  Colors& c = k;
  c = Colors{
      .background_base = t.background, .bg_base = t.surface, .bg_deep = t.background, .bg_layer_1 = t.background,
      .bg_layer_2 = t.fill, .bg_layer_3 = t.fill_strong, .bg_layer_4 = t.knob, .bg_inverse = t.text,
      .bg_contrast = t.text, .bg_button_neutral = t.surface, .bg_icon_button_contrast = t.text, .bg_accent = accent,
      .contrast_sheen = with(white, 0.2F), .contrast_hover = with(white, 0.12F), .text_on_contrast = t.surface,
      .icon_on_contrast = t.surface, .text_base = t.text, .text_muted = t.text_muted,
      .text_faint = with(t.text_muted, 0.8F), .text_inverse = t.surface, .text_contrast = t.surface,
      .text_accent = accent, .icon_base = t.text, .icon_muted = t.text_muted, .icon_faint = with(t.text_muted, 0.7F),
      .icon_inverse = t.surface, .icon_contrast = t.surface, .icon_accent = accent, .border_muted = t.border,
      .border_base = t.hairline, .border_strong = t.border, .border_focus = accent, .overlay_hover = t.hover,
      .overlay_pressed = t.pressed, .overlay_contrast_hover = with(white, 0.1F),
      .overlay_contrast_pressed = with(white, 0.2F), .overlay_scrim = Color{0, 0, 0, 0.3F}, .depth_top = white,
      .depth_bottom = with(white, 0.0F), .light_base = white, .dark_base = Color{0, 0, 0, 1},
      .grey_200 = t.on_accent, .grey_300 = t.on_accent, .surface_base = t.fill, .surface_weak = t.fill,
      .surface_hover = t.hover, .surface_raised_stronger = t.surface, .surface_raised = t.surface,
      .surface_raised_hover = t.hover, .surface_float = t.text, .surface_disabled = t.fill, .border_weak = t.border,
      .border_hover = t.hairline, .border_active = accent, .border_disabled = t.border, .text_strong = t.text,
      .text_weak = t.text_muted, .text_invert_strong = t.surface, .icon_weaker = t.text_muted,
      .border_line = t.hairline, .icon_plain = t.text_muted, .icon_invert = t.surface, .icon_strong = t.text,
      .text_plain = t.text};
  k.text_body = font(13, 400, 20);
  k.text_body_strong = font(13, 500, 20);
  k.text_body_tight = font(13, 400, 16);
  k.text_caption = font(11, 400, 12);
  k.text_caption_strong = font(11, 500, 12);
  k.text_large = font(14, 400, 21);
  k.text_large_strong = font(14, 500, 21);
  k.text_label = font(13, 400, 19.5F);
  k.text_label_strong = font(13, 500, 19.5F);
  k.text_small = font(12, 400, 18);
  k.text_small_strong = font(12, 500, 18);
  k.text_small_alt = font(12, 400, 18);
  const auto layer = [](float y, float blur, float spread, Color colour) { return ShadowLayer{0, y, blur, spread, colour}; };
  const ShadowLayer ring = layer(0, 0, 0.5F, t.hairline);
  k.shadow_raised = {layer(1, 2, 0, t.shadow_soft), ring};
  k.shadow_floating = {layer(4, 8, 0, t.shadow_soft), ring};
  k.shadow_overlay = {layer(8, 16, 0, t.shadow_soft), ring};
  k.shadow_button_neutral = {layer(1, 1.5F, 0, t.shadow_soft), ring};
  k.shadow_button_contrast = {layer(1, 1.5F, 0, t.shadow_soft)};
  k.shadow_elements = {layer(0.5F, 0.5F, 0, t.shadow_edge)};
  k.shadow_md = {layer(4, 8, 0, t.shadow_ring)};
  k.shadow_xs = {layer(1, 3, 0, t.shadow_deep)};
  namespace g = glyphs;
  k.icon_check = &g::CHECK;
  k.icon_check_small = &g::CHECK_SMALL;
  k.icon_chevron_down = &g::CHEVRON_DOWN;
  k.icon_chevron_up = &g::CHEVRON_UP;
  k.icon_caret_right = &g::CARET_RIGHT;
  k.icon_triangle_down = &g::TRIANGLE_DOWN;
  k.icon_triangle_right = &g::TRIANGLE_RIGHT;
  k.icon_close = &g::CLOSE;
  k.icon_close_small = &g::CLOSE;
  k.icon_copy = &g::COPY;
  k.icon_search = &g::SEARCH;
  k.icon_lock = &g::LOCK;
  k.icon_eye = &g::EYE;
  k.icon_eye_off = &g::EYE_OFF;
  k.icon_circle_x = &g::CIRCLE_X;
  k.icon_dash = &g::DASH;
  k.success = neutral_status(150, dark);
  k.warning = neutral_status(80, dark);
  k.danger = neutral_status(25, dark);
  k.info = neutral_status(256, dark);
  k.spring_quick = kivra_motion::spring::Spring::new_(0.25F, 0);
  k.spring_standard = kivra_motion::spring::Spring::new_(0.25F, 0);
  k.spring_gentle = kivra_motion::spring::Spring::new_(0.3F, 0);
  k.dark = dark;
  return k;
}

Color Kit::alpha(const Color& colour, float a) const {
  const Color out = with(colour, a);
  return blend_base ? kivra::theme::for_blend(out, *blend_base) : out;
}

Color Kit::light(float a) const { return alpha(light_base, a); }
Color Kit::dark_a(float a) const { return alpha(dark_base, a); }
Color Kit::selection() const { return alpha(text_accent, 0.3F); }

Kit::Layers Kit::shadow_layers(std::span<const ShadowLayer> stack) const {
  Layers out{stack, std::nullopt};
  if (ring_colour_hook != nullptr) out.ring = ring_colour_hook(*this, stack);
  return out;
}

Shadows Kit::drawn(std::span<const ShadowLayer> stack) const {
  const Layers layers = shadow_layers(stack);
  Shadows out(layers.layers.begin(), layers.layers.end());
  if (layers.ring) {
    for (ShadowLayer& layer : out) {
      if (layer.blur == 0.0F) layer.color = *layers.ring;
    }
  }
  return out;
}

FieldRoles Kit::field() const {
  FieldRoles f;
  f.body = text_body;
  f.input = text_body;
  f.text = text_base;
  f.placeholder = text_faint;
  f.error = danger.fg;
  f.focus = border_focus;
  f.icon = icon_muted;
  f.background = bg_base;
  f.hover = overlay_hover;
  f.press_alpha = overlay_pressed.a;
  f.tint = light_base;
  f.link = text_accent;
  f.marker = text_muted;
  f.code_background = bg_layer_2;
  f.faint_background = bg_layer_1;
  f.accent = bg_accent;
  f.radius = radius_md;
  f.clear_radius = radius_md;
  f.copy_radius = radius_sm;
  f.clear_icon = icon_close_small;
  f.copy_icon = icon_copy;
  f.shadows = drawn(shadow_button_neutral);
  f.motion = {spring_quick.duration, spring_quick.bounce};
  f.colours_invalid_text = themed;
  f.blend_base = blend_base;
  return f;
}

}  // namespace kivra_kit::kit
