#include "desktop/onboarding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "durable/durable.hpp"

namespace tavrin::desktop::onboarding {

namespace fs = std::filesystem;

base::Result<void> mark_pending(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return std::unexpected(base::Report(error).context("could not create " + folder.string()));
  }
  const fs::path marker = folder / "onboarding-pending";
  const auto fd = base::file::open(marker, O_WRONLY | O_CREAT | O_NOCTTY, 0600);
  if (!fd) return std::unexpected(fd.error().report("could not create " + marker.string()));
  if (::fchmod(fd->get(), 0600) != 0 || ::fsync(fd->get()) != 0) {
    return std::unexpected(base::errno_report("could not write " + marker.string()));
  }
  return base::with_context(durable::sync_path(folder), "could not record pending onboarding");
}

base::Result<void> schedule_relaunch(const std::vector<std::string>& command, pid_t pid) {
  static constexpr const char* kScript =
      "pid=$1; shift; while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done; exec \"$@\"";
  std::vector<std::string> argv{"/bin/sh", "-c", kScript, "tavrin-relaunch", std::to_string(pid)};
  argv.insert(argv.end(), command.begin(), command.end());
  auto shell = base::process::start(argv);
  if (!shell) return std::unexpected(std::move(shell).error().context("could not schedule relaunch"));
  // The shell outlives this process; nobody waits for it.
  return {};
}

namespace {

// The whole file as text; none when it is missing, unreadable, not a regular file or not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto read = durable::read_file(path);
  if (!read) return std::nullopt;
  auto out = std::move(*read);
  if (!base::unicode::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::string_view step_name(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::Welcome: return "welcome";
    case OnboardingStep::Setup: return "setup";
    case OnboardingStep::TryIt: return "try-it";
    case OnboardingStep::Done: return "done";
  }
  return "welcome";
}

std::optional<std::uint64_t> parse_time(std::string_view text) {
  text = base::unicode::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<OnboardingStep> recorded_step(const fs::path& folder) {
  const auto text = read_text(folder / "onboarding-step");
  if (!text) return std::nullopt;
  const auto name = base::unicode::trim(*text);
  for (const auto step : {OnboardingStep::Setup, OnboardingStep::TryIt, OnboardingStep::Done}) {
    if (name == step_name(step)) return step;
  }
  return std::nullopt;
}

std::optional<OnboardingStep> recorded_step() {
  const auto folder = app_paths::app_data_dir();
  if (!folder) return std::nullopt;
  return recorded_step(*folder);
}

std::optional<std::uint64_t> relaunch_time(const fs::path& folder) {
  const auto text = read_text(folder / "onboarding-relaunch");
  if (!text) return std::nullopt;
  return parse_time(*text);
}

bool relaunch_allowed(std::uint64_t now) {
  const auto folder = app_paths::app_data_dir();
  if (!folder) return false;
  const auto last = relaunch_time(*folder);
  if (!last) return true;
  const auto elapsed = now > *last ? now - *last : 0;
  return elapsed >= kResumeWindowMs;
}

std::optional<OnboardingStep> take_resume_step(const fs::path& folder, std::uint64_t now) {
  const auto relaunched = relaunch_time(folder);
  if (!relaunched) return std::nullopt;
  const auto marker = folder / "onboarding-resume-consumed";
  if (const auto consumed = read_text(marker); consumed && parse_time(*consumed) == relaunched) return std::nullopt;
  // Written before the window test, so a relaunch is offered at most once whatever the outcome.
  const auto digits = std::to_string(*relaunched);
  if (const auto fd = base::file::open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0666)) {
    (void)base::file::write_all(fd->get(), digits);  // a failed write only means a second offer later
  }
  const auto elapsed = now > *relaunched ? now - *relaunched : 0;
  if (elapsed < kResumeWindowMs) return OnboardingStep::TryIt;
  return std::nullopt;
}

std::optional<OnboardingStep> take_resume_step() {
  const auto folder = app_paths::app_data_dir();
  if (!folder) return std::nullopt;
  return take_resume_step(*folder, base::unix_time_ms());
}

}  // namespace tavrin::desktop::onboarding
