// The microphone layer against a real, private PulseAudio server with pipe sources.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "audio/choice.hpp"
#include "audio/device_kind.hpp"
#include "audio/dictation_microphone.hpp"
#include "audio/instant.hpp"
#include "audio/watch.hpp"
#include "base/log.hpp"
#include "platform/pulse_record.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::audio {
namespace {

using namespace std::chrono_literals;

class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
    // The process-wide watch follows PULSE_SERVER: each test's new server is, to it, the old one
    // restarted. Streams opened before it noticed would fail as restarted, so the test waits.
    const auto restarts = SERVICE_RESTARTS.load();
    server = std::make_unique<support::PulseServer>(config);
    static bool first = true;
    watch_devices();
    if (!first) {
      ASSERT_TRUE(support::eventually([&] { return SERVICE_RESTARTS.load() > restarts; }, 5000ms));
    }
    first = false;
  }
  support::PulseServer::Config config = support::PulseServer::Config::minimal;
  std::unique_ptr<support::PulseServer> server;
};

MicrophoneRequest dictation(std::optional<std::string> required = std::nullopt,
                            std::optional<std::string> saved = std::nullopt) {
  return {std::move(required), std::move(saved), std::nullopt, std::nullopt, false, true};
}

MicrophoneStreamPtr opened(OpenOutcome outcome) {
  if (auto* failed = std::get_if<OpenFailed>(&outcome)) ADD_FAILURE() << failed->error.alternate();
  if (!std::holds_alternative<Opened>(outcome)) return nullptr;
  return std::move(std::get<Opened>(outcome).stream);
}

std::string open_failure(const OpenOutcome& outcome) {
  auto* failed = std::get_if<OpenFailed>(&outcome);
  return failed == nullptr ? "" : failed->error.message();
}

// 10 ms pieces of a 440 Hz tone at half scale, written in real time.
void feed_tone(support::PipeWriter& pipe, std::chrono::milliseconds length) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t written = 0;
  for (long piece = 0; piece < length.count() / 10; ++piece) {
    std::vector<std::int16_t> samples(480);
    for (auto& sample : samples) {
      sample = static_cast<std::int16_t>(std::lround(0.5 * 32767 * std::sin(2 * std::numbers::pi * 440 * double(written) / 48000)));
      ++written;
    }
    if (!pipe.write(samples)) return;
    std::this_thread::sleep_until(start + (piece + 1) * 10ms);
  }
}

TEST_F(PulseAudioTest, ToneArrivesAsTimedMonoChunks) {
  auto fifo = server->add_pipe_source("tone", "Tone Mic");
  support::PipeWriter pipe(fifo);
  auto stream = opened(open_microphone(dictation("Tone Mic")));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->sample_rate(), 48000U);
  std::jthread writer([&] { feed_tone(pipe, 3000ms); });
  std::size_t frames = 0;
  float peak = 0;
  std::uint64_t last_end = 0;
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < until) {
    auto got = stream->recv(50ms);
    const auto received = instant::host_now_ns();
    if (auto* failed = std::get_if<RecvFailed>(&got)) FAIL() << failed->text;
    auto* chunk = std::get_if<MicrophoneChunk>(&got);
    if (chunk == nullptr) continue;
    frames += chunk->samples.size();
    for (float sample : chunk->samples) {
      ASSERT_LE(std::abs(sample), 1.0001F);
      peak = std::max(peak, std::abs(sample));
    }
    EXPECT_GT(chunk->end_ns, last_end);
    EXPECT_LE(chunk->end_ns, received + 5'000'000);
    EXPECT_GE(chunk->end_ns + 500'000'000, received);
    last_end = chunk->end_ns;
  }
  EXPECT_NEAR(static_cast<double>(frames), 144000.0, 7200.0);
  EXPECT_NEAR(peak, 0.5, 0.02);
}

// A source that stalls for 300 ms and then goes on: its chunks keep their times, so the stall is
// a gap between them and the audio after it is dated when it was heard.
TEST_F(PulseAudioTest, AStallInTheMiddleIsAGapBetweenTheChunksTimes) {
  auto fifo = server->add_pipe_source("tone", "Tone Mic");
  support::PipeWriter pipe(fifo);
  auto stream = opened(open_microphone(dictation("Tone Mic")));
  ASSERT_TRUE(stream);
  std::atomic<std::int64_t> stalled_ms{0};
  std::jthread writer([&] {
    feed_tone(pipe, 1000ms);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    stalled_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
    feed_tone(pipe, 1000ms);
  });
  std::uint64_t last_end = 0;
  std::int64_t widest_ms = 0;
  std::int64_t late_ms = 0;  // how long after its end the last chunk arrived
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    auto got = stream->recv(50ms);
    const auto received = instant::host_now_ns();
    auto* chunk = std::get_if<MicrophoneChunk>(&got);
    if (chunk == nullptr) continue;
    const auto start = chunk->end_ns - chunk->samples.size() * 1'000'000'000ULL / 48'000;
    if (last_end != 0) widest_ms = std::max(widest_ms, (std::int64_t(start) - std::int64_t(last_end)) / 1'000'000);
    late_ms = (std::int64_t(received) - std::int64_t(chunk->end_ns)) / 1'000'000;
    last_end = chunk->end_ns;
  }
  writer.join();
  EXPECT_NEAR(double(widest_ms), double(stalled_ms.load()), 100.0);
  EXPECT_LT(late_ms, 100);
}

// The server as the distribution installs it, with no latency asked for in the environment: what
// a user's microphone stream meets.
class StockPulseAudioTest : public PulseAudioTest {
 protected:
  StockPulseAudioTest() { config = support::PulseServer::Config::stock; }
  support::ScopedEnv no_latency{"PULSE_LATENCY_MSEC", std::nullopt};
};

// `length` of tone written `piece` at a time, each piece when its last sample is due: a source
// that delivers in bursts.
void feed_in_pieces(support::PipeWriter& pipe, std::chrono::milliseconds piece, std::chrono::milliseconds length) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t written = 0;
  for (long at = 0; at < length.count(); at += piece.count()) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(at) + piece);
    std::vector<std::int16_t> samples(std::size_t(piece.count()) * 48);
    for (auto& sample : samples) {
      sample = static_cast<std::int16_t>(std::lround(0.5 * 32767 * std::sin(2 * std::numbers::pi * 440 * double(written) / 48000)));
      ++written;
    }
    if (!pipe.write(samples)) return;
  }
}

// What a stream delivered: its frames and the widest gap its chunks' times show.
struct Heard {
  std::size_t frames = 0;
  std::int64_t widest_gap_ms = 0;
};

Heard listen(MicrophoneStream& stream, std::chrono::milliseconds how_long) {
  Heard heard;
  std::uint64_t last_end = 0;
  const auto until = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < until) {
    auto got = stream.recv(50ms);
    if (auto* failed = std::get_if<RecvFailed>(&got)) {
      ADD_FAILURE() << failed->text;
      break;
    }
    auto* chunk = std::get_if<MicrophoneChunk>(&got);
    if (chunk == nullptr) continue;
    heard.frames += chunk->samples.size();
    const auto start = chunk->end_ns - chunk->samples.size() * 1'000'000'000ULL / stream.sample_rate();
    if (last_end != 0)
      heard.widest_gap_ms = std::max(heard.widest_gap_ms, (std::int64_t(start) - std::int64_t(last_end)) / 1'000'000);
    last_end = chunk->end_ns;
  }
  return heard;
}

// On the stock server the stream asks for short fragments and says what it got; a source that
// writes half a second at a time is heard whole, without a gap the dictation would take for an
// interruption.
TEST_F(StockPulseAudioTest, ASourceThatDeliversInBurstsIsHeardWhole) {
  auto fifo = server->add_pipe_source("desk", "Desk Mic");
  support::PipeWriter pipe(fifo);
  base::log::Capture capture;
  auto stream = opened(open_microphone(dictation("Desk Mic")));
  ASSERT_TRUE(stream);
  const auto connected = capture.find("microphone stream connected");
  ASSERT_EQ(connected.size(), 1U);
  EXPECT_EQ(connected[0].field("device"), "desk");
  EXPECT_LE(std::stoi(connected[0].field("latency_ms").value_or("0")), 50);  // a pipe source rounds up
  EXPECT_GE(std::stoi(connected[0].field("latency_ms").value_or("0")), 10);

  std::jthread writer([&] { feed_in_pieces(pipe, 500ms, 4000ms); });
  const Heard heard = listen(*stream, 5000ms);
  EXPECT_EQ(heard.frames, 4 * 48000U);
  EXPECT_LE(heard.widest_gap_ms, 50);
}

// A source suspended for a second delivers nothing for that second: the chunks' times show it.
TEST_F(StockPulseAudioTest, ASuspendedSourceShowsItsGap) {
  auto fifo = server->add_pipe_source("desk", "Desk Mic");
  support::PipeWriter pipe(fifo);
  auto stream = opened(open_microphone(dictation("Desk Mic")));
  ASSERT_TRUE(stream);
  std::atomic<std::int64_t> suspended_ms{0};
  std::jthread writer([&] { feed_tone(pipe, 4500ms); });
  std::jthread suspender([&] {
    std::this_thread::sleep_for(1500ms);
    server->pactl({"suspend-source", "desk", "1"});
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1000ms);
    server->pactl({"suspend-source", "desk", "0"});
    suspended_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
  });
  const Heard heard = listen(*stream, 4500ms);
  suspender.join();
  // What the pipe held while the source slept may come after it: up to the pipe's 64 KiB.
  EXPECT_LE(heard.widest_gap_ms, suspended_ms.load() + 100);
  EXPECT_GE(heard.widest_gap_ms, suspended_ms.load() - 700);
  EXPECT_GT(heard.widest_gap_ms, 250) << "long enough to be an interruption";
}

// The dictation microphone stays open between dictations, and the server's every send wakes the
// app: it asks for 40 ms fragments, gets them from a source that delivers all the time, and
// hears all of its audio.
TEST_F(PulseAudioTest, ADictationStreamAsksFortyMillisecondFragments) {
  (void)server->pactl({"load-module", "module-null-source", "source_name=desk_null", "rate=48000"});
  server->set_default_source("desk_null");
  base::log::Capture capture;
  auto stream = opened(open_microphone(dictation()));
  ASSERT_TRUE(stream);
  const auto connected = capture.find("microphone stream connected");
  ASSERT_EQ(connected.size(), 1U);
  EXPECT_EQ(connected[0].field("requested_ms"), "40");
  EXPECT_EQ(connected[0].field("latency_ms"), "40");
  std::size_t chunks = 0;
  std::size_t frames = 0;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    auto got = stream->recv(100ms);
    if (auto* failed = std::get_if<RecvFailed>(&got)) FAIL() << failed->text;
    if (auto* chunk = std::get_if<MicrophoneChunk>(&got)) {
      ++chunks;
      frames += chunk->samples.size();
    }
  }
  ASSERT_GT(chunks, 0U);
  EXPECT_NEAR(double(frames), 96000.0, 9600.0);

  // Every other live capture (a meeting's microphone, a playback's monitor) asks the same.
  auto other = platform::pulse::RecordStream::open("desk_null", {platform::pulse::SampleFormat::float32, 48000, 1},
                                                   std::nullopt, {});
  ASSERT_TRUE(other) << other.error().alternate();
  EXPECT_EQ((*other)->requested_fragment(), 40ms);
  EXPECT_EQ((*other)->fragment(), 40ms);
}

// Between dictations the kept-open stream asks for fragments five times as long, so the server
// wakes the app less often (idle_bench counts the wakes); a press asks for its own again and
// gets them at once, and no audio goes missing either way.
TEST_F(PulseAudioTest, AStretchedFragmentIsGrantedAndUndone) {
  (void)server->pactl({"load-module", "module-null-source", "source_name=desk_null", "rate=48000"});
  std::atomic<std::size_t> pieces{0};
  std::atomic<std::size_t> frames{0};
  platform::pulse::RecordCallbacks callbacks;
  callbacks.data = [&](std::span<const std::byte> bytes, std::uint64_t) {
    ++pieces;
    frames += bytes.size() / sizeof(float);
  };
  auto record = platform::pulse::RecordStream::open("desk_null", {platform::pulse::SampleFormat::float32, 48000, 1},
                                                    std::nullopt, callbacks);
  ASSERT_TRUE(record) << record.error().alternate();
  auto& stream = **record;
  ASSERT_TRUE(stream.start());
  // Pieces and frames over one second.
  const auto second = [&] {
    const std::size_t p = pieces, f = frames;
    std::this_thread::sleep_for(1s);
    return std::pair{pieces - p, frames - f};
  };
  const auto start = std::chrono::steady_clock::now();
  stream.stretch_fragment(5);
  ASSERT_TRUE(support::eventually([&] { return stream.fragment() == 200ms; }, 30s));
  const auto [stretched_pieces, stretched_frames] = second();
  EXPECT_GT(stretched_pieces, 0U);
  EXPECT_NEAR(double(stretched_frames), 48000.0, 12000.0);
  stream.stretch_fragment(1);
  ASSERT_TRUE(support::eventually([&] { return stream.fragment() == 40ms; }, 30s));
  const auto [own_pieces, own_frames] = second();
  EXPECT_GE(own_pieces, 18U);
  EXPECT_NEAR(double(own_frames), 48000.0, 9600.0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NEAR(double(frames), 48000.0 * seconds, 48000.0 * 0.3) << "nothing is lost across the changes";
}

// A stream let go while its fragment request is still on its way: the answer must not reach the
// freed stream (the sanitizer build reports the write; the optimised one corrupted its heap).
TEST_F(PulseAudioTest, AStreamGoneBeforeItsFragmentAnswerIsLeftAlone) {
  (void)server->pactl({"load-module", "module-null-source", "source_name=desk_null", "rate=48000"});
  for (int round = 0; round < 40; ++round) {
    auto record = platform::pulse::RecordStream::open("desk_null", {platform::pulse::SampleFormat::float32, 48000, 1},
                                                      std::nullopt, {});
    ASSERT_TRUE(record) << record.error().alternate();
    ASSERT_TRUE((*record)->start());
    (*record)->stretch_fragment(5);
    (*record)->stretch_fragment(1);
    record->reset();
  }
  // The server's answers to the last requests have come and gone by now.
  std::this_thread::sleep_for(200ms);
}

TEST_F(PulseAudioTest, StalledSourceAndDeadServer) {
  auto fifo = server->add_pipe_source("stalled", "Stalled Mic");
  support::PipeWriter pipe(fifo);  // open, never written
  auto stream = opened(open_microphone(dictation("Stalled Mic")));
  ASSERT_TRUE(stream);
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  while (text.empty() && std::chrono::steady_clock::now() - start < 8s) {
    auto got = stream->recv(100ms);
    ASSERT_FALSE(std::holds_alternative<MicrophoneChunk>(got));
    if (auto* failed = std::get_if<RecvFailed>(&got)) text = failed->text;
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text, "microphone stopped delivering audio");
  EXPECT_GE(waited, 3900ms);
  EXPECT_LE(waited, 5500ms);

  auto live = opened(open_microphone(dictation("Stalled Mic")));
  ASSERT_TRUE(live);
  server->kill();
  const auto killed = std::chrono::steady_clock::now();
  RecvResult got = RecvTimeout{};
  while (std::holds_alternative<RecvTimeout>(got) && std::chrono::steady_clock::now() - killed < 2s) got = live->recv(10ms);
  ASSERT_TRUE(std::holds_alternative<RecvFailed>(got));
  EXPECT_LE(std::chrono::steady_clock::now() - killed, 100ms);
}

TEST_F(PulseAudioTest, ChoiceOnTheServer) {
  EXPECT_EQ(open_failure(open_microphone(dictation())), "no microphone is available");  // only a monitor
  server->add_pipe_source("headset", "Head Set", "device.bus=bluetooth");
  server->add_pipe_source("usb", "USB Mic", "device.bus=usb");
  server->add_null_sink("virtual_out", "Virtual Out");
  server->set_default_source("headset");

  base::log::Capture capture;
  auto stream = opened(open_microphone(dictation()));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->device_name(), "USB Mic");
  const auto passed_over = capture.find(
      "the system default input is Tavrin Microphone, off with the lid closed, Bluetooth, or missing; using another "
      "microphone");
  ASSERT_EQ(passed_over.size(), 1U);
  EXPECT_EQ(passed_over[0].field("default"), "Head Set");
  EXPECT_EQ(passed_over[0].field("using"), "USB Mic");
  stream = opened(open_microphone(dictation(std::nullopt, "Gone Mic")));
  const auto saved_gone = capture.find("the saved microphone is not connected; using the system default");
  ASSERT_EQ(saved_gone.size(), 1U);
  EXPECT_EQ(saved_gone[0].field("selected"), "Gone Mic");
  EXPECT_EQ(open_failure(open_microphone(dictation("Nowhere"))), "microphone is unavailable: Nowhere");

  // The app's own virtual microphone is never recorded from, not even as the default.
  server->add_pipe_source("own", "Tavrin Microphone");
  EXPECT_EQ(open_failure(open_microphone(dictation("Tavrin Microphone"))),
            "Tavrin cannot capture from its own virtual microphone: Tavrin Microphone");
  server->set_default_source("own");
  stream = opened(open_microphone(dictation()));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->device_name(), "USB Mic");
  auto list = list_microphones();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->default_is_own_virtual);
  EXPECT_EQ(list->names, (std::vector<std::string>{"Head Set", "USB Mic"}));
  EXPECT_EQ(list->no_microphone_source, std::nullopt) << "a microphone is the default";
  // An output's monitor as the default source: the system input is that output's sound.
  server->set_default_source("virtual_out.monitor");
  list = list_microphones();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->no_microphone_source, "Monitor of Virtual Out");
  server->set_default_source("own");

  // Kinds from the source's properties and the module that made it.
  server->add_pipe_source("internal", "Built In", "device.form_factor=internal");
  server->pactl({"load-module", "module-remap-source", "master=usb", "source_name=remapped",
                 "source_properties=device.description=Remapped"});
  auto devices = device::default_host().devices();
  ASSERT_TRUE(devices);
  std::map<std::string, InputKind> kinds;
  for (const auto& device : *devices)
    if (device->supports_input()) kinds[*device->name()] = classify_input(*device);
  EXPECT_EQ(kinds, (std::map<std::string, InputKind>{{"Head Set", InputKind::bluetooth},
                                                     {"USB Mic", InputKind::other},
                                                     {"Tavrin Microphone", InputKind::other},
                                                     {"Built In", InputKind::builtin_microphone},
                                                     {"Remapped", InputKind::aggregate_or_virtual}}));

  server->kill();
  EXPECT_EQ(open_failure(open_microphone(dictation())), "could not enumerate input devices");
}

TEST_F(PulseAudioTest, WatchCountsChangesAndOneRestart) {
  server->add_pipe_source("one", "One");
  server->add_pipe_source("two", "Two");
  watch_devices();
  // The watch is connected once a change shows up in the counter.
  bool one = false;
  ASSERT_TRUE(support::eventually([&] {
    const auto before = DEVICE_CHANGES.load();
    one = !one;
    server->set_default_source(one ? "one" : "two");
    return support::eventually([&] { return DEVICE_CHANGES.load() != before; }, 300ms);
  }, 5000ms));
  std::this_thread::sleep_for(100ms);
  auto devices = DEVICE_CHANGES.load();
  auto outputs = OUTPUT_CHANGES.load();
  server->set_default_source(one ? "two" : "one");
  server->set_default_source(one ? "one" : "two");
  EXPECT_TRUE(support::eventually([&] { return DEVICE_CHANGES.load() >= devices + 2; }, 500ms));
  EXPECT_EQ(OUTPUT_CHANGES.load(), outputs);
  server->add_null_sink("extra", "Extra");
  EXPECT_TRUE(support::eventually([&] { return OUTPUT_CHANGES.load() > outputs; }, 500ms));

  base::log::Capture capture;
  const auto restarts = SERVICE_RESTARTS.load();
  server->kill();
  server->start();
  EXPECT_TRUE(support::eventually([&] { return SERVICE_RESTARTS.load() > restarts; }, 5000ms));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(SERVICE_RESTARTS.load(), restarts + 1);
  EXPECT_EQ(
      capture.find("PulseAudio server (pulseaudio or pipewire-pulse) restarted; recovering microphone stream").size(),
      1U);
}

TEST_F(PulseAudioTest, DictationMicrophoneSurvivesTheServer) {
  server->kill();
  base::log::Capture capture;
  auto mic = DictationMicrophone::open(std::nullopt, 1, std::string("Saved Mic"));
  EXPECT_EQ(mic.state(), DictationMicrophone::State::lost);
  EXPECT_EQ(capture.find("could not open dictation microphone at startup; retrying").size(), 1U);
  for (auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;)
    EXPECT_FALSE(std::holds_alternative<PollReopened>(mic.poll(10ms, true)));
  server->start();
  auto saved_fifo = server->add_pipe_source("saved", "Saved Mic");
  auto other_fifo = server->add_pipe_source("other", "Other Mic");
  server->set_default_source("other");
  support::PipeWriter saved_pipe(saved_fifo), other_pipe(other_fifo);
  auto poll_until = [&](auto done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done(mic.poll(10ms, true))) return true;
    }
    return false;
  };
  const auto is = [](auto result) { return [](const PollResult& got) { return std::holds_alternative<decltype(result)>(got); }; };
  ASSERT_TRUE(poll_until(is(PollReopened{}), 6s));
  EXPECT_EQ(mic.device_name(), "Saved Mic");
  const auto reopened = capture.find("dictation microphone reopened");
  ASSERT_EQ(reopened.size(), 1U);
  EXPECT_EQ(reopened[0].field("device"), "Saved Mic");
  EXPECT_EQ(capture.find("could not reopen dictation microphone; retrying").size(), 1U);

  server->remove("saved");
  ASSERT_TRUE(poll_until(is(PollLost{}), 3s));
  ASSERT_TRUE(poll_until(is(PollReopened{}), 3s));
  EXPECT_EQ(mic.device_name(), "Other Mic");

  saved_fifo = server->add_pipe_source("saved", "Saved Mic");
  support::PipeWriter back(saved_fifo);
  ASSERT_TRUE(poll_until(is(PollReopened{}), 3s));
  EXPECT_EQ(mic.device_name(), "Saved Mic");
}

}  // namespace
}  // namespace tavrin::audio

namespace tavrin::audio {
namespace {

TEST_F(PulseAudioTest, ANewDefaultSinkCountsAsOneOutputChange) {
  server->add_null_sink("left", "Left");
  server->add_null_sink("right", "Right");
  // A microphone of its own: otherwise the default source is a sink's monitor and moves with it.
  server->add_pipe_source("mic", "Mic");
  server->set_default_source("mic");
  watch_devices();
  // The watch is connected once a change of the default sink shows up in the counter.
  bool left = false;
  ASSERT_TRUE(support::eventually([&] {
    const auto before = OUTPUT_CHANGES.load();
    left = !left;
    server->set_default_sink(left ? "left" : "right");
    return support::eventually([&] { return OUTPUT_CHANGES.load() != before; }, 300ms);
  }, 5000ms));
  std::this_thread::sleep_for(200ms);
  const auto outputs = OUTPUT_CHANGES.load();
  const auto inputs = DEVICE_CHANGES.load();
  // Two changes in a row are two counts, and neither is the microphone's.
  server->set_default_sink(left ? "right" : "left");
  server->set_default_sink(left ? "left" : "right");
  EXPECT_TRUE(support::eventually([&] { return OUTPUT_CHANGES.load() >= outputs + 2; }, 5000ms));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(OUTPUT_CHANGES.load(), outputs + 2);
  EXPECT_EQ(DEVICE_CHANGES.load(), inputs);
}

}  // namespace
}  // namespace tavrin::audio
