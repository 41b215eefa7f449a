// The settings notice laid out in a narrow window: a long detail wraps inside the message column
// while the trailing control keeps its place at the end of the row.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "desktop/i18n.hpp"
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

// A notice of one line (a window notice has no detail) is as tall as that line and its close
// button, with the text level with the button rather than at the top of a taller box.
TEST_F(Notice, AOneLineNoticeKeepsItsTextLevelWithTheCloseButton) {
  auto build = [](DesktopWindowState&) {
    static const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
    return kivra::el::group().key("page").w_full().padding(10).child(
        *general::window_notices(context, {{"dictation", "Dictation failed: the service could not be reached."}}));
  };
  kivra::testing::Harness<DesktopWindowState> harness(attached(), build, 640, 400);
  harness.advance(1.0 / 60);
  std::optional<control::developer::response::Element> notice, title, dismiss;
  bool detail = false;
  for (const auto& e : keyed_elements(harness.runtime())) {
    if (e.key == "window-notice-0") notice = e;
    if (e.key == "title") title = e;
    if (e.key == "dismiss") dismiss = e;
    detail = detail || e.key == "detail";
  }
  ASSERT_TRUE(notice && title && dismiss);
  EXPECT_FALSE(detail) << "no empty line under the title";
  EXPECT_NEAR(title->y + title->height / 2, dismiss->y + dismiss->height / 2, 1.0) << "level with the button";
  EXPECT_LE(notice->height, std::max(title->height + 8, dismiss->height) + 12 + 1) << "no room left for a second line";
}

// A notice made while the window was Russian reads in Estonian after the switch, title and
// detail, the detail's values kept.
TEST_F(Notice, ANoticeMadeInOneLanguageReadsInTheLanguageOfNow) {
  desktop::i18n::set_language("ru");
  const std::string title(desktop::i18n::translate("Meeting could not be updated."));
  const std::string detail = desktop::i18n::translate_named(
      "Couldn't reach {host}: {reason}", {{"host", "127.0.0.1"}, {"reason", desktop::i18n::translate("the connection failed")}});
  desktop::i18n::set_language("et");
  auto build = [&](DesktopWindowState&) {
    static const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
    return kivra::el::group().key("page").w_full().padding(10).child(general::dismiss_button(context, "notice", title, detail));
  };
  kivra::testing::Harness<DesktopWindowState> harness(attached(), build, 640, 400);
  harness.advance(1.0 / 60);
  std::map<std::string, std::string> shown;
  for (const auto& e : keyed_elements(harness.runtime())) shown[e.key] = e.text;
  desktop::i18n::set_language("en");
  EXPECT_EQ(shown["title"], "Koosolekut ei õnnestunud uuendada.");
  EXPECT_EQ(shown["detail"], "127.0.0.1 pole kättesaadav: ühendus ebaõnnestus");
}

}  // namespace
}  // namespace tavrin::kivra_ui::notice_test
