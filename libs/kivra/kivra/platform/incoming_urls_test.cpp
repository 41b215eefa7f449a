// The inbox of links handed to the app: held while the app starts, given to the oldest listener,
// dropped once the app has launched with nobody listening, and the switch of the socket's url
// lines that goes with it.

#include "kivra/platform/incoming_urls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivra::open_url::incoming {
namespace {

struct FakeGlue final : Glue {
  bool install() override {
    ++installs;
    if (refuse) return false;
    on = true;
    return true;
  }
  void remove() override {
    ++removes;
    on = false;
  }
  bool refuse = false;
  bool on = false;
  int installs = 0;
  int removes = 0;
};

using Seen = std::vector<std::string>;
UrlListener into(Seen& seen) {
  return [&seen](std::string link) { seen.push_back(std::move(link)); };
}

TEST(IncomingUrls, ALaunchLinkIsHeldUntilTheListenerRegistersAndOnlyTheOldestListenerHearsLinks) {
  FakeGlue glue;
  Inbox inbox(glue);
  inbox.prepare();
  EXPECT_TRUE(glue.on);
  inbox.deliver("tavrin://settings/general");
  inbox.deliver("tavrin://labs");
  Seen first;
  Seen second;
  auto older = inbox.listen(into(first));
  ASSERT_TRUE(older);
  EXPECT_EQ(first, (Seen{"tavrin://settings/general", "tavrin://labs"})) << "in the order they came";
  EXPECT_FALSE(inbox.holding());
  auto newer = inbox.listen(into(second));
  ASSERT_TRUE(newer);
  inbox.deliver("tavrin://a");
  EXPECT_EQ(first.back(), "tavrin://a");
  EXPECT_TRUE(second.empty());
  older.reset();
  inbox.deliver("tavrin://b");
  EXPECT_EQ(second, Seen{"tavrin://b"});
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(glue.installs, 1) << "prepared once, the glue stays installed for later listeners";
}

TEST(IncomingUrls, AfterLaunchWithNobodyListeningLinksAreDroppedUntilALaterListenTakesThemAgain) {
  FakeGlue glue;
  Inbox inbox(glue);
  inbox.prepare();
  inbox.deliver("tavrin://held");
  inbox.settle();
  EXPECT_FALSE(glue.on) << "nobody listens: url lines are no longer taken";
  EXPECT_FALSE(inbox.installed());
  inbox.deliver("tavrin://after-resume");  // before any listener: dropped
  Seen seen;
  auto listening = inbox.listen(into(seen));
  ASSERT_TRUE(listening);
  EXPECT_TRUE(glue.on) << "listening installs the glue again";
  EXPECT_TRUE(seen.empty()) << "what was held at the resume and what came after it are gone";
  inbox.deliver("tavrin://now");
  EXPECT_EQ(seen, Seen{"tavrin://now"});
  // A listener present at the resume keeps the glue.
  inbox.settle();
  EXPECT_TRUE(glue.on);
  EXPECT_EQ(glue.removes, 1);
}

TEST(IncomingUrls, WithoutAListenerOrAGlueNothingRegistersAndNothingIsHeld) {
  FakeGlue glue;
  glue.refuse = true;
  Inbox inbox(glue);
  inbox.prepare();
  EXPECT_FALSE(inbox.holding());
  inbox.deliver("tavrin://lost");
  Seen seen;
  EXPECT_FALSE(inbox.listen(into(seen)));
  EXPECT_FALSE(inbox.listen(UrlListener{}));
  EXPECT_TRUE(seen.empty());
}

TEST(IncomingUrls, TheSocketsUrlLinesAreTakenOnlyWhileItIsOpenAndTheSwitchIsInstalled) {
  Native native;
  Native::socket_open(false);
  EXPECT_FALSE(native.install()) << "no socket, nothing to take links from";
  Native::socket_open(true);
  EXPECT_FALSE(Native::taking());
  ASSERT_TRUE(native.install());
  EXPECT_TRUE(Native::taking());
  native.remove();
  EXPECT_FALSE(Native::taking());
  ASSERT_TRUE(native.install());
  Native::socket_open(false);
  EXPECT_FALSE(Native::taking()) << "a closed socket takes nothing";
}

}  // namespace
}  // namespace kivra::open_url::incoming
