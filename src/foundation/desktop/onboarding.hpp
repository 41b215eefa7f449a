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

namespace tavrin::app_settings {
struct AppSettings;
}

namespace tavrin::desktop::onboarding {

// Creates `folder` with its missing ancestors and leaves the empty marker "onboarding-pending"
// in it (0600, flushed, then the folder flushed), so that onboarding shows for a data folder
// whose first settings are about to be written. An existing marker is kept as it is.
base::Result<void> mark_pending(const std::filesystem::path& folder);

enum class OnboardingStep : std::uint8_t { Welcome, Setup, TryIt, Done };

// "welcome", "setup", "try-it", "done".
std::string_view step_name(OnboardingStep step);

// Writes "onboarding-complete" atomically (0600, flushed, renamed, the folder flushed).
base::Result<void> mark_complete(const std::filesystem::path& folder);

// Whether onboarding is done: the completion marker, else not while "onboarding-pending" is there,
// else a "settings.json" from before the markers existed counts (and the marker is written).
bool is_complete();
bool is_complete(const std::filesystem::path& folder);

// Makes the next check show onboarding from its start: the pending marker, then the completion,
// step and relaunch files removed and the folder flushed.
base::Result<void> reopen();
base::Result<void> reopen(const std::filesystem::path& folder);

// The one-time recheck after the app's identity changed: unless `settings.migrations` lists
// "tavrin-identity", onboarding is reopened when setup is not ready, and the name is recorded in
// "settings.json" in `folder`. Failures are logged.
void recheck_identity(app_settings::AppSettings& settings, bool setup_ready);
void recheck_identity(app_settings::AppSettings& settings, bool setup_ready, const std::filesystem::path& folder);

// Writes the step into "onboarding-step"; a failure is logged.
void record_step(OnboardingStep step);
void record_step(OnboardingStep step, const std::filesystem::path& folder);

// Writes `now` (ms since the epoch) into "onboarding-relaunch".
base::Result<void> record_relaunch(std::uint64_t now);
base::Result<void> record_relaunch(std::uint64_t now, const std::filesystem::path& folder);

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

// What a relaunch came to. A failure to start the shell is the error of `schedule_relaunch`.
enum class RelaunchOutcome : std::uint8_t {
  NotInstalled,  // not running from an install folder: nothing to reopen
  Started,       // "tavrin-relaunch" waits for this process to end
};
struct Relaunch {
  RelaunchOutcome outcome = RelaunchOutcome::NotInstalled;
  pid_t shell = -1;  // the waiting shell, when started
};

// Arranges for `<install>/bin/tavrin app` to run once the process `pid` has ended: "/bin/sh" with
// a script named "tavrin-relaunch" polls every 0.1 s and then execs it. The shell inherits this
// process's environment and nothing else (standard streams on /dev/null, no descriptor), so no
// value of the environment ever stands on a command line that other users can read. Not waited
// for. Without an install folder, nothing starts. Fails with "could not schedule relaunch", logged.
base::Result<Relaunch> schedule_relaunch(const std::optional<std::filesystem::path>& install,
                                         pid_t pid = ::getpid());

}  // namespace tavrin::desktop::onboarding
