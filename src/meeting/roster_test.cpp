#include "meeting/roster.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "support/json_words.hpp"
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

}  // namespace
}  // namespace tavrin::meeting::roster
