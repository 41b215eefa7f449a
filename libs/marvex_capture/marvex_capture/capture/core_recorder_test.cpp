#include "marvex_capture/capture/core_recorder.hpp"

#include <gtest/gtest.h>

#include "capture_core/native.hpp"
#include "capture_core/platform_fake.hpp"
#include "support/temp_dir.hpp"

namespace marvex_capture::capture::platform {
namespace {

TEST(CoreRecorder, ASessionsRecordingRunsThroughCaptureCore) {
  auto fake = std::make_shared<capture_core::platform::testing::FakePlatform>();
  fake->content.displays = {{1, {0, 0, 1440, 900}}};
  support::TempDir dir;
  capture_core::native::Recorder recorder(fake, [] { return capture_core::cursor::PointerReader(); });

  auto recording = start_core_recording(recorder, {DisplaySource{1}, dir.path(), "recording.mp4", 60, {}});
  ASSERT_TRUE(recording) << recording.error().message();
  EXPECT_TRUE((*recording)->anchor_ns());
  EXPECT_TRUE((*recording)->set_exclusions({31}));
  auto finished = (*recording)->stop(std::nullopt)->wait();
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(finished->source_starts_ns.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "recording.mp4"));

  auto refused = start_core_recording(recorder, {DisplaySource{9}, dir.path(), "other.mp4", 60, {}});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace marvex_capture::capture::platform
