#include "kivra_kit/menu.hpp"

#include <gtest/gtest.h>

#include "kivra_kit/widget_test.hpp"

#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/theme/theme.hpp"
#include "kivra_kit/overlay.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_layout/style/style.hpp"

namespace kivra_kit {
namespace {

using actions::ButtonState;
using kivra::el::El;
using testing::find;
using testing::noop;
using kit::Color;
using kit::Kit;

menu::MenuItem item(std::string label) {
  menu::MenuItem i;
  i.label = std::move(label);
  return i;
}

TEST(KitPopover, RaisedLook) {
  Kit themed = Kit::neutral(false);
  themed.blend_base = Color{1, 1, 1, 1};
  const El raised = overlay::raised(themed, kivra::el::group(), 8);
  EXPECT_EQ(raised.visual.radii[3], 8.0F);
  EXPECT_EQ(raised.visual.fill, themed.surface_raised_stronger);
  Color half = themed.border_line;
  half.a = 0.5F;
  EXPECT_EQ(raised.visual.border_color, kivra::theme::srgb_equivalent(half, Color{1, 1, 1, 1}));
  EXPECT_EQ(raised.visual.cold->shadows, themed.shadow_md);
  const El plain = popover::raised(Kit::neutral(false), kivra::el::group(), 8);
  EXPECT_EQ(plain.visual.border_color.a, 0.5F);
  EXPECT_EQ(plain.visual.border_width, 1.0F);
  const El scroll = popover::fit_scroll(kivra::el::text("tall"));
  EXPECT_EQ(scroll.key_text, "scroll");
  EXPECT_EQ(scroll.scroll_kind, 0);
}

TEST(KitMenu, ClosedOpenAndKeys) {
  const Kit kit = Kit::neutral(false);
  std::vector<El> out;
  const El closed = menu::Menu("m").item(item("a")).trigger(kivra::el::text("Open")).build(kit, out);
  EXPECT_EQ(closed.key_text, "m-trigger");
  EXPECT_TRUE(out.empty());

  menu::Menu at_point("m");
  at_point.point = std::array<float, 2>{120, 40};
  at_point.open = true;
  menu::MenuItem check = item("b");
  check.checked = false;
  menu::MenuItem with_sub = item("a");
  with_sub.submenu = std::vector<menu::MenuEntry>{};
  with_sub.submenu_open = true;
  const El trigger = std::move(at_point).item(std::move(with_sub)).separator().item(std::move(check)).build(kit, out);
  ASSERT_EQ(out.size(), 3U);
  EXPECT_EQ(out[0].key_text, "m-point");
  const auto point_style = out[0].style.to_style();
  EXPECT_EQ(point_style.inset.left.value, 120.0F);
  EXPECT_EQ(point_style.inset.top.value, 40.0F);
  EXPECT_EQ(point_style.width.value, 0.0F);
  EXPECT_EQ(out[1].key_text, "m-menu");
  EXPECT_STREQ(out[1].role, "menu");
  EXPECT_NE(find(out[1], "m-item0"), nullptr);
  EXPECT_NE(find(out[1], "sep1"), nullptr);
  const El* checked = find(out[1], "m-item2");
  ASSERT_NE(checked, nullptr);
  EXPECT_STREQ(checked->role, "menuitemcheckbox");
  const El* indicator = find(*checked, "indicator");
  ASSERT_NE(indicator, nullptr);
  EXPECT_EQ(indicator->style.to_style().width.value, 16.0F);
  EXPECT_EQ(indicator->kids[0].visual.opacity, 0.0F);
  EXPECT_EQ(out[2].key_text, "m-item0-sub-menu");
  EXPECT_EQ(find(*checked, "chevron"), nullptr);
  EXPECT_NE(find(out[1], "chevron"), nullptr);
}

TEST(KitMenu, DisabledItemsDropTheirModifiers) {
  const Kit kit = Kit::neutral(false);
  int applied = 0;
  menu::MenuItem danger = item("Delete");
  danger.danger = true;
  danger.state = ButtonState::Disabled;
  danger.modifiers.push_back([&](El e) {
    ++applied;
    return e;
  });
  menu::MenuItem live = item("Keep");
  live.modifiers.push_back([&](El e) {
    ++applied;
    return e;
  });
  menu::Menu m("m");
  m.open = true;
  std::vector<El> out;
  (void)std::move(m).item(std::move(danger)).item(std::move(live)).build(kit, out);
  EXPECT_EQ(applied, 1);
  const El* row = find(out.back(), "m-item0");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->visual.dim, 0.5F);
  EXPECT_TRUE(row->a11y.disabled);
  EXPECT_EQ(find(*row, "label")->text_part->color, kit.text_base) << "a disabled danger item keeps the normal colours";
  EXPECT_TRUE(find(out.back(), "m-item1")->focus_part->focusable);
}

TEST(KitMenu, PlacementTable) {
  const Kit kit = Kit::neutral(false);
  const auto anchor_of = [&](std::uint8_t placement) {
    const El e = popover::anchored(kit, kivra::el::group(), "a", placement, 3);
    return *e.rare->anchor;
  };
  EXPECT_EQ(anchor_of(9).side, anchor_of(8).side);
  EXPECT_EQ(anchor_of(9).align, anchor_of(8).align);
  EXPECT_EQ(anchor_of(4).gap, 3.0F);
  EXPECT_EQ(anchor_of(4).side, 1);
  EXPECT_EQ(anchor_of(4).align, 0);
  EXPECT_TRUE(anchor_of(4).fit);
  EXPECT_EQ(anchor_of(8).side, 3);
  EXPECT_FALSE(anchor_of(8).fit);
  EXPECT_EQ(anchor_of(2).align, 2);
}

TEST(KitSelect, TriggerListAndHeadings) {
  const Kit kit = Kit::neutral(false);
  select::Select disabled("s", 200);
  disabled.open = true;
  disabled.state = ButtonState::Disabled;
  std::vector<El> out;
  const El dimmed = std::move(disabled).build(kit, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(dimmed.visual.dim, 0.5F);
  EXPECT_STREQ(dimmed.role, "combobox");

  select::Select s("s", 200);
  s.open = true;
  s.placeholder = "Pick";
  s.options = {{"x", "a"}, {"x", "b"}, {std::nullopt, "c"}, {"y", "d"}};
  s = std::move(s).current("b");
  const El trigger = std::move(s).build(kit, out);
  EXPECT_EQ(find(trigger, "value")->text_part->color, kit.text_base);
  ASSERT_EQ(out.size(), 1U);
  const El& list = out[0];
  EXPECT_EQ(list.key_text, "s-content");
  EXPECT_NE(find(list, "group0"), nullptr);
  EXPECT_EQ(find(list, "group2"), nullptr);
  EXPECT_NE(find(list, "group3"), nullptr);
  EXPECT_EQ(find(list, "option0")->style.to_style().margin.top.value, 0.0F);
  EXPECT_EQ(find(list, "option1")->style.to_style().margin.top.value, 2.0F);
  EXPECT_EQ(find(list, "option3")->style.to_style().margin.top.value, 0.0F);
  EXPECT_EQ(find(*find(list, "option1"), "indicator")->kids[0].visual.opacity, 1.0F);
  const El* listbox = find(list, "listbox");
  ASSERT_NE(listbox, nullptr);
  EXPECT_EQ(listbox->style.to_style().max_height.value, 206.0F);

  select::Select empty("e", 120);
  empty.placeholder = "Choose";
  const El shown = std::move(empty).trigger(kit);
  EXPECT_EQ(shown.label_text, "Choose");
  EXPECT_EQ(find(shown, "value")->text_part->color, kit.text_faint);
}

// The trigger's chevron is built in place, and its sheen is kept between selects: both must be
// what the plain builders and a fresh blend give, under either blend rule.
TEST(KitSelect, TheTriggersChevronAndSheenAreWhatTheirBuildersGive) {
  Kit kit = Kit::neutral(false);
  kit.blend_base = Color{0.1F, 0.1F, 0.1F, 1};
  for (const bool srgb : {false, true, false}) {
    for (const bool open : {false, true}) {
      const kivra::theme::Scope scope = kivra::theme::scope(srgb);
      select::Select s("s", 200);
      s.open = open;
      std::vector<El> out;
      const El trigger = std::move(s).build(kit, out);
      const El* chevron = find(trigger, "chevron");
      ASSERT_NE(chevron, nullptr);
      const El want = kivra::el::icon(16, kit::held(open ? kit.icon_chevron_up : kit.icon_chevron_down))
                          .key("chevron")
                          .color(kit.icon_muted);
      EXPECT_TRUE(chevron->kids.empty());
      EXPECT_EQ(chevron->style.to_style().width.value, want.style.to_style().width.value);
      EXPECT_EQ(chevron->style.to_style().height.value, want.style.to_style().height.value);
      ASSERT_TRUE(chevron->visual.cold && want.visual.cold);
      EXPECT_EQ(chevron->visual.cold->icon, want.visual.cold->icon);
      EXPECT_EQ(chevron->visual.cold->icon_color, want.visual.cold->icon_color);
      EXPECT_STREQ(chevron->role, want.role);
      EXPECT_EQ(trigger.key_text, "s-trigger");
      ASSERT_TRUE(trigger.visual.cold);
      EXPECT_EQ(trigger.visual.cold->vertical_gradient, std::pair(kit.light(0.02F), kit.light(0)))
          << (srgb ? "sRGB scope" : "linear scope");
    }
  }
}

}  // namespace
}  // namespace kivra_kit
