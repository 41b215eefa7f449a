// The XDND source against a drop target of the test's own under Xvfb, the pointer driven by
// xdotool: a drop that the target takes, and every way a drag ends with nothing dropped.

#include "platform/x11_drag_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "support/drag_picture.hpp"
#include "support/x11_image.hpp"
#include "support/xdnd_target.hpp"
#include "support/xvfb.hpp"

namespace platform::x11 {
namespace {

using namespace std::chrono_literals;

void xdotool(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args);
  ASSERT_EQ(x11test::run(argv), 0) << argv[1];
}

// The drag's one ending, waited for.
struct Ending {
  std::promise<DragEnd> promise;
  std::future<DragEnd> future = promise.get_future();
  std::atomic<int> calls{0};
  std::function<void(DragEnd)> callback() {
    return [this](DragEnd end) {
      if (calls++ == 0) promise.set_value(end);
    };
  }
  std::optional<DragEnd> wait() {
    if (future.wait_for(60s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

const std::vector<std::string> kUris{"file:///tmp/a%20b.wav", "file:///tmp/c.wav"};

// Directly, and through the proxy the target names, as Kivra's own windows do.
TEST(DragSource, ADropOnATargetThatTakesItIsCopiedWithTheFilesAsAUriList) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  if (!x11test::have("xdotool")) GTEST_SKIP() << "no xdotool";
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through its proxy" : "directly");
    x11test::XdndTarget target(true, 200, 200, 200, proxied);
    ASSERT_TRUE(target.ok());
    xdotool({"mousemove", "50", "50"});
    xdotool({"mousedown", "1"});
    Ending ending;
    auto drag = DragSource::start(DragRequest{kUris, nullptr, 0, {}}, ending.callback());
    xdotool({"mousemove", "300", "300"});
    ASSERT_TRUE(x11test::eventually([&] { return target.positions() > 0; }, 60s)) << "the target heard the drag";
    xdotool({"mousemove", "310", "305"});
    xdotool({"mouseup", "1"});
    EXPECT_EQ(ending.wait(), DragEnd::copied);
    EXPECT_EQ(target.entered(), 1);
    EXPECT_EQ(target.left(), 0);
    EXPECT_EQ(target.dropped(), "file:///tmp/a%20b.wav\r\nfile:///tmp/c.wav\r\n");
    if (proxied) EXPECT_GE(target.proxied(), 3) << "enter, position and drop came to the proxy";
    drag.reset();
    EXPECT_EQ(ending.calls, 1);
  }
}

// The colour on the screen at a root point, 0xRRGGBB (0 when it cannot be read).
unsigned long screen_rgb(int x, int y) {
  const std::vector<std::uint8_t> rgba = support::x11_rgba(0, x, y, 1, 1);
  if (rgba.size() < 3) return 0;
  return (static_cast<unsigned long>(rgba[0]) << 16) | (static_cast<unsigned long>(rgba[1]) << 8) | rgba[2];
}

// The picture follows the pointer at its offset over a target, which still hears the drag under
// it, and goes when the drag ends; a drag without a picture shows none.
TEST(DragSource, ThePictureFollowsThePointerAtItsOffsetAndGoesWhenTheDragEnds) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  if (!x11test::have("xdotool")) GTEST_SKIP() << "no xdotool";
  for (const bool with_picture : {true, false}) {
    SCOPED_TRACE(with_picture ? "with a picture" : "without one");
    x11test::XdndTarget target(true);
    ASSERT_TRUE(target.ok());
    DragRequest request{kUris, nullptr, 0, {}};
    if (with_picture) {
      // Opaque but for a see-through top-left quarter, which the window's shape cuts away.
      DragPicture picture{40, 30, std::vector<std::uint8_t>(40 * 30 * 4, 200), -20, -15};
      for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 20; ++x) picture.rgba[(static_cast<std::size_t>(y) * 40 + x) * 4 + 3] = 0;
      }
      request.picture = std::move(picture);
    }
    xdotool({"mousemove", "50", "50"});
    xdotool({"mousedown", "1"});
    Ending ending;
    auto drag = DragSource::start(std::move(request), ending.callback());
    xdotool({"mousemove", "300", "300"});
    ASSERT_TRUE(x11test::eventually([&] { return target.positions() > 0; }, 60s)) << "the target under the picture";
    if (with_picture) {
      std::optional<x11test::SeenPicture> seen;
      ASSERT_TRUE(x11test::eventually(
          [&] {
            seen = x11test::drag_picture_on_screen();
            return seen && seen->x == 280 && seen->y == 285;
          },
          60s))
          << (seen ? std::to_string(seen->x) + "," + std::to_string(seen->y) : "no picture");
      EXPECT_EQ(seen->width, 40);
      EXPECT_EQ(seen->height, 30);
      // Drawn on the screen: where at least half covers, its grey over white (200 at alpha 200
      // is 212); what lies below where it is see-through.
      EXPECT_EQ(screen_rgb(seen->x + 30, seen->y + 20), 0xD4D4D4UL);
      EXPECT_NE(screen_rgb(seen->x + 5, seen->y + 5), 0xD4D4D4UL);
      xdotool({"mousemove", "330", "320"});
      EXPECT_TRUE(x11test::eventually(
          [&] {
            seen = x11test::drag_picture_on_screen();
            return seen && seen->x == 310 && seen->y == 305;
          },
          60s))
          << "it follows the pointer";
    } else {
      EXPECT_FALSE(x11test::drag_picture_on_screen());
    }
    xdotool({"mouseup", "1"});
    EXPECT_EQ(ending.wait(), DragEnd::copied) << "the drop went to the target, not to the picture";
    EXPECT_FALSE(x11test::drag_picture_on_screen()) << "the picture is gone once the end is told";
    drag.reset();
  }
}

// Each row ends the drag without a drop: what the target heard of it, and the one `cancelled`.
TEST(DragSource, EveryDragWithoutADropEndsCancelledOnce) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  if (!x11test::have("xdotool")) GTEST_SKIP() << "no xdotool";
  enum class How { refused, released_outside, escape, own_window, button_up, source_gone };
  struct Case {
    const char* what;
    How how;
    bool accepts;
    int entered;
    int left;
  };
  const Case cases[] = {
      {"a target that refuses it", How::refused, false, 1, 1},
      {"released outside every target", How::released_outside, true, 1, 1},
      {"Escape over a target", How::escape, true, 1, 1},
      {"released over a window of its own", How::own_window, true, 0, 0},
      {"started with the button up", How::button_up, true, 0, 0},
      {"the source dropped over a target", How::source_gone, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x11test::XdndTarget target(c.accepts);
    ASSERT_TRUE(target.ok());
    xdotool({"mousemove", "50", "50"});
    if (c.how != How::button_up) xdotool({"mousedown", "1"});
    Ending ending;
    std::vector<unsigned long> own;
    if (c.how == How::own_window) own.push_back(target.window());
    auto drag = DragSource::start(DragRequest{kUris, nullptr, 0, own}, ending.callback());
    if (c.how != How::button_up) {
      xdotool({"mousemove", "300", "300"});
      if (c.entered > 0) ASSERT_TRUE(x11test::eventually([&] { return target.positions() > 0; }, 60s));
      if (c.how == How::released_outside) xdotool({"mousemove", "60", "60"});
      if (c.how == How::escape) xdotool({"key", "Escape"});
      if (c.how == How::source_gone) drag.reset();
      xdotool({"mouseup", "1"});
    }
    EXPECT_EQ(ending.wait(), DragEnd::cancelled);
    drag.reset();
    EXPECT_EQ(ending.calls, 1);
    EXPECT_EQ(target.entered(), c.entered);
    ASSERT_TRUE(x11test::eventually([&] { return target.left() == c.left; }, 30s)) << target.left();
    EXPECT_EQ(target.dropped(), "");
  }
}

// What a drag offers and asks for: its types as the target sees them entering (more than three
// through XdndTypeList), the bytes of the type the target reads, the action each position asks
// for, and the end that the target's finished action gives.
TEST(DragSource, TheItemsTypesAndActionsAreOfferedAndTheFinishedActionIsTheEnd) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  if (!x11test::have("xdotool")) GTEST_SKIP() << "no xdotool";
  const std::vector<std::string> text_types{"text/plain;charset=utf-8", "UTF8_STRING"};
  struct Case {
    const char* what;
    DragRequest request;
    const char* read;
    std::vector<std::string> offered;
    std::string dropped;
    std::string asked;
    DragEnd end;
  };
  const auto request = [](std::vector<std::string> uris, std::optional<std::string> png, std::optional<std::string> text,
                          bool copy, bool move, bool link) {
    DragRequest r{std::move(uris), nullptr, 0, {}};
    r.png = std::move(png);
    r.text = std::move(text);
    r.copy = copy;
    r.move = move;
    r.link = link;
    return r;
  };
  const std::vector<Case> cases = {
      {"an image and text, no files", request({}, "PNG!", "words", true, false, false), "image/png",
       {"image/png", text_types[0], text_types[1]}, "PNG!", "XdndActionCopy", DragEnd::copied},
      {"files and text: the text, not the paths", request(kUris, std::nullopt, "words", true, true, false), "UTF8_STRING",
       {"text/uri-list", text_types[0], text_types[1]}, "words", "XdndActionCopy", DragEnd::copied},
      {"files alone: their paths as text", request(kUris, "PNG!", std::nullopt, true, false, false),
       "text/plain;charset=utf-8", {"text/uri-list", "image/png", text_types[0], text_types[1]},
       "/tmp/a b.wav\n/tmp/c.wav", "XdndActionCopy", DragEnd::copied},
      {"move alone", request(kUris, std::nullopt, std::nullopt, false, true, false), "text/uri-list",
       {"text/uri-list", text_types[0], text_types[1]}, "file:///tmp/a%20b.wav\r\nfile:///tmp/c.wav\r\n",
       "XdndActionMove", DragEnd::moved},
      {"link alone", request(kUris, std::nullopt, std::nullopt, false, false, true), "text/uri-list",
       {"text/uri-list", text_types[0], text_types[1]}, "file:///tmp/a%20b.wav\r\nfile:///tmp/c.wav\r\n",
       "XdndActionLink", DragEnd::linked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x11test::XdndTarget target(true, 200, 200, 200, false, c.read);
    ASSERT_TRUE(target.ok());
    xdotool({"mousemove", "50", "50"});
    xdotool({"mousedown", "1"});
    Ending ending;
    auto drag = DragSource::start(c.request, ending.callback());
    xdotool({"mousemove", "300", "300"});
    ASSERT_TRUE(x11test::eventually([&] { return target.positions() > 0; }, 60s));
    xdotool({"mouseup", "1"});
    EXPECT_EQ(ending.wait(), c.end);
    EXPECT_EQ(target.offered(), c.offered);
    EXPECT_EQ(target.dropped(), c.dropped);
    EXPECT_EQ(target.asked(), c.asked);
  }
  // Nothing to drag, or no action allowed: no drag at all.
  for (const DragRequest& r : {request({}, std::nullopt, std::nullopt, true, false, false),
                               request(kUris, std::nullopt, std::nullopt, false, false, false)}) {
    x11test::XdndTarget target(true);
    xdotool({"mousemove", "50", "50"});
    xdotool({"mousedown", "1"});
    Ending ending;
    auto drag = DragSource::start(r, ending.callback());
    xdotool({"mousemove", "300", "300"});
    EXPECT_EQ(ending.wait(), DragEnd::cancelled);
    xdotool({"mouseup", "1"});
    EXPECT_EQ(target.entered(), 0);
  }
}

}  // namespace
}  // namespace platform::x11
