#include "meeting/stream/live_preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/file.hpp"
#include "base/log.hpp"
#include "meeting/store.hpp"
#include "meeting/stream/rolling.hpp"
#include "support/temp_dir.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::meeting::stream {
namespace {

using namespace std::chrono_literals;

// The service side of every session the preview opens: it answers two lines after the first
// audio, and can close a session the way the test says.
struct PreviewService {
  std::mutex mutex;
  std::vector<std::size_t> frames;  // sizes of the frames received, all sessions
  std::vector<std::string> languages;
  std::optional<ClosedEvent> close_next;
};

class PreviewSession final : public Session {
 public:
  explicit PreviewSession(std::shared_ptr<PreviewService> service) : service_(std::move(service)) {}
  base::Result<void> send(std::span<const std::uint8_t> pcm) override {
    std::lock_guard lock(service_->mutex);
    service_->frames.push_back(pcm.size());
    bytes_ += pcm.size();
    return {};
  }
  std::vector<SessionEvent> poll() override {
    std::lock_guard lock(service_->mutex);
    if (service_->close_next) {
      auto closed = *service_->close_next;
      service_->close_next.reset();
      return {closed};
    }
    if (bytes_ == 0 || answered_) return {};
    answered_ = true;
    return {LinesEvent{{"hello from the call", "second line"}, std::nullopt}};
  }
  std::vector<SessionEvent> finish() override { return {}; }
  std::uint64_t bytes_sent() const override { return bytes_; }

 private:
  std::shared_ptr<PreviewService> service_;
  std::uint64_t bytes_ = 0;
  bool answered_ = false;
};

struct PreviewFixture {
  support::TempDir dir;
  std::shared_ptr<PreviewService> service = std::make_shared<PreviewService>();
  std::atomic<bool> exiting{false};
  std::uint64_t frames[2] = {0, 0};

  PreviewOptions options() {
    PreviewOptions o;
    o.opener = [service = service](const std::string& language) -> std::expected<std::unique_ptr<Session>, OpenError> {
      {
        std::lock_guard lock(service->mutex);
        service->languages.push_back(language);
      }
      return std::make_unique<PreviewSession>(service);
    };
    o.detector = [] { return std::unique_ptr<vad::Detector>(); };  // the level gate
    o.exiting = &exiting;
    return o;
  }

  // One 200 ms chunk of a track: noise when `loud`, else silence.
  void push(PreviewHandle& handle, MeetingSource source, bool loud) {
    AudioChunk chunk;
    chunk.source = source;
    chunk.sample_rate = 16000;
    chunk.samples.assign(vad::CHUNK_SAMPLES, 0.0f);
    if (loud)
      for (std::size_t i = 0; i < chunk.samples.size(); ++i) chunk.samples[i] = (i % 9 < 4 ? 0.3f : -0.3f);
    std::uint64_t& position = frames[source == MeetingSource::system ? 0 : 1];
    chunk.start_position = position;
    chunk.arrival_us = position * 1000 / 16;
    position += chunk.samples.size();
    handle.feed->push(chunk);
  }

  // Waits until the worker has taken in everything pushed so far, the way chunks that arrive in
  // real time are each taken in before the next: a snapshot request queues behind the audio.
  bool settle(PreviewHandle& handle) {
    auto [reply, reply_rx] = base::channel<std::optional<std::vector<TranscriptEntry>>>(1);
    SnapshotRequest request{std::make_shared<base::Sender<std::optional<std::vector<TranscriptEntry>>>>(std::move(reply)),
                            std::chrono::steady_clock::now() + 30s};
    if (!handle.link.requests_sender.try_send(std::move(request))) return false;
    handle.feed->forward_requests();
    return reply_rx.recv_timeout(30s).has_value();
  }

  std::string rolling() const {
    auto text = base::file::read_file(dir.path() / std::string(ROLLING_FILE));
    return text ? *text : std::string();
  }
  bool wait_for(const std::function<bool()>& ready) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST(LivePreview, SpeechIsStreamedInWholeFramesAndBecomesTheRollingTranscript) {
  PreviewFixture f;
  PreviewHandle handle = start_preview(f.dir.path(), {"", true, " en ", true}, false, f.options());
  PreviewRegistration registration("2026-12-17 meeting", handle.link);
  for (int i = 0; i < 10; ++i) {
    f.push(handle, MeetingSource::microphone, false);
    f.push(handle, MeetingSource::system, false);
  }
  for (int i = 0; i < 5; ++i) {
    f.push(handle, MeetingSource::microphone, true);
    f.push(handle, MeetingSource::system, false);
  }
  ASSERT_TRUE(f.wait_for([&] { return f.rolling().find("second line") != std::string::npos; })) << f.rolling();
  const std::string text = f.rolling();
  EXPECT_EQ(text.rfind("{\"covered_ms\":{\"system\":", 0), 0u) << text;
  EXPECT_NE(text.find("\"microphone\":"), std::string::npos);
  EXPECT_NE(text.find("hello from the call"), std::string::npos);

  // The request travels behind the audio: the recording goes on meanwhile.
  std::atomic<bool> asked{false};
  std::jthread recording([&] {
    while (!asked) {
      f.push(handle, MeetingSource::system, false);
      std::this_thread::sleep_for(10ms);
    }
  });
  const LiveSnapshot snapshot = live_transcript_snapshot("2026-12-17 meeting", 30s);
  asked = true;
  recording.join();
  ASSERT_TRUE(std::holds_alternative<std::vector<TranscriptEntry>>(snapshot));
  const auto& entries = std::get<std::vector<TranscriptEntry>>(snapshot);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "hello from the call");
  EXPECT_EQ(entries[0].source, MeetingSource::microphone);

  handle.feed.reset();
  const auto summary = stop_preview(std::move(handle));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->requests, 1u);
  std::lock_guard lock(f.service->mutex);
  // The two silent chunks before speech, then the five loud ones; nothing of the silence before.
  EXPECT_EQ(f.service->frames, std::vector<std::size_t>(7, vad::CHUNK_BYTES));
  EXPECT_EQ(summary->bytes_sent, 7u * vad::CHUNK_BYTES);
  EXPECT_EQ(f.service->languages, std::vector<std::string>{"auto"});
}

// The whole road: the preview's own cloud session against the service's stand-in, whose
// WebSocket answers two lines after the first audio.
class LivePreviewCloud : public ::tavrin::tavrin::testing::CloudTest {
 protected:
  void SetUp() override { sign_in_as(::tavrin::tavrin::testing::test_account()); }
};

TEST_F(LivePreviewCloud, SpeechStreamsToTheServiceAndItsLinesBecomeTheRollingTranscript) {
  standin.script("GET", "/api/asr",
                 {{{"ws", {{{"receive", 1}},
                           {{"send", R"({"lines":[{"text":"hello from the call"},{"text":"second line"}]})"}},
                           {{"receive", 200}}}}}});
  PreviewFixture f;
  PreviewOptions options = f.options();
  options.opener = nullptr;  // the cloud's live transcription
  PreviewHandle handle = start_preview(f.dir.path(), {"", true, "", false}, true, options);
  for (int i = 0; i < 10; ++i) f.push(handle, MeetingSource::microphone, false);
  for (int i = 0; i < 5; ++i) f.push(handle, MeetingSource::microphone, true);
  ASSERT_TRUE(f.wait_for([&] { return f.rolling().find("second line") != std::string::npos; })) << f.rolling();
  const std::string text = f.rolling();
  EXPECT_EQ(text.rfind("{\"covered_ms\":{\"system\":null,\"microphone\":", 0), 0u) << text;
  EXPECT_NE(text.find("hello from the call"), std::string::npos);
  handle.feed.reset();
  ASSERT_TRUE(stop_preview(std::move(handle)).has_value());

  // Only whole 6,400-byte frames: the two silent chunks before speech and the speech; then the
  // empty message that ends the audio.
  std::vector<std::int64_t> sizes;
  for (const auto& r : standin.requests()) {
    if (r.value("method", "") == "WS" && r.value("kind", "") == "binary") sizes.push_back(r["size"].get<std::int64_t>());
  }
  ASSERT_EQ(sizes.size(), 8u);
  EXPECT_EQ(sizes.back(), 0);
  sizes.pop_back();
  EXPECT_EQ(sizes, std::vector<std::int64_t>(7, 6400));
}

TEST(LivePreview, AResampledTrackIsSentToItsLastSampleAtTheFinish) {
  PreviewFixture f;
  PreviewHandle handle = start_preview(f.dir.path(), {"", true, "", false}, true, f.options());
  // One second of speech at 48 kHz: 16,000 samples once resampled, five whole frames.
  for (int i = 0; i < 5; ++i) {
    AudioChunk chunk;
    chunk.source = MeetingSource::microphone;
    chunk.sample_rate = 48000;
    chunk.samples.resize(3 * vad::CHUNK_SAMPLES);
    for (std::size_t n = 0; n < chunk.samples.size(); ++n) chunk.samples[n] = (n % 27 < 13 ? 0.3f : -0.3f);
    chunk.start_position = static_cast<std::uint64_t>(i) * chunk.samples.size();
    chunk.arrival_us = chunk.start_position * 1000 / 48;
    handle.feed->push(chunk);
  }
  handle.feed.reset();
  const auto summary = stop_preview(std::move(handle));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->bytes_sent, 5u * vad::CHUNK_BYTES);
}

TEST(LivePreview, MicrophoneLinesThatEchoTheSystemAudioAreLeftOut) {
  PreviewFixture f;
  PreviewHandle handle = start_preview(f.dir.path(), {"", true, "", true}, false, f.options());
  // The call heard through the microphone: the same audio on both tracks, and the service hears
  // the same two lines in each.
  for (int i = 0; i < 10; ++i) {
    f.push(handle, MeetingSource::system, true);
    f.push(handle, MeetingSource::microphone, true);
    ASSERT_TRUE(f.settle(handle));
  }
  ASSERT_TRUE(f.wait_for([&] { return f.rolling().find("second line") != std::string::npos; })) << f.rolling();
  handle.feed.reset();
  ASSERT_TRUE(stop_preview(std::move(handle)).has_value());
  const std::string text = f.rolling();
  EXPECT_NE(text.find("\"source\":\"system\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"source\":\"microphone\""), std::string::npos) << text;
}

TEST(LivePreview, InPersonHasNoSystemCoverageAndNoSystemSession) {
  PreviewFixture f;
  PreviewHandle handle = start_preview(f.dir.path(), {"auto", true, "auto", true}, true, f.options());
  for (int i = 0; i < 4; ++i) f.push(handle, MeetingSource::microphone, true);
  ASSERT_TRUE(f.wait_for([&] { return f.rolling().find("second line") != std::string::npos; }));
  EXPECT_EQ(f.rolling().rfind("{\"covered_ms\":{\"system\":null,\"microphone\":", 0), 0u) << f.rolling();
  handle.feed.reset();
  stop_preview(std::move(handle));
  std::lock_guard lock(f.service->mutex);
  EXPECT_EQ(f.service->languages.size(), 1u);
}

TEST(LivePreview, AFatalCloseIsRecordedUntilTheLanguageChanges) {
  PreviewFixture f;
  f.service->close_next = ClosedEvent{ClosedEvent::Kind::fatal, "You have run out of transcription credits."};
  PreviewHandle handle = start_preview(f.dir.path(), {"auto", true, "auto", false}, false, f.options());
  PreviewRegistration registration("credits meeting", handle.link);
  const auto error_file = f.dir.path() / std::string(ROLLING_ERROR_FILE);
  f.push(handle, MeetingSource::microphone, true);
  ASSERT_TRUE(f.wait_for([&] { return std::filesystem::exists(error_file); }));
  EXPECT_EQ(*base::file::read_file(error_file), "You have run out of transcription credits.\n");
  ASSERT_TRUE(set_live_languages("credits meeting", {"et", true, "auto", false}));
  f.push(handle, MeetingSource::microphone, false);
  ASSERT_TRUE(f.wait_for([&] { return !std::filesystem::exists(error_file); }));
  EXPECT_EQ(preview_snapshot("credits meeting")->microphone_language, "et");
  handle.feed.reset();
  stop_preview(std::move(handle));
}

TEST(LivePreview, AFolderThatCannotBeWrittenWarnsAndTheRecordingGoesOn) {
  base::log::Capture logs("tavrin=warn");
  PreviewFixture f;
  PreviewHandle handle = start_preview(f.dir.path() / "gone", {"auto", true, "auto", false}, false, f.options());
  for (int i = 0; i < 3; ++i) f.push(handle, MeetingSource::microphone, true);
  ASSERT_TRUE(f.wait_for([&] { return !logs.find("could not write live streaming preview").empty(); }));
  handle.feed.reset();
  const auto summary = stop_preview(std::move(handle));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->covered_ms, 600u);
  EXPECT_FALSE(logs.find("could not write live streaming preview").at(0).field("span")) << "no span below the info level";
}

// Every line the stream thread logs names its meeting: the span "meeting", the folder's name as
// `id` and "stream" as `pass`, after the line's own fields.
TEST(LivePreview, TheStreamLogsInsideItsMeetingsSpan) {
  base::log::Capture logs("tavrin=info");
  PreviewFixture f;
  PreviewHandle handle = start_preview(f.dir.path() / "gone", {"auto", true, "auto", false}, false, f.options());
  f.push(handle, MeetingSource::microphone, true);
  ASSERT_TRUE(f.wait_for([&] { return !logs.find("could not write live streaming preview").empty(); }));
  handle.feed.reset();
  stop_preview(std::move(handle));
  const auto warned = logs.find("could not write live streaming preview").at(0);
  const auto span = std::ranges::find(warned.fields, std::string("span"), &base::log::Field::key);
  ASSERT_NE(span, warned.fields.end());
  ASSERT_EQ(warned.fields.end() - span, 3);
  EXPECT_EQ(span->value, "meeting");
  EXPECT_EQ(span[1].key + "=" + span[1].value, "id=gone");
  EXPECT_EQ(span[2].key + "=" + span[2].value, "pass=stream");

  for (const auto& [folder, id] : std::vector<std::pair<std::string, std::string>>{
           {"/data/meetings/m1", "m1"}, {"/data/meetings/m1/", "m1"}, {"/", ""}, {"", ""}, {"/data/\xff\xfe", "\ufffd\ufffd"}}) {
    EXPECT_EQ(stream_log_id(folder), id) << folder;
  }
}

// A service that answers slowly: its first handshake takes as long as the test holds it, and it
// never reads the audio, so every send ends as the cloud client's write does after 5 s.
struct SlowService {
  std::mutex mutex;
  std::condition_variable cv;
  bool answer = false;
  int opens = 0;
};

class UnreadSession final : public Session {
 public:
  base::Result<void> send(std::span<const std::uint8_t>) override {
    return std::unexpected(base::Report("timed out writing to Tavrin streaming socket"));
  }
  std::vector<SessionEvent> poll() override { return {}; }
  std::vector<SessionEvent> finish() override { return {}; }
  std::uint64_t bytes_sent() const override { return 0; }
};

TEST(LivePreview, APreviewBehindASlowServiceDropsAudioAndRecordsWhyItStopped) {
  base::log::Capture logs("tavrin=warn");
  PreviewFixture f;
  base::ManualClock clock;
  auto service = std::make_shared<SlowService>();
  const auto meetings = f.dir.path() / "meetings";
  MeetingManifest manifest;
  manifest.id = "slow";
  manifest.status = MeetingStatus::recording;
  std::filesystem::create_directories(meetings / "slow");
  ASSERT_TRUE(write_manifest(meetings / "slow", manifest));
  PreviewOptions options = f.options();
  options.clock = &clock;
  options.opener = [service](const std::string&) -> std::expected<std::unique_ptr<Session>, OpenError> {
    std::unique_lock lock(service->mutex);
    if (service->opens++ == 0) service->cv.wait(lock, [&] { return service->answer; });
    return std::make_unique<UnreadSession>();
  };
  PreviewHandle handle = start_preview(meetings / "slow", {"auto", true, "auto", false}, false, options);

  // A minute of speech arrives while the worker waits for the first handshake: the feed never
  // waits, the preview channel fills and the rest is dropped, with one warning.
  int pushed = 0;
  ASSERT_TRUE(f.wait_for([&] {
    f.push(handle, MeetingSource::microphone, true);
    ++pushed;
    std::lock_guard lock(service->mutex);
    return service->opens > 0;
  }));
  for (int i = 0; i < 300; ++i, ++pushed) f.push(handle, MeetingSource::microphone, true);
  {
    std::lock_guard lock(service->mutex);
    service->answer = true;
  }
  service->cv.notify_all();
  // Speech goes on; the reconnects wait their turn on the preview's clock until the sixth failure
  // stops the track.
  const auto error_file = meetings / "slow" / std::string(ROLLING_ERROR_FILE);
  ASSERT_TRUE(f.wait_for([&] {
    f.push(handle, MeetingSource::microphone, true);
    ++pushed;
    clock.advance(1s);
    return std::filesystem::exists(error_file);
  }));
  EXPECT_EQ(logs.find("live streaming preview fell behind; dropping audio").size(), 1u);
  EXPECT_EQ(logs.find("live streaming preview disconnected; reconnecting").size(), 5u);
  EXPECT_EQ(logs.find("live streaming preview stopped after retries").size(), 1u);
  EXPECT_EQ(*base::file::read_file(error_file), "timed out writing to Tavrin streaming socket\n");
  const auto listed = list_manifests_in(meetings);
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->front().live_transcription_error, "timed out writing to Tavrin streaming socket");

  // The dropped audio still counts on the track's time base.
  ASSERT_TRUE(f.settle(handle));
  handle.feed.reset();
  const auto summary = stop_preview(std::move(handle));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->covered_ms, static_cast<std::uint64_t>(pushed) * 200u);
  EXPECT_EQ(summary->requests, 6u);
}

TEST(LivePreviewRegistry, LanguagesAndUnknownMeetings) {
  EXPECT_EQ(LiveLanguages::normalized({"   ", true, " de ", true}, true),
            (LiveLanguages{"auto", true, "de", false}));
  const auto unknown = set_live_languages("no such meeting", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().alternate(), "meeting no such meeting is not currently recording");
  EXPECT_FALSE(preview_snapshot("no such meeting"));
  EXPECT_TRUE(std::holds_alternative<NotLive>(live_transcript_snapshot("no such meeting", 1s)));
}

TEST(LivePreviewRegistry, TwoRegistrationsOfOneMeetingReachTheFirstAndLeaveTogether) {
  const auto link = [](std::string language) {
    auto [languages, languages_rx] = base::channel<LiveLanguages>(4);
    auto [requests, requests_rx] = base::channel<SnapshotRequest>(4);
    auto shared = std::make_shared<SharedLanguages>();
    shared->languages = LiveLanguages{language, true, language, true};
    return PreviewLink{languages, requests, shared, std::make_shared<std::atomic<bool>>(false), false};
  };
  register_preview("twice", link("fi"));
  register_preview("twice", link("sv"));
  EXPECT_EQ(preview_snapshot("twice")->microphone_language, "fi");
  unregister_preview("twice");
  EXPECT_FALSE(preview_snapshot("twice"));
  EXPECT_FALSE(set_live_languages("twice", {}));
}

TEST(LivePreviewRegistry, InPersonLanguagesAreStoredWithoutTheSystemTrack) {
  auto [languages, languages_rx] = base::channel<LiveLanguages>(4);
  auto [requests, requests_rx] = base::channel<SnapshotRequest>(16);
  auto shared = std::make_shared<SharedLanguages>();
  PreviewRegistration registration(
      "in person", PreviewLink{languages, requests, shared, std::make_shared<std::atomic<bool>>(false), true});
  ASSERT_TRUE(set_live_languages("in person", {"fi", true, "fi", true}));
  ASSERT_TRUE(set_live_languages("in person", {"sv", true, "sv", true}));
  EXPECT_EQ(shared->languages, (LiveLanguages{"sv", true, "sv", false}));
  EXPECT_EQ(languages_rx.try_recv()->microphone_language, "fi");
  EXPECT_EQ(languages_rx.try_recv()->microphone_language, "sv");
  // Nobody answers: a snapshot with no time to wait is unavailable.
  EXPECT_TRUE(std::holds_alternative<Unavailable>(live_transcript_snapshot("in person", 0s)));
}

}  // namespace
}  // namespace tavrin::meeting::stream
