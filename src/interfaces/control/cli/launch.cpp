#include "control/cli/launch.hpp"

#include <thread>

#include "app_paths/app_paths.hpp"
#include "base/process.hpp"
#include "control/cli/replies.hpp"
#include "desktop/i18n.hpp"

extern char** environ;

namespace tavrin::control::cli {

namespace {

namespace fs = std::filesystem;

ControlResponse done(std::string message, bool changed) {
  return ControlResponse{CONTROL_VERSION, payload::Done{std::move(message), changed}};
}

std::vector<std::string> this_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

}  // namespace

LaunchPlan launch_plan(bool labs, const std::optional<fs::path>& install, const fs::path& self,
                       const std::vector<std::string>& environment) {
  LaunchPlan plan;
  plan.argv.push_back(install ? (*install / "bin" / "tavrin").string() : self.string());
  plan.argv.emplace_back("app");
  if (labs) plan.argv.emplace_back("--labs");
  for (const auto& entry : environment) {
    if (!entry.starts_with("KIVRA_")) plan.environment.push_back(entry);
  }
  return plan;
}

ControlResponse launch_and_wait(const LaunchPlan& plan, LaunchTimes times, const AppLink& app) {
  base::process::StartOptions options;
  options.environment = plan.environment;
  // Its own session, and /dev/null for its standard streams: an inherited pipe would keep
  // `tavrin start | cat` waiting for as long as the app runs.
  options.new_session = true;
  auto child = base::process::start(plan.argv, options);
  if (!child) return error_reply("failed", std::string(desktop::i18n::translate("couldn't open Tavrin; is it installed?")));

  const auto started = std::chrono::steady_clock::now();
  while (true) {
    if (auto pid = app.running())
      return done(desktop::i18n::translate_with("Started Tavrin (pid {})", std::to_string(*pid)), true);
    if (auto status = child->try_wait()) {
      // A program that handed over to the app before it ended may have let the app publish
      // itself in between; a record of a dead process reads as none, so only a live app counts.
      if (auto pid = app.running())
        return done(desktop::i18n::translate_with("Started Tavrin (pid {})", std::to_string(*pid)), true);
      return error_reply("failed", desktop::i18n::translate_with(
                                       "Tavrin stopped before it answered (exit status {}); `tavrin logs --process` shows why",
                                       std::to_string(*status)));
    }
    if (std::chrono::steady_clock::now() - started >= times.limit) break;
    std::this_thread::sleep_for(times.poll);
  }
  return done(std::string(desktop::i18n::translate("Opened Tavrin; it isn't answering yet (setup may be waiting)")), true);
}

int start_app(bool labs, bool json, const AppLink& app) {
  if (auto running = app.running())
    return print_reply(done(desktop::i18n::translate_with("Tavrin is already running (pid {})", std::to_string(*running)), false), json);
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const auto plan = launch_plan(labs, app_paths::installed_copy(), error ? fs::path("/proc/self/exe") : self,
                                this_environment());
  return print_reply(launch_and_wait(plan, LaunchTimes{}, app), json);
}

}  // namespace tavrin::control::cli
