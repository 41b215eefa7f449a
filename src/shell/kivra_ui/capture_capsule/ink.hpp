#pragma once
// The ink overlay's view "Tavrin ink": the pen strokes of a recording as they fade, the pointer's
// laser trail in three layers (a soft red glow, a red body and a near-white core) with its head,
// and the red glow along the display's edges; while the pen is on, the overlay shows the pen
// cursor, catches the pointer and takes Escape to switch the pen off.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "capture_host/ink.hpp"
#include "capture_host/pen_and_ink.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/el.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks/drawing.hpp"

namespace kivra::app {
class App;
}
namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::capture_capsule::ink {

// The one ink scene: the capture host's frames fill it, this view draws it.
using InkStroke = capture_host::ink::InkStroke;
using InkScene = capture_host::ink::InkScene;

using InkSegment = screenshot_thumbnail::editor::marks::MarkSegment;
using WidthOf = float (*)(float t);

// Each pair of points as a segment as wide as the mean of its ends' clamped widths, then a dot
// (4.5 × w, unclamped) for a stroke of one point.
std::vector<InkSegment> stroke_segments(const InkStroke& stroke);
// Each pair of trail points whose mean life t is above 0.002, 2 × width(min(t, 1.25)) wide.
std::vector<InkSegment> trail_segments(std::span<const std::vector<std::array<float, 3>>> trails, WidthOf width);
// The trail's segments on one canvas (padding: half the widest line and `extra`); none without any.
std::optional<kivra::el::El> trail_canvas(std::span<const std::vector<std::array<float, 3>>> trails, WidthOf width,
                                          kivra::color::Color colour, float extra);

// The pen's cursor: a 64 × 64 picture drawn at two pixels a point, its tip at (3.5, 28.5).
std::span<const std::uint8_t> pen_cursor_png();

// The scene drawn; while the pen is on, Escape switches `pen_and_ink`'s pen off.
kivra::el::El view(InkScene& scene, const std::shared_ptr<capture_host::PenAndInk>& pen_and_ink);

// Escape with the pen on switches it off: true (the key is used) when it was on.
bool pen_off(capture_host::PenAndInk& pen_and_ink);
// The ink surface's key handler: Escape asks `pen_off` and reports its answer as used; every other
// key passes on without asking.
bool ink_key(InkScene& scene, const kivra::edit::keys::KeyEvent& key, kivra::el::tx::Tx& tx,
             const std::shared_ptr<capture_host::PenAndInk>& pen_and_ink);

using InkHandle = kivra::overlay::OverlayHandle<InkScene>;

// The overlay's frame step over the running capture, the pen and the overlay's own window: one
// capture host frame, its pen changes told to the capture capsule's sink.
bool step(InkScene& scene, kivra::el::tx::Tx& tx, capture_host::ink::Overlay& overlay,
          capture_host::PenAndInk& pen_and_ink);

// "Tavrin ink" over the whole display, left out of captures unless `show_overlays`, drawing
// `pen_and_ink`'s running ink; it wakes whenever a capture's ink starts or stops. Main thread, once.
InkHandle open_overlay(kivra::app::App& app, bool show_overlays, std::shared_ptr<capture_host::PenAndInk> pen_and_ink);

}  // namespace tavrin::kivra_ui::capture_capsule::ink
