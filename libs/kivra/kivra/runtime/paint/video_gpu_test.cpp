// A video element as paint draws it: paused on its first frame (the poster a headless run shows),
// and the same element playing, one second of virtual time later. The clip is a lossless test
// pattern made by ffmpeg at test time, drawn by the real renderer on lavapipe and held against
// its PNG under tests/kivra_render within 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes
// them anew.

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/video/element.hpp"
#include "kivra/video/video.hpp"
#include "support/temp_dir.hpp"

namespace kivra::runtime {
namespace {

using testing::Recording;

constexpr std::uint32_t kVideoGoldenWidth = 140;
constexpr std::uint32_t kVideoGoldenHeight = 100;

TEST(VideoOnGpu, APausedElementShowsItsPosterAndOneSecondOfPlayLaterItsFrameMatchingTheirGoldens) {
  support::TempDir dir;
  const std::string clip = (dir.path() / "pattern.mkv").string();
  ASSERT_EQ(base::process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=96x54:r=10:d=2",
                                "-pix_fmt", "bgr0", "-c:v", "ffv1", clip}),
            0);
  video::headless_reset();
  auto surface = std::make_shared<native_surface::NativeSurface>(video::Shared::open(clip));
  const auto view = [surface](Recording&) {
    return el::group().bg({1, 1, 1, 1}).padding(10).child(video::element(surface).size(120, 80).bg({0.1F, 0.1F, 0.1F, 1}));
  };
  Config config;
  config.width = kVideoGoldenWidth;
  config.height = kVideoGoldenHeight;
  Runtime<Recording> runtime(Recording{}, std::move(config), view);
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  RuntimeCore& r = runtime;
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  render::expect_golden("video_poster.png", kVideoGoldenWidth, kVideoGoldenHeight,
                        kivra::testing::draw_on_gpu(*gpu, r, kVideoGoldenWidth, kVideoGoldenHeight, "video poster"));

  // Played from the next frame on (0.1 s): it sets off there.
  surface->video()->play(true);
  for (int i = 0; i < 11; ++i) h.advance(0.1);
  EXPECT_NEAR(surface->video()->snapshot().time, 1.0, 1e-6);
  render::expect_golden("video_one_second.png", kVideoGoldenWidth, kVideoGoldenHeight,
                        kivra::testing::draw_on_gpu(*gpu, r, kVideoGoldenWidth, kVideoGoldenHeight, "video at 1 s"));
}

}  // namespace
}  // namespace kivra::runtime
