#include "meeting/stream/track.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/log.hpp"

namespace tavrin::meeting::stream {
namespace {

using namespace std::chrono_literals;

// A session whose events and send results the test scripts; what it was sent is kept.
struct SessionScript {
  std::deque<std::vector<SessionEvent>> polls;
  std::vector<SessionEvent> at_finish;
  std::vector<std::size_t> sent_sizes;
  bool fail_send = false;
  base::ManualClock* clock = nullptr;
  std::chrono::milliseconds send_takes{0};
};

class ScriptedSession final : public Session {
 public:
  explicit ScriptedSession(std::shared_ptr<SessionScript> script) : script_(std::move(script)) {}
  base::Result<void> send(std::span<const std::uint8_t> pcm) override {
    if (script_->fail_send) return std::unexpected(base::Report("broken pipe"));
    if (script_->clock) script_->clock->advance(script_->send_takes);
    script_->sent_sizes.push_back(pcm.size());
    bytes_ += pcm.size();
    return {};
  }
  std::vector<SessionEvent> poll() override {
    if (script_->polls.empty()) return {};
    auto events = std::move(script_->polls.front());
    script_->polls.pop_front();
    return events;
  }
  std::vector<SessionEvent> finish() override { return std::move(script_->at_finish); }
  std::uint64_t bytes_sent() const override { return bytes_; }

 private:
  std::shared_ptr<SessionScript> script_;
  std::uint64_t bytes_ = 0;
};

struct TrackFixture {
  base::ManualClock clock;
  std::shared_ptr<SessionScript> script = std::make_shared<SessionScript>();
  std::deque<std::optional<OpenError>> open_results;  // empty or none: success
  std::vector<std::string> opened_languages;
  TrackStream track{"microphone", "auto", true,
                    [this](const std::string& language) -> std::expected<std::unique_ptr<Session>, OpenError> {
                      opened_languages.push_back(language);
                      if (!open_results.empty()) {
                        auto result = open_results.front();
                        open_results.pop_front();
                        if (result) return std::unexpected(*result);
                      }
                      return std::make_unique<ScriptedSession>(script);
                    },
                    clock};

  StepResult speak(std::size_t chunks = 1) {
    track.gate.in_speech = true;
    std::vector<vad::Pcm> pcm(chunks, vad::Pcm(vad::CHUNK_BYTES, 1));
    track.count_samples(chunks * vad::CHUNK_SAMPLES);
    return track.send_chunks(std::move(pcm), false);
  }
};

TEST(LiveTrackReconnect, FiveGrowingDelaysThenTheSixthFailureStops) {
  base::log::Capture logs("tavrin=warn");
  TrackFixture f;
  for (int i = 0; i < 6; ++i) f.open_results.push_back(OpenError{"service unavailable " + std::to_string(i), false});
  const std::vector<std::chrono::milliseconds> expected{300ms, 600ms, 1200ms, 2400ms, 5000ms};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto before = f.clock.now();
    EXPECT_FALSE(f.speak().stopped);
    ASSERT_TRUE(f.track.retry_at());
    EXPECT_EQ(*f.track.retry_at() - before, expected[i]);
    // Inside the pause chunks are dropped without an attempt.
    f.clock.advance(expected[i] - 1ms);
    f.speak();
    EXPECT_EQ(f.track.requests, i + 1);
    f.clock.advance(1ms);
  }
  EXPECT_TRUE(f.speak().stopped);
  EXPECT_TRUE(f.track.stopped());
  EXPECT_EQ(f.track.stop_reason(), "service unavailable 5");
  EXPECT_EQ(f.track.failed, 6u);
  EXPECT_EQ(logs.find("live streaming preview disconnected; reconnecting").size(), 5u);
  EXPECT_EQ(logs.find("live streaming preview stopped after retries").size(), 1u);
  f.speak();
  EXPECT_EQ(f.track.requests, 6u) << "a stopped track opens nothing";
}

TEST(LiveTrackReconnect, ASessionThatLivedTenSecondsStartsTheCountAfresh) {
  TrackFixture f;
  f.open_results = {OpenError{"down", false}, OpenError{"down", false}};
  f.speak();
  f.clock.advance(300ms);
  f.speak();
  f.clock.advance(600ms);
  f.speak();  // opens
  ASSERT_TRUE(f.track.has_session());
  EXPECT_EQ(f.track.retries(), 2u);
  f.clock.advance(12s);
  f.script->fail_send = true;
  const auto before = f.clock.now();
  f.speak();
  ASSERT_TRUE(f.track.retry_at());
  EXPECT_EQ(*f.track.retry_at() - before, 300ms);
}

TEST(LiveTrackClose, KindsDecideBetweenStopReopenAndRetry) {
  TrackFixture f;
  f.speak();
  // Retry kind while silent: no pause, the next speech opens again.
  f.script->polls.push_back({ClosedEvent{ClosedEvent::Kind::retry, "idle"}});
  f.track.gate.in_speech = false;
  f.track.send_chunks({vad::Pcm(vad::CHUNK_BYTES, 0)}, false);
  EXPECT_FALSE(f.track.has_session());
  EXPECT_FALSE(f.track.retry_at());
  f.speak();
  EXPECT_TRUE(f.track.has_session());
  EXPECT_EQ(f.track.requests, 2u);
  // Fatal kind: the message is the stop reason until a language change clears it.
  f.script->polls.push_back({ClosedEvent{ClosedEvent::Kind::fatal, "You are out of credits."}});
  EXPECT_TRUE(f.speak().stopped);
  EXPECT_EQ(f.track.stop_reason(), "You are out of credits.");
  const auto same = f.track.change_language("auto", true);
  EXPECT_FALSE(same.reason_cleared);
  EXPECT_TRUE(f.track.stopped());
  const auto changed = f.track.change_language("et", true);
  EXPECT_TRUE(changed.reason_cleared);
  EXPECT_FALSE(f.track.stopped());
  f.speak();
  EXPECT_EQ(f.opened_languages.back(), "et");
}

TEST(LiveTrackOpen, ARefusalStopsAtOnce) {
  TrackFixture f;
  f.open_results = {OpenError{"live transcription is not available for this account", true}};
  EXPECT_TRUE(f.speak().stopped);
  EXPECT_EQ(f.track.stop_reason(), "live transcription is not available for this account");
  EXPECT_FALSE(f.track.retry_at());
}

TEST(LiveTrackSend, OneStallWarningPerRecording) {
  base::log::Capture logs("tavrin=warn");
  TrackFixture f;
  f.script->clock = &f.clock;
  f.script->send_takes = 700ms;
  f.speak(2);
  f.speak();
  EXPECT_EQ(logs.find("live streaming PCM send stalled").size(), 1u);
  EXPECT_EQ(f.track.frames_sent, 3u);
}

TEST(LiveTrackLines, CurrentLinesFollowTheService) {
  TrackFixture f;
  auto& track = f.track;
  // New lines start and end at the covered time; the same texts again change nothing.
  EXPECT_TRUE(track.apply_event(LinesEvent{{"hello there", "how are"}, std::nullopt}, 1000));
  EXPECT_EQ(track.transcript().current_lines, (std::vector<LiveLine>{{"hello there", 1000, 1000}, {"how are", 1000, 1000}}));
  EXPECT_FALSE(track.apply_event(LinesEvent{{"hello there", "how are"}, std::nullopt}, 2000));
  EXPECT_EQ(track.transcript().current_lines[1], (LiveLine{"how are", 1000, 1000}));
  EXPECT_TRUE(track.apply_event(LinesEvent{{"hello there", "how are"}, std::string("you")}, 2000));
  ASSERT_TRUE(track.transcript().buffer);
  EXPECT_EQ(*track.transcript().buffer, (LiveLine{"you", 2000, 2000}));
  // A revised second line moves its end; the buffer keeps its start.
  EXPECT_TRUE(track.apply_event(LinesEvent{{"hello there", "how are you"}, std::string("today")}, 2500));
  EXPECT_EQ(track.transcript().current_lines[1], (LiveLine{"how are you", 1000, 2500}));
  EXPECT_EQ(*track.transcript().buffer, (LiveLine{"today", 2000, 2500}));
  // One line sharing no word: the old lines become final; the new one starts where the
  // buffer did.
  EXPECT_TRUE(track.apply_event(LinesEvent{{"completely different"}, std::nullopt}, 3000));
  EXPECT_EQ(track.transcript().final_lines.size(), 2u);
  EXPECT_EQ(track.transcript().current_lines, (std::vector<LiveLine>{{"completely different", 2000, 3000}}));
  EXPECT_FALSE(track.transcript().buffer);
  // Commit moves all to the final lines without counting as a change; reset drops.
  EXPECT_FALSE(track.apply_event(CommitEvent{}, 3100));
  EXPECT_EQ(track.transcript().final_lines.size(), 3u);
  EXPECT_TRUE(track.apply_event(LinesEvent{{"x"}, std::nullopt}, 3200));
  EXPECT_TRUE(track.apply_event(ResetEvent{}, 3300));
  EXPECT_FALSE(track.apply_event(ResetEvent{}, 3300));
}

TEST(LiveTrackLines, AShorterRevisionOfTheSameWordsStaysCurrent) {
  TrackFixture f;
  f.track.apply_event(LinesEvent{{"Hello, there.", "more"}, std::nullopt}, 100);
  f.track.apply_event(LinesEvent{{"hello there more"}, std::nullopt}, 200);
  EXPECT_TRUE(f.track.transcript().final_lines.empty());
  EXPECT_EQ(f.track.transcript().current_lines, (std::vector<LiveLine>{{"hello there more", 100, 200}}));
}

TEST(LiveTrackFinish, EndsTheSessionAndLogsTheCounters) {
  base::log::Capture logs("tavrin=info");
  TrackFixture f;
  f.script->polls.push_back({LinesEvent{{"one"}, std::nullopt}});
  f.speak();
  f.script->at_finish = {LinesEvent{{"one two"}, std::string("three")}};
  const std::vector<float> tail(800, 0.1f);
  EXPECT_TRUE(f.track.finish(false, false, tail));
  EXPECT_FALSE(f.track.has_session());
  EXPECT_EQ(f.track.closed_bytes_sent, vad::CHUNK_BYTES + 1600);
  EXPECT_EQ(f.track.transcript_frames, 2u);
  f.track.log_finished();
  const auto finished = logs.find("live streaming preview finished");
  ASSERT_EQ(finished.size(), 1u);
}

}  // namespace
}  // namespace tavrin::meeting::stream
