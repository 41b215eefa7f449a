#include "kivra/gpu/vk/raster_threads.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kivra::gpu::vk {
namespace {

TEST(RasteriserThreads, TwoCoresAskForMoreAndEveryOtherCountKeepsTheDriversOwn) {
  struct Case {
    unsigned cores;
    bool asked;
    std::optional<unsigned> threads;
  };
  const Case cases[] = {
      {1, false, std::nullopt},  // the driver draws on its queue's thread
      {2, false, kTwoCoreRasteriserThreads},
      {3, false, std::nullopt},
      {4, false, std::nullopt},
      {15, false, std::nullopt},
      {2, true, std::nullopt},  // the user's LP_NUM_THREADS stands
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rasteriser_threads(c.cores, c.asked), c.threads) << c.cores << " cores, asked " << c.asked;
  }
}

// The count comes from the cores the process may run on, not those the machine has, and a value
// the user gave is never replaced.
class ChooseRasteriserThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    CPU_ZERO(&was_);
    ASSERT_EQ(::sched_getaffinity(0, sizeof was_, &was_), 0);
    if (const char* value = std::getenv("LP_NUM_THREADS")) before_ = value;
    ::unsetenv("LP_NUM_THREADS");
  }
  void TearDown() override {
    (void)::sched_setaffinity(0, sizeof was_, &was_);
    if (before_) {
      ::setenv("LP_NUM_THREADS", before_->c_str(), 1);
    } else {
      ::unsetenv("LP_NUM_THREADS");
    }
  }
  // Pins the calling thread to the first two cores it may run on; false with fewer.
  bool pin_two() {
    cpu_set_t two;
    CPU_ZERO(&two);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
      if (CPU_ISSET(cpu, &was_)) {
        CPU_SET(cpu, &two);
        ++kept;
      }
    }
    return kept == 2 && ::sched_setaffinity(0, sizeof two, &two) == 0;
  }
  cpu_set_t was_;
  std::optional<std::string> before_;
};

TEST_F(ChooseRasteriserThreads, TwoPinnedCoresAskForMore) {
  if (!pin_two()) GTEST_SKIP() << "fewer than two cores to pin";
  choose_rasteriser_threads();
  const char* value = std::getenv("LP_NUM_THREADS");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value), std::to_string(kTwoCoreRasteriserThreads));
}

TEST_F(ChooseRasteriserThreads, TheUsersValueStands) {
  if (!pin_two()) GTEST_SKIP() << "fewer than two cores to pin";
  ::setenv("LP_NUM_THREADS", "7", 1);
  choose_rasteriser_threads();
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "7");
}

}  // namespace
}  // namespace kivra::gpu::vk
