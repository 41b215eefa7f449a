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

// Through `present_frame`: the first frame on the worker way starts the worker, and the second is
// handed over only once the first was presented.
TEST(PresentWorker, TwoFramesInQuickSuccessionOnTheWorkerWayAreInFlightOneAtATime) {
  std::unique_ptr<PresentWorker> slot;
  const auto owner = std::this_thread::get_id();
  std::atomic<int> presented{0};
  int seen_by_second = -1;
  std::thread::id first_on;
  present_frame(slot, true, [&] {
    first_on = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    presented = 1;
  });
  ASSERT_TRUE(slot) << "started on first need";
  present_frame(slot, true, [&] {
    seen_by_second = presented.load();
    presented = 2;
  });
  slot->wait();
  EXPECT_NE(first_on, owner);
  EXPECT_EQ(seen_by_second, 1);
  EXPECT_EQ(presented.load(), 2);
}

// A worker that cannot start, one that refuses every job and the direct way all present the frame
// on the calling thread before `present_frame` returns.
TEST(PresentWorker, AWorkerThatCannotStartOrRefusesTheJobLeavesTheFrameToTheCaller) {
  const PresentWorker::Start cannot_start = [](std::move_only_function<void()>) -> base::Result<std::jthread> {
    return std::unexpected(base::Report("could not start a thread"));
  };
  // Started, but its loop never runs: the job channel has no receiver, so every send is refused.
  const PresentWorker::Start refuses = [](std::move_only_function<void()> loop) -> base::Result<std::jthread> {
    loop = nullptr;
    return std::jthread([] {});
  };
  const PresentWorker::Start unused = [](std::move_only_function<void()>) -> base::Result<std::jthread> {
    ADD_FAILURE() << "the direct way starts no worker";
    return std::unexpected(base::Report("unused"));
  };
  struct Case {
    const char* what;
    bool on_worker;
    const PresentWorker::Start* start;
    bool keeps_a_worker;
  };
  const Case cases[] = {
      {"cannot start", true, &cannot_start, false},
      {"refuses", true, &refuses, true},
      {"the direct way", false, &unused, false},
  };
  const auto owner = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PresentWorker> slot;
    for (int frame = 0; frame < 2; ++frame) {
      std::thread::id ran_on;
      present_frame(slot, c.on_worker, [&] { ran_on = std::this_thread::get_id(); }, *c.start);
      EXPECT_EQ(ran_on, owner) << "frame " << frame << " presented here, at once";
    }
    EXPECT_EQ(slot != nullptr, c.keeps_a_worker);
    if (slot) EXPECT_FALSE(slot->pending());
  }
}

// Only a plain frame on a foreign queue goes to the worker: a synchronous frame, one with material
// views to keep in step, one whose renderer draws native surfaces, and every frame on Kivra's own
// queue are presented on the calling thread.
TEST(PresentWorker, OnlyAPlainFrameOnAForeignQueueTakesTheWorker) {
  EXPECT_TRUE(takes_worker({.synchronous = false, .presents_plainly = true, .draws_native_surfaces = false,
                            .native_queue = false}));
  struct Case {
    const char* what;
    Way way;
  };
  const Case direct[] = {
      {"synchronous", {.synchronous = true, .native_queue = false}},
      {"material views", {.presents_plainly = false, .native_queue = false}},
      {"native surfaces", {.draws_native_surfaces = true, .native_queue = false}},
      {"Kivra's own queue", {}},
  };
  for (const Case& c : direct) EXPECT_FALSE(takes_worker(c.way)) << c.what;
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
