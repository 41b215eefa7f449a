#include "kivra_ui/pieces/blocks.hpp"

#include <cmath>
#include <utility>

#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace el = kivra::el;
using el::El;
using kivra::color::Color;

const kivra::text::icon::Icon kMark{"tavrin-brand-mark",
                                    R"(<rect x="5.75" y="1.75" width="4.5" height="8" rx="2.25" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.25" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)",
                                    16};

// The fixed 12-point style of the small confirmations and details, in the label's family.
kivra_kit::kit::Font twelve_point(const kivra_kit::kit::Kit& kit) {
  auto font = kit.text_label;
  font.size = 12;
  font.weight = 440;
  font.line_height = 16;
  return font;
}

// Halves away from zero, as std::round does.
float whole(float points) { return std::round(points); }

}  // namespace

El title_detail(const ViewContext& context, std::string id, std::string title, std::string detail) {
  const auto& kit = context.theme;
  return el::group()
      .key(std::move(id))
      .column()
      .px(12)
      .py(10)
      .gap(2)
      .radius(kit.radius_lg)
      .bg(kit.danger.bg)
      .border(kit.danger.border, 0.5F)
      .child(el::text_owned(std::move(title)).key("title").font(kit.text_label).color(kit.danger.fg).wrap())
      .child(el::text_owned(std::move(detail)).key("detail").font(twelve_point(kit)).color(kit.text_muted).wrap());
}

El caption_text(const ViewContext& context, std::string id, std::string text) {
  return el::text_owned(std::move(text)).key(std::move(id)).font(context.theme.text_caption).color(context.theme.text_muted);
}

El label_with_check(const ViewContext& context, std::string id, std::string text) {
  const auto& kit = context.theme;
  return el::group()
      .key(std::move(id))
      .row()
      .items_center()
      .gap(6)
      .child(el::icon(16, kivra_kit::kit::held(kit.icon_check)).key("check").color(kit.success.icon).a11y_hidden())
      .child(el::text_owned(std::move(text)).key("label").font(twelve_point(kit)).color(kit.success.icon));
}

// The Meetings and Dictation history panes' marks, 16 units, drawn in the current colour.
const kivra::text::icon::Icon kPaneMeetings{"tavrin-meetings",
                     R"(<circle cx="5.5" cy="5.5" r="2.25" fill="none" stroke="currentColor" stroke-width="1.5"/><circle cx="11" cy="6" r="1.75" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M1.75 13.5a3.75 3.75 0 0 1 7.5 0M10 13.5h4.25a3 3 0 0 0-4.5-2.6" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)",
                     16};
const kivra::text::icon::Icon kPaneHistory{"tavrin-history",
                    R"(<circle cx="8" cy="8" r="6.25" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M8 4.75V8l2.25 1.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
                    16};

El brand_mark(float size) {
  return el::icon(size, kivra_kit::kit::held(&kMark)).key("brand-mark").color(Color{1, 1, 1, 1});
}

El brand_badge(float size) {
  const float inset = whole(size * 0.16F);
  return el::group()
      .key("brand-badge")
      .size(size, size)
      .radius(whole(size * 0.24F))
      .bg(Color{0.0685F, 0.1441F, 0.0648F, 1})
      .a11y_hidden()
      .child(brand_mark(size - 2 * inset).absolute(inset, inset));
}

TileColors meeting_app_colors(bool dark, std::uint8_t app, bool in_person) {
  struct Row {
    Color dark_background, dark_foreground, light_background, light_foreground;
  };
  static constexpr Row kRows[] = {
      // Zoom, Google Meet, Microsoft Teams, Slack, Webex.
      {{0.0685F, 0.3005F, 0.9131F, 0.19F}, {0.2016F, 0.4678F, 0.956F, 1}, {0.7991F, 0.8879F, 0.9911F, 1}, {0.0232F, 0.1651F, 0.6308F, 1}},
      {{0.0529F, 0.4342F, 0.1812F, 0.18F}, {0.1559F, 0.6376F, 0.3325F, 1}, {0.7913F, 0.9047F, 0.8388F, 1}, {0.0242F, 0.1946F, 0.0844F, 1}},
      {{0.1683F, 0.1812F, 0.7454F, 0.2F}, {0.3419F, 0.3613F, 0.9131F, 1}, {0.8388F, 0.855F, 0.9823F, 1}, {0.0887F, 0.0953F, 0.4508F, 1}},
      {{0.5647F, 0.15F, 0.491F, 0.2F}, {0.7157F, 0.2705F, 0.6445F, 1}, {0.9131F, 0.8228F, 0.9047F, 1}, {0.2705F, 0.0437F, 0.2232F, 1}},
      {{0.0369F, 0.4233F, 0.4793F, 0.2F}, {0.1441F, 0.6038F, 0.6584F, 1}, {0.7913F, 0.9047F, 0.9131F, 1}, {0.0137F, 0.1946F, 0.2232F, 1}},
      // No known app: in person, then a call.
      {{0.6724F, 0.3613F, 0.0685F, 0.2F}, {0.7835F, 0.4735F, 0.1221F, 1}, {0.9647F, 0.8796F, 0.7305F, 1}, {0.4452F, 0.1812F, 0.0097F, 1}},
      {{0.8796F, 0.8228F, 0.6939F, 0.1F}, {0.3813F, 0.3613F, 0.314F, 1}, {0.8879F, 0.8632F, 0.807F, 1}, {0.147F, 0.1384F, 0.117F, 1}},
  };
  const Row& row = kRows[app <= 4 ? app : in_person ? 5 : 6];
  return dark ? TileColors{row.dark_background, Color{}, row.dark_foreground}
              : TileColors{row.light_background, Color{}, row.light_foreground};
}

}  // namespace tavrin::kivra_ui::pieces
