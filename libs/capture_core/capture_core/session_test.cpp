// The recording session over scripted streams: which threads run what, the time-outs, each
// source's error, the durations and the hold, and the documents the finish writes or removes.

#include <gtest/gtest.h>

#include <base/json_value.hpp>
#include <base/log.hpp>

#include "capture_core/session.hpp"
#include "capture_core/session_test_support.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::session {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::Script;
using testing::Source;
using Event = RecordingEvent::Kind;
namespace hold = final_frame_hold;

constexpr HostTime kAnchor{5'000'000'000};
const RecordingEvent kFinished{Event::Finished, {}};

class Session : public ::testing::Test {
 protected:
  void TearDown() override { gate_->release(); }

  // A session over scripted sources whose videos exist, with short time-outs and a hold that
  // finds every video long enough.
  std::unique_ptr<Active> active(std::vector<Source> sources, manifest::FileNames files = {}) {
    for (const auto& source : sources) files.videos.push_back(source.file);
    auto state = std::make_unique<Active>(dir_.path(), files, kAnchor);
    for (auto& source : sources) {
      if (source.start == HostTime()) source.start = kAnchor;
      support::write_file(dir_ / source.file, "video");
      state->sources.push_back(testing::scripted_run(dir_.path(), std::move(source), log_, gate_));
    }
    state->finish_timeout = 300ms;
    state->stream_stop_timeout = 200ms;
    state->hold = [this](const std::filesystem::path&, std::int64_t value, std::int32_t timescale) {
      return hold_answer_(value, timescale);
    };
    return state;
  }

  static Source source(Script script, CaptureSource what = Display{1}, std::string file = "recording.mp4") {
    Source out;
    out.source = what;
    out.file = std::move(file);
    out.script = std::move(script);
    return out;
  }
  static Script finishes(std::optional<MediaDuration> duration = MediaDuration{1000, 1000}) {
    Script script;
    script.after_detach = {kFinished};
    script.duration = duration;
    return script;
  }

  Finished finish(std::unique_ptr<Active> state, HostTime stop = HostTime(kAnchor.ticks() + 1'000'000'000)) {
    return Active::finish(std::move(state), stop, false);
  }
  base::json::Value read_json(const std::string& name) { return base::json::Value::parse(support::read_file(dir_ / name)); }

  support::TempDir dir_;
  std::shared_ptr<testing::CallLog> log_ = std::make_shared<testing::CallLog>();
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::function<hold::HoldResult<hold::FinalFrameHold>(std::int64_t, std::int32_t)> hold_answer_ =
      [](std::int64_t value, std::int32_t timescale) -> hold::HoldResult<hold::FinalFrameHold> {
    return hold::AlreadyLongEnough{{value, timescale}};
  };
  base::log::Capture logs_;
};

std::vector<std::string> keys(const base::json::Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST_F(Session, TwoCleanSourcesWriteTheManifestInTableOrder) {
  auto finished = finish(active({source(finishes()), source(finishes(), Region{2, {0, 0, 800, 600}}, "second.mp4")}));
  EXPECT_FALSE(finished.error());

  const std::string text = support::read_file(dir_ / "capture.json");
  EXPECT_TRUE(text.ends_with("\n}\n") && !text.ends_with("\n\n")) << text;
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".capture.json.tmp"));
  const auto json = base::json::Value::parse(text);
  EXPECT_EQ(keys(json), (std::vector<std::string>{"version", "clock", "anchor_ns", "started_at", "sources", "files",
                                                  "audio_gaps", "missing_permissions"}));
  EXPECT_EQ(json["version"], 1);
  EXPECT_EQ(json["clock"], "mach_host_ns");
  EXPECT_EQ(json["anchor_ns"], 5'000'000'000U);
  EXPECT_EQ(json["audio_gaps"], base::json::Value::array());
  EXPECT_EQ(json["missing_permissions"], base::json::Value::array());
  EXPECT_EQ(json["sources"][1]["source"].dump(),
            R"({"kind":"region","display":2,"rect":{"x":0.0,"y":0.0,"width":800.0,"height":600.0}})");
  EXPECT_EQ(keys(json["sources"][0]), (std::vector<std::string>{"source", "file", "start_ns", "duration_ms", "width",
                                                                "height", "frame", "audio_tracks"}));
  EXPECT_EQ(json["files"][1].dump(), R"({"name":"second.mp4","kind":{"type":"video","source":1},"start_ns":5000000000})");
  EXPECT_EQ(json, manifest::manifest_json(finished.manifest));
}

TEST_F(Session, OneSourceFinishesOnTheFinishingThreadAndTwoOnTheirOwn) {
  auto one = Recording(active({source(finishes())})).stop();
  ASSERT_TRUE(std::move(one).wait());
  EXPECT_EQ(log_->all(), (std::vector<std::string>{"detach@capture-finish", "remove_handlers@capture-finish",
                                                   "stop@capture-stream-stop", "duration@capture-finish"}));

  log_->calls.clear();
  auto two = Recording(active({source(finishes()), source(finishes(), Display{2}, "b.mp4")})).stop();
  ASSERT_TRUE(std::move(two).wait());
  const auto calls = log_->all();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "detach@capture-detach"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "remove_handlers@capture-finish-source"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop@capture-stream-stop"), 2);
}

TEST_F(Session, StopReturnsWhileAStopperIsBlocked) {
  Script blocked = finishes();
  blocked.stop = Script::Stop::Blocks;
  Recording recording(active({source(blocked)}));
  auto finishing = recording.stop();
  EXPECT_EQ(recording.anchor(), HostTime());
  auto finished = std::move(finishing).wait();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->error(), "failed to stop recording: ScreenCaptureKit stopped responding while stopping the recording");
  {
    std::lock_guard lock(gate_->mutex);
    EXPECT_FALSE(gate_->open);  // the stopper still hangs; the session went on without it
  }
}

TEST_F(Session, EachWayASourceEndsGivesItsError) {
  const RecordingEvent stopped{Event::StreamStopped, "the display went away"};
  struct Case {
    std::string name;
    std::function<void(Script&)> script;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"stopped by itself, then finished",
       [&](Script& s) { s.before_stop = {stopped}; }, std::nullopt},
      {"stopped by itself, never finished",
       [&](Script& s) {
         s.before_stop = {stopped};
         s.after_detach = {};
       },
       "timed out waiting for recording finalization"},
      {"fails after the detach", [](Script& s) { s.after_detach = {{Event::Started, {}}, {Event::Failed, "disk full"}}; },
       "recording failed: disk full"},
      {"detach refused", [](Script& s) { s.detach_error = "no output"; }, "recording failed: no output"},
      {"stopper fails", [](Script& s) { s.stop = Script::Stop::Fails; }, "failed to stop recording: the stream refused"},
      {"stopper hangs", [](Script& s) { s.stop = Script::Stop::Blocks; },
       "failed to stop recording: ScreenCaptureKit stopped responding while stopping the recording"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::Capture logs;
    Script script = finishes();
    c.script(script);
    const auto finished = finish(active({source(script)}));
    EXPECT_EQ(finished.manifest.sources.at(0).error, c.error);
    EXPECT_EQ(logs.find("source did not finish cleanly").size(), c.error ? 1U : 0U);
    if (c.error) {
      EXPECT_EQ(finished.error(), *c.error);
    }
  }
}

TEST_F(Session, AMissingVideoKeepsItsEntryWithoutAFileEntry) {
  auto state = active({source(finishes())});
  std::filesystem::remove(dir_ / "recording.mp4");
  const auto finished = finish(std::move(state));
  ASSERT_EQ(finished.manifest.sources.size(), 1U);
  EXPECT_EQ(finished.manifest.sources[0].error, "failed to prepare recording output: No such file or directory");
  EXPECT_TRUE(finished.manifest.files.empty());
  EXPECT_TRUE(read_json("capture.json")["files"].empty());
}

TEST_F(Session, ALostSourceJobKeepsAnEntryAndNoCursorElement) {
  Script throws = finishes();
  throws.throws_when_measured = true;
  manifest::FileNames files;
  files.cursor = "cursor.json";
  const auto finished = finish(active({source(finishes()), source(throws, Display{2}, "b.mp4")}, files));
  const auto& lost = finished.manifest.sources.at(1);
  EXPECT_EQ(lost.duration_ms, 0U);
  EXPECT_EQ(lost.start_ns, finished.manifest.anchor_ns);
  EXPECT_EQ(lost.error, "the finishing thread panicked");
  EXPECT_EQ(lost.file, "b.mp4");
  const auto cursor = read_json("cursor.json");
  ASSERT_EQ(cursor["sources"].size(), 1U);
  EXPECT_EQ(cursor["sources"][0]["source"]["id"], 1);
  EXPECT_EQ(keys(cursor), (std::vector<std::string>{"version", "sources"}));
  EXPECT_EQ(keys(cursor["sources"][0]), (std::vector<std::string>{"source", "start_ns", "telemetry", "diagnostics"}));
  EXPECT_EQ(cursor["sources"][0]["diagnostics"].size(), 26U);
  EXPECT_EQ(finished.manifest.files.back().name, "cursor.json");
}

TEST_F(Session, ASingleSourceJobThatThrowsLosesTheResult) {
  Script throws = finishes();
  throws.throws_when_measured = true;
  auto finished = Recording(active({source(throws)})).stop();
  const auto result = std::move(finished).wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "the finishing thread ended without a result");
}

TEST_F(Session, TheErrorIsTheFirstSourceErrorBeforeTheFirstProblem) {
  Finished finished;
  EXPECT_EQ(finished.error(), std::nullopt);
  finished.problems = {"manifest: disk full", "input log: gone"};
  EXPECT_EQ(finished.error(), "manifest: disk full");
  finished.manifest.sources.resize(3);
  finished.manifest.sources[1].error = "recording failed: a";
  finished.manifest.sources[2].error = "recording failed: b";
  EXPECT_EQ(finished.error(), "recording failed: a");
}

TEST_F(Session, ARecordingDroppedWithoutStopStillWritesTheManifest) {
  { Recording recording(active({source(finishes())})); }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(dir_ / "capture.json") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "capture.json"));
}

TEST_F(Session, DiscardRemovesThePlanFilesAndWritesNoManifest) {
  manifest::FileNames files;
  files.microphone = "mic.wav";
  files.cursor = "cursor.json";
  files.input = "input.json";
  auto state = active({source(finishes())}, files);
  support::write_file(dir_ / "mic.wav", "audio");
  support::write_file(dir_ / "keep.txt", "other");
  const auto finished = Active::finish(std::move(state), kAnchor, true);
  EXPECT_TRUE(finished.problems.empty());
  EXPECT_TRUE(logs_.find("could not remove a discarded file").empty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
}

TEST_F(Session, ExclusionsTryEverySourceAndReturnTheFirstFailure) {
  Script refuses = finishes();
  refuses.exclude_error = Error(error::Kind::ExclusionFilter, "no filter");
  Recording recording(active({source(refuses), source(finishes(), Display{2}, "b.mp4")}));
  EXPECT_EQ(recording.anchor(), kAnchor);
  const auto excluded = recording.set_exclusions({7});
  ASSERT_FALSE(excluded);
  EXPECT_EQ(excluded.error().text(), "cannot build the exclusion filter: no filter");
  const auto calls = log_->all();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "exclude@main"), 2);
  const auto warnings = logs_.find("could not update the exclusions");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].field("source"), "Display(1)");
  EXPECT_EQ(warnings[0].field("error"), "cannot build the exclusion filter: no filter");
  EXPECT_EQ(warnings[0].target, "capture_core::session");

  ASSERT_TRUE(recording.stop().wait());
  EXPECT_TRUE(recording.set_exclusions({7}));
  EXPECT_EQ(recording.anchor(), HostTime());
}

TEST_F(Session, DurationsComeFromTheRecordedDurationOrTheHostClock) {
  struct Case {
    std::optional<MediaDuration> recorded;
    std::uint64_t stop_after_ns;
    std::uint64_t duration_ms;
  };
  for (const auto& c : std::vector<Case>{{MediaDuration{1001, 1000}, 0, 1001},
                                         {MediaDuration{1, 3}, 0, 334},
                                         {std::nullopt, 1'500'000'000, 1500},
                                         {MediaDuration{-5, 1}, 2'000'000'000, 2000},
                                         {MediaDuration{10, 0}, 250'000'000, 250}}) {
    const auto finished = finish(active({source(finishes(c.recorded))}), HostTime(kAnchor.ticks() + c.stop_after_ns));
    EXPECT_EQ(finished.manifest.sources.at(0).duration_ms, c.duration_ms) << c.stop_after_ns;
  }
  // A stop before the source's start measures nothing.
  EXPECT_EQ(finish(active({source(finishes(std::nullopt))}), HostTime(1)).manifest.sources.at(0).duration_ms, 0U);
}

// The stop comes to the session a while after it was asked: every source's output is told the
// asked time before it is detached, and the durations end there, unless the asked time lies
// outside the recording (before its anchor or still to come), when the stop is now.
TEST_F(Session, TheStopAskedWithinTheRecordingEndsItsSources) {
  struct Case {
    const char* name;
    std::optional<HostTime> asked;
    bool kept;
  };
  const HostTime within(kAnchor.ticks() + 1'500'000'000);
  for (const Case& c : {Case{"within", within, true}, Case{"before the anchor", HostTime(kAnchor.ticks() - 1), false},
                        Case{"still to come", HostTime(HostTime::now().ticks() + 3'600'000'000'000), false},
                        Case{"none", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    log_->ends.clear();
    const HostTime before = HostTime::now();
    auto finished = Recording(active({source(finishes(std::nullopt)), source(finishes(std::nullopt), Display{2}, "b.mp4")}))
                        .stop(c.asked)
                        .wait();
    const HostTime after = HostTime::now();
    ASSERT_TRUE(finished);
    const auto ends = log_->all_ends();
    ASSERT_EQ(ends.size(), 2U);
    EXPECT_EQ(ends[0], ends[1]);
    const std::uint64_t ms = finished->manifest.sources.at(1).duration_ms;
    if (c.kept) {
      EXPECT_EQ(ends[0], *c.asked);
      EXPECT_EQ(ms, 1500U);
    } else {
      EXPECT_GE(ends[0].ticks(), before.ticks());
      EXPECT_LE(ends[0].ticks(), after.ticks());
      EXPECT_GE(ms, (before.ticks() - kAnchor.ticks()) / 1'000'000);
    }
  }
}

TEST_F(Session, TheHoldCanOnlyLengthenTheDuration) {
  struct Case {
    std::string name;
    hold::HoldResult<hold::FinalFrameHold> answer;
    std::uint64_t duration_ms;
  };
  const std::vector<Case> cases = {
      {"fails", hold::malformed("no moov"), 2000},
      {"held later", hold::Held{{2, 1}, {5, 2}}, 2500},
      {"already longer", hold::AlreadyLongEnough{{9001, 3000}}, 3001},
      {"ends earlier", hold::AlreadyLongEnough{{1, 1}}, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::Capture logs;
    hold_answer_ = [&](std::int64_t, std::int32_t) { return c.answer; };
    const auto finished = finish(active({source(finishes(MediaDuration{2000, 1000}))}));
    EXPECT_EQ(finished.manifest.sources.at(0).duration_ms, c.duration_ms);
    const auto kept = logs.find("kept the video without holding its final frame");
    EXPECT_EQ(kept.size(), c.answer ? 0U : 1U);
    if (!kept.empty()) {
      EXPECT_EQ(kept[0].field("path"), (dir_ / "recording.mp4").string());
      EXPECT_EQ(kept[0].field("error"), "malformed MP4 container: no moov");
    }
  }
  // A source with an error is not held.
  hold_answer_ = [](std::int64_t, std::int32_t) -> hold::HoldResult<hold::FinalFrameHold> {
    ADD_FAILURE() << "held a failed source";
    return hold::AlreadyLongEnough{};
  };
  Script failed = finishes();
  failed.after_detach = {{Event::Failed, "disk full"}};
  (void)finish(active({source(failed)}));
}

TEST_F(Session, ManifestNamesAndAFailedRename) {
  manifest::FileNames named;
  named.manifest = "session.json";
  (void)finish(active({source(finishes())}, named));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "session.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "capture.json"));

  std::filesystem::create_directories(dir_ / "capture.json" / "inside");
  const auto finished = finish(active({source(finishes())}));
  ASSERT_EQ(finished.problems.size(), 1U);
  EXPECT_TRUE(finished.problems[0].starts_with("manifest: ")) << finished.problems[0];
  EXPECT_EQ(finished.error(), finished.problems[0]);
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".capture.json.tmp"));
  const auto warned = logs_.find("recording finished with an error");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].field("error"), finished.problems[0]);
}

// Scripted workers: each answers what its test sets and notes that the finish reached it.
struct Workers {
  struct Sampler final : FrameSampler {
    int flushed = 0;
    void flush() override { ++flushed; }
  };
  struct Clicks final : ClickMonitor {
    bool stop() override { return true; }
  };
  struct Drain final : InputDrain {
    std::uint64_t stop() override { return 3; }
  };
  struct Log final : InputLog {
    std::vector<RecordedInput> take() override {
      return {{5'000'000'100, input::Scroll{1, 2, 0, -3}}, {5'000'000'200, input::Key{"k", {true, false, false, false}, false}}};
    }
  };
  struct Microphone final : ExternalMicrophone {
    std::atomic<std::uint64_t> stop{0};
    std::atomic<std::uint64_t>& stop_time() override { return stop; }
    std::expected<ExternalAudioSummary, WriteError> finish() override {
      return ExternalAudioSummary{{{5'000'000'000, 5'100'000'000}}, "device lost", 100, 48000};
    }
  };
  struct SystemSound final : SystemAudio {
    std::optional<HostTime> stop;
    void set_stop_time(HostTime time) override { stop = time; }
    SystemAudioOutcome finish() override { return {5'000'000'050, std::nullopt, 2, true}; }
  };
  std::shared_ptr<Sampler> sampler = std::make_shared<Sampler>();
  std::shared_ptr<Microphone> microphone = std::make_shared<Microphone>();
  std::shared_ptr<SystemSound> system = std::make_shared<SystemSound>();

  void install(Active& state) {
    state.frame_samplers = {sampler};
    state.click_monitor = std::make_unique<Clicks>();
    state.input_drain = std::make_unique<Drain>();
    state.input_log = std::make_shared<Log>();
    state.external_microphone = microphone;
    state.system_audio = system;
  }
};

TEST_F(Session, TheWorkersAreStoppedAndTheirSummariesLandInTheResult) {
  manifest::FileNames files;
  files.microphone = "mic.wav";
  files.system_audio = "system.m4a";
  files.input = "input.json";
  files.cursor = "cursor.json";
  auto state = active({source(finishes())}, files);
  Workers workers;
  workers.install(*state);
  const auto stopping = state->stopping;
  auto sampler = cursor::PointerSampler::start(std::make_shared<cursor::PointerHistory>(),
                                               []() -> cursor::PointerReader { throw std::runtime_error("no pointer"); });
  ASSERT_TRUE(sampler);
  state->pointer_sampler = std::move(*sampler);
  Recording recording(std::move(state));
  const HostTime before = HostTime::now();
  auto result = recording.stop().wait();
  ASSERT_TRUE(result);
  EXPECT_TRUE(stopping->load());
  EXPECT_EQ(workers.sampler->flushed, 1);
  ASSERT_TRUE(workers.system->stop);
  EXPECT_GE(*workers.system->stop, before);
  EXPECT_EQ(workers.microphone->stop.load(), workers.system->stop->ticks());  // the stop's time won

  EXPECT_EQ(result->problems,
            (std::vector<std::string>{"the click monitor thread panicked", "the pointer sampler thread panicked",
                                      "microphone audio: device lost"}));
  EXPECT_EQ(result->input_dropped, 3U);
  EXPECT_EQ(result->inputs.size(), 2U);
  EXPECT_EQ(logs_.find("system audio buffers were dropped").at(0).field("dropped"), "2");
  const auto json = read_json("capture.json");
  EXPECT_EQ(json["audio_gaps"].dump(), R"([{"start_ns":5000000000,"end_ns":5100000000}])");
  std::vector<std::string> kinds;
  for (const auto& file : json["files"]) kinds.push_back(file["kind"].dump());
  EXPECT_EQ(kinds, (std::vector<std::string>{R"({"type":"video","source":0})", R"({"type":"microphone","sample_rate":48000})",
                                             R"({"type":"system_audio"})", R"({"type":"cursor"})", R"({"type":"input"})"}));
  EXPECT_EQ(json["files"][1]["start_ns"], json["anchor_ns"]);
  EXPECT_EQ(json["files"][2]["start_ns"], 5'000'000'050U);
  EXPECT_FALSE(json["files"][3].contains("start_ns"));
  EXPECT_EQ(read_json("input.json").dump(),
            R"({"version":1,"clock":"mach_host_ns","anchor_ns":5000000000,"dropped":3,"events":[{"host_ns":5000000100,"type":"scroll","x":1.0,"y":2.0,"dx":0.0,"dy":-3.0},)"
            R"({"host_ns":5000000200,"type":"key","name":"k","modifiers":{"command":true,"control":false,"option":false,"shift":false},"autorepeat":false}]})");
}

// A discarding finish after a failed start stores the stop time itself; an earlier one is kept.
TEST_F(Session, TheFirstMicrophoneStopTimeWins) {
  auto state = active({source(finishes())});
  Workers workers;
  state->external_microphone = workers.microphone;
  workers.microphone->stop = 77;
  (void)Active::finish(std::move(state), HostTime(0), true);
  EXPECT_EQ(workers.microphone->stop.load(), 77U);
  auto again = active({source(finishes())});
  again->external_microphone = workers.microphone;
  workers.microphone->stop = 0;
  (void)Active::finish(std::move(again), HostTime(0), true);
  EXPECT_EQ(workers.microphone->stop.load(), 1U);  // 0 stays "unset"
}

// The real hold under the session: a 2 s recording whose stream says it lasted 3 s is held to 3 s.
TEST_F(Session, TheRealHoldLengthensA2SecondRecordingTo3) {
  const auto ffmpeg = support::find_program("ffmpeg");
  ASSERT_TRUE(ffmpeg) << "ffmpeg is not installed";
  auto state = active({source(finishes(MediaDuration{3, 1}))});
  state->hold = [](const std::filesystem::path& path, std::int64_t value, std::int32_t timescale) {
    return hold::hold_final_video_frame(path, value, timescale);
  };
  support::Launch make;
  make.program = *ffmpeg;
  make.args = {"-v", "error", "-y", "-f", "lavfi", "-t", "2", "-i", "testsrc2=size=320x240:rate=30",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", (dir_ / "recording.mp4").string()};
  make.timeout = 120s;
  ASSERT_EQ(support::run(make).status, 0);
  const auto finished = finish(std::move(state));
  EXPECT_EQ(finished.manifest.sources.at(0).duration_ms, 3000U);
  EXPECT_FALSE(finished.error());

  support::Launch probe;
  probe.program = support::find_program("ffprobe").value_or("ffprobe");
  probe.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0",
                (dir_ / "recording.mp4").string()};
  probe.timeout = 120s;
  const auto probed = support::run(probe);
  ASSERT_EQ(probed.status, 0) << probed.err;
  EXPECT_NEAR(std::stod(probed.out), 3.0, 0.001);
}

}  // namespace
}  // namespace capture_core::session
