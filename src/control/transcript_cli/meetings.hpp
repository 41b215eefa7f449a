#pragma once
// The `meetings` subcommands answered without the app: list, show, chapters, search and import.

#include "base/report.hpp"
#include "control/cli/cli.hpp"

namespace tavrin::control::transcript_cli {

// Prints the answer on standard output; the error goes back to the dispatcher, which prints it.
// The subcommands that drive the running app fail with "this command needs the running Tavrin".
base::Result<void> run_meetings(const cli::MeetingsCommand& command);

}  // namespace tavrin::control::transcript_cli
