#include "kivra_ui/meetings/speaker_rows.hpp"

#include <gtest/gtest.h>

namespace tavrin::kivra_ui::meetings {
namespace {

using meeting::MeetingSource;
using meeting::roster::TranscriptSpeakerRow;

constexpr auto kMic = MeetingSource::microphone;
constexpr auto kSys = MeetingSource::system;

TranscriptSpeakerRow fresh(std::string label, MeetingSource track, std::optional<std::string> name = std::nullopt) {
  return {std::move(label), std::move(name), track, std::string("roster-only"), 99};
}

SpeakerRow known(std::string label, MeetingSource track, std::string profile) {
  SpeakerRow row;
  row.label = std::move(label);
  row.name = "Old name";
  row.track = track;
  row.profile = std::move(profile);
  row.tile_name = "Tile";
  row.confidence = 80;
  row.linked = true;
  row.evidence = 3;
  return row;
}

TEST(SpeakerRows, IdentificationFollowsTrackAndExactLabel) {
  SpeakerRow conflicted = known("", kSys, "empty");
  conflicted.conflict = NameConflict{};
  const std::vector<SpeakerRow> previous{known("SPEAKER_00", kSys, "first"), known("SPEAKER_00", kSys, "second"),
                                         known("speaker_01", kSys, "lower"), conflicted};
  struct Case {
    const char* name;
    TranscriptSpeakerRow row;
    std::optional<std::string> profile;  // none: the defaults
  };
  const Case cases[] = {
      {"first of two matches", fresh("SPEAKER_00", kSys), "first"},
      {"other track", fresh("SPEAKER_00", kMic), std::nullopt},
      {"case differs", fresh("SPEAKER_01", kSys), std::nullopt},
      {"moved to a new label", fresh("SPEAKER_07", kSys), std::nullopt},
      {"empty label", fresh("", kSys), "empty"},
      {"empty label other track", fresh("", kMic), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto merged = merge_speaker_rows({c.row}, previous);
    ASSERT_EQ(merged.size(), 1U) << c.name;
    const SpeakerRow& row = merged[0];
    EXPECT_EQ(row.label, c.row.label) << c.name;
    EXPECT_EQ(row.track, c.row.track) << c.name;
    EXPECT_EQ(row.name, std::nullopt) << c.name << ": the name comes from the new lines";
    EXPECT_EQ(row.profile, c.profile) << c.name;
    if (c.profile) {
      EXPECT_EQ(row.tile_name, "Tile");
      EXPECT_EQ(row.confidence, 80);
      EXPECT_TRUE(row.linked);
      EXPECT_EQ(row.evidence, 3);
    } else {
      SpeakerRow defaults;
      defaults.label = c.row.label;
      defaults.track = c.row.track;
      EXPECT_EQ(row, defaults) << c.name;
    }
  }
  const auto empty_conflict = merge_speaker_rows({fresh("", kSys)}, previous);
  EXPECT_EQ(empty_conflict[0].conflict, NameConflict{});
}

TEST(SpeakerRows, EveryNewRowInOrder) {
  EXPECT_TRUE(merge_speaker_rows({}, std::vector<SpeakerRow>{known("A", kSys, "a")}).empty());
  const auto merged = merge_speaker_rows({fresh("A", kSys, "Ann"), fresh("A", kSys), fresh("B", kMic)},
                                         std::vector<SpeakerRow>{known("A", kSys, "a")});
  ASSERT_EQ(merged.size(), 3U);
  EXPECT_EQ(merged[0].name, "Ann");
  EXPECT_EQ(merged[0].profile, "a");
  EXPECT_EQ(merged[1].profile, "a");  // both copies take the same identification
  EXPECT_EQ(merged[2].profile, std::nullopt);
  const auto first_build = merge_speaker_rows({fresh("A", kSys)}, {});
  EXPECT_EQ(first_build[0].profile, std::nullopt);
}

TEST(SpeakerRows, TranscriptRowsPerTrackAndLabel) {
  auto line = [](MeetingSource s, std::optional<std::string> speaker, std::optional<std::string> name) {
    meeting::TranscriptEntry e;
    e.source = s;
    e.speaker = std::move(speaker);
    e.name = std::move(name);
    return e;
  };
  const meeting::TranscriptEntry lines[] = {line(kSys, "S0", std::nullopt), line(kMic, std::nullopt, std::nullopt),
                                            line(kSys, "S0", "Ann"), line(kMic, "S0", std::nullopt)};
  const auto rows = meeting::roster::transcript_speaker_rows(lines);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].label, "S0");
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_EQ(rows[1].label, "");
  EXPECT_EQ(rows[2].track, kMic);
}

}  // namespace
}  // namespace tavrin::kivra_ui::meetings
