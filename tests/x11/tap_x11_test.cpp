// The event tap against a real X server: xdotool presses keys as the user would, a focused key
// window shows what reached the application, and a small controller feeds a shortcut detector.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "audio/instant.hpp"
#include "base/log.hpp"
#include "keyboard/keyboard.hpp"
#include "keyboard_input_sources/input_sources.hpp"
#include "support/process.hpp"
#include "screenshots/keys.hpp"
#include "support/tree_paths.hpp"
#include "suppression/hotkey.hpp"
#include "suppression/tap.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::suppression;
using hotkey::DetectorAction;

using x11test::contains;

hotkey::ChordMatcher chord(std::uint16_t kind, std::uint16_t key, std::uint8_t option) {
  hotkey::ChordMatcher m;
  m.kind = kind;
  m.key = key;
  m.option = option;
  return m;
}

// The dictation controller's part towards the tap: one detector, every event fed to it.
class Controller {
 public:
  Controller(TapHandle& tap, const hotkey::ChordMatcher& m)
      : tap_(tap), detector_(hotkey::new_detector(m, tavrin::audio::instant::host_now_ns(), false)) {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto event = tap_.events().recv_timeout(20ms);
        std::lock_guard lock(mutex_);
        hotkey::break_chord(detector_, tavrin::audio::instant::host_now_ns());
        if (!event) continue;
        events_.push_back(*event);
        auto action = hotkey::handle_event(detector_, *event, event->time);
        tap::take_pending(tap_.pending(), event->seq);
        if (action != DetectorAction::None) actions_.push_back(action);
      }
    });
  }
  ~Controller() { thread_.request_stop(); }
  std::vector<DetectorAction> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }
  std::vector<TapEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    actions_.clear();
    events_.clear();
  }

 private:
  TapHandle& tap_;
  std::mutex mutex_;
  hotkey::ShortcutDetector detector_;
  std::vector<DetectorAction> actions_;
  std::vector<TapEvent> events_;
  std::jthread thread_;
};

class TapX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ(x11test::run({"setxkbmap", "us"}), 0);
    tavrin::keyboard::install_keyboard_for_tests(nullptr);
    publish_shortcuts({});
  }
  void TearDown() override { publish_shortcuts({}); }

  std::unique_ptr<support::Child> window(std::vector<std::string> args = {}) {
    support::Launch launch;
    launch.program = support::built(KEY_WINDOW_EXE);
    launch.args = std::move(args);
    auto child = std::make_unique<support::Child>(launch);
    EXPECT_TRUE(x11test::eventually([&] { return contains(child->err_so_far(), "ready"); }));
    return child;
  }
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x11test::run(args), 0);
  }
  static void press(std::vector<std::string> args) {
    args.insert(args.begin(), support::built(PRESS_EXE).string());
    ASSERT_EQ(x11test::run(args), 0);
  }
  static void publish(const hotkey::ChordMatcher& m) {
    hotkey::ShortcutSnapshot s;
    s[0] = m;
    publish_shortcuts(s);
  }

  x11test::Xvfb server_;
};

TEST_F(TapX11, ChordIsSwallowedAndDetected) {
  publish(chord(1, 49, hotkey::side::either));
  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value()) << tap.error().alternate();
  auto keys = window();
  Controller controller(*tap, chord(1, 49, hotkey::side::either));
  xdotool({"keydown", "alt+space", "sleep", "0.2", "keyup", "space", "keyup", "alt"});
  EXPECT_TRUE(x11test::eventually([&] { return controller.actions().size() >= 2; }));
  EXPECT_EQ(controller.actions(), (std::vector{DetectorAction::Start, DetectorAction::Stop}));
  std::this_thread::sleep_for(100ms);
  std::string log = x11test::keys_only(keys->err_so_far());
  EXPECT_TRUE(contains(log, "press Alt_L")) << log;
  EXPECT_FALSE(contains(log, "space")) << log;
  EXPECT_TRUE(contains(log, "release Alt_L")) << "the modifier let go reaches the window: " << log;

  controller.clear();
  xdotool({"key", "shift+alt+space"});
  EXPECT_TRUE(x11test::eventually([&] { return contains(keys->err_so_far(), "press space"); })) << keys->err_so_far();
  EXPECT_TRUE(controller.actions().empty());
}

// A shortcut published while the tap runs is grabbed at once, not at the tap's next periodic
// check five seconds on.
TEST_F(TapX11, AShortcutPublishedWhileTheTapRunsIsSwallowedAtOnce) {
  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value()) << tap.error().alternate();
  auto keys = window();
  Controller controller(*tap, chord(1, 49, hotkey::side::either));
  publish(chord(1, 49, hotkey::side::either));
  std::this_thread::sleep_for(1s);
  xdotool({"key", "alt+space"});
  EXPECT_TRUE(x11test::eventually([&] { return contains(keys->err_so_far(), "press Alt_L"); })) << keys->err_so_far();
  std::this_thread::sleep_for(300ms);  // a space that got through would be there by then
  const std::string log = x11test::keys_only(keys->err_so_far());
  EXPECT_FALSE(contains(log, "space")) << log;
}

// A shortcut held past the keyboard's repeat delay stays held: the repeats bring no release.
TEST_F(TapX11, AHeldChordKeyRepeatsWithoutARelease) {
  publish(chord(1, 96, hotkey::side::none));
  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value()) << tap.error().alternate();
  Controller controller(*tap, chord(1, 96, hotkey::side::none));
  xdotool({"keydown", "F5", "sleep", "1.5", "keyup", "F5"});
  EXPECT_TRUE(x11test::eventually([&] { return controller.actions().size() >= 2; }));
  EXPECT_EQ(controller.actions(), (std::vector{DetectorAction::Start, DetectorAction::Stop}));
  std::vector<std::uint64_t> releases;
  std::uint64_t pressed = 0;
  for (const auto& e : controller.events()) {
    if (e.kind != TapKind::key || e.code != 96) continue;
    if (e.is_down && pressed == 0) pressed = e.time;
    if (!e.is_down) releases.push_back(e.time);
  }
  ASSERT_EQ(releases.size(), 1U);
  EXPECT_GE(releases[0] - pressed, 1'400'000'000U);
}

TEST_F(TapX11, ModifierOnlyChordAndAKeyTypedWithIt) {
  base::log::Capture log;
  publish(chord(0, 0, hotkey::side::right));
  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value()) << tap.error().alternate();
  auto keys = window();
  Controller controller(*tap, chord(0, 0, hotkey::side::right));
  press({"down:Alt_R", "sleep:400", "up:Alt_R"});
  EXPECT_TRUE(x11test::eventually([&] { return controller.actions().size() >= 2; }));
  EXPECT_EQ(controller.actions(), (std::vector{DetectorAction::Start, DetectorAction::Stop}));
  std::this_thread::sleep_for(400ms);  // the chord breaker's neutral key goes out meanwhile
  const std::string seen = x11test::keys_only(keys->err_so_far());
  EXPECT_EQ(seen, "press Alt_R\nrelease Alt_R\n");

  controller.clear();
  press({"down:Alt_R", "sleep:50", "down:e", "up:e", "up:Alt_R"});
  EXPECT_TRUE(x11test::eventually([&] { return controller.actions().size() >= 2; }));
  EXPECT_EQ(controller.actions(), (std::vector{DetectorAction::Start, DetectorAction::DiscardKey}));
  EXPECT_EQ(log.find("dictation press discarded as a chord").size(), 1u);
}

TEST_F(TapX11, OwnEventsReachTheWindowButNotTheDetector) {
  publish(chord(1, 49, hotkey::side::either));
  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value());
  auto keys = window();
  Controller controller(*tap, chord(1, 49, hotkey::side::either));
  ASSERT_TRUE(tavrin::keyboard::paste_keystroke().has_value());
  const tavrin::keyboard::Press presses[] = {{true}, {false}};
  auto neutral = tavrin::keyboard::neutral_key_events(presses, 0);
  ASSERT_TRUE(tavrin::keyboard::platform_keyboard()->post(neutral, 0ms).has_value());
  EXPECT_TRUE(x11test::eventually([&] { return contains(keys->err_so_far(), "release Control_L"); }));
  xdotool({"key", "x"});  // a user key afterwards is seen, so the tap is alive
  EXPECT_TRUE(x11test::eventually([&] { return !controller.events().empty(); }));
  std::this_thread::sleep_for(100ms);
  auto events = controller.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, 7);  // x
  const std::string log = x11test::keys_only(keys->err_so_far());
  EXPECT_EQ(log, "press Control_L\npress v\nrelease v\nrelease Control_L\npress x\nrelease x\n");
}

TEST_F(TapX11, LayoutChangeResetsOnceAndTheChordStillSwallows) {
  publish(chord(1, 49, hotkey::side::either));
  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value());
  tavrin::keyboard_input_sources::ensure_observer();
  Controller controller(*tap, chord(1, 49, hotkey::side::either));
  ASSERT_EQ(x11test::run({"setxkbmap", "de"}), 0);
  EXPECT_TRUE(x11test::eventually([&] { return !controller.events().empty(); }));
  std::this_thread::sleep_for(700ms);
  auto events = controller.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const TapEvent& e) { return e.kind == TapKind::taps_reset; }), 1);
  std::vector<std::string> sent;
  tavrin::keyboard_input_sources::tick(true, [&](const std::string& id) -> base::Result<void> {
    sent.push_back(id);
    return {};
  });
  tavrin::keyboard_input_sources::tick(true, [&](const std::string& id) -> base::Result<void> {
    sent.push_back(id);
    return {};
  });
  ASSERT_EQ(sent.size(), 1u);
  // The layout as the rules name it, which is what `setxkbmap` took and a user maps.
  EXPECT_EQ(sent[0], "de");

  auto keys = window();
  controller.clear();
  // The first press after the reset only shows the detector a neutral keyboard again; the tap
  // swallows both.
  for (int i = 0; i < 2; ++i) press({"down:Alt_L", "down:space", "sleep:50", "up:space", "up:Alt_L", "sleep:50"});
  EXPECT_TRUE(x11test::eventually([&] { return controller.actions().size() >= 2; }));
  EXPECT_EQ(controller.actions(), (std::vector{DetectorAction::Start, DetectorAction::Stop}));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(contains(keys->err_so_far(), "space")) << keys->err_so_far();
}

TEST_F(TapX11, AGrabHeldElsewhereIsLoggedAndTheChordStillDetected) {
  base::log::Capture log;
  auto holder = window({"--grab", "alt+space"});
  publish(chord(1, 49, hotkey::side::either));
  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value());
  EXPECT_EQ(log.find("could not grab the shortcut; another application holds it").size(), 1u);
  Controller controller(*tap, chord(1, 49, hotkey::side::either));
  xdotool({"key", "alt+space"});
  EXPECT_TRUE(x11test::eventually([&] { return controller.actions().size() >= 2; }));
  EXPECT_EQ(controller.actions(), (std::vector{DetectorAction::Start, DetectorAction::Stop}));
}

// What a running capture was handed by the tap.
class CaptureFeed {
 public:
  CaptureFeed() {
    tap::set_capture_input([this](const tap::CaptureInput& input) {
      std::lock_guard lock(mutex_);
      inputs_.push_back(input);
    });
  }
  ~CaptureFeed() { tap::set_capture_input(nullptr); }
  std::vector<tap::CaptureInput> inputs() {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  bool has(tap::CaptureInput::Kind kind) {
    auto all = inputs();
    return std::any_of(all.begin(), all.end(), [&](const auto& in) { return in.kind == kind; });
  }
  bool has_key(std::uint16_t code) {
    auto all = inputs();
    return std::any_of(all.begin(), all.end(),
                       [&](const auto& in) { return in.kind == tap::CaptureInput::Kind::key && in.key == code; });
  }

 private:
  std::mutex mutex_;
  std::vector<tap::CaptureInput> inputs_;
};

TEST_F(TapX11, ACaptureIsFedThePointerTheWheelAndKeysWhileItWantsThem) {
  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value()) << tap.error().alternate();
  Controller controller(*tap, chord(1, 96, hotkey::side::none));
  auto keys = window();
  {
    CaptureFeed feed;
    std::this_thread::sleep_for(300ms);  // the tap selects the pointer's moves at its next turn
    press({"move:100,200"});
    ASSERT_TRUE(x11test::eventually([&] { return feed.has(tap::CaptureInput::Kind::move); }, 30s));
    auto moves = feed.inputs();
    const auto last_move = std::find_if(moves.rbegin(), moves.rend(),
                                        [](const auto& in) { return in.kind == tap::CaptureInput::Kind::move; });
    EXPECT_EQ(last_move->x, 100);
    EXPECT_EQ(last_move->y, 200);
    xdotool({"click", "4"});
    EXPECT_TRUE(x11test::eventually([&] { return feed.has(tap::CaptureInput::Kind::scroll); }, 30s));
    xdotool({"click", "3"});
    EXPECT_TRUE(x11test::eventually([&] { return feed.has(tap::CaptureInput::Kind::button); }, 30s));
    xdotool({"key", "a"});
    EXPECT_TRUE(x11test::eventually([&] { return feed.has_key(0); }, 30s));
    for (const auto& in : feed.inputs()) {
      if (in.kind == tap::CaptureInput::Kind::scroll) {
        EXPECT_EQ(in.dy, 1);
        EXPECT_EQ(in.dx, 0);
      }
      if (in.kind == tap::CaptureInput::Kind::button) EXPECT_TRUE(in.right);
    }
    EXPECT_TRUE(x11test::eventually([&] { return contains(keys->err_so_far(), "press a"); })) << "the key still reaches the window";
  }
  // Without a capture nothing is handed on, and keys and the wheel pass as before.
  press({"move:300,300"});
  xdotool({"click", "5", "key", "b"});
  EXPECT_TRUE(x11test::eventually([&] { return contains(keys->err_so_far(), "press b"); }));
}

// The screenshot keys through the tap: the chord opens the picker and never reaches the focused
// window nor the capture; Escape closes the picker and is swallowed, and passes with none up.
TEST_F(TapX11, TheScreenshotChordOpensThePickerAndEscapeClosesIt) {
  static std::mutex requests_lock;
  static std::vector<std::uint8_t> requests;
  auto sent = [] {
    std::lock_guard lock(requests_lock);
    return requests;
  };
  tavrin::screenshots::set_ui({[](std::uint8_t request) {
                                 std::lock_guard lock(requests_lock);
                                 requests.push_back(request);
                               },
                               nullptr});
  tavrin::screenshots::KeySeams seams;
  seams.gate = [] { return true; };
  seams.chord = [] {
    hotkey::ChordMatcher m = chord(1, 21, hotkey::side::none);  // Shift+Super+4
    m.shift = hotkey::side::either;
    m.command = hotkey::side::either;
    return std::optional(m);
  };
  seams.recorder_active = [] { return false; };
  seams.screen_readable = [] { return true; };
  seams.spawn = [](std::string, std::function<void()> body) -> base::Result<std::jthread> {
    body();
    return std::jthread([] {});
  };
  tavrin::screenshots::set_key_seams(std::move(seams));
  tavrin::screenshots::install_keys();

  auto tap = start_tap();
  ASSERT_TRUE(tap.has_value()) << tap.error().alternate();
  Controller controller(*tap, chord(1, 96, hotkey::side::none));
  auto keys = window();
  CaptureFeed feed;
  std::this_thread::sleep_for(300ms);
  xdotool({"keydown", "super+shift+4", "sleep", "0.2", "keyup", "4", "keyup", "shift", "keyup", "super"});
  EXPECT_TRUE(x11test::eventually([&] { return sent() == std::vector<std::uint8_t>{0}; }, 30s));
  EXPECT_TRUE(x11test::eventually([&] { return contains(keys->err_so_far(), "release Shift_L"); }, 30s)) << keys->err_so_far();
  xdotool({"key", "Escape"});
  EXPECT_TRUE(x11test::eventually([&] { return sent() == std::vector<std::uint8_t>{0, 255}; }, 30s));
  xdotool({"key", "x"});
  EXPECT_TRUE(x11test::eventually([&] { return contains(keys->err_so_far(), "press x"); }, 30s));
  std::string log = x11test::keys_only(keys->err_so_far());
  EXPECT_FALSE(contains(log, "press 4") || contains(log, "dollar")) << log;
  EXPECT_FALSE(contains(log, "Escape")) << log;
  // The chord still reached the tap's queue (answer 2), but not the capture.
  const auto events = controller.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const TapEvent& e) { return e.kind == TapKind::key && e.code == 21; }));
  EXPECT_FALSE(feed.has_key(21));
  EXPECT_FALSE(feed.has_key(53));
  EXPECT_TRUE(feed.has_key(7));

  // With the picker closed, Escape reaches the window.
  xdotool({"key", "Escape"});
  EXPECT_TRUE(x11test::eventually([&] { return contains(keys->err_so_far(), "press Escape"); }, 30s)) << keys->err_so_far();
  EXPECT_EQ(sent(), (std::vector<std::uint8_t>{0, 255}));
  tavrin::screenshots::set_key_seams(tavrin::screenshots::app_key_seams());
}

TEST(TapNoDisplay, StartFailsWithTheSentence) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  const auto start = std::chrono::steady_clock::now();
  auto tap = start_tap();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(tap.has_value());
  EXPECT_EQ(tap.error().message(), "could not create keyboard event tap; no X display is reachable");
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
