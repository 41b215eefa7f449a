#include "kivra_ui/live_text/overlay.hpp"

#include <gtest/gtest.h>

#include "kivra/app/app.hpp"

namespace tavrin::kivra_ui::live_text {
namespace {

TEST(LiveTextOverlay, TheSlotKeepsTheFirstOverlayMade) {
  kivra::app::App app(kivra::app::MainWindow{"live text test"});
  const auto first = create_overlay(app);
  ASSERT_TRUE(published());
  EXPECT_EQ(published()->shared(), first.shared());
  const auto second = create_overlay(app);
  EXPECT_NE(second.shared(), first.shared());
  EXPECT_EQ(published()->shared(), first.shared()) << "a second creation leaves the slot's first handle";
}

}  // namespace
}  // namespace tavrin::kivra_ui::live_text
