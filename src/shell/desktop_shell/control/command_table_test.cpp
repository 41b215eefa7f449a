#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop_shell/control/control.hpp"
#include "paste/fake_pasteboard.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::inline control {
namespace {

using namespace std::chrono_literals;
namespace ctl = ::tavrin::control;
namespace cmd = ctl::command;
namespace ev = meeting::event;
namespace mc = meeting::command;

meeting::MeetingEvent finished(std::string id) {
  meeting::MeetingManifest manifest;
  manifest.id = std::move(id);
  return ev::Finished{std::move(manifest)};
}

// The main window as commands see it, recording what they asked.
struct FakeWindow final : AppWindow {
  bool open = false;
  std::vector<std::optional<ctl::WindowPane>> shown;
  std::vector<std::string> messages;
  std::vector<std::string> stories;
  bool has_playground = true;
  int quits = 0;
  int update_marks = 0;
  std::optional<std::expected<void, std::string>> onboarding;  // none: never answers

  void show_pane(std::optional<ctl::WindowPane> pane) override {
    open = true;
    shown.push_back(pane);
  }
  bool visible() const override { return open; }
  bool hide() override { return std::exchange(open, false); }
  PlaygroundOpened open_playground(const PlaygroundRequest& request) override {
    if (!has_playground) {
      return std::unexpected(
          PlaygroundRefusal{"unsupported", std::string(desktop::i18n::translate("this build of Tavrin has no playground"))});
    }
    open = true;
    stories.push_back(request.story + "/" + request.variant.value_or("") + (request.play ? "/play" : ""));
    if (request.story == "nope") return std::unexpected(PlaygroundRefusal{"not-found", "no story \"nope\" in the playground"});
    return "Window/" + request.story;
  }
  void open_story_window(const PlaygroundRequest& request) override {
    open = true;
    stories.push_back(request.story + "/" + request.variant.value_or("") + (request.play ? "/play" : ""));
  }
  void show_message(std::string, std::string text) override { messages.push_back(std::move(text)); }
  void mark_update_check_requested() override { ++update_marks; }
  void quit() override { ++quits; }
  std::optional<std::expected<void, std::string>> open_onboarding(std::chrono::milliseconds) override {
    return onboarding;
  }
};

struct FakePicker final : ScreenshotPicker {
  bool is_open = false;
  int shows = 0;
  bool open() override {
    if (is_open) return false;
    is_open = true;
    ++shows;
    return true;
  }
};

// A shell context over fakes: the recorder, the runtime, the window, a scratch settings file
// and history, a manual clock, and worker threads that run at once on the test's thread (or
// refuse to start).
struct Shell {
  support::UiLanguageGuard language;
  support::TempDir folder;
  base::ManualClock clock;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
  std::shared_ptr<paste::FakePasteboard> pasteboard = std::make_shared<paste::FakePasteboard>();
  std::vector<meeting::MeetingCommand> recorder;
  bool recorder_gone = false;
  std::vector<RuntimeCall> runtime;
  std::set<labs::LabsFeature> labs_on;
  bool meetings_on = true;
  bool threads_start = true;
  std::optional<CommandContext> context;

  explicit Shell(policy::PolicyFlags flags = {}) {
    ShellHandle handle;
    handle.settings.path = folder / "settings.json";
    handle.settings.flags = flags;
    handle.settings.offering = {.macos = false, .development = false, .replay = false, .linux_ = true};
    context.emplace(CommandContext{.shell = std::move(handle)});
    auto& c = *context;
    c.window = window;
    c.clock = &clock;
    c.picker = picker;
    c.runtime = [this](RuntimeCall call) -> base::Result<void> {
      runtime.push_back(std::move(call));
      return {};
    };
    c.meetings = [this](meeting::MeetingCommand command) -> base::Result<void> {
      if (recorder_gone) return std::unexpected(base::Report("sending on a closed channel"));
      recorder.push_back(std::move(command));
      return {};
    };
    c.meetings_enabled = [this] { return meetings_on; };
    c.labs_enabled = [this](labs::LabsFeature feature) { return labs_on.contains(feature); };
    c.updater = [] { return std::shared_ptr<updater::Updater>(); };
    c.clipboard = [this] { return std::static_pointer_cast<paste::Pasteboard>(pasteboard); };
    c.signed_in = [] { return false; };
    c.start_thread = [this](std::move_only_function<void()> body) {
      if (!threads_start) {
        BASE_ERROR("tavrin::macos_kivra::control", "could not start a control thread", {"error", "no threads"});
        return false;
      }
      body();
      return true;
    };
  }
  ~Shell() { app_settings::apply(app_settings::AppSettings{}, {}); }

  CommandContext& ctx() { return *context; }

  // Runs one request; the reply, or none when none has arrived (yet).
  std::optional<ctl::ControlResponse> run(ctl::ControlCommand command, std::uint32_t version = 5) {
    auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
    execute_request(ctx(), ctl::ControlRequest{version, std::move(command)}, std::move(reply));
    if (!ctx().pending_meeting_replies.empty()) {
      pending.push_back(std::move(answer));
      return std::nullopt;
    }
    auto got = answer.try_recv();
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  std::vector<base::OneshotReceiver<ctl::ControlResponse>> pending;

  void save(const app_settings::AppSettings& settings) {
    ASSERT_TRUE(app_settings::persistence::save_settings(settings, ctx().shell.settings.path, {}));
  }
  app_settings::AppSettings stored() {
    return app_settings::persistence::read_settings(ctx().shell.settings.path, {}).value();
  }
};

ctl::ControlResponse done(std::string message, bool changed) {
  return ctl::ControlResponse{5, ctl::payload::Done{std::move(message), changed}};
}
ctl::ControlResponse failure(std::string code, std::string message) {
  return ctl::error_reply(std::move(code), std::move(message));
}

std::string code_of(const std::optional<ctl::ControlResponse>& reply) {
  if (!reply) return "(no reply)";
  const auto* error = std::get_if<ctl::payload::Error>(&reply->payload);
  return error ? error->code : "(not an error)";
}

TEST(CommandTable, WrongVersionsRunNothing) {
  for (std::uint32_t version : {4u, 6u}) {
    Shell shell;
    EXPECT_EQ(shell.run(cmd::WindowShow{}, version), ctl::version_mismatch_reply(version));
    EXPECT_TRUE(shell.window->shown.empty());
  }
  Shell shell;
  EXPECT_EQ(shell.run(cmd::Quit{}, 4),
            failure("version-mismatch", "this tavrin speaks control version 4, but the running Tavrin speaks 5; use the "
                                        "tavrin inside the running app or restart Tavrin"));
}

// Every command of the table answers from the app, none as missing from it.
TEST(CommandTable, NoCommandIsRefusedAsMissingFromTheApp) {
  const std::vector<ctl::ControlCommand> commands = {
      cmd::Screenshot{}, cmd::MeetingRecord{}, cmd::MeetingStop{}, cmd::MeetingCopyLast{}, cmd::SettingsGet{},
      cmd::WindowShow{}, cmd::WindowHide{}, cmd::OnboardingReset{}, cmd::WindowStory{"s", {}, false},
      cmd::HistoryClear{}, cmd::CheckForUpdates{}, cmd::LaunchAtLogin{}, cmd::VocabularyList{},
      cmd::ReplacementsList{}, cmd::MarvexCaptureList{}};
  for (const auto& command : commands) {
    Shell shell;
    shell.ctx().launch_at_login = [](desktop::login_item::Command) -> ctl::ControlPayload {
      return ctl::payload::Done{"Launch at login is off", false};
    };
    const auto reply = shell.run(command);
    if (!reply) continue;  // waiting for the recorder
    if (const auto* error = std::get_if<ctl::payload::Error>(&reply->payload)) {
      EXPECT_EQ(error->message.find("needs parts of the desktop app"), std::string::npos) << error->message;
    }
  }
}

TEST(CommandTable, WindowCommands) {
  struct Case {
    const char* name;
    ctl::ControlCommand command;
    bool playground;
    ctl::ControlResponse reply;
    std::vector<std::optional<ctl::WindowPane>> shown;
    std::vector<std::string> stories;
    bool built = true;  // whether the build has the playground
  };
  const Case cases[] = {
      {"hide with no window", cmd::WindowHide{}, false, done("The window isn't open", false), {}, {}},
      {"show the default pane", cmd::WindowShow{}, false, done("Opened the window", true), {std::nullopt}, {}},
      {"show a pane", cmd::WindowShow{ctl::WindowPane::history}, false, done("Opened the window", true),
       {ctl::WindowPane::history}, {}},
      {"story with the playground on", cmd::WindowStory{"x", "y", true}, true,
       done("Opened the playground at Window/x, variant y, and played it", true), {}, {"x/y/play"}},
      {"a story the window's playground has not", cmd::WindowStory{"nope", std::nullopt, false}, true,
       failure("not-found", "no story \"nope\" in the playground"), {}, {"nope/"}},
      {"story without a variant", cmd::WindowStory{"x", std::nullopt, false}, true,
       done("Opened the playground at Window/x", true), {}, {"x/"}},
      {"story with the playground off", cmd::WindowStory{"x", "y", true}, false,
       failure("feature-off", "the playground is in Labs; turn it on with `tavrin labs on playground` and restart "
                              "Tavrin; opened the window"),
       {}, {"x/y/play"}},
      // A build without the playground says so whatever Labs says, and opens nothing.
      {"story in a build without the playground", cmd::WindowStory{"x", "y", true}, true,
       failure("unsupported", "this build of Tavrin has no playground"), {}, {}, false},
      // With Labs off the window opens for the story in any build, and its update says why.
      {"story without the playground, Labs off", cmd::WindowStory{"x", std::nullopt, false}, false,
       failure("feature-off", "the playground is in Labs; turn it on with `tavrin labs on playground` and restart "
                              "Tavrin; opened the window"),
       {}, {"x/"}, false},
  };
  for (const auto& c : cases) {
    Shell shell;
    shell.window->has_playground = c.built;
    if (c.playground) shell.labs_on.insert(labs::LabsFeature::playground);
    EXPECT_EQ(shell.run(c.command), c.reply) << c.name;
    EXPECT_EQ(shell.window->shown, c.shown) << c.name;
    EXPECT_EQ(shell.window->stories, c.stories) << c.name;
  }
  Shell shell;
  shell.run(cmd::WindowShow{});
  EXPECT_EQ(shell.run(cmd::WindowHide{}), done("Closed the window", true));
  // The refusal is in the interface language.
  shell.window->has_playground = false;
  shell.labs_on.insert(labs::LabsFeature::playground);
  for (const auto& [code, text] : {std::pair{"et", "selles Tavrini versioonis pole mänguväljakut"},
                                   std::pair{"ru", "в этой сборке Tavrin нет песочницы"}}) {
    desktop::i18n::set_language(code);
    EXPECT_EQ(shell.run(cmd::WindowStory{"x", std::nullopt, false}), failure("unsupported", text)) << code;
  }
}

TEST(CommandTable, CopyAndUpdatesWithoutTheirSubjects) {
  Shell shell;
  const auto copied = shell.run(cmd::MeetingCopyLast{});
  ASSERT_EQ(code_of(copied), "failed");
  EXPECT_TRUE(std::get<ctl::payload::Error>(copied->payload).message.starts_with("couldn't copy it: "));
  shell.ctx().last_meeting_markdown = [] { return base::Result<std::string>("# Standup"); };
  EXPECT_EQ(shell.run(cmd::MeetingCopyLast{}), done("Copied the last meeting transcript", true));
  EXPECT_EQ(shell.pasteboard->text(), "# Standup");

  EXPECT_EQ(shell.run(cmd::CheckForUpdates{}), failure("unavailable", "this Tavrin build doesn't update itself"));
  shell.ctx().updates_managed = true;
  EXPECT_EQ(shell.run(cmd::CheckForUpdates{}), failure("unsupported", "updates are managed by your organization"));
}

TEST(MeetingCommands, ByPhase) {
  struct Case {
    const char* name;
    MeetingPhase phase;
    ctl::ControlCommand command;
    std::optional<ctl::ControlResponse> reply;  // none: waits for the recorder
    std::vector<meeting::MeetingCommand> sent;
  };
  const Case cases[] = {
      {"stop while idle", meeting_phase::Idle{}, cmd::MeetingStop{}, done("No meeting is recording", false), {}},
      {"a blank title", meeting_phase::Idle{}, cmd::MeetingRecord{"   ", false}, std::nullopt,
       {mc::Start{std::nullopt}}},
      {"a title goes unchanged", meeting_phase::Idle{}, cmd::MeetingRecord{" T ", false}, std::nullopt,
       {mc::Start{" T "}}},
      {"in person", meeting_phase::Idle{}, cmd::MeetingRecord{std::nullopt, true}, std::nullopt,
       {mc::StartInPerson{std::nullopt}}},
      {"record while starting", meeting_phase::Starting{}, cmd::MeetingRecord{},
       done("A meeting recording is already starting", false), {}},
      {"stop while starting", meeting_phase::Starting{}, cmd::MeetingStop{}, std::nullopt, {mc::Stop{}}},
      {"record while recording", meeting_phase::Recording{"Standup", {}, {}}, cmd::MeetingRecord{},
       done("Already recording “Standup”", false), {}},
      {"record while transcribing", meeting_phase::Transcribing{}, cmd::MeetingRecord{},
       failure("busy", "the last meeting is still transcribing; try again when it finishes"), {}},
      {"stop while transcribing", meeting_phase::Transcribing{}, cmd::MeetingStop{},
       done("The meeting is already transcribing", false), {}},
  };
  for (const auto& c : cases) {
    Shell shell;
    shell.ctx().meeting = c.phase;
    EXPECT_EQ(shell.run(c.command), c.reply) << c.name;
    EXPECT_EQ(shell.recorder, c.sent) << c.name;
    EXPECT_EQ(shell.ctx().pending_meeting_replies.size(), c.reply ? 0u : 1u) << c.name;
    EXPECT_EQ(shell.ctx().meeting, c.phase) << c.name << ": a command never moves the phase";
  }
}

TEST(MeetingCommands, SwitchedOffOrRecorderGone) {
  Shell off;
  off.meetings_on = false;
  EXPECT_EQ(off.run(cmd::MeetingRecord{}),
            failure("feature-off", "Meetings are off; turn them on with `tavrin settings set meetings.enabled on`"));
  Shell managed(policy::DISABLE_MEETINGS);
  managed.meetings_on = false;
  EXPECT_EQ(managed.run(cmd::MeetingStop{}), failure("feature-off", "Meetings are managed by your organization"));
  Shell gone;
  gone.recorder_gone = true;
  EXPECT_EQ(gone.run(cmd::MeetingRecord{}),
            failure("unavailable", "could not reach the meeting recorder: sending on a closed channel"));
  EXPECT_TRUE(gone.ctx().pending_meeting_replies.empty());
}

TEST(MeetingCommands, PendingRepliesFollowTheRecorder) {
  const auto recording = done("Recording “T”; `tavrin meetings stop` stops and transcribes it", true);
  const auto starting = done("Tavrin is starting the recording; `tavrin status` shows when it's recording", true);
  const auto stopped = done("Stopped recording; transcribing the meeting", true);
  const auto asked = done("Asked the meeting to stop; `tavrin status` shows when it's transcribing", true);
  struct Case {
    const char* name;
    ctl::ControlCommand command;
    std::optional<meeting::MeetingEvent> event;  // none: only the clock moves
    std::chrono::milliseconds later;
    std::optional<ctl::ControlResponse> reply;
  };
  const Case cases[] = {
      {"started", cmd::MeetingRecord{"T", false}, ev::Started{"m1", "T", false}, 0ms, recording},
      {"a start waits past a transcribing event", cmd::MeetingRecord{}, ev::Transcribing{}, 0ms, std::nullopt},
      {"no event before the deadline", cmd::MeetingRecord{}, std::nullopt, 7999ms, std::nullopt},
      {"no event by the deadline", cmd::MeetingRecord{}, std::nullopt, 8000ms, starting},
      {"a stop on transcribing", cmd::MeetingStop{}, ev::Transcribing{}, 0ms, stopped},
      {"a stop on finished", cmd::MeetingStop{}, finished("m1"), 0ms, stopped},
      {"a stop waits past started", cmd::MeetingStop{}, ev::Started{"m1", "T", false}, 0ms, std::nullopt},
      {"a stop by the deadline", cmd::MeetingStop{}, std::nullopt, 8000ms, asked},
      {"failed", cmd::MeetingRecord{}, ev::Failed{"T", "E"}, 0ms, failure("failed", "T: E")},
  };
  for (const auto& c : cases) {
    Shell shell;
    if (std::holds_alternative<cmd::MeetingStop>(c.command)) shell.ctx().meeting = meeting_phase::Starting{};
    ASSERT_FALSE(shell.run(c.command)) << c.name;
    shell.clock.advance(c.later);
    resolve_meeting_replies(shell.ctx(), c.event ? &*c.event : nullptr);
    auto got = shell.pending.front().try_recv();
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.reply) << c.name;
    EXPECT_EQ(shell.ctx().pending_meeting_replies.size(), c.reply ? 0u : 1u) << c.name;
  }
}

TEST(MeetingCommands, AFailureAnswersEveryWaiterAndReturnsToIdle) {
  Shell shell;
  ASSERT_FALSE(shell.run(cmd::MeetingRecord{}));
  shell.ctx().meeting = meeting_phase::Starting{};
  ASSERT_FALSE(shell.run(cmd::MeetingStop{}));
  base::log::Capture log;
  const meeting::MeetingEvent failed = ev::Failed{"T", "E"};
  resolve_meeting_replies(shell.ctx(), &failed);
  apply_meeting_event(shell.ctx(), failed);
  for (auto& answer : shell.pending) EXPECT_EQ(answer.try_recv().value(), failure("failed", "T: E"));
  EXPECT_EQ(shell.ctx().meeting, MeetingPhase(meeting_phase::Idle{}));
  EXPECT_EQ(shell.window->messages, std::vector<std::string>{"T: E"});
  EXPECT_EQ(shell.window->shown, (std::vector<std::optional<ctl::WindowPane>>{ctl::WindowPane::meetings}));
  EXPECT_EQ(log.find("meeting failed").size(), 1u);
}

TEST(MeetingPhaseEvents, FollowTheRecorder) {
  Shell shell;
  const std::vector<meeting::Chapter> chapters{{"Intro", 0}};
  apply_meeting_event(shell.ctx(), ev::TitleChanged{"ignored while idle"});
  EXPECT_EQ(shell.ctx().meeting, MeetingPhase(meeting_phase::Idle{}));
  apply_meeting_event(shell.ctx(), ev::Starting{});
  EXPECT_EQ(meeting_report(shell.ctx().meeting, shell.clock.now()).state, "starting");
  apply_meeting_event(shell.ctx(), ev::Started{"m1", "Standup", false});
  shell.clock.advance(62s + 900ms);
  apply_meeting_event(shell.ctx(), ev::TitleChanged{"Weekly"});
  apply_meeting_event(shell.ctx(), ev::ChaptersChanged{chapters});
  apply_meeting_event(shell.ctx(), ev::CallEnded{"zoom", true});
  const auto report = meeting_report(shell.ctx().meeting, shell.clock.now());
  EXPECT_EQ(report, (ctl::MeetingReport{"recording", "Weekly", 62}));
  EXPECT_EQ(std::get<meeting_phase::Recording>(shell.ctx().meeting).chapters, chapters);
  apply_meeting_event(shell.ctx(), ev::Transcribing{});
  EXPECT_EQ(meeting_report(shell.ctx().meeting, shell.clock.now()), (ctl::MeetingReport{"transcribing", {}, {}}));
  apply_meeting_event(shell.ctx(), finished("m1"));
  EXPECT_EQ(shell.ctx().meeting, MeetingPhase(meeting_phase::Idle{}));
}

// Status answered beside the main thread sees the phase the main thread last followed, and only
// status is answered there.
TEST(MeetingPhaseEvents, StatusBesideTheMainThreadSeesThePublishedPhase) {
  Shell shell;
  auto board = std::make_shared<MeetingPhaseBoard>();
  shell.ctx().meeting_board = board;
  shell.ctx().shell.status->publish(RuntimeSnapshot{});
  const auto here = status_here(shell.ctx().shell, board);
  EXPECT_FALSE(here(ctl::ControlRequest{5, cmd::Quit{}}));
  EXPECT_FALSE(here(ctl::ControlRequest{4, cmd::Status{}}));
  const auto meeting_of = [&] {
    const auto reply = here(ctl::ControlRequest{5, cmd::Status{}});
    const auto* report = reply ? std::get_if<ctl::StatusReport>(&reply->payload) : nullptr;
    return report ? report->meeting : ctl::MeetingReport{"no status report: " + code_of(reply), {}, {}};
  };
  EXPECT_EQ(meeting_of(), ctl::MeetingReport{});
  apply_meeting_event(shell.ctx(), ev::Started{"m1", "Standup", false});
  shell.clock.advance(62s);
  EXPECT_EQ(meeting_of(), (ctl::MeetingReport{"recording", "Standup", 62}));
  apply_meeting_event(shell.ctx(), finished("m1"));
  EXPECT_EQ(meeting_of(), ctl::MeetingReport{});
}

TEST(SettingsCommands, ThroughTheTable) {
  struct Case {
    const char* name;
    policy::PolicyFlags flags;
    ctl::ControlCommand command;
    ctl::ControlResponse reply;
  };
  const Case cases[] = {
      {"dev-only Labs", {}, cmd::SettingsSet{"labs.playground", "on"},
       failure("unsupported", "`labs.playground` belongs to a Labs feature that only dev builds have")},
      {"a Labs feature this OS lacks", {}, cmd::SettingsSet{"capture.replay_hotkey", "F9"},
       failure("unsupported", "`capture.replay_hotkey` belongs to a Labs feature this OS doesn't have")},
      {"Labs managed", policy::DISABLE_LABS, cmd::SettingsSet{"labs.copy_only", "on"},
       failure("managed", "`labs.copy_only` can't be changed: Labs features are managed by your organization")},
      {"meetings managed", policy::DISABLE_MEETINGS, cmd::SettingsSet{"meetings.enabled", "on"},
       failure("managed", "`meetings.enabled` can't be changed: Meetings are managed by your organization")},
      {"apply nothing", {}, cmd::SettingsApply{}, done("Every setting already has its value", false)},
      {"a replaced key", {}, cmd::SettingsGet{"meetings.summarize_with_rozodedu"},
       failure("unknown-setting",
               "`meetings.summarize_with_rozodedu` was replaced: use `tavrin settings set meetings.summaries agent`")},
      {"model-use signed out", {}, cmd::ModelUse{"tavrin", std::nullopt},
       failure("not-installed", "Tavrin isn't signed in; sign in from Tavrin's Settings first")},
  };
  for (const auto& c : cases) {
    Shell shell(c.flags);
    shell.save(app_settings::AppSettings{});
    EXPECT_EQ(shell.run(c.command), c.reply) << c.name;
    EXPECT_TRUE(shell.runtime.empty()) << c.name;
  }
}

TEST(SettingsCommands, AnUnchangedValueSavesAndReloadsNothing) {
  Shell shell;
  auto settings = app_settings::AppSettings{};
  settings.sound_effects = false;
  shell.save(settings);
  const auto first = shell.run(cmd::SettingsSet{"sound_effects", "on"});
  ASSERT_EQ(code_of(first), "(not an error)");
  EXPECT_TRUE(std::get<ctl::payload::Done>(first->payload).changed);
  EXPECT_EQ(shell.runtime, (std::vector<RuntimeCall>{{RUNTIME_RELOAD_SETTINGS, std::nullopt}}));
  const auto path = shell.ctx().shell.settings.path;
  const auto bytes = support::read_file(path);
  struct stat before {};
  ::stat(path.c_str(), &before);
  EXPECT_EQ(shell.run(cmd::SettingsSet{"sound_effects", "on"}), done("sound_effects is already on", false));
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(support::read_file(path), bytes);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(shell.runtime.size(), 1u);
}

TEST(SettingsCommands, ModelUseSignedInSelectsTheLanguageAndWaits) {
  Shell shell;
  shell.save(app_settings::AppSettings{});
  shell.ctx().signed_in = [] { return true; };
  shell.ctx().shell.status->publish(RuntimeSnapshot{});
  const auto reply = shell.run(cmd::ModelUse{"tavrin", "et"});
  EXPECT_EQ(shell.runtime, (std::vector<RuntimeCall>{{RUNTIME_SELECT_LANGUAGE, "et"}}));
  ASSERT_TRUE(reply);  // the settings hold "et" already: answered at once by the switch's wait
  EXPECT_EQ(code_of(reply), "(not an error)");
  EXPECT_EQ(code_of(shell.run(cmd::ModelUse{"whisper", std::nullopt})), "unknown-model");
}

TEST(SettingsEffects, TheDockIconFollowsOnlyAHiddenWindow) {
  struct Case {
    const char* name;
    bool visible;
    bool installed;
    bool show_dock_icon;
    std::vector<bool> applied;
  };
  const Case cases[] = {
      {"window visible", true, true, false, {}},
      {"hidden, tray, icon off", false, true, false, {false}},
      {"hidden, tray, icon on", false, true, true, {true}},
      {"hidden, no tray: always shown", false, false, false, {true}},
  };
  for (const auto& c : cases) {
    std::vector<bool> applied;
    auto effects = settings_effects(nullptr, DockRule{[&] { return c.visible; }, [&] { return c.installed; },
                                                      [&](bool show) { applied.push_back(show); }});
    app_settings::AppSettings settings;
    settings.show_dock_icon = c.show_dock_icon;
    effects(ctl::settings::SettingEffect::dock_icon, settings);
    EXPECT_EQ(applied, c.applied) << c.name;
  }
}

TEST(SettingsEffects, ANewUpdateChannelReachesTheUpdaterWhichChecksNow) {
  auto running = std::make_shared<updater::Updater>("stable", [](std::string_view) { return base::Result<void>(); });
  updater::set_shared(running);
  app_settings::AppSettings settings;
  settings.updates.channel = app_settings::UpdateChannel::dev;
  settings_effects(nullptr, {})(ctl::settings::SettingEffect::update_channel, settings);
  updater::set_shared(nullptr);
  EXPECT_EQ(running->channel(), "dev");
  EXPECT_TRUE(running->wait(0ms).check);
}

TEST(HistoryCommands, Clear) {
  struct Case {
    const char* name;
    bool open;
    int entries;
    ctl::ControlResponse reply;
  };
  const Case cases[] = {
      {"no history", false, 0, failure("unavailable", "history couldn't be opened")},
      {"empty", true, 0, done("History is already empty", false)},
      {"one", true, 1, done("Cleared 1 dictation", true)},
      {"two", true, 2, done("Cleared 2 dictations", true)},
  };
  for (const auto& c : cases) {
    Shell shell;
    const auto document = shell.folder / "history.json";
    if (c.open) {
      shell.ctx().history = history::History::open_at(document, app_settings::HistoryRetention::forever);
      for (int i = 0; i < c.entries; ++i) {
        history::NewHistoryEntry entry;
        entry.raw_text = entry.final_text = "a";
        ASSERT_TRUE(shell.ctx().history->record(std::move(entry)));
      }
    }
    const bool existed = std::filesystem::exists(document);
    EXPECT_EQ(shell.run(cmd::HistoryClear{}), c.reply) << c.name;
    if (c.entries == 0) {
      EXPECT_EQ(std::filesystem::exists(document), existed) << c.name << ": nothing written";
    }
    if (c.open) {
      EXPECT_EQ(shell.ctx().history->len(), 0u) << c.name;
    }
  }
}

TEST(WordLists, ReplacementsInSequence) {
  Shell shell;
  shell.save(app_settings::AppSettings{});
  struct Step {
    ctl::ControlCommand command;
    ctl::ControlResponse reply;
    bool reloads;
  };
  const Step steps[] = {
      {cmd::ReplacementsAdd{"  teh ", "the"}, done("Added “teh” → “the”", true), true},
      {cmd::ReplacementsAdd{"teh", "the"}, done("“teh” already pastes “the”", false), false},
      {cmd::ReplacementsAdd{"TEH", "then"}, done("“TEH” now pastes “then”", true), true},
      {cmd::ReplacementsRemove{" x "}, done("“x” isn't in Replace words", false), false},
      {cmd::ReplacementsAdd{"  ", "y"}, failure("invalid-value", "say what Tavrin hears: the phrase can't be empty"),
       false},
      {cmd::ReplacementsRemove{"Teh"}, done("Removed “Teh”", true), true},
  };
  for (const auto& step : steps) {
    const auto reloads = shell.runtime.size();
    const auto bytes = support::read_file(shell.ctx().shell.settings.path);
    EXPECT_EQ(shell.run(step.command), step.reply);
    EXPECT_EQ(shell.runtime.size(), reloads + (step.reloads ? 1 : 0));
    if (!step.reloads) {
      EXPECT_EQ(support::read_file(shell.ctx().shell.settings.path), bytes) << "nothing written";
    }
  }
  EXPECT_TRUE(shell.stored().replacements.empty());
  std::vector<app_settings::TextReplacement> list;
  EXPECT_EQ(edit_replacements(list, cmd::VocabularyList{}).error(),
            (ctl::payload::Error{"internal", "not a Replace words edit"}));
}

TEST(WordLists, VocabularyEditsAreSavedAndListed) {
  Shell shell;
  shell.save(app_settings::AppSettings{});
  EXPECT_EQ(shell.run(cmd::VocabularyAdd{"  Kubernetes ", {}}), done("Added “Kubernetes”", true));
  EXPECT_EQ(shell.run(cmd::VocabularyList{}),
            (ctl::ControlResponse{5, ctl::payload::Vocabulary{{{"Kubernetes", {}}}}}));
  EXPECT_EQ(shell.runtime.size(), 1u);
  EXPECT_EQ(shell.run(cmd::VocabularyRemove{"kubernetes"}).has_value(), true);
  EXPECT_TRUE(shell.stored().vocabulary.empty());
}

// Word-list edits from two control threads at once, as the relay's workers and the window's
// saves can come: each load, change and save holds the settings write lock, so none is lost.
TEST(WordLists, EditsFromTwoThreadsAtOnceKeepEveryTerm) {
  Shell shell;
  shell.save(app_settings::AppSettings{});
  auto edit = [&](const std::string& prefix) {
    Shell other;
    other.ctx().shell.settings.path = shell.ctx().shell.settings.path;
    for (int i = 0; i < 20; ++i) {
      auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
      auto outcome = execute_command(other.ctx(), cmd::VocabularyAdd{prefix + std::to_string(i), {}}, reply);
      ASSERT_TRUE(outcome);
      EXPECT_EQ(std::get<ctl::payload::Done>(outcome->payload).changed, true);
    }
  };
  std::thread first(edit, "alpha");
  std::thread second(edit, "beta");
  first.join();
  second.join();
  EXPECT_EQ(shell.stored().vocabulary.size(), 40u);
}

// The relay answers what needs no main thread itself, from the published services: settings,
// word lists and window show never reach the pump; meeting stop and window hide do.
TEST(ControlRelay, AnswersEveryCommandButMeetingRecordAndStopAndWindowHideWithoutThePump) {
  Shell shell;
  shell.save(app_settings::AppSettings{});
  RelayServices services;
  services.publish(shell.ctx());
  auto [input_tx, input_rx] = base::unbounded_channel<local_api::ControlMessage>();
  auto [pump_tx, pump_rx] = base::unbounded_channel<local_api::ControlMessage>();
  const std::vector<ctl::ControlCommand> commands{cmd::SettingsSet{"sound_effects", "off"},
                                                  cmd::SettingsGet{"sound_effects"},
                                                  cmd::VocabularyAdd{"Kivra", {}},
                                                  cmd::WindowShow{ctl::WindowPane::meetings},
                                                  cmd::MeetingStop{},
                                                  cmd::HistoryClear{},
                                                  cmd::WindowHide{}};
  std::vector<base::OneshotReceiver<ctl::ControlResponse>> answers;
  for (const auto& command : commands) {
    auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
    answers.push_back(std::move(answer));
    ASSERT_TRUE(input_tx.send(local_api::ControlMessage{ctl::ControlRequest{5, command}, std::move(reply)}));
  }
  { auto closing = std::move(input_tx); }
  int wakes = 0;
  relay_control(input_rx, listener_route(shell.ctx()), pump_tx, [&] { ++wakes; }, {}, &services);

  EXPECT_EQ(answers[0].try_recv(), done("Set sound_effects", true));
  EXPECT_FALSE(shell.stored().sound_effects);
  ASSERT_TRUE(answers[1].try_recv());
  EXPECT_EQ(answers[2].try_recv(), done("Added “Kivra”", true));
  EXPECT_EQ(answers[3].try_recv(), done("Opened the window", true));
  EXPECT_EQ(shell.window->shown, (std::vector<std::optional<ctl::WindowPane>>{ctl::WindowPane::meetings}));
  EXPECT_FALSE(answers[4].try_recv());
  auto cleared = answers[5].try_recv();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(code_of(*cleared), "unavailable");  // the fake shell keeps no history
  EXPECT_FALSE(answers[6].try_recv());
  auto passed = pump_rx.try_recv();
  ASSERT_TRUE(passed);
  EXPECT_TRUE(std::holds_alternative<cmd::MeetingStop>(passed->first.command));
  passed = pump_rx.try_recv();
  ASSERT_TRUE(passed);
  EXPECT_TRUE(std::holds_alternative<cmd::WindowHide>(passed->first.command));
  EXPECT_FALSE(pump_rx.try_recv());
  EXPECT_EQ(wakes, 2);  // one for each request the pump takes
}

// A request that reaches the relay before start-up has published its services waits for them,
// rather than for the main thread's loop, which would take it only once it runs.
TEST(ControlRelay, ARequestBeforeTheServicesAreThereIsAnsweredOnceTheyAre) {
  Shell shell;
  shell.save(app_settings::AppSettings{});
  RelayServices services;
  auto [input_tx, input_rx] = base::unbounded_channel<local_api::ControlMessage>();
  auto [pump_tx, pump_rx] = base::unbounded_channel<local_api::ControlMessage>();
  auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
  ASSERT_TRUE(input_tx.send(
      local_api::ControlMessage{ctl::ControlRequest{5, cmd::SettingsSet{"sound_effects", "off"}}, std::move(reply)}));
  std::thread relay([&, route = listener_route(shell.ctx())] {
    relay_control(input_rx, route, pump_tx, [] {}, {}, &services);
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(answer.try_recv()) << "nothing answers before the services are there";
  services.publish(shell.ctx());
  EXPECT_EQ(answer.recv_timeout(30s), done("Set sound_effects", true));
  { auto closing = std::move(input_tx); }
  relay.join();
  EXPECT_FALSE(pump_rx.try_recv());
}

TEST(Workers, DictationAndQuit) {
  Shell shell;
  EXPECT_EQ(shell.run(cmd::Dictation{ctl::DictationAction::start, true}),
            failure("invalid-value", "--print works only with `tavrin dictation stop`"));
  // Not ready: the runtime has not finished its setup.
  EXPECT_EQ(code_of(shell.run(cmd::Dictation{ctl::DictationAction::start, false})), "not-ready");
  shell.ctx().meeting = meeting_phase::Recording{"T", {}, shell.clock.now()};
  EXPECT_EQ(shell.run(cmd::Quit{false}),
            failure("meeting-active", "a meeting is recording; stop it first (`tavrin meetings stop`) or pass --force"));
  EXPECT_FALSE(shell.ctx().shell.app.quit_requested());
}

TEST(Workers, DictationReachesTheController) {
  Shell shell;
  RuntimeSnapshot ready;
  ready.state = "Enabled";
  ready.enabled = true;
  shell.ctx().shell.status->publish(ready);
  auto [requests, controller] = base::channel<recognition::ListenerRequest>(4);
  shell.ctx().controller = requests;
  shell.threads_start = true;
  // The controller answers on its own thread, as the real one does.
  auto answering = base::spawn("test-controller", [receiver = std::move(controller)]() mutable {
    for (int i = 0; i < 2; ++i) {
      auto request = receiver.recv();
      if (!request) return;
      auto& dictation = std::get<recognition::request::Dictation>(*request);
      const bool start = dictation.action == recognition::request::DictationAction::start;
      (void)std::move(dictation.reply).send(recognition::ListenerReply{start ? "Dictating" : "Stopped", true});
    }
  });
  EXPECT_EQ(shell.run(cmd::Dictation{ctl::DictationAction::start, false}), done("Dictating", true));
  EXPECT_EQ(shell.run(cmd::Dictation{ctl::DictationAction::stop, false}), done("Stopped", true));
  answering.join();
}

TEST(Workers, AThreadThatCannotStartLeavesTheReplyUnsent) {
  Shell shell;
  shell.threads_start = false;
  base::log::Capture log;
  auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
  execute_request(shell.ctx(), ctl::ControlRequest{5, cmd::Status{}}, std::move(reply));
  EXPECT_EQ(answer.try_recv().error(), base::TryRecvError::disconnected);
  EXPECT_EQ(log.find("could not start a control thread").size(), 1u);
}

TEST(Workers, LaunchAtLoginAndOnboarding) {
  Shell shell;
  std::vector<desktop::login_item::Command> asked;
  shell.ctx().launch_at_login = [&](desktop::login_item::Command command) -> ctl::ControlPayload {
    asked.push_back(command);
    return ctl::payload::Error{"unsupported", "only an installed Tavrin can launch at login"};
  };
  EXPECT_EQ(shell.run(cmd::LaunchAtLogin{true}), failure("unsupported", "only an installed Tavrin can launch at login"));
  EXPECT_EQ(asked, std::vector{desktop::login_item::Command::TurnOn});

  EXPECT_EQ(shell.run(cmd::OnboardingReset{}), failure("unavailable", "the window didn't answer; try again"));
  EXPECT_EQ(shell.window->shown, std::vector<std::optional<ctl::WindowPane>>{std::nullopt});
  shell.window->onboarding = std::expected<void, std::string>();
  EXPECT_EQ(shell.run(cmd::OnboardingReset{}), done("Opened onboarding", true));
}

TEST(Screenshots, GateAndPicker) {
  Shell shell;
  EXPECT_EQ(shell.run(cmd::Screenshot{true}),
            failure("disabled", "Labs › Screenshots is off; turn it on with `tavrin settings set labs.screenshots on`"));
  EXPECT_EQ(shell.picker->shows, 0);
  shell.labs_on.insert(labs::LabsFeature::screenshots);
  EXPECT_EQ(shell.run(cmd::Screenshot{true}), done("Opened the screenshot picker", true));
  EXPECT_EQ(shell.run(cmd::Screenshot{true}), done("The screenshot picker is already open", false));
  EXPECT_EQ(shell.picker->shows, 1);
  shell.ctx().take_screenshot = [] { return base::Result<std::filesystem::path>("/tmp/shot.png"); };
  EXPECT_EQ(shell.run(cmd::Screenshot{false}), done("/tmp/shot.png", true));
}

TEST(StatusActions, GatesAndSubjects) {
  Shell shell;
  shell.ctx().chapter_text = [](const meeting_phase::Recording&, std::size_t index) { return base::Result<std::string>("chapter " + std::to_string(index)); };
  base::log::Capture log;
  run_status_action(shell.ctx(), {status_item::StatusActionCode::copy_chapter, 0});  // no meeting recording: nothing
  run_status_action(shell.ctx(), {status_item::StatusActionCode::copy_recent_dictation, 1});  // recent dictations off: nothing
  EXPECT_EQ(shell.pasteboard->puts(), 0);
  EXPECT_TRUE(log.events().empty());
  shell.ctx().meeting = meeting_phase::Recording{"T", {}, shell.clock.now()};
  run_status_action(shell.ctx(), {status_item::StatusActionCode::copy_chapter, 2});
  EXPECT_EQ(shell.pasteboard->text(), "chapter 2");
  shell.labs_on.insert(labs::LabsFeature::recent_dictations);
  run_status_action(shell.ctx(), {status_item::StatusActionCode::copy_recent_dictation, 1});
  EXPECT_EQ(log.find("could not copy a recent dictation").size(), 1u);
  run_status_action(shell.ctx(), {status_item::StatusActionCode::start_meeting, std::nullopt});
  run_status_action(shell.ctx(), {status_item::StatusActionCode::start_in_person, std::nullopt});
  run_status_action(shell.ctx(), {status_item::StatusActionCode::stop_meeting, std::nullopt});
  EXPECT_EQ(shell.recorder,
            (std::vector<meeting::MeetingCommand>{mc::Start{}, mc::StartInPerson{}, mc::Stop{}}));
  run_status_action(shell.ctx(), {status_item::StatusActionCode::quit, std::nullopt});
  EXPECT_EQ(shell.runtime, (std::vector<RuntimeCall>{{RUNTIME_STOP, std::nullopt}}));
  EXPECT_EQ(shell.window->quits, 1);
}

TEST(StatusActions, TheUpdateRowStepsOrChecks) {
  Shell shell;
  auto running = std::make_shared<updater::Updater>("stable", [](std::string_view) { return base::Result<void>(); });
  shell.ctx().updater = [running] { return running; };
  run_status_action(shell.ctx(), {status_item::StatusActionCode::check_for_updates, std::nullopt});
  EXPECT_EQ(shell.window->update_marks, 1);
  EXPECT_EQ(shell.window->shown, std::vector<std::optional<ctl::WindowPane>>{std::nullopt});
  EXPECT_TRUE(running->wait(0ms).check);
  // An offered step is taken instead of a check.
  running->set_state(updater::state::ManualDownload{"https://example.invalid/tavrin.tar.gz"});
  run_status_action(shell.ctx(), {status_item::StatusActionCode::check_for_updates, std::nullopt});
  EXPECT_EQ(shell.window->update_marks, 1);
  EXPECT_FALSE(running->wait(0ms).check);
}

TEST(PumpTurn, ControlRequestsAndRecorderEventsMeetInOneContext) {
  Shell shell;
  auto [sender, receiver] = base::channel<local_api::ControlMessage>(8);
  auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
  auto [reply2, answer2] = base::oneshot<ctl::ControlResponse>();
  ASSERT_TRUE(sender.try_send(local_api::ControlMessage{ctl::ControlRequest{5, cmd::MeetingRecord{"T", false}}, std::move(reply)}));
  ASSERT_TRUE(sender.try_send(local_api::ControlMessage{ctl::ControlRequest{5, cmd::WindowShow{}}, std::move(reply2)}));
  EXPECT_EQ(execute_waiting(shell.ctx(), receiver), 2u);
  EXPECT_EQ(execute_waiting(shell.ctx(), receiver), 0u);
  EXPECT_EQ(answer2.try_recv().value(), done("Opened the window", true));
  EXPECT_FALSE(answer.try_recv());
  follow_meeting_event(shell.ctx(), ev::Started{"m1", "T", false});
  EXPECT_EQ(answer.try_recv().value(),
            done("Recording “T”; `tavrin meetings stop` stops and transcribes it", true));
  EXPECT_EQ(meeting_report(shell.ctx().meeting, shell.clock.now()).state, "recording");
}

TEST(Relaunch, ACopyOutsideAnInstallFolderIsNotInstalled) {
  const auto relaunch = schedule_installed_relaunch();
  ASSERT_FALSE(relaunch);
  EXPECT_EQ(relaunch.error().kind(), RelaunchFailure::not_installed);
}

TEST(StatusActions, PasteLastKeyEquivalent) {
  struct Case {
    const char* key;
    bool shift, control, option, command;
    KeyEquivalent expected;
  };
  const Case cases[] = {
      {"V", true, true, false, false, {"v", 0x60000}},
      {"F5", false, false, false, false, {"\xEF\x9C\x88", 0}},  // U+F708
      {"F20", false, false, false, true, {"\xEF\x9C\x97", 0x100000}},
      {"Space", false, false, true, false, {" ", 0x80000}},
      {"Return", false, false, false, false, {std::nullopt, 0}},
      {"F21", false, false, false, false, {std::nullopt, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_equivalent(c.key, c.shift, c.control, c.option, c.command, false), c.expected) << c.key;

  app_settings::Hotkey shortcut;
  shortcut.modifiers.control = app_settings::hotkeys::ModifierSide::either;
  shortcut.modifiers.shift = app_settings::hotkeys::ModifierSide::either;
  shortcut.key = app_settings::hotkeys::HotkeyKey{9, "V"};
  EXPECT_EQ(key_equivalent(shortcut), (KeyEquivalent{"v", 0x60000}));
  shortcut.key.reset();
  EXPECT_EQ(key_equivalent(shortcut), (KeyEquivalent{std::nullopt, 0x60000})) << "a modifier-only chord has no key";
}

}  // namespace
}  // namespace tavrin::desktop_shell::control
