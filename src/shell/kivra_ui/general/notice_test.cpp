// The settings notice laid out in a narrow window: a long detail wraps inside the message column
// while the trailing control keeps its place at the end of the row.

#include <gtest/gtest.h>

#include <string>

#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/general/notice.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui::notice_test {
namespace {

using kivra::el::El;

class Notice : public ScratchWindowTest {};

TEST_F(Notice, ALongDetailWrapsAndTheTrailingElementStaysAtTheEnd) {
  auto build = [](DesktopWindowState&) {
    static const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
    std::string detail;
    for (int i = 0; i < 12; ++i) detail += "The recorder stopped because the sound server went away. ";
    return kivra::el::group().key("page").w_full().padding(10).child(
        general::dismiss_button(context, "meeting-runtime-error", "Meeting could not be recorded.", detail));
  };
  for (const float width : {360.0F, 640.0F}) {
    kivra::testing::Harness<DesktopWindowState> harness(attached(), build, width, 600);
    harness.advance(1.0 / 60);
    std::optional<control::developer::response::Element> notice, detail, title, dismiss;
    for (const auto& e : keyed_elements(harness.runtime())) {
      if (e.key == "meeting-runtime-error") notice = e;
      if (e.key == "detail") detail = e;
      if (e.key == "title") title = e;
      if (e.key == "dismiss") dismiss = e;
    }
    ASSERT_TRUE(notice && detail && title && dismiss) << width;
    EXPECT_GT(detail->height, 3 * 16.0F) << width << ": the detail wraps over lines";
    EXPECT_NEAR(dismiss->x + dismiss->width, notice->x + notice->width - 6, 0.5) << width;
    EXPECT_LE(detail->x + detail->width, dismiss->x) << width << ": the text stays left of the button";
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::notice_test
