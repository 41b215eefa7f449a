#include "capture_host/replay/replay_notices.hpp"

#include <gtest/gtest.h>

namespace {

using tavrin::capture_host::replay::BufferingDelegate;
using tavrin::capture_host::replay::BufferingEvent;
using K = BufferingEvent::Kind;

TEST(ReplayNotices, EachNoticeIsOneEventInOrder) {
  auto [tx, rx] = base::unbounded_channel<BufferingEvent>();
  {
    BufferingDelegate delegate(std::move(tx));
    delegate.did_start_buffering();
    delegate.did_fail("the display went away");
    delegate.did_stop_buffering();
  }
  EXPECT_EQ(*rx.try_recv(), (BufferingEvent{K::started, ""}));
  EXPECT_EQ(*rx.try_recv(), (BufferingEvent{K::failed, "the display went away"}));
  EXPECT_EQ(static_cast<int>(rx.try_recv()->kind), 2);
  EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::disconnected);

  auto [gone_tx, gone_rx] = base::unbounded_channel<BufferingEvent>();
  { auto drop = std::move(gone_rx); }
  BufferingDelegate orphan(std::move(gone_tx));
  orphan.did_start_buffering();  // nobody listens: nothing happens
}

}  // namespace
