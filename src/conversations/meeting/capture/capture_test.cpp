#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "meeting/capture/capture.hpp"
#include "meeting/capture/capture_microphone.hpp"
#include "meeting/os/system_tap.hpp"

namespace tavrin::meeting::capture {
namespace {

using namespace std::chrono_literals;

struct Output {
  base::ManualClock clock;
  std::pair<base::Sender<AudioChunk>, base::Receiver<AudioChunk>> channel = base::channel<AudioChunk>(4);
  CaptureOutput output() {
    return CaptureOutput{channel.first, clock.now(), std::make_shared<std::atomic<std::uint64_t>>(0),
                         MeetingSource::microphone, &clock};
  }
};

TEST(CaptureOutputs, ChunksCarryTheirCaptureTimeAndNeverWait) {
  Output o;
  const CaptureOutput output = o.output();
  send_chunk(output, RATE, {});  // nothing to send
  EXPECT_FALSE(o.channel.second.try_recv().has_value());
  o.clock.advance(2500ms);
  send_chunk(output, RATE, {0.5f});
  const auto chunk = o.channel.second.try_recv();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->arrival_us, 2'500'000u);
  EXPECT_EQ(chunk->sample_rate, RATE);
  EXPECT_EQ(chunk->source, MeetingSource::microphone);
  EXPECT_FALSE(chunk->pts_us.has_value());
  for (int i = 0; i < 6; ++i) send_chunk(output, RATE, {1.0f});  // two more than the channel holds
  int received = 0;
  while (o.channel.second.try_recv()) ++received;
  EXPECT_EQ(received, 4);
}

TEST(CaptureOutputs, CapturedAudioOpensTheTrackAtItsStartAndGoesOnByItsEnd) {
  Output o;
  const CaptureOutput output = o.output();
  CaptureOutput another_source = output;  // a source the track reopens shares its start
  o.clock.advance(5s);                     // sent late: the stamps are the capture times
  send_captured(output, {}, 100'000, 200'000);  // nothing to send, and the track has not begun
  send_captured(output, std::vector<float>(1600, 0.1f), 300'000, 400'000);
  send_captured(another_source, std::vector<float>(1600, 0.1f), 400'000, 500'000);
  send_silence(output, 3200, 500'000);
  std::vector<std::uint64_t> stamps;
  while (auto chunk = o.channel.second.try_recv()) stamps.push_back(chunk->arrival_us);
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{300'000, 500'000, 700'000}));
}

TEST(CaptureOutputs, SixteenKilohertzPassesThroughAndOtherRatesConvert) {
  auto same = SourceConverter::create(16000).value();
  const std::vector<float> in{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(same.convert(in), in);
  auto high = SourceConverter::create(48000).value();
  std::size_t out = 0;
  for (int i = 0; i < 10; ++i) out += high.convert(std::vector<float>(4800, 0.0f)).size();
  EXPECT_NEAR(static_cast<double>(out), 16000.0, 1600.0);  // one second in, about one second out
  EXPECT_FALSE(SourceConverter::create(0).has_value());
}

// A source that stops after `runs` poll steps.
struct Scripted final : Source {
  int runs = 0;
  std::string_view backend() const override { return "scripted"; }
  std::optional<std::string> run(const CaptureOutput&) override {
    if (runs-- > 0) return std::nullopt;
    return "went away";
  }
};

TEST(CaptureThreads, ReopenWithAGrowingPauseAndLogEachErrorOnce) {
  base::log::Capture logs("tavrin=info");
  Output o;
  const CaptureOutput output = o.output();
  std::atomic<bool> stop{false};
  std::vector<std::chrono::milliseconds> pauses;
  int opens = 0;
  const Opener opener = [&]() -> base::Result<SourcePtr> {
    ++opens;
    if (opens == 8) {
      auto source = std::make_unique<Scripted>();
      source->runs = 2;
      return SourcePtr(std::move(source));
    }
    return std::unexpected(base::Report(opens < 4 ? "no server" : "no device").caused_by("gone"));
  };
  run_source(output, stop, opener, [&](std::chrono::milliseconds pause, const std::atomic<bool>&) {
    pauses.push_back(pause);
    return pauses.size() < 10;
  });
  const std::vector<std::chrono::milliseconds> expected{500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms, 5000ms,
                                                        500ms, 1000ms, 2000ms};
  EXPECT_EQ(pauses, expected);
  const auto failures = logs.find("could not open meeting capture source; retrying");
  ASSERT_EQ(failures.size(), 3u);  // the same text is logged again once a source ran between
  EXPECT_EQ(failures[0].field("error"), "no server: gone");
  EXPECT_EQ(failures[1].field("error"), "no device: gone");
  const auto stopped = logs.find("meeting capture source stopped; keeping the other source and retrying");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field("error"), "went away");
  const auto started = logs.find("meeting capture source started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].field("resumed"), "false");
}

// While no source opens, the track's missing slot holds why; a source that opens clears it.
TEST(CaptureThreads, TheMissingSlotFollowsTheOpener) {
  Output o;
  const CaptureOutput output = o.output();
  std::atomic<bool> stop{false};
  std::vector<std::optional<std::string>> seen;  // the slot at each pause
  int opens = 0;
  const Opener opener = [&]() -> base::Result<SourcePtr> {
    if (++opens == 3) return SourcePtr(std::make_unique<Scripted>());
    return std::unexpected(base::Report("no system audio source could be opened").caused_by("monitor: refused"));
  };
  run_source(output, stop, opener, [&](std::chrono::milliseconds, const std::atomic<bool>&) {
    seen.push_back(output.missing->reason());
    return seen.size() < 3;
  });
  const std::string reason = "no system audio source could be opened: monitor: refused";
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{reason, reason, std::nullopt}));
}

// The system track's roads in order: the first that opens wins, a later one is warned with what
// the earlier ones answered, and when none opens the error names every road.
TEST(SystemAudioRoads, TheFirstRoadThatOpensIsUsed) {
  const auto refuse = [](const char* why) {
    return [why](const CaptureOutput&) -> base::Result<SourcePtr> { return std::unexpected(base::Report(why)); };
  };
  const auto opens = [](const CaptureOutput&) -> base::Result<SourcePtr> { return SourcePtr(std::make_unique<Scripted>()); };
  Output o;
  {
    base::log::Capture logs;
    const os::SystemAudioRoad roads[] = {{"monitor", opens}, {"default monitor", refuse("unused")}};
    EXPECT_TRUE(os::open_first_road(roads, o.output()).has_value());
    EXPECT_TRUE(logs.find("system audio recorded on a fallback").empty());
  }
  {
    base::log::Capture logs;
    const os::SystemAudioRoad roads[] = {{"monitor", refuse("the monitor stream was refused")}, {"default monitor", opens}};
    EXPECT_TRUE(os::open_first_road(roads, o.output()).has_value());
    const auto warned = logs.find("system audio recorded on a fallback");
    ASSERT_EQ(warned.size(), 1U);
    EXPECT_EQ(warned[0].field("road"), "default monitor");
    EXPECT_EQ(warned[0].field("earlier"), "monitor: the monitor stream was refused");
  }
  const os::SystemAudioRoad none[] = {{"monitor", refuse("refused")}, {"default monitor", refuse("no such entity")},
                                      {"screen capture", refuse("no audio")}};
  const auto failed = os::open_first_road(none, o.output());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().alternate(), "no system audio source could be opened: monitor: refused; default monitor: "
                                        "no such entity; screen capture: no audio");
  // The Linux roads, in their order.
  std::vector<std::string_view> names;
  for (const auto& road : os::system_audio_roads()) names.push_back(road.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"monitor", "default monitor", "screen capture"}));
}

TEST(CaptureThreads, AStopDuringALongPauseEndsTheThreadSoon) {
  std::atomic<bool> stop{false};
  const auto begun = std::chrono::steady_clock::now();
  std::thread waiter([&] { EXPECT_FALSE(pause_in_steps(5000ms, stop)); });
  std::this_thread::sleep_for(200ms);
  stop.store(true);
  waiter.join();
  // Well before the 5 s pause would have ended; the wait looks at the flag every 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  std::atomic<bool> never{true};
  int opened = 0;
  Output o;
  run_source(o.output(), never, [&]() -> base::Result<SourcePtr> { ++opened; return std::unexpected(base::Report("x")); });
  EXPECT_EQ(opened, 0);  // a stop before the start opens nothing
}

// A healthy source that the stop finds running: it asks for the stop itself after one poll step
// and answers its drain steps as told, each step taking 100 ms of the test's clock.
struct Draining final : Source {
  std::atomic<bool>* stop = nullptr;
  base::ManualClock* clock = nullptr;
  int done_after = 0;  // drain steps until nothing is left; -1 never
  // Kept by the test: the thread drops its source when it ends.
  std::vector<std::chrono::milliseconds>* seen_stops = nullptr;
  std::string_view backend() const override { return "draining"; }
  std::optional<std::string> run(const CaptureOutput&) override {
    stop->store(true);
    return std::nullopt;
  }
  bool drain(const CaptureOutput& output, base::Clock::time_point at) override {
    seen_stops->push_back(std::chrono::duration_cast<std::chrono::milliseconds>(at - output.start));
    clock->advance(100ms);
    return static_cast<int>(seen_stops->size()) == done_after;
  }
};

TEST(CaptureThreads, AStoppedSourceDrainsItsQueueForAtMostASecond) {
  base::log::Capture logs("tavrin=info");
  const struct {
    const char* name;
    int done_after;
    int steps;
  } cases[] = {
      {"drained at once", 1, 1},
      {"drained in three steps", 3, 3},
      {"never caught up: the limit ends it", -1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Output o;
    const CaptureOutput output = o.output();
    o.clock.advance(2s);
    std::atomic<bool> stop{false};
    std::vector<std::chrono::milliseconds> seen_stops;
    run_source(output, stop, [&]() -> base::Result<SourcePtr> {
      auto made = std::make_unique<Draining>();
      made->stop = &stop;
      made->clock = &o.clock;
      made->done_after = c.done_after;
      made->seen_stops = &seen_stops;
      return SourcePtr(std::move(made));
    });
    // As many steps as the case needs, each draining up to the one instant the stop was seen.
    EXPECT_EQ(seen_stops, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(c.steps), 2000ms));
  }
  EXPECT_EQ(logs.find("meeting capture source still had audio queued at the stop").size(), 1u);
}

TEST(MeetingMicrophones, SubstituteRetriesSlowDownAndEnd) {
  std::vector<std::optional<std::chrono::seconds>> got;
  for (std::uint32_t count = 0; count < 10; ++count) got.push_back(substitute_retry_after(count));
  const std::vector<std::optional<std::chrono::seconds>> expected{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s, std::nullopt,
                                                                  std::nullopt};
  EXPECT_EQ(got, expected);
}

// A microphone service over a stream this test feeds.
struct FakeMicrophones {
  base::ManualClock clock;
  std::vector<audio::MicrophoneRequest> requests;
  std::vector<base::Sender<audio::MicrophoneChunk>> feeds;
  std::vector<base::Sender<std::string>> failures;
  std::vector<std::string> call_inputs{"Headset"};
  std::uint32_t rate = 16000;

  MicrophoneServices services() {
    MicrophoneServices s;
    s.clock = &clock;
    s.open = [this](const audio::MicrophoneRequest& request) -> audio::OpenOutcome {
      requests.push_back(request);
      if (request.current && request.call_input == request.current) return audio::Keep{0};
      auto [tx, rx] = base::channel<audio::MicrophoneChunk>(16);
      auto [ftx, frx] = base::channel<std::string>(4);
      feeds.push_back(std::move(tx));
      failures.push_back(std::move(ftx));
      return audio::Opened{std::make_unique<audio::MicrophoneStream>(
          std::move(rx), std::move(frx), request.call_input.value_or("Default"), nullptr, 0, rate, false, 0)};
    };
    s.call_inputs = [this](const std::string&) -> base::Result<std::vector<std::string>> { return call_inputs; };
    s.saved_microphone = [] { return std::optional<std::string>(); };
    s.device_generation = [] { return std::uint64_t{0}; };
    return s;
  }
};

TEST(MeetingMicrophones, TheDrainSendsWhatWasCapturedUpToTheStop) {
  FakeMicrophones fake;
  auto source = MeetingMicrophone::open(fake.services(), std::nullopt).value();
  Output o;
  const CaptureOutput output = o.output();
  const auto stop = fake.clock.now();
  const auto at = [&](std::chrono::milliseconds offset) {
    return static_cast<std::uint64_t>(std::chrono::nanoseconds((stop + offset).time_since_epoch()).count());
  };
  for (const auto offset : {-20ms, -10ms, 10ms, 20ms}) {
    ASSERT_TRUE(fake.feeds[0].send({std::vector<float>(160, 0.25f), at(offset)}));
  }
  EXPECT_TRUE(source->drain(output, stop));
  // 10 ms of the chunk that crosses the stop were heard after it.
  EXPECT_EQ(o.channel.second.try_recv()->samples.size(), 320u);
  EXPECT_FALSE(o.channel.second.try_recv().has_value());
  // Audio still to come: the drain goes on; a stream that failed has nothing more to give.
  FakeMicrophones quiet;
  auto late = MeetingMicrophone::open(quiet.services(), std::nullopt).value();
  ASSERT_TRUE(quiet.feeds[0].send({std::vector<float>(160, 0.25f), at(-50ms)}));
  EXPECT_FALSE(late->drain(output, stop));
  EXPECT_FALSE(late->drain(output, stop));
  ASSERT_TRUE(quiet.failures[0].send("the device went away"));
  EXPECT_TRUE(late->drain(output, stop));
}

TEST(MeetingMicrophones, ChunksAreStampedWhenTheyWereCaptured) {
  Output o;
  const CaptureOutput output = o.output();
  o.clock.advance(500ms);
  const auto at = [&](std::chrono::milliseconds since_start) {
    return static_cast<std::uint64_t>(std::chrono::nanoseconds((output.start + since_start).time_since_epoch()).count());
  };
  struct Case {
    const char* name;
    std::uint64_t end_ns;
    std::uint64_t us;
  };
  const Case cases[] = {
      {"a stream without instants: as it arrives", 0, 500'000},
      {"before the start", at(-10ms), 0},
      {"between the start and now", at(250ms), 250'000},
      {"after now", at(600ms), 500'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(captured_until_us(output, c.end_ns), c.us);
  }

  // 48 kHz in 100 ms chunks that reach the app late. The first chunk sent opens the track at its
  // first sample; the drain cuts at the stop and sends what the converter held back, so the track
  // holds exactly the time captured up to the stop.
  FakeMicrophones fake;
  fake.rate = 48000;
  auto source = MeetingMicrophone::open(fake.services(), std::nullopt).value();
  const std::vector<float> tenth(4800, 0.25f);
  ASSERT_TRUE(fake.feeds[0].send({tenth, at(350ms)}));
  ASSERT_TRUE(fake.feeds[0].send({tenth, at(450ms)}));
  EXPECT_EQ(source->run(output), std::nullopt);
  o.clock.advance(100ms);
  ASSERT_TRUE(fake.feeds[0].send({tenth, at(550ms)}));
  EXPECT_EQ(source->run(output), std::nullopt);
  ASSERT_TRUE(fake.feeds[0].send({tenth, at(650ms)}));
  EXPECT_TRUE(source->drain(output, output.start + 600ms));
  std::vector<std::uint64_t> stamps;
  std::size_t samples = 0;
  while (auto chunk = o.channel.second.try_recv()) {
    stamps.push_back(chunk->arrival_us);
    samples += chunk->samples.size();
  }
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{250'000, 550'000, 600'000}));
  EXPECT_EQ(samples, 350u * 16);  // 250 ms to 600 ms
}

TEST(MeetingMicrophones, MoreThanThreeSecondsWithoutAudioStopTheSource) {
  FakeMicrophones fake;
  auto source = MeetingMicrophone::open(fake.services(), std::nullopt).value();
  Output o;
  const CaptureOutput output = o.output();
  ASSERT_TRUE(fake.feeds[0].send({std::vector<float>(160, 0.25f), 0}));
  EXPECT_EQ(source->run(output), std::nullopt);
  EXPECT_EQ(o.channel.second.try_recv()->samples.size(), 160u);
  fake.clock.advance(3s);
  EXPECT_EQ(source->run(output), std::nullopt);  // 3 s are tolerated
  fake.clock.advance(1ms);
  EXPECT_EQ(source->run(output), "microphone stopped delivering audio");
  EXPECT_FALSE(fake.requests[0].for_dictation);
}

TEST(MeetingMicrophones, TheCallInputFollowsTheCallApplication) {
  FakeMicrophones fake;
  auto opened = MeetingMicrophone::open(fake.services(), "us.zoom.xos").value();
  auto* microphone = static_cast<MeetingMicrophone*>(opened.get());
  EXPECT_EQ(microphone->device(), "Headset");
  Output o;
  fake.call_inputs = {"USB Speakerphone", "Headset"};  // still using the headset: no switch
  fake.clock.advance(1s);
  microphone->run(o.output());
  EXPECT_EQ(microphone->device(), "Headset");
  fake.call_inputs = {"USB Speakerphone"};
  fake.clock.advance(999ms);
  microphone->run(o.output());
  EXPECT_EQ(microphone->device(), "Headset");  // not checked again within a second
  fake.clock.advance(1ms);
  microphone->run(o.output());
  EXPECT_EQ(microphone->device(), "USB Speakerphone");
  // Without a call application, no call input is ever asked for.
  FakeMicrophones plain;
  auto alone = MeetingMicrophone::open(plain.services(), std::nullopt).value();
  EXPECT_FALSE(plain.requests[0].call_input.has_value());
}

}  // namespace
}  // namespace tavrin::meeting::capture

namespace tavrin::meeting::os {
namespace {

TEST(SystemTap, MixesTheAcceptedLayoutsToMono) {
  const std::vector<float> stereo{1, 3, 2, 4, 5};
  const std::vector<float> four{1, 2, 3, 4}, three{3, 4, 5}, other{0, 0, 0};
  struct Case {
    const char* name;
    std::vector<TapBuffer> buffers;
    std::uint32_t channels;
    bool non_interleaved;
    std::optional<std::vector<float>> mono;
  };
  const Case cases[] = {
      {"no buffers", {}, 2, false, std::vector<float>{}},
      {"stereo interleaved drops the partial frame", {{stereo, 2}}, 2, false, std::vector<float>{2, 3}},
      {"mono passes through", {{three, 1}}, 1, false, std::vector<float>{3, 4, 5}},
      {"a channel count of 0 counts as one", {{three, 0}}, 1, false, std::vector<float>{3, 4, 5}},
      {"two non-interleaved buffers cut to the shortest", {{four, 1}, {three, 1}}, 1, true, std::vector<float>{2, 3, 4}},
      {"one buffer per channel", {{four, 1}, {three, 1}}, 2, false, std::vector<float>{2, 3, 4}},
      {"three interleaved buffers for two channels", {{four, 1}, {three, 1}, {other, 1}}, 2, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mix_to_mono(c.buffers, c.channels, c.non_interleaved), c.mono);
  }
}

TEST(SystemTap, ReadsTheTapFormat) {
  struct Case {
    TapFormat format;
    std::optional<std::uint32_t> rate;
    const char* error;
  };
  const Case cases[] = {
      {{44100.4, FORMAT_FLOAT, 32}, 44100, ""},
      {{47999.6, FORMAT_FLOAT | FORMAT_NON_INTERLEAVED, 32}, 48000, ""},
      {{48000, 0xc, 16}, std::nullopt, "unsupported system audio tap format (flags 0xc, 16 bits)"},
      {{48000, FORMAT_FLOAT, 64}, std::nullopt, "unsupported system audio tap format (flags 0x1, 64 bits)"},
      {{0, FORMAT_FLOAT, 32}, std::nullopt, "system audio tap reported no sample rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.sample_rate);
    const auto rate = read_tap_format(c.format);
    if (c.rate) {
      EXPECT_EQ(rate.value(), *c.rate);
    } else {
      ASSERT_FALSE(rate.has_value());
      EXPECT_EQ(rate.error().message(), c.error);
    }
  }
}

TEST(SystemTap, DropsBuffersInTheOtherByteOrder) {
  const float samples[] = {0.5f, -0.25f};
  const auto bytes = std::as_bytes(std::span(samples));
  const bool native_big = std::endian::native == std::endian::big;
  EXPECT_EQ(floats_of(bytes, native_big), (std::vector<float>{0.5f, -0.25f}));
  EXPECT_FALSE(floats_of(bytes, !native_big).has_value());
}

TEST(SystemTap, RevealsTheContainingFolderByAnAbsolutePath) {
  struct Case {
    std::filesystem::path path;
    std::filesystem::path folder;
  };
  const auto here = std::filesystem::current_path();
  const Case cases[] = {
      {"/home/u/meetings/1-2/system.wav", "/home/u/meetings/1-2"},
      {"/home/u/meetings/1-2/", "/home/u/meetings/1-2"},
      {"-rf/system.wav", here / "-rf"},  // never an option to the opener
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folder_to_reveal(c.path), c.folder);
  }
}

TEST(SystemTap, APermissionDeniedByTheTestHookSaysHowToAllowIt) {
  EXPECT_TRUE(ensure_audio_capture_permission().has_value());
  DENY_CAPTURE_PERMISSION_FOR_TESTS.store(true);
  const auto denied = ensure_audio_capture_permission();
  DENY_CAPTURE_PERMISSION_FOR_TESTS.store(false);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message(),
            "Allow Tavrin in System Settings › Privacy & Security › Screen & System Audio Recording, then try again");
}

}  // namespace
}  // namespace tavrin::meeting::os
