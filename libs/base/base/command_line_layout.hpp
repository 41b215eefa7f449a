#pragma once
// What the command-line parser and its help pages share: how arguments are written in usage lines
// and lists, and the usage lines themselves. Internal to base::cli.

#include <span>
#include <string>
#include <string_view>

#include "base/command_line.hpp"

namespace base::cli::detail {

inline constexpr std::string_view help_subcommand_about = "Print this message or the help of the given subcommand(s)";

// An argument as clap's Display writes it: "--lines <LINES>", "--json", "<ACTION>", "[PANE]",
// "[ARGS]...".
std::string arg_display(const Arg& arg);
// An argument written as a required one: "--lines <LINES>", "<ACTION>", "<ARGS>...".
std::string arg_display_required(const Arg& arg);

// The usage line of `command` named `name` (without "Usage: "), as help shows it.
std::string help_usage(const Command& command, std::string_view name);
// The usage line naming the required arguments and those in `used` (ids), as errors show it
// once something was given; falls back to the help usage when both are empty.
std::string smart_usage(const Command& command, std::string_view name, std::span<const std::string> used);

// The whole help page of `command` named `name`.
std::string help_page(const Command& command, std::string_view name, bool long_help);

// The built-in `help` subcommand that every command with subcommands gets.
const Command& help_subcommand();

// Whether a value needs quoting in lists ("[default: \"a b\"]").
std::string quoted_if_spaced(std::string_view value);

}  // namespace base::cli::detail
