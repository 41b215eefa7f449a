// The command line's control side with a stopwatch, for the tests that time the running app's
// answers rather than the start of a process: `tavrin_control_client ARGS...` reads ARGS as
// `tavrin ARGS...` would and runs them as the command line does, through the same link to the
// running app, and then says on the last line of standard error
//
//   answered in MS ms (N requests)
//
// where MS is the time the command took once the process was up and its arguments read: the
// requests written and their replies read (N of them), and whatever the command reads here. Only
// the subcommands that `tavrin` runs beside the app are taken; the others end with status 2.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "control/cli/cli.hpp"
#include "control/cli/dispatch.hpp"
#include "local_api/command_line_link.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args{"tavrin"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto cli = tavrin::control::cli::read_command_line(std::move(args));
  if (!cli) tavrin::control::cli::exit_with(cli.error());
  if (!cli->command_ || cli->command_->is_run_mode()) {
    std::fprintf(stderr, "tavrin_control_client: not a control subcommand\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  int requests = 0;
  auto link = tavrin::local_api::command_line_link();
  link.send = [send = std::move(link.send), &requests](const tavrin::control::ControlRequest& request) {
    ++requests;
    return send(request);
  };
  const auto began = Clock::now();
  const auto code = tavrin::control::cli::dispatch_beside_app(*cli->command_, link);
  const auto answering = Clock::now() - began;
  if (!code) {
    std::fprintf(stderr, "tavrin_control_client: not run beside the app\n");
    return 2;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "answered in %lld ms (%d requests)\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(answering).count()),
               requests);
  return *code;
}
