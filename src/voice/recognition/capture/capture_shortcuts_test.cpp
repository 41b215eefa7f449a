#include "recognition/capture/capture_shortcuts.hpp"
#include "recognition/upkeep.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "capture_host/pen_and_ink.hpp"
#include "capture_host/replay/replay.hpp"
#include "dictation/audio/audio_fixture_test.hpp"
#include "suppression/hotkey.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::recognition::capture {
namespace {

namespace hotkey = suppression::hotkey;
using capture_host::screen_access::ScreenAccess;
using suppression::TapEvent;
using suppression::TapKind;
using namespace std::chrono_literals;
constexpr std::uint64_t ms = 1'000'000;

// What the scripted host was told and what it answers; shared with the test, since the host
// itself belongs to the shortcuts.
struct HostScript {
  std::filesystem::path root;
  int starts = 0, updates = 0, upkeeps = 0, shutdowns = 0, refreshes = 0, pens_ended = 0;
  bool fail_start = false;
  bool capturing = false;
  std::optional<std::uint64_t> started_ns;
  std::vector<std::uint8_t> actions;
  std::expected<std::string, CodedError> action_result = std::string("ok");
  bool replay = true;
  ScreenAccess access = ScreenAccess::Granted;
  std::chrono::nanoseconds buffered = 15s;
  std::vector<std::filesystem::path> created, removed;
  struct Registered {
    std::filesystem::path folder;
    std::uint64_t clip_start_ns = 0, clip_ms = 0;
    std::string started_at;
  };
  std::optional<Registered> registered;
  std::optional<capture_host::Narration> finished, abandoned;
  std::uint64_t finished_at = 0;
  std::optional<base::Sender<audio::recording_environment::EnvironmentRequest>> environment;
};

class ScriptedHost final : public capture_host::Host {
 public:
  explicit ScriptedHost(std::shared_ptr<HostScript> s) : s_(std::move(s)) {}
  void update(std::uint64_t, dictation::audio::AudioOwner*) override { ++s_->updates; }
  void replay_upkeep(dictation::audio::AudioOwner*) override { ++s_->upkeeps; }
  void shutdown(dictation::audio::AudioOwner*) override { ++s_->shutdowns; }
  std::expected<std::string, CodedError> run_action(std::uint8_t action, dictation::audio::AudioOwner*) override {
    s_->actions.push_back(action);
    return s_->action_result;
  }
  std::expected<void, capture_host::Error> ready_for_capture() override { return {}; }
  void refresh(bool) override { ++s_->refreshes; }
  bool capture_in_progress() const override { return s_->capturing; }
  std::optional<std::uint64_t> capture_started_ns() const override { return s_->started_ns; }
  void pen_ended() override { ++s_->pens_ended; }
  bool replay_supported() const override { return s_->replay; }
  ScreenAccess screen_recording() override { return s_->access; }
  std::optional<base::Sender<audio::recording_environment::EnvironmentRequest>> recording_environment() override {
    return s_->environment;
  }
  std::expected<std::filesystem::path, capture_host::Error> new_capture_folder() override {
    auto folder = s_->root / ("capture-" + std::to_string(s_->created.size()) + ".marvex");
    std::filesystem::create_directories(folder);
    s_->created.push_back(folder);
    return folder;
  }
  void remove_capture_folder(const std::filesystem::path& folder) override {
    std::filesystem::remove_all(folder);
    s_->removed.push_back(folder);
  }
  std::expected<void, capture_host::Error> start_replay_worker() override { return {}; }
  std::expected<std::chrono::nanoseconds, capture_host::Error> export_replay(const std::filesystem::path&, double) override {
    return s_->buffered;
  }
  void register_narration(const capture_host::Narration& n) override {
    s_->registered = HostScript::Registered{n.folder, n.clip_start_ns, n.clip_ms, n.started_at};
  }
  void finish_narration(capture_host::Narration n, std::uint64_t release_ns) override {
    s_->finished_at = release_ns;
    s_->finished = std::move(n);
  }
  void abandon_narration(capture_host::Narration n) override {
    remove_capture_folder(n.folder);
    s_->abandoned = std::move(n);
  }

 private:
  std::shared_ptr<HostScript> s_;
};

constexpr std::uint16_t kC = 8, kR = 15, kEscape = 53, kE = 14;
constexpr std::uint64_t kCmdShift = suppression::flag::left_command | suppression::flag::command |
                                    suppression::flag::left_shift | suppression::flag::shift;

hotkey::ChordMatcher chord(std::uint16_t key, bool modifiers) {
  hotkey::ChordMatcher m;
  m.kind = 1;
  m.key = key;
  if (modifiers) m.command = m.shift = hotkey::side::either;
  return m;
}

TapEvent key(std::uint16_t code, bool down, std::uint64_t flags, std::uint64_t t) {
  return {TapKind::key, down, code, flags, 0, 0, 0, 0, t};
}
TapEvent mods(std::uint64_t flags, std::uint64_t t) { return {TapKind::modifiers, false, 0, flags, 0, 0, 0, 0, t}; }

class CaptureShortcutsTest : public ::testing::Test {
 protected:
  support::TempDir dir;
  std::shared_ptr<HostScript> script = std::make_shared<HostScript>();
  std::uint64_t now = dictation::audio::mic::instant::host_now_ns();
  bool enabled = true;
  int cues = 0, cleanups = 0;
  std::unique_ptr<CaptureShortcuts> shortcuts;
  // The pen the shortcuts and the capture views share.
  std::shared_ptr<capture_host::PenAndInk> pen_and_ink = std::make_shared<capture_host::PenAndInk>();
  capture_host::pen::Pen& pen() { return pen_and_ink->pen; }

  void SetUp() override {
    script->root = dir.path();
    publish(chord(kC, true));
    Seams seams;
    seams.host_options.pen_and_ink = pen_and_ink;
    seams.host_factory = [s = script](const capture_host::StartOptions&)
        -> std::expected<std::unique_ptr<capture_host::Host>, capture_host::Error> {
      ++s->starts;
      if (s->fail_start) return std::unexpected(capture_host::Error(capture_host::ErrorKind::unavailable, "no screen here"));
      return std::make_unique<ScriptedHost>(s);
    };
    seams.host_now = [this] { return now; };
    seams.captures_enabled = [this] { return enabled; };
    seams.annotate_replay = [] { return true; };
    seams.error_cue = [this] { ++cues; };
    seams.legacy_permission_cleanup = [this] { ++cleanups; };
    seams.frontmost = [] { return std::optional<dictation::context::ForegroundContext>(); };
    shortcuts = std::make_unique<CaptureShortcuts>(std::move(seams));
  }
  void TearDown() override {
    shortcuts.reset();
    suppression::publish_shortcuts(hotkey::ShortcutSnapshot{});
  }
  void publish(hotkey::ChordMatcher capture) {
    hotkey::ShortcutSnapshot snapshot{};
    snapshot[3] = capture;
    snapshot[4] = chord(kR, true);
    suppression::publish_shortcuts(snapshot);
  }
  void start_host() {
    shortcuts->upkeep(now, nullptr);
    ASSERT_TRUE(shortcuts->host_running());
  }
  // An event at the current time, after moving the clock on.
  bool at(std::uint64_t later_ms, TapEvent e, dictation::audio::AudioOwner* owner = nullptr) {
    now += later_ms * ms;
    e.time = now;
    return shortcuts->on_key_event(e, owner);
  }
  void tap_capture(std::uint64_t hold_ms) {
    at(0, key(kC, true, kCmdShift, 0));
    at(hold_ms, key(kC, false, kCmdShift, 0));
  }
};

TEST_F(CaptureShortcutsTest, TheHostTickTellsWhetherAChordIsArmed) {
  start_host();
  EXPECT_FALSE(tick_capture_host(*shortcuts, nullptr, now));
  at(0, mods(kCmdShift, 0));
  at(10, key(kC, true, kCmdShift, 0));
  EXPECT_TRUE(tick_capture_host(*shortcuts, nullptr, now)) << "armed until the chord is let go";
  at(50, key(kC, false, kCmdShift, 0));
  at(50, mods(0, 0));
  EXPECT_EQ(script->actions, std::vector<std::uint8_t>{0});
  EXPECT_FALSE(tick_capture_host(*shortcuts, nullptr, now));
}

TEST_F(CaptureShortcutsTest, TheHostFollowsTheSetting) {
  base::log::Capture log;
  enabled = false;
  shortcuts->upkeep(now, nullptr);
  EXPECT_EQ(script->starts, 0);
  enabled = true;
  shortcuts->upkeep(now, nullptr);
  EXPECT_EQ(script->starts, 1);
  EXPECT_EQ(script->upkeeps, 1);
  shortcuts->upkeep(now += 10 * ms, nullptr);
  EXPECT_EQ(script->updates, 1);
  EXPECT_EQ(script->upkeeps, 2);

  enabled = false;
  shortcuts->upkeep(now += 10 * ms, nullptr);
  shortcuts->upkeep(now += 10 * ms, nullptr);
  EXPECT_FALSE(shortcuts->host_running());
  EXPECT_EQ(script->shutdowns, 1);
  const auto off = log.find("captures turned off");
  ASSERT_EQ(off.size(), 1U);
  EXPECT_EQ(off[0].target, "tavrin::capture_host");
  EXPECT_EQ(off[0].level, base::log::Level::info);
  auto refused = shortcuts->run_action(0, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "feature-off");
  // Without a host, annotate commands and capture commands each get their own answer.
  capture_host::CaptureRequest status;
  EXPECT_EQ(shortcuts->handle(status, nullptr).error(),
            (CodedError{"feature-off", "Annotate is off; turn it on in Settings › Annotate or run `tavrin settings set "
                                       "capture.enabled true`"}));
  capture_host::CaptureRequest target;
  target.kind = capture_host::CaptureRequest::Kind::target;
  EXPECT_EQ(shortcuts->handle(target, nullptr).error(), (CodedError{"feature-off", "captures are off"}));

  enabled = true;
  shortcuts->upkeep(now += 10 * ms, nullptr);
  EXPECT_EQ(script->starts, 2);
  EXPECT_TRUE(shortcuts->host_running());
  EXPECT_EQ(shortcuts->run_action(1, nullptr), std::string("ok"));
  EXPECT_EQ(script->actions, std::vector<std::uint8_t>{1});
}

TEST_F(CaptureShortcutsTest, AHostThatCannotStartIsTriedAgainAfterAMinute) {
  script->fail_start = true;
  shortcuts->upkeep(now, nullptr);
  shortcuts->upkeep(now + 59'999 * ms, nullptr);
  EXPECT_EQ(script->starts, 1);
  script->fail_start = false;
  shortcuts->upkeep(now + 60'000 * ms, nullptr);
  EXPECT_EQ(script->starts, 2);
  EXPECT_TRUE(shortcuts->host_running());
  // Without a factory of its own or one the app's assembly set, there is no capture host.
  auto none = capture_host::start({}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "screen capture is not available on this system");
}

TEST_F(CaptureShortcutsTest, ACaptureStartsOnTheReleaseNotThePress) {
  struct Row {
    const char* name;
    bool modifiers;
    std::vector<TapEvent> release;  // after the key press; the capture starts after the last one
  } rows[] = {
      {"with modifiers: once they are let go", true, {key(kC, false, kCmdShift, 0), mods(0, 0)}},
      {"with modifiers, released modifier first", true, {mods(suppression::flag::left_shift | suppression::flag::shift, 0)}},
      {"without modifiers: the key's release", false, {key(kC, false, 0, 0)}},
  };
  for (const auto& row : rows) {
    script = std::make_shared<HostScript>();
    SetUp();
    publish(chord(kC, row.modifiers));
    start_host();
    const std::uint64_t flags = row.modifiers ? kCmdShift : 0;
    if (row.modifiers) at(0, mods(kCmdShift, 0));
    at(10, key(kC, true, flags, 0));
    EXPECT_TRUE(script->actions.empty()) << row.name;
    EXPECT_TRUE(shortcuts->capture_keys()) << row.name;
    for (std::size_t i = 0; i < row.release.size(); ++i) {
      EXPECT_TRUE(script->actions.empty()) << row.name;
      at(50, row.release[i]);
    }
    EXPECT_EQ(script->actions, std::vector<std::uint8_t>{0}) << row.name;
    EXPECT_FALSE(shortcuts->capture_keys()) << row.name;
    TearDown();
  }
}

// A capsule that counts the times it was asked to let the user choose a target.
struct ChoosingCapsule final : capture_host::sink::CapsuleSink {
  void choose() override { ++asked; }
  int asked = 0;
};

TEST_F(CaptureShortcutsTest, AHeldShortcutLetsTheCapsuleChooseTheTarget) {
  start_host();
  // Without a capsule a hold starts the capture as a tap does.
  tap_capture(400);
  at(10, mods(0, 0));
  EXPECT_EQ(script->actions, std::vector<std::uint8_t>{0});
  script->actions.clear();
  auto capsule = std::make_shared<ChoosingCapsule>();
  ASSERT_TRUE(pen_and_ink->capsule_sink.set_capsule_sink(capsule));
  // With one, a hold asks it for the target and starts nothing; a tap still starts at once.
  tap_capture(capture_host::pen::kHeldNs / ms + 50);
  at(10, mods(0, 0));
  EXPECT_EQ(capsule->asked, 1);
  EXPECT_TRUE(script->actions.empty());
  EXPECT_FALSE(shortcuts->capture_keys());
  tap_capture(100);
  at(10, mods(0, 0));
  EXPECT_EQ(capsule->asked, 1);
  EXPECT_EQ(script->actions, std::vector<std::uint8_t>{0});
  // The key's hold counts, not the modifiers': a quick key under long-held modifiers is a tap.
  tap_capture(20);
  at(600, mods(0, 0));
  EXPECT_EQ(capsule->asked, 1);
  EXPECT_EQ(script->actions, (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(CaptureShortcutsTest, EscapeBetweenPressAndReleaseCancelsTheStart) {
  start_host();
  at(0, key(kC, true, kCmdShift, 0));
  EXPECT_FALSE(at(50, key(kEscape, true, kCmdShift, 0)));
  at(50, key(kC, false, kCmdShift, 0));
  at(10, mods(0, 0));
  EXPECT_TRUE(script->actions.empty());
}

TEST_F(CaptureShortcutsTest, DuringACaptureATapFinishesItAndAHoldOnlyDraws) {
  start_host();
  script->capturing = true;
  script->started_ns = now;
  // Within 400 ms of the capture's start a press does nothing, its release neither.
  at(300, key(kC, true, kCmdShift, 0));
  at(50, key(kC, false, kCmdShift, 0));
  EXPECT_TRUE(script->actions.empty());
  EXPECT_FALSE(pen().press_time());

  at(1000, key(kC, true, kCmdShift, 0));
  EXPECT_EQ(pen().press_time(), now);
  at(240, key(kC, false, kCmdShift, 0));
  EXPECT_EQ(script->actions, std::vector<std::uint8_t>{1});
  EXPECT_FALSE(pen().press_time());

  at(1000, key(kC, true, kCmdShift, 0));
  EXPECT_FALSE(shortcuts->capture_keys());
  now += 250 * ms;
  EXPECT_TRUE(shortcuts->capture_keys());  // held long enough to draw
  pen().set_pen(true);
  at(500, key(kC, false, kCmdShift, 0));
  EXPECT_EQ(script->actions.size(), 1U);
  EXPECT_EQ(script->pens_ended, 1);
  EXPECT_FALSE(pen().pen());

  // Letting go of a modifier first ends the pending tap the same way.
  at(1000, key(kC, true, kCmdShift, 0));
  at(100, mods(suppression::flag::left_command | suppression::flag::command, 0));
  EXPECT_EQ(script->actions, (std::vector<std::uint8_t>{1, 1}));
  at(10, mods(0, 0));

  // Escape while drawing ends the pen; Escape during a short press makes its release finish nothing.
  at(1000, key(kC, true, kCmdShift, 0));
  pen().set_pen(true);
  at(100, key(kEscape, true, kCmdShift, 0));
  EXPECT_EQ(script->pens_ended, 2);
  EXPECT_FALSE(pen().pen());
  at(50, key(kC, false, kCmdShift, 0));
  at(1000, key(kC, true, kCmdShift, 0));
  at(50, key(kEscape, true, kCmdShift, 0));
  EXPECT_EQ(script->pens_ended, 2);
  at(50, key(kC, false, kCmdShift, 0));
  EXPECT_EQ(script->actions.size(), 2U);
}

TEST_F(CaptureShortcutsTest, ClearingWhileTheControllerIsBusyStartsAndFinishesNothing) {
  start_host();
  at(0, key(kC, true, kCmdShift, 0));
  shortcuts->clear();
  EXPECT_FALSE(shortcuts->capture_keys());
  at(50, key(kC, false, kCmdShift, 0));
  at(10, mods(0, 0));
  EXPECT_TRUE(script->actions.empty());

  script->capturing = true;
  script->started_ns = now;
  at(1000, key(kC, true, kCmdShift, 0));
  pen().set_pen(true);
  shortcuts->clear();
  EXPECT_EQ(script->pens_ended, 1);
  EXPECT_FALSE(pen().pen());
  EXPECT_FALSE(pen().press_time());
  at(50, key(kC, false, kCmdShift, 0));
  EXPECT_TRUE(script->actions.empty());
}

TEST_F(CaptureShortcutsTest, ACaptureActionThatFailsIsLoggedAndSoundsUnlessPermission) {
  start_host();
  base::log::Capture log;
  for (const char* code : {"busy", "permission"}) {
    script->action_result = std::unexpected(CodedError{code, "no"});
    tap_capture(50);
    at(10, mods(0, 0));
  }
  const auto lines = log.find("the capture shortcut did nothing");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].field("code"), "busy");
  EXPECT_EQ(lines[1].field("code"), "permission");
  EXPECT_EQ(lines[0].target, "tavrin::capture_host");
  EXPECT_EQ(cues, 1);
}

TEST_F(CaptureShortcutsTest, ARegisteredKeyHandlerTakesTheCaptureKeysAndEscape) {
  std::vector<std::uint8_t> handled;
  pen().register_key_handler([&](std::uint8_t code) { handled.push_back(code); });
  EXPECT_TRUE(shortcuts->capture_keys());
  // Escape goes to the handler even without a host; other keys never.
  EXPECT_TRUE(at(0, key(kEscape, true, 0, 0)));
  EXPECT_FALSE(at(10, key(kE, true, 0, 0)));
  start_host();
  at(10, key(kC, true, kCmdShift, 0));
  EXPECT_EQ(handled, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_TRUE(script->actions.empty());
  pen().remove_key_handler();
  EXPECT_FALSE(at(10, key(kEscape, true, 0, 0)));
}

TEST_F(CaptureShortcutsTest, ReplayRefusedForScreenRecordingShowsNothing) {
  start_host();
  for (ScreenAccess access : {ScreenAccess::Denied, ScreenAccess::NeedsRestart}) {
    script->access = access;
    base::log::Capture log;
    at(0, key(kR, true, kCmdShift, 0));
    EXPECT_TRUE(shortcuts->capture_keys());  // held until released, narration or not
    at(100, key(kR, false, kCmdShift, 0));
    EXPECT_FALSE(shortcuts->capture_keys());
    EXPECT_TRUE(script->created.empty());
    EXPECT_TRUE(log.find("the capture shortcut did nothing").empty());
  }
  EXPECT_EQ(cleanups, 1);
  // Without a microphone to narrate into, the new folder goes again.
  script->access = ScreenAccess::Granted;
  base::log::Capture log;
  at(100, key(kR, true, kCmdShift, 0));
  EXPECT_EQ(log.find("could not open audio sink for narrated replay").size(), 1U);
  ASSERT_EQ(script->created.size(), 1U);
  EXPECT_EQ(script->removed, script->created);
  EXPECT_FALSE(script->registered);
}

// The narration records from the dictation microphone (a fixture here).
class ReplayNarration : public CaptureShortcutsTest {
 protected:
  std::unique_ptr<dictation::audio::AudioOwner> owner;
  void SetUp() override {
    CaptureShortcutsTest::SetUp();
    dictation::audio::write_wav(dir.path() / "talk.wav", 48000, std::vector<float>(48000 * 4, 0.1F));
    owner = dictation::audio::owner_on(dir.path() / "talk.wav");
    ASSERT_TRUE(support::eventually([&] { return owner->shared().sample_rate.load() != 0; }));  // the microphone opened
    now = dictation::audio::mic::instant::host_now_ns();
    start_host();
  }
  void TearDown() override {
    CaptureShortcutsTest::TearDown();
    owner.reset();
  }
};

TEST_F(ReplayNarration, TheClipLengthIsKeptBetween100MillisecondsAnd15Seconds) {
  const std::pair<std::chrono::nanoseconds, std::uint64_t> rows[] = {{40ms, 100}, {20s, 15000}, {7'250ms, 7250}};
  for (auto [buffered, clip_ms] : rows) {
    script->buffered = buffered;
    script->registered.reset();
    at(0, key(kR, true, kCmdShift, 0), owner.get());
    ASSERT_TRUE(script->registered);
    EXPECT_EQ(script->registered->clip_ms, clip_ms);
    EXPECT_EQ(script->registered->clip_start_ns, now - clip_ms * ms);
    EXPECT_EQ(script->registered->folder, script->created.back());
    at(500, key(kR, false, kCmdShift, 0), owner.get());
  }
}

TEST_F(ReplayNarration, ReleaseFinishesTheNarrationWithItsAudio) {
  base::log::Capture log;
  auto [environment, requests] = base::unbounded_channel<audio::recording_environment::EnvironmentRequest>();
  script->environment = std::move(environment);
  at(0, key(kR, true, kCmdShift, 0), owner.get());
  // Other sound is held down while the narration records, without keeping the machine awake.
  auto begun = requests.try_recv();
  ASSERT_TRUE(begun.has_value());
  ASSERT_TRUE(std::holds_alternative<audio::recording_environment::Begin>(*begun));
  EXPECT_FALSE(std::get<audio::recording_environment::Begin>(*begun).keep_awake);
  EXPECT_FALSE(requests.try_recv().has_value());
  ASSERT_EQ(log.find("replay shortcut pressed; exporting 15 s clip and listening for narration").size(), 1U);
  // While the narration runs, a capture press is no start but a pending tap (after 400 ms).
  at(200, key(kC, true, kCmdShift, 0), owner.get());
  at(50, key(kC, false, kCmdShift, 0), owner.get());
  EXPECT_TRUE(script->actions.empty());
  std::this_thread::sleep_for(300ms);
  now = dictation::audio::mic::instant::host_now_ns();
  at(0, mods(suppression::flag::left_shift | suppression::flag::shift, 0), owner.get());  // command let go
  ASSERT_TRUE(script->finished);
  EXPECT_EQ(script->finished_at, now);
  EXPECT_EQ(script->finished->folder, script->created.at(0));
  EXPECT_TRUE(script->finished->audio.try_recv().has_value());
  EXPECT_TRUE(script->removed.empty());
  EXPECT_FALSE(shortcuts->capture_keys());
  auto ended = requests.try_recv();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(std::holds_alternative<audio::recording_environment::End>(*ended));
}

TEST_F(ReplayNarration, EscapeWhileHeldRemovesTheNewCapture) {
  at(0, key(kR, true, kCmdShift, 0), owner.get());
  ASSERT_EQ(script->created.size(), 1U);
  EXPECT_TRUE(std::filesystem::exists(script->created[0]));
  at(300, key(kEscape, true, kCmdShift, 0), owner.get());
  ASSERT_TRUE(script->abandoned);
  EXPECT_FALSE(std::filesystem::exists(script->created[0]));
  EXPECT_FALSE(script->finished);
  // The later release does nothing more.
  at(100, key(kR, false, kCmdShift, 0), owner.get());
  EXPECT_FALSE(script->finished);
  // A reset of the tap abandons one as well.
  at(100, key(kR, true, kCmdShift, 0), owner.get());
  script->abandoned.reset();
  at(100, {TapKind::taps_reset, false, 0, 0, 0, 0, 0, 0, 0}, owner.get());
  EXPECT_TRUE(script->abandoned);
}

TEST(ReplayTimestamp, UtcTextOfNowMinusADuration) {
  using namespace std::chrono;
  const system_clock::time_point at{milliseconds(1'777'886'102'250)};  // 2026-05-04T09:15:02.250Z
  EXPECT_EQ(capture_host::replay::utc_timestamp_before(0ns, at), "2026-05-04T09:15:02.250Z");
  EXPECT_EQ(capture_host::replay::utc_timestamp_before(15s, at), "2026-05-04T09:14:47.250Z");
  EXPECT_EQ(capture_host::replay::utc_timestamp_before(hours(24 * 365 * 100), at), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace tavrin::recognition::capture
