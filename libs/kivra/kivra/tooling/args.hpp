#pragma once
// Kivra's tooling options: what a Kivra app reads from its command line to list its windows,
// render them headless, record frames and traces, or start on a chosen scene.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kivra::tooling::args {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// How parsing ends when it does not yield options: the text for standard error and the status.
struct Exit {
  int status = 2;
  std::string text;
};

struct Args {
  bool snap = false;
  bool tree = false;
  bool native = false;
  std::optional<std::uint32_t> frames;
  std::optional<double> duration;
  std::optional<double> at;
  std::optional<std::filesystem::path> script;
  std::optional<std::filesystem::path> trace;
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> video;
  std::optional<std::string> strip;
  bool list_scenes = false;
  bool first_pixels = false;
  bool list_windows = false;
  bool desktop = false;
  std::optional<std::string> window;
  std::optional<std::string> scene;
  std::optional<PixelSize> size;
  std::optional<float> scale;
  std::optional<std::string> theme;
  bool playground = false;
  std::optional<std::string> variant;
  std::optional<std::string> scroll_bars;
  // The arguments that are not options, in order.
  std::vector<std::string> rest;

  // From the process arguments (the program name first, skipped).
  static std::expected<Args, Exit> parse(int argc, const char* const* argv);
  // From a list of arguments without the program name.
  static std::expected<Args, Exit> parse_from(std::span<const std::string> list);

  // Whether these options ask for the window library's event loop with real windows.
  bool normal_run() const;
};

std::string usage();

// The arguments that were not options in the last parse, kept for the app.
std::vector<std::string> rest();

// Prints the message and a line break to standard error and ends the process with status 2.
[[noreturn]] void die(const std::string& message);

}  // namespace kivra::tooling::args
