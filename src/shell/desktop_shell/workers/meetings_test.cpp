#include "desktop_shell/workers/meetings.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "support/process.hpp"

namespace tavrin::desktop_shell::inline workers {
namespace {

using namespace std::chrono_literals;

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
}  // namespace tavrin::desktop_shell::workers
