// The shared view pieces as elements: the badge's proportions at two sizes, the tile colours by
// app and appearance, the check label's accessibility, and the notice card's border and wrap.

#include "kivra_ui/pieces/blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window_state.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/testing/harness.hpp"

namespace tavrin::kivra_ui::blocks_test {
namespace {

using kivra::color::Color;
using kivra::el::El;

const ViewContext& context() {
  static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
  return value;
}

const El* kid(const El& parent, std::string_view key) {
  for (const auto& k : parent.kids) {
    if (k.key_text == key) return &k;
  }
  return nullptr;
}

TEST(BuildingBlocks, TheBrandBadgeRoundsItsRadiusInsetAndMark) {
  const struct {
    float size, radius, inset, mark;
  } cases[] = {{20, 5, 3, 14}, {48, 12, 8, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const El badge = brand_badge(c.size);
    EXPECT_EQ(badge.key_text, "brand-badge");
    EXPECT_TRUE(badge.a11y.hidden);
    const auto style = badge.style.to_style();
    EXPECT_EQ(style.width.value, c.size);
    EXPECT_EQ(badge.visual.radii[0], c.radius);
    ASSERT_EQ(badge.kids.size(), 1U);
    const auto mark = badge.kids[0].style.to_style();
    EXPECT_EQ(mark.inset.left.value, c.inset);
    EXPECT_EQ(mark.inset.top.value, c.inset);
    EXPECT_EQ(mark.width.value, c.mark);
  }
}

TEST(BuildingBlocks, MeetingTileColoursFollowTheAppAndOnlyOtherAppsReadInPerson) {
  // Each case's dark background and foreground, then its light ones, as the tiles are specified.
  struct Case {
    std::vector<std::uint8_t> codes;
    std::vector<bool> in_person;
    Color dark_bg, dark_fg, light_bg, light_fg;
  };
  const std::vector<bool> either{false, true};
  const Case cases[] = {
      {{0}, either, {0.0685F, 0.3005F, 0.9131F, 0.19F}, {0.2016F, 0.4678F, 0.956F, 1}, {0.7991F, 0.8879F, 0.9911F, 1}, {0.0232F, 0.1651F, 0.6308F, 1}},
      {{1}, either, {0.0529F, 0.4342F, 0.1812F, 0.18F}, {0.1559F, 0.6376F, 0.3325F, 1}, {0.7913F, 0.9047F, 0.8388F, 1}, {0.0242F, 0.1946F, 0.0844F, 1}},
      {{2}, either, {0.1683F, 0.1812F, 0.7454F, 0.2F}, {0.3419F, 0.3613F, 0.9131F, 1}, {0.8388F, 0.855F, 0.9823F, 1}, {0.0887F, 0.0953F, 0.4508F, 1}},
      {{3}, either, {0.5647F, 0.15F, 0.491F, 0.2F}, {0.7157F, 0.2705F, 0.6445F, 1}, {0.9131F, 0.8228F, 0.9047F, 1}, {0.2705F, 0.0437F, 0.2232F, 1}},
      {{4}, either, {0.0369F, 0.4233F, 0.4793F, 0.2F}, {0.1441F, 0.6038F, 0.6584F, 1}, {0.7913F, 0.9047F, 0.9131F, 1}, {0.0137F, 0.1946F, 0.2232F, 1}},
      // Codes 5 and 255 alike choose by `in_person`.
      {{5, 255}, {true}, {0.6724F, 0.3613F, 0.0685F, 0.2F}, {0.7835F, 0.4735F, 0.1221F, 1}, {0.9647F, 0.8796F, 0.7305F, 1}, {0.4452F, 0.1812F, 0.0097F, 1}},
      {{5, 255}, {false}, {0.8796F, 0.8228F, 0.6939F, 0.1F}, {0.3813F, 0.3613F, 0.314F, 1}, {0.8879F, 0.8632F, 0.807F, 1}, {0.147F, 0.1384F, 0.117F, 1}},
  };
  for (const auto& c : cases) {
    for (const auto code : c.codes) {
      for (const bool in_person : c.in_person) {
        SCOPED_TRACE(std::to_string(code) + (in_person ? " in person" : " call"));
        const auto dark = meeting_app_colors(true, code, in_person);
        const auto light = meeting_app_colors(false, code, in_person);
        EXPECT_EQ(dark.background, c.dark_bg);
        EXPECT_EQ(dark.foreground, c.dark_fg);
        EXPECT_EQ(light.background, c.light_bg);
        EXPECT_EQ(light.foreground, c.light_fg);
        EXPECT_EQ(dark.empty, Color{});
        EXPECT_EQ(light.empty, Color{});
      }
    }
  }
}

TEST(BuildingBlocks, TheCheckLabelHidesItsIconAndReadsItsText) {
  const El label = label_with_check(context(), "signed-in", "Signed in");
  EXPECT_EQ(label.key_text, "signed-in");
  const El* check = kid(label, "check");
  const El* text = kid(label, "label");
  ASSERT_TRUE(check && text);
  EXPECT_TRUE(check->a11y.hidden);
  EXPECT_FALSE(text->a11y.hidden);
  EXPECT_EQ(text->text_part->text, "Signed in");
  EXPECT_EQ(text->text_part->color, context().theme.success.icon);
}

TEST(BuildingBlocks, TheNoticeCardHasAHalfPointBorderAndAWrappingDetail) {
  const El card = title_detail(context(), "history-error", "History could not be loaded.", "The file is damaged.");
  EXPECT_EQ(card.key_text, "history-error");
  EXPECT_EQ(card.visual.border_width, 0.5F);
  EXPECT_EQ(card.visual.border_color, context().theme.danger.border);
  const El* detail = kid(card, "detail");
  ASSERT_TRUE(detail && kid(card, "title"));
  EXPECT_TRUE(detail->text_part->wrap);
  EXPECT_EQ(kid(card, "title")->text_part->text, "History could not be loaded.");
}

// Tab to a control below an inset area's bottom fade scrolls it clear of the fade, with the
// fade's length to spare: under the fade it would show only half.
TEST(BuildingBlocks, TabScrollsAControlClearOfTheInsetAreasFade) {
  const auto view = [](DesktopWindowState&) {
    static const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
    El rows = kivra::el::group().key("rows").column();
    for (int i = 0; i < 12; ++i) {
      rows = std::move(rows).child(kivra::el::group().key("row" + std::to_string(i)).h(40).w_full().focusable());
    }
    return kivra::el::group().key("page").w_full().h_full().column().child(inset_area(context, "list-scroll", std::move(rows), false, 4, 24));
  };
  kivra::testing::Harness<DesktopWindowState> harness(DesktopWindowState::preview(), view, 400, 300);
  harness.advance(1.0 / 60);
  const auto rect_of = [&](std::string_view key) {
    std::optional<control::developer::response::Element> found;
    for (const auto& e : keyed_elements(harness.runtime())) {
      if (e.key == key) found = e;
    }
    return found;
  };
  const auto area = rect_of("list-scroll");
  ASSERT_TRUE(area);
  auto& runtime = harness.runtime();
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("row" + std::to_string(i));
    kivra::input::InputEvent key;
    key.kind = kivra::input::InputEvent::Kind::key_down;
    auto tab = std::make_shared<kivra::edit::keys::KeyEvent>();
    tab->named = true;
    tab->key = "Tab";
    tab->value.kind = kivra::edit::keys::Key::Kind::tab;
    key.key = std::move(tab);
    harness.apply(key);
    for (int f = 0; f < 10; ++f) harness.advance(1.0 / 60);
    ASSERT_TRUE(runtime.focus().focused_path && runtime.focus().focused_path->ends_with("row" + std::to_string(i)));
    const auto row = rect_of("row" + std::to_string(i));
    ASSERT_TRUE(row);
    EXPECT_LE(row->y + row->height, area->y + area->height - 24 + 0.5) << "clear of the bottom fade";
    EXPECT_GE(row->y, area->y - 0.5);
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::blocks_test
