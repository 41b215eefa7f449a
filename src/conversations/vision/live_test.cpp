#include "vision/live.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tavrin::vision;

struct Saved {
  int calls = 0;
  std::string meeting;
  std::vector<FrameObservation> frames;
  base::Result<void> answer;
  live::SaveVision save() {
    return [this](const std::filesystem::path&, const std::filesystem::path&, const std::string& id,
                  const std::vector<FrameObservation>& f) {
      ++calls;
      meeting = id;
      frames = f;
      return answer;
    };
  }
};

// A worker that observes one frame per loop until it is told to stop.
auto observing(std::size_t at_least) {
  return [at_least](const std::atomic<bool>& stop) {
    std::vector<FrameObservation> out;
    while (!stop.load() || out.size() < at_least) out.push_back({out.size() * 100, {}, {}});
    return out;
  };
}

class LiveVisionSeal : public ::testing::Test {
 protected:
  support::TempDir data_;
  support::ScopedEnv env_{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()};
};

TEST_F(LiveVisionSeal, SealsOnceAndLogsTheFrames) {
  base::log::Capture log;
  Saved saved;
  live::LiveVision vision(observing(2), saved.save());
  vision.seal(data_ / "m1", "m1");
  vision.seal(data_ / "m1", "m1");  // no worker left
  EXPECT_EQ(saved.calls, 1);
  EXPECT_EQ(saved.meeting, "m1");
  EXPECT_GE(saved.frames.size(), 2u);
  EXPECT_EQ(log.find("sealed live call visual observations").size(), 1u);
}

TEST_F(LiveVisionSeal, NothingObservedWritesAndLogsNothing) {
  base::log::Capture log;
  Saved saved;
  live::LiveVision vision([](const std::atomic<bool>&) { return std::vector<FrameObservation>{}; }, saved.save());
  vision.seal(data_ / "m2", "m2");
  EXPECT_EQ(saved.calls, 0);
  EXPECT_TRUE(log.find("visual observations").empty());
}

TEST_F(LiveVisionSeal, AFailedSealIsOnlyLoggedAndDroppingStopsTheWorker) {
  base::log::Capture log;
  Saved saved;
  saved.answer = std::unexpected(base::Report("the vault is locked"));
  live::LiveVision vision(observing(1), saved.save());
  vision.seal(data_ / "m3", "m3");
  EXPECT_EQ(log.find("could not seal live call visual observations").size(), 1u);
  { live::LiveVision dropped(observing(0), saved.save()); }
  EXPECT_EQ(saved.calls, 1);
}

}  // namespace
