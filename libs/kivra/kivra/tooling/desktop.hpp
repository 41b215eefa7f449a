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

#include <variant>

#include "base/json_fwd.hpp"
#include "kivra/overlay/placement.hpp"
#include "kivra/tooling/error.hpp"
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

// The display a window asks to be placed on: none (the primary one), a display id, or the display
// under the pointer.
struct UnderPointer {
  friend bool operator==(const UnderPointer&, const UnderPointer&) = default;
};
using DisplayChoice = std::variant<std::monostate, std::uint32_t, UnderPointer>;

// Where a window asks to go on its display; without a rule it goes to the top centre.
struct PlaceRequest {
  DisplayChoice display;
  std::optional<overlay::placement::Mode> rule;
};

// What the app's own display list shows of a virtual display: its pixel frame.
struct DisplayDescription {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1;
  bool primary = false;
  friend bool operator==(const DisplayDescription&, const DisplayDescription&) = default;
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
  // Where a newly opened window of that size goes: at the pixel position converted to points, or
  // without one centred on the primary display on whole points. x, y, width, height.
  std::array<float, 4> open_at(std::optional<std::array<std::int32_t, 2>> pixel, std::array<float, 2> size) const;
  std::array<float, 4> open_at(std::array<float, 2> size) const { return open_at(std::nullopt, size); }
  // A placement at (x, y) of a display (by id; the primary one without, or for an unknown id):
  // the display's index and the window's frame on the desktop.
  struct Placed {
    std::size_t display = 0;
    std::array<float, 4> frame{};
  };
  Placed place(std::optional<std::uint32_t> display, float x, float y, float width, float height) const;
  // A window of the current size placed by the request: the chosen display's id and the frame on
  // the desktop, unrounded. A size below 1 point (or not a number) places as 1.
  struct Spot {
    std::uint32_t display = 0;
    std::array<float, 4> frame{};
    friend bool operator==(const Spot&, const Spot&) = default;
  };
  Spot place(const PlaceRequest& request, float width, float height) const;
  // The displays as the app's display list describes them, in order.
  std::vector<DisplayDescription> descriptions() const;

 private:
  // The display a placement goes to: the id's, else the one under the pointer when asked, else
  // the primary one.
  const Display& chosen(const DisplayChoice& choice) const;
};

}  // namespace kivra::desktop::displays

namespace kivra::tooling {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The pixel size in a PNG file's header; the error text when it cannot be read.
std::expected<PixelSize, Error> png_size(const std::filesystem::path& path);

// The desktop of the options and the parsed script; refusals end the process through `die`.
desktop::displays::VirtualDesktop desktop(const windows::RunOptions& options, const base::json::Value* script);

}  // namespace kivra::tooling
