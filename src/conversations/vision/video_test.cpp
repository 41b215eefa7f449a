#include "vision/video.hpp"

#include <gtest/gtest.h>

namespace tavrin::vision::video {
namespace {

TEST(VideoAnalysis, SaysWhyItCouldNotRun) {
  const struct {
    const char* name;
    std::function<base::Result<void>()> ensure_models;
    const char* error;
  } cases[] = {
      {"models present, no pipeline to run them", []() -> base::Result<void> { return {}; },
       "the local vision pipeline is not available on this build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = analyze_video("talk.mp4", 2.0F, c.ensure_models);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().alternate(), c.error);
  }
}

}  // namespace
}  // namespace tavrin::vision::video
