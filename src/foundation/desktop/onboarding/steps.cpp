#include "desktop/onboarding/steps.hpp"

namespace tavrin::desktop::onboarding {
namespace {

using Step = OnboardingStep;

std::uint8_t byte_of(OnboardingEvent event, int index) { return static_cast<std::uint8_t>(event >> (8 * index)); }

// The step after `from` on Continue, adjusted to what is granted and whether practice is part of
// onboarding.
Step next_candidate(const OnboardingState& s) {
  Step candidate = s.step == Step::Welcome ? Step::Setup : s.step == Step::Setup ? Step::TryIt : Step::Done;
  if (!s.all_ok()) {
    if (candidate == Step::TryIt && !s.practice_enabled) candidate = Step::Done;
  } else if (!s.practice_enabled) {
    if (s.ready && (candidate == Step::Setup || candidate == Step::TryIt)) candidate = Step::Done;
    if (!s.ready && candidate == Step::TryIt) candidate = Step::Done;
  } else if (s.ready && (candidate == Step::Setup || candidate == Step::TryIt)) {
    candidate = Step::TryIt;
  }
  return candidate;
}

Action relaunch_check(OnboardingState& s) {
  if (s.relaunch_offered || !s.all_ok() || !s.ready) return {};
  s.relaunch_deferred = false;
  s.relaunch_offered = true;
  return {ActionCode::Relaunch, 0};
}

Practice practice_after(std::uint8_t code, Practice current) {
  switch (code) {
    case 0: return Practice::Listening;
    case 1: return Practice::Typing;
    case 2: return current == Practice::Typing ? Practice::NoWordsHeard : Practice::TooShort;
    case 3: return current == Practice::Landed ? Practice::Landed : Practice::Waiting;
    case 4: return Practice::Landed;
    default: return Practice::Failed;
  }
}

Action request(OnboardingState& s, std::uint8_t what) {
  if (what == kRequestAccount) {
    if (s.ready || s.signing_in) return {};
    s.sign_in_failed = false;
    s.account_step_started = true;
    return {ActionCode::AccountStep, 0};
  }
  if (s.step != Step::Setup) return {};
  if (what == kRequestMicrophone) {
    s.microphone_requested = true;
    switch (s.microphone) {
      case 1: return {ActionCode::AskMicrophone, 0};
      case 2: s.microphone_guide_opened = true; return {ActionCode::OpenGuide, 0};
      default: return {};
    }
  }
  if (s.accessibility != 1 && s.accessibility != 2) return {};
  s.accessibility_requested = true;
  const Action action{s.accessibility_guide_open ? ActionCode::ClearStaleEntry : ActionCode::OpenGuide, 1};
  s.accessibility_guide_open = false;
  return action;
}

}  // namespace

Action step(OnboardingState& s, OnboardingEvent event) {
  const auto kind = byte_of(event, 0);
  switch (kind) {
    case 0:
    case 1: {
      const bool was_ready = s.all_ok() && s.ready;
      s.microphone = byte_of(event, 1);
      s.accessibility = byte_of(event, 2);
      if (s.microphone != 0) s.microphone_was_missing = true;
      s.ready = kind == 1;
      if (s.accessibility == 0 || s.accessibility == 3) s.accessibility_guide_open = false;
      s.signing_in = (byte_of(event, 4) & 1) != 0;
      s.sign_in_failed = (byte_of(event, 5) & 1) != 0;
      if (s.step == Step::Setup && !was_ready && s.all_ok() && s.ready) return {ActionCode::SetupComplete, 0};
      if (!s.signing_in && !s.sign_in_failed && !s.ready && !s.account_step_started) {
        s.account_step_started = true;
        return {ActionCode::AccountStep, 0};
      }
      return {};
    }
    case 2:
      if (s.step == Step::Setup && !(s.all_ok() && s.ready)) return {};
      if (s.step == Step::TryIt && s.practice != Practice::Landed) return {};
      if (s.step == Step::Done) return {ActionCode::Finish, 0};
      s.step = next_candidate(s);
      return {};
    case 3:
      if (s.step == Step::TryIt) s.step = Step::Done;
      return {};
    case 4: return request(s, byte_of(event, 1));
    case 6:
      if (s.step == Step::TryIt) s.practice = practice_after(byte_of(event, 1), s.practice);
      return {};
    case 7:
      if ((event & kRelaunchSettledBit) == 0) {
        s.relaunch_deferred = true;
        return {};
      }
      return relaunch_check(s);
    case 8: return s.relaunch_deferred ? relaunch_check(s) : Action{};
    case 9: {
      const bool stale = s.microphone == 3 || s.accessibility == 3;
      const bool asking = s.microphone == 1 || s.microphone == 2 || s.accessibility == 1 || s.accessibility == 2;
      if (s.step == Step::Setup && !s.relaunch_offered && stale && !asking) {
        s.relaunch_offered = true;
        return {ActionCode::Relaunch, 0};
      }
      return {};
    }
    default: return {};
  }
}

OnboardingStep starting_step(OnboardingStep proposed, bool ready, std::uint8_t microphone, std::uint8_t accessibility,
                             bool practice_enabled) {
  const bool all_ok = microphone == 0 && accessibility == 0;
  if ((proposed == Step::TryIt || proposed == Step::Done) && !(ready && all_ok)) return Step::Setup;
  if (!all_ok) return proposed;
  if (!practice_enabled) {
    if (ready && (proposed == Step::Setup || proposed == Step::TryIt)) return Step::Done;
    if (!ready && proposed == Step::TryIt) return Step::Done;
    return proposed;
  }
  if (ready && proposed == Step::Setup) return Step::TryIt;
  return proposed;
}

OnboardingState fresh_state(const LaunchFacts& facts) {
  OnboardingState state;
  state.ready = facts.ready;
  state.microphone = facts.microphone;
  state.accessibility = facts.accessibility;
  state.shows_permissions = facts.shows_permissions;
  state.practice_enabled = facts.practice_enabled;
  state.microphone_was_missing = facts.microphone != 0;
  return state;
}

std::optional<OnboardingState> initial_state(const LaunchFacts& facts) {
  std::optional<Step> proposed;
  if (facts.complete) {
    proposed = facts.resume;
  } else {
    proposed = facts.resume ? facts.resume : facts.recorded;
    if (!proposed && !(facts.ready && facts.microphone == 0 && facts.accessibility == 0)) proposed = Step::Welcome;
  }
  if (!proposed) return std::nullopt;
  OnboardingState state = fresh_state(facts);
  state.step = starting_step(*proposed, facts.ready, facts.microphone, facts.accessibility, facts.practice_enabled);
  state.completion_recorded = facts.complete;
  return state;
}

OnboardingState scene_state(OnboardingStep step, std::uint32_t status, bool shows_permissions, bool practice_enabled) {
  LaunchFacts facts;
  facts.ready = (status & 0xFFU) == 1;
  facts.microphone = static_cast<std::uint8_t>(status >> 8);
  facts.accessibility = static_cast<std::uint8_t>(status >> 16);
  facts.shows_permissions = shows_permissions;
  facts.practice_enabled = practice_enabled;
  OnboardingState state = fresh_state(facts);
  state.step = starting_step(step, facts.ready, facts.microphone, facts.accessibility, practice_enabled);
  return state;
}

}  // namespace tavrin::desktop::onboarding
