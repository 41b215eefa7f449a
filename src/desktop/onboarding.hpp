#pragma once
// Onboarding markers and step files in the app data folder, and the practice inputs of the
// onboarding state machine.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"

namespace tavrin::desktop::onboarding {

// Creates `folder` with its missing ancestors and leaves the empty marker "onboarding-pending"
// in it (0600, flushed, then the folder flushed), so that onboarding shows for a data folder
// whose first settings are about to be written. An existing marker is kept as it is.
base::Result<void> mark_pending(const std::filesystem::path& folder);

enum class OnboardingStep : std::uint8_t { Welcome, Setup, TryIt, Done };

// "welcome", "setup", "try-it", "done".
std::string_view step_name(OnboardingStep step);

// How long after a recorded relaunch the try-it step resumes.
inline constexpr std::uint64_t kResumeWindowMs = 120'000;

// A stored time: white space trimmed, an optional "+", then only digits, within 64 bits.
std::optional<std::uint64_t> parse_time(std::string_view text);

// The step recorded in "onboarding-step" (setup, try-it or done), else none. Never fails.
std::optional<OnboardingStep> recorded_step();
std::optional<OnboardingStep> recorded_step(const std::filesystem::path& folder);

// The time in "onboarding-relaunch" in `folder`, or none.
std::optional<std::uint64_t> relaunch_time(const std::filesystem::path& folder);
// Whether the onboarding may relaunch the app now: not within the resume window of the last
// relaunch, and never without an app data folder.
bool relaunch_allowed(std::uint64_t now);

// Try-it once per recorded relaunch, within two minutes of it; writes the relaunch time into
// "onboarding-resume-consumed". Never fails.
std::optional<OnboardingStep> take_resume_step();
std::optional<OnboardingStep> take_resume_step(const std::filesystem::path& folder, std::uint64_t now);

// An input of the onboarding practice state machine: a dictation signal (0 started,
// 1 transcribing, 2 discarded, 3 cancelled, 4 pasted, 5 failed) or the event tap's failure
// (1 when a relaunch is allowed now, else 0).
struct PracticeInput {
  enum class Kind : std::uint8_t { DictationSignal, EventTapFailed };
  Kind kind;
  std::uint8_t value;
  friend bool operator==(const PracticeInput&, const PracticeInput&) = default;
};

// Starts "/bin/sh" with a script named "tavrin-relaunch" that waits until the process `pid` has
// ended and then runs `command` (the app again). Does not wait for the shell. Fails with "could
// not schedule relaunch".
base::Result<void> schedule_relaunch(const std::vector<std::string>& command, pid_t pid = ::getpid());

}  // namespace tavrin::desktop::onboarding
