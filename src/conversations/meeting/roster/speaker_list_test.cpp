#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "meeting/lock.hpp"
#include "meeting/manifest.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/roster/speaker_rows.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::roster {
namespace {

namespace fs = std::filesystem;

TranscriptEntry line(MeetingSource source, std::optional<std::string> speaker, std::optional<std::string> name = {}) {
  return TranscriptEntry{source, 0, 1, "x", std::move(speaker), std::move(name)};
}

TEST(SpeakerList, OrderedByTrackThenDisplayNumberThenText) {
  constexpr auto S = MeetingSource::system;
  constexpr auto M = MeetingSource::microphone;
  const std::vector<TranscriptEntry> lines = {
      line(M, "speaker_0"), line(S, "speaker_10"), line(S, "Anna"), line(S, "speaker_9"), line(S, std::nullopt),
      line(S, "speaker_2"), line(S, "+4"),        line(S, "B"),    line(M, std::nullopt), line(S, "x4294967295"),
  };
  std::vector<std::pair<Source, std::string>> order;
  for (const SpeakerRow& row : speaker_list(Roster{}, lines)) order.emplace_back(row.source, row.label);
  // "+4" shows as "5", so it comes as number 5. Unnumbered labels follow by their text: "" first,
  // then "x4294967295", whose display "4294967296" is no 32-bit number, then "Anna" and "B".
  EXPECT_EQ(order, (std::vector<std::pair<Source, std::string>>{{Source::system, "speaker_2"},
                                                                {Source::system, "+4"},
                                                                {Source::system, "speaker_9"},
                                                                {Source::system, "speaker_10"},
                                                                {Source::system, ""},
                                                                {Source::system, "x4294967295"},
                                                                {Source::system, "Anna"},
                                                                {Source::system, "B"},
                                                                {Source::microphone, "speaker_0"},
                                                                {Source::microphone, ""}}));
}

TEST(SpeakerList, TheFirstNameAndTheMembersFields) {
  constexpr auto S = MeetingSource::system;
  Roster roster;
  Member& a = member_entry(roster, Source::system, "A");
  a.voiceprint = true;
  a.faceprint = true;
  a.recognized = Recognized{"p1", 0.8f, Decision::relative, Evidence::voice};
  a.saved = "p1";
  a.shared_tile_name = "iPad";
  a.conflict = IdentityConflict{"Ilo", "Oru", std::nullopt};
  member_entry(roster, Source::microphone, "B").voiceprint = true;  // another track's B
  const Member kept_a = roster.speakers[0];
  const std::vector<TranscriptEntry> lines = {line(S, "A"), line(S, "A", "Ilo"), line(S, "A", "Later"), line(S, "B", "Bea")};
  const auto rows = speaker_list(roster, lines);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (SpeakerRow{"A", "Ilo", kept_a.recognized, "p1", "iPad", kept_a.conflict, true, true, Source::system}));
  EXPECT_EQ(rows[1], (SpeakerRow{"B", "Bea", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, Source::system}));
}

TEST(RosterMembers, APairIsItsTrackAndItsExactLabel) {
  Roster roster;
  member_entry(roster, Source::microphone, "A").voiceprint = true;
  Member& system_a = member_entry(roster, Source::system, "A");
  EXPECT_FALSE(system_a.voiceprint);
  member_entry(roster, Source::system, "a");
  ASSERT_EQ(roster.speakers.size(), 3u);
  EXPECT_EQ(roster.speakers[1].source, Source::system);
}

TEST(RosterFile, ADamagedFileIsReplacedByTheNextWrite) {
  support::TempDir dir;
  support::write_file(dir / "speakers.json", R"({"speakers":[{"source":"system","voiceprint":true}]})");
  base::log::Capture log;
  Roster roster = read_roster(dir.path());
  EXPECT_TRUE(roster.empty());
  EXPECT_EQ(log.find("could not read a meeting's speakers").size(), 1u);
  member_entry(roster, Source::system, "A").voiceprint = true;
  ASSERT_TRUE(write_roster(dir.path(), roster));
  EXPECT_EQ(read_roster(dir.path()), roster);
  EXPECT_FALSE(fs::exists(dir / "speakers.json.tmp"));
}

class NamingTranscriptTest : public ::testing::Test {
 protected:
  NamingTranscriptTest() {
    fs::create_directories(folder_);
    manifest_.id = "s1";
    manifest_.status = MeetingStatus::complete;
    EXPECT_TRUE(write_manifest(folder_, manifest_));
    std::string ndjson;
    for (const TranscriptEntry& e : lines_) ndjson += base::json::write_text(e, base::json::Style::compact).value() + "\n";
    support::write_file(folder_ / "transcript.ndjson", ndjson);
    support::write_file(folder_ / "transcript.md", "# s1\n");
  }

  support::TempDir dir_;
  fs::path folder_ = dir_ / "s1";
  MeetingManifest manifest_;
  std::vector<TranscriptEntry> lines_ = {line(MeetingSource::system, "SPEAKER_00"), line(MeetingSource::system, "SPEAKER_00")};
};

TEST_F(NamingTranscriptTest, ReadsAReadyMeeting) {
  auto got = transcript_for_naming(folder_);
  ASSERT_TRUE(got) << got.error().alternate();
  EXPECT_EQ(got->entries, lines_);
  EXPECT_EQ(got->manifest.id, "s1");
}

TEST_F(NamingTranscriptTest, RefusesAMeetingWhoseTranscriptIsNotReady) {
  const std::string not_ready = "Speakers can be named once the meeting's transcript is ready";
  {
    auto lock = lock_meeting(folder_);  // a recording holds the meeting
    ASSERT_TRUE(lock);
    auto got = transcript_for_naming(folder_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), not_ready);
  }
  EXPECT_TRUE(transcript_for_naming(folder_));

  fs::remove(folder_ / "transcript.md");
  EXPECT_EQ(transcript_for_naming(folder_).error().message(), not_ready);
  support::write_file(folder_ / "transcript.md", "# s1\n");

  manifest_.status = MeetingStatus::recording;
  ASSERT_TRUE(write_manifest(folder_, manifest_));
  EXPECT_EQ(transcript_for_naming(folder_).error().message(), not_ready);

  EXPECT_FALSE(transcript_for_naming(dir_ / "missing"));
}

}  // namespace
}  // namespace tavrin::meeting::roster
