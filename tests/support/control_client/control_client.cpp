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
//
// `tavrin_control_client --each-line` runs one command a line of its standard input (arguments
// split at spaces), one after another and each as above, through a link of its own; after each
// one's own output, and its "answered in" line when it ran beside the app, it closes the
// command's account on standard error with
//
//   tavrin_control_client: status S
//
// the status that command would have ended `tavrin` with, and it ends with status 0 once its
// input ends. A test that times hundreds of answers so pays for one process start, not one each.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/cli/cli.hpp"
#include "control/cli/dispatch.hpp"
#include "local_api/command_line_link.hpp"

namespace {

struct Answered {
  int status = 2;
  std::chrono::milliseconds took{0};
  int requests = 0;
  bool timed = false;  // the command reached the link's side and was timed
};

// Runs one command line (`args` without the program name) as `tavrin` beside the app would.
// Usage errors and subcommands not run beside the app print their text and give status 2.
Answered run_command(std::vector<std::string> args) {
  args.insert(args.begin(), "tavrin");
  auto cli = tavrin::control::cli::read_command_line(std::move(args));
  if (!cli) {
    std::fputs(cli.error().text.c_str(), cli.error().stream == base::cli::Stream::out ? stdout : stderr);
    return {.status = cli.error().status};
  }
  if (!cli->command_ || cli->command_->is_run_mode()) {
    std::fprintf(stderr, "tavrin_control_client: not a control subcommand\n");
    return {};
  }
  using Clock = std::chrono::steady_clock;
  Answered answered;
  auto link = tavrin::local_api::command_line_link();
  link.send = [send = std::move(link.send), &answered](const tavrin::control::ControlRequest& request) {
    ++answered.requests;
    return send(request);
  };
  const auto began = Clock::now();
  const auto code = tavrin::control::cli::dispatch_beside_app(*cli->command_, link);
  answered.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  if (!code) {
    std::fprintf(stderr, "tavrin_control_client: not run beside the app\n");
    return {};
  }
  answered.status = *code;
  answered.timed = true;
  return answered;
}

void say_answered(const Answered& answered) {
  std::fprintf(stderr, "answered in %lld ms (%d requests)\n", static_cast<long long>(answered.took.count()),
               answered.requests);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--each-line") {
    for (std::string line; std::getline(std::cin, line);) {
      std::vector<std::string> args;
      std::istringstream words(line);
      for (std::string word; words >> word;) args.push_back(std::move(word));
      if (args.empty()) continue;
      const auto answered = run_command(std::move(args));
      // The command's own output comes before its account, as it would before its process ended.
      std::fflush(stdout);
      if (answered.timed) say_answered(answered);
      std::fprintf(stderr, "tavrin_control_client: status %d\n", answered.status);
      std::fflush(stderr);
    }
    return 0;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const auto answered = run_command(std::move(args));
  if (!answered.timed) return answered.status;
  std::fflush(stdout);
  say_answered(answered);
  return answered.status;
}
