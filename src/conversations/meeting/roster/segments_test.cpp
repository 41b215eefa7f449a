#include "meeting/roster/segments.hpp"

#include <gtest/gtest.h>

namespace tavrin::meeting::roster {
namespace {

TEST(SpeakerSegments, LabelledLinesOfTheChosenTracksInLineOrder) {
  const auto line = [](MeetingSource source, std::uint64_t start, std::optional<std::string> speaker,
                       std::optional<std::string> name = std::nullopt) {
    return TranscriptEntry{source, start, start + 500, "x", std::move(speaker), std::move(name)};
  };
  const std::vector<TranscriptEntry> lines{
      line(MeetingSource::microphone, 0, "SPEAKER_01"),
      line(MeetingSource::system, 100, "SPEAKER_00"),
      line(MeetingSource::microphone, 200, std::nullopt, "Ilo"),  // a name without a label is no segment
      line(MeetingSource::microphone, 300, "SPEAKER_00"),
  };
  using S = SpeakerSegment;
  EXPECT_EQ(speaker_segments(lines, {MeetingSource::microphone}),
            (std::vector<S>{{"SPEAKER_01", 0, 500, MeetingSource::microphone}, {"SPEAKER_00", 300, 800, MeetingSource::microphone}}));
  EXPECT_EQ(speaker_segments(lines, {MeetingSource::microphone, MeetingSource::system}).size(), 3U);
  EXPECT_TRUE(speaker_segments(lines, {}).empty());
}

}  // namespace
}  // namespace tavrin::meeting::roster
