#include "meeting/finished_events.hpp"

#include <gtest/gtest.h>

#include "app_settings/labs_settings.hpp"
#include "base/log.hpp"
#include "labs/labs.hpp"

namespace tavrin::meeting::finished_events {
namespace {

constexpr std::string_view kFinishedTarget = "tavrin::meeting::finished_events";

// The slot and the Labs gate are process-wide; each case starts and ends with both cleared.
class FinishedEventsTest : public ::testing::Test {
 protected:
  FinishedEventsTest() { clear(); }
  ~FinishedEventsTest() override { clear(); }
  static void clear() {
    labs::store_enabled_mask(app_settings::LabsSettings{});
    std::lock_guard lock(subscriber().mutex);
    subscriber().sender.reset();
  }
  static void gate(bool on) {
    app_settings::LabsSettings labs;
    labs.meeting_finished_event = on;
    labs::store_enabled_mask(labs);
  }
  static void subscribe(base::Sender<std::string> sender) {
    std::lock_guard lock(subscriber().mutex);
    subscriber().sender = std::move(sender);
  }
  static bool subscribed() {
    std::lock_guard lock(subscriber().mutex);
    return subscriber().sender.has_value();
  }
  static std::optional<std::string> next(base::Receiver<std::string>& rx) {
    auto got = rx.try_recv();
    return got ? std::optional(*got) : std::nullopt;
  }
  static std::size_t logged(const base::log::Capture& log) {
    std::size_t n = 0;
    for (const auto& e : log.events()) n += e.target == kFinishedTarget;
    return n;
  }
};

TEST_F(FinishedEventsTest, NothingIsSentOrLoggedWithTheGateOffOrWithoutASubscriber) {
  auto [tx, rx] = base::channel<std::string>(SUBSCRIBER_CAPACITY);
  subscribe(tx);
  base::log::Capture log;
  publish("off");
  EXPECT_FALSE(next(rx));
  clear();
  gate(true);
  publish("nobody");
  EXPECT_EQ(logged(log), 0u);
}

TEST_F(FinishedEventsTest, ASubscriberGetsEachIdUntilItFallsBehindOrLeaves) {
  gate(true);
  auto [tx, rx] = base::channel<std::string>(2);
  subscribe(tx);
  base::log::Capture log;
  publish("m1");
  publish("m2");
  publish("m3");  // the channel holds two
  const auto sent = log.find("sent meeting finished event");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].field("meeting"), "m1");
  const auto dropped = log.find("meeting finished event dropped: subscriber is behind");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].field("meeting"), "m3");
  EXPECT_EQ(next(rx), "m1");
  EXPECT_EQ(next(rx), "m2");
  EXPECT_FALSE(next(rx));  // the dropped id is not delivered later

  // A subscriber that went away: the next publish empties the slot without a word, and a later
  // subscriber hears only of meetings finished after it came.
  { auto gone = std::move(rx); }
  const std::size_t before = logged(log);
  publish("m4");
  EXPECT_FALSE(subscribed());
  EXPECT_EQ(logged(log), before);
  auto [later_tx, later_rx] = base::channel<std::string>(SUBSCRIBER_CAPACITY);
  subscribe(later_tx);
  publish("m5");
  EXPECT_EQ(next(later_rx), "m5");
  EXPECT_FALSE(next(later_rx));
}

}  // namespace
}  // namespace tavrin::meeting::finished_events
