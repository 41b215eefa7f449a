#pragma once
// The virtual desktop of tooling runs: the displays and the pointer a script describes with
// "displays" and "pointer", or the default display.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "kivra/window/run_options.hpp"

namespace kivra::desktop::displays {

// One display, in desktop points.
struct Display {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 2;  // above 0
  std::uint32_t id = 1;
  bool primary = false;
  friend bool operator==(const Display&, const Display&) = default;
};

struct Pointer {
  double x = 0;
  double y = 0;
  friend bool operator==(const Pointer&, const Pointer&) = default;
};

struct VirtualDesktop {
  std::vector<Display> displays;  // never empty
  std::optional<Pointer> pointer;

  // The first display marked primary, else the first one.
  const Display& primary() const;
  // The display a pixel position lies on: the first whose pixel and point frames both hold it,
  // else the first whose pixel frame does, else the primary one (also without a position).
  const Display& display_at(std::optional<std::array<std::int32_t, 2>> pixel) const;
  // A pixel position of the desktop in points, through the display it lies on.
  std::array<float, 2> to_points(std::int32_t x, std::int32_t y) const;
  // Where a window of that size opens without a position: centred on the primary display, on
  // whole points. x, y, width, height.
  std::array<float, 4> open_at(std::array<float, 2> size) const;
  // A placement at (x, y) of a display (by id; the primary one without, or for an unknown id):
  // the display's index and the window's frame on the desktop.
  struct Placed {
    std::size_t display = 0;
    std::array<float, 4> frame{};
  };
  Placed place(std::optional<std::uint32_t> display, float x, float y, float width, float height) const;
};

}  // namespace kivra::desktop::displays

namespace kivra::tooling {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The pixel size in a PNG file's header; the error text when it cannot be read.
std::expected<PixelSize, std::string> png_size(const std::filesystem::path& path);

// The desktop of the options and the parsed script; refusals end the process through `die`.
desktop::displays::VirtualDesktop desktop(const windows::RunOptions& options, const base::json::Value* script);

}  // namespace kivra::tooling
