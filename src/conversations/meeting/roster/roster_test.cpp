#include "meeting/roster/roster.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "meeting/roster/identify.hpp"
#include "meeting/roster/roster_naming.hpp"
#include "support/json_words.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::roster {
namespace {

using base::json::read_text;

using support::expect_words;
using support::word_refusal;

TEST(RosterWords, ReadAndWrittenInIndexOrder) {
  expect_words<Source>({{"system", Source::system}, {"microphone", Source::microphone}});
  expect_words<Decision>({{"absolute", Decision::absolute}, {"relative", Decision::relative}});
  EXPECT_EQ(read_text<Decision>(R"({"relative": null})").value(), Decision::relative);
}

TEST(RosterWords, OtherWordsAndTypesAreRefused) {
  const struct {
    const char* name;
    std::string got;
    const char* error;
  } cases[] = {
      {"a word of case", word_refusal<Source>(R"("Microphone")"),
       "unknown variant `Microphone`, expected `system` or `microphone` at line 1 column 12"},
      {"a word of another set", word_refusal<Decision>(R"("voice")"),
       "unknown variant `voice`, expected `absolute` or `relative` at line 1 column 7"},
      {"a boolean", word_refusal<Decision>("true"),
       "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.error);
  }
}


// Every field of the file, in its written form; keys the reader does not know are left alone.
TEST(RosterFile, ReadsEveryFieldAndWritesThemBackInOrder) {
  support::TempDir dir;
  support::write_file(dir.path() / "speakers.json", R"({
  "speakers": [
    {
      "source": "microphone",
      "speaker": "0",
      "voiceprint": true,
      "faceprint": true,
      "recognized": {
        "profile": "p-1",
        "confidence": 0.5,
        "decision": "relative",
        "evidence": "voice_and_face"
      },
      "saved": "p-1",
      "shared_tile_name": "Room 4",
      "conflict": {
        "face_name": "Ivo"
      },
      "later": 1
    },
    {
      "source": "system",
      "speaker": "1",
      "voiceprint": false
    }
  ],
  "problem": "The voice key is locked."
})");
  const Roster roster = read_roster(dir.path());
  Member full{Source::microphone, "0", true, true, Recognized{"p-1", 0.5F, Decision::relative, Evidence::voice_and_face},
              "p-1", "Room 4", IdentityConflict{std::nullopt, "Ivo", std::nullopt}};
  const Roster expected{{full, Member{Source::system, "1", false, false, {}, {}, {}, {}}}, "The voice key is locked."};
  EXPECT_EQ(roster, expected);
  // Written back: the unknown key is gone, "faceprint" only when true, "voiceprint" always.
  auto text = base::json::write_text(roster);
  ASSERT_TRUE(text);
  std::string file = support::read_file(dir.path() / "speakers.json");
  file.erase(file.find(",\n      \"later\": 1"), std::string_view(",\n      \"later\": 1").size());
  EXPECT_EQ(*text, file);
}

// A missing file is an empty roster without a word; one that does not decode is an empty roster
// with a warning that names the file.
TEST(RosterFile, MissingOrDamagedFilesAreEmptyRosters) {
  const struct {
    const char* name;
    std::optional<std::string> file;
    const char* warning;  // a part of the logged error, or nullptr for no warning
  } cases[] = {
      {"no file", std::nullopt, nullptr},
      {"not JSON", "{\"speakers\": [", "EOF while parsing"},
      {"a member without its label", R"({"speakers":[{"source":"system"}]})", "missing field `speaker`"},
      {"a repeated key", R"({"speakers":[],"speakers":[]})", "duplicate field `speakers`"},
      {"a number for the roster", "5", "expected struct Roster"},
      {"a number for a member", R"({"speakers":[5]})", "expected struct Member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    if (c.file) support::write_file(dir.path() / "speakers.json", *c.file);
    base::log::Capture log;
    EXPECT_TRUE(read_roster(dir.path()).empty());
    const auto warned = log.find("could not read a meeting's speakers");
    if (c.warning == nullptr) {
      EXPECT_TRUE(warned.empty());
      continue;
    }
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "tavrin::meeting::roster");
    EXPECT_NE(warned[0].field("error").value_or("").find(c.warning), std::string::npos) << *warned[0].field("error");
    EXPECT_EQ(warned[0].field("path"), (dir.path() / "speakers.json").string());
  }
}

TEST(RosterFile, WrittenInTheFilesFormAndReadBack) {
  support::TempDir dir;
  Roster roster;
  Member& anna = member_entry(roster, Source::system, "spk_0");
  anna.voiceprint = true;
  anna.recognized = Recognized{"p1", 0.5F, Decision::relative, Evidence::voice_and_face};
  anna.conflict = IdentityConflict{};
  member_entry(roster, Source::microphone, "speaker_2").faceprint = true;
  ASSERT_TRUE(write_roster(dir.path(), roster));
  EXPECT_EQ(support::read_file(dir / "speakers.json"), R"({
  "speakers": [
    {
      "source": "system",
      "speaker": "spk_0",
      "voiceprint": true,
      "recognized": {
        "profile": "p1",
        "confidence": 0.5,
        "decision": "relative",
        "evidence": "voice_and_face"
      },
      "conflict": {}
    },
    {
      "source": "microphone",
      "speaker": "speaker_2",
      "voiceprint": false,
      "faceprint": true
    }
  ]
})");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "speakers.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_EQ(read_roster(dir.path()), roster);
  // The member of a pair is found again, not added twice.
  EXPECT_EQ(&member_entry(roster, Source::system, "spk_0"), &roster.speakers[0]);
  EXPECT_EQ(roster.speakers.size(), 2U);
}

TEST(RosterFile, AProblemAloneIsKeptAndAnEmptyRosterRemovesTheFile) {
  support::TempDir dir;
  ASSERT_TRUE(write_roster(dir.path(), Roster{{}, "the keychain is locked"}));
  EXPECT_EQ(support::read_file(dir / "speakers.json"),
            "{\n  \"speakers\": [],\n  \"problem\": \"the keychain is locked\"\n}");
  ASSERT_TRUE(write_roster(dir.path(), Roster{}));
  EXPECT_FALSE(std::filesystem::exists(dir / "speakers.json"));
  EXPECT_TRUE(write_roster(dir.path(), Roster{})) << "a missing file is no failure";
}

TEST(RosterMembers, OnlyMembersHoldingSomethingOfTheirOwnStay) {
  Roster roster;
  member_entry(roster, Source::system, "recognised only").recognized = Recognized{"p1", 0.9F, Decision::absolute, {}};
  member_entry(roster, Source::system, "print").voiceprint = true;
  member_entry(roster, Source::system, "bare");
  member_entry(roster, Source::microphone, "saved").saved = "p2";
  member_entry(roster, Source::microphone, "tile").shared_tile_name = "iPhone";
  member_entry(roster, Source::microphone, "face").faceprint = true;
  member_entry(roster, Source::microphone, "conflict").conflict = IdentityConflict{};
  drop_empty_members(roster);
  std::vector<std::string> kept;
  for (const Member& m : roster.speakers) kept.push_back(m.speaker);
  EXPECT_EQ(kept, (std::vector<std::string>{"print", "saved", "tile", "face", "conflict"}));
}

TEST(RosterMembers, TheLinesGiveOneBareMemberPerTrackAndLabelInFirstSeenOrder) {
  const auto line = [](MeetingSource source, std::optional<std::string> speaker) {
    return TranscriptEntry{source, 0, 1, "x", std::move(speaker), std::nullopt};
  };
  const std::vector<TranscriptEntry> lines{line(MeetingSource::system, "SPEAKER_01"),    line(MeetingSource::microphone, "SPEAKER_01"),
                                           line(MeetingSource::system, "SPEAKER_00"),    line(MeetingSource::system, "SPEAKER_01"),
                                           line(MeetingSource::microphone, std::nullopt), line(MeetingSource::microphone, std::nullopt)};
  std::vector<std::pair<Source, std::string>> members;
  for (const Member& m : Roster::from_lines(lines).speakers) {
    members.emplace_back(m.source, m.speaker);
    EXPECT_EQ(m, (Member{m.source, m.speaker})) << "bare";
  }
  EXPECT_EQ(members, (std::vector<std::pair<Source, std::string>>{
                         {Source::system, "SPEAKER_01"}, {Source::microphone, "SPEAKER_01"}, {Source::system, "SPEAKER_00"}, {Source::microphone, ""}}));
  EXPECT_TRUE(Roster::from_lines({}).empty());
}

TEST(RosterNaming, TheUsersNameGoesOnTheirOwnMicrophoneLines) {
  const auto line = [](MeetingSource source, std::optional<std::string> speaker, std::optional<std::string> name = {}) {
    return TranscriptEntry{source, 0, 1, "x", std::move(speaker), std::move(name)};
  };
  using S = MeetingSource;
  using Names = std::vector<std::optional<std::string>>;
  const struct {
    const char* name;
    std::vector<TranscriptEntry> entries;
    MeetingKind kind;
    std::optional<std::string> your_name;
    Names names;
  } cases[] = {
      {"one label: every unnamed microphone line",
       {line(S::system, "speaker_0"), line(S::microphone, "speaker_1"), line(S::microphone, "speaker_1", "Ann")},
       MeetingKind::call, "Mari", {std::nullopt, "Mari", "Ann"}},
      {"no labels at all", {line(S::microphone, {}), line(S::microphone, {})}, MeetingKind::call, "Mari",
       {"Mari", "Mari"}},
      {"two labels: only the unlabelled, unnamed lines",
       {line(S::microphone, "speaker_1"), line(S::microphone, "speaker_2"), line(S::microphone, {}),
        line(S::microphone, {}, "Ann")},
       MeetingKind::call, "Mari", {std::nullopt, std::nullopt, "Mari", "Ann"}},
      {"in person: nobody", {line(S::microphone, "speaker_1")}, MeetingKind::in_person, "Mari", {std::nullopt}},
      {"no name set", {line(S::microphone, "speaker_1")}, MeetingKind::call, std::nullopt, {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = c.entries;
    name_user_lines(entries, c.kind, c.your_name);
    Names got;
    for (const auto& e : entries) got.push_back(e.name);
    EXPECT_EQ(got, c.names);
  }
}

TEST(RosterNaming, OnlyTheTracksTranscribedAnewLoseTheirMembers) {
  support::TempDir dir;
  Roster roster;
  member_entry(roster, Source::system, "speaker_0").saved = "p1";
  member_entry(roster, Source::microphone, "speaker_1").voiceprint = true;
  ASSERT_TRUE(write_roster(dir.path(), roster));
  std::vector<TranscriptEntry> entries{{MeetingSource::microphone, 0, 1, "hi", "speaker_1", std::nullopt}};
  // Only the system track was sent again: the microphone keeps its member and its lines' names.
  support::TempDir data;
  support::ScopedEnv env("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string());
  identify_speakers(dir.path(), "m1", MeetingKind::call, entries, TrackVoiceprints::without_prints(),
                    TrackVoiceprints::not_identified(), "Mari");
  ASSERT_EQ(read_roster(dir.path()).speakers.size(), 1u);
  EXPECT_EQ(read_roster(dir.path()).speakers[0].speaker, "speaker_1");
  EXPECT_FALSE(entries[0].name);
  identify_speakers(dir.path(), "m1", MeetingKind::call, entries, TrackVoiceprints::not_identified(),
                    TrackVoiceprints::without_prints(), "Mari");
  EXPECT_FALSE(std::filesystem::exists(dir / "speakers.json"));
  EXPECT_EQ(entries[0].name, "Mari");
}

}  // namespace
}  // namespace tavrin::meeting::roster
