#pragma once
// The `labs` subcommand: list the Labs features, turn one on or off, print its link.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "control/cli/cli.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"

namespace tavrin::control::cli {

using RunningAppSetter = std::function<labs::RunningAppAnswer(std::string_view key, std::string_view value)>;

// What the subcommand works on; `current()` gives this process's, tests give their own.
struct LabsEnvironment {
  std::filesystem::path settings;  // "settings.json"
  policy::PolicyFlags flags;
  labs::Offering offering;
  RunningAppSetter set_in_running_app;

  static base::Result<LabsEnvironment> current(RunningAppSetter set_in_running_app);
};

// The text the subcommand prints to standard output, or why it failed.
base::Result<std::string> run_labs(const command::Labs& labs, const LabsEnvironment& environment);

// Runs the subcommand in this process's environment and prints its outcome: 0 on success, 1
// with "tavrin: " and the error and its causes on standard error.
int labs_subcommand(const command::Labs& labs, const RunningAppSetter& set_in_running_app);

}  // namespace tavrin::control::cli
