#include "dictation/audio/audio_owner.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "audio/fixture.hpp"
#include "audio/input_level.hpp"
#include "audio/instant.hpp"
#include "base/log.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "dictation/audio/audio_fixture_test.hpp"
#include "dictation/handoff.hpp"
#include "feedback/feedback.hpp"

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
  ASSERT_TRUE(support::eventually([&] { return owner->shared().sample_rate.load() != 0; }));  // the microphone opened
  const std::uint64_t t = mic::instant::host_now_ns();
  ASSERT_EQ(owner->begin(t), true);
  EXPECT_TRUE(owner->shared().busy.load());
  sleep_until_host(t + 250 * kMs);
  auto finished = owner->finish(t + 250 * kMs, 200ms);
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(finished->has_value());
  EXPECT_FALSE(owner->shared().busy.load());
}

TEST(DictationAudioOwner, TheControllerHearsTheMicrophoneDuringATakeAndNotBetweenTakes) {
  support::TempDir dir;
  write_wav(dir.path() / "tone.wav", 48000, std::vector<float>(48000, 0.1F));
  auto owner = owner_on(dir.path() / "tone.wav");
  ASSERT_TRUE(support::eventually([&] { return owner->shared().latest_buffer_end.load() != 0; }, 30s));
  // The kept-open microphone delivers, and the level meters see it, but the controller is not
  // woken for audio nobody records.
  const auto heard = owner->shared().latest_buffer_end.load();
  ASSERT_TRUE(support::eventually([&] { return owner->shared().latest_buffer_end.load() > heard; }, 30s));
  auto between = owner->take_chunks(300ms);
  ASSERT_TRUE(between.has_value());
  EXPECT_TRUE(between->empty());

  ASSERT_EQ(owner->begin(mic::instant::host_now_ns()), true);
  std::size_t samples = 0;
  ASSERT_TRUE(support::eventually([&] {
    auto during = owner->take_chunks(50ms);
    for (const auto& chunk : during.value()) samples += chunk.samples.size();
    return samples >= 4800;
  }, 30s));

  ASSERT_TRUE(owner->cancel().has_value());
  while (!owner->take_chunks(0ms).value().empty()) {
  }
  auto after = owner->take_chunks(300ms);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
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
  // The owner has taken the last buffer, so it has seen the gap before it.
  ASSERT_TRUE(support::eventually([&] { return owner->shared().latest_buffer_end.load() == end; }));
  const auto filled = log.find("microphone audio skipped briefly; filled the gap with silence");
  ASSERT_EQ(filled.size(), 1U);
  EXPECT_EQ(*filled[0].field("gap_ms"), "120");
  EXPECT_EQ(*filled[0].field("recording"), "true");

  script.send(end += 310 * kMs);  // 300 ms missing
  std::optional<MicNotice> notice;
  (void)support::eventually([&] {
    notice = owner->next_notice();
    if (notice && std::holds_alternative<RestoredNotice>(notice->kind)) notice.reset();
    return notice.has_value();
  });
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
  // Taken, so its notice is sent.
  ASSERT_TRUE(support::eventually([&] { return owner->shared().latest_buffer_end.load() == end; }));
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

// A source that stalls for 300 ms: the frame count goes on without a break at first and shows
// the stall a while later, the arrivals at once. The sink gets the arrivals' times, and none of
// the silence the owner put in for the count's own skip later on.
TEST(DictationAudioOwner, ACaptureSinkGetsTheAudioDatedByItsArrival) {
  ScriptedStream script;
  auto owner = script.owner();
  std::uint64_t counted = 1'000'000'000'000ULL;
  std::uint64_t arrived = counted;
  script.send(counted += 10 * kMs, 160, 0.2F, arrived += 10 * kMs);
  auto [sink, blocks] = capture_host::sink::channel_sink(512);
  ASSERT_TRUE(owner->attach_capture_sink(counted, sink).has_value());
  std::vector<std::uint64_t> sent;
  for (int k = 0; k < 4; ++k) {
    arrived += (k == 1 ? 310 : 10) * kMs;  // the stall before the second buffer
    // The count shows a 120 ms skip at the last buffer, which the owner fills with silence.
    counted += (k == 3 ? 130 : 10) * kMs;
    script.send(counted, 160, 0.2F, arrived);
    sent.push_back(arrived);
  }
  ASSERT_TRUE(support::eventually([&] { return owner->shared().latest_buffer_end.load() == counted; }));
  ASSERT_TRUE(owner->detach_capture_sink(counted).has_value());
  std::vector<capture_host::sink::AudioBlock> got;
  while (auto block = blocks.try_recv()) got.push_back(std::move(*block));
  ASSERT_EQ(got.size(), 4U);
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].end_ns, sent[k]) << k;
    EXPECT_EQ(got[k].samples, std::vector<float>(160, 0.2F)) << k;
  }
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


constexpr std::uint64_t kBase = 1'000'000'000'000ULL;

void wait_for_end(const AudioOwner& owner, std::uint64_t end) {
  for (int i = 0; i < 6000 && owner.shared().latest_buffer_end.load() != end; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(owner.shared().latest_buffer_end.load(), end);
}

std::optional<InterruptedCapture> interrupted(AudioOwner& owner) {
  for (int i = 0; i < 200; ++i) {
    if (auto kept = owner.take_interrupted_capture()) return kept;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(DictationAudioOwner, ABreakInTheStreamKeepsTheAudioOfAProgrammaticCapture) {
  // A shortcut take keeps its audio up to the break as well, so the speech before it is not
  // lost; a press too short to be a hold keeps nothing, as at a release.
  struct Row {
    const char* name;
    bool programmatic;
    bool gap;  // else the stream fails
    int chunks;  // 10 ms buffers between the press and the break
    std::size_t kept;  // samples kept; 0 for none
    std::size_t pre_press;
  };
  const Row rows[] = {
      // 450 ms of pre-roll and the 400 ms up to the last buffer before the break.
      {"programmatic, gap", true, true, 40, 7200 + 6400, 7200},
      {"programmatic, failed stream", true, false, 40, 7200 + 6400, 7200},
      // "mute" starts a shortcut take without pre-roll.
      {"shortcut, gap", false, true, 40, 6400, 0},
      {"shortcut, failed stream", false, false, 40, 6400, 0},
      {"shortcut press shorter than a hold, gap", false, true, 20, 0, 0},
      {"shortcut press shorter than a hold, failed stream", false, false, 20, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedStream script;
    auto owner = script.owner();
    std::uint64_t end = kBase;
    for (int k = 0; k < 50; ++k) script.send(end += 10 * kMs);
    const std::uint64_t press = end;
    ASSERT_EQ(owner->begin(press, row.programmatic), true);
    for (int k = 0; k < row.chunks; ++k) script.send(end += 10 * kMs);
    if (!row.programmatic && row.kept != 0) {
      ASSERT_EQ(owner->mark_held(press + 300 * kMs), true);
    }
    wait_for_end(*owner, end);
    EXPECT_FALSE(owner->take_interrupted_capture().has_value());  // nothing ended it yet
    if (row.gap) {
      script.send(end + 310 * kMs);
    } else {
      script.fail();
    }
    auto kept = interrupted(*owner);
    ASSERT_TRUE(kept.has_value());
    if (row.kept != 0) {
      const auto* audio = std::get_if<CapturedAudio>(&*kept);
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(audio->samples.size(), row.kept);
      EXPECT_EQ(audio->pre_press_samples, row.pre_press);
      EXPECT_EQ(audio->tail_samples, 0U);
      ASSERT_NE(audio->diagnostics, nullptr);
      EXPECT_EQ(audio->diagnostics->device_name, "Scripted");
      EXPECT_TRUE(audio->diagnostics->stream_age.has_value());
      EXPECT_TRUE(audio->diagnostics->since_discontinuity.has_value());
      // Taken once: the notice keeps no second copy.
      auto again = owner->take_interrupted_capture();
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(std::holds_alternative<CaptureLost>(*again));
    } else {
      EXPECT_TRUE(std::holds_alternative<CaptureLost>(*kept));
    }
    // The notice itself still reaches the controller, without the audio but saying whether the
    // break kept any.
    std::optional<MicNotice> notice;
    while (auto next = owner->next_notice())
      if (!std::holds_alternative<RestoredNotice>(next->kind)) notice = std::move(next);
    ASSERT_TRUE(notice.has_value());
    if (row.gap) {
      const auto& gap = std::get<GapNotice>(notice->kind);
      EXPECT_TRUE(gap.recording);
      EXPECT_FALSE(gap.audio.has_value());
      EXPECT_EQ(gap.kept, row.kept != 0);
    } else {
      const auto& cut = std::get<InterruptedNotice>(notice->kind);
      EXPECT_TRUE(cut.recording);
      EXPECT_FALSE(cut.audio.has_value());
      EXPECT_EQ(cut.kept, row.kept != 0);
    }
    EXPECT_FALSE(owner->shared().busy.load());
    auto finished = owner->finish(end, 0ms);
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(finished->has_value());
  }
}

// A stop that reaches the owner after a break takes what the break kept through the speech
// gate; when the gate drops it, the break's notice no longer says that the audio was kept.
TEST(DictationAudioOwner, AStopAfterABreakLeavesTheNoticeSayingWhatTheGateKept) {
  struct Row {
    const char* name;
    bool speech;
    bool gap;  // else the stream fails
  };
  const Row rows[] = {
      {"speech, gap", true, true},
      {"no speech, gap", false, true},
      {"no speech, failed stream", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedStream script;
    auto owner = script.owner();
    std::uint64_t end = kBase;
    for (int k = 0; k < 50; ++k) script.send(end += 10 * kMs);
    const std::uint64_t press = end;
    ASSERT_EQ(owner->begin(press, false), true);
    // Loud enough for the level gate: the detector alone decides.
    for (int k = 0; k < 40; ++k) script.send(end += 10 * kMs, 160, 0.5F * float(k % 2));
    ASSERT_EQ(owner->mark_held(press + 300 * kMs), true);
    wait_for_end(*owner, end);
    if (row.gap) {
      script.send(end + 310 * kMs);
    } else {
      script.fail();
    }
    // The break has ended the take once the owner is no longer busy; the stop comes after it.
    for (int i = 0; i < 3000 && owner->shared().busy.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(owner->shared().busy.load());
    const SpeechDetect detect = [&](std::span<const float>) {
      return std::optional(std::vector<transcription::silero::SpeechSegment>(row.speech ? 1 : 0));
    };
    std::optional<StoppedRecording> stopped;
    for (int i = 0; i < 3000; ++i) {
      auto attempt = stop_recording(*owner, end + 400 * kMs, detect);
      ASSERT_TRUE(attempt.has_value());
      if (!std::holds_alternative<NothingRecorded>(attempt->result)) {
        stopped = std::move(*attempt);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(std::holds_alternative<CapturedAudio>(stopped->result), row.speech);
    EXPECT_EQ(std::holds_alternative<Discarded>(stopped->result), !row.speech);

    std::optional<MicNotice> notice;
    while (auto next = owner->next_notice())
      if (!std::holds_alternative<RestoredNotice>(next->kind)) notice = std::move(next);
    ASSERT_TRUE(notice.has_value());
    const bool kept = row.gap ? std::get<GapNotice>(notice->kind).kept : std::get<InterruptedNotice>(notice->kind).kept;
    EXPECT_EQ(kept, row.speech);
  }
}

// The windows' input meter reads the last block's peak without a channel, stamped now.
TEST(DictationAudioOwner, EachBlocksPeakIsTheWindowsInputLevel) {
  ScriptedStream script;
  auto owner = script.owner();
  std::uint64_t end = kBase;
  const auto before = ::tavrin::audio::level_clock_ms();
  for (int k = 0; k < 5; ++k) script.send(end += 10 * kMs, 160, k == 4 ? -0.25F : 0.5F);
  wait_for_end(*owner, end);
  EXPECT_EQ(::tavrin::audio::LAST_INPUT_LEVEL.level.load(), 0.25F);
  EXPECT_GE(::tavrin::audio::LAST_INPUT_LEVEL.stamp_ms.load(), before);
}

// The voluntary context switches of this process's thread named `name`; none when there is no
// such thread.
std::optional<long> voluntary_switches(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    if (!std::getline(comm, seen) || seen != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return std::nullopt;
}

// A microphone kept open while nothing happens: the owner waits for its audio, its controls and
// its one timed check (the stream's stall check, four seconds on), not in turns; a stop still
// wakes it at once.
TEST(DictationAudioOwner, AQuietOwnerWaitsWithoutTurnsAndStopsAtOnce) {
  ScriptedStream script;
  auto owner = script.owner();
  script.send(kBase + 10 * kMs);
  wait_for_end(*owner, kBase + 10 * kMs);
  std::this_thread::sleep_for(100ms);
  const auto before = voluntary_switches("dictation-audio");
  ASSERT_TRUE(before.has_value());
  std::this_thread::sleep_for(1500ms);
  const auto after = voluntary_switches("dictation-audio");
  ASSERT_TRUE(after.has_value());
  EXPECT_LE(*after - *before, 2) << "a quarter-second turn would have woken it six times";
  owner.reset();  // joins the thread: a wait that heard no stop would hang here
  EXPECT_FALSE(voluntary_switches("dictation-audio").has_value());
}

TEST(DictationAudioOwner, NonFiniteSamplesBecomeSilence) {
  ScriptedStream script;
  auto owner = script.owner();
  std::uint64_t end = kBase;
  for (int k = 0; k < 50; ++k) script.send(end += 10 * kMs);
  const std::uint64_t press = end;
  ASSERT_TRUE(owner->begin_programmatic(press).has_value());
  for (int k = 0; k < 20; ++k) script.send(end += 10 * kMs, 160, 0.5F * float(k % 2));
  for (int k = 0; k < 10; ++k) script.send(end += 10 * kMs, 160, std::numeric_limits<float>::quiet_NaN());
  for (int k = 0; k < 10; ++k) script.send(end += 10 * kMs, 160, std::numeric_limits<float>::infinity());
  wait_for_end(*owner, end);
  const float peak = std::bit_cast<float>(std::uint32_t(owner->shared().microphone_level.load() >> 32));
  EXPECT_EQ(peak, 0.0F);
  auto finished = owner->finish(end, 0ms);
  ASSERT_TRUE(finished.has_value());
  ASSERT_TRUE(finished->has_value());
  const auto& samples = (*finished)->samples;
  ASSERT_EQ(samples.size(), 7200U + 6400U);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }));
  EXPECT_TRUE(std::all_of(samples.end() - 3200, samples.end(), [](float s) { return s == 0.0F; }));
  EXPECT_TRUE(std::isfinite(window_level_dbfs(samples)));
}

TEST(DictationAudioOwner, RecordingsHoldTheRecordingEnvironment) {
  namespace env = ::tavrin::audio::recording_environment;
  auto [handle, requests] = base::unbounded_channel<env::EnvironmentRequest>();
  ScriptedStream script;
  OwnerOptions options;
  options.recording_audio_behavior = [] { return env::Behaviour::duck; };
  options.recording_environment = handle;
  auto owner = script.owner(std::move(options));
  std::vector<feedback::FeedbackCue> cues;
  std::mutex cues_mutex;
  feedback::observe([&](const feedback::FeedbackMessage& m) {
    std::lock_guard lock(cues_mutex);
    if (m.kind == feedback::MessageKind::Cue) cues.push_back(feedback::FeedbackCue(m.payload));
  });
  const auto stop_cues = [&] {
    std::lock_guard lock(cues_mutex);
    return std::count(cues.begin(), cues.end(), feedback::FeedbackCue::Stop);
  };
  const std::uint64_t awake = env::awake_holders();
  std::uint64_t end = kBase;
  for (int k = 0; k < 50; ++k) script.send(end += 10 * kMs);

  // A tap that never became a hold takes nothing.
  std::uint64_t press = end;
  ASSERT_EQ(owner->begin(press), true);
  for (int k = 0; k < 20; ++k) script.send(end += 10 * kMs);
  ASSERT_TRUE(owner->finish(end, 200ms).has_value());
  EXPECT_FALSE(requests.try_recv().has_value());

  // A hold takes its token when confirmed, and the stop cue waits for its release.
  press = end;
  ASSERT_EQ(owner->begin(press), true);
  for (int k = 0; k < 60; ++k) script.send(end += 10 * kMs);
  EXPECT_FALSE(requests.try_recv().has_value());
  ASSERT_EQ(owner->mark_held(press + 300 * kMs), true);
  auto begun = requests.try_recv();
  ASSERT_TRUE(begun.has_value());
  ASSERT_TRUE(std::holds_alternative<env::Begin>(*begun));
  EXPECT_TRUE(std::get<env::Begin>(*begun).keep_awake);
  EXPECT_EQ(std::get<env::Begin>(*begun).behaviour, env::Behaviour::duck);
  EXPECT_EQ(env::awake_holders(), awake + 1);
  for (int k = 0; k < 30; ++k) script.send(end += 10 * kMs);
  auto finished = owner->finish(press + 400 * kMs, 200ms);
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(finished->has_value());
  EXPECT_EQ(env::awake_holders(), awake);
  auto ended = requests.try_recv();
  ASSERT_TRUE(ended.has_value());
  auto* release = std::get_if<env::End>(&*ended);
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->behaviour, env::Behaviour::duck);
  ASSERT_TRUE(bool(release->completion));
  EXPECT_EQ(stop_cues(), 0);
  EXPECT_EQ(feedback::PENDING_STOP_CUES.load(), 1U);
  release->completion();
  EXPECT_EQ(stop_cues(), 1);
  EXPECT_EQ(feedback::PENDING_STOP_CUES.load(), 0U);

  // A programmatic capture takes its token at once and gives it back when cancelled.
  ASSERT_TRUE(owner->begin_programmatic(end).has_value());
  begun = requests.try_recv();
  ASSERT_TRUE(begun.has_value());
  EXPECT_TRUE(std::holds_alternative<env::Begin>(*begun));
  ASSERT_TRUE(owner->cancel().has_value());
  ended = requests.try_recv();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(std::holds_alternative<env::End>(*ended));
  EXPECT_EQ(env::awake_holders(), awake);
  feedback::observe({});
}

TEST(DictationAudioOwner, TheRecordingBehaviourIsReadAtEveryBeginAndHold) {
  // The begin reads it for the pre-roll lead ("mute" and "pause_media" start without one), the
  // hold for the token, so a change between them reaches the take's token.
  namespace env = ::tavrin::audio::recording_environment;
  using B = env::Behaviour;
  struct Row {
    const char* name;
    bool programmatic;
    B at_begin;
    B at_hold;
    std::size_t pre_press;
    B token;
  };
  const Row rows[] = {
      {"do_nothing throughout", false, B::do_nothing, B::do_nothing, 7200, B::do_nothing},
      {"mute at the begin, duck by the hold", false, B::mute, B::duck, 0, B::duck},
      {"duck at the begin, pause_media by the hold", false, B::duck, B::pause_media, 7200, B::pause_media},
      {"pause_media at the begin, do_nothing by the hold", false, B::pause_media, B::do_nothing, 0, B::do_nothing},
      // A programmatic take has its lead whatever the setting and takes its token at the begin.
      {"programmatic, mute at the begin", true, B::mute, B::duck, 7200, B::mute},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [handle, requests] = base::unbounded_channel<env::EnvironmentRequest>();
    auto setting = std::make_shared<std::atomic<B>>(row.at_begin);
    ScriptedStream script;
    OwnerOptions options;
    options.recording_audio_behavior = [setting] { return setting->load(); };
    options.recording_environment = handle;
    auto owner = script.owner(std::move(options));
    std::uint64_t end = kBase;
    for (int k = 0; k < 50; ++k) script.send(end += 10 * kMs);
    const std::uint64_t press = end;
    ASSERT_EQ(owner->begin(press, row.programmatic), true);
    setting->store(row.at_hold);
    for (int k = 0; k < 40; ++k) script.send(end += 10 * kMs);
    EXPECT_EQ(owner->mark_held(press + 300 * kMs), !row.programmatic);
    auto begun = requests.try_recv();
    ASSERT_TRUE(begun.has_value());
    ASSERT_TRUE(std::holds_alternative<env::Begin>(*begun));
    EXPECT_EQ(std::get<env::Begin>(*begun).behaviour, row.token);
    EXPECT_FALSE(requests.try_recv().has_value());  // one token per take
    auto finished = owner->finish(end, 0ms);
    ASSERT_TRUE(finished.has_value());
    ASSERT_TRUE(finished->has_value());
    EXPECT_EQ((*finished)->pre_press_samples, row.pre_press);
    EXPECT_EQ((*finished)->samples.size(), row.pre_press + 6400);
  }
}

TEST(DictationAudioOwner, AFinishedTakeIsCutByTheCaptureClock) {
  // Buffers of 10 ms stamped 12 ms apart (a microphone whose clock runs apart from the host's):
  // the audio after the release is counted back from the newest buffer's end, not forward from
  // the press.
  ScriptedStream script;
  auto owner = script.owner();
  std::uint64_t end = kBase;
  for (int k = 0; k < 50; ++k) script.send(end += 12 * kMs);
  const std::uint64_t press = end;
  ASSERT_EQ(owner->begin(press), true);
  for (int k = 0; k < 40; ++k) script.send(end += 12 * kMs, 160, k % 2 == 0 ? 0.2F : -0.2F);
  ASSERT_EQ(owner->mark_held(press + 300 * kMs), true);
  wait_for_end(*owner, end);
  // 6,400 frames arrived by press + 480 ms; the 80 ms after the release come off.
  auto finished = owner->finish(press + 400 * kMs, 0ms);
  ASSERT_TRUE(finished.has_value());
  ASSERT_TRUE(finished->has_value());
  EXPECT_EQ((*finished)->samples.size(), 6400U - 1280U);
  EXPECT_EQ((*finished)->release_lead_ms, 80);
}

TEST(DictationAudioOwner, UnacknowledgedKeyEventsKeepTheirAudio) {
  // The pre-roll reaches back to a key event still on its way to the controller.
  struct Row {
    const char* name;
    bool waiting;
    std::size_t samples;
    std::size_t pre_press;
  };
  const Row rows[] = {
      {"a key event 12 s old waits", true, 199200, 7200},
      {"none waits: 10 s", false, 160000, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto queue = std::make_shared<suppression::PendingQueue>();
    const std::uint64_t event_time = kBase + 1000 * kMs;
    if (row.waiting) queue->entries.emplace_back(1, event_time);
    ScriptedStream script;
    OwnerOptions options;
    options.unacknowledged = queue;
    auto owner = script.owner(std::move(options));
    std::uint64_t end = kBase;
    for (int k = 0; k < 1300; ++k) script.send(end += 10 * kMs);
    wait_for_end(*owner, end);
    ASSERT_TRUE(owner->begin_programmatic(event_time).has_value());
    auto finished = owner->finish(end, 0ms);
    ASSERT_TRUE(finished.has_value());
    ASSERT_TRUE(finished->has_value());
    EXPECT_EQ((*finished)->samples.size(), row.samples);
    EXPECT_EQ((*finished)->pre_press_samples, row.pre_press);
  }
}

TEST(DictationAudioOwner, AnUnacknowledgedKeyEventKeepsAReleasedMicrophoneOpen) {
  auto queue = std::make_shared<suppression::PendingQueue>();
  ScriptedStream script;
  OwnerOptions options;
  options.release_while_idle = true;
  options.unacknowledged = queue;
  auto owner = script.owner(std::move(options));
  EXPECT_EQ(owner->shared().sample_rate.load(), 0U);  // released: opened by the first press
  std::uint64_t end = kBase;
  ASSERT_EQ(owner->begin(end), true);
  {
    std::lock_guard lock(queue->mutex);
    queue->entries.emplace_back(1, end);
  }
  ASSERT_TRUE(owner->cancel().has_value());
  for (int k = 0; k < 5; ++k) script.send(end += 10 * kMs);
  wait_for_end(*owner, end);  // still open
  {
    std::lock_guard lock(queue->mutex);
    queue->entries.clear();
  }
  for (int i = 0; i < 6000 && owner->shared().latest_buffer_end.load() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(owner->shared().latest_buffer_end.load(), 0U);  // closed once nothing waits
}


TEST(DictationAudioOwner, AReleasedMicrophoneThatFailsAtOnceIsReopenedForTheSamePress) {
  ScriptedStream script;
  OwnerOptions options;
  options.release_while_idle = true;
  auto owner = script.owner(std::move(options));
  base::log::Capture log;
  ASSERT_EQ(owner->begin(1'000'000'000'000ULL), true);  // opens the microphone for the press
  for (int i = 0; i < 6000 && owner->shared().sample_rate.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  script.fail();
  for (int i = 0; i < 6000 && log.find("microphone stream failed before the hold threshold; reopening for the same press").empty(); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(log.find("microphone stream failed before the hold threshold; reopening for the same press").size(), 1U);
  // The press goes on: no interruption reaches the controller.
  EXPECT_TRUE(owner->shared().busy.load());
  while (auto notice = owner->next_notice()) EXPECT_FALSE(std::holds_alternative<InterruptedNotice>(notice->kind));
}


TEST(DictationAudioOwner, AReopenedMicrophoneStartsWithoutTheOldPreRoll) {
  ScriptedStream script;
  script.opens = 2;
  OwnerOptions options;
  options.release_while_idle = true;
  auto owner = script.owner(std::move(options));
  std::uint64_t end = kBase;
  ASSERT_TRUE(owner->begin_programmatic(end).has_value());  // opens the microphone
  for (int k = 0; k < 50; ++k) script.send(end += 10 * kMs, 160, 0.9F);
  wait_for_end(*owner, end);
  ASSERT_TRUE(owner->cancel().has_value());
  wait_for_end(*owner, 0);  // released while idle

  end += 60'000 * kMs;  // a minute later
  const std::uint64_t press = end;
  ASSERT_TRUE(owner->begin_programmatic(press).has_value());
  for (int i = 0; i < 6000 && script.opened() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(script.opened(), 2);
  for (int k = 0; k < 10; ++k) script.send(end += 10 * kMs, 160, 0.1F);
  wait_for_end(*owner, end);
  auto finished = owner->finish(end, 0ms);
  ASSERT_TRUE(finished.has_value());
  ASSERT_TRUE(finished->has_value());
  const auto& samples = (*finished)->samples;
  EXPECT_EQ(samples.size(), 1600U);
  EXPECT_EQ((*finished)->pre_press_samples, 0U);
  EXPECT_TRUE(std::none_of(samples.begin(), samples.end(), [](float s) { return s > 0.5F; }));
}

}  // namespace
}  // namespace tavrin::dictation::audio
