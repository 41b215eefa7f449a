#include "audio/dictation_microphone.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "audio/choice.hpp"
#include "audio/device/fake.hpp"
#include "audio/input_format.hpp"
#include "audio/input_level.hpp"
#include "audio/watch.hpp"
#include "base/log.hpp"
#include "support/process.hpp"

namespace tavrin::audio {
namespace {

using namespace std::chrono_literals;
using Clock = DictationMicrophone::Clock;

// A stream of `device`'s input `name`.
template <class Device>
MicrophoneStreamPtr stream_of(Device& device, const std::string& name, ChoiceReason reason) {
  auto opened = input_format::open_input_stream(device, name);
  return std::make_unique<MicrophoneStream>(std::move(opened->chunks), std::move(opened->failures), name,
                                            std::move(opened->stream), 0, opened->sample_rate, false, reason);
}

MicrophoneStreamPtr fake_stream(const std::string& name, ChoiceReason reason) {
  auto device = device::fake::microphone(name);
  return stream_of(*device, name, reason);
}

// A scripted opener and a clock the test moves by hand.
struct Script {
  std::mutex mutex;
  std::vector<std::function<OpenOutcome()>> answers;  // the last one repeats
  std::vector<MicrophoneRequest> requests;
  std::atomic<std::uint64_t> changes{0};
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(Clock::time_point() + 1h);

  DictationMicrophone::Seams seams() {
    DictationMicrophone::Seams s;
    s.opener = std::make_shared<const DictationMicrophone::Opener>([this](const MicrophoneRequest& request) {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      auto answer = answers.size() > 1 ? answers.front() : answers.back();
      if (answers.size() > 1) answers.erase(answers.begin());
      return answer();
    });
    s.device_changes = [this] { return changes.load(); };
    s.clock = clock;
    return s;
  }
  std::size_t opens() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

std::function<OpenOutcome()> fails(std::string text) {
  return [text] { return OpenOutcome{OpenFailed{base::Report(text)}}; };
}
std::function<OpenOutcome()> opens(std::string name, ChoiceReason reason) {
  return [name, reason] { return OpenOutcome{Opened{fake_stream(name, reason)}}; };
}

// Polls until the awaited background answer has been taken in.
PollResult settle(DictationMicrophone& mic, bool may_switch = true) {
  PollResult last = PollNothing{};
  for (int i = 0; i < 2000; ++i) {
    last = mic.poll(0ms, may_switch);
    if (!mic.awaiting_answer() && !std::holds_alternative<PollNothing>(last)) return last;
    if (!mic.awaiting_answer() && i > 0) return last;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "no answer";
  return last;
}

TEST(DictationMicrophone, RetriesWithGrowingDelaysAndLogsARepeatOnce) {
  Script script;
  script.answers = {fails("no microphone is available")};
  base::log::Capture capture;
  auto mic = DictationMicrophone::open(std::nullopt, 1, std::nullopt, script.seams());
  EXPECT_EQ(mic.state(), DictationMicrophone::State::lost);
  EXPECT_EQ(mic.first_error(), "no microphone is available");
  EXPECT_EQ(capture.find("could not open dictation microphone at startup; retrying").size(), 1U);
  ASSERT_TRUE(mic.retry_at());
  EXPECT_EQ(*mic.retry_at() - script.clock->now(), 250ms);

  std::vector<Clock::duration> delays;
  for (int round = 0; round < 6; ++round) {
    EXPECT_TRUE(std::holds_alternative<PollNothing>(mic.poll(0ms, false)));  // not yet due
    script.clock->advance(*mic.retry_at() - script.clock->now());
    mic.poll(0ms, false);  // starts the background open
    EXPECT_TRUE(mic.awaiting_answer());
    settle(mic, false);
    delays.push_back(*mic.retry_at() - script.clock->now());
  }
  EXPECT_EQ(delays, (std::vector<Clock::duration>{500ms, 1s, 2s, 4s, 5s, 5s}));
  EXPECT_EQ(capture.find("could not reopen dictation microphone; retrying").size(), 1U);
  std::lock_guard lock(script.mutex);
  EXPECT_EQ(script.requests.back().retry_saved, true);
  EXPECT_FALSE(script.requests.back().current);
}

TEST(DictationMicrophone, AWaitOnTheDoorbellEndsAtTheAudioOrAnotherRingNotInTurns) {
  auto device = device::fake::microphone("Desk");
  Script script;
  script.answers = {[device] { return OpenOutcome{Opened{stream_of(*device, "Desk", 0)}}; }};
  auto bell = std::make_shared<base::Doorbell>();
  auto seams = script.seams();
  seams.doorbell = bell;
  auto mic = DictationMicrophone::open(std::nullopt, 1, std::nullopt, std::move(seams));
  ASSERT_TRUE(mic.has_stream());

  // Audio from the device's own thread ends an hour's wait.
  const std::vector<float> samples(480, 0.25F);
  auto started = std::chrono::steady_clock::now();
  std::jthread speaker([&] {
    std::this_thread::sleep_for(30ms);
    const auto bytes = std::as_bytes(std::span(samples));
    device->last_stream()->data(device::InputBuffer{bytes, 1'000'000'000ULL});
  });
  auto got = mic.poll(1h, false);
  ASSERT_TRUE(std::holds_alternative<MicrophoneChunk>(got));
  EXPECT_EQ(std::get<MicrophoneChunk>(got).samples, samples);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  speaker.join();

  // So does a ring for something else its holder waits for, as nothing from the microphone.
  started = std::chrono::steady_clock::now();
  std::jthread other([&] {
    std::this_thread::sleep_for(30ms);
    bell->ring();
  });
  EXPECT_TRUE(std::holds_alternative<PollNothing>(mic.poll(1h, false)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A stream whose device went away: its chunk channel is disconnected.
std::function<OpenOutcome()> unplugged(std::string name) {
  return [name] {
    auto [tx, rx] = base::unbounded_channel<MicrophoneChunk>();
    auto [ftx, frx] = base::channel<std::string>(1);
    return OpenOutcome{Opened{std::make_unique<MicrophoneStream>(std::move(rx), std::move(frx), name, nullptr, 0, 48000,
                                                                 false, 0)}};
  };
}

// Held between dictations, a stream's audio waits in its channel for a batch of two seconds
// before its holder takes it; the stall check still counts from the device's last chunk, so that a
// source that goes silent is noticed 4 s after its last audio, not up to a batch later.
TEST(MicrophoneStream, AHeldStreamsStallCountsFromTheDevicesLastChunk) {
  auto [tx, rx] = base::unbounded_channel<MicrophoneChunk>();
  auto [ftx, frx] = base::channel<std::string>(1);
  auto pace = std::make_shared<ChunkPace>();
  MicrophoneStream stream(std::move(rx), std::move(frx), "Mic", nullptr, 0, 48000, false, 0, pace);
  stream.hang(std::make_shared<base::Doorbell>());
  stream.hold_audio(true);
  ASSERT_TRUE(stream.audio_held());

  ASSERT_TRUE(tx.send(MicrophoneChunk{std::vector<float>(480, 0.1f), 1, 0}));
  pace->sent(480, 0.1f, 1);
  const auto sent_at = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(std::holds_alternative<MicrophoneChunk>(stream.recv(0ns))) << "the holder takes the chunk late";
  const auto deadline = stream.stall_deadline();
  ASSERT_TRUE(deadline);
  EXPECT_LE(*deadline, sent_at + MicrophoneStream::kStallAfter);
  EXPECT_GT(*deadline, sent_at + MicrophoneStream::kStallAfter - 100ms);
}

TEST(DictationMicrophone, LostStreamReopensAndSavedOneReturns) {
  Script script;
  script.answers = {unplugged("Saved"), opens("Saved", 0)};
  base::log::Capture capture;
  auto mic = DictationMicrophone::open(std::nullopt, 1, "Saved", script.seams());
  ASSERT_TRUE(mic.has_stream());
  EXPECT_EQ(mic.state(), DictationMicrophone::State::idle);
  auto result = mic.poll(1ms, false);
  ASSERT_TRUE(std::holds_alternative<PollLost>(result));
  EXPECT_EQ(capture.find("microphone stream stopped; reopening it").size(), 1U);
  EXPECT_TRUE(mic.has_stream());  // the failed stream stays until a replacement comes
  // Not while a recording runs.
  mic.poll(0ms, false);
  EXPECT_FALSE(mic.awaiting_answer());
  mic.poll(0ms, true);
  ASSERT_TRUE(mic.awaiting_answer());
  ASSERT_TRUE(std::holds_alternative<PollReopened>(settle(mic)));
  EXPECT_FALSE(script.requests.back().current);  // lost: nothing counts as open
  EXPECT_EQ(mic.device_name(), "Saved");

  // The saved device went; the fallback carries reason 1 and follows device changes.
  script.answers = {opens("Desk", 1), opens("Saved", 0)};
  script.changes += 1;
  mic.poll(0ms, true);
  ASSERT_TRUE(mic.awaiting_answer());
  ASSERT_TRUE(std::holds_alternative<PollReopened>(settle(mic)));
  EXPECT_EQ(script.requests.back().current, "Saved");
  EXPECT_EQ(mic.device_name(), "Desk");
  EXPECT_FALSE(mic.retry_at());  // no timed re-check for reason 1
  script.changes += 1;  // plugged back in
  mic.poll(0ms, true);
  ASSERT_TRUE(std::holds_alternative<PollReopened>(settle(mic)));
  EXPECT_EQ(mic.device_name(), "Saved");
  EXPECT_EQ(capture.find("dictation microphone reopened").size(), 3U);
}

TEST(DictationMicrophone, FallbackForAStuckSavedMicrophoneIsRecheckedOnATimer) {
  Script script;
  script.answers = {opens("Desk", 2), [] { return OpenOutcome{Keep{2}}; }};
  auto mic = DictationMicrophone::open(std::nullopt, 1, "Saved", script.seams());
  std::vector<Clock::duration> delays;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(mic.state(), DictationMicrophone::State::probe);
    delays.push_back(*mic.retry_at() - script.clock->now());
    script.clock->advance(*mic.retry_at() - script.clock->now());
    mic.poll(0ms, true);
    settle(mic);
  }
  EXPECT_EQ(delays, (std::vector<Clock::duration>{250ms, 500ms, 1s}));
}

TEST(DictationMicrophone, StaleAnswersAndRequiredDevices) {
  Script script;
  std::atomic<bool> release{false};
  script.answers = {opens("Desk", 0), [&] {
                      while (!release) std::this_thread::sleep_for(1ms);
                      return OpenOutcome{Opened{fake_stream("Old choice", 0)}};
                    }};
  auto mic = DictationMicrophone::open(std::nullopt, 1, std::nullopt, script.seams());
  script.changes += 1;
  mic.poll(0ms, true);
  ASSERT_TRUE(mic.awaiting_answer());
  mic.set_saved_microphone(2, "New");  // the answer in flight now serves an old setting
  release = true;
  settle(mic);
  EXPECT_EQ(mic.device_name(), "Desk");
  ASSERT_TRUE(mic.retry_at());
  EXPECT_LE(*mic.retry_at(), script.clock->now());  // a new attempt is due at once

  Script fixed;
  fixed.answers = {opens("USB", 0)};
  auto required = DictationMicrophone::open(std::string("USB"), 1, std::nullopt, fixed.seams());
  fixed.changes += 5;
  required.poll(0ms, true);
  EXPECT_FALSE(required.awaiting_answer());
  EXPECT_EQ(fixed.opens(), 1U);
}

TEST(DictationMicrophone, RateThatCannotBeConvertedIsRetriedNotFatal) {
  for (std::uint32_t rate : {0U, 1'000'000U}) {
    device::fake::Host host;
    auto odd = device::fake::microphone("Odd Rate");
    odd->defaults = device::InputConfig{1, rate, device::SampleFormat::f32, std::nullopt};
    host.list.push_back(odd);
    host.default_index = 0;
    Script script;
    auto seams = script.seams();
    seams.opener = std::make_shared<const DictationMicrophone::Opener>(
        [&host](const MicrophoneRequest& request) { return open_microphone(host, request, std::nullopt); });
    base::log::Capture capture;
    auto mic = DictationMicrophone::open(std::nullopt, 1, std::nullopt, seams);
    EXPECT_EQ(mic.state(), DictationMicrophone::State::lost) << rate;
    const auto warning = capture.find("could not open dictation microphone at startup; retrying");
    ASSERT_EQ(warning.size(), 1U) << rate;
    EXPECT_NE(warning[0].field("error")->find("unsupported microphone sample rate"), std::string::npos) << *warning[0].field("error");
    ASSERT_TRUE(mic.retry_at());
    EXPECT_EQ(*mic.retry_at() - script.clock->now(), 250ms);
  }
}


// A microphone kept open between dictations: while its audio is held, the capture thread's
// chunks ring the holder's bell once per two seconds of audio, the meters and the latest end
// still follow every chunk, and letting go rings at once for what waits, in order.
TEST(DictationMicrophone, HeldAudioRingsOncePerBatchAndLetsGoAtOnce) {
  auto device = device::fake::microphone("Desk");
  auto opened = input_format::open_input_stream(*device, "Desk", input_format::kDictationFragment);
  ASSERT_TRUE(opened);
  MicrophoneStream stream(std::move(opened->chunks), std::move(opened->failures), "Desk", std::move(opened->stream), 0,
                          opened->sample_rate, false, 0, opened->pace);
  auto bell = std::make_shared<base::Doorbell>();
  stream.hang(bell);
  auto latest = std::make_shared<std::atomic<std::uint64_t>>(0);
  stream.hold_audio(true, latest);
  EXPECT_TRUE(stream.audio_held());
  EXPECT_EQ(device->last_stream()->stretched, MicrophoneStream::kHeldBufferMultiple) << "the device wakes less too";
  const auto rang = [&] { return bell->wait_until(Clock::now()); };
  (void)rang();
  std::uint64_t end_ns = 1'000'000'000ULL;
  const auto deliver = [&](float value) {
    std::vector<float> samples(1920, value);  // 40 ms at 48 kHz
    const auto bytes = std::as_bytes(std::span(samples));
    device->last_stream()->data(device::InputBuffer{bytes, end_ns});
    end_ns += 40'000'000ULL;
  };
  for (int i = 0; i < 49; ++i) deliver(0.25F);
  EXPECT_FALSE(rang()) << "49 fragments are under two seconds";
  EXPECT_FLOAT_EQ(LAST_INPUT_LEVEL.level.load(), 0.25F);
  EXPECT_EQ(latest->load(), end_ns);
  deliver(0.5F);
  EXPECT_TRUE(rang()) << "the fiftieth fragment completes a batch";
  EXPECT_FLOAT_EQ(LAST_INPUT_LEVEL.level.load(), 0.5F);
  for (int i = 0; i < 3; ++i) deliver(0.125F);
  EXPECT_FALSE(rang());
  stream.hold_audio(false);
  EXPECT_TRUE(rang()) << "letting go rings for the chunks that wait";
  EXPECT_EQ(device->last_stream()->stretched, 1U);
  std::size_t chunks = 0;
  std::uint64_t last_end = 0;
  for (;;) {
    auto got = stream.recv(0ms);
    auto* chunk = std::get_if<MicrophoneChunk>(&got);
    if (chunk == nullptr) break;
    EXPECT_GT(chunk->end_ns, last_end);
    last_end = chunk->end_ns;
    ++chunks;
  }
  EXPECT_EQ(chunks, 53U);
  deliver(0.0F);
  EXPECT_TRUE(rang()) << "each chunk rings again";
}

// A microphone that delivers nothing is reopened at each stall check, and each replacement that
// stays silent from its start waits four times as long, up to sixteen times the first wait: a reopen
// does not help such a source and costs the sound server's thread dozens of wakes. Audio brings
// the first wait back, and a stream that stalls after delivering is replaced after it.
TEST(DictationMicrophone, SilentReplacementsWaitLongerUntilAudioComes) {
  auto device = device::fake::microphone("Desk");
  Script script;
  script.answers = {[device] { return OpenOutcome{Opened{stream_of(*device, "Desk", 0)}}; }};
  auto seams = script.seams();
  constexpr auto kFirst = 50ms;
  seams.stall_after = kFirst;
  auto mic = DictationMicrophone::open(std::nullopt, 1, std::nullopt, seams);
  ASSERT_TRUE(mic.has_stream());
  // Waits out the open stream's stall check, then takes its replacement in.
  const auto stall_and_reopen = [&] {
    PollResult got = PollNothing{};
    for (int i = 0; i < 200 && !std::holds_alternative<PollLost>(got); ++i) {
      got = mic.poll(20ms, true);
      ASSERT_FALSE(std::holds_alternative<MicrophoneChunk>(got));
    }
    ASSERT_TRUE(std::holds_alternative<PollLost>(got));
    ASSERT_TRUE(std::holds_alternative<PollReopened>(settle(mic)));
  };
  for (const auto wait : {kFirst, 4 * kFirst, 16 * kFirst, 16 * kFirst}) {
    const auto left = mic.next_check();
    ASSERT_TRUE(left);
    EXPECT_LE(*left, wait);
    EXPECT_GT(*left, wait / 2) << "a silent replacement waits longer than the one before";
    stall_and_reopen();
  }
  std::vector<float> samples(480, 0.25F);
  device->last_stream()->data(device::InputBuffer{std::as_bytes(std::span(samples)), 1'000'000'000ULL});
  EXPECT_TRUE(std::holds_alternative<MicrophoneChunk>(mic.poll(1s, true)));
  ASSERT_TRUE(mic.next_check());
  EXPECT_LE(*mic.next_check(), kFirst) << "audio brings the first wait back";
  stall_and_reopen();
  ASSERT_TRUE(mic.next_check());
  EXPECT_LE(*mic.next_check(), kFirst) << "a stream that delivered and then stalled is no silent source";
  EXPECT_EQ(script.opens(), 6U);
}

// The holder waits for nothing but its timed checks: an open stream's stall check, or a due
// reopen. A change of devices or a restart of the sound server rings its bell.
TEST(DictationMicrophone, NextCheckIsTheStallOrTheRetryAndChangesRing) {
  Script script;
  script.answers = {opens("Desk", 0)};
  auto seams = script.seams();
  auto bell = std::make_shared<base::Doorbell>();
  seams.doorbell = bell;
  auto mic = DictationMicrophone::open(std::nullopt, 1, std::nullopt, seams);
  ASSERT_TRUE(mic.has_stream());
  const auto stall = mic.next_check();
  ASSERT_TRUE(stall);
  EXPECT_GT(*stall, 3s);
  EXPECT_LE(*stall, 4s);

  Script failing;
  failing.answers = {fails("no microphone is available")};
  auto lost = DictationMicrophone::open(std::nullopt, 1, std::nullopt, failing.seams());
  EXPECT_EQ(lost.next_check(), std::chrono::nanoseconds(250ms));
  failing.clock->advance(100ms);
  EXPECT_EQ(lost.next_check(), std::chrono::nanoseconds(150ms));

  for (const auto& change : {listeners::devices_changed, listeners::default_input_changed, listeners::service_restarted}) {
    (void)bell->wait_until(Clock::now());
    change();
    EXPECT_TRUE(bell->wait_until(Clock::now()));
  }
}

}  // namespace
}  // namespace tavrin::audio
