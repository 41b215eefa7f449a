#include "desktop/onboarding/steps.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrin::desktop::onboarding {
namespace {

using Step = OnboardingStep;

std::string launch_text(const std::optional<OnboardingState>& state) {
  return state ? std::string(step_name(state->step)) : "none";
}

TEST(OnboardingStepMachine, LaunchStates) {
  struct Case {
    const char* name;
    LaunchFacts facts;
    std::string step;
  };
  const auto facts = [](bool ready, std::uint8_t mic, bool complete, std::optional<Step> resume,
                        std::optional<Step> recorded, bool practice) {
    LaunchFacts f;
    f.ready = ready;
    f.microphone = mic;
    f.complete = complete;
    f.resume = resume;
    f.recorded = recorded;
    f.practice_enabled = practice;
    return f;
  };
  const Case cases[] = {
      {"first launch, all granted and signed in", facts(true, 0, false, {}, {}, true), "none"},
      {"first launch, nothing granted", facts(false, 1, false, {}, {}, true), "welcome"},
      {"recorded setup with practice", facts(true, 0, false, {}, Step::Setup, true), "try-it"},
      {"recorded setup without practice", facts(true, 0, false, {}, Step::Setup, false), "done"},
      {"recorded done, microphone revoked since", facts(true, 2, false, {}, Step::Done, true), "setup"},
      {"complete with a fresh relaunch, ready", facts(true, 0, true, Step::TryIt, {}, true), "try-it"},
      {"complete with a fresh relaunch, permission missing", facts(true, 1, true, Step::TryIt, {}, true), "setup"},
      {"complete without a relaunch", facts(true, 1, true, {}, Step::Setup, true), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_text(initial_state(c.facts)), c.step) << c.name;
}

TEST(OnboardingStepMachine, EventsInOrder) {
  struct Case {
    const char* name;
    std::function<void(OnboardingState&)> prepare;
    std::vector<OnboardingEvent> events;
    std::vector<Action> actions;
    std::function<bool(const OnboardingState&)> after;
  };
  const auto at = [](Step step, bool ready, std::uint8_t mic, std::uint8_t ax) {
    return [=](OnboardingState& s) {
      s.step = step;
      s.ready = ready;
      s.microphone = mic;
      s.accessibility = ax;
    };
  };
  const auto in = [](Step step) { return [=](const OnboardingState& s) { return s.step == step; }; };
  const auto practice_is = [](Practice p) { return [=](const OnboardingState& s) { return s.practice == p; }; };
  const Action none{};
  const auto practice = [](std::uint8_t code) { return event(EventKind::PracticeCode, code); };
  const auto all_ready = status_event(0x01, false, false);
  const OnboardingEvent next = event(EventKind::Next);
  const OnboardingEvent mic_request = event(EventKind::Request, kRequestMicrophone);
  const OnboardingEvent tap_failed = event(EventKind::EventTapFailed) | kRelaunchSettledBit;

  const Case cases[] = {
      {"next in setup with the microphone denied", at(Step::Setup, true, 2, 0), {next}, {none}, in(Step::Setup)},
      {"next in try-it before the sentence landed", at(Step::TryIt, true, 0, 0), {next}, {none}, in(Step::TryIt)},
      {"next in done finishes and stays", at(Step::Done, true, 0, 0), {next}, {{ActionCode::Finish, 0}},
       in(Step::Done)},
      {"next from welcome with all set goes to try-it", at(Step::Welcome, true, 0, 0), {next}, {none},
       in(Step::TryIt)},
      {"microphone request while denied opens its guide", at(Step::Setup, false, 2, 0), {mic_request},
       {{ActionCode::OpenGuide, 0}}, [](const OnboardingState& s) { return s.microphone_guide_opened; }},
      {"microphone request outside setup", at(Step::TryIt, false, 2, 0), {mic_request}, {none},
       [](const OnboardingState& s) { return !s.microphone_guide_opened; }},
      {"practice 0, 1, 4 lands", at(Step::TryIt, true, 0, 0), {practice(0), practice(1), practice(4)},
       {none, none, none}, practice_is(Practice::Landed)},
      {"practice 0, 2 is too short", at(Step::TryIt, true, 0, 0), {practice(0), practice(2)}, {none, none},
       practice_is(Practice::TooShort)},
      {"practice 0, 1, 2 heard no words", at(Step::TryIt, true, 0, 0), {practice(0), practice(1), practice(2)},
       {none, none, none}, practice_is(Practice::NoWordsHeard)},
      {"a cancel after landing keeps landed", at(Step::TryIt, true, 0, 0), {practice(4), practice(3)},
       {none, none}, practice_is(Practice::Landed)},
      {"a cancel while listening waits again", at(Step::TryIt, true, 0, 0), {practice(0), practice(3)},
       {none, none}, practice_is(Practice::Waiting)},
      {"practice outside try-it changes nothing", at(Step::Setup, true, 0, 0), {practice(4)}, {none},
       practice_is(Practice::Waiting)},
      {"landed, then next goes to done", at(Step::TryIt, true, 0, 0), {practice(4), next}, {none, none},
       in(Step::Done)},
      {"a status that completes setup, then the same again", at(Step::Setup, false, 1, 0), {all_ready, all_ready},
       {{ActionCode::SetupComplete, 0}, none}, in(Step::Setup)},
      {"not ready with no sign-in runs the account step once", at(Step::Setup, false, 0, 0),
       {status_event(0, false, false), status_event(0, false, false)}, {{ActionCode::AccountStep, 0}, none},
       [](const OnboardingState& s) { return s.account_step_started; }},
      {"not ready while signing in", at(Step::Setup, false, 0, 0), {status_event(0, true, false)}, {none},
       [](const OnboardingState& s) { return s.signing_in && !s.account_step_started; }},
      {"an event-tap failure relaunches once", at(Step::Setup, true, 0, 0), {tap_failed, tap_failed},
       {{ActionCode::Relaunch, 0}, none}, [](const OnboardingState& s) { return s.relaunch_offered; }},
      {"an event-tap failure soon after a relaunch waits for a recheck", at(Step::TryIt, true, 0, 0),
       {event(EventKind::EventTapFailed), event(EventKind::Recheck), event(EventKind::Recheck)},
       {none, {ActionCode::Relaunch, 0}, none}, [](const OnboardingState& s) { return !s.relaunch_deferred; }},
      {"a stale accessibility entry offers a relaunch once", at(Step::Setup, true, 0, 3),
       {event(EventKind::CheckStale), event(EventKind::CheckStale)}, {{ActionCode::Relaunch, 0}, none},
       in(Step::Setup)},
      {"a stale entry beside a missing one offers nothing", at(Step::Setup, true, 1, 3),
       {event(EventKind::CheckStale)}, {none}, [](const OnboardingState& s) { return !s.relaunch_offered; }},
      {"the account request while signed in", at(Step::Setup, true, 0, 0), {event(EventKind::Request, kRequestAccount)},
       {none}, [](const OnboardingState& s) { return !s.account_step_started; }},
      {"the account request clears a failure", [](OnboardingState& s) { s.sign_in_failed = true; },
       {event(EventKind::Request, kRequestAccount)}, {{ActionCode::AccountStep, 0}},
       [](const OnboardingState& s) { return !s.sign_in_failed && s.account_step_started; }},
      {"skip practice in try-it", at(Step::TryIt, true, 0, 0), {event(EventKind::SkipPractice)}, {none},
       in(Step::Done)},
  };
  for (const auto& c : cases) {
    OnboardingState state;
    c.prepare(state);
    std::vector<Action> actions;
    for (const auto e : c.events) actions.push_back(step(state, e));
    EXPECT_EQ(actions, c.actions) << c.name;
    EXPECT_TRUE(c.after(state)) << c.name;
  }
}

TEST(OnboardingStepMachine, AccessibilityTwiceWhileItsGuideIsPending) {
  OnboardingState state;
  state.step = Step::Setup;
  state.accessibility = 2;
  const auto request = event(EventKind::Request, kRequestAccessibility);
  EXPECT_EQ(step(state, request), (Action{ActionCode::OpenGuide, 1}));
  state.accessibility_guide_open = true;  // the controller keeps the host's pending guide request
  EXPECT_EQ(step(state, request), (Action{ActionCode::ClearStaleEntry, 1}));
  EXPECT_TRUE(state.accessibility_requested);
  EXPECT_FALSE(state.accessibility_guide_open);
  state.accessibility = 0;
  EXPECT_EQ(step(state, request), Action{});
}

TEST(OnboardingStepMachine, SceneAndFreshStates) {
  const auto scene = scene_state(Step::Done, 0x0200'01, true, true);
  EXPECT_EQ(scene.step, Step::Setup);  // accessibility not trusted puts a later step back
  EXPECT_EQ(scene.accessibility, 2);
  EXPECT_TRUE(scene.shows_permissions);
  EXPECT_EQ(scene_state(Step::TryIt, 0x01, false, true).step, Step::TryIt);

  LaunchFacts facts;
  facts.ready = true;
  facts.microphone = 1;
  facts.complete = true;
  facts.recorded = Step::Done;
  const auto fresh = fresh_state(facts);
  EXPECT_EQ(fresh.step, Step::Welcome);
  EXPECT_TRUE(fresh.microphone_was_missing);
  EXPECT_FALSE(fresh.completion_recorded);
}

}  // namespace
}  // namespace tavrin::desktop::onboarding
