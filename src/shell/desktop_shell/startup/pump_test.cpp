#include "desktop_shell/startup/pump.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "desktop_shell/startup/runtime.hpp"
#include "desktop_shell/status_item/status_install.hpp"
#include "meeting/storage.hpp"
#include "paste/fake_pasteboard.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::inline startup {
namespace {

using namespace std::chrono_literals;
namespace ctl = ::tavrin::control;
namespace cmd = ctl::command;
namespace ev = meeting::event;

ctl::ControlResponse done_reply(std::string message, bool changed) {
  return ctl::ControlResponse{5, ctl::payload::Done{std::move(message), changed}};
}

// The window as the pump's commands reach it: which panes were asked for.
struct PumpWindow final : AppWindow {
  std::vector<std::optional<ctl::WindowPane>> shown;
  // Runs inside each show (none: nothing), as a frame presented there would.
  std::function<void()> on_show;
  void show_pane(std::optional<ctl::WindowPane> pane) override {
    shown.push_back(pane);
    if (on_show) on_show();
  }
  bool visible() const override { return false; }
  bool hide() override { return false; }
  PlaygroundOpened open_playground(const PlaygroundRequest&) override {
    return std::unexpected(PlaygroundRefusal{"unsupported", "this build of Tavrin has no playground"});
  }
  void open_story_window(const PlaygroundRequest&) override {}
  void show_message(std::string, std::string) override {}
  void mark_update_check_requested() override {}
  void quit() override {}
  std::optional<std::expected<void, std::string>> open_onboarding(std::chrono::milliseconds) override {
    return std::nullopt;
  }
};

// A pump over fakes: the runtime and recorder record what they were sent, the tray what the turn
// asked of it, and time moves only when the test moves it.
struct PumpBench {
  support::UiLanguageGuard language;
  base::ManualClock clock;
  std::shared_ptr<PumpWindow> window = std::make_shared<PumpWindow>();
  std::shared_ptr<paste::FakePasteboard> pasteboard = std::make_shared<paste::FakePasteboard>();
  std::vector<RuntimeCall> runtime;
  std::vector<meeting::MeetingCommand> recorder;
  int quits = 0;
  bool installed = true;
  std::vector<MeetingPhase> refreshed;
  std::vector<std::pair<std::optional<std::string>, std::uint64_t>> keys;
  std::vector<std::string> update_titles;

  base::Sender<local_api::ControlMessage> control;
  base::Sender<status_item::StatusAction> actions;
  base::Sender<meeting::MeetingEvent> events;
  std::shared_ptr<ShellPump> pump = std::make_shared<ShellPump>();

  PumpBench() : PumpBench(base::channel<local_api::ControlMessage>(8), base::channel<status_item::StatusAction>(8),
                          base::channel<meeting::MeetingEvent>(8)) {}

  template <typename C, typename A, typename E>
  PumpBench(C control_channel, A action_channel, E event_channel)
      : control(std::move(control_channel.first)),
        actions(std::move(action_channel.first)),
        events(std::move(event_channel.first)) {
    pump->stop = std::make_shared<std::atomic<bool>>(false);
    pump->control = std::move(control_channel.second);
    pump->status_actions = std::move(action_channel.second);
    pump->meeting_events = std::move(event_channel.second);
    pump->quit_app = [this] { ++quits; };
    pump->context = std::make_shared<CommandContext>(
        CommandContext{.shell = ShellHandle{}});
    auto& c = *pump->context;
    c.shell.status = std::make_shared<RuntimeStatus>();
    c.window = window;
    c.clock = &clock;
    c.runtime = [this](RuntimeCall call) -> base::Result<void> {
      runtime.push_back(std::move(call));
      return {};
    };
    c.meetings = [this](meeting::MeetingCommand command) -> base::Result<void> {
      recorder.push_back(std::move(command));
      return {};
    };
    c.meetings_enabled = [] { return true; };
    c.labs_enabled = [](labs::LabsFeature) { return false; };
    c.updater = [] { return std::shared_ptr<updater::Updater>(); };
    c.clipboard = [this] { return std::static_pointer_cast<paste::Pasteboard>(pasteboard); };
    c.start_thread = [](std::move_only_function<void()> body) {
      body();
      return true;
    };
    pump->status.installed = [this] { return installed; };
    pump->status.refresh = [this](const MeetingPhase& phase, bool, base::Clock::time_point) { refreshed.push_back(phase); };
    pump->status.set_paste_last_key = [this](const std::optional<std::string>& key, std::uint64_t mask) {
      keys.emplace_back(key, mask);
    };
    pump->status.set_update_title = [this](std::string_view title) { update_titles.emplace_back(title); };
  }

  // Queues a control request; its answer's end.
  base::OneshotReceiver<ctl::ControlResponse> ask(ctl::ControlCommand command, std::uint32_t version = 5) {
    auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
    EXPECT_TRUE(control.try_send(local_api::ControlMessage{ctl::ControlRequest{version, std::move(command)}, std::move(reply)}));
    return std::move(answer);
  }
};

TEST(ShellPumpTurn, AStopOrAQuitElsewhereEndsTheLoopWithoutReadingAnyQueue) {
  struct Case {
    const char* name;
    bool stop_flag;
    bool app_quit;
  };
  const Case cases[] = {{"the stop flag", true, false}, {"a quit asked on another thread", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PumpBench bench;
    auto answer = bench.ask(cmd::WindowShow{});
    ASSERT_TRUE(bench.actions.try_send(status_item::StatusAction{status_item::StatusActionCode::open_settings, {}}));
    ASSERT_TRUE(bench.events.try_send(ev::Started{"m1", "T", false}));
    if (c.stop_flag) bench.pump->stop->store(true);
    if (c.app_quit) bench.pump->context->shell.app.quit();

    bench.pump->turn();
    bench.pump->turn();
    EXPECT_EQ(bench.runtime, (std::vector<RuntimeCall>{{RUNTIME_STOP, std::nullopt}}));
    EXPECT_EQ(bench.quits, 1) << "a second turn hands on nothing more";
    EXPECT_FALSE(answer.try_recv()) << "the control request was not read";
    EXPECT_TRUE(bench.window->shown.empty()) << "the status action was not read";
    EXPECT_TRUE(std::holds_alternative<meeting_phase::Idle>(bench.pump->context->meeting));
    EXPECT_TRUE(bench.refreshed.empty());
  }
}

TEST(ShellPumpTurn, OneTurnAnswersRequestsCarriesOutChoicesAndFollowsTheRecorder) {
  PumpBench bench;
  auto mismatch = bench.ask(cmd::WindowShow{}, 4);
  auto show = bench.ask(cmd::WindowShow{});
  auto record = bench.ask(cmd::MeetingRecord{"T", false});
  using Code = status_item::StatusActionCode;
  ASSERT_TRUE(bench.actions.try_send({Code::open_meetings, {}}));
  // Gated or without a subject: nothing happens.
  ASSERT_TRUE(bench.actions.try_send({Code::copy_chapter, 0}));
  ASSERT_TRUE(bench.actions.try_send({Code::copy_recent_dictation, 1}));
  bench.pump->turn();

  EXPECT_EQ(std::get<ctl::payload::Error>(mismatch.try_recv().value().payload).code, "version-mismatch");
  EXPECT_EQ(show.try_recv().value(), done_reply("Opened the window", true));
  EXPECT_FALSE(record.try_recv()) << "it waits for the recorder";
  EXPECT_EQ(bench.recorder.size(), 1u);
  EXPECT_EQ(bench.window->shown, (std::vector<std::optional<ctl::WindowPane>>{std::nullopt, ctl::WindowPane::meetings}));
  EXPECT_FALSE(bench.pasteboard->text()) << "nothing reached the clipboard";

  ASSERT_TRUE(bench.events.try_send(ev::Started{"m1", "T", false}));
  bench.clock.advance(100ms);
  bench.pump->turn();
  EXPECT_EQ(record.try_recv().value(), done_reply("Recording “T”; `tavrin meetings stop` stops and transcribes it", true));
  EXPECT_TRUE(std::holds_alternative<meeting_phase::Recording>(bench.pump->context->meeting));
}

// During a frame only the meeting requests are carried out, in order: the first other one (a
// window hide, which the turn settles, a window show, a request of another version) stops them
// and is the next turn's first, before what came after it; nothing of the status actions or the
// recorder's events is read.
TEST(ShellPumpTurn, DuringAFrameOnlyTheMeetingRequestsAreCarriedOutInOrder) {
  PumpBench bench;
  bench.pump->context->meeting = meeting_phase::Recording{"T", {}, bench.clock.now(), "m1"};
  auto record = bench.ask(cmd::MeetingRecord{"T", false});
  auto stop = bench.ask(cmd::MeetingStop{});
  auto show = bench.ask(cmd::WindowShow{});
  auto after = bench.ask(cmd::MeetingStop{});
  ASSERT_TRUE(bench.actions.try_send({status_item::StatusActionCode::open_meetings, {}}));
  ASSERT_TRUE(bench.events.try_send(ev::Transcribing{}));

  bench.pump->serve_during_frame();
  EXPECT_EQ(record.try_recv().value(), done_reply("Already recording “T”", false));
  EXPECT_EQ(bench.recorder.size(), 1U) << "the stop went to the recorder";
  EXPECT_FALSE(show.try_recv());
  EXPECT_FALSE(after.try_recv()) << "nothing passes the request left for the turn";
  bench.pump->serve_during_frame();
  EXPECT_FALSE(after.try_recv()) << "nor at the frame's next wait";
  EXPECT_TRUE(bench.window->shown.empty());
  EXPECT_TRUE(std::holds_alternative<meeting_phase::Recording>(bench.pump->context->meeting)) << "no event was followed";

  bench.pump->turn();
  EXPECT_EQ(show.try_recv().value(), done_reply("Opened the window", true));
  EXPECT_EQ(bench.recorder.size(), 2U) << "the stop after it went to the recorder in the turn";
  EXPECT_TRUE(stop.try_recv()) << "the recorder's event, followed in the turn, answers the stop";

  // A frame presented inside the turn takes nothing of its queue: the stop after the show is
  // carried out in the turn's order, once the show has been answered.
  bench.pump->context->meeting = meeting_phase::Recording{"T", {}, bench.clock.now(), "m1"};
  std::optional<std::size_t> sent_at_show;
  bench.window->on_show = [&] {
    bench.pump->serve_during_frame();
    sent_at_show = bench.recorder.size();
  };
  auto shown = bench.ask(cmd::WindowShow{});
  auto stopped = bench.ask(cmd::MeetingStop{});
  bench.pump->turn();
  EXPECT_EQ(sent_at_show, 2U) << "the stop was not carried out inside the show";
  EXPECT_TRUE(shown.try_recv());
  EXPECT_EQ(bench.recorder.size(), 3U) << "it was, after the show";
  bench.window->on_show = nullptr;

  // Neither a window hide nor a request of another version is taken during a frame.
  for (auto [command, version] : {std::pair<ctl::ControlCommand, std::uint32_t>{cmd::WindowHide{}, 5},
                                  std::pair<ctl::ControlCommand, std::uint32_t>{cmd::MeetingStop{}, 4}}) {
    auto left = bench.ask(command, version);
    bench.pump->serve_during_frame();
    EXPECT_FALSE(left.try_recv());
    bench.pump->turn();
    EXPECT_TRUE(left.try_recv());
  }
}

TEST(ShellPumpTurn, AMeetingEventBringsTheTrayRefreshIntoTheSameTurn) {
  PumpBench bench;
  bench.pump->turn();
  ASSERT_EQ(bench.refreshed.size(), 1u) << "the first turn refreshes";
  EXPECT_EQ(bench.update_titles, (std::vector<std::string>{"Check for Updates\u2026"}));
  bench.clock.advance(100ms);
  bench.pump->turn();
  EXPECT_EQ(bench.refreshed.size(), 1u) << "at most every half second";

  ASSERT_TRUE(bench.events.try_send(ev::Started{"m1", "T", false}));
  bench.clock.advance(100ms);
  bench.pump->turn();
  ASSERT_EQ(bench.refreshed.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<meeting_phase::Recording>(bench.refreshed.back()));

  bench.clock.advance(500ms);
  bench.pump->turn();
  EXPECT_EQ(bench.refreshed.size(), 3u);
}

TEST(ShellPumpTurn, WithoutTheItemTheTrayIsLeftAloneAndItsChoicesWait) {
  PumpBench bench;
  bench.installed = false;
  bench.pump->context->shell.status->publish(RuntimeSnapshot{});
  ASSERT_TRUE(bench.actions.try_send({status_item::StatusActionCode::open_settings, {}}));
  bench.pump->turn();
  EXPECT_TRUE(bench.refreshed.empty());
  EXPECT_TRUE(bench.keys.empty());
  EXPECT_TRUE(bench.update_titles.empty());
  EXPECT_TRUE(bench.window->shown.empty());
}

TEST(ShellPumpTurn, ThePasteLastKeyFollowsTheRuntimesSettingsEverySecond) {
  PumpBench bench;
  bench.pump->turn();
  EXPECT_TRUE(bench.keys.empty()) << "before the runtime published anything the key stays";

  app_settings::AppSettings settings;
  settings.paste_last_hotkey = app_settings::Hotkey{};
  auto& chord = *settings.paste_last_hotkey;
  chord.modifiers.control = app_settings::hotkeys::ModifierSide::left;
  chord.modifiers.shift = app_settings::hotkeys::ModifierSide::left;
  chord.key = app_settings::hotkeys::HotkeyKey{9, "V"};
  RuntimeSnapshot snapshot;
  snapshot.settings = settings;
  bench.pump->context->shell.status->publish(snapshot);
  bench.clock.advance(1s);
  bench.pump->turn();
  ASSERT_EQ(bench.keys.size(), 1u);
  EXPECT_EQ(bench.keys[0], (std::pair<std::optional<std::string>, std::uint64_t>{"v", 0x60000}));
  bench.clock.advance(500ms);
  bench.pump->turn();
  EXPECT_EQ(bench.keys.size(), 1u) << "at most every second";

  snapshot.settings.paste_last_hotkey.reset();
  bench.pump->context->shell.status->publish(snapshot);
  bench.clock.advance(500ms);
  bench.pump->turn();
  ASSERT_EQ(bench.keys.size(), 2u);
  EXPECT_EQ(bench.keys[1], (std::pair<std::optional<std::string>, std::uint64_t>{std::nullopt, 0}))
      << "no shortcut takes the shown key away";
}

TEST(ShellPumpTurn, DeveloperRequestsAreAnsweredInTheTurn) {
  namespace dev = ::tavrin::control::developer;
  PumpBench bench;
  auto [requests, waiting] = base::channel<local_api::DeveloperMessage>(8);
  bench.pump->developer = std::move(waiting);
  std::vector<dev::DeveloperPane> shown;
  bench.pump->developer_host.window_open = [] { return false; };
  bench.pump->developer_host.show_pane = [&](dev::DeveloperPane pane) { shown.push_back(pane); };
  auto ask = [&](dev::DeveloperCommand command) {
    auto [reply, answer] = base::oneshot<dev::DeveloperResponse>();
    EXPECT_TRUE(requests.try_send(local_api::DeveloperMessage{std::move(command), std::move(reply)}));
    return std::move(answer);
  };
  auto status = ask(dev::command::Status{});
  auto lab = ask(dev::command::ShowPane{dev::DeveloperPane::hud_lab});
  auto history = ask(dev::command::ShowPane{dev::DeveloperPane::history});
  bench.pump->turn();

  const auto state = std::get<dev::response::State>(status.try_recv().value());
  EXPECT_FALSE(state.window_open);
  const auto refused = std::get<dev::response::Error>(lab.try_recv().value());
  EXPECT_EQ(refused.code, "pane-unavailable");
  EXPECT_EQ(refused.message, "the Kivra window has no HudLab pane");
  EXPECT_TRUE(std::holds_alternative<dev::response::Ok>(history.try_recv().value()));
  EXPECT_EQ(shown, std::vector<dev::DeveloperPane>{dev::DeveloperPane::history});
}

// The developer channel's stand-in recorder moves the phase as the recorder's events do, and the
// tray shows it in the same turn with the recording dated back as asked.
TEST(ShellPumpTurn, AStandInMeetingMovesThePhaseAndTheTrayInTheSameTurn) {
  namespace dev = ::tavrin::control::developer;
  PumpBench bench;
  auto [requests, waiting] = base::channel<local_api::DeveloperMessage>(8);
  bench.pump->developer = std::move(waiting);
  std::vector<std::pair<MeetingPhase, base::Clock::time_point>> shown;
  bench.pump->status.refresh = [&](const MeetingPhase& phase, bool, base::Clock::time_point now) {
    shown.emplace_back(phase, now);
  };
  auto play = [&](dev::command::Meeting meeting) {
    auto [reply, answer] = base::oneshot<dev::DeveloperResponse>();
    EXPECT_TRUE(requests.try_send(local_api::DeveloperMessage{std::move(meeting), std::move(reply)}));
    bench.pump->turn();
    EXPECT_TRUE(std::holds_alternative<dev::response::Ok>(answer.try_recv().value()));
  };
  bench.pump->turn();
  ASSERT_EQ(shown.size(), 1u);

  bench.clock.advance(100ms);
  play({dev::MeetingStage::recording, "T", 3'723'000, std::nullopt});
  ASSERT_EQ(shown.size(), 2u) << "the tray follows at once";
  const auto* recording = std::get_if<meeting_phase::Recording>(&shown.back().first);
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(recording->title, "T");
  EXPECT_EQ(shown.back().second - recording->started, 3'723'000ms);

  bench.clock.advance(100ms);
  const std::vector<dev::command::MeetingChapter> chapters{{"Intro", 0}, {"Plan", 65'000}};
  play({dev::MeetingStage::recording, "a_b", std::nullopt, chapters});
  ASSERT_EQ(shown.size(), 3u);
  recording = std::get_if<meeting_phase::Recording>(&shown.back().first);
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(recording->title, "a_b");
  ASSERT_EQ(recording->chapters.size(), 2u);
  EXPECT_EQ(recording->chapters[1].title, "Plan");
  EXPECT_EQ(recording->chapters[1].start_ms, 65'000u);
  EXPECT_EQ(shown.back().second - recording->started, 3'723'100ms) << "without elapsed_ms the start stays";

  bench.clock.advance(100ms);
  play({dev::MeetingStage::transcribing, "", std::nullopt, std::nullopt});
  EXPECT_TRUE(std::holds_alternative<meeting_phase::Transcribing>(shown.back().first));
  bench.clock.advance(100ms);
  play({dev::MeetingStage::idle, "", std::nullopt, std::nullopt});
  EXPECT_TRUE(std::holds_alternative<meeting_phase::Idle>(shown.back().first));
  EXPECT_EQ(shown.size(), 5u);
  EXPECT_TRUE(bench.recorder.empty()) << "the real recorder is told nothing";
}

TEST(ShellPumpTurn, TheOverlaysFollowTheCaptureSettingOnlyWhenItChanges) {
  PumpBench bench;
  kivra::overlay::OverlayHandleBase ink;
  kivra::overlay::OverlayHandleBase capsule;
  bench.pump->overlays = OverlayCaptureGroup{{ink, capsule}, false};
  bool setting = false;
  bench.pump->show_overlays_in_recordings = [&] { return setting; };
  // What a turn asked of an overlay: its capture-exclusion request, taken as its host would.
  const auto asked = [](kivra::overlay::OverlayHandleBase& h) { return h.shared()->take().capture_excluded; };
  bench.pump->turn();
  EXPECT_EQ(asked(ink), std::nullopt) << "the setting did not change";

  setting = true;
  bench.pump->turn();
  EXPECT_EQ(asked(ink), false);
  EXPECT_EQ(asked(capsule), false);

  // What someone else set in between stays until the setting changes again.
  capsule.set_capture_excluded(true);
  bench.pump->turn();
  EXPECT_EQ(asked(capsule), true);
  setting = false;
  bench.pump->turn();
  EXPECT_EQ(asked(ink), true);
  EXPECT_EQ(asked(capsule), true);
}

// The tray's owner for a test on its own main thread: nothing is posted that the test waits for.
struct QuietOwner final : status_item::StatusOwner {
  void reopen() override {}
  void run_on_main(std::function<void()>) override {}
  void wake_main_loop() override {}
  std::shared_ptr<history::History> dictation_history() override { return nullptr; }
};

// The recorder's low-disk figure reaches the tray's menu, as a tray host reads it, through the
// refresh the pump runs; the row goes again when the disk recovers.
// A turn makes the update check that is due: the first of the process, then on the dev channel
// one a minute.
TEST(ShellPumpTurn, ATurnMakesTheUpdateCheckThatIsDue) {
  PumpBench bench;
  auto now = updater::Updater::Clock::time_point{} + 1000s;
  auto running = std::make_shared<updater::Updater>("dev", updater::open_download, [&] { return now; });
  bench.pump->context->updater = [running] { return running; };
  bench.pump->turn();
  EXPECT_TRUE(running->wait(0ms).check);
  running->set_state(updater::state::Current{});
  now += 30s;
  bench.pump->turn();
  EXPECT_FALSE(running->wait(0ms).check);
  now += 30s;
  bench.pump->turn();
  EXPECT_TRUE(running->wait(0ms).check);
}

TEST(ShellPumpTray, TheLowDiskRowFollowsTheRecordersFigure) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::UiLanguageGuard language;
  desktop::i18n::set_language("en");
  support::DbusDaemon daemon;
  support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  support::FakeStatusWatcher watcher(daemon.address());
  status_item::StatusItemSetup setup;
  setup.owner = std::make_shared<QuietOwner>();
  setup.update_title = status_item::update_row_title({});
  auto relay = status_item::install_status_item(setup);
  ASSERT_TRUE(relay) << relay.error().alternate();
  support::TrayHost host(daemon.address(), "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1");
  const auto ops = installed_status_item_ops();
  const auto start = base::Clock::time_point{} + 1h;
  const MeetingPhase recording = meeting_phase::Recording{"Standup", {}, start};
  const auto low_row = [&] { return host.layout().second.children.at(1); };

  meeting::low_disk_free_bytes.store(1'500'000'000);
  ops.refresh(recording, true, start + 1s);
  host.signals(support::kReadyWait);
  EXPECT_EQ(low_row()["visible"], "true");
  EXPECT_EQ(low_row()["label"], "Low disk space: 1.5 GB left. Recording stops at 500 MB.");

  meeting::low_disk_free_bytes.store(0);
  ops.refresh(recording, true, start + 2s);
  host.signals(support::kReadyWait);
  EXPECT_EQ(low_row()["visible"], "false");
  status_item::drop_menu();
}

TEST(ShellPumpTick, TheTimerFollowsTheFastPumpFlagAndWhatIsUnderWay) {
  PumpBench bench;
  int wakes = 0;
  install_main_loop_wake([&] { ++wakes; });
  WAKE_PENDING.store(false);
  std::vector<std::chrono::milliseconds> periods;
  PumpTicker ticker{.pump = bench.pump,
                    .reschedule = [&](std::chrono::milliseconds every) { periods.push_back(every); },
                    .fast_pump = std::make_shared<std::atomic<bool>>(false)};
  // Nothing under way: the senders wake the loop, the timer only turns once a second.
  ticker.tick();
  ticker.tick();
  EXPECT_EQ(periods, (std::vector<std::chrono::milliseconds>{1000ms}));

  ticker.fast_pump->store(true);
  ticker.tick();
  ticker.tick();
  EXPECT_EQ(periods, (std::vector<std::chrono::milliseconds>{1000ms, 16ms}));
  EXPECT_TRUE(FAST_PUMP.load());
  wake_main_loop();
  EXPECT_EQ(wakes, 0) << "a fast pump needs no wakes";

  ticker.fast_pump->store(false);
  ticker.tick();
  EXPECT_EQ(periods, (std::vector<std::chrono::milliseconds>{1000ms, 16ms, 1000ms}));
  EXPECT_FALSE(FAST_PUMP.load());
  EXPECT_EQ(wakes, 1) << "one wake catches what the senders left while it ran fast";

  // A meeting under way keeps the tray's clock to 250 ms turns until it is over.
  bench.pump->context->meeting = meeting_phase::Transcribing{};
  ticker.tick();
  bench.pump->context->meeting = meeting_phase::Idle{};
  ticker.tick();
  ticker.keyboard_language = true;  // the layout has no event to wake the loop
  ticker.tick();
  EXPECT_EQ(periods, (std::vector<std::chrono::milliseconds>{1000ms, 16ms, 1000ms, 250ms, 1000ms, 250ms}));

  ticker.woken();
  EXPECT_FALSE(WAKE_PENDING.load()) << "the wake handler clears the pending wake first";
  install_main_loop_wake(nullptr);
  WAKE_PENDING.store(false);
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup
