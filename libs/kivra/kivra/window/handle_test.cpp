#include "kivra/window/handle.hpp"

#include <gtest/gtest.h>

#include "kivra/window/fake_hosts_test.hpp"

namespace kivra::window::handle {
namespace {

WakeRequest wake(std::uint64_t payload) {
  return [payload](std::size_t slot) { return WakeEvent{WakeEvent::Kind::window, slot, payload}; };
}

TEST(WindowHandle, RequestsBeforeBindAreDeliveredInOrderWithTheBoundSlot) {
  WindowHandle handle("main");
  handle.request(wake(1));
  handle.request(wake(2));
  auto sink = std::make_shared<testing::RecordingSink>();
  handle.bind(WakeProxy(sink), 4);
  handle.request(wake(3));
  const std::vector<WakeEvent> expected = {
      {WakeEvent::Kind::window, 4, 1}, {WakeEvent::Kind::window, 4, 2}, {WakeEvent::Kind::window, 4, 3}};
  EXPECT_EQ(sink->sent, expected);
  EXPECT_FALSE(handle.headless_pending());
}

TEST(WindowHandle, HeadlessRunsTakeTheKeptRequestsForSlotZero) {
  WindowHandle handle("main");
  EXPECT_FALSE(handle.headless_pending());
  handle.request(wake(7));
  EXPECT_TRUE(handle.headless_pending());
  const auto events = handle.take_headless();
  EXPECT_EQ(events, (std::vector<WakeEvent>{{WakeEvent::Kind::window, 0, 7}}));
  EXPECT_FALSE(handle.headless_pending());
}

}  // namespace
}  // namespace kivra::window::handle
