#include "meeting/edit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/file.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "meeting/files.hpp"
#include "meeting/lock.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/publish.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::meeting::edit {
namespace {

namespace fs = std::filesystem;

TranscriptEntry line(MeetingSource source, std::uint64_t start, std::uint64_t end, std::string text,
                     std::optional<std::string> speaker = std::nullopt, std::optional<std::string> name = std::nullopt) {
  return {source, start, end, std::move(text), std::move(speaker), std::move(name)};
}
constexpr auto S = MeetingSource::system;
constexpr auto M = MeetingSource::microphone;

TEST(TranscriptEditTest, Operations) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  const std::vector<TranscriptEntry> base{
      line(S, 1'000, 3'000, "See you", "spk_0", "Anna"),
      line(S, 3'500, 4'000, "later", "spk_0"),
      line(M, 4'500, 5'000, "ok", "spk_3"),
      line(S, 6'000, 7'000, "bye", "B"),
  };
  struct Case {
    const char* name;
    TranscriptEdit edit;
    std::variant<std::vector<TranscriptEntry>, std::string> expected;
  };
  auto with = [&](auto change) {
    auto copy = base;
    change(copy);
    return copy;
  };
  const Case cases[] = {
      {"a stale start is refused", EditText{{1, 3'400}, "x"}, std::string("The transcript changed meanwhile; try again")},
      {"an index past the end is refused", DeleteLines{{{4, 0}}}, std::string("The transcript changed meanwhile; try again")},
      {"text is normalised", EditText{{1, 3'500}, "  hello\tworld\n"},
       with([](auto& v) { v[1].text = "hello world"; })},
      {"blank text deletes", EditText{{1, 3'500}, " \t"}, with([](auto& v) { v.erase(v.begin() + 1); })},
      {"a split shares the time by length", SplitLine{{0, 1'000}, "ab", "cd ef"},
       with([](auto& v) {
         v[0].text = "ab";
         v[0].end_ms = 1'571;
         v.insert(v.begin() + 1, line(S, 1'571, 3'000, "cd ef", "spk_0", "Anna"));
       })},
      {"a split with an empty part only sets the text", SplitLine{{0, 1'000}, " ab ", ""},
       with([](auto& v) { v[0].text = "ab"; })},
      {"join takes the client's text and the larger end", JoinPrevious{{1, 3'500}, "tomorrow"},
       with([](auto& v) {
         v[0].text = "See you tomorrow";
         v[0].end_ms = 4'000;
         v.erase(v.begin() + 1);
       })},
      {"the first line has nothing to join", JoinPrevious{{0, 1'000}, "x"},
       std::string("There is no line of this speaker's before it to join")},
      {"another source does not join", JoinPrevious{{2, 4'500}, "x"},
       std::string("There is no line of this speaker's before it to join")},
      {"deleting one line twice removes it once", DeleteLines{{{3, 6'000}, {0, 1'000}, {3, 6'000}}},
       with([](auto& v) {
         v.erase(v.begin() + 3);
         v.erase(v.begin());
       })},
      {"no lines selected", DeleteLines{{}}, std::string("No lines are selected")},
      {"a missing speaker before an empty selection", AssignSpeaker{{"nobody", S}, {}},
       std::string("That speaker is not in this meeting")},
      {"assigning takes the speaker's first name", AssignSpeaker{{"spk_0", S}, {{3, 6'000}}},
       with([](auto& v) {
         v[3].speaker = "spk_0";
         v[3].name = "Anna";
       })},
      {"a name in other case joins that speaker", NameSpeaker{{{2, 4'500}}, "ANNA"},
       with([](auto& v) {
         v[2].source = S;
         v[2].speaker = "spk_0";
         v[2].name = "Anna";
       })},
      {"a new name makes the next added speaker", NameSpeaker{{{2, 4'500}}, " Bob  Lee "},
       with([](auto& v) {
         v[2].speaker = "added_4";
         v[2].name = "Bob Lee";
       })},
      {"an empty name before an empty selection", NameSpeaker{{}, "  "}, std::string("The name is empty")},
      {"merging gives the lines the other speaker and its name", MergeSpeaker{{"B", S}, {"spk_0", S}},
       with([](auto& v) {
         v[3].speaker = "spk_0";
         v[3].name = "Anna";
       })},
      {"merging from a speaker without lines", MergeSpeaker{{"gone", S}, {"spk_0", S}},
       std::string("That speaker is not in this meeting")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = apply_edit(c.edit, base);
    if (std::holds_alternative<std::string>(c.expected)) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), std::get<std::string>(c.expected));
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, std::get<std::vector<TranscriptEntry>>(c.expected));
    }
  }
  const std::vector<TranscriptEntry> undigited{line(S, 0, 1, "a", "x"), line(S, 2, 3, "b", "y4294967295")};
  EXPECT_EQ(apply_edit(NameSpeaker{{{0, 0}}, "Zed"}, undigited)->front().speaker, "added_4294967295");
  EXPECT_EQ(apply_edit(NameSpeaker{{{0, 0}}, "Zed"}, std::vector{undigited[0]})->front().speaker, "added_0");
}

class SavedEditsTest : public ::testing::Test {
 protected:
  SavedEditsTest() {
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
    meetings = dir.path() / "meetings";
    folder = meetings / "e1";
    fs::create_directories(folder);
    manifest.id = "e1";
    manifest.title = "Edits";
    manifest.status = MeetingStatus::complete;
    manifest.created_at_ms = 1'767'605'400'000;
    entries = {line(S, 0, 1'000, "first line", "speaker_0"), line(M, 2'000, 3'000, "second line")};
    EXPECT_TRUE(publish::publish_transcript(folder, manifest, entries));
    PublishServices services;
    services.output_folder = [this] { return dir.path() / "out"; };
    export_meeting(manifest, entries, services);
    EXPECT_TRUE(manifest.export_path);
    EXPECT_TRUE(write_manifest(folder, manifest));
    forget_edits("e1", folder);  // the undo history is process-wide
  }
  std::string read(const fs::path& path) const { return base::file::read_file(path).value_or("<gone>"); }
  std::map<std::string, std::string> all_bytes() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read(e.path());
    out["export"] = read(*manifest.export_path);
    return out;
  }

  support::UiLanguageGuard language;
  support::TempDir dir;
  fs::path meetings;
  fs::path folder;
  MeetingManifest manifest;
  std::vector<TranscriptEntry> entries;
};

TEST_F(SavedEditsTest, AnEditKeepsTheFirstVersionAndUpdatesTheExport) {
  const std::string original = read(folder / "transcript.ndjson");
  ASSERT_TRUE(save_edit_in(meetings, "e1", EditText{{0, 0}, "fixed line"}));
  EXPECT_EQ(read(folder / "transcript.original.ndjson"), original);
  struct stat info{};
  ASSERT_EQ(::stat((folder / "transcript.original.ndjson").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(read(folder / "transcript.md").find("fixed line"), std::string::npos);
  const std::string exported = read(*manifest.export_path);
  EXPECT_NE(exported.find("fixed line"), std::string::npos);
  EXPECT_EQ(exported.find("first line"), std::string::npos);
  EXPECT_NE(read_manifest(folder)->export_sha256, manifest.export_sha256);
  EXPECT_TRUE(can_undo("e1"));

  // A hand-edited export stays as it is.
  { std::ofstream(*manifest.export_path, std::ios::app) << "my own note\n"; }
  const std::string by_hand = read(*manifest.export_path);
  base::log::Capture log;
  ASSERT_TRUE(save_edit_in(meetings, "e1", EditText{{1, 2'000}, "changed again"}));
  EXPECT_EQ(read(*manifest.export_path), by_hand);
  EXPECT_EQ(log.find("the exported Markdown's transcript was changed by hand; left as it is").size(), 1u);

  ASSERT_TRUE(revert_edits_in(meetings, "e1"));
  EXPECT_EQ(read(folder / "transcript.ndjson"), original);
  EXPECT_FALSE(has_kept_original(folder));
  EXPECT_FALSE(can_undo("e1"));
  auto again = revert_edits_in(meetings, "e1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "This transcript has no edits to revert");
}

// Naming a speaker rewrites the export's turn headers: the new name is in, its digest is stored,
// and a hand-edited export still takes the name while its digest stays as the app wrote it.
TEST_F(SavedEditsTest, NamingASpeakerRefreshesTheExport) {
  std::vector<TranscriptEntry> named = entries;
  named[0].name = "Anna Tamm";
  ASSERT_TRUE(publish::publish_transcript(folder, manifest, named));
  ASSERT_TRUE(refresh_export_after_naming(folder, manifest, entries, named));
  const std::string exported = read(*manifest.export_path);
  EXPECT_NE(exported.find("Anna Tamm"), std::string::npos);
  EXPECT_NE(read_manifest(folder)->export_sha256, manifest.export_sha256);

  { std::ofstream(*manifest.export_path, std::ios::app) << "my own note\n"; }
  const std::string by_hand = read(*manifest.export_path);
  std::vector<TranscriptEntry> renamed = named;
  renamed[0].name = "Anna T.";
  const auto digest = read_manifest(folder)->export_sha256;
  ASSERT_TRUE(refresh_export_after_naming(folder, read_manifest(folder).value(), named, renamed));
  std::string expected = by_hand;
  expected.replace(expected.find("**Anna Tamm**"), 13, "**Anna T.**");
  EXPECT_EQ(read(*manifest.export_path), expected);
  EXPECT_EQ(read_manifest(folder)->export_sha256, digest);
}

TEST_F(SavedEditsTest, ThirtyStepsCanBeUndone) {
  const std::string original = read(folder / "transcript.ndjson");
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(save_edit_in(meetings, "e1", EditText{{0, 0}, "edit " + std::to_string(i)}));
  for (int i = 0; i < 30; ++i) ASSERT_EQ(undo_edit_in(meetings, "e1"), true) << i;
  EXPECT_EQ(undo_edit_in(meetings, "e1"), false);
  EXPECT_EQ(read(folder / "transcript.original.ndjson"), original);
  EXPECT_EQ(read_transcript_entries(folder / "transcript.ndjson")->front().text, "edit 0");

  // One edit and one undo bring the first version back and drop the kept copy.
  ASSERT_TRUE(revert_edits_in(meetings, "e1"));
  ASSERT_TRUE(save_edit_in(meetings, "e1", EditText{{0, 0}, "once"}));
  ASSERT_EQ(undo_edit_in(meetings, "e1"), true);
  EXPECT_EQ(read(folder / "transcript.ndjson"), original);
  EXPECT_FALSE(has_kept_original(folder));
}

TEST_F(SavedEditsTest, RefusedEditsChangeNoFile) {
  const auto before = all_bytes();
  struct Case {
    const char* name;
    std::string id;
    TranscriptEdit edit;
    std::string message;
  };
  const Case cases[] = {
      {"a stale line", "e1", EditText{{1, 1'999}, "x"}, "The transcript changed meanwhile; try again"},
      {"an id outside the meetings folder", "../x", EditText{{0, 0}, "x"}, "No meeting with id ../x"},
      {"an edit that changes nothing", "e1", EditText{{0, 0}, " first  line "}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = save_edit_in(meetings, c.id, c.edit);
    EXPECT_EQ(got ? std::string() : got.error().message(), c.message);
    EXPECT_EQ(all_bytes(), before);
  }
  EXPECT_FALSE(can_undo("e1"));

  manifest.status = MeetingStatus::interrupted;
  ASSERT_TRUE(write_manifest(folder, manifest));
  auto got = save_edit_in(meetings, "e1", EditText{{0, 0}, "x"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Speakers can be named once the meeting's transcript is ready");
}


class NamingTest : public SavedEditsTest {
 protected:
  NamingTest() {
    entries = {line(S, 0, 1'000, "hello", "SPEAKER_00"), line(S, 2'000, 3'000, "me again", "SPEAKER_00"),
               line(S, 4'000, 5'000, "another", "SPEAKER_01"), line(M, 6'000, 7'000, "mine")};
    EXPECT_TRUE(publish::publish_transcript(folder, manifest, entries));
  }
  static roster::Member member(const char* label) {
    roster::Member m;
    m.speaker = label;
    return m;
  }
  std::vector<TranscriptEntry> lines() const { return read_transcript_entries(folder / "transcript.ndjson").value(); }
  fs::file_time_type mtime(const char* name) const { return fs::last_write_time(folder / name); }
};

// The name goes onto every line of the speaker, normalised; the member forgets what recognition
// decided, and a member kept only by that goes while one with a print stays.
TEST_F(NamingTest, NamesEveryLineAndClearsRecognition) {
  roster::Roster kept;
  roster::Member recognised = member("SPEAKER_00");
  recognised.recognized = roster::Recognized{"abc", 0.9F, roster::Decision::absolute, roster::Evidence::voice};
  recognised.conflict = roster::IdentityConflict{"A", "B", std::nullopt};
  kept.speakers.push_back(recognised);
  roster::Member printed = member("SPEAKER_01");
  printed.voiceprint = true;
  printed.recognized = recognised.recognized;
  kept.speakers.push_back(printed);
  ASSERT_TRUE(roster::write_roster(folder, kept));

  ASSERT_TRUE(name_speaker_in(meetings, "e1", {"SPEAKER_00", S}, "  Ilo   Varm "));
  const auto named = lines();
  EXPECT_EQ(named[0].name, "Ilo Varm");
  EXPECT_EQ(named[1].name, "Ilo Varm");
  EXPECT_EQ(named[2].name, std::nullopt);
  EXPECT_NE(read(folder / "transcript.md").find("Ilo Varm"), std::string::npos);
  EXPECT_NE(read(*manifest.export_path).find("Ilo Varm"), std::string::npos);
  auto after = roster::read_roster(folder);
  ASSERT_EQ(after.speakers.size(), 1u);
  EXPECT_EQ(after.speakers[0].speaker, "SPEAKER_01");
  EXPECT_TRUE(after.speakers[0].recognized) << "another speaker's recognition stays";

  // Naming SPEAKER_01 clears its recognition but keeps the member for its print.
  ASSERT_TRUE(name_speaker_in(meetings, "e1", {"SPEAKER_01", S}, "Oru"));
  after = roster::read_roster(folder);
  ASSERT_EQ(after.speakers.size(), 1u);
  EXPECT_FALSE(after.speakers[0].recognized);
  EXPECT_TRUE(after.speakers[0].voiceprint);

  // The lines of a track without a label are that track's one speaker; taking the name away works.
  ASSERT_TRUE(name_speaker_in(meetings, "e1", {std::nullopt, M}, "Me Myself"));
  EXPECT_EQ(lines()[3].name, "Me Myself");
  ASSERT_TRUE(name_speaker_in(meetings, "e1", {"", M}, std::nullopt));
  EXPECT_EQ(lines()[3].name, std::nullopt);
}

// The same name again still clears a recognition but publishes nothing.
TEST_F(NamingTest, TheSameNameAgainRewritesOnlyTheRoster) {
  ASSERT_TRUE(name_speaker_in(meetings, "e1", {"SPEAKER_00", S}, "Ilo Varm"));
  roster::Roster kept;
  roster::Member recognised = member("SPEAKER_00");
  recognised.faceprint = true;
  recognised.recognized = roster::Recognized{"abc", 0.9F, roster::Decision::relative, std::nullopt};
  kept.speakers.push_back(recognised);
  ASSERT_TRUE(roster::write_roster(folder, kept));
  const auto ndjson = mtime("transcript.ndjson");
  const auto md = mtime("transcript.md");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(name_speaker_in(meetings, "e1", {"SPEAKER_00", S}, " Ilo Varm"));
  EXPECT_EQ(mtime("transcript.ndjson"), ndjson);
  EXPECT_EQ(mtime("transcript.md"), md);
  EXPECT_FALSE(roster::read_roster(folder).speakers.at(0).recognized);
}

TEST_F(NamingTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    SpeakerKey speaker;
    std::optional<std::string> name_given;
    const char* message;
  };
  const Case cases[] = {
      {"an unknown label", {"SPEAKER_07", S}, "Ilo", "That speaker is not in this meeting"},
      {"a label of the other track", {"SPEAKER_00", M}, "Ilo", "That speaker is not in this meeting"},
      {"the unlabelled speaker of a track whose lines all carry labels", {std::nullopt, S}, "Ilo",
       "That speaker is not in this meeting"},
      {"only spaces", {"SPEAKER_00", S}, "  \t ", "The name is empty"},
  };
  const auto before = all_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = name_speaker_in(meetings, "e1", c.speaker, c.name_given);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(all_bytes(), before);
  }
}

// Until the transcript is ready (still recording, or a process holds the recording lock) no
// speaker is named and no line edited.
TEST_F(NamingTest, WaitsForTheTranscript) {
  const auto before = all_bytes();
  {
    auto held = lock_meeting(folder);
    ASSERT_TRUE(held);
    auto got = name_speaker_in(meetings, "e1", {"SPEAKER_00", S}, "Ilo");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Speakers can be named once the meeting's transcript is ready");
  }
  std::filesystem::remove(folder / "active.lock");
  EXPECT_EQ(all_bytes(), before);
  manifest.status = MeetingStatus::recording;
  ASSERT_TRUE(write_manifest(folder, manifest));
  for (bool edit : {false, true}) {
    auto got = edit ? save_edit_in(meetings, "e1", EditText{{0, 0}, "x"}) : name_speaker_in(meetings, "e1", {"SPEAKER_00", S}, "Ilo");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Speakers can be named once the meeting's transcript is ready");
  }
}

// Names already published when the export cannot follow: the error says so, with its cause.
TEST_F(NamingTest, AnExportThatCannotBeUpdated) {
  fs::remove(*manifest.export_path);
  fs::create_directory(*manifest.export_path);
  auto got = name_speaker_in(meetings, "e1", {"SPEAKER_00", S}, "Ilo");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Named, but the Markdown file was not updated");
  EXPECT_FALSE(got.error().alternate().empty());
  EXPECT_EQ(lines()[0].name, "Ilo");
}

// Transcript edits hold the roster's lock: one waits while another holder has it.
TEST_F(NamingTest, EditsWaitForTheRosterLock) {
  std::unique_lock held(roster::ROSTER_LOCK);
  auto edit = std::async(std::launch::async, [this] { return save_edit_in(meetings, "e1", EditText{{0, 0}, "changed"}).has_value(); });
  EXPECT_EQ(edit.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(lines()[0].text, "hello");
  held.unlock();
  EXPECT_TRUE(edit.get());
  EXPECT_EQ(lines()[0].text, "changed");
}

}  // namespace
}  // namespace tavrin::meeting::edit
