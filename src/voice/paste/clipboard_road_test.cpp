#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paste/clipboard.hpp"
#include "paste/fake_pasteboard.hpp"

namespace tavrin::paste {
namespace {

using Road = desktop::ClipboardRoad;

// The desktop of the test: which road it offers now, and one fake clipboard per road.
struct Desk {
  Road road = Road::data_control;
  std::shared_ptr<FakePasteboard> compositor = std::make_shared<FakePasteboard>();
  std::shared_ptr<FakePasteboard> x_server = std::make_shared<FakePasteboard>();
  std::vector<std::string> told;

  std::shared_ptr<Pasteboard> routed() {
    return new_routed_pasteboard(ClipboardRoads{
        [this] { return road; },
        [this](Road r) -> std::shared_ptr<Pasteboard> {
          if (r == Road::data_control) return compositor;
          return x_server;
        },
        [this](std::string_view text) { told.emplace_back(text); }});
  }
};

// Each copy goes where the desktop's road leads at that moment, with every type it was given,
// and nothing reaches the other clipboard.
TEST(ClipboardRoad, EachCopyTakesTheRoadTheDesktopOffersWithItsTypes) {
  Desk desk;
  auto board = desk.routed();
  ClipboardItem picture{{{"image/png", {0x89, 'P', 'N', 'G'}, 0}, {"text/uri-list", {'f', ':'}, 0}}};
  ASSERT_TRUE(board->put(ClipboardSnapshot{{picture}}));
  EXPECT_EQ(desk.compositor->content(), ClipboardSnapshot{{picture}});
  EXPECT_EQ(desk.x_server->puts(), 0);

  desk.road = Road::x_selection;
  ASSERT_TRUE(write_transcript(*board, "Copied text", false));
  EXPECT_EQ(desk.x_server->text("UTF8_STRING"), "Copied text");
  EXPECT_EQ(desk.x_server->text("text/plain;charset=utf-8"), "Copied text");
  EXPECT_EQ(desk.x_server->text("text/plain"), "Copied text");
  EXPECT_EQ(desk.compositor->puts(), 1);
  EXPECT_TRUE(desk.told.empty());
  // Reads follow the road too.
  auto read = board->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, desk.x_server->content());
}

// Where no road reaches a clipboard the copy fails with the text the user is told, and the
// listener hears it once per copy; nothing is written anywhere.
TEST(ClipboardRoad, ACopyWithoutARoadFailsAndIsTold) {
  Desk desk;
  desk.road = Road::none;
  auto board = desk.routed();
  auto written = write_transcript(*board, "Lost?", false);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().alternate().find(NO_CLIPBOARD_ROAD), std::string::npos) << written.error().alternate();
  EXPECT_EQ(desk.told, std::vector<std::string>{std::string(NO_CLIPBOARD_ROAD)});
  EXPECT_EQ(desk.compositor->puts() + desk.x_server->puts(), 0);
  EXPECT_FALSE(board->read());
  EXPECT_EQ(board->change_count(), -1);
  EXPECT_EQ(desk.told.size(), 1u) << "a read is no copy";
}

// A clipboard that refuses the copy fails it with its own reason; that is no missing road.
TEST(ClipboardRoad, ARefusedCopyKeepsTheClipboardsReason) {
  Desk desk;
  desk.compositor->fail_puts = 1;
  auto written = desk.routed()->put(ClipboardSnapshot{{transcript_item("x", false)}});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().alternate().find("the clipboard refused the item"), std::string::npos);
  EXPECT_TRUE(desk.told.empty());
}

}  // namespace
}  // namespace tavrin::paste
