#include "kivra_kit/select.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "kivra/el/shelf.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_kit/overlay.hpp"
#include "kivra_kit/shared_parts.hpp"

namespace kivra_kit::select {

namespace {

using actions::ButtonState;
using kivra::el::El;
using kit::Color;
using kit::Kit;

using kit::held;

// The field's sheen, the same for every select of a kit: each is a blend through the transfer
// curve, so the last answer is kept with everything it was worked out from.
std::pair<Color, Color> sheen(const Kit& kit) {
  struct Kept {
    Color light_base;
    std::optional<Color> blend_base;
    bool blends_srgb = false;
    std::pair<Color, Color> sheen;
    bool used = false;
  };
  thread_local Kept kept;
  const bool srgb = kivra::theme::blends_srgb();
  if (kept.used && kept.light_base == kit.light_base && kept.blend_base == kit.blend_base &&
      kept.blends_srgb == srgb) {
    return kept.sheen;
  }
  kept = {kit.light_base, kit.blend_base, srgb, {kit.light(0.02F), kit.light(0)}, true};
  return kept.sheen;
}

}  // namespace

Select Select::current(std::optional<std::string_view> value) && {
  if (!value) {
    current_label.reset();
  } else if (current_label) {
    current_label->assign(*value);
  } else {
    current_label.emplace(*value);
  }
  return std::move(*this);
}

El Select::trigger(const Kit& kit) && { return make_trigger(kit); }

El Select::make_trigger(const Kit& kit) {
  const bool disabled = state == ButtonState::Disabled;
  const std::string& text = current_label ? *current_label : placeholder;
  const bool error = invalid && !disabled;
  const Color text_colour = error && kit.themed ? kit.danger.fg : current_label ? kit.text_base : kit.text_faint;
  const kit::Icon* chevron = open ? kit.icon_chevron_up : kit.icon_chevron_down;
  El e;
  std::string key;
  key.reserve(id.size() + 8);
  key.append(id).append("-trigger");
  std::move(e).key(std::move(key)).label(label ? *label : placeholder).row().items_center();
  if (current_label) std::move(e).a11y_extra_text(*current_label);
  e.a11y.expanded = open;
  const kivra::el::focus::FocusRing ring{kit.border_focus, 1, 0};
  if (disabled) {
    std::move(e).disabled();
    shared_parts::focus_ring(e, ring);
  } else {
    shared_parts::focusable(e, ring);
  }
  kivra::el::shelf::ListShelf<El>::reserve(e.kids, 2);
  const bool lit = open || state == ButtonState::Hover;
  if (field) {
    std::move(e).w(width).h(28).pr(6).gap(8).radius(kit.radius_md);
    std::move(e).bg(lit ? actions::over(kit.overlay_hover, kit.bg_base) : kit.bg_base);
    const std::pair<Color, Color> sheen = select::sheen(kit);
    std::move(shared_parts::text_child(e, text, "value", kit.text_body_tight, text_colour))
        .grow(1)
        .shrink()
        .pl(8)
        .single_line()
        .truncate()
        .decorative();
    // The box and its icon are built in their lists, where they stay: the element
    // `el::icon(16, chevron).key("chevron").color(icon_muted)` would be, without moving one.
    El& chevron_box = e.kids.emplace_back();
    std::move(chevron_box).size(20, 20).items_center().justify_center().decorative();
    kivra::el::shelf::ListShelf<El>::take(chevron_box.kids);  // any kept list has room for one
    El& chevron_icon = chevron_box.kids.emplace_back();
    std::move(chevron_icon).size(16, 16).key(std::string_view("chevron"));
    kivra::el::visual::VisualCold& cold = chevron_icon.cold_mut();
    cold.icon = held(chevron);
    cold.icon_color = kit.icon_muted;
    if (error) {
      std::move(e).gradient(sheen.first, sheen.second).outline(kit.danger.fg, 1);
    } else if (state == ButtonState::Focused && !open) {
      std::move(e).gradient(sheen.first, sheen.second).outline(kit.border_focus, 1);
    } else {
      shared_parts::add_shadows(e, kit, kit.shadow_button_neutral, sheen);
      if (state == ButtonState::Rest && !open) std::move(e).hover_bg(kit.overlay_hover);
    }
  } else {
    kit::Font font = kit.text_body_strong;
    font.line_height = 16;
    std::move(e).h(24).pl(8).pr(4).py(4).gap(4).radius(kit.radius_sm);
    std::move(shared_parts::text_child(e, text, "value", std::move(font), text_colour)).decorative();
    std::move(e).child(kivra::el::icon(16, held(chevron)).key("chevron").color(kit.icon_muted).decorative());
    if (lit) {
      std::move(e).bg(kit.overlay_hover);
    } else if (state == ButtonState::Pressed) {
      std::move(e).bg(kit.overlay_pressed);
    } else if (!disabled) {
      std::move(e).hover_bg(kit.overlay_hover).press_bg(actions::live_pressed(kit.overlay_hover, kit.overlay_pressed));
    }
  }
  if (disabled) {
    std::move(e).dim(0.5F);
  } else if (trigger_modifier) {
    e = std::exchange(trigger_modifier, nullptr)(std::move(e));
  }
  e.role = "combobox";
  return e;
}

El Select::build(const Kit& kit, std::vector<El>& out) && {
  const bool show = open && state != ButtonState::Disabled;
  std::optional<std::pair<El, menu::Modifier>> extras = std::move(extra);
  El trigger_el = make_trigger(kit);
  if (!show) return trigger_el;
  menu::Modifier wrap;
  if (extras) {
    out.push_back(std::move(extras->first));
    wrap = std::move(extras->second);
  }
  El rows = kivra::el::group().key("rows").padding(4).column();
  const std::optional<std::string>* last_group = nullptr;
  bool after_heading = true;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& [group, text] = options[i];
    if (group && (last_group == nullptr || **last_group != *group)) {
      std::move(rows).child(kivra::el::group()
                                .key("group" + std::to_string(i))
                                .h(28)
                                .px(12)
                                .row()
                                .items_center()
                                .child(kivra::el::text_owned(*group).font(kit.text_caption_strong).color(kit.text_faint)));
      after_heading = true;
    }
    if (group) last_group = &group;
    const bool is_current = chosen ? *chosen == i : current_label == text;
    El row = kivra::el::group()
                 .key("option" + std::to_string(i))
                 .label(text)
                 .focusable()
                 .position_in_set(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(options.size()))
                 .h(28)
                 .pl(12)
                 .pr(6)
                 .gap(8)
                 .row()
                 .items_center()
                 .radius(6)
                 .mt(after_heading ? 0 : 2);
    after_heading = false;
    if (is_current) std::move(row).focus_selected();
    if (i < descriptions.size() && descriptions[i]) std::move(row).a11y_text(*descriptions[i]);
    std::move(row).child(kivra::el::text_owned(text)
                             .key("label")
                             .font(kit.text_body_tight)
                             .color(kit.text_base)
                             .grow(1)
                             .shrink()
                             .single_line()
                             .truncate()
                             .decorative());
    El indicator = kivra::el::group().key("indicator").size(16, 16).items_center().justify_center().decorative();
    std::move(indicator).child(
        kivra::el::icon(14, held(kit.icon_check_small)).color(kit.icon_base).opacity(is_current ? 1.0F : 0.0F));
    indicator.role = "indicator";
    std::move(row).child(std::move(indicator));
    if (highlighted == text) {
      std::move(row).bg(kit.overlay_hover);
    } else {
      std::move(row).focus_highlight(kit.overlay_hover);
    }
    if (on_pick) {
      if (menu::Modifier pick = on_pick(text)) row = pick(std::move(row));
    }
    row.role = "option";
    std::move(rows).child(std::move(row));
  }
  const std::string name = label ? *label : placeholder;
  El listbox = kivra::el::group().key("listbox").label(name).focus_group().max_h(206).min_h(0).shrink().column();
  std::move(listbox).child(popover::scroll_area(kit, id, std::move(rows)));
  listbox.role = "listbox";
  El list = kivra::el::group()
                .key(id + "-content")
                .label(name)
                .focus_owner(id + "-trigger")
                .min_w(field ? std::clamp(width, 160.0F, 368.0F) : 160.0F)
                .max_w(368)
                .radius(6)
                .bg(kit.bg_layer_1)
                .column();
  actions::add_shadows(list, kit, kit.shadow_floating);
  std::move(list).child(std::move(listbox));
  if (wrap) list = wrap(std::move(list));
  out.push_back(popover::anchored(kit, std::move(list), id + "-trigger", placement, 2));
  return trigger_el;
}

}  // namespace kivra_kit::select
