#pragma once

#include <optional>

#include "base/report.hpp"
#include "control/cli/app_link.hpp"
#include "control/cli/cli.hpp"
#include "control/request.hpp"

namespace tavrin::control::cli {

// Runs one control subcommand and returns its exit code: 0 done, 1 refused or failed, 2 usage,
// 3 the app isn't running, 4 no speech. Never called with a run mode. `app` reaches the running
// app.
int dispatch(Command command, const AppLink& app);

// The subcommands that need no more than the running app, the launcher, the logs and the
// readers of the stored history and meetings: what `dispatch` would return for them, or none for
// the rest (`meetings import`, `mcp`, `labs`, `settings apply`), which write this side's data or
// serve it and link far more (codecs, the cloud client, the keyring, the keyboard). The
// executable runs these itself and hands the rest to the run modes' module.
std::optional<int> dispatch_beside_app(const Command& command, const AppLink& app);

// What a subcommand that asks the running app sends, with its `--json` flag; none for the
// subcommands answered on this side (and for the checks made before sending, such as `dictation
// --print` with another action or `history clear` without `--yes`).
struct Forward {
  ControlCommand command;
  bool json = false;
};
std::optional<Forward> forward_of(const Command& command);

// 0 for success; otherwise "tavrin: " and the error with its causes on standard error, 1.
int report_result(const base::Result<void>& outcome);

// `tavrin settings apply FILE`: the JSON object of FILE ("-": standard input) sent to the running
// app as one "settings-apply", or applied to "settings.json" here when no app answers.
int apply_settings(const settings_command::Apply& apply, const AppLink& app);

}  // namespace tavrin::control::cli
