#include "dictation/audio_owner.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "audio/fixture.hpp"
#include "audio/instant.hpp"
#include "base/log.hpp"
#include "support/temp_dir.hpp"
#include "dictation/audio_fixture_test.hpp"

namespace tavrin::dictation::audio {
namespace {

TEST(DictationAudioOwner, HeldDictationFromA48kFixture) {
  support::TempDir dir;
  write_wav(dir.path() / "speech.wav", 48000, speech_48k(dir.path()));
  auto owner = owner_on(dir.path() / "speech.wav");
  auto audio = dictate(*owner, 2000);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->sample_rate, 48000U);
  EXPECT_GE(audio->samples.size(), 42000U);
  EXPECT_LE(audio->samples.size(), 49000U);
  EXPECT_NEAR(double(audio->pre_press_samples), 7200.0, 480.0);
  EXPECT_GE(audio->tail_samples, 3200U);
  EXPECT_LE(audio->tail_samples, 9600U);
  EXPECT_FALSE(should_discard(*audio));
  EXPECT_EQ(owner->shared().sample_rate.load(), 48000U);
  EXPECT_EQ(owner->device_name(), mic::fixture::kDeviceName);
  // A detector that never hears speech discards the same audio.
  base::log::Capture log;
  EXPECT_TRUE(should_discard(*audio, [](std::span<const float>) {
    return std::optional(std::vector<transcription::silero::SpeechSegment>{});
  }));
  EXPECT_EQ(log.find("discarded dictation without detected speech").size(), 1U);
  // The controller's audio came through too.
  auto chunks = owner->take_chunks(50ms);
  ASSERT_TRUE(chunks.has_value());
  EXPECT_FALSE(chunks->empty());
}

TEST(DictationAudioOwner, DigitalSilenceIsDiscardedAndReopensTheMicrophone) {
  support::TempDir dir;
  write_wav(dir.path() / "zeros.wav", 48000, std::vector<float>(48000, 0.0F));
  auto owner = owner_on(dir.path() / "zeros.wav");
  base::log::Capture log;
  auto audio = dictate(*owner, 1000);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(log.find("dictation audio was digital silence; reopening the microphone").size(), 1U);
  EXPECT_TRUE(should_discard(*audio));
  const auto lines = log.find("discarded near-silent dictation without transcribing it");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(std::stod(*lines[0].field("level_dbfs")), -120.0);
  EXPECT_EQ(std::stod(*lines[0].field("zero_fraction")), 1.0);
  EXPECT_EQ(*lines[0].field("device"), mic::fixture::kDeviceName);
}

TEST(DictationAudioOwner, UnconfirmedShortPressGivesNoAudio) {
  support::TempDir dir;
  write_wav(dir.path() / "speech.wav", 48000, speech_48k(dir.path()));
  auto owner = owner_on(dir.path() / "speech.wav");
  std::this_thread::sleep_for(300ms);
  const std::uint64_t t = mic::instant::host_now_ns();
  ASSERT_EQ(owner->begin(t), true);
  EXPECT_TRUE(owner->shared().busy.load());
  sleep_until_host(t + 250 * kMs);
  auto finished = owner->finish(t + 250 * kMs, 200ms);
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(finished->has_value());
  EXPECT_FALSE(owner->shared().busy.load());
}

TEST(DictationAudioOwner, StoppedOwnerReportsIt) {
  support::TempDir dir;
  write_wav(dir.path() / "speech.wav", 48000, std::vector<float>(4800, 0.1F));
  auto owner = owner_on(dir.path() / "speech.wav");
  EXPECT_TRUE(owner->cancel().has_value());
  EXPECT_EQ(owner->begin_programmatic(mic::instant::host_now_ns()).has_value(), true);
  auto finished = owner->finish(mic::instant::host_now_ns(), 0ms);
  ASSERT_TRUE(finished.has_value());
}

}  // namespace
}  // namespace tavrin::dictation::audio

namespace tavrin::dictation::audio {
namespace {

// A stream whose buffers and their host times the test sends by hand.
struct ScriptedStream {
  std::optional<base::Sender<mic::MicrophoneChunk>> chunks;
  std::optional<base::Sender<std::string>> failures;

  std::unique_ptr<AudioOwner> owner() {
    auto [chunk_tx, chunk_rx] = base::unbounded_channel<mic::MicrophoneChunk>();
    auto [fail_tx, fail_rx] = base::unbounded_channel<std::string>();
    chunks.emplace(std::move(chunk_tx));
    failures.emplace(std::move(fail_tx));
    auto stream = std::make_shared<mic::MicrophoneStreamPtr>(std::make_unique<mic::MicrophoneStream>(
        std::move(chunk_rx), std::move(fail_rx), "Scripted", nullptr, 0, 16000, false, 0));
    OwnerOptions options;
    options.seams.opener = std::make_shared<const mic::DictationMicrophone::Opener>(
        [stream](const mic::MicrophoneRequest&) -> mic::OpenOutcome {
          if (!*stream) return mic::OpenFailed{base::Report("opened once only")};
          return mic::Opened{std::move(*stream)};
        });
    return std::move(*AudioOwner::start(std::move(options)));
  }
  void send(std::uint64_t end_ns, std::size_t samples = 160) {
    (void)chunks->send(mic::MicrophoneChunk{std::vector<float>(samples, 0.2F), end_ns});
  }
};

TEST(DictationAudioOwner, ShortGapsAreFilledAndLongOnesEndTheRecording) {
  ScriptedStream script;
  auto owner = script.owner();
  const std::uint64_t base = 1'000'000'000'000ULL;
  std::uint64_t end = base;
  for (int k = 0; k < 50; ++k) script.send(end += 10 * kMs);
  const std::uint64_t press = end;
  ASSERT_EQ(owner->begin(press), true);
  for (int k = 0; k < 40; ++k) script.send(end += 10 * kMs);
  ASSERT_EQ(owner->mark_held(press + 300 * kMs), true);
  base::log::Capture log;
  script.send(end += 130 * kMs);  // 120 ms missing before this 10 ms buffer
  for (int k = 0; k < 5; ++k) script.send(end += 10 * kMs);
  std::this_thread::sleep_for(100ms);
  const auto filled = log.find("microphone audio skipped briefly; filled the gap with silence");
  ASSERT_EQ(filled.size(), 1U);
  EXPECT_EQ(*filled[0].field("gap_ms"), "120");
  EXPECT_EQ(*filled[0].field("recording"), "true");

  script.send(end += 310 * kMs);  // 300 ms missing
  std::optional<MicNotice> notice;
  for (int i = 0; i < 100 && !notice; ++i) {
    notice = owner->next_notice();
    if (notice && std::holds_alternative<RestoredNotice>(notice->kind)) notice.reset();
    if (!notice) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(notice.has_value());
  const auto* gap = std::get_if<GapNotice>(&notice->kind);
  ASSERT_NE(gap, nullptr);
  EXPECT_EQ(gap->gap_ms, 300U);
  EXPECT_TRUE(gap->recording);
  EXPECT_FALSE(owner->shared().busy.load());
  auto finished = owner->finish(end, 200ms);
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(finished->has_value());  // the recording ended with the gap
}

TEST(DictationAudioOwner, NoticesOfAnEarlierPressAreSkipped) {
  ScriptedStream script;
  auto owner = script.owner();
  std::uint64_t end = 1'000'000'000'000ULL;
  for (int k = 0; k < 20; ++k) script.send(end += 10 * kMs);
  ASSERT_EQ(owner->begin(end), true);
  script.send(end += 410 * kMs);  // a gap that ends the first press
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(owner->begin(end), true);  // a new press: the gap notice is now stale
  base::log::Capture log;
  while (auto notice = owner->next_notice()) EXPECT_FALSE(std::holds_alternative<GapNotice>(notice->kind));
  EXPECT_EQ(log.find("ignored stale capture notification").size(), 1U);
}

TEST(DictationAudioOwner, ACaptureSinkGetsTheAudioFromItsAttachTimeOn) {
  ScriptedStream script;
  auto owner = script.owner();
  std::uint64_t end = 1'000'000'000'000ULL;
  for (int k = 0; k < 5; ++k) script.send(end += 10 * kMs);
  auto [sink, blocks] = capture_host::sink::channel_sink(512);
  // Attached 4 ms into the next 10 ms buffer: its first 64 samples are before the sink's time.
  const std::uint64_t attach = end + 4 * kMs;
  ASSERT_TRUE(owner->attach_capture_sink(attach, sink).has_value());
  script.send(end += 10 * kMs);
  script.send(end += 10 * kMs);
  auto detached = owner->detach_capture_sink(end);
  ASSERT_TRUE(detached.has_value());
  ASSERT_TRUE(detached->has_value());
  EXPECT_EQ((*detached)->attached_ns, attach);
  EXPECT_EQ((*detached)->sink, sink);
  std::vector<capture_host::sink::AudioBlock> got;
  while (auto block = blocks.try_recv()) got.push_back(std::move(*block));
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].samples.size(), 96U);
  EXPECT_EQ(got[0].rate, 16000U);
  EXPECT_EQ(got[1].samples.size(), 160U);
  EXPECT_EQ(got[1].end_ns, end);
  // Detached: nothing more arrives, and a second detach finds nothing.
  script.send(end += 10 * kMs);
  auto again = owner->detach_capture_sink(end);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  EXPECT_FALSE(blocks.try_recv().has_value());
}

TEST(DictationAudioOwner, ASinkWhoseReceiverIsGoneIsDropped) {
  ScriptedStream script;
  auto owner = script.owner();
  std::uint64_t end = 1'000'000'000'000ULL;
  script.send(end += 10 * kMs);
  base::log::Capture log;
  {
    auto [sink, blocks] = capture_host::sink::channel_sink(4);
    ASSERT_TRUE(owner->attach_capture_sink(end, sink).has_value());
  }
  script.send(end += 10 * kMs);
  auto detached = owner->detach_capture_sink(end);
  ASSERT_TRUE(detached.has_value());
  EXPECT_FALSE(detached->has_value());
  EXPECT_EQ(log.find("capture sink disconnected; closing it").size(), 1U);
}

}  // namespace
}  // namespace tavrin::dictation::audio
