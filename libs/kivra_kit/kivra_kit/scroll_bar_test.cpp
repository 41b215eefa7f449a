#include "kivra_kit/scroll_bar.hpp"

#include <gtest/gtest.h>

#include "kivra_kit/widget_test.hpp"
#include "kivra_layout/style/style.hpp"

namespace kivra_kit::scroll_bar {
namespace {

kivra::el::layout_watch::ScrollPos scroll_at(float offset, float overflow, float viewport) {
  kivra::el::layout_watch::ScrollPos s;
  s.y = offset;
  s.max_y = overflow;
  s.viewport_width = 200;
  s.viewport_height = viewport;
  return s;
}

TEST(KitScrollBar, Geometry) {
  const ScrollBarStyle style = ScrollBarStyle::neutral(true);
  EXPECT_EQ(style.width, 6.0F);
  EXPECT_EQ(style.hover_width, 10.0F);
  EXPECT_EQ(style.color, kit::Kit::neutral(true).border_base);
  const Geometry tall = geometry(scroll_at(0, 900, 300), style);
  EXPECT_EQ(tall.track, 296.0F);
  EXPECT_EQ(tall.thumb_length, 74.0F);
  EXPECT_EQ(tall.slot, 14.0F);
  EXPECT_EQ(geometry(scroll_at(450, 900, 300), style).thumb_offset, 111.0F);
  EXPECT_FALSE(geometry(scroll_at(0, 900, 27), style).scrollable);
  const Geometry least = geometry(scroll_at(0, 900, 28), style);
  EXPECT_TRUE(least.scrollable);
  EXPECT_EQ(least.thumb_length, 24.0F);
  EXPECT_FALSE(geometry(scroll_at(0, 0.5F, 300), style).scrollable);
  // The thumb's middle dragged to the track's end scrolls to the very end.
  const auto at = scroll_at(0, 900, 300);
  const float middle = tall.thumb_length / 2;
  EXPECT_EQ(dragged_offset(at, style, tall.travel - middle, middle), 900.0F);
  EXPECT_EQ(dragged_offset(at, style, -50, 0), 0.0F);
}

TEST(KitScrollBar, RegistryHoldsAtMost256Bars) {
  // Other tests of this thread may have made bars already: fill up from wherever it stands.
  std::string last;
  for (int i = 0; registry_size() != 256 && i < 600; ++i) (void)bar(1, last = "bar" + std::to_string(i));
  ASSERT_EQ(registry_size(), 256U);
  const auto known = bar(1, last);
  EXPECT_EQ(known, bar(1, last)) << "a known key keeps its bar";
  EXPECT_EQ(registry_size(), 256U);
  (void)bar(1, "one more");
  EXPECT_EQ(registry_size(), 1U) << "the 257th key clears the registry";
}

TEST(KitScrollBar, WrapsTheContent) {
  const kit::Kit kit = kit::Kit::neutral(false);
  const kivra::el::El e = scroll_bar(kit, "list", "scroll", kivra::el::group().scroll_y());
  EXPECT_EQ(e.key_text, "list");
  ASSERT_EQ(e.kids.size(), 2U);
  EXPECT_EQ(e.kids[0].key_text, "scroll");
  EXPECT_NE(testing::find(e, "thumb"), nullptr);
  EXPECT_EQ(testing::find(e, "scroll-bar")->style.to_style().height.value, 0.0F) << "nothing recorded: no bar";
}

}  // namespace
}  // namespace kivra_kit::scroll_bar
