// A finished meeting end to end: its two tracks go to the cloud stand-in, come back as words with
// speakers, are merged with the microphone's echo removed, published into the folder and exported
// into the user's Documents.

#include "meeting/publish.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "base/pcm16.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"
#include "app_settings/labs_settings.hpp"
#include "labs/labs.hpp"
#include "meeting/finished_events.hpp"
#include "meeting/lock.hpp"
#include "meeting/meeting.hpp"
#include "meeting/playback.hpp"
#include "meeting/tracks.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/transcribe_again.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/time_zone.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::uint64_t kPublishCreated = 1'767'605'400'000;  // Monday, 5 January 2026, 09:30 UTC

// A 1 s burst of a 440 Hz tone at `level` starting at `at_s` seconds.
void publish_burst(std::vector<float>& samples, double at_s, double level) {
  const auto first = static_cast<std::size_t>(at_s * 16'000);
  for (std::size_t i = 0; i < 16'000 && first + i < samples.size(); ++i) {
    samples[first + i] += static_cast<float>(level * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16'000));
  }
}

void write_publish_track(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate = 16'000) {
  auto writer = WavWriter::create(path, rate);
  ASSERT_TRUE(writer) << writer.error().alternate();
  for (float s : samples) ASSERT_TRUE(writer->write(base::pcm16::from_float(s)));
  ASSERT_TRUE(writer->finish());
}

support::Outcome run_publish_tool(const std::string& program, std::vector<std::string> args,
                                  std::string input = {}) {
  support::Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.stdin_text = std::move(input);
  return support::run(launch);
}

// One service job's answer: the words of each speaker, times in seconds of the upload.
json publish_job_result(const std::vector<std::tuple<std::string, std::string, double, double>>& words) {
  json segments = json::array();
  for (const auto& [speaker, text, start, end] : words) {
    segments.push_back({{"speaker_id", speaker},
                        {"words", {{{"word_with_punctuation", text}, {"start", start}, {"end", end}}}}});
  }
  return {{"state", "succeeded"}, {"is_complete", true}, {"result", {{"text", "x"}, {"segments", segments}}}};
}

class MeetingPublishTest : public ::tavrin::tavrin::testing::CloudTest {
 protected:
  MeetingPublishTest()
      : home_env("HOME", (dir / "home").string()),
        docs_env("XDG_DOCUMENTS_DIR", (dir / "home" / "Documents").string()),
        tmp_env("TMPDIR", (dir / "tmp").string()),
        tz("UTC") {
    fs::create_directories(dir / "home" / "Documents");
    fs::create_directories(dir / "tmp");
    meetings = dir / "data" / "meetings";
    folder = meetings / "m1";
    fs::create_directories(folder);
    services = app_publish_services();
    // The level gate finds the bursts the same way on every machine.
    services.assembly.whole.detect = [](std::span<const float>) -> std::optional<std::vector<whole::Segment>> {
      return std::nullopt;
    };
    services.assembly.whole.foreground_busy = [] { return false; };
    // The scripted words stand for what the service would hear; the text rule decides the echo.
    services.assembly.judge = [] { return echo::undecided_echo(); };
    services.output_folder = [] { return default_meetings_dir(); };
    services.language = []() -> base::Result<std::string> { return std::string("en"); };
    services.quitting = [] { return false; };
    services.your_name = [] { return std::optional<std::string>(); };
  }

  void SetUp() override { sign_in_as(::tavrin::tavrin::testing::test_account()); }

  // System: two bursts 2.5 s apart; microphone: an attenuated copy of the first (the loudspeaker
  // heard again, 0.5 s later on the microphone's clock) and one burst of its own.
  MeetingManifest fixture(std::uint32_t system_rate = 16'000) {
    std::vector<float> system(8 * 16'000, 0.0F);
    publish_burst(system, 1.0, 0.5);
    publish_burst(system, 4.5, 0.5);
    write_publish_track(folder / "system.wav", system, system_rate);
    std::vector<float> microphone(8 * 16'000, 0.0F);
    publish_burst(microphone, 0.5, 0.05);
    publish_burst(microphone, 6.0, 0.5);
    write_publish_track(folder / "microphone.wav", microphone);
    MeetingManifest m;
    m.id = "m1";
    m.title = "Weekly sync";
    m.stored_title_source = TitleSource::user;
    m.status = MeetingStatus::transcribing;
    m.created_at_ms = kPublishCreated;
    m.duration_ms = 65'000;
    m.app = "Zoom";
    m.system.sample_rate = system_rate;
    m.system.samples = system.size();
    m.system.first_arrival_us = 2'500'000;
    m.microphone.sample_rate = 16'000;
    m.microphone.samples = microphone.size();
    m.microphone.first_arrival_us = 3'000'000;
    EXPECT_TRUE(write_manifest(folder, m));
    return m;
  }

  // The system upload holds one stretch from 0.7 s of its track; the microphone's two, from 0.2 s
  // and, one second of silence later in the upload, from 5.7 s.
  void script_answers() {
    // Job ids share the stand-in's counter with upload ids: the tracks' jobs are told apart by
    // their order, system first.
    standin.script("GET", "/api/v1/recognition/jobs/",
                   {{{"json", publish_job_result({{"speaker_0", "Hello", 0.3, 0.6},
                                                  {"speaker_0", "everyone.", 0.7, 1.2},
                                                  {"speaker_1", "Welcome", 3.8, 4.2},
                                                  {"speaker_1", "back.", 4.3, 4.7}})}},
                    {{"json", publish_job_result({{"speaker_0", "Hello", 0.3, 0.6},
                                                  {"speaker_0", "everyone.", 0.7, 1.2},
                                                  {"speaker_0", "I", 2.9, 3.0},
                                                  {"speaker_0", "have", 3.1, 3.3},
                                                  {"speaker_0", "questions.", 3.4, 3.8}})}}},
                   true);
  }

  std::vector<json> uploads() const { return standin.requests("POST", "/api/v1/recognition/uploads"); }
  fs::path export_folder() const { return dir / "home" / "Documents" / "Tavrin Meetings"; }
  std::string read(const fs::path& path) const { return base::file::read_file(path).value_or("<unreadable>"); }

  // Every file of the folder with its bytes.
  std::map<std::string, std::string> folder_bytes() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read(e.path());
    return out;
  }

  support::ScopedEnv home_env;
  support::ScopedEnv docs_env;
  support::ScopedEnv tmp_env;
  support::ScopedTimeZone tz;
  fs::path meetings;
  fs::path folder;
  PublishServices services;
};

TEST_F(MeetingPublishTest, AFinishedMeetingIsTranscribedWholeMergedAndExported) {
  MeetingManifest m = fixture();
  script_answers();
  std::ofstream(folder / "final.pending").flush();
  ASSERT_TRUE(publish_meeting_transcript(folder, m, "en", std::nullopt, services));

  auto entries = read_transcript_entries(folder / "transcript.ndjson");
  ASSERT_TRUE(entries) << entries.error().alternate();
  // Times shift by the system's earlier first arrival (2.5 s); the microphone's echoed greeting
  // is gone and its own speaker is numbered after the system's two.
  EXPECT_EQ(*entries, (std::vector<TranscriptEntry>{
                          {MeetingSource::system, 1'000, 1'900, "Hello everyone.", "speaker_0", std::nullopt},
                          {MeetingSource::system, 4'500, 5'400, "Welcome back.", "speaker_1", std::nullopt},
                          {MeetingSource::microphone, 6'500, 7'400, "I have questions.", "speaker_2", std::nullopt},
                      }));
  EXPECT_EQ(m.echo_suppressed_utterances, 1u);
  EXPECT_EQ(m.system.text, TrackText::whole);
  EXPECT_EQ(m.microphone.text, TrackText::whole);
  EXPECT_FALSE(m.incomplete);
  EXPECT_FALSE(fs::exists(folder / "final.pending"));
  EXPECT_TRUE(fs::exists(folder / "transcript.md"));

  // Exactly two uploads; the system's decodes to one stretch of 0.7 s to 5.8 s of its track.
  ASSERT_EQ(uploads().size(), 2u);
  std::string flac_bytes;
  for (const json& part : standin.requests("POST", "/api/v1/recognition/jobs/job-1/upload")) {
    if (support::query_value(part, "action") != "uploadpart") continue;
    ASSERT_TRUE(part.contains("body_b64"));
    flac_bytes += run_publish_tool("/usr/bin/base64", {"-d"}, part["body_b64"].get<std::string>()).out;
  }
  { std::ofstream(dir / "tmp" / "system.flac", std::ios::binary) << flac_bytes; }
  const auto decoded = run_publish_tool("/usr/bin/flac", {"-d", "-s", "-f", "-o", (dir / "system-up.wav").string(),
                                                          (dir / "tmp" / "system.flac").string()});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  auto wav = playback::WavReader::open(dir / "system-up.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_count(), (58u - 7u) * 1'600u);

  // The export in Documents, with its digest as sha256sum gives it.
  const fs::path exported = export_folder() / "2026-01-05 0930 Weekly sync.md";
  ASSERT_EQ(m.export_path, exported.string());
  const std::string text = read(exported);
  EXPECT_TRUE(text.starts_with("# Weekly sync\n\n- **Date:** Monday, January 5, 2026, 9:30 AM\n- **Duration:** 01:05\n"
                               "- **App:** Zoom\n\n## Transcript\n\n**Speaker 1** · 00:01\nHello everyone.\n\n"))
      << text;
  const auto sum = run_publish_tool("/usr/bin/sha256sum", {exported.string()});
  EXPECT_EQ(m.export_sha256, sum.out.substr(0, 64));
  EXPECT_FALSE(m.export_error);

  // Publishing again keeps the first file and takes the next number.
  standin.reset();
  std::ofstream(folder / "final.pending").flush();
  ASSERT_TRUE(write_manifest(folder, m));
  ASSERT_TRUE(publish_meeting_transcript(folder, m, "en", std::nullopt, services));
  EXPECT_EQ(uploads().size(), 0u);  // both tracks were kept from the first publication
  EXPECT_EQ(m.export_path, (export_folder() / "2026-01-05 0930 Weekly sync (2).md").string());
  EXPECT_EQ(read(exported), text);
}

TEST_F(MeetingPublishTest, TheUsersLinesTakeTheirNameAndTheRosterForgetsTracksSentAgain) {
  MeetingManifest m = fixture();
  script_answers();
  roster::Roster before;
  roster::member_entry(before, roster::Source::system, "speaker_0").saved = "p1";
  roster::member_entry(before, roster::Source::microphone, "speaker_0").voiceprint = true;
  ASSERT_TRUE(roster::write_roster(folder, before));
  services.your_name = [] { return std::optional<std::string>("Mari"); };
  ASSERT_TRUE(publish_meeting_transcript(folder, m, "en", std::nullopt, services));
  auto entries = read_transcript_entries(folder / "transcript.ndjson");
  ASSERT_TRUE(entries) << entries.error().alternate();
  std::vector<std::optional<std::string>> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "Mari"}));
  EXPECT_NE(read(folder / "transcript.md").find("**00:06 Mari**  I have questions."), std::string::npos) << read(folder / "transcript.md");
  // Both tracks were sent: what the roster said of their earlier labels is gone with its file.
  EXPECT_FALSE(fs::exists(folder / "speakers.json"));

  // Published again from the kept tracks: the roster's members stay and the names are as they were.
  roster::Roster later;
  roster::member_entry(later, roster::Source::system, "speaker_1").saved = "p2";
  ASSERT_TRUE(roster::write_roster(folder, later));
  services.your_name = [] { return std::optional<std::string>("Someone else"); };
  standin.reset();
  ASSERT_TRUE(write_manifest(folder, m));
  ASSERT_TRUE(publish_meeting_transcript(folder, m, "en", std::nullopt, services));
  EXPECT_EQ(uploads().size(), 0u);
  EXPECT_EQ(roster::read_roster(folder), later);
  EXPECT_EQ(read_transcript_entries(folder / "transcript.ndjson").value(), *entries);
}

// The summary line counts what the service received: both tracks' uploads, their bytes and
// their audio as the recognition jobs logged them.
TEST_F(MeetingPublishTest, TheSentSummaryCountsTheUploadedBytes) {
  MeetingManifest m = fixture();
  script_answers();
  base::log::Capture log;
  ASSERT_TRUE(publish_meeting_transcript(folder, m, "en", std::nullopt, services));
  std::uint64_t uploaded = 0, audio_ms = 0;
  const auto jobs = log.find("tavrin recognition job");
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) {
    uploaded += std::stoull(job.field("bytes").value_or("0"));
    audio_ms += std::stoull(job.field("audio_ms").value_or("0"));
  }
  const auto sent = log.find("meeting sent to Tavrin");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(uploaded, 0u);
  EXPECT_GT(audio_ms, 0u);
  // The cloud's own tally of the jobs, not a count of the publication's.
  EXPECT_EQ(sent[0].field("bytes"), std::to_string(uploaded));
  EXPECT_EQ(sent[0].field("final_audio_ms"), std::to_string(audio_ms));
  EXPECT_EQ(sent[0].field("final_requests"), "2");
  EXPECT_EQ(sent[0].field("failed"), "0");
}

TEST_F(MeetingPublishTest, ExportNamesAreSafeAndNeverReplaceAFile) {
  MeetingManifest m = fixture();
  const std::vector<TranscriptEntry> none;
  struct Case {
    const char* name;
    std::string title;
    std::string file;
  };
  const Case cases[] = {
      {"colon, slash and question mark", "a:b/c?", "2026-01-05 0930 a-b-c.md"},
      {"dots and hyphens only", "-.-..", "2026-01-05 0930 Meeting.md"},
      {"white space collapses", "  two   words\t", "2026-01-05 0930 two words.md"},
      {"cut to 80 characters", std::string(100, 'x'), "2026-01-05 0930 " + std::string(80, 'x') + ".md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.title = c.title;
    m.export_path.reset();
    export_meeting(m, none, services);
    EXPECT_EQ(m.export_path, (export_folder() / c.file).string());
  }
  const std::string body = read(export_folder() / "2026-01-05 0930 Meeting.md");
  EXPECT_TRUE(body.ends_with("## Transcript\n\n_No speech was transcribed._\n")) << body;

  // A file that appears at the chosen name just before the rename is kept.
  m.title = "Seam";
  services.before_rename = [](const fs::path& path) {
    if (path.filename() == "2026-01-05 0930 Seam.md") std::ofstream(path) << "someone else's";
  };
  export_meeting(m, none, services);
  EXPECT_EQ(read(export_folder() / "2026-01-05 0930 Seam.md"), "someone else's");
  EXPECT_EQ(m.export_path, (export_folder() / "2026-01-05 0930 Seam (2).md").string());
  EXPECT_FALSE(fs::exists(export_folder() / ".2026-01-05 0930 Seam.md.tmp"));
}

TEST_F(MeetingPublishTest, AFailedExportKeepsTheEarlierOneAndTheManifestStillSaves) {
  MeetingManifest m = fixture();
  m.export_path = "/earlier.md";
  m.export_sha256 = "abc";
  std::ofstream(dir / "plain-file").flush();
  services.output_folder = [this] { return dir / "plain-file" / "Tavrin Meetings"; };
  export_meeting(m, {}, services);
  ASSERT_TRUE(m.export_error);
  EXPECT_TRUE(m.export_error->starts_with("could not create")) << *m.export_error;
  EXPECT_EQ(m.export_path, "/earlier.md");
  EXPECT_EQ(m.export_sha256, "abc");

  // A Documents folder whose name is not UTF-8.
  const fs::path bad = dir / "home" / std::string("Docs\xff");
  fs::create_directories(bad);
  support::ScopedEnv docs("XDG_DOCUMENTS_DIR", bad.string());
  services.output_folder = [] { return default_meetings_dir(); };
  m.export_error.reset();
  export_meeting(m, {}, services);
  ASSERT_TRUE(m.export_error);
  EXPECT_TRUE(m.export_error->starts_with("path contains invalid UTF-8 characters")) << *m.export_error;
  EXPECT_EQ(m.export_path, "/earlier.md");
  EXPECT_TRUE(write_manifest(folder, m));
}

TEST_F(MeetingPublishTest, TracksThatCannotBeSentKeepTheirLiveText) {
  {
    SCOPED_TRACE("out of credits on the first upload");
    MeetingManifest m = fixture();
    standin.script("POST", "/api/v1/recognition/uploads", {{{"status", 402}, {"json", json::object()}}});
    std::ofstream(folder / "final.pending").flush();
    auto got = publish_meeting_transcript(folder, m, "en", std::nullopt, services);
    ASSERT_FALSE(got);
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(got.error().message(), ::tavrin::tavrin::client::status_error(402, "{}").text());
    EXPECT_TRUE(fs::exists(folder / "final.pending"));
  }
  standin.reset();
  {
    SCOPED_TRACE("a 48 kHz system track, kept live with its rolling lines");
    MeetingManifest m = fixture(48'000);
    script_answers();
    std::ofstream(folder / "transcript.rolling.ndjson")
        << R"({"covered_ms":{"system":9000,"microphone":9000}})" "\n"
        << R"({"source":"system","start_ms":3500,"end_ms":4400,"text":"Hello everyone live."})" "\n"
        << R"({"source":"microphone","start_ms":9000,"end_ms":9500,"text":"mic live"})" "\n";
    ASSERT_TRUE(publish_meeting_transcript(folder, m, "en", std::nullopt, services));
    EXPECT_EQ(uploads().size(), 1u);  // the microphone's only
    EXPECT_EQ(m.incomplete, "The track is not 16 kHz.");
    EXPECT_EQ(m.system.text, TrackText::live);
    auto entries = read_transcript_entries(folder / "transcript.ndjson");
    ASSERT_TRUE(entries);
    ASSERT_FALSE(entries->empty());
    EXPECT_EQ(entries->front(),
              (TranscriptEntry{MeetingSource::system, 1'000, 1'900, "Hello everyone live.", std::nullopt, std::nullopt}));
    for (const auto& e : *entries) EXPECT_NE(e.text, "mic live");  // the microphone was sent whole
  }
}

TEST_F(MeetingPublishTest, APendingMeetingIsFinishedAtLaunch) {
  MeetingManifest m = fixture();
  m.status = MeetingStatus::interrupted;
  ASSERT_TRUE(write_manifest(folder, m));
  std::ofstream(folder / "final.pending").flush();
  const auto before = folder_bytes();

  {
    SCOPED_TRACE("another process holds the lock");
    const pid_t child = ::fork();
    if (child == 0) {
      auto fd = lock_meeting(folder);
      ::pause();
      ::_exit(0);
    }
    bool locked = false;
    for (int i = 0; i < 3'000 && !locked; ++i) {
      locked = is_recording_locked(folder) == LockState::Locked;
      if (!locked) ::usleep(10'000);
    }
    ASSERT_TRUE(locked);
    auto got = finish_pending_meeting_in(meetings, "m1", services);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    auto after = folder_bytes();
    after.erase("active.lock");
    auto expected = before;
    expected.erase("active.lock");
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(uploads().empty());
  }
  {
    SCOPED_TRACE("a failure while the app quits leaves the folder as it was");
    standin.script("POST", "/api/v1/recognition/uploads", {{{"status", 402}, {"json", json::object()}}});
    services.quitting = [] { return true; };
    services.assembly.whole.quitting = [] { return false; };
    auto got = finish_pending_meeting_in(meetings, "m1", services);
    ASSERT_FALSE(got);
    auto after = folder_bytes();
    after.erase("active.lock");
    auto expected = before;
    expected.erase("active.lock");
    EXPECT_EQ(after, expected);
    services.quitting = [] { return false; };
  }
  standin.reset();
  {
    SCOPED_TRACE("finished, with the event delivered");
    script_answers();
    app_settings::LabsSettings labs;
    labs.meeting_finished_event = true;
    labs::store_enabled_mask(labs);
    auto [tx, rx] = base::channel<std::string>(finished_events::SUBSCRIBER_CAPACITY);
    {
      std::lock_guard lock(finished_events::subscriber().mutex);
      finished_events::subscriber().sender = tx;
    }
    auto got = finish_pending_meeting_in(meetings, "m1", services);
    ASSERT_TRUE(got) << got.error().alternate();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->status, MeetingStatus::complete);
    EXPECT_EQ(read_manifest(folder)->status, MeetingStatus::complete);
    EXPECT_FALSE(fs::exists(folder / "final.pending"));
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, "m1");
    labs::store_enabled_mask(app_settings::LabsSettings{});
    std::lock_guard lock(finished_events::subscriber().mutex);
    finished_events::subscriber().sender.reset();
  }
  EXPECT_EQ(finish_pending_meeting_in(meetings, "../x", services).error().message(), "No meeting with id ../x");
}

TEST_F(MeetingPublishTest, AMeetingIsTranscribedAgainWhereItKeptItsLiveText) {
  MeetingManifest m = fixture();
  script_answers();
  ASSERT_TRUE(publish_meeting_transcript(folder, m, "en", std::nullopt, services));
  m.status = MeetingStatus::complete;
  m.microphone.text = TrackText::live;
  ASSERT_TRUE(write_manifest(folder, m));
  auto clock = [] { return std::uint64_t{42}; };
  {
    SCOPED_TRACE("not signed in");
    services.signed_in = []() -> base::Result<void> { return std::unexpected(base::Report("Sign in to Tavrin")); };
    auto got = transcribe_again::transcribe_again_in(meetings, "m1", services, clock);
    ASSERT_FALSE(got);
    const auto saved = read_manifest(folder).value();
    EXPECT_EQ(saved.status, MeetingStatus::complete);
    EXPECT_EQ(saved.error, "Sign in to Tavrin");
    EXPECT_EQ(saved.retried_at_ms, 42u);
    services.signed_in = nullptr;
  }
  standin.reset();
  {
    SCOPED_TRACE("failing while the app quits leaves it pending");
    // With both tracks to send, running out of credits fails the publication.
    m.system.text = TrackText::live;
    ASSERT_TRUE(write_manifest(folder, m));
    standin.script("POST", "/api/v1/recognition/uploads", {{{"status", 402}, {"json", json::object()}}});
    services.quitting = [] { return true; };
    ASSERT_FALSE(transcribe_again::transcribe_again_in(meetings, "m1", services, clock));
    EXPECT_EQ(uploads().size(), 1u);
    ASSERT_TRUE(fs::exists(folder / "final.pending"));
    EXPECT_EQ(fs::status(folder / "final.pending").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_manifest(folder)->status, MeetingStatus::interrupted);
    services.quitting = [] { return false; };
    fs::remove(folder / "final.pending");
    m = read_manifest(folder).value();
    m.system.text = TrackText::whole;
    ASSERT_TRUE(write_manifest(folder, m));
  }
  standin.reset();
  {
    SCOPED_TRACE("only the live track is sent again");
    script_answers();
    auto got = transcribe_again::transcribe_again_in(meetings, "m1", services, clock);
    ASSERT_TRUE(got) << got.error().alternate();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->status, MeetingStatus::complete);
    EXPECT_EQ((*got)->microphone.text, TrackText::whole);
    EXPECT_EQ(uploads().size(), 1u);
    auto again = transcribe_again::transcribe_again_in(meetings, "m1", services, clock);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);  // nothing left to redo
  }
}

}  // namespace
}  // namespace tavrin::meeting
