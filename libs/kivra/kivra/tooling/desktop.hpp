#pragma once
// The virtual desktop of tooling runs: the displays and the pointer a script describes with
// "displays" and "pointer", or the default display.

#include <cstdint>
#include <optional>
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
};

}  // namespace kivra::desktop::displays

namespace kivra::tooling {

// The desktop of the options and the parsed script; refusals end the process through `die`.
desktop::displays::VirtualDesktop desktop(const windows::RunOptions& options, const base::json::Value* script);

}  // namespace kivra::tooling
