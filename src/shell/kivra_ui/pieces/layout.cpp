#include "kivra_ui/pieces/layout.hpp"

#include <algorithm>

#include "kivra_kit/kit.hpp"
#include "kivra_kit/scroll_bar.hpp"
#include "kivra_layout/style/style.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace el = kivra::el;
using kivra::el::El;

}  // namespace

El empty_state(const ViewContext& context, std::string key, RowIcon icon, std::string title,
               std::optional<std::string> hint) {
  const auto& kit = context.theme;
  El block = el::group()
                 .key(std::move(key))
                 .column()
                 .grow(1)
                 .shrink()
                 .items_center()
                 .justify_center()
                 .gap(6)
                 .pb(40);
  // Without an icon there is no badge: an empty square reads as a picture that failed to load.
  if (icon) {
    block = std::move(block).child(el::group()
                                       .key("badge")
                                       .size(40, 40)
                                       .mb(6)
                                       .bg(kit.surface_weak)
                                       .radius(kit.radius_lg)
                                       .items_center()
                                       .justify_center()
                                       .child(el::icon(20, std::move(icon)).key("icon").color(kit.icon_muted)));
  }
  block = std::move(block).child(el::text_owned(std::move(title)).key("title").font(kit.text_body_strong).color(kit.text_base));
  if (hint) {
    block = std::move(block).child(el::text_owned(std::move(*hint))
                                       .key("hint")
                                       .font(small_text_style())
                                       .color(kit.text_weak)
                                       .align(1)
                                       .wrap()
                                       .w(300));
  }
  return block;
}

El inset_area(const ViewContext& context, std::string key, El content, bool pinned, float top, float bottom, bool anchored) {
  // A control scrolled into view (by Tab, say) stops clear of the fades, where it would show
  // only half.
  El scroll = el::group().column().grow(1).shrink().min_h(0).clip_fade(0, top, 0, bottom).reveal_margin(std::max(top, bottom));
  scroll = pinned ? std::move(scroll).scroll_pinned() : std::move(scroll).scroll_y();
  if (anchored) scroll = std::move(scroll).anchoring();
  scroll = std::move(scroll).child(el::group().key("inset").column().pt(top).pb(bottom).child(std::move(content)));
  return kivra_kit::scroll_bar::scroll_bar(context.theme, key + "-area", key, std::move(scroll))
      .grow(1)
      .shrink()
      .min_h(0);
}

El list_column_frame(El header, El area) {
  // In a narrow window the list gives up its width first, down to its minimum, so that the
  // detail beside it keeps room to read. At the wide layout's smallest width (860) the sidebar (244),
  // the pane's margins (2 × 24), the detail card's minimum (360) and margins (12 + 16) leave the
  // list 180: a larger minimum would push the card over the page's right margin.
  return el::group().key("list-column").column().w(316).shrink().min_w(180).h_full().pl(16).child(std::move(header)).child(std::move(area));
}

El list_column(const ViewContext& context, El header, std::string list_key, El list) {
  list.role = "list";
  list = std::move(list).focus_group().focus_follows();
  return list_column_frame(std::move(header), inset_area(context, std::move(list_key), std::move(list), false, 18, 28));
}

El detail_card(const ViewContext& context, std::string key, El list_column, El detail, bool stacked) {
  El card = group_card(context, "detail-card").grow(1).shrink().mb(16).pt(20).clip_soft(0);
  if (stacked) {
    // The list keeps a third of the height it would have had, enough for a few rows to choose from.
    return el::group()
        .key(std::move(key))
        .column()
        .grow(1)
        .shrink()
        .min_h(0)
        .child(std::move(list_column).w_full().min_w(0).h(200).pr(16))
        .child(std::move(card).min_w(0).min_h(0).mt(8).ml(16).mr(16).px(16).child(std::move(detail)));
  }
  return el::group()
      .key(std::move(key))
      .row()
      .grow(1)
      .shrink()
      .child(std::move(list_column))
      .child(std::move(card).min_w(360).ml(12).mr(16).px(24).child(std::move(detail)));
}

El facts(const ViewContext& context, const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto& kit = context.theme;
  El table = el::group().key("facts").column();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto index = std::to_string(i);
    if (i > 0) table = std::move(table).child(el::group().key("sep" + index).h(context.hairline).bg(kit.border_weak));
    table = std::move(table).child(
        el::group()
            .key("fact" + index)
            .row()
            .py(9)
            .gap(16)
            .child(el::text_owned(pairs[i].first).key("label").font(small_text_style()).color(kit.text_weak).w(112))
            .child(el::text_owned(pairs[i].second)
                       .key("value")
                       .font(small_text_style())
                       .color(kit.text_base)
                       .wrap()
                       .grow(1)
                       .shrink()));
  }
  return table;
}

El column_heading(const ViewContext& context, std::string key, std::string text, bool flush) {
  return el::text_owned(std::move(text))
      .key(std::move(key))
      .role_text("heading")
      .font(context.theme.text_small_strong)
      .color(context.theme.text_muted)
      .px(16)
      .pt(flush ? 0 : 18)
      .pb(6);
}

El notices(std::vector<El> items) {
  return el::group().key("notices").column().px(16).pb(16).gap(8).children(std::move(items));
}

}  // namespace tavrin::kivra_ui::pieces
