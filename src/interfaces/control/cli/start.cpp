// The command line at start-up: the multi-call name, parsing, reading, and ending the process.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "control/cli/cli.hpp"
#include "control/cli/terminal_text.hpp"

namespace tavrin::control::cli {

std::vector<std::string> apply_multi_call_name(std::vector<std::string> args) {
  if (args.empty() || base::cli::file_stem(args[0]) != "tavrin-meetings-mcp") return args;
  if (args.size() >= 2 && args[1] == "mcp") return args;
  args.insert(args.begin() + 1, "mcp");
  return args;
}

std::expected<Cli, base::cli::Exit> read_command_line(std::vector<std::string> args) {
  args = apply_multi_call_name(std::move(args));
  auto matches = base::cli::parse(Cli::command(), args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  auto cli = Cli::from_arg_matches(*matches);
  if (!cli) return std::unexpected(base::cli::usage_error(Cli::command(), cli.error().message));
  return std::move(*cli);
}

void exit_with_code(int code) {
  std::cout.flush();
  std::fflush(stdout);
  // Ends at once, as the command has finished its work: static destructors would otherwise run
  // while other threads may still use what they tear down.
  std::_Exit(code & 0xFF);
}

void exit_with(const base::cli::Exit& exit) {
  // A usage error quotes the arguments, which a script may have taken from anywhere.
  (void)print_text(exit.stream == base::cli::Stream::out ? stdout : stderr, exit.text);
  exit_with_code(exit.status);
}

}  // namespace tavrin::control::cli
