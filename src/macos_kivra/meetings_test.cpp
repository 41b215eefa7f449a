#include "macos_kivra/meetings.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "support/process.hpp"

namespace tavrin::macos_kivra {
namespace {

using namespace std::chrono_literals;

TEST(MeetingWorker, AWatcherThatFailsIsReportedOnceToTheMainWindow) {
  base::log::Capture log;
  auto [events, received] = base::channel<meeting::MeetingEvent>(MEETING_EVENTS_CAPACITY);
  auto capsule = base::channel<meeting::CapsuleRequest>(CAPSULE_REQUESTS_CAPACITY);
  auto commands = base::channel<meeting::MeetingCommand>(MEETING_COMMANDS_CAPACITY);
  MeetingInputs inputs{std::move(events), std::move(capsule.second), std::move(commands.second),
                       std::make_shared<std::atomic<bool>>(false)};
  run_meetings(std::move(inputs), [](auto, auto&, auto&, auto&) -> base::Result<void> {
    return std::unexpected(base::Report("the call detector could not start"));
  });
  ASSERT_EQ(log.find("meeting controller stopped").size(), 1u);
  const meeting::MeetingEvent notice{
      meeting::event::Notice{"Meeting detection stopped", "the call detector could not start"}};
  EXPECT_EQ(received.try_recv(), notice);
  EXPECT_EQ(received.try_recv().error(), base::TryRecvError::disconnected);
}

TEST(MeetingWorker, TheIdleWatcherEndsWithTheStopFlag) {
  auto [events, received] = base::channel<meeting::MeetingEvent>(MEETING_EVENTS_CAPACITY);
  auto capsule = base::channel<meeting::CapsuleRequest>(CAPSULE_REQUESTS_CAPACITY);
  auto commands = base::channel<meeting::MeetingCommand>(MEETING_COMMANDS_CAPACITY);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([&, inputs = MeetingInputs{std::move(events), std::move(capsule.second),
                                                std::move(commands.second), stop}]() mutable {
    run_meetings(std::move(inputs), idle_meeting_watcher());
  });
  stop->store(true);
  worker.join();
  EXPECT_EQ(received.try_recv().error(), base::TryRecvError::disconnected);
}

TEST(MeetingBridge, ABurstWaitsForRoomArrivesInOrderAndWakesOncePerTurn) {
  std::atomic<int> wakes{0};
  install_main_loop_wake([&] { ++wakes; });
  main_loop_woken();
  auto [events, input] = base::channel<meeting::MeetingEvent>(MEETING_EVENTS_CAPACITY);
  std::atomic<int> sent{0};
  std::thread worker([&, events = std::move(events)]() mutable {
    for (int i = 0; i < 40; ++i) {
      if (!events.send(meeting::MeetingEvent{meeting::event::TitleChanged{std::to_string(i)}})) return;
      ++sent;
    }
  });
  // No bridge yet: the worker waits once the channel holds 32.
  ASSERT_TRUE(support::eventually([&] { return sent.load() == 32; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 32);

  auto drained = spawn_meeting_events_bridge(std::move(input));
  ASSERT_TRUE(drained);
  std::vector<std::string> titles;
  int turns = 0;
  while (titles.size() < 40) {
    auto next = drained->recv_timeout(30s);
    ASSERT_TRUE(next);
    // One main-loop turn: the flag goes first, then everything waiting is drained.
    ++turns;
    main_loop_woken();
    titles.push_back(std::get<meeting::event::TitleChanged>(*next).title);
    while (auto more = drained->try_recv()) titles.push_back(std::get<meeting::event::TitleChanged>(*more).title);
  }
  worker.join();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(titles[i], std::to_string(i));
  EXPECT_GE(wakes.load(), 1);
  EXPECT_LE(wakes.load(), turns + 1);
  install_main_loop_wake(nullptr);
  main_loop_woken();
}

}  // namespace
}  // namespace tavrin::macos_kivra
