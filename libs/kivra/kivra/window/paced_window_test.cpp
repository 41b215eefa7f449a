#include "kivra/window/paced_window.hpp"

#include <gtest/gtest.h>

namespace kivra::window::win {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 1000s;

TEST(FirstFrame, TheGateHoldsARevealUntilAFrameIsReadyAndCountsReadyAfterASecond) {
  auto gate = FirstFrame::opened(t0);
  EXPECT_EQ(gate.ready_deadline(), t0 + 1s);
  EXPECT_FALSE(gate.ready_due(t0 + 999ms));
  EXPECT_TRUE(gate.ready_due(t0 + 1s));

  EXPECT_FALSE(gate.request_reveal(false, false, t0 + 10ms)) << "nothing drawn yet";
  EXPECT_TRUE(gate.reveal_requested);
  EXPECT_EQ(gate.started, t0 + 10ms);
  EXPECT_EQ(gate.reveal_deadline, t0 + 10ms + 2s);

  gate.frame_ready = true;
  EXPECT_TRUE(gate.request_reveal(false, false, t0 + 20ms)) << "a drawn frame waits";
  EXPECT_FALSE(gate.request_reveal(true, false, t0 + 30ms)) << "busy: the drawn frame is stale";
  EXPECT_FALSE(gate.frame_ready);
  EXPECT_TRUE(gate.request_reveal(true, true, t0 + 40ms)) << "already shown";

  gate.skipped(t0 + 50ms);
  EXPECT_EQ(gate.ready_deadline(), t0 + 50ms);
  gate.done = true;
  EXPECT_EQ(gate.ready_deadline(), std::nullopt);
  EXPECT_FALSE(gate.ready_due(t0 + 5s));
}

TEST(FirstFrame, AMissedHiddenFrameRetriesWithADoublingBackOffUntilARevealIsPrepared) {
  auto gate = FirstFrame::opened(t0);
  gate.frame_ready = true;
  Duration backoff = 16ms;
  EXPECT_EQ(gate.missed(t0, backoff), t0 + 16ms);
  EXPECT_FALSE(gate.frame_ready);
  EXPECT_EQ(backoff, 32ms);
  backoff = 1500ms;
  EXPECT_EQ(gate.missed(t0, backoff), t0 + 1500ms);
  EXPECT_EQ(backoff, 2s);
  gate.prepare(t0);
  EXPECT_EQ(gate.missed(t0, backoff), std::nullopt) << "the reveal watch retries from here";
}

TEST(LaunchDrawables, GivesTheSteadyLatencyOnceAfterASecondOrAtOnceWhenIdle) {
  LaunchDrawables busy{false, 2, std::nullopt};
  EXPECT_EQ(busy.settle(false, t0), std::nullopt);
  EXPECT_EQ(busy.settle(false, t0 + 999ms), std::nullopt);
  EXPECT_EQ(busy.settle(false, t0 + 1s), 2u);
  EXPECT_EQ(busy.settle(true, t0 + 2s), std::nullopt);

  LaunchDrawables idle{false, 3, std::nullopt};
  EXPECT_EQ(idle.settle(true, t0), 3u);
  EXPECT_EQ(idle.settle(true, t0), std::nullopt);
}

TEST(NextTick, FollowsARunningLinkHeldTo60HzWhileCapped) {
  const Duration hz120 = 8'333'333ns;
  struct Case {
    const char* name;
    std::optional<LinkPace> link;
    std::optional<Instant> tick;
  };
  const Case cases[] = {
      {"no link", std::nullopt, std::nullopt},
      {"a stopped link", LinkPace{hz120, false, true}, std::nullopt},
      {"120 Hz capped", LinkPace{hz120, true, true}, t0 + 16'666'666ns},
      {"120 Hz uncapped", LinkPace{hz120, true, false}, t0 + hz120},
      {"50 Hz capped keeps its own", LinkPace{20ms, true, true}, t0 + 20ms},
  };
  for (const auto& c : cases) EXPECT_EQ(next_tick(c.link, t0), c.tick) << c.name;
}

class CountingSurface final : public gpu::Surface {
 public:
  std::vector<gpu::SurfaceConfiguration> configured;
  std::optional<gpu::SurfaceConfiguration> get_default_config(const gpu::Adapter&, std::uint32_t,
                                                              std::uint32_t) override {
    return std::nullopt;
  }
  gpu::SurfaceCapabilities get_capabilities(const gpu::Adapter&) override { return {}; }
  void configure(gpu::Device&, const gpu::SurfaceConfiguration& config) override { configured.push_back(config); }
};

class QuietDevice final : public gpu::Device {
 public:
  void push_error_scope(gpu::ErrorFilter) override {}
  std::optional<gpu::GpuError> pop_error_scope() override { return std::nullopt; }
};

TEST(ResizeSurface, AZeroWidthConfiguresOneAndTheSameSizeAgainConfiguresNothing) {
  CountingSurface surface;
  QuietDevice device;
  gpu::SurfaceConfiguration config;
  config.width = 100;
  config.height = 80;
  EXPECT_TRUE(resize_surface(surface, device, config, 0, 80));
  ASSERT_EQ(surface.configured.size(), 1u);
  EXPECT_EQ(surface.configured[0].width, 1u);
  EXPECT_FALSE(resize_surface(surface, device, config, 0, 80));
  EXPECT_FALSE(resize_surface(surface, device, config, 1, 80));
  EXPECT_EQ(surface.configured.size(), 1u);
}

// Every configuration refused, as on a display that went away.
class RefusingDevice final : public gpu::Device {
 public:
  int open = 0;
  void push_error_scope(gpu::ErrorFilter) override { ++open; }
  std::optional<gpu::GpuError> pop_error_scope() override {
    --open;
    return gpu::GpuError{"the surface is lost"};
  }
};

TEST(ResizeSurface, ARefusedSizeIsNotTakenForTheConfiguredOne) {
  CountingSurface surface;
  RefusingDevice device;
  gpu::SurfaceConfiguration config;
  config.width = 100;
  config.height = 80;
  EXPECT_TRUE(resize_surface(surface, device, config, 120, 80));
  EXPECT_EQ(device.open, 0) << "the configuration ran inside scopes";
  EXPECT_EQ(config.width, 100u);
  EXPECT_TRUE(resize_surface(surface, device, config, 120, 80)) << "the next frame tries again";
  EXPECT_EQ(surface.configured.size(), 2u);
}

}  // namespace
}  // namespace kivra::window::win
