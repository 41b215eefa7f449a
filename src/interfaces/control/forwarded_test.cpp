#include "control/forwarded.hpp"

#include <gtest/gtest.h>

#include "base/thread.hpp"

namespace tavrin::control {
namespace {

using namespace std::chrono_literals;
namespace ev = meeting::watcher::event;

TEST(ResetOnboarding, AnswersFromTheWindowOrSaysItDidNot) {
  const auto opened = reset_onboarding([](base::OneshotSender<OnboardingAnswer> reply) {
    (void)std::move(reply).send(OnboardingAnswer{});
  });
  EXPECT_EQ(opened, (ControlResponse{CONTROL_VERSION, payload::Done{"Opened onboarding", true}}));
  const auto refused = reset_onboarding([](base::OneshotSender<OnboardingAnswer> reply) {
    (void)std::move(reply).send(std::unexpected(std::string("onboarding is open already")));
  });
  EXPECT_EQ(refused, error_reply("unsupported", "onboarding is open already"));

  // A window that keeps the channel and never answers: "unavailable" once 8 s have passed.
  base::ManualClock clock;
  std::optional<base::OneshotSender<OnboardingAnswer>> kept;
  ControlResponse silent;
  auto worker = base::spawn("test-worker", [&] {
    silent = reset_onboarding([&](base::OneshotSender<OnboardingAnswer> reply) { kept.emplace(std::move(reply)); },
                              8s, clock);
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(7999ms);
  EXPECT_EQ(clock.waiters(), 1U);
  clock.advance(1ms);
  worker.join();
  EXPECT_EQ(silent, error_reply("unavailable", "the window didn't answer; try again"));
}

TEST(AnswerMeetingRequest, MatchesTheWatchersEventsOrAnswersAtTheDeadline) {
  const auto deadline = base::Clock::time_point() + 10s;
  const auto before = deadline - 1ms;
  const auto done = [](std::string message) { return ControlResponse{CONTROL_VERSION, payload::Done{std::move(message), true}}; };
  struct Case {
    const char* name;
    MeetingRequestKind kind;
    std::optional<meeting::watcher::WatcherEvent> event;
    base::Clock::time_point now;
    std::optional<ControlResponse> reply;  // none: keeps waiting
  } cases[] = {
      {"stop on stopping", MeetingRequestKind::stop, ev::Stopping{}, before,
       done("Stopped recording; transcribing the meeting")},
      {"stop on finished", MeetingRequestKind::stop, ev::MeetingFinished{}, before,
       done("Stopped recording; transcribing the meeting")},
      {"record on recording", MeetingRequestKind::record, ev::MeetingRecording{"m1", "Standup", false}, before,
       done("Recording “Standup”; `tavrin meetings stop` stops and transcribes it")},
      {"stop on failure", MeetingRequestKind::stop, ev::MeetingFailed{"T", "E"}, before, error_reply("failed", "T: E")},
      {"record on failure", MeetingRequestKind::record, ev::MeetingFailed{"T", "E"}, before,
       error_reply("failed", "T: E")},
      {"record ignores stopping", MeetingRequestKind::record, ev::Stopping{}, before, std::nullopt},
      {"stop ignores recording", MeetingRequestKind::stop, ev::MeetingRecording{"m1", "Standup", false}, before,
       std::nullopt},
      {"other event", MeetingRequestKind::stop, ev::TitleChanged{}, before, std::nullopt},
      {"no event yet", MeetingRequestKind::stop, std::nullopt, before, std::nullopt},
      {"stop at the deadline", MeetingRequestKind::stop, std::nullopt, deadline,
       done("Asked the meeting to stop; `tavrin status` shows when it's transcribing")},
      {"record past the deadline", MeetingRequestKind::record, ev::MeetingStarting{}, deadline + 1s,
       done("Tavrin is starting the recording; `tavrin status` shows when it's recording")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = base::oneshot<ControlResponse>();
    WaitingMeetingRequest request{c.kind, deadline, std::move(sender)};
    const bool waiting = answer_meeting_request(request, c.event, c.now);
    EXPECT_EQ(waiting, !c.reply.has_value());
    auto sent = receiver.try_recv();
    if (c.reply) {
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(*sent, *c.reply);
    } else {
      EXPECT_FALSE(sent.has_value());
    }
  }
  // A client that went away is no fault.
  auto [sender, receiver] = base::oneshot<ControlResponse>();
  WaitingMeetingRequest gone{MeetingRequestKind::stop, deadline, std::move(sender)};
  { auto dropped = std::move(receiver); }
  EXPECT_FALSE(answer_meeting_request(gone, std::nullopt, deadline));
}

}  // namespace
}  // namespace tavrin::control
