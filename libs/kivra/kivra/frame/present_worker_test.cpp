#include "kivra/frame/present_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kivra::frame::present_worker {
namespace {

TEST(PresentWorker, AFailingJobIsRaisedByTheNextWaitAndLaterJobsRunInline) {
  auto worker = PresentWorker::spawn();
  ASSERT_TRUE(worker);
  worker->wait();  // nothing pending: at once
  const auto owner = std::this_thread::get_id();
  std::thread::id ran_on;
  worker->hand_over([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_TRUE(worker->pending());
  worker->wait();
  EXPECT_NE(ran_on, owner) << "handed over to the worker";
  worker->hand_over([] { throw std::runtime_error("present failed"); });
  EXPECT_THROW(
      {
        try {
          worker->wait();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "present failed");
          throw;
        }
      },
      std::runtime_error);
  worker->hand_over([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, owner) << "the worker stopped after the failure";
  EXPECT_FALSE(worker->pending());
}

// Two frames in quick succession: the second is handed over only once the first was presented,
// and both are, in their order.
TEST(PresentWorker, ASecondFrameWaitsForTheFirstToBePresented) {
  auto worker = PresentWorker::spawn();
  ASSERT_TRUE(worker);
  std::atomic<int> presented{0};
  int seen_by_second = -1;
  worker->hand_over([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    presented = 1;
  });
  worker->hand_over([&] {
    seen_by_second = presented.load();
    presented = 2;
  });
  EXPECT_GE(presented.load(), 1) << "hand_over returned only after the first frame";
  worker->wait();
  EXPECT_EQ(seen_by_second, 1);
  EXPECT_EQ(presented.load(), 2);
}

TEST(PresentWorker, DroppingWaitsForThePendingJobUnlessUnwinding) {
  std::atomic<bool> finished{false};
  {
    auto worker = PresentWorker::spawn();
    ASSERT_TRUE(worker);
    worker->hand_over([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  }
  EXPECT_TRUE(finished) << "the drop waited for the job, then joined";

  // Dropped while an exception unwinds: the job's own failure is not raised on top of it.
  try {
    auto worker = PresentWorker::spawn();
    ASSERT_TRUE(worker);
    worker->hand_over([] { throw std::logic_error("the job's"); });
    throw std::runtime_error("the owner's");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the owner's");
  }
}

}  // namespace
}  // namespace kivra::frame::present_worker
