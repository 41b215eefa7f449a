// The click monitor over a scripted tap: a denied permission, a tap that installs late, disabled
// taps and their re-enables, buttons mapped and placed through the input log.

#include <gtest/gtest.h>

#include <thread>

#include <base/json_value.hpp>

#include "capture_core/clicks.hpp"
#include "capture_core/native.hpp"
#include "capture_core/platform_fake.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::clicks {
namespace {

using namespace std::chrono_literals;
using cursor::ClickStatus;

struct Script {
  bool permitted = true;
  bool installs = true;
  std::chrono::milliseconds install_takes{0};
  std::vector<TapEvent> events;  // handed over in the first turn
  bool reenables = true;
  bool throws = false;  // the first turn throws: an uncaught failure of the thread
  std::atomic<bool> torn_down{false};
};

class ScriptedTap final : public ClickTap {
 public:
  explicit ScriptedTap(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~ScriptedTap() override { script_->torn_down = true; }
  void run_for(std::chrono::milliseconds turn, const std::function<void(const TapEvent&)>& on_event) override {
    if (script_->throws) throw std::runtime_error("scripted failure");
    for (const auto& event : std::exchange(script_->events, {})) on_event(event);
    std::this_thread::sleep_for(turn);
  }
  bool reenable() override { return script_->reenables; }

 private:
  std::shared_ptr<Script> script_;
};

class ScriptedFactory final : public ClickTapFactory {
 public:
  explicit ScriptedFactory(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  bool permitted() override { return script_->permitted; }
  base::Result<std::unique_ptr<ClickTap>> install() override {
    std::this_thread::sleep_for(script_->install_takes);
    if (!script_->installs) return std::unexpected(base::Report("no tap"));
    return std::unique_ptr<ClickTap>(std::make_unique<ScriptedTap>(script_));
  }

 private:
  std::shared_ptr<Script> script_;
};

constexpr std::uint64_t kAnchor = 1'000'000'000;

struct Recorded {
  std::shared_ptr<session::SharedCollector> collector = std::make_shared<session::SharedCollector>(Rect{0, 0, 100, 100}, false);
  std::shared_ptr<input::InputLog> log = std::make_shared<input::InputLog>(HostTime(kAnchor), std::vector{collector});

  Recorded() {
    std::lock_guard lock(collector->mutex);
    collector->collector.attach(HostTime(kAnchor - 500));
    collector->collector.record_frame({0, {0, 1000, 1, 0}, HostTime(kAnchor), {0, 0, 100, 100}, {}});
  }
  ClickStatus status() {
    std::lock_guard lock(collector->mutex);
    return collector->collector.click_status();
  }
  std::pair<cursor::CursorTelemetry, cursor::Diagnostics> finish() {
    std::lock_guard lock(collector->mutex);
    return collector->collector.finish_clicks();
  }
};

TapEvent button(std::uint32_t x_button, bool down, std::uint64_t at) {
  return TapButton{x_button, down, 10, 20, {}, HostTime(at)};
}

// Buttons 1, 2 and 3 are left, middle and right; a press before the anchor is dropped by the log,
// and its release, which does reach the collector, is then an invalid transition.
TEST(ClickMonitor, ButtonsReachTheLogAndTheCollectorsWhileItRuns) {
  auto script = std::make_shared<Script>();
  script->events = {button(1, true, kAnchor - 10), button(1, false, kAnchor + 10), button(2, true, kAnchor + 20),
                    button(2, false, kAnchor + 30), button(3, true, kAnchor + 40), button(8, true, kAnchor + 50),
                    button(4, true, kAnchor + 60)};
  Recorded recorded;
  auto monitor = ClickMonitor::start_with_timeout(recorded.log, std::make_shared<ScriptedFactory>(script));
  ASSERT_TRUE(monitor->running());
  EXPECT_EQ(recorded.status(), ClickStatus::Active);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(monitor->stop());
  EXPECT_TRUE(script->torn_down);
  std::vector<std::pair<cursor::Button, bool>> logged;
  for (const auto& event : recorded.log->take()) {
    const auto& b = std::get<input::ButtonEvent>(event.event);
    logged.emplace_back(b.button, b.down);
  }
  using cursor::Button;
  EXPECT_EQ(logged, (std::vector<std::pair<Button, bool>>{
                        {Button::Left, false}, {Button::Middle, true}, {Button::Middle, false}, {Button::Right, true}}));
  const auto [telemetry, diagnostics] = recorded.finish();
  EXPECT_EQ(diagnostics[cursor::invalid_click_transitions], 1U);
  EXPECT_EQ(telemetry.button_events.size(), 3U);
}

TEST(ClickMonitor, AMonitorThatCannotRunSaysSoInTheClickStatus) {
  struct Case {
    const char* name;
    bool permitted;
    bool installs;
    std::chrono::milliseconds install_takes;
    ClickStatus status;
    std::uint64_t failures;
  } cases[] = {
      {"permission denied", false, true, 0ms, ClickStatus::PermissionDenied, 0},
      {"no tap", true, false, 0ms, ClickStatus::MonitorUnavailable, 1},
      {"a tap installed after the time-out", true, true, 500ms, ClickStatus::MonitorUnavailable, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    script->permitted = c.permitted;
    script->installs = c.installs;
    script->install_takes = c.install_takes;
    Recorded recorded;
    auto monitor = ClickMonitor::start_with_timeout(recorded.log, std::make_shared<ScriptedFactory>(script), 200ms);
    EXPECT_FALSE(monitor->running());
    EXPECT_EQ(recorded.status(), c.status);
    EXPECT_FALSE(monitor->stop());  // stopping a monitor that never ran
    if (c.install_takes > 0ms) {
      // The late thread finds the starter gone and takes its tap down at once.
      for (int i = 0; i < 300 && !script->torn_down; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(script->torn_down);
    }
    EXPECT_EQ(recorded.finish().second[cursor::click_monitor_failures], c.failures);
  }
}

TEST(ClickMonitor, DisabledTapsAreReenabledAndAFailedReenableEndsTheMonitoring) {
  for (const bool reenables : {true, false}) {
    SCOPED_TRACE(reenables ? "re-enabled" : "re-enable fails");
    auto script = std::make_shared<Script>();
    script->events = {TapDisabled{true}, TapDisabled{false}};
    script->reenables = reenables;
    Recorded recorded;
    auto monitor = ClickMonitor::start_with_timeout(recorded.log, std::make_shared<ScriptedFactory>(script));
    for (int i = 0; i < 300 && !reenables && !script->torn_down; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(script->torn_down.load(), !reenables);
    EXPECT_FALSE(monitor->stop());  // a monitoring that ended still stops cleanly
    EXPECT_EQ(recorded.status(), reenables ? ClickStatus::Active : ClickStatus::MonitorUnavailable);
    const auto diagnostics = recorded.finish().second;
    EXPECT_EQ(diagnostics[cursor::tap_disabled_by_timeout], 1U);
    EXPECT_EQ(diagnostics[cursor::tap_disabled_by_user_input], 1U);
    EXPECT_EQ(diagnostics[cursor::tap_reenabled], reenables ? 1U : 0U);
    EXPECT_EQ(diagnostics[cursor::click_monitor_failures], reenables ? 0U : 1U);
  }
}

TEST(ClickMonitor, AThreadThatFailedIsCountedAtTheStop) {
  auto script = std::make_shared<Script>();
  script->throws = true;
  Recorded recorded;
  auto monitor = ClickMonitor::start_with_timeout(recorded.log, std::make_shared<ScriptedFactory>(script));
  std::this_thread::sleep_for(100ms);  // the first turn has run
  EXPECT_TRUE(monitor->stop());
  EXPECT_EQ(recorded.finish().second[cursor::click_monitor_stop_failures], 1U);
}

TEST(ClickMonitor, ADeniedPermissionIsAMissingPermissionOfTheRecording) {
  support::TempDir dir;
  auto fake = std::make_shared<platform::testing::FakePlatform>();
  fake->content.displays = {{1, {0, 0, 1440, 900}}};
  auto script = std::make_shared<Script>();
  script->permitted = false;
  manifest::CapturePlan plan;
  plan.sources = {{std::nullopt, Display{1}}};
  plan.folder = dir.path();
  plan.files.videos = {"recording.mp4"};
  plan.files.cursor = "cursor.json";
  plan.input = manifest::NativeClicks{};
  auto recording = native::Recorder(fake, [] { return cursor::PointerReader(); }, std::make_shared<ScriptedFactory>(script))
                       .start(std::move(plan));
  ASSERT_TRUE(recording) << recording.error().text();
  auto finished = recording->stop().wait();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->manifest.missing_permissions, std::vector{manifest::Permission::InputMonitoring});
  ASSERT_EQ(finished->cursors.size(), 1U);
  EXPECT_EQ(finished->cursors[0].diagnostics.click_status, ClickStatus::PermissionDenied);
}

}  // namespace
}  // namespace capture_core::clicks
