#include "kivra_ui/pieces/rows.hpp"

#include "desktop/i18n.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_layout/style/style.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace el = kivra::el;
using kivra::color::Color;
using kivra::el::El;
using kivra_layout::style::ItemAlign;

// Theme roles of the blocks, as the kit names its tokens.
const el::text_spec::TextFont& body_font(const ViewContext& c) { return c.theme.text_body; }
const el::text_spec::TextFont& title_font(const ViewContext& c) { return c.theme.text_body_strong; }
Color primary_text(const ViewContext& c) { return c.theme.text_base; }
Color secondary_text(const ViewContext& c) { return c.theme.text_weak; }
Color heading_colour(const ViewContext& c) { return c.theme.text_muted; }
Color row_icon_colour(const ViewContext& c) { return c.theme.icon_muted; }
Color separator_colour(const ViewContext& c) { return c.theme.border_weak; }
Color group_background(const ViewContext& c) { return c.theme.surface_raised; }
float control_radius(const ViewContext& c) { return c.theme.radius_lg; }
float row_radius(const ViewContext& c) { return c.theme.radius_md; }

// Whether the element stands out of its column's flow (an open select's scrim and list): no
// line separates it, so the rows after it keep their places.
bool out_of_flow(const El& e) { return e.style.position() == kivra_layout::style::Position::Absolute; }

void separate_into(const ViewContext& context, std::vector<SectionItem> items, std::vector<El>& out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto* row = std::get_if<El>(&items[i].item)) {
      if (i > 0 && !out_of_flow(*row)) out.push_back(separator(context, "sep" + std::to_string(i - 1)));
      out.push_back(std::move(*row));
      continue;
    }
    auto& group = std::get<SectionItem::Group>(items[i].item);
    if (i > 0 && !group.items.empty()) out.push_back(separator(context, "sep-above"));
    std::vector<El> inner;
    separate_into(context, std::move(group.items), inner);
    out.push_back(el::group().key(group.key).column().clip_soft(0).children(std::move(inner)));
  }
}

std::vector<SectionItem> as_items(std::vector<El> rows) {
  std::vector<SectionItem> items;
  items.reserve(rows.size());
  for (auto& row : rows) items.push_back({std::move(row)});
  return items;
}

}  // namespace

el::text_spec::TextFont small_text_style() {
  el::text_spec::TextFont font;
  font.size = 12;
  font.weight = 440;
  font.line_height = 16;
  return font;
}

Color blend(const Color& from, const Color& to, float t) {
  return Color{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
               from.a + (to.a - from.a) * t};
}

El description_text(std::string text, Color colour) {
  return el::text_owned(std::move(text)).key("description").font(small_text_style()).color(colour).wrap();
}

El separator(const ViewContext& context, std::string key) {
  return el::group().key(std::move(key)).h(context.hairline).mx(16).bg(separator_colour(context));
}

El control_row(const ViewContext& context, std::string key, RowIcon icon, std::string title,
               std::optional<El> trailing, std::optional<El> description, El control, bool compact) {
  El copy = el::group().key("copy").column().w(100).min_w(100).grow(1).gap(compact ? 0 : 2);
  // A long title wraps within the row rather than running under its control.
  El label = el::text_owned(title).key("label").font(body_font(context)).color(primary_text(context)).wrap();
  if (trailing) {
    copy = std::move(copy).child(
        el::group().key("title").row().gap(6).items_center().child(std::move(label)).child(std::move(*trailing)));
  } else {
    copy = std::move(copy).child(std::move(label));
  }
  const bool described = description.has_value();
  if (description) copy = std::move(copy).child(std::move(*description));
  El lead = icon ? el::group()
                       .key("lead")
                       .row()
                       .w(128)
                       .min_w(128)
                       .grow(1)
                       .gap(12)
                       .items_center()
                       .child(el::icon(16, std::move(icon)).key("icon").color(row_icon_colour(context)))
                       .child(std::move(copy))
                 : std::move(copy);
  El row = el::group()
               .key(std::move(key))
               .row()
               .min_h(!described || compact ? 48 : 60)
               .px(16)
               .py(compact ? 4 : 8)
               .gaps(8, 24)
               .items_center()
               .justify_between()
               .radius(row_radius(context))
               .label(std::move(title))
               .child(std::move(lead))
               .child(std::move(control));
  // The control moves under the text when the row is too narrow.
  row.style.set_wrap(kivra_layout::style::Wrap::Wrap);
  return row;
}

El described_row(const ViewContext& context, std::string key, RowIcon icon, std::string title,
                 std::optional<std::string> description, El control) {
  if (!description) {
    return control_row(context, std::move(key), std::move(icon), std::move(title), std::nullopt, std::nullopt,
                       std::move(control), false);
  }
  El row = control_row(context, std::move(key), std::move(icon), std::move(title), std::nullopt,
                       description_text(*description, secondary_text(context)), std::move(control), false);
  row.a11y.more().description = std::move(*description);
  return row;
}

El described_row_owned(const ViewContext& context, std::string key, RowIcon icon, std::string title,
                       std::optional<std::pair<std::string, Color>> description, El control) {
  if (!description) {
    return control_row(context, std::move(key), std::move(icon), std::move(title), std::nullopt, std::nullopt,
                       std::move(control), false);
  }
  El row = control_row(context, std::move(key), std::move(icon), std::move(title), std::nullopt,
                       description_text(description->first, description->second), std::move(control), false);
  row.a11y.more().description = std::move(description->first);
  return row;
}

El body_copy(std::string key, std::string text, Color colour) {
  return el::group().key(std::move(key)).row().px(16).py(8).child(
      el::text_owned(std::move(text)).key("copy").font(small_text_style()).color(colour).wrap().grow(1));
}

El group_card(const ViewContext& context, std::string key) {
  El card = el::group().key(std::move(key)).bg(group_background(context)).radius(control_radius(context));
  for (const auto& layer : context.theme.shadow_raised) card = std::move(card).box_shadow(layer);
  return card;
}

std::vector<El> separated_group(const ViewContext& context, std::vector<SectionItem> items) {
  std::vector<El> out;
  separate_into(context, std::move(items), out);
  return out;
}

El grouped_rows(const ViewContext& context, std::string key, std::vector<SectionItem> items) {
  return group_card(context, std::move(key)).column().children(separated_group(context, std::move(items)));
}

El grouped_rows(const ViewContext& context, std::string key, std::vector<El> rows) {
  return grouped_rows(context, std::move(key), as_items(std::move(rows)));
}

El titled_section(const ViewContext& context, std::string key, std::string heading, std::vector<El> rows) {
  auto font = title_font(context);
  font.line_height = 16;
  return el::group()
      .key(std::move(key))
      .column()
      .gap(8)
      .child(el::text_owned(std::move(heading))
                 .key("header")
                 .role_text("heading")
                 .font(font)
                 .color(secondary_text(context))
                 .mx(16))
      .child(grouped_rows(context, "card", std::move(rows)));
}

El gradient_card(const ViewContext& context, std::string key, std::vector<El> children) {
  const auto& kit = context.theme;
  // Surfaces A, B and C of the appearance: the base, raised and floating surfaces.
  const Color a = kit.surface_base;
  const Color b = kit.surface_raised;
  const Color c = kit.surface_float;
  const Color start = kit.dark ? a : blend(a, b, 0.35F);
  const Color end = kit.dark ? blend(b, c, 0.7F) : blend(b, c, 0.6F);
  const Color border = kit.dark ? kit.light(0.07F) : kit.dark_a(0.07F);
  const float shadow_alpha = kit.dark ? 0.6F : 0.14F;
  el::Shadow shadow;
  shadow.color = kit.dark_a(shadow_alpha);
  shadow.y = 1;
  shadow.blur = 2.5F;
  return el::group()
      .key(std::move(key))
      .row()
      .padding(3)
      .gap(3)
      .items_center()
      .radius(7.5F)
      .clip_rounded(7.5F)
      .gradient(start, end)
      .border(border, std::max(context.hairline, 0.5F))
      .box_shadow(shadow)
      .children(std::move(children));
}

El status_dot(Color colour) { return el::group().key("dot").size(8, 8).radius(4).bg(colour); }

El described_switch_row(const ViewContext& context, std::string key, RowIcon icon, std::string title,
                        std::optional<std::string> description, kivra_kit::switch_::Switch toggle, std::string control_key) {
  const bool on = toggle.on;
  El control = std::move(toggle).build(context.theme).key(std::move(control_key)).focusable(false).a11y_hidden();
  El row = described_row(context, std::move(key), std::move(icon), std::move(title), std::move(description),
                         std::move(control));
  row.role = "switch";
  row.a11y.toggled = on ? 1 : 0;
  return row;
}

El managed_switch_row(const ViewContext& context, std::string key, RowIcon icon, std::string title) {
  kivra_kit::switch_::Switch locked;
  locked.on = false;
  locked.hide_label = true;
  locked.state = kivra_kit::actions::ButtonState::Disabled;
  return described_switch_row(context, std::move(key), std::move(icon), std::move(title),
                              std::string(desktop::i18n::translate("Managed by your organization")), std::move(locked),
                              "switch")
      .disabled();
}

El numbered_row(const ViewContext& context, std::string key, unsigned step, std::string title,
                std::optional<El> trailing, std::string description) {
  El badge = el::group().key("number").w(16).h(28).items_center().child(
      el::text_owned(std::to_string(step)).font(body_font(context)).color(heading_colour(context)));
  El title_row = el::group().key("title").row().min_h(28).gap(8).items_center().child(
      el::text_owned(title).key("label").font(body_font(context)).color(primary_text(context)).wrap().shrink());
  if (trailing) title_row = std::move(title_row).child(std::move(*trailing));
  El copy = el::group()
                .key("copy")
                .column()
                .grow(1)
                .shrink()
                .child(std::move(title_row))
                .child(description_text(description, secondary_text(context)));
  El row = el::group()
               .key(std::move(key))
               .row()
               .px(16)
               .py(8)
               .gap(8)
               .label(std::move(title))
               .child(std::move(badge))
               .child(std::move(copy));
  row.style.set_align_items(ItemAlign::Start);
  row.a11y.more().description = std::move(description);
  return row;
}

kivra::el::El section_column(std::string key) { return kivra::el::group().key(std::move(key)).column().gap(24); }

}  // namespace tavrin::kivra_ui::pieces
