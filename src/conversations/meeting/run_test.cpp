#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "meeting/os/system_tap.hpp"
#include "app_settings/apply.hpp"
#include "meeting/run.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A source that sends 20 ms of a constant every poll step.
struct Steady final : capture::Source {
  float value;
  std::atomic<int>* sent = nullptr;  // counts the chunks sent, for a test that waits for them
  explicit Steady(float v, std::atomic<int>* counter = nullptr) : value(v), sent(counter) {}
  std::string_view backend() const override { return "steady"; }
  std::optional<std::string> run(const capture::CaptureOutput& output) override {
    std::this_thread::sleep_for(20ms);
    capture::send_chunk(output, capture::RATE, std::vector<float>(320, value));
    if (sent != nullptr) sent->fetch_add(1);
    return std::nullopt;
  }
};

// A recording with scripted sources that stops itself after `length`.
struct Recording {
  support::TempDir temp;
  std::atomic<bool> quitting{false};
  std::function<base::Result<capture::SourcePtr>()> system = [this] {
    return base::Result<capture::SourcePtr>(std::make_unique<Steady>(0.25f, &system_sent));
  };
  std::function<base::Result<capture::SourcePtr>()> microphone = [this] {
    return base::Result<capture::SourcePtr>(std::make_unique<Steady>(-0.5f, &microphone_sent));
  };
  std::function<base::Result<void>()> publish = []() -> base::Result<void> {
    return std::unexpected(base::Report("no speech service"));
  };
  std::chrono::milliseconds length = 300ms;
  std::function<void()> during;  // runs while recording, before the stop
  std::mutex names_mutex;
  std::vector<std::string> threads;
  std::optional<std::string> refuse;  // a thread that cannot start
  std::chrono::milliseconds late_start{0};  // between the folder's making and the run
  // Chunks the default sources sent; with `until_sent` the stop also waits (30 s at most) for that
  // many from each, so that a busy machine's slow first chunk is not cut off.
  std::atomic<int> system_sent{0};
  std::atomic<int> microphone_sent{0};
  int until_sent = 0;
  // The live sessions' opener; none: the live service refuses at once.
  std::optional<stream::Opener> live;
  // What the publication was handed of the live preview.
  std::optional<PreviewResult> handed;
  // Further hooks of a test (the live vision's).
  std::function<void(RunHooks&)> more_hooks;

  RunHooks hooks() {
    RunHooks h;
    h.open_system = [this](const capture::CaptureOutput&) { return system(); };
    h.open_microphone = [this](const std::optional<std::string>&) { return microphone(); };
    h.quitting = &quitting;
    h.publish = [this](const fs::path&, MeetingManifest&, const std::string&, const PreviewResult& preview) {
      handed = preview;
      return publish();
    };
    h.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(10'000'000'000); };
    h.pause = [](std::chrono::milliseconds, const std::atomic<bool>& stop) {
      std::this_thread::sleep_for(10ms);
      return !stop.load();
    };
    h.spawn = [this](std::string name, std::function<void()> body) -> base::Result<std::jthread> {
      {
        std::lock_guard lock(names_mutex);
        threads.push_back(name);
      }
      if (refuse == name) return std::unexpected(base::Report("could not start a thread").caused_by("Resource temporarily unavailable"));
      return base::try_spawn(std::move(name), std::move(body));
    };
    // No cloud: a live track is refused at once.
    h.preview.opener = live ? *live : [](const std::string&) -> std::expected<std::unique_ptr<stream::Session>, stream::OpenError> {
      return std::unexpected(stream::OpenError{"no live service here", true});
    };
    h.preview.detector = nullptr;
    if (more_hooks) more_hooks(h);
    return h;
  }

  base::Result<MeetingManifest> record(StartRequest request = {}) {
    RecordingEnvironment env;
    env.meetings = [this]() -> base::Result<fs::path> { return temp / "meetings"; };
    env.language = [] { return std::string("en"); };
    env.check_language = [](const std::string&) -> base::Result<void> { return {}; };
    env.signed_in = [] { return true; };
    env.not_signed_in = [] { return base::Report("sign in"); };
    env.capture_permission = &os::ensure_audio_capture_permission;
    env.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(10'000'000'000); };
    env.now_ms = [] { return std::uint64_t{1767621900000}; };
    env.pid = 7;
    env.live_chapters = [] { return false; };
    env.live_off = [](bool) { return true; };
    const RunHooks h = hooks();
    env.run = [&](RecordingSetup& setup) {
      std::this_thread::sleep_for(late_start);
      return run_recording(setup, h);
    };
    std::jthread stopper([this, stop = request.stop](std::stop_token token) {
      const auto start = std::chrono::steady_clock::now();
      const auto due = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now >= start + 30s) return true;
        return now >= start + length && system_sent.load() >= until_sent && microphone_sent.load() >= until_sent;
      };
      while (!token.stop_requested() && !due()) std::this_thread::sleep_for(10ms);
      if (during) during();
      stop->store(true);
    });
    return record_meeting(request, env);
  }
  fs::path folder() const { return temp / "meetings" / "1767621900000-7"; }
  MeetingManifest manifest() const { return read_manifest(folder()).value(); }
};

TEST(RecordingRun, WithoutThePublicationTheMeetingFailsAndKeepsBothTracks) {
  Recording run;
  testing::internal::CaptureStdout();
  StartRequest request;
  request.title = "Standup";
  const auto recorded = run.record(request);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().message(), "no speech service");
  EXPECT_NE(out.find("Recording 'Standup' (Ctrl-C to stop)\n"), std::string::npos) << out;
  const auto manifest = run.manifest();
  EXPECT_EQ(manifest.status, MeetingStatus::failed);
  EXPECT_EQ(manifest.error, "no speech service");
  EXPECT_GT(manifest.system.samples, 0u);
  EXPECT_GT(manifest.microphone.samples, 0u);
  EXPECT_TRUE(fs::exists(run.folder() / "system.wav"));
  EXPECT_TRUE(fs::exists(run.folder() / "microphone.wav"));
  EXPECT_FALSE(fs::exists(run.folder() / "final.pending"));
}

TEST(RecordingRun, APublishedTranscriptCompletesTheMeeting) {
  Recording run;
  run.publish = []() -> base::Result<void> { return {}; };
  testing::internal::CaptureStdout();
  const auto recorded = run.record();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().alternate();
  EXPECT_EQ(run.manifest().status, MeetingStatus::complete);
  EXPECT_NE(out.find("Saved meeting " + run.folder().string() + "\n"), std::string::npos) << out;
}

// A run that starts late after the meeting was made (a slow disk under the manifest) still counts
// its tracks from the meeting's start, as the duration does: the first sample came no earlier
// than the delay.
TEST(RecordingRun, TracksCountFromTheMeetingsStartWhenTheRunBeginsLate) {
  Recording run;
  run.late_start = 400ms;
  run.length = 700ms;
  run.until_sent = 3;
  testing::internal::CaptureStdout();
  (void)run.record();
  (void)testing::internal::GetCapturedStdout();
  const auto manifest = run.manifest();
  for (const TrackManifest* track : {&manifest.system, &manifest.microphone}) {
    SCOPED_TRACE(track->file);
    ASSERT_TRUE(track->first_arrival_us.has_value());
    EXPECT_GE(*track->first_arrival_us, 400'000u);
  }
}

// "live_transcript_off" says whether the recording's live preview transcribes a track: in the
// first manifest as the settings have it, and in the manifests of the run as it started.
TEST(RecordingRun, ManifestSaysWhetherTheLivePreviewRuns) {
  struct Row {
    const char* name;
    bool live, microphone, system, in_person;
    bool off;
  };
  const Row rows[] = {
      {"live transcript switched off", false, true, true, false, true},
      {"both tracks of a call", true, true, true, false, false},
      {"the system track of a call alone", true, false, true, false, false},
      {"in person, only the system track asked for", true, false, true, true, true},
      {"in person with the microphone", true, true, false, true, false},
  };
  for (const Row& row : rows) {
    app_settings::AppSettings settings;
    settings.ui_language = "en";
    settings.meetings.live_transcript = row.live;
    settings.meetings.live_transcript_microphone = row.microphone;
    settings.meetings.live_transcript_system = row.system;
    app_settings::apply(settings);
    EXPECT_EQ(app_environment().live_off(row.in_person), row.off) << row.name;
    Recording run;
    StartRequest request;
    request.in_person = row.in_person;
    testing::internal::CaptureStdout();
    (void)run.record(request);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.manifest().live_transcript_off, row.off) << row.name;
  }
  app_settings::AppSettings defaults;
  defaults.ui_language = "en";
  app_settings::apply(defaults);
}

// A live session that takes every chunk and answers nothing, counting the bytes it was sent.
class CountingSession final : public stream::Session {
 public:
  explicit CountingSession(std::shared_ptr<std::atomic<std::uint64_t>> total) : total_(std::move(total)) {}
  base::Result<void> send(std::span<const std::uint8_t> pcm) override {
    bytes_ += pcm.size();
    total_->fetch_add(pcm.size());
    return {};
  }
  std::vector<stream::SessionEvent> poll() override { return {}; }
  std::vector<stream::SessionEvent> finish() override { return {}; }
  std::uint64_t bytes_sent() const override { return bytes_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> total_;
  std::uint64_t bytes_ = 0;
};

// The publication gets the live preview's final counters: the sessions it opened and the audio
// they were sent, in milliseconds of 16-bit samples at 16 kHz.
TEST(RecordingRun, ThePublicationGetsTheLivePreviewsCounters) {
  app_settings::AppSettings settings;
  settings.ui_language = "en";
  settings.meetings.live_transcript = true;
  settings.meetings.live_transcript_microphone = true;
  settings.meetings.live_transcript_system = true;
  app_settings::apply(settings);
  auto total = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto opened = std::make_shared<std::atomic<std::uint32_t>>(0);
  Recording run;
  run.live = [total, opened](const std::string&) -> std::expected<std::unique_ptr<stream::Session>, stream::OpenError> {
    opened->fetch_add(1);
    return std::make_unique<CountingSession>(total);
  };
  run.publish = []() -> base::Result<void> { return {}; };
  run.length = 1500ms;
  run.until_sent = 60;  // 1.2 s of each track
  testing::internal::CaptureStdout();
  ASSERT_TRUE(run.record());
  (void)testing::internal::GetCapturedStdout();
  app_settings::AppSettings defaults;
  defaults.ui_language = "en";
  app_settings::apply(defaults);
  ASSERT_TRUE(run.handed);
  ASSERT_GT(total->load(), 0U) << "the live preview sent audio";
  EXPECT_EQ(run.handed->live_requests, opened->load());
  EXPECT_EQ(run.handed->live_audio_ms, total->load() / 32);
  EXPECT_EQ(preview_result(std::nullopt).live_requests, 0U) << "a failed preview worker reports nothing";
}

TEST(RecordingRun, QuittingWhileRecordingLeavesTheTranscriptPending) {
  Recording run;
  run.publish = []() -> base::Result<void> { return {}; };
  run.during = [&] { run.quitting.store(true); };
  const auto recorded = run.record();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().alternate();
  EXPECT_EQ(run.manifest().status, MeetingStatus::interrupted);
  ASSERT_TRUE(fs::exists(run.folder() / "final.pending"));
  EXPECT_EQ(fs::file_size(run.folder() / "final.pending"), 0u);
  EXPECT_EQ(fs::status(run.folder() / "final.pending").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(run.folder() / "transcript.ndjson"));
}

// The live vision starts once capture runs, with the call's app and source, and is finished with
// its observations sealed before anything is published, a quit in the middle included. A watcher
// whose models were not ready leaves the reason in the manifest.
TEST(RecordingRun, TheLiveWatcherRunsWithTheRecordingAndIsSealedBeforePublishing) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "Tavrin quits while recording" : "the recording ends");
    Recording run;
    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](std::string event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    };
    run.publish = [&]() -> base::Result<void> {
      note("published");
      return {};
    };
    if (quit) run.during = [&] { run.quitting.store(true); };
    run.more_hooks = [&](RunHooks& h) {
      h.start_vision = [&](bool in_person, const std::optional<std::string>& app,
                           const std::optional<std::string>& source, std::chrono::steady_clock::time_point start,
                           std::shared_ptr<std::atomic<bool>> stop) {
        note("started " + app.value_or("-") + " " + source.value_or("-") + (in_person ? " in person" : ""));
        vision::live::StartServices services;
        services.enabled = [](bool) { return true; };
        services.data_folder = []() -> base::Result<fs::path> { return fs::path("/data"); };
        services.watch_call = [quit](const vision::live::Hints&, std::chrono::steady_clock::time_point,
                                     const std::atomic<bool>& stop) {
          while (!stop.load()) std::this_thread::sleep_for(5ms);
          if (quit) return vision::live::Watched{{}, vision::live::Unused::models_not_ready};
          return vision::live::Watched{{{40, {}, {}}}, std::nullopt};
        };
        return vision::live::start_watcher(in_person, app, source, start, services, std::move(stop));
      };
      h.finish_vision = [&](vision::live::LiveWatcher watcher, const fs::path& folder, const std::string& id) {
        const auto watched = watcher.stop_and_join();
        note("finished " + std::to_string(watched ? watched->frames.size() : 0) + " " + id);
        EXPECT_EQ(folder, run.folder());
        return watched ? watched->unused : std::nullopt;
      };
    };
    StartRequest request;
    request.app = "Zoom";
    request.call_app = "us.zoom.xos";
    ASSERT_TRUE(run.record(request));
    std::vector<std::string> expected{"started Zoom us.zoom.xos",
                                      std::string(quit ? "finished 0" : "finished 1") + " 1767621900000-7"};
    if (!quit) expected.push_back("published");
    EXPECT_EQ(events, expected);
    EXPECT_EQ(run.manifest().vision_unused,
              quit ? std::optional(VisionUnused::models_not_ready) : std::nullopt);
  }
}

TEST(RecordingRun, QuittingDuringThePublicationLeavesItPending) {
  Recording run;
  run.publish = [&]() -> base::Result<void> {
    run.quitting.store(true);
    return std::unexpected(base::Report("cancelled: the app is quitting"));
  };
  const auto recorded = run.record();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().alternate();
  const auto manifest = run.manifest();
  EXPECT_EQ(manifest.status, MeetingStatus::interrupted);
  EXPECT_FALSE(manifest.error.has_value());
  ASSERT_TRUE(fs::exists(run.folder() / "final.pending"));
  EXPECT_EQ(fs::status(run.folder() / "final.pending").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RecordingRun, EndingsWithoutCapture) {
  base::log::Capture logs("tavrin=info");
  {
    SCOPED_TRACE("a stop before the run starts no thread");
    Recording run;
    StartRequest request;
    request.stop->store(true);
    const auto recorded = run.record(request);
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error().message(), "meeting recording stopped before capture started");
    EXPECT_TRUE(run.threads.empty());
    EXPECT_EQ(run.manifest().status, MeetingStatus::failed);
  }
  {
    SCOPED_TRACE("no audio server at all");
    Recording run;
    run.system = [] { return base::Result<capture::SourcePtr>(std::unexpected(base::Report("no sound server"))); };
    run.microphone = run.system;
    const auto recorded = run.record();
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error().message(), "meeting capture stopped unexpectedly: no meeting audio was captured");
    const auto manifest = run.manifest();
    EXPECT_EQ(manifest.status, MeetingStatus::failed);
    EXPECT_EQ(manifest.error, "meeting capture stopped unexpectedly: no meeting audio was captured");
  }
  {
    SCOPED_TRACE("a capture thread that cannot start");
    Recording run;
    run.refuse = "meeting-microphone";
    const auto recorded = run.record();
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error().alternate(),
              "could not spawn meeting capture thread: could not start a thread: Resource temporarily unavailable");
    EXPECT_EQ(run.manifest().status, MeetingStatus::failed);
  }
  {
    SCOPED_TRACE("denied permission");
    Recording run;
    os::DENY_CAPTURE_PERMISSION_FOR_TESTS.store(true);
    const auto recorded = run.record();
    os::DENY_CAPTURE_PERMISSION_FOR_TESTS.store(false);
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error().message(),
              "Allow Tavrin in System Settings › Privacy & Security › Screen & System Audio Recording, then try again");
    EXPECT_TRUE(run.threads.empty());
  }
}

TEST(RecordingRun, AnInPersonMeetingRecordsTheMicrophoneAlone) {
  Recording run;
  run.publish = []() -> base::Result<void> { return {}; };
  StartRequest request;
  request.in_person = true;
  const auto recorded = run.record(request);
  ASSERT_TRUE(recorded.has_value()) << recorded.error().alternate();
  EXPECT_EQ(std::ranges::count(run.threads, "meeting-system"), 0);
  EXPECT_EQ(std::ranges::count(run.threads, "meeting-microphone"), 1);
  EXPECT_EQ(run.manifest().system.samples, 0u);
  EXPECT_GT(run.manifest().microphone.samples, 0u);
}

}  // namespace
}  // namespace tavrin::meeting
