#include "kivra_kit/menu.hpp"

#include "kivra_kit/overlay.hpp"

namespace kivra_kit::menu {

namespace {

using actions::ButtonState;
using kivra::el::El;
using kit::Color;
using kit::Kit;

using kit::held;

kit::Font sized(kit::Font font, float size) {
  font.size = size;
  return font;
}

El panel_of(const Kit& kit, const std::string& id, std::vector<MenuEntry> entries, bool raised, float min_width,
            std::vector<El>& extras);

El item_row(const Kit& kit, const std::string& key, MenuItem item, bool raised, std::vector<El>& extras) {
  const bool disabled = item.state == ButtonState::Disabled;
  const kit::Font label_font = raised ? kit.text_label_strong : kit.text_body_tight;
  Color label_colour = raised ? (disabled ? kit.text_weak : kit.text_strong) : kit.text_base;
  Color icon_colour = raised ? kit.icon_plain : kit.icon_base;
  const kit::Font description_font = raised ? kit.text_small : kit.text_caption;
  const Color description_colour = raised ? kit.text_weak : kit.text_faint;
  const Color chevron_colour = raised ? kit.icon_plain : kit.text_faint;
  const Color highlight = raised ? kit.surface_raised_hover : kit.overlay_hover;
  if (item.danger && !disabled) label_colour = icon_colour = kit.danger.fg;

  El content = kivra::el::group().key("content").grow(1).shrink().gap(8).row().items_center().decorative();
  if (item.leading) std::move(content).child(std::move(*item.leading));
  if (item.icon != nullptr) std::move(content).child(kivra::el::icon(14, held(item.icon)).key("icon").color(icon_colour));
  El label = kivra::el::text_owned(item.label).key("label").font(label_font).color(label_colour).single_line().truncate();
  if (item.description) {
    std::move(content).child(
        kivra::el::group().key("text").column().grow(1).shrink().gap(2).child(std::move(label)).child(
            kivra::el::text_owned(*item.description)
                .key("description")
                .font(description_font)
                .color(description_colour)
                .single_line()
                .truncate()));
  } else {
    std::move(content).child(std::move(label));
  }

  El row = kivra::el::group().key(key).label(item.label).gap(8).row().items_center().child(std::move(content));
  if (item.checked) row.a11y.toggled = *item.checked ? 1 : 0;
  if (item.submenu) row.a11y.expanded = item.submenu_open;
  if (item.shortcut) row.a11y.more().shortcut = *item.shortcut;
  if (item.description && item.badge) {
    std::move(row).a11y_text(*item.description + ", " + *item.badge);
  } else if (item.description || item.badge) {
    std::move(row).a11y_text(item.description ? *item.description : *item.badge);
  }
  if (raised) {
    std::move(row).px(8).py(4);
  } else if (item.description) {
    std::move(row).min_h(28).pl(12).pr(6).py(6);
  } else {
    std::move(row).h(28).pl(12).pr(6);
  }
  const bool open_submenu = item.submenu && item.submenu_open;
  if (item.state == ButtonState::Hover || open_submenu) {
    std::move(row).bg(highlight);
  } else if (!disabled) {
    std::move(row).focus_highlight(highlight);
  }
  if (item.shortcut) {
    std::move(row).child(kivra::el::text_owned(*item.shortcut)
                             .key("shortcut")
                             .font(sized(kit.text_caption_strong, 11))
                             .color(kit.text_faint)
                             .decorative());
  }
  if (item.badge) {
    std::move(row).child(kivra::el::group()
                             .key("badge")
                             .h(16)
                             .px(4)
                             .items_center()
                             .justify_center()
                             .radius(2)
                             .bg(kit.bg_layer_2)
                             .border(kit.border_base, 0.5F)
                             .child(kivra::el::text_owned(*item.badge)
                                        .font(sized(kit.text_caption_strong, 11))
                                        .color(kit.text_muted)));
  }
  if (item.checked) {
    std::move(row).child(kivra::el::group()
                             .key("indicator")
                             .size(16, 16)
                             .items_center()
                             .justify_center()
                             .decorative()
                             .child(kivra::el::icon(14, held(kit.icon_check_small))
                                        .color(icon_colour)
                                        .opacity(*item.checked ? 1.0F : 0.0F)));
  }
  if (item.submenu) {
    std::move(row).child(
        kivra::el::icon(16, held(kit.icon_caret_right)).key("chevron").color(chevron_colour).decorative());
  }
  if (open_submenu) {
    std::vector<El> nested;
    El panel = panel_of(kit, key + "-sub", std::move(*item.submenu), raised, 160, nested);
    extras.push_back(popover::anchored(kit, std::move(panel), key, 8, 0));
    for (El& e : nested) extras.push_back(std::move(e));
  }
  if (disabled) {
    if (!raised) std::move(row).dim(0.5F);
    std::move(row).disabled();
  } else {
    std::move(row).focusable();
    if (item.checked.value_or(false)) std::move(row).focus_selected();
    for (Modifier& modify : item.modifiers) row = modify(std::move(row));
  }
  row.role = item.checked ? "menuitemcheckbox" : "menuitem";
  return row;
}

El panel_of(const Kit& kit, const std::string& id, std::vector<MenuEntry> entries, bool raised, float min_width,
            std::vector<El>& extras) {
  const float p = raised ? 4 : 2;
  El rows = kivra::el::group().key("rows").column().padding(p);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    MenuEntry& entry = entries[i];
    if (std::holds_alternative<Separator>(entry)) {
      El line = kivra::el::group().key("sep" + std::to_string(i)).h(1).mt(p).mb(p).ml(-p).mr(-p).decorative();
      std::move(line).bg(raised ? kit.border_weak : kit.border_muted);
      std::move(rows).child(std::move(line));
    } else if (auto* heading = std::get_if<Label>(&entry)) {
      El row = kivra::el::group().key("label" + std::to_string(i)).row().items_center();
      if (raised) {
        std::move(row).px(8).py(4).child(
            kivra::el::text_owned(heading->text).font(kit.text_small_strong).color(kit.text_weak));
      } else {
        std::move(row).h(28).px(12).child(
            kivra::el::text_owned(heading->text).font(kit.text_caption_strong).color(kit.text_faint));
      }
      std::move(rows).child(std::move(row));
    } else if (auto& item = std::get<std::shared_ptr<MenuItem>>(entry)) {
      std::move(rows).child(item_row(kit, id + "-item" + std::to_string(i), std::move(*item), raised, extras));
    }
  }
  El panel = kivra::el::group().key(id + "-menu").focus_group().min_w(min_width).column();
  if (raised) {
    panel = overlay::raised(kit, std::move(panel), kit.radius_md);
  } else {
    std::move(panel).radius(6).bg(kit.bg_layer_1);
    actions::add_shadows(panel, kit, kit.shadow_floating);
  }
  std::move(panel).child(popover::scroll_area(kit, id, std::move(rows)));
  panel.role = "menu";
  return panel;
}

}  // namespace

Menu Menu::item(MenuItem entry) && {
  entries.emplace_back(std::make_shared<MenuItem>(std::move(entry)));
  return std::move(*this);
}

Menu Menu::separator() && {
  entries.emplace_back(Separator{});
  return std::move(*this);
}

Menu Menu::trigger(El element) && {
  trigger_element = std::move(element);
  return std::move(*this);
}

El Menu::build(const Kit& kit, std::vector<El>& out) && {
  const std::string trigger_key = id + "-trigger";
  El wrapper = kivra::el::group().key(trigger_key);
  if (trigger_element) {
    if (!keep_trigger_state && !point) trigger_element->a11y.expanded = open;
    std::move(wrapper).child(std::move(*trigger_element));
  }
  if (!open) return wrapper;
  std::optional<Modifier> wrap;
  if (extra) {
    out.push_back(std::move(extra->first));
    wrap = std::move(extra->second);
  }
  std::string anchor = trigger_key;
  std::uint8_t at = placement;
  float distance = gap;
  if (point) {
    anchor = id + "-point";
    out.push_back(kivra::el::group().key(anchor).absolute((*point)[0], (*point)[1]).size(0, 0));
    at = 4;
    distance = 0;
  }
  std::vector<El> extras;
  El panel = panel_of(kit, id, std::move(entries), raised, min_width, extras);
  std::move(panel).focus_owner(trigger_key);
  if (wrap && *wrap) panel = (*wrap)(std::move(panel));
  out.push_back(popover::anchored(kit, std::move(panel), anchor, at, distance));
  for (El& e : extras) out.push_back(std::move(e));
  return wrapper;
}

}  // namespace kivra_kit::menu
