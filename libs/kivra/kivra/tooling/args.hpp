#pragma once
// Kivra's tooling options: the one fixed set of development options every Kivra app reads from
// its command line, their help text and the refusal that ends the process.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/window/run_options.hpp"

namespace kivra::tooling {

// The arguments of the process's first parse that were not tooling options, in order; empty when
// nothing was parsed yet. Later parses leave it as it is.
const std::vector<std::string>& extra_args();

// The one number reader of the tooling's texts (options, mark offsets, KIVRA_* variables):
// trimmed, an optional sign ("+" too), decimal digits with a point and an exponent, or inf,
// infinity and nan in any case. Hexadecimal forms are not numbers. Out-of-range values become
// infinite or zero, as a float's parse rounds them.
std::optional<double> read_number(std::string_view text);
std::optional<float> read_number_f32(std::string_view text);

}  // namespace kivra::tooling

namespace kivra::tooling::args {

using windows::PixelSize;

// The parsed options. Args adds no field, so it is handed to the windows as the RunOptions it is.
struct Args : windows::RunOptions {
  // From the process arguments (the program name first, skipped).
  static Args parse(int argc, const char* const* argv);
  // From a list of arguments without the program name. A bad option ends the process through
  // `die`; "-h" and "--help" print the help and end it with status 0.
  static Args parse_from(std::span<const std::string> list);
};

// The help text: 48 lines without a final line feed.
std::string help_text();

// Writes the message and a line feed to standard error, flushes both streams and ends the process
// with status 2. It ends with _Exit, not exit: static destructors would run under writer threads
// that are still working.
[[noreturn]] void die(std::string_view message);

}  // namespace kivra::tooling::args
