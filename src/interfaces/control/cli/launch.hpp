#pragma once
// `tavrin start`: starts the desktop app as a process of its own and waits until it answers on
// its local API.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "control/cli/app_link.hpp"
#include "control/response.hpp"

namespace tavrin::control::cli {

struct LaunchPlan {
  std::vector<std::string> argv;         // the program, then "app" (and "--labs")
  std::vector<std::string> environment;  // "NAME=value" entries
};

// The install folder's "bin/tavrin", or this very executable in a development build, started as
// `app`. The environment is this process's less the variables whose names begin with "KIVRA_"
// (the renderer's switches of a test or a headless render, which must not reach a desktop app);
// nothing of it goes on the command line, which every local user can read.
LaunchPlan launch_plan(bool labs, const std::optional<std::filesystem::path>& install,
                       const std::filesystem::path& self, const std::vector<std::string>& environment);

struct LaunchTimes {
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds limit{20'000};
};

// Starts the plan's program and waits for the discovery record: "Started Tavrin (pid {})", the
// "isn't answering yet" reply after the limit, or "failed" when the program cannot be started or
// exits before it answers.
ControlResponse launch_and_wait(const LaunchPlan& plan, LaunchTimes times, const AppLink& app);

// The whole command: "Tavrin is already running (pid {})" when an app answers, else start and
// wait; prints the reply and returns its exit code.
int start_app(bool labs, bool json, const AppLink& app);

}  // namespace tavrin::control::cli
