#include "desktop/onboarding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <chrono>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "durable/durable.hpp"

namespace tavrin::desktop::onboarding {

namespace fs = std::filesystem;

constexpr const char* kTarget = "tavrin::desktop::onboarding";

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

namespace {

// The first settings file of a data folder marks onboarding as pending.
[[maybe_unused]] const bool kOnboardingFollowsFirstSave =
    (app_settings::persistence::add_first_save_listener(mark_pending), true);

}  // namespace

namespace {

// The whole file as text; none when it is missing, unreadable, not a regular file or not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto read = durable::read_file(path);
  if (!read) return std::nullopt;
  auto out = std::move(*read);
  if (!base::unicode::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Removes the files named, a missing one being fine, then flushes the folder.
base::Result<void> remove_markers(const fs::path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::error_code error;
    fs::remove(folder / name, error);
    if (error) return std::unexpected(base::Report(error).context("could not remove " + (folder / name).string()));
  }
  return base::with_context(durable::sync_path(folder), "could not flush " + folder.string());
}

// A plain whole-file write into the folder, which is created first.
base::Result<void> write_marker(const fs::path& folder, const char* name, std::string_view text) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(base::Report(error).context("could not create " + folder.string()));
  const auto fd = base::file::open(folder / name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(fd.error().report("could not create " + (folder / name).string()));
  if (auto written = base::file::write_all(fd->get(), text); !written) {
    return std::unexpected(written.error().report("could not write " + (folder / name).string()));
  }
  return {};
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

base::Result<void> mark_complete(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(base::Report(error).context("could not create " + folder.string()));
  return base::with_context(
      durable::write_atomic(folder / "onboarding-complete", std::string_view(),
                            {.mode = 0600, .temp_name = std::string(".onboarding-complete.tmp")}),
      "could not record onboarding completion");
}

bool is_complete(const fs::path& folder) {
  if (is_file(folder / "onboarding-complete")) return true;
  if (is_file(folder / "onboarding-pending")) return false;
  if (!is_file(folder / "settings.json")) return false;
  // A user from before the markers: their settings show setup was done.
  if (auto marked = mark_complete(folder); !marked) {
    BASE_WARN(kTarget, "could not migrate onboarding completion", {"error", marked.error().alternate()});
  }
  return true;
}

bool is_complete() {
  const auto folder = app_paths::app_data_dir();
  return folder && is_complete(*folder);
}

base::Result<void> reopen(const fs::path& folder) {
  BASE_TRY(mark_pending(folder));
  return remove_markers(folder, {"onboarding-complete", "onboarding-step", "onboarding-relaunch"});
}

base::Result<void> reopen() { return reopen(BASE_TRY(app_paths::app_data_dir())); }

void recheck_identity(app_settings::AppSettings& settings, bool setup_ready, const fs::path& folder) {
  if (std::ranges::find(settings.migrations, "tavrin-identity") != settings.migrations.end()) return;
  auto recheck = [&]() -> base::Result<void> {
    if (!setup_ready) {
      BASE_TRY(mark_pending(folder));
      BASE_TRY(remove_markers(folder, {"onboarding-complete", "onboarding-step"}));
    }
    return app_settings::persistence::record_identity_migration(settings, folder / "settings.json");
  };
  if (auto rechecked = recheck(); !rechecked) {
    BASE_WARN(kTarget, "could not recheck onboarding for the new identity", {"error", rechecked.error().alternate()});
    return;
  }
  if (!setup_ready) BASE_INFO(kTarget, "setup is not ready under the new identity; reopening onboarding");
}

void recheck_identity(app_settings::AppSettings& settings, bool setup_ready) {
  if (std::ranges::find(settings.migrations, "tavrin-identity") != settings.migrations.end()) return;
  auto folder = app_paths::app_data_dir();
  if (!folder) {
    BASE_WARN(kTarget, "could not recheck onboarding for the new identity", {"error", folder.error().alternate()});
    return;
  }
  recheck_identity(settings, setup_ready, *folder);
}

void record_step(OnboardingStep step, const fs::path& folder) {
  if (auto written = write_marker(folder, "onboarding-step", step_name(step)); !written) {
    BASE_WARN(kTarget, "could not record the onboarding step", {"error", written.error().alternate()});
  }
}

void record_step(OnboardingStep step) {
  auto folder = app_paths::app_data_dir();
  if (!folder) {
    BASE_WARN(kTarget, "could not record the onboarding step", {"error", folder.error().alternate()});
    return;
  }
  record_step(step, *folder);
}

base::Result<void> record_relaunch(std::uint64_t now, const fs::path& folder) {
  return write_marker(folder, "onboarding-relaunch", std::to_string(now));
}

base::Result<void> record_relaunch(std::uint64_t now) { return record_relaunch(now, BASE_TRY(app_paths::app_data_dir())); }

base::Result<Relaunch> schedule_relaunch(const std::optional<fs::path>& install, pid_t pid) {
  if (!install) return Relaunch{};
  static constexpr const char* kScript =
      "pid=$1; shift; while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done; exec \"$@\"";
  // The environment travels by inheritance: overrides such as TAVRIN_URL may hold credentials,
  // and a command line is readable by every local user.
  auto shell = base::process::start(
      {"/bin/sh", "-c", kScript, "tavrin-relaunch", std::to_string(pid), (*install / "bin" / "tavrin").string(), "app"});
  if (!shell) {
    auto report = std::move(shell).error().context("could not schedule relaunch");
    BASE_ERROR(kTarget, "could not schedule relaunch", {"error", report.alternate()});
    return std::unexpected(std::move(report));
  }
  // The shell outlives this process; nobody waits for it.
  return Relaunch{RelaunchOutcome::Started, shell->pid()};
}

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
