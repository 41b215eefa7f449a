#pragma once
// The options a Kivra app runs with, as its tooling reads them from the command line: whether to
// list the windows, render them headless, record frames and traces, or start on a chosen scene.
// The windows and the app read them; the tooling's parser (kivra::tooling::args::Args) fills them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kivra::windows {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The corner the keycaps are drawn in.
enum class KeysCorner : std::uint8_t { bottom_left, bottom, bottom_right, top_left, top, top_right };
// The keycaps' colours: light, dark, or matched to the app's background.
enum class KeysTheme : std::uint8_t { light, dark, auto_ };
enum class ScrollBars : std::uint8_t { automatic, when_scrolling, always };

// "--playground" was given, with or without a story's name.
struct Playground {
  std::optional<std::string> story;
  friend bool operator==(const Playground&, const Playground&) = default;
};

// A rectangle in points, as "--crop x,y,w,h" gives it.
struct CropRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// "--duration auto": to the script's "end" mark, or a second after its last event.
struct DurationAuto {
  friend bool operator==(DurationAuto, DurationAuto) = default;
};
using Duration = std::variant<double, DurationAuto>;

struct RunOptions {
  std::optional<std::filesystem::path> snap;
  std::optional<std::string> scene;
  std::optional<Playground> playground;
  std::optional<std::string> variant;
  bool whole_window = false;
  std::vector<CropRect> crop_rects;
  std::optional<std::string> crop_key;
  std::optional<double> at;
  std::optional<std::string> at_mark;
  double start = 0.0;
  std::optional<std::string> start_mark;
  // Points, width then height.
  std::optional<std::pair<float, float>> size;
  std::optional<float> scale;
  std::optional<std::string> theme;
  std::optional<ScrollBars> scroll_bars;
  std::optional<std::filesystem::path> script;
  std::optional<std::uint32_t> frames;
  double fps = 60.0;
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> video;
  std::optional<Duration> duration;
  std::optional<KeysCorner> keys;
  KeysTheme keys_theme = KeysTheme::auto_;
  bool pointer = false;
  std::optional<std::filesystem::path> desktop;
  std::optional<std::filesystem::path> strip;
  std::uint32_t every = 1;
  std::uint32_t cols = 10;
  std::optional<std::filesystem::path> tree;
  std::optional<std::filesystem::path> trace;
  bool trace_all = false;
  bool native = false;
  bool first_pixels = false;
  std::optional<std::string> window;
  bool list_windows = false;
  bool list_scenes = false;
  bool chrome = false;

  // Whether these options ask for the window library's event loop with real windows.
  bool normal_run() const;
};

}  // namespace kivra::windows
