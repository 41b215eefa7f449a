#include "meeting/transcribe_again.hpp"

#include <gtest/gtest.h>

namespace tavrin::meeting::transcribe_again {
namespace {

TEST(TranscribeAgainTest, FallbackStatus) {
  struct Case {
    const char* name;
    MeetingStatus status;
    bool published;
    std::uint64_t system_samples;
    std::optional<TrackText> system_text;
    std::uint64_t microphone_samples;
    std::optional<TrackText> microphone_text;
    std::optional<MeetingStatus> fallback;
  };
  using enum MeetingStatus;
  constexpr auto whole = TrackText::whole;
  constexpr auto live = TrackText::live;
  const Case cases[] = {
      {"no transcript, some audio", interrupted, false, 10, std::nullopt, 0, std::nullopt, interrupted},
      {"no transcript, failed stays failed", failed, false, 10, live, 0, std::nullopt, failed},
      {"no transcript, no audio", failed, false, 0, std::nullopt, 0, std::nullopt, std::nullopt},
      {"left recording by a crash", recording, true, 10, whole, 10, whole, interrupted},
      {"left starting without audio", starting, true, 0, std::nullopt, 0, std::nullopt, std::nullopt},
      {"complete and both whole", complete, true, 10, whole, 10, whole, std::nullopt},
      {"complete with a live track", complete, true, 10, whole, 10, live, complete},
      {"a live track without audio", complete, true, 10, whole, 0, live, std::nullopt},
      {"failed with a transcript and a live track", failed, true, 10, live, 10, whole, complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingManifest m;
    m.status = c.status;
    m.system.samples = c.system_samples;
    m.system.text = c.system_text;
    m.microphone.samples = c.microphone_samples;
    m.microphone.text = c.microphone_text;
    EXPECT_EQ(fallback_status(m, c.published), c.fallback);
  }
}

}  // namespace
}  // namespace tavrin::meeting::transcribe_again
