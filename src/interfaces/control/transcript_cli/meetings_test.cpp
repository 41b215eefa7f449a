#include "control/transcript_cli/meetings.hpp"

#include <gtest/gtest.h>

#include "meeting/lock.hpp"
#include "support/nlohmann_json.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace tavrin::control::transcript_cli {
namespace {

namespace fs = std::filesystem;
namespace mc = cli::meetings_command;

constexpr std::uint64_t kMeetingsNow = 1'767'621'900'000;

class OfflineMeetings : public ::testing::Test {
 protected:
  void SetUp() override {
    meeting("done", kMeetingsNow - 600'000, meeting::MeetingStatus::complete, "Budget review",
            R"({"source":"microphone","start_ms":1500,"end_ms":4000,"text":"Hello"})"
            "\n"
            R"({"source":"system","start_ms":70000,"end_ms":72000,"text":"a < b & c","name":"R&D"})"
            "\n");
    meeting("live", kMeetingsNow - 90'000, meeting::MeetingStatus::recording, "Standup", "");
    fs::create_directories(meetings() / "broken");
    support::write_file(meetings() / "broken" / "manifest.json", "{");
  }
  void meeting(const std::string& id, std::uint64_t created, meeting::MeetingStatus status, const std::string& title,
               const std::string& lines) {
    fs::create_directories(meetings() / id);
    meeting::MeetingManifest m;
    m.id = id;
    m.created_at_ms = created;
    m.status = status;
    m.title = title;
    support::write_file(meetings() / id / "manifest.json", *meeting::manifest_text(m));
    if (!lines.empty()) support::write_file(meetings() / id / "transcript.ndjson", lines);
  }
  fs::path meetings() const { return dir_.path() / "meetings"; }
  base::Result<std::string> run(cli::MeetingsCommand command) const {
    MeetingsEnvironment env{[this]() -> base::Result<fs::path> { return dir_.path(); }, [] { return kMeetingsNow; },
                            [this] { return subtitles_; }, import_};
    auto out = meetings_output(command, env);
    if (!out) return std::unexpected(std::move(out).error());
    return std::move(out->text);
  }
  static mc::Show show(std::string id) {
    mc::Show s;
    s.id = std::move(id);
    return s;
  }
  support::TempDir dir_;
  support::ScopedTimeZone tz_{"UTC"};
  bool subtitles_ = true;
  std::function<base::Result<meeting::import::ImportOutcome>(const meeting::import::ImportRequest&)> import_;
};

TEST_F(OfflineMeetings, ListJsonSortsKeysAndSetsAsideTheBrokenFolder) {
  auto held = meeting::lock_meeting(meetings() / "live");
  ASSERT_TRUE(held);
  mc::List list;
  list.json = true;
  const auto out = run(list);
  ASSERT_TRUE(out) << out.error().alternate();
  const auto json = nlohmann::ordered_json::parse(*out);
  ASSERT_EQ(json["meetings"].size(), 2U);
  const auto& live = json["meetings"][0];
  EXPECT_EQ(live["id"], "live");
  EXPECT_EQ(live["duration_ms"], 90'000);
  EXPECT_EQ(live["in_progress"], true);
  EXPECT_EQ(live["status"], "recording");
  EXPECT_EQ(json["meetings"][1]["duration_ms"], 72'000);  // the last line's end
  EXPECT_EQ(json["meetings"][1]["transcript_source"], "final");
  EXPECT_EQ(json["skipped"][0]["id"], "broken");
  EXPECT_EQ(live.begin().key(), "application");
  EXPECT_TRUE(live["application"].is_null()) << "a meeting without an app";
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"meetings", "skipped", "truncated", "version"}));
  list.limit = 1;
  EXPECT_NE(run(list)->find("\"truncated\": true"), std::string::npos);
  // Once nobody records it, it shows as cut short, as the app would list it; the file keeps its word.
  held->reset();
  const auto after = nlohmann::ordered_json::parse(run(list).value());
  EXPECT_EQ(after["meetings"][0]["status"], "interrupted");
  EXPECT_EQ(after["meetings"][0]["in_progress"], false);
  EXPECT_NE(support::read_file(meetings() / "live" / "manifest.json").find("\"recording\""), std::string::npos);
}

// The listing and its JSON form keep the same meetings for a time bound: a meeting stays while it
// ends at or after `since`, and goes when it starts at or after `until`.
TEST_F(OfflineMeetings, ListAndItsJsonKeepTheSameMeetingsForABound) {
  // "done" runs from 600 s before now to 528 s before now (its last line's end); "live" starts 90 s
  // before now and holds no line.
  const auto at = [](std::uint64_t before_now) { return std::to_string(kMeetingsNow - before_now); };
  struct Case {
    std::optional<std::string> since, until;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"  ", std::nullopt, {"live", "done"}},
      {at(599'000), std::nullopt, {"live", "done"}},  // after its start, before its end
      {at(528'000), std::nullopt, {"live", "done"}},  // at its end
      {at(527'999), std::nullopt, {"live"}},
      {std::nullopt, at(90'000), {"done"}},  // at the live meeting's start
      {at(527'999), at(89'999), {"live"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since.value_or("-") + " until " + c.until.value_or("-"));
    mc::List list;
    list.since = c.since;
    list.until = c.until;
    const std::string text = run(list).value_or("");
    std::vector<std::string> listed;
    for (std::size_t p = text.find("\n- "); p != std::string::npos; p = text.find("\n- ", p + 1)) {
      listed.push_back(text.substr(p + 3, text.find(' ', p + 3) - p - 3));
    }
    listed.pop_back();  // the skipped folder's line
    EXPECT_EQ(listed, c.ids) << text;
    list.json = true;
    const auto json = nlohmann::ordered_json::parse(run(list).value_or("{}"));
    std::vector<std::string> in_json;
    for (const auto& m : json["meetings"]) in_json.push_back(m["id"]);
    EXPECT_EQ(in_json, c.ids);
  }
}

TEST_F(OfflineMeetings, ShowPicksTheMeetingAndTheFormat) {
  mc::Show json = show("done");
  json.json = true;
  json.from = "1:00";
  {
    const auto out = run(json);
    ASSERT_TRUE(out) << out.error().alternate();
    const auto parsed = nlohmann::ordered_json::parse(*out);
    EXPECT_EQ(parsed["meeting"]["id"], "done");
    EXPECT_EQ(parsed["entries"].size(), 1U);  // the line that ends before 1:00 is left out
    EXPECT_EQ(parsed["range"]["from_ms"], 60'000);
    EXPECT_TRUE(parsed["range"]["to_ms"].is_null());
    EXPECT_TRUE(parsed["notes"].is_null());
    EXPECT_FALSE(parsed.contains("chapters"));
  }
  mc::Show vtt = show("do");
  vtt.vtt = true;
  vtt.speaker = "them";
  EXPECT_EQ(run(vtt).value_or(""), "WEBVTT\n\n00:01:10.000 --> 00:01:12.000\n<v R&amp;D>a &lt; b &amp; c\n\n");

  struct Failure {
    mc::Show show;
    bool subtitles;
    std::string report;
  };
  mc::Show srt = show("nosuch");
  srt.srt = true;
  const Failure failures[] = {
      {show("nosuch"), true, "No meeting with id nosuch. Use list_meetings to find meeting ids."},
      {srt, false,
       "Subtitle export is a Labs feature and is off. Turn it on with `tavrin labs on subtitle-export` or in Settings "
       "› Labs."},
  };
  for (const Failure& f : failures) {
    subtitles_ = f.subtitles;
    const auto out = run(f.show);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().alternate(), f.report);
  }
  fs::remove_all(meetings());
  EXPECT_EQ(run(show("latest")).error().alternate(), "No meetings found.");
}

TEST_F(OfflineMeetings, ChaptersAndImport) {
  mc::Chapters chapters{"done", true};
  const auto out = run(chapters);
  ASSERT_TRUE(out) << out.error().alternate();
  const auto parsed = nlohmann::ordered_json::parse(*out);
  EXPECT_TRUE(parsed["chapters"].is_array() && parsed["chapters"].empty());
  EXPECT_EQ(parsed["refined"], false);

  meeting::import::ImportRequest seen;
  import_ = [&](const meeting::import::ImportRequest& r) -> base::Result<meeting::import::ImportOutcome> {
    seen = r;
    return meeting::import::ImportOutcome{"imp", "Talk", 5'000, 0, std::nullopt};
  };
  mc::Import imp;
  imp.file = "talk.wav";
  imp.attendees = {" Ann ", "", "Bob"};
  imp.no_vision = true;
  EXPECT_EQ(run(imp).value_or(""), "Imported imp (Talk)\n");
  EXPECT_EQ(seen.attendees, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_FALSE(seen.vision);
  imp.json = true;
  EXPECT_EQ(run(imp).value_or(""),
            "{\n  \"duration_ms\": 5000,\n  \"id\": \"imp\",\n  \"title\": \"Talk\",\n  \"version\": 1,\n"
            "  \"vision_frames\": 0,\n  \"vision_warning\": null\n}\n");
}

TEST_F(OfflineMeetings, SearchRowsRoundTheScoreAndStopAtTheLimit) {
  const auto loaded = meeting::query::load_meetings(meetings());
  ASSERT_TRUE(loaded);
  const auto& done = *meeting::query::find_meeting(*loaded, "done").value();
  const meeting::query::SearchHit hits[] = {{&done, 1, 70'000, 72'000, 0.125F, "a", std::nullopt},
                                            {&done, 0, std::nullopt, std::nullopt, std::nullopt, "b", std::nullopt},
                                            {&done, 0, 0, 1, 9.0F, "c", std::nullopt}};
  const auto rows = search_rows(hits, 2);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].score, 0.13F);
  EXPECT_EQ(rows[0].start_ms, 70'000U);
  EXPECT_EQ(rows[0].title, "Budget review");
  EXPECT_EQ(rows[1].score, std::nullopt);
  EXPECT_EQ(rows[1].snippet, "b");

  mc::Search search;
  search.query = "hello";
  const auto report = run(search);
  ASSERT_TRUE(report) << report.error().alternate();
  EXPECT_TRUE(report->starts_with("1 matching passages for hello (stemmed, fuzzy; quote words for exact phrases) in ")) << *report;
  search.query = "--";
  EXPECT_EQ(run(search).error().alternate(), "The search query has no words.");
}

}  // namespace
}  // namespace tavrin::control::transcript_cli

namespace tavrin::control::transcript_cli {
namespace {

// A title from a meeting folder is text for the terminal only once its control characters are
// escaped; the JSON forms carry it whole.
TEST_F(OfflineMeetings, TitlesReachTheTerminalEscaped) {
  struct Row {
    const char* name;
    std::string title;
    std::string printed;
  };
  const Row rows[] = {
      {"escape sequence", "Wipe\x1b[2J", "Wipe\\u{1b}[2J"},
      {"NUL", std::string("Nul\0x", 5), "Nul\\0x"},
      {"carriage return", "Over\rwritten", "Over\\rwritten"},
      {"line feed", "Two\nlines", "Two\\nlines"},
      {"right-to-left override", "Invoice \u202Efdp.exe", "Invoice \\u{202e}fdp.exe"},
  };
  for (const Row& row : rows) {
    fs::remove_all(meetings());
    meeting("m", kMeetingsNow - 60'000, meeting::MeetingStatus::complete, row.title,
            R"({"source":"microphone","start_ms":0,"end_ms":900,"text":"Hi","name":"Ana\u001b[31m"})" "\n");
    const std::string list = run(mc::List{}).value();
    EXPECT_NE(list.find("\"" + row.printed + "\""), std::string::npos) << row.name << "\n" << list;
    const std::string shown = run(show("m")).value();
    EXPECT_NE(shown.find("# " + row.printed + "\n"), std::string::npos) << row.name << "\n" << shown;
    EXPECT_NE(shown.find("\\u{1b}"), std::string::npos) << row.name << ": the speaker's name\n" << shown;
    for (const std::string& text : {list, shown}) {
      EXPECT_EQ(text.find_first_of(std::string("\x1b\r\0", 3)), std::string::npos) << row.name;
      EXPECT_EQ(text.find("\u202E"), std::string::npos) << row.name;
    }
    mc::List json_list;
    json_list.json = true;
    const std::string json = run(json_list).value();
    EXPECT_EQ(json.find_first_of(std::string("\x1b\r\0", 3)), std::string::npos) << row.name;
    EXPECT_EQ(nlohmann::json::parse(json)["meetings"][0]["title"], row.title) << row.name;
  }
}

TEST_F(OfflineMeetings, AFailedMeetingSaysWhy) {
  fs::create_directories(meetings() / "failed");
  meeting::MeetingManifest m;
  m.id = "failed";
  m.created_at_ms = kMeetingsNow - 30'000;
  m.status = meeting::MeetingStatus::failed;
  m.title = "Call";
  m.error = "Couldn't reach 127.0.0.1: the connection failed";
  support::write_file(meetings() / "failed" / "manifest.json", *meeting::manifest_text(m));

  const std::string list = run(mc::List{}).value();
  EXPECT_NE(list.find("failed · no transcript (0 turns) · participants: You, Them · notes: no\n"
                      "  error: Couldn't reach 127.0.0.1: the connection failed\n"),
            std::string::npos)
      << list;
  EXPECT_NE(run(show("failed")).value().find("- Status: failed · no transcript\n"
                                             "- Error: Couldn't reach 127.0.0.1: the connection failed\n"),
            std::string::npos);
  mc::List json_list;
  json_list.json = true;
  mc::Show json_show = show("failed");
  json_show.json = true;
  const auto listed = nlohmann::json::parse(run(json_list).value());
  EXPECT_EQ(listed["meetings"][0]["error"], "Couldn't reach 127.0.0.1: the connection failed");
  EXPECT_TRUE(listed["meetings"][1]["error"].is_null());  // a meeting that did not fail
  EXPECT_EQ(nlohmann::json::parse(run(json_show).value())["meeting"]["error"],
            "Couldn't reach 127.0.0.1: the connection failed");
}

// A notes job that failed shows in `meetings show` with its reason, as on the meeting's page in
// the window; once notes are stored the failure is history and says nothing.
TEST_F(OfflineMeetings, AFailedNotesJobSaysWhy) {
  fs::create_directories(meetings() / "done");
  meeting::MeetingManifest m;
  m.id = "done";
  m.created_at_ms = kMeetingsNow - 30'000;
  m.status = meeting::MeetingStatus::complete;
  m.title = "Call";
  m.notes_error = "the agent's adapter could not start\nnpx: not found";
  support::write_file(meetings() / "done" / "manifest.json", *meeting::manifest_text(m));
  const std::string shown = run(show("done")).value();
  EXPECT_NE(shown.find("- Notes: could not be written: the agent's adapter could not start\\nnpx: not found\n"),
            std::string::npos)
      << shown;

  m.notes = meeting::notes::MeetingNotes{};
  m.notes->title = "Weekly call";
  m.notes->summary = "We agreed.";
  support::write_file(meetings() / "done" / "manifest.json", *meeting::manifest_text(m));
  EXPECT_EQ(run(show("done")).value().find("- Notes: could not be written"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::control::transcript_cli
