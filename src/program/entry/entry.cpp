#include "entry/entry.hpp"

#include <string>
#include <vector>

#include "base/panic.hpp"
#include "control/cli/cli.hpp"
#include "control/cli/dispatch.hpp"
#include "control/cli/language.hpp"
#include "local_api/command_line_link.hpp"

namespace tavrin {

int main(int argc, char** argv) {
  base::install_error_report_hook();
  // Help and usage errors are composed while parsing, so the language is chosen first.
  control::cli::set_command_line_language();
  auto cli = control::cli::read_command_line(std::vector<std::string>(argv, argv + argc));
  if (!cli) control::cli::exit_with(cli.error());
  // Control subcommands run without logging, lock or interrupt handler, and exit with their code.
  // Those that talk to the running app or read what is stored run here; the rest go to the
  // module with the modes.
  if (cli->command_ && !cli->command_->is_run_mode()) {
    if (auto code = control::cli::dispatch_beside_app(*cli->command_, local_api::command_line_link()))
      control::cli::exit_with_code(*code);
  }
  return run_in_modes(argc, argv);
}

}  // namespace tavrin
