#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "meeting/query/query.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace tavrin::meeting::query {
namespace {

namespace fs = std::filesystem;

// A listed meeting's duration: the manifest's; while recording, the time since it was created
// (never below 0); otherwise the end of its last line.
TEST(MeetingDuration, StatedRecordingOrTheLastLine) {
  LoadedMeeting m;
  m.manifest.created_at_ms = 10'000;
  m.entries = MeetingLines(std::vector<TranscriptEntry>{{MeetingSource::system, 0, 4'000, "a", {}, {}},
                                                        {MeetingSource::microphone, 1'000, 7'500, "b", {}, {}}});
  m.in_progress = true;
  m.status = MeetingStatus::recording;
  EXPECT_EQ(meeting_duration_ms(m, 25'000), 15'000U);
  EXPECT_EQ(meeting_duration_ms(m, 9'000), 0U) << "a clock before the meeting began";
  m.status = MeetingStatus::transcribing;
  EXPECT_EQ(meeting_duration_ms(m, 25'000), 7'500U);
  m.manifest.duration_ms = 3'000;
  EXPECT_EQ(meeting_duration_ms(m, 25'000), 3'000U);
}

std::string catalogue_manifest(std::string_view status, std::uint64_t created = 1'767'621'900'000,
                               std::string_view extra = "") {
  return R"({"schema_version":1,"id":"x","title":"T","status":")" + std::string(status) +
         R"(","created_at_ms":)" + std::to_string(created) + std::string(extra) +
         R"(,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
         R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})";
}

std::string catalogue_line(std::string_view source, std::uint64_t start, std::uint64_t end, std::string_view text) {
  return R"({"source":")" + std::string(source) + R"(","start_ms":)" + std::to_string(start) + R"(,"end_ms":)" +
         std::to_string(end) + R"(,"text":")" + std::string(text) + "\"}\n";
}

class Catalogue : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) {
    const fs::path f = dir_.path() / "meetings" / name;
    fs::create_directories(f);
    return f;
  }
  const LoadedMeeting& only(const LoadedMeetings& loaded) {
    EXPECT_EQ(loaded.meetings.size(), 1u);
    return loaded.meetings.front();
  }
  fs::path meetings() const { return dir_.path() / "meetings"; }
  support::TempDir dir_;
};

TEST_F(Catalogue, FoldersThatAreNotMeetings) {
  auto none = load_meetings(meetings());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->meetings.empty());
  EXPECT_TRUE(none->skipped.empty());

  folder("b-no-manifest");
  support::write_file(folder("a-bad") / "manifest.json", "{");
  support::write_file(folder(".hidden") / "manifest.json", catalogue_manifest("complete"));
  support::write_file(meetings() / "plain-file", catalogue_manifest("complete"));
  support::write_file(folder("good") / "manifest.json", catalogue_manifest("complete"));
  auto loaded = load_meetings(meetings());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(only(*loaded).manifest.id, "good");
  ASSERT_EQ(loaded->skipped.size(), 2u);
  EXPECT_EQ(loaded->skipped[0].id, "a-bad");
  EXPECT_TRUE(loaded->skipped[0].reason.starts_with("could not decode manifest.json: ")) << loaded->skipped[0].reason;
  EXPECT_EQ(loaded->skipped[1].id, "b-no-manifest");
  EXPECT_EQ(loaded->skipped[1].reason, "no manifest.json");

  support::write_file(dir_.path() / "regular", "x");
  const auto file = load_meetings(dir_.path() / "regular");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message().starts_with("could not read the meetings folder ")) << file.error().message();
}

// Which transcript counts and the status shown for a meeting nobody records any more.
TEST_F(Catalogue, TranscriptAndStatusOfAFinishedFolder) {
  const std::string final_lines = catalogue_line("microphone", 0, 1'000, "final words");
  const std::string rolling_lines = catalogue_line("system", 0, 1'000, "rolling words");
  struct Case {
    std::string_view status;
    bool final_file;
    std::string rolling;
    MeetingStatus shown;
    TranscriptSource source;
    std::size_t lines;
  };
  const Case cases[] = {
      {"recording", true, rolling_lines, MeetingStatus::interrupted, TranscriptSource::final_transcript, 1},
      {"recording", false, rolling_lines, MeetingStatus::interrupted, TranscriptSource::rolling, 1},
      {"failed", false, rolling_lines, MeetingStatus::failed, TranscriptSource::rolling, 1},
      {"failed", true, "", MeetingStatus::complete, TranscriptSource::final_transcript, 1},
      {"transcribing", true, "", MeetingStatus::complete, TranscriptSource::final_transcript, 1},
      {"recording", false, R"({"covered_ms":{"system":5000}})" "\n", MeetingStatus::interrupted,
       TranscriptSource::missing, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const fs::path f = folder("m" + std::to_string(n++));
    support::write_file(f / "manifest.json", catalogue_manifest(c.status));
    if (c.final_file) support::write_file(f / "transcript.ndjson", final_lines);
    if (!c.rolling.empty()) support::write_file(f / "transcript.rolling.ndjson", c.rolling);
    auto loaded = load_meetings(meetings());
    ASSERT_TRUE(loaded);
    const LoadedMeeting& m = only(*loaded);
    EXPECT_EQ(m.status, c.shown);
    EXPECT_EQ(m.source, c.source);
    EXPECT_EQ(m.entries.size(), c.lines);
    EXPECT_TRUE(m.warnings.empty());
    fs::remove_all(f);
  }
}

TEST_F(Catalogue, UnreadableLinesAreCountedAndSkipped) {
  const fs::path f = folder("m");
  support::write_file(f / "manifest.json", catalogue_manifest("complete"));
  support::write_file(f / "transcript.ndjson",
                      catalogue_line("microphone", 2'000, 3'000, "second") + "not json\n \t\r\n" +
                          catalogue_line("system", 0, 1'000, "first") + "{\"source\":\"x\"}\n\n[1]\n" +
                          catalogue_line("system", 4'000, 5'000, "   ") + R"({"source":"system","start_ms":9)");
  support::write_file(f / "transcript.md", "# T\n");
  auto loaded = load_meetings(meetings());
  ASSERT_TRUE(loaded);
  const LoadedMeeting& m = only(*loaded);
  ASSERT_EQ(m.entries.size(), 2u);  // the blank text is dropped, the cut last line left out
  EXPECT_EQ(m.entries[0].text, "first");
  EXPECT_EQ(m.entries[1].text, "second");
  EXPECT_EQ(m.warnings, std::vector<std::string>{"skipped 3 unreadable lines in transcript.ndjson"});
}

TEST_F(Catalogue, LiveTranscriptionErrorComesFromItsFile) {
  const fs::path f = folder("m");
  support::write_file(f / "manifest.json",
                      catalogue_manifest("complete", 1'767'621'900'000, R"(,"live_transcription_error":"stale")"));
  auto without = load_meetings(meetings());
  ASSERT_TRUE(without);
  EXPECT_EQ(only(*without).manifest.live_transcription_error, std::nullopt);
  support::write_file(f / "transcript.rolling.error.txt", "  The service refused the key.\n");
  auto with = load_meetings(meetings());
  ASSERT_TRUE(with);
  EXPECT_EQ(only(*with).manifest.live_transcription_error, "The service refused the key.");
}

// The roster comes with the meeting and is read again when "speakers.json" changes; a damaged
// one leaves the meeting loaded with no members.
TEST_F(Catalogue, RosterIsReadWithTheFolder) {
  const fs::path f = folder("m");
  support::write_file(f / "manifest.json", catalogue_manifest("complete"));
  const MeetingCatalogue catalogue(meetings());
  auto without = catalogue.load_meetings();
  ASSERT_TRUE(without);
  EXPECT_TRUE(only(*without).roster.empty());
  support::write_file(f / "speakers.json", R"({"speakers":[{"source":"system","speaker":"1","saved":"p-7"}]})");
  auto with = catalogue.load_meetings();
  ASSERT_TRUE(with);
  ASSERT_EQ(only(*with).roster.speakers.size(), 1u);
  EXPECT_EQ(only(*with).roster.speakers[0].saved, "p-7");
  support::write_file(f / "speakers.json", "{\"speakers\":");
  auto damaged = catalogue.load_meetings();
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(only(*damaged).roster.empty());
}

TEST_F(Catalogue, UnchangedFoldersAreSharedBetweenLoads) {
  const fs::path a = folder("a"), b = folder("b");
  support::write_file(a / "manifest.json", catalogue_manifest("complete", 1'000));
  support::write_file(b / "manifest.json", catalogue_manifest("complete", 1'000));
  support::write_file(a / "transcript.ndjson", catalogue_line("microphone", 0, 1'000, "alpha"));
  support::write_file(b / "transcript.ndjson", catalogue_line("microphone", 0, 1'000, "beta"));
  const MeetingCatalogue catalogue(meetings());
  auto first = catalogue.load_meetings();
  ASSERT_TRUE(first);
  auto second = catalogue.load_meetings();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->meetings.size(), 2u);
  EXPECT_EQ(first->meetings.shared(), second->meetings.shared());
  ASSERT_NE(first->meetings.front().passages, nullptr);

  // A new file of one folder reads that folder again, and only it.
  support::write_file(a / "transcript.md", "# T\n");
  auto third = catalogue.load_meetings();
  ASSERT_TRUE(third);
  std::shared_ptr<LoadedMeeting> old_a, old_b, new_a, new_b;
  for (const auto& m : first->meetings.shared()) (m->manifest.id == "a" ? old_a : old_b) = m;
  for (const auto& m : third->meetings.shared()) (m->manifest.id == "a" ? new_a : new_b) = m;
  EXPECT_NE(old_a, new_a);
  EXPECT_EQ(old_b, new_b);
  EXPECT_EQ(old_a->entries.front().text, "alpha");  // the earlier load still holds its meeting

  fs::remove_all(b);
  auto fourth = catalogue.load_meetings();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(only(*fourth).manifest.id, "a");
}

TEST_F(Catalogue, PassagesJoinOneSpeakerUpToThreeSeconds) {
  const fs::path f = folder("m");
  support::write_file(f / "manifest.json", catalogue_manifest("complete"));
  std::string lines = catalogue_line("microphone", 0, 1'000, "one") + catalogue_line("microphone", 4'000, 5'000, "two") +
                      catalogue_line("microphone", 8'001, 9'000, "three") +
                      catalogue_line("system", 9'000, 9'500, "other");
  support::write_file(f / "transcript.ndjson", lines);
  auto loaded = load_meetings(meetings());
  ASSERT_TRUE(loaded);
  const auto& passages = *only(*loaded).passages;
  // Three transcript passages, then the meeting's own title.
  ASSERT_EQ(passages.documents.size(), 4u);
  ASSERT_EQ(passages.first_line.size(), 3u);
  EXPECT_EQ(passages.documents[0].text, "one two");
  EXPECT_EQ(passages.documents[1].text, "three");
  EXPECT_EQ(passages.documents[2].text, "other");
  EXPECT_TRUE(passages.has_title);
  EXPECT_EQ(passages.documents[3].text, "T");
  EXPECT_EQ(passages.end_ms[0], 5'000u);
}

TranscriptEntry said_by(MeetingSource source, std::optional<std::string> id, std::optional<std::string> name) {
  TranscriptEntry e;
  e.source = source;
  e.speaker = std::move(id);
  e.name = std::move(name);
  e.text = "words";
  return e;
}

TEST(SpeakerRules, LabelsNumbersAndKeys) {
  EXPECT_EQ(speaker::speaker_number("SPEAKER_01"), "2");
  EXPECT_EQ(speaker::speaker_number("0"), "1");
  EXPECT_EQ(speaker::speaker_number("guest"), "guest");
  EXPECT_EQ(speaker::speaker_number("s99999999999"), "s99999999999");  // does not fit 32 bits
  EXPECT_EQ(speaker_label(MeetingSource::system, "guest", std::nullopt), "Speaker guest");
  EXPECT_EQ(speaker::normalize_key("  Nela \t  VARRO "), "nela varro");
}

TEST(SpeakerRules, SelectionByNameIdNumberAndWord) {
  using M = MeetingSource;
  const std::vector<TranscriptEntry> diarized = {said_by(M::system, "0", std::nullopt),
                                                 said_by(M::system, "1", std::nullopt)};
  const std::vector<TranscriptEntry> named = {said_by(M::microphone, std::nullopt, "Nela Varro"),
                                              said_by(M::system, "0", "Nela Varro"), said_by(M::system, "1", "Ivo Tamm"),
                                              said_by(M::system, "2", "0")};
  struct Case {
    const std::vector<TranscriptEntry>* lines;
    std::string text;
    std::optional<std::string> label;  // none: no filter
    std::size_t speakers;
  };
  const Case cases[] = {
      {&diarized, "speaker 1", "Speaker 1", 1},  {&diarized, "Speaker  1", "Speaker 1", 1},
      {&diarized, "0", "Speaker 1", 1},          {&diarized, "1", "Speaker 2", 1},  // raw ids before numbers
      {&diarized, "speaker 2", "Speaker 2", 1},  {&named, "nela varro", "Nela Varro", 2},
      {&named, "NELA   VARRO", "Nela Varro", 2}, {&named, "0", "0", 1},  // a name before an equal id
      {&named, "me", "You", 0},                  {&named, "computer", "Them", 0},
      {&named, " All ", std::nullopt, 0},        {&named, "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto selected = speaker::select_speaker(c.text, *c.lines);
    ASSERT_TRUE(selected) << selected.error().message();
    ASSERT_EQ(selected->has_value(), c.label.has_value());
    if (!c.label) continue;
    EXPECT_EQ((*selected)->label, *c.label);
    EXPECT_EQ((*selected)->speakers.size(), c.speakers);
  }
  const auto me = speaker::select_speaker("me", named);
  ASSERT_TRUE(me && *me);
  EXPECT_TRUE((*me)->matches(named[0]));
  EXPECT_FALSE((*me)->matches(named[1]));

  const auto unknown = speaker::select_speaker(" everyone ", named);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "Unknown speaker everyone. This meeting's speakers: Nela Varro, Ivo Tamm, 0. Give one of them, a speaker's "
            "number (\"1\"), Tavrin's label (\"0\"), \"you\", \"them\" or \"all\".");
  const auto empty = speaker::select_speaker("Nela", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "Unknown speaker Nela. This meeting has no transcript yet. Give \"you\", \"them\" or \"all\".");
}

// A listing reads the transcripts of the rows it prints and of no other meeting, and prints what
// a load of every transcript prints: sources, warnings, turns and durations from the lines.
TEST_F(Catalogue, ListingReadsOnlyTheTranscriptsOfItsRows) {
  const support::ScopedTimeZone tz("UTC");
  constexpr std::uint64_t kNow = 1'767'621'900'000;
  const auto meeting = [&](const std::string& name, std::uint64_t age_ms, std::string_view extra) {
    const fs::path f = folder(name);
    support::write_file(f / "manifest.json", catalogue_manifest("complete", kNow - age_ms, extra));
    return f;
  };
  // Newest first: a final transcript with a damaged line and no stored duration, a rolling one,
  // none at all, and an old meeting whose transcript no row shows.
  const fs::path final_folder = meeting("a-final", 1'000, "");
  support::write_file(final_folder / "transcript.ndjson", catalogue_line("microphone", 0, 1'000, "one") +
                                                               catalogue_line("microphone", 1'500, 2'000, "two") +
                                                               "not json\n" + catalogue_line("system", 3'000, 9'000, "three"));
  support::write_file(final_folder / "transcript.md", "# T\n");
  support::write_file(meeting("b-rolling", 2'000, "") / "transcript.rolling.ndjson",
                      catalogue_line("system", 0, 4'000, "draft"));
  meeting("c-none", 3'000, R"(,"duration_ms":60000)");
  const fs::path old = meeting("d-old", 86'400'000, "");
  support::write_file(old / "transcript.ndjson", catalogue_line("microphone", 0, 5'000, "old words"));

  const auto full = load_meetings(meetings());
  ASSERT_TRUE(full);
  for (const ListFilter& filter : {ListFilter{}, ListFilter{{}, {}, {}, 3, true}, ListFilter{"2h ago", {}, {}, 20, true}}) {
    auto listing = load_listing(meetings());
    ASSERT_TRUE(listing);
    const auto printed = list_report(*listing, filter, kNow);
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_EQ(*printed, *list_report(*full, filter, kNow));
    // Its row is printed, or its duration decides whether it started before `since`.
    EXPECT_EQ(listing->meetings.back().entries.is_read(), filter.limit > 3) << *printed;
  }
  EXPECT_NE(list_report(*full, {}, kNow)->find("final transcript (2 turns)"), std::string::npos);
  EXPECT_EQ(transcript_facts(full->meetings.front()).warnings,
            std::vector<std::string>{"skipped 1 unreadable lines in transcript.ndjson"});
}

}  // namespace
}  // namespace tavrin::meeting::query

namespace tavrin::meeting::query {
namespace {

// A row's first lines come from the head of its transcript: a listing load reads no more of the
// file than the head it asks for, so the unreadable tail of a long transcript is never parsed
// (no warning for it) and the meeting's lines stay unread; a head that ends inside a line leaves
// that line out. A transcript that fits is read whole, with its latest end.
TEST_F(Catalogue, ARowReadsOnlyTheHeadOfItsTranscript) {
  const std::string a = catalogue_line("microphone", 0, 900, "alpha");
  const std::string b = catalogue_line("system", 1'000, 1'900, "beta");
  const std::string c = catalogue_line("system", 2'000, 9'000, "gamma");
  // 7 kB of lines that fill any head below, then 240 kB of lines that do not read: a whole read
  // would warn of them.
  std::string tail;
  for (int i = 0; i < 100; ++i) tail += catalogue_line("system", 10'000 + i, 10'500 + i, "more");
  for (int i = 0; i < 20'000; ++i) tail += "{not a line\n";
  struct Case {
    const char* name;
    const char* file;  // under the meeting's folder; none: no transcript at all
    std::string text;
    std::size_t max_bytes;
    std::vector<std::string> texts;
    bool whole;
    std::uint64_t latest_end_ms;
    std::vector<std::string> warnings;
    TranscriptSource source;
  };
  const std::vector<Case> cases = {
      {"fits, out of order, a blank line", "transcript.ndjson", c + b + catalogue_line("system", 500, 600, " ") + a, 16'384,
       {"alpha", "beta"}, true, 9'000, {}, TranscriptSource::final_transcript},
      {"long with an unreadable tail", "transcript.ndjson", a + b + c + tail, 4'096, {"alpha", "beta"}, false, 0, {},
       TranscriptSource::final_transcript},
      {"head ends inside the second line", "transcript.ndjson", a + b + c, a.size() + 10, {"alpha"}, false, 0, {},
       TranscriptSource::final_transcript},
      {"first line longer than the head", "transcript.ndjson", a + b, 10, {}, false, 0, {}, TranscriptSource::final_transcript},
      {"an unreadable line within the head", "transcript.ndjson", a + "{oops\n" + b, 16'384, {"alpha", "beta"}, true, 1'900,
       {"skipped 1 unreadable lines in transcript.ndjson"}, TranscriptSource::final_transcript},
      {"rolling, cut", "transcript.rolling.ndjson", a + b + c + tail, 4'096, {"alpha", "beta"}, false, 0, {},
       TranscriptSource::rolling},
      {"no transcript", nullptr, "", 16'384, {}, true, 0, {}, TranscriptSource::missing},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(meetings());
    const fs::path f = folder("m");
    support::write_file(f / "manifest.json", catalogue_manifest("complete", 1'000, R"(,"duration_ms":9000)"));
    if (test.file) support::write_file(f / test.file, test.text);
    const MeetingCatalogue catalogue(meetings(), nullptr, TranscriptReading::on_use);
    auto loaded = catalogue.load_meetings();
    ASSERT_TRUE(loaded);
    const LoadedMeeting& meeting = only(*loaded);
    const TranscriptHead head = transcript_head(meeting, 2, test.max_bytes);
    std::vector<std::string> texts;
    for (const auto& line : head.lines) texts.push_back(line.text);
    EXPECT_EQ(texts, test.texts);
    EXPECT_EQ(head.whole, test.whole);
    EXPECT_EQ(head.latest_end_ms, test.latest_end_ms);
    EXPECT_EQ(head.facts.warnings, test.warnings);
    EXPECT_EQ(head.facts.source, test.source);
    EXPECT_FALSE(meeting.entries.is_read()) << "the head alone was read";
  }
}

// Lines a meeting holds already are the row's without a read of the file.
TEST_F(Catalogue, ARowOfAMeetingReadWholeTakesItsLines) {
  const fs::path f = folder("m");
  support::write_file(f / "manifest.json", catalogue_manifest("complete"));
  support::write_file(f / "transcript.ndjson", catalogue_line("system", 1'000, 1'900, "beta") + catalogue_line("microphone", 0, 900, "alpha"));
  const MeetingCatalogue catalogue(meetings(), nullptr, TranscriptReading::on_use);
  auto loaded = catalogue.load_meetings();
  ASSERT_TRUE(loaded);
  const LoadedMeeting& meeting = only(*loaded);
  ASSERT_EQ(meeting.entries.size(), 2u);  // read now
  fs::remove(f / "transcript.ndjson");
  const TranscriptHead head = transcript_head(meeting, 1, 10);
  ASSERT_EQ(head.lines.size(), 1u);
  EXPECT_EQ(head.lines[0].text, "alpha");
  EXPECT_TRUE(head.whole);
  EXPECT_EQ(head.latest_end_ms, 1'900u);
}

}  // namespace
}  // namespace tavrin::meeting::query
