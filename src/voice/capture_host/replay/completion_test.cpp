#include "capture_host/replay/completion.hpp"

#include <gtest/gtest.h>

namespace tavrin::capture_host::replay {
namespace {

TEST(ReplayCompletion, OneOutcomeOnceAndNoneAfterTheWaiterLeft) {
  auto [completion, outcomes] = new_completion();
  send_completion(completion, PlatformError{"The stream stopped", "SCStreamErrorDomain", -3805});
  send_completion(completion, std::nullopt);
  auto first = outcomes.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, Outcome("The stream stopped (SCStreamErrorDomain -3805)"));
  EXPECT_FALSE(outcomes.try_recv().has_value());  // the second call sent nothing, and the end is closed

  auto [success, success_end] = new_completion();
  send_completion(success, std::nullopt);
  auto succeeded = success_end.try_recv();
  ASSERT_TRUE(succeeded.has_value());
  EXPECT_EQ(*succeeded, Outcome());

  // The waiter gave up and dropped its end: the completion still returns.
  auto gone = new_completion();
  { auto dropped = std::move(gone.second); }
  send_completion(gone.first, std::nullopt);
  EXPECT_FALSE(gone.first->sender.has_value());
  EXPECT_EQ(error_text(std::nullopt), "unknown ScreenCaptureKit error");
}

}  // namespace
}  // namespace tavrin::capture_host::replay
