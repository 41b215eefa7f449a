#pragma once
// Kivra's own scroll bar: a thin rounded thumb at the right edge of a scrolling viewport that
// follows the content's offset. The state that outlives a turn lives in a per-thread registry
// keyed by the bar's key.

#include <cstdint>
#include <memory>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/el/layout_watch.hpp"
#include "kivra_kit/kit.hpp"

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

struct Bar {
  kivra::el::layout_watch::ScrollPos scroll;
  double hide_at = -1;
  double settle_until = -1;
  double now = 0;
  std::int32_t page_dir = 0;
  std::optional<ScrollBarStyle> style;
  std::uint8_t mode = 0;  // 0 initial, 1 not scrollable, 2 static, 3 overlay
  bool dragging = false;
  bool near = false;
  bool hovered = false;
};
// The bar of (runtime, key), made on first use; a registry that already holds more than 255 bars
// is cleared before a new one goes in.
std::shared_ptr<Bar> bar(std::uint64_t runtime, const std::string& key);
std::size_t registry_size();

// The content wrapped with its bar, drawn from the bar's last recorded scroll position.
kivra::el::El scroll_bar(const kit::Kit& kit, const std::string& key, const std::string& content_key,
                         kivra::el::El content);

}  // namespace kivra_kit::scroll_bar
