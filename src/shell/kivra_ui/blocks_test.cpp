// The shared view pieces as elements: the badge's proportions at two sizes, the tile colours by
// app and appearance, the check label's accessibility, and the notice card's border and wrap.

#include "kivra_ui/blocks.hpp"

#include <gtest/gtest.h>

#include "kivra_theme_rozodedu/kit.hpp"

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
  // Zoom in the dark, Webex in the light: `in_person` changes nothing for a known app.
  for (const bool in_person : {false, true}) {
    const auto zoom = meeting_app_colors(true, 0, in_person);
    EXPECT_EQ(zoom.background, (Color{0.0685F, 0.3005F, 0.9131F, 0.19F}));
    EXPECT_EQ(zoom.foreground, (Color{0.2016F, 0.4678F, 0.956F, 1}));
    const auto webex = meeting_app_colors(false, 4, in_person);
    EXPECT_EQ(webex.background, (Color{0.7913F, 0.9047F, 0.9131F, 1}));
    EXPECT_EQ(webex.foreground, (Color{0.0137F, 0.1946F, 0.2232F, 1}));
    EXPECT_EQ(zoom.empty, Color{});
  }
  // Codes 5 and 255 alike choose by `in_person`.
  for (const std::uint8_t other : {5, 255}) {
    SCOPED_TRACE(int(other));
    EXPECT_EQ(meeting_app_colors(false, other, true).background, (Color{0.9647F, 0.8796F, 0.7305F, 1}));
    EXPECT_EQ(meeting_app_colors(false, other, false).background, (Color{0.8879F, 0.8632F, 0.807F, 1}));
    EXPECT_EQ(meeting_app_colors(true, other, true).foreground, (Color{0.7835F, 0.4735F, 0.1221F, 1}));
    EXPECT_EQ(meeting_app_colors(true, other, false).foreground, (Color{0.3813F, 0.3613F, 0.314F, 1}));
  }
  // Each known app has its own tile.
  for (std::uint8_t a = 0; a < 5; ++a) {
    for (std::uint8_t b = a + 1; b < 5; ++b) {
      EXPECT_NE(meeting_app_colors(false, a, false).background, meeting_app_colors(false, b, false).background);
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

}  // namespace
}  // namespace tavrin::kivra_ui::blocks_test
