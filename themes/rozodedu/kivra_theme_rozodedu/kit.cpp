#include "kivra_theme_rozodedu/kit.hpp"

#include <array>
#include <mutex>
#include <string>

#include "base/json_value.hpp"
#include "base/panic.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/theme/theme.hpp"
#include "kivra_kit/css.hpp"

namespace kivra_theme_rozodedu::embedded {
extern const unsigned char THEME_JSON[];
extern const std::size_t THEME_JSON_SIZE;
}  // namespace kivra_theme_rozodedu::embedded

namespace kivra_theme_rozodedu {

namespace icons {
// Drawn in currentColor on their view boxes.
const Icon CHECK_SMALL{"check-small", R"(<path d="M6 10.5l2.5 2.5 5.5-6" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)", 20};
const Icon XMARK_SMALL{"xmark-small", R"(<path d="M5 5l6 6m0-6l-6 6" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)", 16};
const Icon OUTLINE_COPY{"outline-copy", R"(<rect x="5.5" y="5.5" width="8" height="8" rx="1.5" fill="none" stroke="currentColor"/><path d="M10.5 3.5v-.5a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h.5" fill="none" stroke="currentColor"/>)", 16};
const Icon CHEVRON_RIGHT{"chevron-right", R"(<path d="M8.5 6l4 4-4 4" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)", 20};
const Icon MAGNIFYING_GLASS{"magnifying-glass", R"(<circle cx="7" cy="7" r="4.25" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M10.25 10.25l3.25 3.25" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)", 16};
const Icon FILL_TRIANGLE_DOWN{"fill-triangle-down", R"(<path d="M4 6h8l-4 5z" fill="currentColor"/>)", 16};
const Icon COPY{"copy", R"(<rect x="7" y="7" width="9.5" height="9.5" rx="2" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M13 4.5v-.25A1.25 1.25 0 0 0 11.75 3h-7.5A1.25 1.25 0 0 0 3 4.25v7.5A1.25 1.25 0 0 0 4.25 13h.25" fill="none" stroke="currentColor" stroke-width="1.5"/>)", 20};
const Icon EDIT{"edit", R"(<path d="M10.5 3.5l2 2-7 7H3.5v-2z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/>)", 16};
const Icon STOP{"stop", R"(<rect x="5" y="5" width="10" height="10" fill="currentColor"/>)", 20};
const Icon CLOSE{"close", R"(<path d="M5.5 5.5l9 9m0-9l-9 9" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)", 20};
const Icon TRASH{"trash", R"(<path d="M4 6h12M8 6V4.5h4V6M5.5 6l.75 10h7.5l.75-10" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)", 20};
const Icon STATUS{"status", R"(<circle cx="10" cy="10" r="4" fill="currentColor"/>)", 20};
const Icon CIRCLE_X{"circle-x", R"(<circle cx="10" cy="10" r="7" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M7.5 7.5l5 5m0-5l-5 5" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)", 20};
}  // namespace icons

std::string_view theme_json() {
  return {reinterpret_cast<const char*>(embedded::THEME_JSON), embedded::THEME_JSON_SIZE};
}

namespace {

using kivra::color::Color;
using kivra::theme::Theme;
using kivra_kit::kit::Kit;

const base::json::Value& document() {
  static const base::json::Value* parsed = [] {
    auto* value = new base::json::Value(base::json::Value::parse(theme_json(), nullptr, false));
    if (value->is_discarded()) base::fatal("theme.json");
    if (!value->is_object()) base::fatal("theme object");
    return value;
  }();
  return *parsed;
}

Theme load(const base::json::Value& root, bool dark) {
  auto theme = Theme::from_value(root, dark);
  if (!theme) base::fatal(theme.error());
  return std::move(*theme);
}

// The theme of an appearance as the file has it, and the raw one without its "blend" rule, whose
// tokens keep their stored alpha in either blend mode.
const Theme& theme_of(bool dark, bool raw) {
  static std::once_flag once;
  static const std::array<Theme, 4>* themes = nullptr;
  std::call_once(once, [] {
    Theme light = load(document(), false);
    Theme dark = load(document(), true);
    themes = new std::array<Theme, 4>{light, dark, light.without_blend(), dark.without_blend()};
  });
  return (*themes)[(raw ? 2 : 0) + (dark ? 1 : 0)];
}

kivra_kit::kit::Font font(float size, float weight, float line_height, float letter_spacing) {
  kivra_kit::kit::Font f;
  f.size = size;
  f.weight = weight;
  f.line_height = line_height;
  f.letter_spacing = letter_spacing;
  return f;
}

Color opaque(Color c) {
  c.a = 1.0F;
  return c;
}

Kit build(bool dark) {
  const Theme& t = theme_of(dark, false);
  const Theme& r = theme_of(dark, true);
  const auto c = [&](std::string_view token) { return t.color(token); };
  const auto raw = [&](std::string_view token) { return r.color(token); };
  const Color base = c("v2-background-bg-base");
  Kit k = Kit::neutral(dark);
  kivra_kit::kit::Colors& roles = k;
  roles = kivra_kit::kit::Colors{
      .background_base = c("background-base"),
      .bg_base = base,
      .bg_deep = c("v2-background-bg-deep"),
      .bg_layer_1 = c("v2-background-bg-layer-01"),
      .bg_layer_2 = c("v2-background-bg-layer-02"),
      .bg_layer_3 = c("v2-background-bg-layer-03"),
      .bg_layer_4 = c("v2-background-bg-layer-04"),
      .bg_inverse = c("v2-background-bg-inverse"),
      .bg_contrast = c("v2-background-bg-contrast"),
      .bg_button_neutral = c("v2-background-bg-button-neutral"),
      .bg_icon_button_contrast = c("v2-background-bg-icon-button-contrast"),
      .bg_accent = c("v2-background-bg-accent"),
      .contrast_sheen = raw(dark ? "v2-alpha-light-60" : "v2-alpha-light-20"),
      .contrast_hover = raw(dark ? "v2-alpha-dark-8" : "v2-overlay-simple-overlay-contrast-hover"),
      .text_on_contrast = c(dark ? "v2-text-text-inverse" : "v2-text-text-contrast"),
      .icon_on_contrast = c(dark ? "v2-icon-icon-inverse" : "v2-text-text-contrast"),
      .text_base = c("v2-text-text-base"),
      .text_muted = c("v2-text-text-muted"),
      .text_faint = c("v2-text-text-faint"),
      .text_inverse = c("v2-text-text-inverse"),
      .text_contrast = c("v2-text-text-contrast"),
      .text_accent = c("v2-text-text-accent"),
      .icon_base = c("v2-icon-icon-base"),
      .icon_muted = c("v2-icon-icon-muted"),
      .icon_faint = c("v2-icon-icon-faint"),
      .icon_inverse = c("v2-icon-icon-inverse"),
      .icon_contrast = c("v2-icon-icon-contrast"),
      .icon_accent = c("v2-icon-icon-accent"),
      .border_muted = c("v2-border-border-muted"),
      .border_base = c("v2-border-border-base"),
      .border_strong = c("v2-border-border-strong"),
      .border_focus = c("v2-border-border-focus"),
      .overlay_hover = c("v2-overlay-simple-overlay-hover"),
      .overlay_pressed = c("v2-overlay-simple-overlay-pressed"),
      .overlay_contrast_hover = raw("v2-overlay-simple-overlay-contrast-hover"),
      .overlay_contrast_pressed = raw("v2-overlay-simple-overlay-contrast-pressed"),
      .overlay_scrim = c("v2-overlay-simple-overlay-scrim"),
      .depth_top = raw("v2-overlay-gradient-depth-overlay-depth-top"),
      .depth_bottom = raw("v2-overlay-gradient-depth-overlay-depth-bot"),
      .light_base = opaque(c("v2-alpha-light-100")),
      .dark_base = opaque(c("v2-alpha-dark-100")),
      .grey_200 = c("v2-grey-200"),
      .grey_300 = c("v2-grey-300"),
      .surface_base = c("surface-base"),
      .surface_weak = c("surface-weak"),
      .surface_hover = t.try_color("surface-hover").value_or(Color{}),
      .surface_raised_stronger = c("surface-raised-stronger-non-alpha"),
      .surface_raised = c("surface-raised-base"),
      .surface_raised_hover = c("surface-raised-base-hover"),
      .surface_float = c("surface-float-base"),
      .surface_disabled = t.try_color("surface-disabled").value_or(Color{}),
      .border_weak = c("border-weak-base"),
      .border_hover = c("border-hover"),
      .border_active = c("border-active"),
      .border_disabled = c("border-disabled"),
      .text_strong = c("text-strong"),
      .text_weak = c("text-weak"),
      .text_invert_strong = c("text-invert-strong"),
      .icon_weaker = t.try_color("icon-weaker").value_or(c("text-base")),
      .border_line = c("border-base"),
      .icon_plain = c("icon-base"),
      .icon_invert = c("icon-invert-base"),
      .icon_strong = c("icon-strong-base"),
      .text_plain = c("text-base"),
  };
  const auto status = [&](const char* name, const char* icon) {
    const std::string s = name;
    return kivra_kit::kit::Status{c("v2-state-bg-" + s), c("v2-state-fg-" + s), c("v2-state-border-" + s), c(icon)};
  };
  k.success = status("success", "icon-success-active");
  k.warning = status("warning", "icon-warning-active");
  k.danger = status("danger", "v2-state-fg-danger");
  k.info = status("info", "icon-info-active");

  const char* appearance = dark ? "dark" : "light";
  const auto& shadows = document()["shadows"];
  const auto stack = [&](const char* name) {
    const auto* side = shadows.is_object() && shadows.contains(appearance) ? &shadows[appearance] : nullptr;
    if (side == nullptr || !side->is_object() || !side->contains(name) || !(*side)[name].is_string()) {
      base::fatal(std::string("theme.json has no ") + appearance + " shadow " + name);
    }
    return kivra_kit::css::shadows((*side)[name].get_ref<const std::string&>(), base);
  };
  k.shadow_raised = stack("v2-elevation-raised");
  k.shadow_floating = stack("v2-elevation-floating");
  k.shadow_overlay = stack("v2-elevation-overlay");
  k.shadow_button_neutral = stack("v2-elevation-button-neutral");
  k.shadow_button_contrast = stack("v2-elevation-button-contrast");
  k.shadow_elements = stack("v2-elevation-elements");
  k.shadow_switch_off = stack("v2-elevation-switch-off");
  k.shadow_switch_on = stack("v2-elevation-switch-on");
  k.shadow_md = stack("shadow-md");
  k.shadow_xs = kivra_kit::css::shadows(
      "#1310100a 0px 1px 2px -1px, #1310100f 0px 1px 2px 0px, #13101014 0px 1px 3px 0px", base);

  k.text_body = font(13, 440, 20, -0.04F);
  k.text_body_strong = font(13, 530, 20, -0.04F);
  k.text_body_tight = font(13, 440, 16, -0.04F);
  k.text_caption = font(11, 440, 12, 0.05F);
  k.text_caption_strong = font(11, 530, 12, 0.05F);
  k.spring_quick = kivra_motion::spring::Spring::new_(0.2F, 0);
  k.spring_standard = kivra_motion::spring::Spring::new_(0.24F, 0);
  k.spring_gentle = kivra_motion::spring::Spring::new_(0.3F, 0);
  k.ring_colour_hook = nullptr;
  k.blend_base = base;
  k.themed = true;
  return k;
}

}  // namespace

const Kit& kit(bool dark) {
  const bool flag = kivra::theme::blends_srgb();
  static std::array<std::once_flag, 4> once;
  static std::array<const Kit*, 4> kits{};
  const std::size_t slot = (dark ? 2 : 0) + (flag ? 1 : 0);
  std::call_once(once[slot], [&] {
    const kivra::theme::Scope scope = kivra::theme::scope(flag);
    kits[slot] = new Kit(build(dark));
  });
  return *kits[slot];
}

}  // namespace kivra_theme_rozodedu
