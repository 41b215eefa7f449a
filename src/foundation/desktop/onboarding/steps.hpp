#pragma once
// The onboarding step machine: one pure function over a small record decides every move of the
// first-run pages; the controller carries out the action it returns.

#include <cstdint>
#include <optional>

#include "desktop/onboarding.hpp"

namespace tavrin::desktop::onboarding {

// Practice progress of the try-it step.
enum class Practice : std::uint8_t { Waiting, Listening, Typing, TooShort, NoWordsHeard, Landed, Failed };

struct OnboardingState {
  std::optional<double> advance_at;  // when setup was seen complete, on the controller's clock (s)
  bool ready = false;                // signed in, and the transcription language is supported
  std::uint8_t microphone = 1;       // 0 granted, 1 not yet asked, 2 denied, 3 stale
  std::uint8_t accessibility = 1;    // 0 trusted, 1 not yet asked, 2 not trusted, 3 stale
  bool signing_in = false;
  bool sign_in_failed = false;
  bool shows_permissions = false;  // permission states come from the host; both rows are shown
  bool microphone_was_missing = false;
  bool practice_enabled = true;
  bool microphone_requested = false;
  bool accessibility_requested = false;
  bool accessibility_guide_open = false;
  bool microphone_guide_opened = false;
  bool account_step_started = false;
  bool relaunch_deferred = false;
  bool relaunch_offered = false;
  OnboardingStep step = OnboardingStep::Welcome;
  Practice practice = Practice::Waiting;
  bool completion_recorded = false;

  // Microphone and accessibility both granted.
  bool all_ok() const { return microphone == 0 && accessibility == 0; }
  friend bool operator==(const OnboardingState&, const OnboardingState&) = default;
};

// An event word: the low byte is the kind, the payload sits in the higher bytes.
enum class EventKind : std::uint8_t {
  StatusNotReady = 0,
  StatusReady = 1,
  Next = 2,
  SkipPractice = 3,
  Request = 4,
  PracticeCode = 6,
  EventTapFailed = 7,
  Recheck = 8,
  CheckStale = 9,
};
using OnboardingEvent = std::uint64_t;

inline constexpr OnboardingEvent event(EventKind kind, std::uint8_t byte1 = 0) {
  return static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(byte1) << 8);
}
// A status event from a setup-state word and the two sign-in bits.
inline constexpr OnboardingEvent status_event(std::uint32_t setup_word, bool signing_in, bool sign_in_failed) {
  const std::uint64_t ready = (setup_word & 0xFFU) == 1 ? 1 : 0;
  return ready | (setup_word & 0xFF'FF00U) | (static_cast<std::uint64_t>(signing_in) << 32) |
         (static_cast<std::uint64_t>(sign_in_failed) << 40);
}
// Bit 8 of an event-tap failure: no relaunch happened in the resume window.
inline constexpr OnboardingEvent kRelaunchSettledBit = 1U << 8;

// Request payloads (byte 1 of a request event).
inline constexpr std::uint8_t kRequestMicrophone = 0;
inline constexpr std::uint8_t kRequestAccessibility = 1;
inline constexpr std::uint8_t kRequestAccount = 2;

enum class ActionCode : std::uint8_t {
  None = 0,
  AskMicrophone = 1,
  OpenGuide = 2,            // payload 0 microphone, 1 accessibility
  ClearStaleEntry = 3,      // payload 1 accessibility
  AccountStep = 4,
  SetupComplete = 5,
  Relaunch = 6,
  Finish = 7,
};
struct Action {
  ActionCode code = ActionCode::None;
  std::uint8_t payload = 0;
  friend bool operator==(const Action&, const Action&) = default;
};

// Moves the state by one event and says what the controller must do. Pure and total.
Action step(OnboardingState& state, OnboardingEvent event);

// What a window knows when it opens.
struct LaunchFacts {
  bool ready = false;
  std::uint8_t microphone = 0;
  std::uint8_t accessibility = 0;
  bool complete = false;                        // `is_complete`
  std::optional<OnboardingStep> resume;         // `take_resume_step`
  std::optional<OnboardingStep> recorded;       // `recorded_step`, read only when not complete
  bool shows_permissions = false;
  bool practice_enabled = true;
};

// The step a window opens at from a proposed one, after the current permissions and account.
OnboardingStep starting_step(OnboardingStep proposed, bool ready, std::uint8_t microphone, std::uint8_t accessibility,
                             bool practice_enabled);

// The state a window opens with, or none when no onboarding is due.
std::optional<OnboardingState> initial_state(const LaunchFacts& facts);

// A preview's state at `step` with the given status word (the setup-state word).
OnboardingState scene_state(OnboardingStep step, std::uint32_t status, bool shows_permissions, bool practice_enabled);

// The state of a reopened onboarding: at welcome, nothing requested, nothing recorded.
OnboardingState fresh_state(const LaunchFacts& facts);

}  // namespace tavrin::desktop::onboarding
