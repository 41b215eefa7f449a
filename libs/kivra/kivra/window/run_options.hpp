#pragma once
// The options a Kivra app runs with, as its tooling reads them from the command line: whether to
// list the windows, render them headless, record frames and traces, or start on a chosen scene.
// The windows and the app read them; the tooling's parser (kivra::tooling::args::Args) fills them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivra::windows {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct RunOptions {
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

  // Whether these options ask for the window library's event loop with real windows.
  bool normal_run() const;
};

}  // namespace kivra::windows
