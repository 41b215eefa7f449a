#pragma once
// The tooling's --desktop run: every window the app declares is built as a desktop-run window
// host (no native window opens), placed on the virtual desktop, stacked and driven by the script
// through the desk, stepped on the run's clock and drawn into its own target, then composed on
// the GPU at its placed frame, with its corner radius and shadow, over the backdrop picture. The
// frames are read back through a ring of buffers into --out, --strip, --video and --snap.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "kivra/app/desk_host.hpp"
#include "kivra/tooling/desktop.hpp"
#include "kivra/tooling/strip.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::desktop {

// The hosts of the windows, in the list's order, back to front; only the `chosen` window is
// addressed by the options. A specification without a desktop-run host is left out. Each host
// opens as `open_on_desktop` says.
std::vector<DeskHostPtr> build_hosts(windows::SpecList specs, std::size_t chosen, const windows::RunOptions& options,
                                     const displays::VirtualDesktop& desk, float scale);

// Opens the host on the desktop: at the pixel position its app asked for (converted to points on
// the display under it), else centred on the primary display. A placement the app asked for
// before the run is served at once, at time 0.
void open_on_desktop(DeskHost& host, const displays::VirtualDesktop& desk);
// Places the host as the request says at time t, and prints the "kivra-placed" line that tests
// read: {"display", "frame", "t", "window"}.
void place_on_desktop(DeskHost& host, const displays::VirtualDesktop& desk, const displays::PlaceRequest& request,
                      double t);
// Serves where the host's app asked its window to go since the last look: a placement, or a
// move to a pixel position.
void follow_whereabouts(DeskHost& host, const displays::VirtualDesktop& desk, double t);

// An RGBA picture, rows top first.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The largest backdrop side the run reads.
inline constexpr std::uint32_t kBackdropLimit = 16384;
// The part of a src_width x src_height picture that fills a width x height output: the centred
// crop with the output's aspect, full width or full height.
tooling::PixelRect fill_crop(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height);
// Straight RGBA made premultiplied and opaque: the picture composed over black.
void premultiply_opaque(std::vector<std::uint8_t>& rgba);

// The backdrop at the output's pixel size: the centred crop of the picture with the output's
// aspect, resized with a Catmull-Rom filter when its size differs, composed over black. A
// picture that cannot be read or is over the limit stops the run.
Picture backdrop(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

// Runs the desktop run of the list to its last frame; the script's events reach the windows
// through the desk. `accessory`: the app shows no Dock icon, so a reopen does nothing. Refusals
// end the process through `args::die`.
void run(windows::SpecList specs, std::size_t chosen, const windows::RunOptions& options, bool accessory = false);

}  // namespace kivra::desktop
