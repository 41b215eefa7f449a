#include "macos_kivra/listener_bridge.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/thread.hpp"

namespace tavrin::macos_kivra {
namespace {

// A request the controller cannot take from the bridge gets no answer at once, and the bridge
// goes on serving: a status query after it still reaches the controller.
TEST(ListenerBridge, DropsRequestsTheControllerDoesNotTakeAndGoesOn) {
  auto [commands_tx, commands_rx] = base::channel<::tavrin::control::ListenerCommand>(8);
  auto [controller_tx, controller_rx] = base::channel<recognition::ListenerRequest>(8);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto bridge = base::spawn("test-bridge", [&, controller = std::move(controller_tx)]() mutable {
    bridge_listener_commands(commands_rx, std::move(controller), stop);
  });
  ::tavrin::control::RuntimeState ready;
  ready.listener_running = true;
  // On a clock that stands still, only a closed reply channel ends the wait.
  base::ManualClock clock;
  ::tavrin::control::ListenerWaits waits;
  waits.clock = &clock;
  std::promise<::tavrin::control::ControlResponse> answered;
  auto asker = base::spawn("test-asker", [&] { answered.set_value(::tavrin::control::request_paste_last(ready, commands_tx, waits)); });
  auto outcome = answered.get_future();
  const bool at_once = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!at_once) clock.advance(std::chrono::seconds(3));
  EXPECT_TRUE(at_once);
  asker.join();
  const auto pasted = outcome.get();
  EXPECT_EQ(pasted, ::tavrin::control::error_reply("unavailable", "the listener didn't answer in time; check `tavrin status`"));

  auto [status_tx, status_rx] = base::oneshot<::tavrin::control::ListenerStatus>();
  ASSERT_TRUE(commands_tx.try_send(::tavrin::control::ListenerCommand(::tavrin::control::ListenerQuery{std::move(status_tx)})));
  auto request = controller_rx.recv_timeout(std::chrono::seconds(30));
  ASSERT_TRUE(request.has_value());
  request = std::unexpected(base::RecvTimeoutError::timeout);  // unanswered: the bridge stops waiting
  (void)commands_tx.try_send(::tavrin::control::ListenerCommand(::tavrin::control::ListenerStop{}));
  bridge.join();
  EXPECT_TRUE(stop->load());
}

}  // namespace
}  // namespace tavrin::macos_kivra
