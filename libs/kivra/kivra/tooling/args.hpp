#pragma once
// Kivra's tooling options: the parser of the run options a Kivra app reads from its command line.

#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivra/window/run_options.hpp"

namespace kivra::tooling::args {

using windows::PixelSize;

// How parsing ends when it does not yield options: the text for standard error and the status.
struct Exit {
  int status = 2;
  std::string text;
};

// The run options with their parser: Args adds no field, so an Args is handed to the windows as
// the RunOptions it is.
struct Args : windows::RunOptions {
  // From the process arguments (the program name first, skipped).
  static std::expected<Args, Exit> parse(int argc, const char* const* argv);
  // From a list of arguments without the program name.
  static std::expected<Args, Exit> parse_from(std::span<const std::string> list);
};

std::string usage();

// The arguments that were not options in the last parse, kept for the app.
std::vector<std::string> rest();

// Prints the message and a line break to standard error and ends the process with status 2.
[[noreturn]] void die(const std::string& message);

}  // namespace kivra::tooling::args
