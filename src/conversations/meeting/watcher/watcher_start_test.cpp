#include "meeting/watcher/watcher_start.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "base/log.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::meeting::watcher;

TEST(MeetingWatcherStart, SessionsAreHandedOverAndReplaced) {
  base::log::Capture log;
  auto [meetings_tx, meetings_rx] = base::unbounded_channel<NewSession>();
  std::mutex mutex;
  std::vector<std::string> ended;  // titles of workers whose queue closed
  SessionWorker worker = [&](base::Receiver<SessionMessage> queue, MeetingRequest request,
                             std::shared_ptr<std::atomic<bool>> stop) {
    while (!stop->load()) {
      auto got = queue.recv_timeout(10ms);
      if (!got && got.error() == base::RecvTimeoutError::disconnected) break;
    }
    std::lock_guard lock(mutex);
    ended.push_back(request.title);
  };
  std::optional<Session> slot;
  start(slot, {"zoom", "Standup"}, true, meetings_tx, worker);
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->title, "Standup");
  EXPECT_EQ(slot->request.source, "zoom");
  EXPECT_FALSE(slot->stop->load());
  auto first = meetings_rx.recv_timeout(1s);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->worker.joinable());
  auto logged = log.find("meeting recording started automatically");
  ASSERT_EQ(logged.size(), 1u);

  start(slot, {"teams", "Review"}, false, meetings_tx, worker);  // by request: not logged
  EXPECT_EQ(log.find("meeting recording started automatically").size(), 1u);
  first->worker.join();  // the replaced session's queue closed, so its worker ended
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ended, std::vector<std::string>{"Standup"});
  }
  auto second = meetings_rx.recv_timeout(1s);
  ASSERT_TRUE(second.has_value());
  slot->stop->store(true);
  second->worker.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(ended, (std::vector<std::string>{"Standup", "Review"}));
}

TEST(MeetingWatcherStart, TheQueueHoldsSixteenMessages) {
  auto [meetings_tx, meetings_rx] = base::unbounded_channel<NewSession>();
  std::optional<Session> slot;
  std::atomic<bool> release{false};
  start(slot, {"zoom", "Busy"}, false, meetings_tx,
        [&](base::Receiver<SessionMessage>, MeetingRequest, std::shared_ptr<std::atomic<bool>>) {
          while (!release) std::this_thread::sleep_for(1ms);
        });
  for (std::size_t i = 0; i < kSessionQueue; ++i) EXPECT_TRUE(slot->queue.try_send(SessionMessage::title_changed).has_value());
  EXPECT_FALSE(slot->queue.try_send(SessionMessage::stop).has_value());
  release = true;
  meetings_rx.recv_timeout(1s)->worker.join();
}

}  // namespace
