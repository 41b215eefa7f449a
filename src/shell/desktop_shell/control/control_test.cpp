#include "desktop_shell/control/control.hpp"

#include <gtest/gtest.h>

#include "base/thread.hpp"

namespace tavrin::desktop_shell::inline control {
namespace {

using namespace std::chrono_literals;
namespace ctl = ::tavrin::control;


TEST(ControlWorker, RunsTheJobOnItsOwnThreadOrRefusesAtOnce) {
  auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
  Work refused{[]() -> std::expected<void, ctl::ControlFailure> {
                 return std::unexpected(ctl::ControlFailure{"sending on a closed channel", "unavailable"});
               },
               [](const std::optional<std::string>&) -> ctl::ControlPayload { return ctl::payload::Done{"ran", true}; }};
  const auto failure = start_worker(refused, std::nullopt, std::move(reply));
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), (ctl::ControlFailure{"sending on a closed channel", "unavailable"}));
  EXPECT_EQ(answer.recv_timeout(100ms).error(), base::RecvTimeoutError::disconnected);

  auto [reply2, answer2] = base::oneshot<ctl::ControlResponse>();
  Work accepted{[]() -> std::expected<void, ctl::ControlFailure> { return {}; },
                [](const std::optional<std::string>& text) -> ctl::ControlPayload {
                  return ctl::payload::Done{std::string(base::current_thread_name()) + " " + text.value_or(""), true};
                }};
  ASSERT_TRUE(start_worker(accepted, "tavrin-model", std::move(reply2)));
  const auto done = answer2.recv_timeout(2s);
  ASSERT_TRUE(done);
  EXPECT_EQ(std::get<ctl::payload::Done>(done->payload).message, "tavrin-control tavrin-model");
}

// A shell over a scripted listener; `status` none means the listener never answers.
struct Fixture {
  std::jthread listener;
  std::optional<ShellHandle> handle;
  std::atomic<int> stops{0};
  ShellHandle& shell() { return *handle; }

  Fixture(std::optional<ctl::ListenerStatus> status, ctl::MeetingReport meeting, bool ready = true) {
    auto [sender, receiver] = base::channel<recognition::ListenerRequest>(8);
    // The controller's own status, as the scripted report reads back.
    std::optional<recognition::ListenerStatus> answer;
    if (status) {
      answer.emplace();
      answer->jobs = status->pending_jobs;
      if (status->recording == ctl::RecordingKind::dictation) answer->dictation = recognition::ListenerStatus::Dictation::shortcut;
    }
    listener = base::spawn("test-listener", [answer, receiver = std::move(receiver)](std::stop_token stop) mutable {
      std::vector<base::OneshotSender<recognition::ListenerStatus>> held;
      while (!stop.stop_requested()) {
        auto request = receiver.recv_timeout(20ms);
        if (!request) continue;
        auto* query = std::get_if<recognition::request::Status>(&*request);
        if (query == nullptr) continue;
        if (answer) {
          (void)std::move(query->reply).send(*answer);
        } else {
          held.push_back(std::move(query->reply));
        }
      }
    });
    auto runtime_status = std::make_shared<RuntimeStatus>();
    if (ready) runtime_status->publish(RuntimeSnapshot{.state = "Enabled", .enabled = true});
    handle.emplace(ShellHandle{.status = runtime_status,
                               .listener = std::move(sender),
                               
                               .meeting = [meeting] { return meeting; }});
    handle->quit_delivery = 0ms;
    handle->schedule_relaunch = [] {
      return std::expected<void, RelaunchError>(
          std::unexpected(RelaunchError(RelaunchFailure::not_installed, "not installed")));
    };
  }

  ctl::ControlResponse quit(bool force, bool restart) {
    auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
    answer_quit(QuitRequest{force, restart, std::move(reply), [this] { ++stops; }}, shell());
    return answer.recv_timeout(1s).value_or(ctl::error_reply("none", "no answer"));
  }
};

TEST(AnswerQuit, RefusesWhileBusyAndQuitsOtherwise) {
  const ctl::ListenerStatus idle;
  ctl::ListenerStatus recording;
  recording.recording = ctl::RecordingKind::dictation;
  ctl::ListenerStatus pending;
  pending.pending_jobs = 2;
  ctl::MeetingReport meeting;
  meeting.state = "recording";
  struct Case {
    const char* name;
    std::optional<ctl::ListenerStatus> listener;
    ctl::MeetingReport meeting;
    bool ready;
    bool force;
    bool restart;
    ctl::ControlResponse expected;
    bool quits;
  };
  const ctl::ControlResponse quitting{5, ctl::payload::Done{"Quitting Tavrin", true}};
  const Case cases[] = {
      {"idle", idle, {}, true, false, false, quitting, true},
      {"recording", recording, {}, true, false, false,
       ctl::error_reply("busy", "a dictation is recording or transcribing; wait for it or pass --force"), false},
      {"transcribing", pending, {}, true, false, false,
       ctl::error_reply("busy", "a dictation is recording or transcribing; wait for it or pass --force"), false},
      {"recording, forced", recording, {}, true, true, false, quitting, true},
      {"meeting", idle, meeting, true, false, false,
       ctl::error_reply("meeting-active",
                        "a meeting is recording; stop it first (`tavrin meetings stop`) or pass --force"),
       false},
      {"listener waiting for setup is not asked", std::nullopt, {}, false, false, false, quitting, true},
      {"restart of a copy that is not installed", idle, {}, true, false, true,
       ctl::error_reply("unsupported", "only an installed Tavrin can restart itself; quit it and open it again"),
       false},
  };
  for (const auto& c : cases) {
    Fixture fixture(c.listener, c.meeting, c.ready);
    EXPECT_EQ(fixture.quit(c.force, c.restart), c.expected) << c.name;
    EXPECT_EQ(fixture.shell().app.quit_requested(), c.quits) << c.name;
    if (c.quits) {
      for (int i = 0; i < 1500 && fixture.stops.load() != 1; ++i) std::this_thread::sleep_for(20ms);
      EXPECT_EQ(fixture.stops.load(), 1) << c.name;
    }
  }
}

TEST(AnswerQuit, ASilentListenerIsBusyAfterThreeSeconds) {
  Fixture fixture(std::nullopt, {});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fixture.quit(false, false),
            ctl::error_reply("busy", "couldn't confirm nothing is recording (the listener didn't answer in time; check "
                                     "`tavrin status`); try again or pass --force"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
  EXPECT_FALSE(fixture.shell().app.quit_requested());
}

TEST(Execute, AnswersOtherVersionsWithoutRunningThem) {
  Fixture fixture(ctl::ListenerStatus{}, {});
  CommandContext context{.shell = fixture.shell()};
  fill_running_app_services(context);
  auto [sender, receiver] = base::channel<local_api::ControlMessage>(8);
  auto loop = base::spawn("test-control", [&, receiver = std::move(receiver)]() mutable { execute(receiver, context); });
  auto [reply, answer] = base::oneshot<ctl::ControlResponse>();
  ASSERT_TRUE(sender.try_send(local_api::ControlMessage{ctl::ControlRequest{4, ctl::command::Quit{true}}, std::move(reply)}));
  EXPECT_EQ(answer.recv_timeout(1s).value(), ctl::version_mismatch_reply(4));
  // Every command of this version is carried out; none is refused as missing from the app.
  auto [reply2, answer2] = base::oneshot<ctl::ControlResponse>();
  ASSERT_TRUE(sender.try_send(local_api::ControlMessage{ctl::ControlRequest{5, ctl::command::WindowHide{}}, std::move(reply2)}));
  EXPECT_EQ(answer2.recv_timeout(1s).value(), (ctl::ControlResponse{5, ctl::payload::Done{"The window isn't open", false}}));
  { auto closing = std::move(sender); }
  loop.join();
  EXPECT_FALSE(fixture.shell().app.quit_requested());
}

TEST(AnswerQuit, ARelaunchThatCannotStartFailsAndTheAppKeepsRunning) {
  Fixture fixture(ctl::ListenerStatus{}, {});
  fixture.shell().schedule_relaunch = [] {
    return std::expected<void, RelaunchError>(
        std::unexpected(RelaunchError(RelaunchFailure::failed, "could not start /bin/sh: No such file or directory")));
  };
  EXPECT_EQ(fixture.quit(false, true),
            ctl::error_reply("failed", "couldn't restart Tavrin: could not start /bin/sh: No such file or directory"));
  EXPECT_FALSE(fixture.shell().app.quit_requested());
}

}  // namespace
}  // namespace tavrin::desktop_shell::control
