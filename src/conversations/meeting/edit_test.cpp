#include "meeting/edit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "meeting/files.hpp"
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

}  // namespace
}  // namespace tavrin::meeting::edit
