#pragma once
// Kivra's own scroll bar: a thin rounded thumb at the right edge of a scrolling viewport that
// follows the content's offset, widens under the pointer, can be dragged and pages or jumps on a
// track click. Its geometry, colour and opacity are live values, so scrolling, hovering and
// dragging never rebuild the view; the state that outlives a turn lives in a per-thread registry
// keyed by the runtime and the bar's key.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/layout_watch.hpp"
#include "kivra/live/live.hpp"
#include "kivra_kit/kit.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace kivra_kit::scroll_bar {

struct ScrollBarStyle {
  kit::Color color;
  kit::Color hover_color;
  float width = 6;
  float hover_width = 10;

  static ScrollBarStyle neutral(bool dark);
  static ScrollBarStyle of(const kit::Kit& kit);
  friend bool operator==(const ScrollBarStyle&, const ScrollBarStyle&) = default;
};

// Where the bar's parts lie for a scroll position (offset, overflow and viewport).
struct Geometry {
  float track = 0;          // the track's length; the bar is inset 2 from top and bottom
  float travel = 0;
  bool scrollable = false;  // otherwise the bar is hidden
  float thumb_length = 0;
  float thumb_offset = 0;
  float w = 0;              // the widest the thumb gets
  float slot = 0;           // the column the bar takes at the right edge
};
Geometry geometry(const kivra::el::layout_watch::ScrollPos& scroll, const ScrollBarStyle& style);
// The offset a drag of the thumb asks for: the pointer at `y` in the track, grabbed `grab` below
// the thumb's top.
float dragged_offset(const kivra::el::layout_watch::ScrollPos& scroll, const ScrollBarStyle& style, float y, float grab);

using Rect = std::array<float, 4>;  // x, y, width, height

// What a scroll report knows of the frame that delivers it.
struct Frame {
  bool moved = false;  // the offset moved by more than 0.01 since the last report
  bool busy = false;   // the frame also ran input actions or a rebuild
  double now = 0;      // the frame time
};

struct Bar {
  kivra::live::Live<Rect> track_source = kivra::live::Live<Rect>::new_({});
  kivra::live::Live<Rect> slot_source = kivra::live::Live<Rect>::new_({});
  kivra::live::Live<Rect> thumb_source = kivra::live::Live<Rect>::new_({});
  kivra::live::Live<kit::Color> color_source = kivra::live::Live<kit::Color>::new_({});
  kivra::live::Live<float> opacity_source = kivra::live::Live<float>::new_(1);
  kivra::el::layout_watch::ScrollPos scroll;  // offset, overflow and the viewport (as content size too)
  double hide_at = -1;       // -1 none, +inf held visible
  double settle_until = -1;  // until when a content-size change animates the thumb
  double now = 0;
  std::int32_t page_dir = 0;
  std::optional<ScrollBarStyle> style;
  std::uint8_t mode = 0;  // 0 initial, 1 not scrollable, 2 static, 3 overlay
  bool dragging = false;
  bool near = false;
  bool hovered = false;

  // The style of the last build, or the dark neutral one before the first.
  ScrollBarStyle style_or_neutral() const;
  // A build's style: when it differs from the stored one, every source is written afresh (jumped)
  // from the last report.
  void use_style(const ScrollBarStyle& next);
  // The content's scroll watch, with the overlay setting of the build.
  void report(const kivra::el::layout_watch::ScrollPos& pos, bool overlay, const Frame& frame);
  // The pointer inside the wrapper, or none when it left.
  void pointer(std::optional<kivra::el::PointerEvent> at);
  // A drag on the track of the scroll container at `path`; `jumps` is the desktop's
  // click-to-jump setting at build time.
  void drag(const std::string& path, bool jumps, kivra::el::Drag& event, kivra::el::tx::Tx& tx);
  // The thumb's width and colour for the hover and drag state, animated.
  void restyle();
  // The thumb length the thumb source holds now.
  float held_thumb_length() const;

 private:
  void fade();
  float pointer_y_ = 0;  // where the last drag event had the pointer, for held-press repeats
};

// The bar of (runtime, key), made on first use; a registry that already holds more than 255 bars
// is cleared before a new one goes in.
std::shared_ptr<Bar> bar(std::uint64_t runtime, const std::string& key);
std::size_t registry_size();

// The content wrapped with its bar. Called inside a runtime's view, where the desktop's
// scroll-bar settings and the runtime's id are in scope.
kivra::el::El scroll_bar(const kit::Kit& kit, const std::string& key, const std::string& content_key,
                         kivra::el::El content);

}  // namespace kivra_kit::scroll_bar
