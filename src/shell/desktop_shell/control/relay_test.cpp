// The relay "tavrin-control" between the local API and the main thread: a burst of requests
// reaches the main thread's queue in order for one wake, and before the app can be woken nothing
// stays pending.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop_shell/control/control.hpp"
#include "desktop_shell/startup/shell.hpp"

namespace tavrin::desktop_shell::inline control {
namespace {

// Ten requests of another protocol version than the pre-handler's: each goes on unchanged, its
// version telling it apart.
void relay_ten(std::uint32_t first_version, std::vector<std::uint32_t>& arrived) {
  auto [input_tx, input_rx] = base::unbounded_channel<local_api::ControlMessage>();
  auto [pump_tx, pump_rx] = base::unbounded_channel<local_api::ControlMessage>();
  std::vector<base::OneshotReceiver<::tavrin::control::ControlResponse>> replies;
  for (std::uint32_t i = 0; i < 10; ++i) {
    auto [reply, answer] = base::oneshot<::tavrin::control::ControlResponse>();
    replies.push_back(std::move(answer));
    ::tavrin::control::ControlRequest request;
    request.version = first_version + i;
    ASSERT_TRUE(input_tx.send(local_api::ControlMessage{std::move(request), std::move(reply)}));
  }
  { auto closing = std::move(input_tx); }
  control::ListenerRoute route;
  control::relay_control(input_rx, route, pump_tx, [] { wake_main_loop(); });
  while (auto message = pump_rx.try_recv()) arrived.push_back(message->first.version);
}

TEST(ControlRelay, TenRequestsReachTheMainThreadInOrderForOneWake) {
  std::atomic<int> wakes{0};
  install_main_loop_wake([&] { ++wakes; });
  main_loop_woken();
  std::vector<std::uint32_t> arrived;
  relay_ten(100, arrived);
  EXPECT_EQ(wakes.load(), 1);
  ASSERT_EQ(arrived.size(), 10U);
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(arrived[i], 100 + i);
  main_loop_woken();

  // No app to wake yet: the requests wait in the queue and the flag is left clear.
  install_main_loop_wake(nullptr);
  arrived.clear();
  relay_ten(200, arrived);
  EXPECT_EQ(arrived.size(), 10U);
  EXPECT_FALSE(WAKE_PENDING.load());
}

}  // namespace
}  // namespace tavrin::desktop_shell::control
