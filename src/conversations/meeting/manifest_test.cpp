#include <sys/stat.h>

#include <gtest/gtest.h>

#include "durable/durable.hpp"
#include "meeting/manifest.hpp"
#include "meeting/record.hpp"
#include "meeting/titles.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"
#include "support/tree_paths.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCreated = 1767621900000;  // 2026-01-05 14:05 UTC

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::string minimal(const std::string& extra = "") {
  return R"({"schema_version":1,"id":"m","title":"T","status":"complete","created_at_ms":5,)"
         R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
         R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0})" +
         extra + "}";
}

TEST(MeetingManifest, NewManifestMatchesTheGoldenBytes) {
  support::ScopedTimeZone tz("UTC");
  support::TempDir temp;
  const fs::path folder = temp / "1767621900000-4242";
  fs::create_directory(folder);
  ASSERT_TRUE(restrict_permissions(folder, true).has_value());
  StartRequest request;
  request.app = "Zoom";
  const auto manifest = first_manifest(request, "1767621900000-4242", kCreated, false, false);
  ASSERT_TRUE(write_manifest(folder, manifest).has_value());
  EXPECT_EQ(support::read_file(folder / "manifest.json"),
            support::read_file(support::in_tree("src/conversations/meeting/testdata/new_manifest.json")));
  EXPECT_EQ(mode_of(folder / "manifest.json"), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"manifest.json"});  // no temporary file left

  // In person: "kind" is written; a second save of the same record gives the same bytes.
  request.in_person = true;
  const auto in_person = first_manifest(request, "x", kCreated, true, true);
  const auto text = manifest_text(in_person).value();
  EXPECT_NE(text.find(R"("kind": "in_person")"), std::string::npos);
  EXPECT_NE(text.find(R"("title_source": "default")"), std::string::npos);
  EXPECT_NE(text.find(R"("live_transcript_off": true)"), std::string::npos);
  EXPECT_EQ(text.find("vision_unused"), std::string::npos);
  EXPECT_EQ(manifest_text(parse_manifest(text).value()).value(), text);
  auto without_vision = in_person;
  without_vision.vision_unused = VisionUnused::models_not_ready;
  const auto written = manifest_text(without_vision).value();
  EXPECT_NE(written.find(R"("vision_unused": "models_not_ready")"), std::string::npos);
  EXPECT_EQ(parse_manifest(written).value(), without_vision);
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
}

TEST(MeetingManifest, ExtraKeysAndCallKindReadAndAreGoneAfterTheNextSave) {
  support::TempDir temp;
  support::write_file(temp / "manifest.json", minimal(R"(,"kind":"call","from_the_future":{"a":[1,2]})"));
  auto manifest = read_manifest(temp.path());
  ASSERT_TRUE(manifest.has_value()) << manifest.error().alternate();
  EXPECT_EQ(manifest->kind, MeetingKind::call);
  ASSERT_TRUE(write_manifest(temp.path(), *manifest).has_value());
  const auto saved = support::read_file(temp / "manifest.json");
  EXPECT_EQ(saved.find("from_the_future"), std::string::npos);
  EXPECT_EQ(saved.find("\"kind\""), std::string::npos);
}

TEST(MeetingManifest, UndecodableManifestsFailAndLeaveTheFile) {
  struct Case {
    const char* name;
    std::string text;
    const char* cause;  // part of the decoder's message
  };
  const std::string track = R"({"file":"system.wav","samples":0,"dropped_packets":0})";
  const Case cases[] = {
      {"status missing",
       R"({"schema_version":1,"id":"m","title":"T","created_at_ms":5,"system":)" + track + R"(,"microphone":)" + track + "}",
       "status"},
      {"a key given twice", minimal(R"(,"error":"a","error":"b")"), "duplicate field"},
      {"system missing",
       R"({"schema_version":1,"id":"m","title":"T","status":"complete","created_at_ms":5,"microphone":)" + track + "}",
       "system"},
      {"samples missing in a track",
       R"({"schema_version":1,"id":"m","title":"T","status":"complete","created_at_ms":5,"system":{"file":"s","dropped_packets":0},"microphone":)" +
           track + "}",
       "samples"},
      {"unknown status", minimal().replace(minimal().find("complete"), 8, "paused"), "paused"},
      {"schema_version beyond 8 bits", minimal().replace(minimal().find(":1,"), 3, ":256,"), ""},
      {"negative created_at_ms", minimal().replace(minimal().find(":5,"), 3, ":-5,"), ""},
      {"null for a field with a default", minimal(R"(,"echo_suppressed_utterances":null)"), ""},
      {"trailing data", minimal() + "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir temp;
    support::write_file(temp / "manifest.json", c.text);
    const auto manifest = read_manifest(temp.path());
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().message(), "could not decode meeting manifest");
    ASSERT_FALSE(manifest.error().causes().empty());
    EXPECT_NE(manifest.error().causes().front().find(c.cause), std::string::npos) << manifest.error().alternate();
    EXPECT_EQ(support::read_file(temp / "manifest.json"), c.text);
  }
}

TEST(MeetingManifest, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const MeetingManifest&)> check;
  };
  const Case cases[] = {
      {"defaults when optional keys are missing", minimal(),
       [](const MeetingManifest& m) {
         EXPECT_EQ(m.kind, MeetingKind::call);
         EXPECT_TRUE(m.chapters.empty());
         EXPECT_FALSE(m.stored_title_source.has_value());
         EXPECT_EQ(m.echo_suppressed_utterances, 0u);
         EXPECT_FALSE(m.live_transcript_off);
         EXPECT_FALSE(m.ended_at_ms.has_value());
         EXPECT_FALSE(m.vision_unused.has_value());
       }},
      {"null optionals read as absent", minimal(R"(,"ended_at_ms":null,"error":null,"app":null)"),
       [](const MeetingManifest& m) {
         EXPECT_FALSE(m.ended_at_ms.has_value());
         EXPECT_FALSE(m.error.has_value());
       }},
      {"keys in another order with whitespace",
       "{ \"status\" : \"failed\",\n\t\"created_at_ms\":7, \"id\":\"m\", \"title\":\"T\", \"schema_version\":3,"
       " \"microphone\":{\"dropped_packets\":2,\"samples\":9,\"file\":\"microphone.wav\"},"
       " \"system\":{\"file\":\"system.wav\",\"samples\":0,\"dropped_packets\":0,\"gaps\":[{\"start_ms\":1,\"duration_ms\":1200}]} }",
       [](const MeetingManifest& m) {
         EXPECT_EQ(m.status, MeetingStatus::failed);
         EXPECT_EQ(m.schema_version, 3);
         EXPECT_EQ(m.microphone.samples, 9u);
         EXPECT_EQ(m.microphone.dropped_packets, 2u);
         ASSERT_EQ(m.system.gaps.size(), 1u);
         EXPECT_EQ(m.system.gaps[0].duration_ms, 1200u);
       }},
      {"every enumeration",
       minimal(R"(,"kind":"in_person","title_source":"calendar","calendar":{"title":"Sync"},)"
               R"("chapters":[{"title":"A","start_ms":0}],"vision_unused":"models_not_loaded")"),
       [](const MeetingManifest& m) {
         EXPECT_EQ(m.kind, MeetingKind::in_person);
         EXPECT_EQ(m.vision_unused, VisionUnused::models_not_loaded);
         EXPECT_EQ(m.stored_title_source, TitleSource::calendar);
         ASSERT_TRUE(m.calendar.has_value());
         EXPECT_TRUE(m.calendar->attendees.empty());
         ASSERT_EQ(m.chapters.size(), 1u);
         EXPECT_EQ(m.chapters[0].summary, "");
       }},
      {"signed presentation times", minimal().replace(minimal().find(R"("file":"system.wav")"), 19,
                                                      R"("file":"system.wav","first_pts_us":-9223372036854775808)"),
       [](const MeetingManifest& m) { EXPECT_EQ(m.system.first_pts_us, INT64_MIN); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_manifest(c.text);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().alternate();
    c.check(*manifest);
  }
}

TEST(MeetingManifest, ExportPathThatIsNotUtf8FailsAndKeepsTheOldFile) {
  support::TempDir temp;
  support::write_file(temp / "manifest.json", minimal());
  auto manifest = read_manifest(temp.path()).value();
  manifest.export_path = "/tmp/\xff.md";
  const auto written = write_manifest(temp.path(), manifest);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(support::read_file(temp / "manifest.json"), minimal());
}

// Ids come from other programs: only a plain folder name under the meetings folder is one.
TEST(MeetingFolder, RefusesIdsThatAreNotAPlainFolderName) {
  support::TempDir temp;
  support::ScopedEnv data("TAVRIN_APPLICATION_SUPPORT_DIR", temp.path().string());
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                               std::string("a/b"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(id);
    const auto folder = meeting_folder(id);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message().rfind("No meeting with id ", 0), 0u);
  }
  EXPECT_EQ(meeting_folder("1-2").value(), temp / "meetings" / "1-2");
}

}  // namespace
}  // namespace tavrin::meeting
