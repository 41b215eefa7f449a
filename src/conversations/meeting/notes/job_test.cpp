// The notes job over real meeting folders: the scripted on-device model (TAVRIN_MODEL_FIXTURE)
// with its call log, the manifest and exported Markdown as written, the failures it records, and
// the cloud service's road.

#include "meeting/notes/job.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json_value.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"
#include "meeting/notes/markdown.hpp"
#include "model_bridge.h"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::meeting::notes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Value;

TranscriptEntry spoken(MeetingSource source, std::uint64_t start_ms, std::string text) {
  return {source, start_ms, start_ms + 2000, std::move(text), std::nullopt, std::nullopt};
}

// One meeting folder "m1" under a meetings folder, with the scripted model beside it.
struct Harness {
  support::TempDir dir;
  std::optional<support::ScopedEnv> fixture;
  NotesEnv env;
  support::UiLanguageGuard language;

  Harness() {
    desktop::i18n::UI_LANGUAGE = desktop::i18n::UiLanguage::english;
    fs::create_directories(folder());
    env.meetings = [this] { return base::Result<fs::path>(dir / "meetings"); };
    env.writers = generator::app_writers();
    env.writers.availability = [] { return WriterAvailability{std::nullopt, kOnDeviceWriter}; };
    env.model_context = &tavrin_apple_intelligence_context_size;
    env.your_name = [] { return std::optional<std::string>(); };
    env.labs_mask = [] { return std::uint64_t{1}; };
    env.vocabulary = [] { return std::vector<std::string>{}; };
    env.cloud = [](const MeetingManifest&, std::span<const TranscriptEntry>) -> base::Result<MeetingNotes> {
      return std::unexpected(base::Report("no cloud in this test"));
    };
    env.quiet = QuietWatch{[] { return false; }, &base::steady_clock()};
    manifest.id = "m1";
    manifest.title = "Standup";
    manifest.status = MeetingStatus::complete;
    manifest.stored_title_source = TitleSource::default_title;
    manifest.export_path = (dir / "Standup.md").string();
  }
  fs::path folder() const { return dir / "meetings" / "m1"; }
  void script(const std::string& notes_answers, std::int32_t availability = 0) {
    Value script = Value::parse(R"({"context_size": 4096, "notes": )" + notes_answers + "}");
    script["availability"] = availability;
    script["log"] = (dir / "calls.ndjson").string();
    static int serial = 0;  // the bridge reads each script path once
    const fs::path path = dir / ("model" + std::to_string(++serial) + ".json");
    support::write_file(path, script.dump());
    fixture.reset();
    fixture.emplace("TAVRIN_MODEL_FIXTURE", path.string());
  }
  MeetingManifest manifest;
  std::vector<TranscriptEntry> entries = {spoken(MeetingSource::microphone, 0, "We approved the budget."),
                                          spoken(MeetingSource::system, 5000, "Hiring starts in May.")};
  void write() {
    ASSERT_TRUE(write_manifest(folder(), manifest).has_value());
    std::string lines;
    for (const auto& e : entries) lines += entry_line(e) + "\n";
    support::write_file(folder() / "transcript.ndjson", lines);
    const std::string markdown = "# Standup\n\n## Transcript\n\n" + transcript_body(entries);
    support::write_file(dir / "Standup.md", markdown);
    manifest.export_sha256 = durable::sha256_text(markdown);
    ASSERT_TRUE(write_manifest(folder(), manifest).has_value());
  }
  MeetingManifest stored() const { return read_manifest(folder()).value(); }
  std::vector<Value> calls() const {
    std::vector<Value> out;
    std::ifstream in(dir / "calls.ndjson");
    for (std::string line; std::getline(in, line);) out.push_back(Value::parse(line));
    return out;
  }
  base::Result<MeetingManifest> run(std::string_view id = "m1") {
    return generate_notes(id, NotesJob::claim(std::string(id)).value(), env);
  }
};

constexpr const char* kQuarterly =
    R"([{"answer": {"title": "“**Quarterly plan: budget, hiring.**”", "summary": "- Budget approved.\n- Hiring starts in May. Next review in June."}}])";

TEST(NotesJob, WorkerWritesNotesIntoManifestAndMarkdown) {
  Harness h;
  h.script(kQuarterly);
  h.write();
  base::log::Capture log;
  auto [tx, rx] = base::unbounded_channel<watcher::WatcherEvent>();
  std::atomic<bool> release{false};
  // The thread waits until the test has seen the job in the running set.
  ASSERT_TRUE(start_worker("m1", tx, h.env, [&](std::function<void()> body) {
    return start_notes_thread([&release, body = std::move(body)] {
      while (!release.load()) std::this_thread::sleep_for(1ms);
      body();
    });
  }));
  EXPECT_TRUE(is_writing("m1"));
  release = true;
  auto event = rx.recv_timeout(60s);
  ASSERT_TRUE(event.has_value());
  EXPECT_FALSE(is_writing("m1"));
  const auto* update = std::get_if<watcher::event::MeetingFinishedUpdate>(&*event);
  ASSERT_NE(update, nullptr);
  const MeetingManifest stored = h.stored();
  EXPECT_EQ(update->manifest, stored);
  ASSERT_TRUE(stored.notes.has_value());
  EXPECT_EQ(stored.notes->title, "Quarterly plan: budget, hiring");
  EXPECT_EQ(stored.notes->summary, "Budget approved. Hiring starts in May.");
  EXPECT_EQ(stored.notes->written_by, NotesWriter(writer::AppleIntelligence{}));
  EXPECT_EQ(stored.notes_error, std::nullopt);
  const std::string markdown = support::read_file(h.dir / "Standup.md");
  EXPECT_TRUE(markdown.starts_with("# Quarterly plan: budget, hiring\n")) << markdown;
  EXPECT_NE(markdown.find(std::string(kNotesClose) + "\n\n## Transcript\n"), std::string::npos) << markdown;
  EXPECT_EQ(stored.export_sha256, durable::sha256_file(h.dir / "Standup.md").value());
  const auto lines = log.find("generated meeting notes");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("calls"), "1");
  const auto calls = h.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["instructions"].get<std::string>(), kNotesInstructions);
  EXPECT_EQ(kNotesInstructions.size(), 453u);
  EXPECT_EQ(calls[0]["prompt"].get<std::string>(),
            "Meeting transcript:\n\n[00:00] You: We approved the budget.\n[00:05] Them: Hiring starts in May.");
}

TEST(NotesJob, UserTitleKeepsTheHeadingAndTheUsersNameNamesRemoteMicrophoneLines) {
  for (const MeetingKind kind : {MeetingKind::call, MeetingKind::in_person}) {
    Harness h;
    h.script(kQuarterly);
    h.manifest.stored_title_source = TitleSource::user;
    h.manifest.kind = kind;
    h.env.your_name = [] { return std::optional<std::string>("Ana"); };
    h.write();
    ASSERT_TRUE(h.run().has_value());
    EXPECT_TRUE(support::read_file(h.dir / "Standup.md").starts_with("# Standup\n"));
    const std::string prompt = h.calls().at(0)["prompt"].get<std::string>();
    EXPECT_NE(prompt.find(kind == MeetingKind::call ? "] Ana: We approved" : "] You: We approved"), std::string::npos)
        << prompt;
  }
}

TEST(NotesJob, PromptContextHasVocabularyCalendarAndAttendees) {
  MeetingManifest manifest;
  manifest.calendar = MeetingCalendar{std::string(250, 'c'), {}};
  for (int i = 0; i < 14; ++i) manifest.calendar->attendees.push_back(i == 3 ? "  " : std::string(90, 'a' + i));
  const std::string text = notes_context_text(manifest, std::vector<std::string>{"Kivra"});
  std::string names;
  for (int i = 0, kept = 0; kept < 12; ++i) {
    if (i == 3) continue;
    names += (kept++ ? ", " : "") + std::string(80, 'a' + i);
  }
  EXPECT_EQ(text, "Names and terms that may appear: Kivra\n\nCalendar event: " + std::string(200, 'c') +
                      "\nAttendees: " + names + "\n\n");
  EXPECT_EQ(notes_context_text(MeetingManifest{}, {}), "");
}

TEST(NotesJob, FailuresAreRecordedAsTheNotesError) {
  MeetingNotes earlier;
  earlier.summary = "Earlier.";
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup;
    const char* error;
  };
  const Case cases[] = {
      {"a newer system", [](Harness& h) {
         h.env.writers.availability = [] { return writer_availability(app_settings::MeetingSummaries::mac, {}, 4); };
       }, "Requires a newer version of the system"},
      {"no agent", [](Harness& h) {
         h.env.writers.availability = [] { return writer_availability(app_settings::MeetingSummaries::agent, {}, 5); };
       }, "Choose an AI agent in Meetings › Settings › Summaries to write meeting notes"},
      {"blank lines", [](Harness& h) { h.entries = {spoken(MeetingSource::system, 0, "   ")}; },
       "the transcript has no speech to summarize"},
      {"no lines since the transcription failed", [](Harness& h) {
         h.entries.clear();
         h.manifest.incomplete = "Couldn't reach 127.0.0.1: the connection failed";
       }, "The meeting's transcript could not be made, so there is nothing to summarize."},
      {"a refusal", [](Harness& h) { h.script(R"([{"failure": "refusal", "description": "no"}])"); },
       "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.script(kQuarterly);
    h.manifest.notes = earlier;
    c.setup(h);
    h.write();
    const auto result = h.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(h.stored().notes_error, c.error);
    EXPECT_EQ(h.stored().notes, earlier);
    EXPECT_FALSE(is_writing("m1"));
  }
}

TEST(NotesJob, OnlyCompletedMeetingsInsideTheMeetingsFolderAreTouched) {
  Harness h;
  h.script(kQuarterly);
  h.manifest.status = MeetingStatus::recording;
  h.write();
  const std::string before = support::read_file(h.folder() / "manifest.json");
  EXPECT_EQ(h.run().error().message(), "only completed meetings can be summarized");
  EXPECT_EQ(support::read_file(h.folder() / "manifest.json"), before);
  // A meeting folder beside "meetings" is out of reach of every bad id.
  fs::create_directories(h.dir / "outside");
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../outside", std::string("m1\0x", 4)}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(h.run(id).has_value());
  }
  EXPECT_TRUE(h.calls().empty());
}

TEST(NotesJob, ContextWindowRetriesOnceWithHalfTheExcerpt) {
  Harness h;
  h.script(R"([{"failure": "context_window", "description": "4096"}, {"answer": {"title": "Plan", "summary": "Agreed."}}])");
  for (int i = 0; i < 800; ++i) h.entries.push_back(spoken(MeetingSource::system, 10'000 + i * 5000, "word " + std::to_string(i) + " of the long meeting transcript"));
  h.write();
  base::log::Capture log;
  ASSERT_TRUE(h.run().has_value());
  const auto calls = h.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The budget at a 4096-token context is 9288 bytes; the second excerpt has half of it.
  EXPECT_LE(calls[1]["prompt"].get<std::string>().size(), 9288u / 2 + std::string_view("Meeting transcript:\n\n").size());
  EXPECT_EQ(log.find("generated meeting notes").at(0).field("calls"), "2");
}

TEST(NotesJob, MarkdownThatCannotBeReplacedKeepsTheNotes) {
  Harness h;
  h.script(kQuarterly);
  h.write();
  fs::create_directories(h.dir / ".Standup.md.notes.tmp" / "inside");
  const auto result = h.run();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->notes.has_value());
  ASSERT_TRUE(result->notes_error.has_value());
  EXPECT_TRUE(result->notes_error->starts_with("Notes not added to Markdown: ")) << *result->notes_error;
  EXPECT_TRUE(support::read_file(h.dir / "Standup.md").starts_with("# Standup\n"));

  // A deleted export is no error.
  Harness gone;
  gone.script(kQuarterly);
  gone.write();
  fs::remove(gone.dir / "Standup.md");
  ASSERT_TRUE(gone.run().has_value());
  EXPECT_TRUE(gone.stored().notes.has_value());
  EXPECT_EQ(gone.stored().notes_error, std::nullopt);
}

TEST(NotesJob, SecondStartWhileRunningIsRefused) {
  Harness h;
  h.script(kQuarterly);
  h.write();
  auto [tx, rx] = base::unbounded_channel<watcher::WatcherEvent>();
  EXPECT_TRUE(start_worker("m1", tx, h.env));
  EXPECT_FALSE(start_worker("m1", tx, h.env));
  ASSERT_TRUE(rx.recv_timeout(60s).has_value());
  EXPECT_EQ(h.calls().size(), 1u);
  // A thread that cannot start leaves no job behind.
  EXPECT_FALSE(start_worker("m2", tx, h.env, [](std::function<void()>) -> base::Result<void> {
    return std::unexpected(base::Report("no threads"));
  }));
  EXPECT_FALSE(is_writing("m2"));
}

TEST(NotesJob, SummaryShaping) {
  const std::string long_text = std::string(380, 'a') + " bbbbbbbbbb, " + std::string(200, 'c');
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Revenue rose 3.5 percent. Costs fell.", "Revenue rose 3.5 percent. Costs fell."},
      {"- Budget approved.\n- Hiring starts in May. Next review in June.", "Budget approved. Hiring starts in May."},
      {"[{ • One! Two? Three. }]", "One! Two?"},
      {long_text, std::string(380, 'a') + " bbbbbbbbbb\xE2\x80\xA6"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape_summary(c.in), c.out) << c.in;
  EXPECT_EQ(notes_budget(0), 9288u);
  EXPECT_EQ(notes_budget(4096), 9288u);
  EXPECT_EQ(notes_budget(2000), 3000u);
  EXPECT_EQ(notes_budget(32000), 12000u);
}

TEST(CloudNotesWriter, SummaryBecomesNotesWithTheGuessedLanguage) {
  MeetingManifest manifest;
  manifest.id = "m1";
  std::vector<std::optional<std::string>> languages;
  tavrin::SummaryRoad road;
  road.request = [&](const std::optional<std::string>& language,
                     std::span<const ::tavrin::tavrin::summary::TranscriptLine> lines)
      -> base::Result<::tavrin::tavrin::summary::MeetingSummary> {
    languages.push_back(language);
    EXPECT_FALSE(lines.empty() && language);
    return ::tavrin::tavrin::summary::MeetingSummary{"A short meeting.", "t1", 10, 20};
  };
  std::string setting = "et";
  road.transcription_language = [&] { return setting; };
  const std::vector<TranscriptEntry> german = {spoken(
      MeetingSource::system, 0,
      "Wir haben heute über das Budget für das nächste Jahr gesprochen und beschlossen, dass die Abteilung im Mai "
      "zwei neue Mitarbeiter einstellen wird. Die nächste Besprechung findet im Juni statt, und bis dahin sollen alle "
      "Berichte fertig sein.")};
  const auto notes = tavrin::write_summary(manifest, german, road);
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(notes->title, "");
  EXPECT_EQ(notes->summary, "A short meeting.");
  EXPECT_EQ(notes->written_by, NotesWriter(writer::Tavrin{"t1"}));
  EXPECT_EQ(notes->excerpt_chars, 10u);
  setting = "auto";
  const std::vector<TranscriptEntry> short_text = {spoken(MeetingSource::system, 0, "ok")};
  ASSERT_TRUE(tavrin::write_summary(manifest, short_text, road).has_value());
  ASSERT_TRUE(tavrin::write_summary(manifest, std::span<const TranscriptEntry>(), road).has_value());
  EXPECT_EQ(languages, (std::vector<std::optional<std::string>>{"de", std::nullopt, std::nullopt}));
}

// One person on each track under the same diarized id: the summary request names two speakers.
TEST(CloudNotesWriter, TheRequestNamesTheSpeakersOfEachTrackApart) {
  MeetingManifest manifest;
  manifest.id = "m1";
  std::vector<std::string> speakers;
  tavrin::SummaryRoad road;
  road.request = [&](const std::optional<std::string>&, std::span<const ::tavrin::tavrin::summary::TranscriptLine> lines)
      -> base::Result<::tavrin::tavrin::summary::MeetingSummary> {
    for (const auto& line : lines) speakers.push_back(line.speaker);
    return ::tavrin::tavrin::summary::MeetingSummary{"A short meeting.", "t1", 10, 20};
  };
  road.transcription_language = [] { return std::string("en"); };
  std::vector<TranscriptEntry> entries = {spoken(MeetingSource::system, 0, "Hello there."),
                                          spoken(MeetingSource::microphone, 1000, "Hi.")};
  for (auto& e : entries) e.speaker = "A";
  ASSERT_TRUE(tavrin::write_summary(manifest, entries, road).has_value());
  EXPECT_EQ(speakers, (std::vector<std::string>{"Speaker A (system audio)", "Speaker A (microphone)"}));
}

TEST(CloudNotesWriter, LanguageGuessNeedsMoreThanNinetyPercent) {
  for (const auto& [confidence, code] : {std::pair{0.9, ""}, {0.91, "fi"}}) {
    const auto guess = tavrin::guess_language("x", [&](std::string_view) {
      return std::optional<tavrin::LanguageGuess>({"fi", confidence});
    });
    EXPECT_EQ(guess.value_or(""), code);
  }
  EXPECT_EQ(tavrin::guess_language("x", [](std::string_view) { return std::optional<tavrin::LanguageGuess>({"ja", 1.0}); }),
            std::nullopt);
}

}  // namespace
}  // namespace tavrin::meeting::notes
