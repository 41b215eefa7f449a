#include "recognition/listener.hpp"
#include "suppression/bindings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <sstream>
#include <set>
#include <thread>

#include "app_settings/apply.hpp"
#include "app_settings/layout_change.hpp"
#include "audio/instant.hpp"
#include "audio/settings_listener.hpp"
#include "desktop/activity/activity.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "dictation/audio/audio_fixture_test.hpp"
#include "parakeet/road_test.hpp"
#include "feedback/feedback.hpp"
#include "labs/labs.hpp"
#include "tavrin/cloud_test_support.hpp"
#include "support/nlohmann_json.hpp"
#include "tavrin/scheduler.hpp"
#include "tavrin/speech/speech.hpp"
#include "transcription/language_id/level_model_test.hpp"
#include "transcription/language_id/watch.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::recognition {
namespace {

// The tap's snapshot and the audio layer's settings follow every apply here, as they do in the
// running app.
const bool follows_settings = (suppression::follow_settings(), audio::follow_settings(), true);

using namespace std::chrono_literals;
using nlohmann::json;
namespace hk = suppression::hotkey;
namespace fixture = dictation::audio;
namespace lid = transcription::language_id;
constexpr const char* kSpeechPath = "/api/v1/speech-to-text";
constexpr std::uint16_t kF5 = 96;

// The keyboard as the trackers read it: the keys the test holds down, no modifiers.
class HeldKeys final : public hk::PhysicalKeys {
 public:
  std::uint64_t flags_now() override { return 0; }
  std::uint64_t hid_flags() override { return 0; }
  bool is_physically_down(std::uint16_t code) override {
    std::lock_guard lock(mutex);
    return down.contains(code);
  }
  base::Result<void> post(std::span<const keyboard::KeyEvent>) override { return {}; }
  bool tap_or_hold() override { return false; }
  std::uint64_t now() override { return audio::instant::host_now_ns(); }
  hk::ShortcutSnapshot snapshot() override { return suppression::current_shortcuts(); }

  void set(std::uint16_t code, bool is_down) {
    std::lock_guard lock(mutex);
    if (is_down) down.insert(code);
    else down.erase(code);
  }

 private:
  std::mutex mutex;
  std::set<std::uint16_t> down;
};

// A tap the test types into: the events go through the real pending queue, as the X tap sends them.
struct ScriptedTap {
  ScriptedTap() {
    auto [tx, rx] = base::unbounded_channel<suppression::TapEvent>();
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }
  base::Result<suppression::TapHandle> start() {
    if (!receiver) return std::unexpected(base::Report("the scripted tap started twice"));
    auto handle = suppression::TapHandle(std::move(*receiver), pending, controls, std::jthread());
    receiver.reset();
    return handle;
  }
  void key(std::uint16_t code, bool is_down) {
    suppression::TapEvent e;
    e.kind = suppression::TapKind::key;
    e.is_down = is_down;
    e.code = code;
    e.time = audio::instant::host_now_ns();
    suppression::tap::forward_event(*sender, *pending, *controls, e);
  }

  std::optional<base::Sender<suppression::TapEvent>> sender;
  std::optional<base::Receiver<suppression::TapEvent>> receiver;
  std::shared_ptr<suppression::PendingQueue> pending = std::make_shared<suppression::PendingQueue>();
  std::shared_ptr<suppression::TapControls> controls = std::make_shared<suppression::TapControls>();
};

// The speech fixture as a microphone, fed in 10 ms buffers on the host clock like the fixture
// microphone, that the test can break: buffers stop for a while (a gap) or the stream fails.
struct BreakableMicrophone {
  class Feed final : public audio::device::Stream {
   public:
    explicit Feed(std::jthread thread) : thread_(std::move(thread)) {}
    base::Result<void> play() override { return {}; }

   private:
    std::jthread thread_;
  };
  struct Line {
    std::shared_ptr<const std::vector<float>> samples;
    std::atomic<std::uint64_t> silent_until_ns{0};  // buffers ending before it are lost
    std::mutex mutex;
    std::optional<base::Sender<std::string>> failures;  // the newest stream's
  };
  std::shared_ptr<Line> line = std::make_shared<Line>();

  std::shared_ptr<const audio::DictationMicrophone::Opener> opener() {
    return std::make_shared<const audio::DictationMicrophone::Opener>([line = line](const audio::MicrophoneRequest&) -> audio::OpenOutcome {
      auto [chunk_tx, chunk_rx] = base::unbounded_channel<audio::MicrophoneChunk>();
      auto [fail_tx, fail_rx] = base::unbounded_channel<std::string>();
      {
        std::lock_guard lock(line->mutex);
        line->failures.emplace(std::move(fail_tx));
      }
      auto thread = base::spawn("breakable-mic", [line, tx = std::move(chunk_tx)](std::stop_token stop) mutable {
        const auto& source = *line->samples;
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t host_start = audio::instant::host_now_ns();
        std::size_t position = 0;
        for (std::uint64_t k = 1; !stop.stop_requested(); ++k) {
          std::this_thread::sleep_until(start + k * 10ms);
          audio::MicrophoneChunk chunk;
          for (std::size_t i = 0; i < 480; ++i, position = (position + 1) % source.size())
            chunk.samples.push_back(source[position]);
          chunk.end_ns = host_start + k * 10'000'000ULL;
          if (chunk.end_ns < line->silent_until_ns.load()) continue;
          if (!tx.send(std::move(chunk))) return;
        }
      });
      return audio::Opened{std::make_unique<audio::MicrophoneStream>(std::move(chunk_rx), std::move(fail_rx), "Breakable",
                                                                     std::make_unique<Feed>(std::move(thread)), 0, 48000,
                                                                     false, 0)};
    });
  }
  void gap(std::chrono::milliseconds length) {
    line->silent_until_ns = audio::instant::host_now_ns() + std::uint64_t(std::chrono::nanoseconds(length).count());
  }
  void fail() {
    std::lock_guard lock(line->mutex);
    (void)line->failures->send("device unplugged");
  }
};

// The default output as the recording environment reaches it: one device whose main volume
// keeps every value set, in order.
class RecordingMixer final : public audio::output_volume::Mixer {
 public:
  std::optional<std::uint32_t> default_output() override { return 1; }
  std::optional<std::uint32_t> channel_count(std::uint32_t) override { return 1; }
  std::optional<float> volume(std::uint32_t, std::uint32_t) override {
    std::lock_guard lock(mutex_);
    return volume_;
  }
  bool settable(std::uint32_t, std::uint32_t) override { return true; }
  bool set_volume(std::uint32_t, std::uint32_t, float volume) override {
    std::lock_guard lock(mutex_);
    volume_ = volume;
    set_.push_back(volume);
    return true;
  }
  std::vector<float> set() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  float volume_ = 0.8F;
  std::vector<float> set_;
};

// The controller over real parts: the fixture microphone, the speech detector, the cloud session
// against the stand-in, the history file and the event log; only the keyboard, the foreground
// window and the paste are scripted.
class Controller : public tavrin::testing::CloudTest {
 protected:
  static app_settings::AppSettings road_settings() {
    app_settings::AppSettings settings;
    settings.ui_language = "en";
    settings.labs.spoken_formatting = true;
    settings.transcription.language = "en";
    settings.language_detection = false;  // the language watch would fetch its model
    settings.dictation_hotkey = app_settings::hotkeys::Hotkey{{}, app_settings::hotkeys::HotkeyKey{kF5, "F5"}};
    settings.recording_audio_behavior = app_settings::RecordingAudioBehavior::do_nothing;
    return settings;
  }
  void SetUp() override {
    labs::LABS_MASK.store(1ULL | 1ULL << 9);  // spoken formatting on
    app_settings::apply(road_settings());
    fixture::write_wav(dir.path() / "speech.wav", 48000, fixture::speech_48k(dir.path()));
  }
  void TearDown() override {
    finish();
    labs::LABS_MASK.store(saved_mask);
    app_settings::apply(app_settings::AppSettings{});
  }

  void start(bool with_requests = true) {
    auto writer = desktop::events::EventWriter::spawn(log_path);
    ASSERT_TRUE(writer.has_value());
    events.emplace(std::move(*writer));
    history = history::History::open_at(dir.path() / "history.json", history::HistoryRetention::forever);
    ListenerParts parts;
    parts.start_tap = [this] { return tap.start(); };
    parts.keys = keys;
    parts.capture_context = [this] {
      std::lock_guard lock(mutex);
      return base::Result<dictation::context::ForegroundContext>(front);
    };
    parakeet::PasteSink sink = pasted.sink();
    sink.paste_meeting = [] { return base::Result<void>(std::unexpected(base::Report("no meeting transcript"))); };
    parts.paste = std::move(sink);
    const auto wav = dir.path() / "speech.wav";
    parts.microphone.opener = std::make_shared<const audio::DictationMicrophone::Opener>(
        [wav, this](const audio::MicrophoneRequest&) -> audio::OpenOutcome {
          auto stream = audio::fixture::open_fixture(wav);
          if (stream && opened_at.load() == 0) opened_at = audio::instant::host_now_ns();
          if (!stream) return audio::OpenFailed{stream.error()};
          return audio::Opened{std::move(*stream)};
        });
    if (breakable) parts.microphone.opener = breakable->opener();
    parts.surroundings = surroundings;
    parts.close_events_at_end = close_events_at_end;
    parts.stop_bell = stop_bell;
    if (page_tree) parts.page_tree = *page_tree;
    auto [hud_tx, hud_rx] = base::unbounded_channel<kivra_hud::HudUpdate>();
    hud.emplace(std::move(hud_rx));
    std::optional<base::Receiver<ListenerRequest>> receiver;
    if (with_requests) {
      auto [tx, rx] = base::channel<ListenerRequest>(kRequestCapacity);
      requests.emplace(std::move(tx));
      receiver.emplace(std::move(rx));
    }
    thread = std::jthread([this, parts = std::move(parts), hud_tx = std::move(hud_tx), receiver = std::move(receiver)]() mutable {
      result = run_listener(*events, std::nullopt, stop, std::move(hud_tx), history, std::move(receiver), std::move(parts));
      ended = true;
    });
    // Readiness: a loaded machine may take long to start the listener; the wait ends with it.
    ASSERT_TRUE(wait_for([&] { return has_record(R"("kind":"state")"); }, 30s));
    std::this_thread::sleep_for(600ms);  // the pre-roll fills
  }

  void finish() {
    if (!thread.joinable()) return;
    stop = true;
    stop_bell->ring();
    thread.join();
  }

  // Holds the dictation shortcut for `held`.
  void dictate(std::chrono::milliseconds held = 2000ms) {
    keys->set(kF5, true);
    tap.key(kF5, true);
    std::this_thread::sleep_for(held);
    keys->set(kF5, false);
    tap.key(kF5, false);
  }

  template <class Answer, class Make>
  Answer ask(Make make) {
    auto [tx, rx] = base::oneshot<Answer>();
    EXPECT_TRUE(requests->try_send(make(std::move(tx))).has_value());
    auto answer = rx.recv_timeout(3s);
    EXPECT_TRUE(answer.has_value());
    return std::move(*answer);
  }
  ListenerAnswer dictation(request::DictationAction action,
                           std::optional<base::OneshotSender<dictation::PrintReply>> print = {}) {
    return ask<ListenerAnswer>([&](auto reply) {
      return ListenerRequest(request::Dictation{action, std::move(print), std::move(reply)});
    });
  }

  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  std::vector<json> records() const {
    std::vector<json> out;
    std::istringstream in(support::read_file(log_path));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }
  bool has_record(const std::string& needle) const {
    std::istringstream in(support::read_file(log_path));
    for (std::string line; std::getline(in, line);) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // "state:listening", "dictation:started", "dictation:failed:…", "session_started".
  std::vector<std::string> record_words() const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      const std::string kind = r["kind"];
      if (kind == "state") out.push_back("state:" + r["state"].get<std::string>());
      else if (kind == "dictation" && r["phase"].is_string()) out.push_back("dictation:" + r["phase"].get<std::string>());
      else if (kind == "dictation") out.push_back("dictation:failed:" + r["phase"]["failed"].get<std::string>());
      else out.push_back(kind);
    }
    return out;
  }
  // Whether `wanted` occurs in `words` in this order, others in between.
  static bool in_order(const std::vector<std::string>& words, const std::vector<std::string>& wanted) {
    std::size_t at = 0;
    for (const auto& w : words) {
      if (at < wanted.size() && w == wanted[at]) ++at;
    }
    return at == wanted.size();
  }
  std::vector<std::string> pasted_texts() { return pasted.texts(); }
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (const auto& w : record_words())
      if (w.starts_with("dictation:failed:")) out.push_back(w.substr(17));
    return out;
  }
  // Uses the breakable microphone in place of the fixture; before `start`.
  BreakableMicrophone& break_microphone() {
    breakable.emplace();
    auto wav = dictation::audio::speech_48k(dir.path());
    breakable->line->samples = std::make_shared<const std::vector<float>>(std::move(wav));
    return *breakable;
  }

  std::optional<BreakableMicrophone> breakable;
  std::optional<audio::recording_environment::Surroundings> surroundings;
  bool close_events_at_end = true;

  support::UiLanguageGuard language_;  // put back after TearDown applies the default settings
  labs::LabsMask saved_mask = labs::LABS_MASK.peek();
  std::filesystem::path log_path = dir.path() / "logs" / "live.ndjson";
  std::optional<desktop::events::EventWriter> events;
  std::shared_ptr<history::History> history;
  std::shared_ptr<HeldKeys> keys = std::make_shared<HeldKeys>();
  ScriptedTap tap;
  std::optional<base::Receiver<kivra_hud::HudUpdate>> hud;
  std::optional<base::Sender<ListenerRequest>> requests;
  std::atomic<bool> stop{false};
  std::shared_ptr<base::Doorbell> stop_bell = std::make_shared<base::Doorbell>();
  std::atomic<bool> ended{false};
  std::atomic<std::uint64_t> opened_at{0};  // host time the fixture microphone first opened
  base::Result<void> result;
  std::jthread thread;
  std::mutex mutex;
  parakeet::testing::PastedTexts pasted;
  dictation::context::ForegroundContext front{{}, "Editor", {}, {}};  // under `mutex`
  std::optional<accessibility::TreeSource> page_tree;                  // none: the platform's
};

TEST_F(Controller, ShortcutDictationIsTranscribedPastedAndRecorded) {
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "hello world new line second line"}}}}});
  start();
  dictate();
  ASSERT_TRUE(wait_for([&] { return !pasted_texts().empty(); }, 15s));
  ASSERT_TRUE(wait_for([&] { return has_record(R"("state":"listening")") && record_words().back() == "state:listening"; }, 5s));
  finish();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();

  EXPECT_EQ(pasted_texts(), (std::vector<std::string>{"hello world\nsecond line"}));
  const auto words = record_words();
  EXPECT_TRUE(in_order(words, {"session_started", "state:listening", "dictation:started", "state:dictating",
                               "state:transcribing", "dictation:transcribing", "dictation:pasted", "state:listening",
                               "state:stopping"}))
      << json(words).dump();
  EXPECT_EQ(words.back(), "state:stopping");
  // The words are in the paste and the history; the log's pasted record keeps none of them.
  bool pasted_record = false;
  for (const auto& r : records()) {
    if (r["kind"] == "dictation" && r["phase"] == "pasted") pasted_record = r["text"] == "";
  }
  EXPECT_TRUE(pasted_record);

  parakeet::testing::expect_road_recorded(*history, standin.requests("POST", kSpeechPath));

  // The HUD in order, levels while the shortcut was held; the last one is the controller's own at
  // its end.
  std::vector<kivra_hud::HudUpdate::Kind> kinds;
  std::size_t levels = 0;
  while (auto update = hud->try_recv()) {
    if (update->kind == kivra_hud::HudUpdate::Kind::level) ++levels;
    else kinds.push_back(update->kind);
  }
  using K = kivra_hud::HudUpdate::Kind;
  EXPECT_GT(levels, 10U);
  EXPECT_EQ(kinds, (std::vector<K>{K::recording_started, K::job_queued, K::job_transcribing, K::job_finished,
                                   K::recording_ended}));
}

// A background transcription asked for while the shortcut is held waits at the cloud gate: it
// reaches the service only after the dictation's own request, so the answers come in that order.
// A quiet listener sleeps until something it follows changes: with the stop flag set and nothing
// rung it stays, and each of the stop's bell, a settings apply and a keyboard layout notice
// wakes it at once to see the flag.
struct QuietWaker {
  const char* name;
  void (*wake)(base::Doorbell& stop_bell);
};
class ControllerQuiet : public Controller, public ::testing::WithParamInterface<QuietWaker> {};

TEST_P(ControllerQuiet, SleepsUntilWokenNotOnATimer) {
  start();
  if (HasFatalFailure()) return;
  stop = true;
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(ended.load()) << "the listener turned without a ring";
  GetParam().wake(*stop_bell);
  EXPECT_TRUE(wait_for([&] { return ended.load(); }, 30s));
  thread.join();
  ASSERT_TRUE(result.has_value()) << result.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Wakers, ControllerQuiet,
    ::testing::Values(QuietWaker{"StopBell", [](base::Doorbell& bell) { bell.ring(); }},
                      QuietWaker{"SettingsApply", [](base::Doorbell&) { app_settings::apply(app_settings::AppSettings{}); }},
                      QuietWaker{"LayoutNotice", [](base::Doorbell&) { app_settings::note_input_source_changed(); }}),
    [](const ::testing::TestParamInfo<QuietWaker>& info) { return std::string(info.param.name); });

TEST_F(Controller, ABackgroundRequestWaitsWhileADictationRecords) {
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath,
                 {{{"status", 200}, {"json", {{"text", "hello world new line second line"}}}},
                  {{"status", 200}, {"json", {{"text", "from the background"}}}}});
  start();
  keys->set(kF5, true);
  tap.key(kF5, true);
  ASSERT_TRUE(wait_for([&] { return tavrin::scheduler::foreground_busy(); }, 5s));
  auto background = std::async(std::launch::async, [] {
    return tavrin::speech::transcript_only(std::vector<float>(32000, 0.1F), "en", true);
  });
  EXPECT_EQ(background.wait_for(1500ms), std::future_status::timeout);
  EXPECT_TRUE(standin.requests("POST", kSpeechPath).empty());
  keys->set(kF5, false);
  tap.key(kF5, false);

  ASSERT_EQ(background.wait_for(20s), std::future_status::ready);
  const auto answer = background.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(*answer, "from the background");
  ASSERT_TRUE(wait_for([&] { return !pasted_texts().empty(); }, 15s));
  EXPECT_EQ(pasted_texts(), (std::vector<std::string>{"hello world\nsecond line"}));
  EXPECT_EQ(standin.requests("POST", kSpeechPath).size(), 2U);
}

// A meeting recording that plays while the controller listens is paused, at the position it
// reached, when the dictation shortcut starts a take; resuming goes on from there.
TEST_F(Controller, ADictationStartPausesMeetingPlayback) {
  namespace activity = desktop::activity;
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "hello world"}}}}});
  activity::reset_for_tests();
  start();
  const auto run = activity::start_playback("meeting-1", 0, 1000);
  run.position->store(400);  // as far as the audio output played
  ASSERT_TRUE(wait_for([&] { return has_record(R"("state":"listening")"); }, 5s));
  std::this_thread::sleep_for(300ms);  // listening alone leaves the playback alone
  EXPECT_EQ(activity::snapshot(), (activity::Snapshot{"meeting-1", 400, 1000, true}));

  dictate();
  ASSERT_TRUE(wait_for([&] { return !pasted_texts().empty(); }, 15s)) << json(record_words()).dump();
  finish();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  EXPECT_EQ(activity::snapshot(), (activity::Snapshot{"meeting-1", 400, 1000, false}));
  EXPECT_GT(activity::generation(), run.generation);  // the playing run is outdated

  std::optional<std::uint64_t> resumed_at;
  activity::resume([&](const std::string& meeting, std::uint64_t position, std::uint64_t) {
    if (meeting == "meeting-1") resumed_at = position;
  });
  EXPECT_EQ(resumed_at, 400U);
  activity::reset_for_tests();
}

// The microphone plays 1.5 s of speech, 6 s of silence and 1.5 s of speech, over and over; each
// take is pressed and released at the same place in that round, so the two takes hold the same
// audio. With the Labs switch off the pause reaches the service whole; with it on the service
// gets it cut to its first 2.5 s and last 0.3 s.
TEST_F(Controller, LongPausesAreCutBeforeTheServiceOnlyWithTheLabsSwitch) {
  constexpr std::size_t kRate = 48000;
  const auto said = fixture::speech_48k(dir.path());
  const auto loud = std::find_if(said.begin(), said.end(), [](float x) { return std::abs(x) > 0.05F; });
  ASSERT_GE(std::size_t(said.end() - loud), kRate * 3 / 2);
  std::vector<float> round(loud, loud + kRate * 3 / 2);
  round.resize(round.size() + kRate * 6, 0.0F);
  round.insert(round.end(), loud, loud + kRate * 3 / 2);
  const auto period = std::chrono::nanoseconds(round.size() * 1'000'000'000ULL / kRate);
  // The file starts 2 s before a round (in the second speech and the silence before it), so the
  // first round whose press is still ahead once the controller has started is the file's first.
  constexpr std::size_t kLead = kRate * 2;
  std::rotate(round.begin(), round.end() - kLead, round.end());
  fixture::write_wav(dir.path() / "speech.wav", int(kRate), round);
  opened_at = 0;

  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "the whole pause"}}}},
                                       {{"status", 200}, {"json", {{"text", "the pause cut"}}}}});
  start();
  ASSERT_NE(opened_at.load(), 0U);
  const auto round_start = [&](int n) {
    return opened_at.load() + kLead * 1'000'000'000ULL / kRate + std::uint64_t(n) * period.count();
  };
  // Pressed 0.6 s into a round (its pre-roll reaches back into the first speech), released 0.6 s
  // before its end (in the second speech).
  const auto dictate_round = [&](int n) {
    fixture::sleep_until_host(round_start(n) + 600 * fixture::kMs);
    keys->set(kF5, true);
    tap.key(kF5, true);
    fixture::sleep_until_host(round_start(n + 1) - 600 * fixture::kMs);
    keys->set(kF5, false);
    tap.key(kF5, false);
  };
  const auto seconds_sent = [&](std::size_t i) {
    const auto posts = standin.requests("POST", kSpeechPath);
    return (posts.at(i)["multipart"].back()["size"].get<double>() - 44) / 32000;
  };

  // Each take in the first round whose press is still ahead (with a margin for the sleep's own
  // lateness), so that neither waits out a whole round for nothing.
  const auto next_round = [&](int n) {
    while (round_start(n) + 600 * fixture::kMs < audio::instant::host_now_ns() + 200 * fixture::kMs) ++n;
    return n;
  };
  const int first = next_round(0);
  dictate_round(first);
  ASSERT_TRUE(wait_for([&] { return pasted_texts().size() == 1; }, 20s)) << json(record_words()).dump();
  const double whole = seconds_sent(0);
  EXPECT_GT(whole, 7.5);

  labs::LABS_MASK.store(labs::LABS_MASK.peek() | 1ULL << 16);
  ASSERT_TRUE(labs::skip_pauses_enabled());
  dictate_round(next_round(first + 1));
  ASSERT_TRUE(wait_for([&] { return pasted_texts().size() == 2; }, 20s)) << json(record_words()).dump();
  EXPECT_EQ(pasted_texts(), (std::vector<std::string>{"the whole pause", "the pause cut"}));
  // 6 s of silence (and the speech's own quiet edges) kept as 2.8 s. The two takes are pressed
  // and released by the host clock against a fixture that loops on its own, so their lengths
  // differ by a few hundred milliseconds; the cut is well beyond that.
  const double cut = whole - seconds_sent(1);
  EXPECT_GE(cut, 2.5) << whole;
  EXPECT_LE(cut, 4.0) << whole;
}

TEST_F(Controller, AServiceFailureIsReportedAndNothingIsRecorded) {
  sign_in_as(tavrin::testing::test_account());
  std::atomic<int> error_cues{0};
  feedback::observe([&](const feedback::FeedbackMessage& m) {
    if (m.kind == feedback::MessageKind::Cue && m.payload == std::uint8_t(feedback::FeedbackCue::Error)) ++error_cues;
  });
  const json failing = {{"status", 500}, {"json", {{"error", "boom"}}}};
  standin.script("POST", kSpeechPath, {failing, failing, failing, failing, failing});
  start();
  dictate();
  ASSERT_TRUE(wait_for([&] {
    for (const auto& w : record_words())
      if (w.starts_with("dictation:failed:")) return true;
    return false;
  }, 30s)) << json(record_words()).dump() << standin.requests().size();
  finish();
  std::string failure;
  for (const auto& w : record_words())
    if (w.starts_with("dictation:failed:")) failure = w.substr(17);
  feedback::observe({});
  EXPECT_TRUE(failure.starts_with("Tavrin couldn't transcribe (HTTP 500)")) << failure;
  EXPECT_EQ(error_cues.load(), 1);
  EXPECT_TRUE(pasted_texts().empty());
  EXPECT_TRUE(history->recent(5).empty());
}

TEST_F(Controller, WithoutAnAccountEachRecordingEndsInTheWorkerError) {
  start();
  ASSERT_TRUE(wait_for([&] {
    for (const auto& w : record_words())
      if (w.starts_with("dictation:failed:")) return true;
    return false;
  }, 5s));
  dictate();
  ASSERT_TRUE(wait_for([&] { return has_record("dictation worker is unavailable"); }, 10s));
  finish();
  std::vector<std::string> failures;
  for (const auto& w : record_words())
    if (w.starts_with("dictation:failed:")) failures.push_back(w.substr(17));
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_TRUE(failures[0].starts_with("Sign in to your Tavrin account to transcribe")) << failures[0];
  EXPECT_EQ(failures[1], "dictation worker is unavailable");
  EXPECT_TRUE(standin.requests("POST", kSpeechPath).empty());
  EXPECT_EQ(record_words().back(), "state:stopping");
}

TEST_F(Controller, RequestsStartStopAndRefuse) {
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "by request"}}}}});
  start();
  using A = request::DictationAction;

  // Nothing records yet.
  auto [print_tx, print_rx] = base::oneshot<dictation::PrintReply>();
  EXPECT_EQ(dictation(A::stop, std::move(print_tx)),
            ListenerAnswer(std::unexpected(CodedError{"not-recording", "dictation isn't recording; nothing to print"})));
  EXPECT_EQ(dictation(A::stop), ListenerAnswer(ListenerReply{"Dictation isn't recording", false}));
  EXPECT_EQ(dictation(A::cancel), ListenerAnswer(ListenerReply{"Cancelled the recording", true}));
  auto status = ask<ListenerStatus>([](auto reply) { return ListenerRequest(request::Status{std::move(reply)}); });
  EXPECT_EQ(status.dictation, ListenerStatus::Dictation::idle);

  // Start, refuse a second start, stop with print.
  EXPECT_EQ(dictation(A::start),
            ListenerAnswer(ListenerReply{"Recording; `tavrin dictation stop` or the shortcut finishes", true}));
  EXPECT_EQ(dictation(A::start), ListenerAnswer(ListenerReply{"Dictation is already recording", false}));
  status = ask<ListenerStatus>([](auto reply) { return ListenerRequest(request::Status{std::move(reply)}); });
  EXPECT_EQ(status.dictation, ListenerStatus::Dictation::shortcut);
  auto paste_last = ask<ListenerAnswer>([](auto reply) { return ListenerRequest(request::PasteLast{std::move(reply)}); });
  EXPECT_EQ(paste_last, ListenerAnswer(std::unexpected(CodedError{"busy", "a recording or shortcut is in progress; finish it first"})));
  std::this_thread::sleep_for(2000ms);
  auto [tx, rx] = base::oneshot<dictation::PrintReply>();
  EXPECT_EQ(dictation(A::stop, std::move(tx)), ListenerAnswer(ListenerReply{"Finished recording; printing the transcript", true}));
  auto printed = rx.recv_timeout(15s);
  ASSERT_TRUE(printed.has_value());
  ASSERT_TRUE(std::holds_alternative<dictation::PrintText>(*printed));
  EXPECT_EQ(std::get<dictation::PrintText>(*printed).text, "by request");
  ASSERT_TRUE(wait_for([&] { return has_record(R"("phase":"printed")"); }, 5s));
  EXPECT_TRUE(pasted_texts().empty());
}

TEST_F(Controller, ProgrammaticDictationThroughTheRequestChannel) {
  base::log::Capture log("info");
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "from another program"}}}}});
  start();
  auto [level_tx, level_rx] = base::channel<LevelEvent>(64);
  auto started = ask<std::expected<ProgrammaticStarted, CodedError>>([&](auto reply) {
    return ListenerRequest(ProgrammaticRequest(programmatic::Start{level_tx, "e2e", "owner-1", std::move(reply)}));
  });
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(started->dictation_id, 1U);
  EXPECT_EQ(started->sample_rate, 48000U);

  auto again = ask<std::expected<ProgrammaticStarted, CodedError>>([&](auto reply) {
    return ListenerRequest(ProgrammaticRequest(programmatic::Start{level_tx, "e2e", "owner-2", std::move(reply)}));
  });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "dictation-busy");
  auto status = ask<ListenerStatus>([](auto reply) { return ListenerRequest(request::Status{std::move(reply)}); });
  EXPECT_EQ(status.dictation, ListenerStatus::Dictation::programmatic);

  // The shortcut is tracked but does not act meanwhile.
  keys->set(kF5, true);
  tap.key(kF5, true);
  std::this_thread::sleep_for(300ms);
  keys->set(kF5, false);
  tap.key(kF5, false);

  std::this_thread::sleep_for(1700ms);
  EXPECT_TRUE(level_rx.try_recv().has_value());
  // Another owner's stop matches nothing.
  auto foreign = ask<ProgrammaticOutcome>([&](auto reply) {
    return ListenerRequest(ProgrammaticRequest(programmatic::Stop{started->dictation_id, "owner-2", std::move(reply)}));
  });
  EXPECT_EQ(std::get<ProgrammaticFailed>(foreign).code, "dictation-not-active");

  auto [stop_tx, stop_rx] = base::oneshot<ProgrammaticOutcome>();
  ASSERT_TRUE(requests->try_send(ListenerRequest(ProgrammaticRequest(
      programmatic::Stop{started->dictation_id, "owner-1", std::move(stop_tx)}))).has_value());
  auto outcome = stop_rx.recv_timeout(15s);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<ProgrammaticTranscribed>(*outcome));
  EXPECT_EQ(std::get<ProgrammaticTranscribed>(*outcome).text, "from another program") << [&] {
    // What reached the service, and what the app said of it, for a run that goes wrong.
    std::string seen;
    for (const auto& post : standin.requests("POST", kSpeechPath))
      seen += "POST at " + std::to_string(post.value("received_ms", 0.0)) + " ms, " +
              std::to_string(post.value("body_size", 0)) + " bytes, " + support::header(post, "User-Agent").value_or("") + "\n";
    for (const auto& event : log.events()) seen += base::log::format_line(event, false) + "\n";
    return seen;
  }();
  EXPECT_GT(std::get<ProgrammaticTranscribed>(*outcome).duration_ms, 1500U);
  finish();
  EXPECT_TRUE(pasted_texts().empty());
  EXPECT_FALSE(has_record(R"("phase":"started")"));
}

// A shortcut take that the microphone cuts short keeps the speech before the break: it is
// transcribed and pasted as a take of its own, the notice says so, and the release of the key
// that follows starts nothing.
struct MicrophoneBreak {
  const char* name;
  bool gap;  // else the stream fails
  const char* notice_start;
  const char* notice_end;
  friend void PrintTo(const MicrophoneBreak& row, std::ostream* out) { *out << row.name; }
};
class ControllerBreak : public Controller, public ::testing::WithParamInterface<MicrophoneBreak> {};

TEST_P(ControllerBreak, AShortcutTakeCutShortByTheMicrophoneIsTranscribedUpToTheBreak) {
  const auto& row = GetParam();
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "before the break"}}}}});
  auto& microphone = break_microphone();
  start();
  keys->set(kF5, true);
  tap.key(kF5, true);
  std::this_thread::sleep_for(1500ms);
  if (row.gap) {
    microphone.gap(400ms);
  } else {
    microphone.fail();
  }
  ASSERT_TRUE(wait_for([&] { return !pasted_texts().empty(); }, 15s)) << json(record_words()).dump();
  // The take's record of its paste follows the paste itself; a busy machine can hold it back
  // past the release below, and the loop's stop after it.
  ASSERT_TRUE(wait_for([&] { return has_record(R"("phase":"pasted")"); }, 30s)) << json(record_words()).dump();
  std::this_thread::sleep_for(600ms);
  keys->set(kF5, false);
  tap.key(kF5, false);
  std::this_thread::sleep_for(600ms);
  finish();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();

  EXPECT_EQ(pasted_texts(), (std::vector<std::string>{"before the break"}));
  const auto posts = standin.requests("POST", kSpeechPath);
  ASSERT_EQ(posts.size(), 1U);
  // The pre-roll and the 1.5 s held before the break; nothing from after it.
  const double seconds = (posts[0]["multipart"].back()["size"].get<double>() - 44) / 32000;
  EXPECT_GE(seconds, 1.4);
  EXPECT_LE(seconds, 2.3);
  const auto failed = failures();
  ASSERT_EQ(failed.size(), 1U) << json(record_words()).dump();
  EXPECT_TRUE(failed[0].starts_with(row.notice_start)) << failed[0];
  EXPECT_TRUE(failed[0].ends_with(row.notice_end)) << failed[0];
  const auto words = record_words();
  EXPECT_TRUE(in_order(words, {"dictation:started", "dictation:failed:" + failed[0], "dictation:transcribing",
                               "dictation:pasted", "state:stopping"}))
      << json(words).dump();
  EXPECT_EQ(std::count(words.begin(), words.end(), "dictation:started"), 1);
  auto entries = history->recent(5);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].raw_text, "before the break");
  EXPECT_EQ(entries[0].application, "Editor");
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, ControllerBreak,
    ::testing::Values(
        MicrophoneBreak{"gap", true, "Microphone audio was interrupted for ",
                        " ms; what was recorded before it is transcribed."},
        MicrophoneBreak{"failed_stream", false,
                        "Microphone capture was interrupted; reconnecting. What was recorded before it is transcribed.",
                        ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A dictation into a browser keeps the page it went to: the address the accessibility tree shows
// for the focused page, and the window's title.
TEST_F(Controller, ADictationIntoABrowserRecordsItsPage) {
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "a comment"}}}}});
  front = dictation::context::ForegroundContext{"firefox", {}, "Plan - Mozilla Firefox", 4242};
  platform::atspi::Node page;
  page.web_area = true;
  page.url = "https://docs.example/plan";
  platform::atspi::Node window;
  window.children.push_back(page);
  platform::atspi::AppTree tree;
  tree.windows.push_back(window);
  tree.focus_path = {platform::atspi::FocusLink{false, std::nullopt}, platform::atspi::FocusLink{true, page.url}};
  std::vector<std::int32_t> asked;  // under `mutex`
  page_tree = accessibility::TreeSource{[&, tree](std::int32_t pid) {
                                          std::lock_guard lock(mutex);
                                          asked.push_back(pid);
                                          return std::optional(tree);
                                        },
                                        [](std::int32_t) { return std::vector<std::string>{}; }, 1};
  start();
  dictate();
  ASSERT_TRUE(wait_for([&] { return history->len() == 1; }, 15s)) << json(record_words()).dump();
  finish();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  const auto entries = history->recent(1);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].application, "firefox");
  EXPECT_EQ(entries[0].url, "https://docs.example/plan");
  EXPECT_EQ(entries[0].window_title, "Plan - Mozilla Firefox");
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<std::int32_t>{4242}));  // read once, when the take stopped
}

// The setting is read at every take, not once when listening starts: a take after the change
// mutes the output, the take before it left the output alone.
TEST_F(Controller, ARecordingBehaviourChangedWhileListeningAppliesToTheNextTake) {
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "first take"}}}},
                                       {{"status", 200}, {"json", {{"text", "second take"}}}}});
  RecordingMixer mixer;
  surroundings = audio::recording_environment::Surroundings::system();
  surroundings->mixer = &mixer;
  start();
  dictate();
  ASSERT_TRUE(wait_for([&] { return pasted_texts().size() == 1; }, 15s)) << json(record_words()).dump();
  EXPECT_TRUE(mixer.set().empty());

  auto muting = road_settings();
  muting.recording_audio_behavior = app_settings::RecordingAudioBehavior::mute;
  app_settings::apply(muting);
  dictate();
  ASSERT_TRUE(wait_for([&] { return pasted_texts().size() == 2; }, 15s)) << json(record_words()).dump();
  // Muted while the take held its token, put back once it gave the token up.
  ASSERT_TRUE(wait_for([&] { return mixer.set().size() == 2; }, 5s));
  finish();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  EXPECT_EQ(mixer.set(), (std::vector<float>{0.0F, 0.8F}));
  EXPECT_EQ(pasted_texts(), (std::vector<std::string>{"first take", "second take"}));
}

TEST_F(Controller, OnlyANewApplicationIsRecorded) {
  start();
  auto contexts = [&] {
    std::vector<json> out;
    for (const auto& r : records())
      if (r["kind"] == "context") out.push_back(r.value("application", json()));
    return out;
  };
  ASSERT_TRUE(wait_for([&] { return contexts().size() == 1; }, 3s));
  {
    std::lock_guard lock(mutex);
    front.window_title = "another document";
  }
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(contexts(), (std::vector<json>{"Editor"}));
  {
    std::lock_guard lock(mutex);
    front.app_name = "Terminal";
  }
  ASSERT_TRUE(wait_for([&] { return contexts().size() == 2; }, 3s));
  EXPECT_EQ(contexts().back(), "Terminal");
}

// The terminal loop owns its event log and closes it; the desktop app's controller leaves the
// shared log open for the local API and the quit that write after it.
class ControllerEventLog : public Controller, public ::testing::WithParamInterface<bool> {};

TEST_P(ControllerEventLog, IsClosedAtTheEndOnlyWhereTheControllerOwnsIt) {
  const bool owns = GetParam();
  close_events_at_end = owns;
  start();
  finish();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  // A shared log is still open: what the controller wrote last may wait in its queue.
  if (!owns) ASSERT_TRUE(events->flush(5s).has_value());
  EXPECT_TRUE(has_record(R"("state":"stopping")"));
  auto later = events->send(desktop::events::VoiceEvent{desktop::events::event::ApiServerStopped{1}});
  if (owns) {
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message(), "event writer stopped");
  } else {
    ASSERT_TRUE(later.has_value()) << later.error().alternate();
    ASSERT_TRUE(events->flush(5s).has_value());
    EXPECT_TRUE(has_record(R"("kind":"api_server_stopped")"));
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, ControllerEventLog, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Owned" : "Shared"; });

TEST_F(Controller, AFailingTapEndsTheControllerWithItsError) {
  auto writer = desktop::events::EventWriter::spawn(log_path);
  ASSERT_TRUE(writer.has_value());
  ListenerParts parts;
  parts.start_tap = [] { return base::Result<suppression::TapHandle>(std::unexpected(base::Report("timed out starting the keyboard event tap"))); };
  auto ran = run_listener(*writer, std::nullopt, stop, std::nullopt, nullptr, std::nullopt, std::move(parts));
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "timed out starting the keyboard event tap");
}

// The spoken language on the road: the identifier is a stand-in that hears "ru" in loud audio
// (and "en" in quiet), and the fixture is loud.
class SpokenLanguage : public Controller {
 protected:
  void SetUp() override {
    Controller::SetUp();
    auto speech = fixture::speech_48k(dir.path());
    float peak = 0;
    for (float s : speech) peak = std::max(peak, std::abs(s));
    for (float& s : speech) s *= 0.6F / peak;
    fixture::write_wav(dir.path() / "speech.wav", 48000, speech);
    lid::testing::install_model(lid::model_store(), lid::testing::level_model("ru", "en"));
  }
  void TearDown() override {
    Controller::TearDown();
    // The models folder is fixed per process; the next test installs its own.
    if (auto target = lid::model_store().source().target()) std::filesystem::remove(*target);
  }
  static void use_language(std::string language) {
    app_settings::AppSettings settings = *app_settings::settings_snapshot()->settings;
    settings.transcription.language = std::move(language);
    settings.language_detection = true;
    app_settings::apply(settings);
  }
  std::vector<std::string> sent_languages() {
    std::vector<std::string> out;
    for (const auto& post : standin.requests("POST", kSpeechPath))
      for (const auto& field : post["multipart"])
        if (field["name"] == "language_code") out.push_back(field["text"].get<std::string>());
    return out;
  }
  static std::vector<std::string> field_of(const std::vector<base::log::Event>& events, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.field(key).value_or("(none)"));
    return out;
  }

  static constexpr const char* kEarly = "detected the spoken language as it recorded";
  static constexpr const char* kKnown = "the spoken language was known before the clip was sent";
  static constexpr const char* kScored = "detected the spoken language";
  static constexpr const char* kWarned = "the recording sounds like another language";
};

TEST_F(SpokenLanguage, AnAutoDictationIsSentWithTheLanguageWorkedOutWhileTheKeyWasHeld) {
  base::log::Capture log("info");
  use_language("auto");
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "privet"}}}}});
  start();
  // Longer than the 8 s window that is scored while the key is down.
  dictate(10000ms);
  ASSERT_TRUE(wait_for([&] { return !pasted_texts().empty(); }, 30s));
  finish();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();

  EXPECT_EQ(sent_languages(), (std::vector<std::string>{"ru"}));
  // The window scored during the hold was the recording's own: the finished take reused its
  // scores, and the clip went out with that answer without being identified again.
  const auto early = log.find(kEarly);
  EXPECT_EQ(field_of(early, "language"), (std::vector<std::string>{"ru"}));
  EXPECT_EQ(field_of(early, "ran"), (std::vector<std::string>{"false"}));
  EXPECT_EQ(field_of(log.find(kKnown), "language"), (std::vector<std::string>{"ru"}));
  EXPECT_TRUE(log.find(kScored).empty());
  EXPECT_TRUE(log.find(kWarned).empty());  // "auto" expects no language
}

TEST_F(SpokenLanguage, AFixedLanguageIsWatchedAndWarnsOnceWhenTheSpeechSoundsLikeAnother) {
  base::log::Capture log("debug");
  auto shown = std::make_shared<std::vector<std::optional<lid::watch::Warning>>>();
  auto shown_mutex = std::make_shared<std::mutex>();
  lid::watch::subscribe([shown, shown_mutex](const std::optional<lid::watch::Warning>& warning) {
    std::lock_guard lock(*shown_mutex);
    shown->push_back(warning);
  });
  use_language("et");
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kSpeechPath, {{{"status", 200}, {"json", {{"text", "tere"}}}}});
  start();
  // Checks at 2.5, 4.5 and 6.5 s of the recording. The watch runs at background priority, which a
  // busy machine leaves waiting, and a check still waiting when the take ends is dropped: the key
  // is held until two checks are in.
  static constexpr const char* kChecked = "scored the recording's language";
  keys->set(kF5, true);
  tap.key(kF5, true);
  EXPECT_TRUE(wait_for([&] { return log.find(kChecked).size() >= 2; }, 30s));
  keys->set(kF5, false);
  tap.key(kF5, false);
  ASSERT_TRUE(wait_for([&] { return !pasted_texts().empty(); }, 30s));
  finish();

  // Every check heard "ru"; only the first said so.
  const auto checked = field_of(log.find(kChecked), "top");
  EXPECT_GE(checked.size(), 2U);
  EXPECT_EQ(checked, std::vector<std::string>(checked.size(), "ru"));
  const auto warned = log.find(kWarned);
  EXPECT_EQ(field_of(warned, "expected"), (std::vector<std::string>{"et"}));
  EXPECT_EQ(field_of(warned, "heard"), (std::vector<std::string>{"ru"}));
  {
    // Shown once, and cleared when the recording stopped.
    std::lock_guard lock(*shown_mutex);
    EXPECT_EQ(*shown, (std::vector<std::optional<lid::watch::Warning>>{lid::watch::Warning{"et", "ru"}, std::nullopt}));
  }
  EXPECT_EQ(sent_languages(), (std::vector<std::string>{"et"}));
  EXPECT_TRUE(log.find(kEarly).empty());  // only "auto" works the language out early
}

}  // namespace
}  // namespace tavrin::recognition
