// The XDND target under Xvfb against a scripted source of the test's own: the marks it leaves on
// a window, what it answers, what its handler sees, and the app's own drags refused.

#include "platform/x11_drop_target.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/x11_connection.hpp"
#include "platform/x11_drag_source.hpp"
#include "support/xdnd_source.hpp"
#include "support/xvfb.hpp"

namespace platform::x11 {
namespace {

using namespace std::chrono_literals;
using Offer = std::vector<std::pair<std::string, std::string>>;

// A plain mapped window at (100, 100) on the root to drop on.
struct Droppable {
  DisplayPtr d;
  ::Window id = None;
  Droppable() {
    auto opened = open_display();
    if (!opened) return;
    d = std::move(*opened);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    id = XCreateWindow(d.get(), DefaultRootWindow(d.get()), 100, 100, 300, 200, 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(d.get(), id);
    XSync(d.get(), False);
  }
  std::optional<long> property(const char* name, Atom type) { return cardinal(d.get(), id, XInternAtom(d.get(), name, False), type); }
};

// What the handler heard, and what it answers: a copy when offered, the drop when it read a list.
struct Heard {
  std::mutex mutex;
  std::vector<DropOffer> over;
  std::vector<std::string> read_at_drop;
  std::atomic<int> drops{0};
  std::atomic<int> left{0};
  DropHandler handler() {
    DropHandler h;
    h.over = [this](const DropOffer& offer, const DropReader&) {
      const std::lock_guard lock(mutex);
      over.push_back(offer);
      return offer.copy;
    };
    h.drop = [this](const DropOffer&, const DropReader& read) {
      const auto list = read("text/uri-list");
      const std::lock_guard lock(mutex);
      read_at_drop.push_back(list.value_or("(none)"));
      ++drops;
      return list.has_value();
    };
    h.left = [this](unsigned long) { ++left; };
    return h;
  }
};

TEST(XdndDropTarget, AnAddedWindowNamesTheProxyWhichHearsTheDragAndAnswersACopyWithTheListRead) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  Droppable w;
  ASSERT_NE(w.id, None);
  Heard heard;
  auto target = DropTarget::start(heard.handler());
  ASSERT_NE(target, nullptr);
  target->add(w.id);
  EXPECT_EQ(w.property("XdndAware", XA_ATOM), 5);
  EXPECT_EQ(w.property("XdndProxy", XA_WINDOW), static_cast<long>(target->proxy()));
  EXPECT_EQ(cardinal(w.d.get(), target->proxy(), XInternAtom(w.d.get(), "XdndProxy", False), XA_WINDOW),
            static_cast<long>(target->proxy()))
      << "a proxy names itself";

  const std::string list = "file:///tmp/a%20b.wav\r\nfile:///tmp/c.wav\r\n";
  x11test::XdndSource source(Offer{{"text/uri-list", list}, {"text/plain", "a b"}, {"image/png", "png"}, {"UTF8_STRING", "x"}});
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(source.messages_for(w.id), target->proxy());
  source.enter(w.id);
  const auto first = source.position(w.id, 130, 150);
  ASSERT_TRUE(first.came);
  EXPECT_EQ(first.from, w.id) << "the answer names the window, not the proxy";
  EXPECT_TRUE(first.accepted);
  EXPECT_EQ(first.action, "XdndActionCopy");
  EXPECT_TRUE(source.position(w.id, 140, 160).accepted);
  const auto finished = source.drop(w.id);
  ASSERT_TRUE(finished.came);
  EXPECT_TRUE(finished.accepted);
  EXPECT_EQ(finished.action, "XdndActionCopy");
  const std::lock_guard lock(heard.mutex);
  ASSERT_EQ(heard.over.size(), 2U);
  EXPECT_EQ(heard.over[0].window, w.id);
  EXPECT_EQ(std::pair(heard.over[0].x, heard.over[0].y), std::pair(30, 50)) << "window pixels";
  EXPECT_EQ(std::pair(heard.over[1].x, heard.over[1].y), std::pair(40, 60));
  EXPECT_EQ(heard.over[0].types, (std::vector<std::string>{"text/uri-list", "text/plain", "image/png", "UTF8_STRING"}))
      << "more than three types come from XdndTypeList";
  EXPECT_TRUE(heard.over[0].copy);
  EXPECT_EQ(heard.read_at_drop, std::vector<std::string>{list});

  target->remove(w.id);
  EXPECT_FALSE(w.property("XdndAware", XA_ATOM).has_value());
  EXPECT_FALSE(w.property("XdndProxy", XA_WINDOW).has_value());
}

// A move-only drag is answered with no operation and its drop takes nothing; a leave reaches the
// handler.
TEST(XdndDropTarget, AMoveOnlyOfferIsRefusedAndALeaveIsHeard) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  Droppable w;
  ASSERT_NE(w.id, None);
  Heard heard;
  auto target = DropTarget::start(heard.handler());
  ASSERT_NE(target, nullptr);
  target->add(w.id);
  {
    x11test::XdndSource mover(Offer{{"text/uri-list", "file:///tmp/a\r\n"}}, "XdndActionMove");
    mover.enter(w.id);
    const auto answer = mover.position(w.id, 120, 120);
    ASSERT_TRUE(answer.came);
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.action, "");
    const auto finished = mover.drop(w.id);
    ASSERT_TRUE(finished.came);
    EXPECT_FALSE(finished.accepted);
    EXPECT_EQ(heard.drops, 0);
  }
  {
    x11test::XdndSource copier(Offer{{"text/uri-list", "file:///tmp/a\r\n"}});
    copier.enter(w.id);
    EXPECT_TRUE(copier.position(w.id, 120, 120).accepted);
    copier.leave(w.id);
    EXPECT_TRUE(x11test::eventually([&] { return heard.left >= 1; }, 30s));
  }
}

// A drag this process runs itself is refused: the handler hears nothing of it.
TEST(XdndDropTarget, TheAppsOwnDragIsRefused) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  if (!x11test::have("xdotool")) GTEST_SKIP() << "no xdotool";
  Droppable w;
  ASSERT_NE(w.id, None);
  Heard heard;
  auto target = DropTarget::start(heard.handler());
  ASSERT_NE(target, nullptr);
  target->add(w.id);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "50", "50", "mousedown", "1"}), 0);
  std::atomic<int> ended{-1};
  auto drag = DragSource::start(DragRequest{{"file:///tmp/a"}, nullptr, 0, {}},
                                [&](DragEnd end) { ended = static_cast<int>(end); });
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "200", "200"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "210", "205"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
  ASSERT_TRUE(x11test::eventually([&] { return ended >= 0; }, 60s));
  EXPECT_EQ(ended, static_cast<int>(DragEnd::cancelled));
  const std::lock_guard lock(heard.mutex);
  EXPECT_TRUE(heard.over.empty());
  EXPECT_EQ(heard.drops, 0);
}

}  // namespace
}  // namespace platform::x11
