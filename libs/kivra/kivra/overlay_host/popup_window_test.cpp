// The pop-up menu window's rows: where each row lies, which row a point hits and where the arrow
// keys go.

#include <gtest/gtest.h>

#include "kivra/overlay_host/popup_window.hpp"
#include "kivra/shortcuts/parse.hpp"

namespace kivra::popup_menu::x11 {
namespace {

PopupMenu sample() {
  Item off{"off", "Off"};
  off.enabled = false;
  auto more = std::make_shared<PopupMenu>(PopupMenu{}.item(Item{"four", "Four"}));
  return PopupMenu{}.item(Item{"one", "One"}).item(std::move(off)).item(Separator{}).item(Submenu{"More", more});
}

TEST(PopupWindowRows, RowsStackBelowThePaddingAndTheWidthHoldsTheLeast) {
  const Level level = lay_out(sample(), 200);
  ASSERT_EQ(level.rows.size(), 4u);
  const float tops[] = {4, 28, 52, 61};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(level.rows[i].top, tops[i]) << i;
  EXPECT_EQ(level.height, 61 + 24 + 4);
  EXPECT_EQ(level.width, 200);
  EXPECT_EQ(level.rows[3].kind, Row::Kind::submenu);
  EXPECT_LT(lay_out(sample(), 0).width, 200);
  // A submenu without items cannot be opened.
  EXPECT_FALSE(lay_out(PopupMenu{}.item(Submenu{"Empty", std::make_shared<PopupMenu>()}), 0).rows[0].enabled);
}

TEST(PopupWindowRows, PointsAndArrowsFindRows) {
  const Level level = lay_out(sample(), 0);
  struct Hit {
    float y;
    std::optional<std::size_t> row;
  };
  for (const Hit& h : {Hit{2, std::nullopt}, Hit{4, 0}, Hit{27.9F, 0}, Hit{28, 1}, Hit{55, 2}, Hit{84, 3}, Hit{86, std::nullopt}}) {
    EXPECT_EQ(row_at(level, h.y), h.row) << h.y;
  }
  struct Step {
    int from;
    int step;
    std::optional<std::size_t> to;
  };
  // The disabled item and the separator are passed over, and the walk wraps around.
  for (const Step& s : {Step{-1, 1, 0}, Step{0, 1, 3}, Step{3, 1, 0}, Step{-1, -1, 3}, Step{0, -1, 3}}) {
    EXPECT_EQ(next_row(level.rows, s.from, s.step), s.to) << s.from << " " << s.step;
  }
  EXPECT_EQ(next_row(lay_out(PopupMenu{}.item(Separator{}), 0).rows, -1, 1), std::nullopt);
}

// A row's key equivalent reads as a Linux menu writes it: the command key is Control.
TEST(PopupWindowRows, AKeyEquivalentIsSpelledWithTheLinuxModifierNames) {
  struct Case {
    const char* chord;
    const char* spelled;
  };
  for (const Case& c : {Case{"cmd+c", "Ctrl+C"}, Case{"ctrl+shift+z", "Ctrl+Shift+Z"}, Case{"alt+f4", "Alt+F4"},
                        Case{"cmd+alt+enter", "Ctrl+Alt+\u21a9"}}) {
    const auto chord = shortcuts::parse::Shortcut::from_str(c.chord);
    ASSERT_TRUE(chord) << c.chord;
    Item item{"id", "Item"};
    item.shortcut = ItemShortcut{chord->key(), chord->modifiers()};
    EXPECT_EQ(lay_out(PopupMenu{}.item(item), 0).rows[0].shortcut, c.spelled) << c.chord;
  }
  EXPECT_EQ(lay_out(PopupMenu{}.item(Item{"id", "Item"}), 0).rows[0].shortcut, "") << "no key equivalent";
}

}  // namespace
}  // namespace kivra::popup_menu::x11
