#include "dictation/take.hpp"

#include <gtest/gtest.h>

#include "desktop/activity/activity.hpp"
#include "support/temp_dir.hpp"
#include "tavrin/scheduler.hpp"
#include "transcription/language_id/fake_services_test.hpp"

namespace tavrin::dictation {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kPress = 10'000 * kMs;
constexpr std::uint64_t kRelease = kPress + 1000 * kMs;  // frame 50 of the take

// A take at 16 kHz fed 20 ms frames: voiced where `voiced(frame)` says so, up to `until_ms`
// after the press.
// Loud frames are voiced: these frames are constant, which the level tracker would not hear.
bool loud(std::span<const float> frame) { return !frame.empty() && frame.front() > 0.1F; }

template <class F>
Take take_with(F voiced, std::uint64_t until_ms) {
  Take take(kRecordingRate);
  take.start(kPress, loud);
  for (std::uint64_t frame = 0; frame * 20 < until_ms; ++frame)
    take.push_chunk(std::vector<float>(kFrameSamples, voiced(frame) ? 0.5F : 0.0F), kPress + (frame + 1) * 20 * kMs,
                    std::nullopt);
  return take;
}

TEST(TakeTimeline, ReleaseTail) {
  struct Row {
    const char* name;
    std::function<bool(std::uint64_t)> voiced;
    std::uint64_t audio_ms;  // audio received, from the press
    TailDecision expected;
  };
  const auto speech_until = [](std::uint64_t frame_end) { return [frame_end](std::uint64_t f) { return f < frame_end; }; };
  const Row rows[] = {
      {"quiet before the release, audio not yet there", speech_until(45), 1100, TailPending{false}},
      {"quiet before the release", speech_until(45), 1200, TailDecided{200 * kMs}},
      {"speech past the release, still arriving", speech_until(63), 1300, TailPending{true}},
      // Frames 63 to 70 are the eight unvoiced ones; the tail runs to the end of frame 70.
      {"speech stops 250 ms after", speech_until(63), 1420, TailDecided{420 * kMs}},
      {"speech never stops, before the long tail", speech_until(1000), 1500, TailPending{true}},
      {"speech never stops", speech_until(1000), 1600, TailDecided{600 * kMs}},
      {"three unvoiced frames before release + 200 ms", [](std::uint64_t f) { return f < 57 || f > 59; }, 1600,
       TailDecided{200 * kMs}},
      {"two unvoiced frames do not break the run", [](std::uint64_t f) { return f < 58 || f > 59; }, 1600,
       TailDecided{600 * kMs}},
  };
  for (const auto& row : rows) {
    auto take = take_with(row.voiced, row.audio_ms);
    EXPECT_EQ(take.release_tail(kRelease, 0), row.expected) << row.name;
  }
  Take none(kRecordingRate);
  EXPECT_EQ(none.release_tail(kRelease, 0), TailDecision(TailDecided{200 * kMs}));
}

TEST(TakeTimeline, ReleaseSoundMovesTheLookAhead) {
  // A 300 ms release sound: speech must be heard again after it (from 1360 ms + 5 frames).
  auto take = take_with([](std::uint64_t f) { return f < 63; }, 1600);
  EXPECT_EQ(take.release_tail(kRelease, 300 * kMs), TailDecision(TailDecided{200 * kMs}));
  auto talking = take_with([](std::uint64_t) { return true; }, 1600);
  EXPECT_EQ(talking.release_tail(kRelease, 300 * kMs), TailDecision(TailDecided{600 * kMs}));
}

TEST(TakeTimeline, TapsHoldsAndFinishing) {
  Take take(kRecordingRate);
  take.start(kPress);
  EXPECT_FALSE(take.finish(kPress + 250 * kMs, 200 * kMs));  // a tap
  EXPECT_FALSE(take.active());
  take.start(kPress);
  EXPECT_TRUE(take.mark_held());
  EXPECT_FALSE(take.mark_held());
  take.push_chunk(std::vector<float>(3200, 0.5F), kPress + 200 * kMs, std::nullopt);
  // 100 ms missing between the chunks.
  take.push_chunk(std::vector<float>(3200, 0.5F), kPress + 500 * kMs, std::nullopt);
  auto finished = take.finish(kPress + 250 * kMs, 200 * kMs);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->largest_chunk_gap_ns, 100 * kMs);
  EXPECT_EQ(finished->audio_past_release_ms, 250);
  // The gap stays a gap; the 50 ms that arrived after the cut-off (release + 200 ms) come off.
  EXPECT_EQ(finished->samples.size(), 5600U);
  EXPECT_EQ(finished->tail_samples, 3200U);
  EXPECT_EQ(finished->pre_roll_samples, 0U);

  Take quiet(kRecordingRate);
  quiet.start(kPress);
  quiet.mark_held();
  auto silent = quiet.finish(kPress + 400 * kMs, 200 * kMs);
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->audio_past_release_ms);
  EXPECT_EQ(silent->tail_samples, 0U);
}

TEST(TakeTimeline, TheCutCountsBackFromTheNewestAudio) {
  // Finishing takes off the audio that arrived after the cut-off (release + the tail that
  // arrived), counted back from the newest buffer's end on the capture clock.
  struct Row {
    const char* name;
    std::uint32_t rate;
    std::size_t chunk;  // frames per buffer
    std::uint64_t every_ms;  // the buffers' end times step by this much
    int buffers;
    std::uint64_t release_ms;  // after the press
    std::uint64_t tail_ms;
    std::size_t samples;
  };
  const Row rows[] = {
      // 48,000 frames; the last buffer ends 100 ms after the cut-off: 4,800 frames come off.
      {"48 kHz, 100 ms after the cut-off", 48000, 480, 10, 100, 900, 0, 16000 - 1600},
      {"48 kHz, the tail reaches the newest audio", 48000, 480, 10, 100, 800, 200, 16000},
      {"16 kHz, nothing after the cut-off", 16000, 160, 10, 100, 1000, 200, 16000},
      // 100 ms of audio stamped over 120 ms: the cut counts from the end, not from the press.
      {"16 kHz buffers short of their stamps", 16000, 160, 12, 10, 100, 0, 1600 - 320},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Take take(row.rate);
    take.start(kPress);
    take.mark_held();
    for (int k = 1; k <= row.buffers; ++k)
      take.push_chunk(std::vector<float>(row.chunk, 0.25F), kPress + std::uint64_t(k) * row.every_ms * kMs, std::nullopt);
    auto finished = take.finish(kPress + row.release_ms * kMs, row.tail_ms * kMs);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->samples.size(), row.samples);
  }
}

TEST(TakeTimeline, PreRoll) {
  Take take(kRecordingRate);
  std::uint64_t end = 0;
  const std::uint64_t anchor = 1000 * kMs;
  for (int i = 0; i < 1300; ++i) {  // 13 s in 10 ms chunks
    end += 10 * kMs;
    take.push_chunk(std::vector<float>(160, float(i)), end, anchor);
  }
  EXPECT_EQ(take.pre_roll().samples.size(), 199200U);  // 12.45 s
  EXPECT_EQ(take.pre_roll().end_ns, end);
  take.push_chunk(std::vector<float>(170000, 7.0F), end + 10'625 * kMs, std::nullopt);
  EXPECT_EQ(take.pre_roll().samples.size(), 160000U);

  // A press copies 0.45 s of it in front of the take's own audio; audio the stream already
  // delivered after the press is the take's too, and is no pre-press audio.
  struct Row {
    const char* name;
    std::uint64_t before_end_ms;  // how long before the pre-roll's end the press was
    bool lead;
    std::size_t pre_press;
    std::int64_t press_lead_ms;
  };
  const Row rows[] = {
      {"press at the pre-roll's end", 0, true, 7200, 0},
      {"stream 20 ms past the press", 20, true, 7200, 20},
      {"no lead, stream 20 ms past the press", 20, false, 0, 20},
  };
  for (const auto& row : rows) {
    Take copy = std::move(take);
    const std::uint64_t end_ns = copy.pre_roll().end_ns;
    const std::uint64_t press = end_ns - row.before_end_ms * kMs;
    copy.start(press, nullptr, {}, row.lead);
    copy.mark_held();
    copy.push_chunk(std::vector<float>(1600, 0.5F), end_ns + 100 * kMs, std::nullopt);
    auto finished = copy.finish(end_ns + 100 * kMs, 0);
    ASSERT_TRUE(finished) << row.name;
    EXPECT_EQ(finished->pre_roll_samples, row.pre_press) << row.name;
    EXPECT_EQ(finished->samples.size(), row.pre_press + row.before_end_ms * 16 + 1600U) << row.name;
    EXPECT_EQ(finished->press_lead_ms, row.press_lead_ms) << row.name;
    take = std::move(copy);
  }
}

TEST(TakeTimeline, LanguageDetectionFollowsHeldTakesOnly) {
  namespace lid = transcription::language_id;
  support::TempDir dir;
  auto store = lid::testing::store_with_model_in(dir.path());
  auto services = std::make_shared<lid::testing::FakeServices>(lid::testing::scores_with_top("en", 0.9));
  int made = 0, holds = 0, finished = 0;
  std::vector<std::size_t> identified;
  const auto language = [&] {
    TakeLanguage l;
    l.early = [&] {
      ++made;
      return lid::early::EarlyDetector::create("auto", store, services);
    };
    l.on_hold = [&] { ++holds; };
    l.identify = [&](std::span<const float> samples) { identified.push_back(samples.size()); };
    l.finished = [&] { ++finished; };
    return l;
  };
  const auto clip = lid::testing::frames(5, 100, 30);  // 2 s of speech in 2.7 s
  const auto feed = [&](Take& take) {
    for (std::size_t at = 0; at < clip.size(); at += 1600) {
      take.push_chunk(std::span(clip).subspan(at, 1600), kPress + (at / 1600 + 1) * 100 * kMs, std::nullopt);
      take.feed_language_id();
    }
  };

  // A take that never becomes a hold is not listened to.
  Take tap(kRecordingRate);
  tap.start(kPress, nullptr, language());
  feed(tap);
  EXPECT_FALSE(tap.finish(kPress + 200 * kMs, 200 * kMs));
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(identified.empty());

  Take take(kRecordingRate);
  take.start(kPress, nullptr, language());
  take.mark_held();
  EXPECT_EQ(holds, 1);
  feed(take);
  EXPECT_EQ(made, 1);
  ASSERT_EQ(identified.size(), 27U);
  EXPECT_EQ(identified.back(), clip.size());
  // Released at 2.3 s with 400 ms of audio after it: a long tail.
  auto done = take.finish(kPress + 2300 * kMs, 400 * kMs);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->tail_samples, 6400U);
  EXPECT_EQ(finished, 1);
  // The result is left for the take without its tail; the whole take finds it too.
  EXPECT_EQ(lid::early::take_result(std::span(done->samples).first(done->samples.size() - 6400)), "en");
  EXPECT_EQ(lid::early::take_result(done->samples), "en");
}

// A running take holds back background cloud requests and pauses a meeting playback; every way
// it ends (a tap, a cancel, a take started over it, its finished audio dropped) lets the requests
// go again, and a finished take's audio holds them until it is handed on.
TEST(TakeTimeline, ARunningTakeHoldsTheCloudGate) {
  auto& gate = ::tavrin::tavrin::scheduler::GATE;
  const auto before = gate.recordings.load();
  struct Row {
    const char* name;
    std::function<void(Take&)> end;
  };
  const Row rows[] = {
      {"tap", [](Take& t) { EXPECT_FALSE(t.finish(kPress + 100 * kMs, 0)); }},
      {"finish", [](Take& t) { t.mark_held(); EXPECT_TRUE(t.finish(kRelease, 0)); }},  // its audio dropped at once
      {"cancel", [](Take& t) { t.cancel(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    desktop::activity::reset_for_tests();
    desktop::activity::start_playback("meeting", 5, 100);
    Take take(kRecordingRate);
    take.start(kPress);
    EXPECT_EQ(gate.recordings.load(), before + 1);
    EXPECT_TRUE(::tavrin::tavrin::scheduler::foreground_busy());
    ASSERT_TRUE(desktop::activity::snapshot());
    EXPECT_FALSE(desktop::activity::snapshot()->playing);
    take.start(kPress + 50 * kMs);  // the new take replaces the old one's mark
    EXPECT_EQ(gate.recordings.load(), before + 1);
    row.end(take);
    EXPECT_EQ(gate.recordings.load(), before);
  }
  Take take(kRecordingRate);
  take.start(kPress);
  take.mark_held();
  auto finished = take.finish(kRelease, 0);
  ASSERT_TRUE(finished);
  EXPECT_EQ(gate.recordings.load(), before + 1);
  finished.reset();
  EXPECT_EQ(gate.recordings.load(), before);
  desktop::activity::reset_for_tests();
}

}  // namespace
}  // namespace tavrin::dictation
