#include "kivra_ui/screenshot_thumbnail/thumbnail.hpp"

#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/testing/harness.hpp"

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail;
using kivra::el::tx::Tx;
namespace test_tree = ::tavrin::kivra_ui::test_tree;

TEST(ScreenshotThumbnail, ThePictureFitsTheCardWithItsLeastSides) {
  struct Case {
    std::uint32_t w, h;
    float pw, ph;
  };
  for (const Case c : {Case{3024, 1964, 240, 156}, Case{100, 2000, 48, 168}, Case{2000, 40, 240, 32},
                       Case{1, 1, 168, 168}, Case{0, 0, 168, 168}}) {
    EXPECT_EQ(picture_size(c.w, c.h), std::pair(c.pw, c.ph)) << c.w << " × " << c.h;
  }
}

struct Card {
  kivra::testing::Harness<ThumbnailState> harness{ThumbnailState{}, [](ThumbnailState& s) { return view(s); },
                                                   272, 200};
  ThumbnailState& state() { return harness.state(); }
  template <class F>
  void with_tx(F f) {
    harness.with_tx(f);
  }
  bool frame_at(double t) {
    bool changed = false;
    with_tx([&](ThumbnailState& s, Tx& tx) { changed = frame(s, tx, t); });
    return changed;
  }
  void show_one() {
    auto image = kivra::pixels::Pixels::new_();
    image->set(3, 2, std::vector<std::uint8_t>(24, 200));
    with_tx([&](ThumbnailState& s, Tx& tx) { show_shot(s, ThumbnailShot{"/tmp/shot.png", image, 300, 200}, tx); });
  }
};

TEST(ScreenshotThumbnail, LeftAloneTheCardClosesFiveSecondsAfterItsFirstFrameAndHidesAfterTheClosing) {
  Card card;
  card.show_one();
  EXPECT_TRUE(card.state().visible);
  EXPECT_FALSE(card.frame_at(10.0)) << "the countdown starts at the first frame";
  EXPECT_FALSE(card.frame_at(14.99));
  EXPECT_TRUE(card.state().visible);
  EXPECT_TRUE(card.frame_at(15.0));
  EXPECT_FALSE(card.state().visible);
  EXPECT_TRUE(card.state().closing);
  EXPECT_TRUE(card.state().shot) << "the card leaves with its picture";
  EXPECT_FALSE(card.frame_at(15.39));
  EXPECT_TRUE(card.frame_at(15.4));
  EXPECT_FALSE(card.state().closing);
  EXPECT_FALSE(card.state().shot);
}

TEST(ScreenshotThumbnail, HoveringHoldsTheCardAndLeavingGivesAnotherFullCountdown) {
  Card card;
  card.show_one();
  card.frame_at(0);
  card.with_tx([](ThumbnailState& s, Tx& tx) { hover_changed(s, true, tx); });
  EXPECT_FALSE(card.frame_at(10));
  EXPECT_TRUE(card.state().visible) << "no countdown while hovered";
  card.with_tx([](ThumbnailState& s, Tx& tx) { hover_changed(s, false, tx); });
  EXPECT_FALSE(card.frame_at(14.9));
  EXPECT_TRUE(card.state().visible);
  EXPECT_TRUE(card.frame_at(15.0));
  EXPECT_FALSE(card.state().visible);
}

TEST(ScreenshotThumbnail, APressOnThePictureOpensTheEditorAndClosesTheCard) {
  std::vector<std::filesystem::path> opened;
  Card card;
  card.state().open_editor = [&](const std::filesystem::path& path) { opened.push_back(path); };
  card.show_one();
  card.frame_at(1);
  card.with_tx([](ThumbnailState& s, Tx& tx) { press_picture(s, tx); });
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{"/tmp/shot.png"});
  EXPECT_TRUE(card.state().closing);
  EXPECT_TRUE(card.frame_at(1.41));
  EXPECT_FALSE(card.state().shot);

  // The close button closes without opening; a new shot while closing replaces it and shows again.
  card.show_one();
  card.frame_at(2);
  card.with_tx([](ThumbnailState& s, Tx& tx) { press_close(s, tx); });
  EXPECT_TRUE(card.state().closing);
  card.show_one();
  EXPECT_FALSE(card.state().closing);
  EXPECT_TRUE(card.state().visible);
  EXPECT_EQ(opened.size(), 1u);
}

// The close button's handler as the view attaches it, pressed twice on one tree: one exit,
// stamped with the card's clock, shown as a transition (never instant), with one wake-up after
// 0.4 s; the card's hover change stores the flag, also without the instant flag.
TEST(ScreenshotThumbnail, CloseTwiceStartsOneExitAndTheHoverIsNeverInstant) {
  Card card;
  card.show_one();
  card.frame_at(3);
  const kivra::el::El built = view(card.state());
  const auto* close = test_tree::find(built, "close");
  const auto* whole = test_tree::find(built, "card");
  ASSERT_TRUE(close && close->handlers && close->handlers->on_press);
  ASSERT_TRUE(whole && whole->handlers && whole->handlers->on_hover_change);
  kivra::states::States states(card.state());
  Tx tx;
  tx.instant = true;
  (*whole->handlers->on_hover_change)(states, true, tx);
  EXPECT_TRUE(card.state().hovered);
  EXPECT_FALSE(tx.instant);
  tx = Tx();
  tx.instant = true;
  (*close->handlers->on_press)(states, tx);
  (*close->handlers->on_press)(states, tx);
  EXPECT_FALSE(card.state().visible);
  EXPECT_TRUE(card.state().closing);
  EXPECT_EQ(card.state().closing_since, 3.0);
  EXPECT_FALSE(tx.instant);
  EXPECT_EQ(tx.wake_list(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(400)});
}

TEST(ScreenshotThumbnail, TheCardSitsInTheLowerRightCornerAndItsCloseButtonShowsOnlyWhileHovered) {
  Card card;
  card.harness.advance(1.0 / 60);
  auto& r = card.harness.runtime();
  EXPECT_FALSE(r.find_keyed("card")) << "nothing shown without a shot";
  card.show_one();
  card.harness.advance(1.0);
  const auto card_node = r.find_keyed("card");
  ASSERT_TRUE(card_node);
  // 300 × 200 pixels fit as 240 × 160; 16 points around them meet the overlay's edges.
  EXPECT_FLOAT_EQ(r.layout().layouts[*card_node].absolute.x1, 272);
  EXPECT_FLOAT_EQ(r.layout().layouts[*card_node].absolute.y1, 200);
  const auto shot = r.find_keyed("card/shot");
  ASSERT_TRUE(shot);
  EXPECT_FLOAT_EQ(r.layout().layouts[*shot].absolute.x1 - r.layout().layouts[*shot].absolute.x0, 240);
  EXPECT_FLOAT_EQ(r.layout().layouts[*shot].absolute.y1 - r.layout().layouts[*shot].absolute.y0, 160);
  const auto close = r.find_keyed("card/close");
  ASSERT_TRUE(close);
  EXPECT_FLOAT_EQ(r.layout().layouts[*close].absolute.x0, r.layout().layouts[*shot].absolute.x0 + 6);
  // The built card: root › card › (picture, close).
  const auto close_opacity = [&](bool hovered) {
    ThumbnailState s = card.state();
    s.hovered = hovered;
    const auto built = view(s);
    const auto& button = built.kids.at(0).kids.at(1);
    EXPECT_EQ(button.key_text, "close");
    return button.visual.opacity;
  };
  EXPECT_FLOAT_EQ(close_opacity(false), 0.0F);
  EXPECT_FLOAT_EQ(close_opacity(true), 1.0F);
}

}  // namespace
